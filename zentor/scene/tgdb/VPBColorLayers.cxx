// The colour layers of a VirtualPlanetBuilder tile build: the landclass
// raster rewritten for the terrain effect (or an orthophoto in its place),
// the coastline texture, the atlas and the uniforms on the land geode; and
// the landclass material under a ground query's hit point.
#include <zentor/scene/tgdb/VPBTechnique.hxx>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

#include <osg/Texture2D>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgTerrain/Layer>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/material/Atlas.hxx>
#include <zentor/scene/material/ModelEffects.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ImageReader.hxx>
#include <zentor/scene/tgdb/VPBRasterRenderer.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

// The landclass raster: colour layer 0's image, when it has texels. Images
// that a read-file callback hands back empty count as missing.
osg::Image* landclassRaster(osgTerrain::TerrainTile* tile)
{
    osgTerrain::Layer* layer = tile ? tile->getColorLayer(0) : nullptr;
    osg::Image* image = layer ? layer->getImage() : nullptr;
    return image && image->valid() ? image : nullptr;
}

// round(value * 255), absolute when asked; false when that is no int.
bool codeOf(float value, bool absolute, int& code)
{
    float rounded = std::round(value * 255.0f);
    if (absolute) rounded = std::fabs(rounded);
    // float(INT_MAX) rounds up to 2^31, which is no int, so the comparison has to be strict. NaN
    // fails it too. On false the caller's code stays as it was, which is why callers start it at
    // 0. A true result may still exceed a byte: 1.2 gives 306.
    if (!(rounded > float(INT_MIN) && rounded < float(INT_MAX))) return false;
    code = static_cast<int>(rounded);
    return true;
}

// An integer metre size of the tile, 0 for none.
int wholeMetres(float size) { return std::isfinite(size) && size > 0 && size < float(INT_MAX) ? int(size) : 0; }

void clampToEdge(osg::Texture& texture)
{
    texture.setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture.setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
}

// The raster textures: codes per texel, never blended.
osg::ref_ptr<osg::Texture2D> codeTexture(osg::Image* image)
{
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);
    texture->setMaxAnisotropy(16.0f);
    // Resizing to a power of two would interpolate between texels, and a value between the codes
    // 10 and 20 names an unrelated landclass.
    texture->setResizeNonPowerOfTwoHint(false);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST_MIPMAP_NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    clampToEdge(*texture);
    return texture;
}

bool loadedStatus(const osgDB::ReaderWriter::ReadResult& result)
{
    // A repeated read may be answered from the object cache, which reports its own status and is
    // just as good.
    return result.status() == osgDB::ReaderWriter::ReadResult::FILE_LOADED ||
           result.status() == osgDB::ReaderWriter::ReadResult::FILE_LOADED_FROM_CACHE;
}

} // namespace

namespace {

// What both paths put on the land geode after their own textures.
void addCommonState(osg::StateSet* stateSet, bool photoScenery, const osg::Matrixd& zUp, const osg::Vec3d& centre,
                    const Atlas* atlas)
{
    // Units 0 and 7 are the caller's, set before this call; unit 1 belongs to the atlas and is
    // bound only together with the atlas uniforms.
    if (atlas) stateSet->setTextureAttributeAndModes(1, atlas->getTextureArray(), osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("ov_photoScenery", photoScenery), osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("ov_zUpTransform", osg::Matrixf(osg::Matrixd::inverse(zUp))),
                         osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("ov_modelOffset", osg::Vec3f(centre)), osg::StateAttribute::ON);
    if (atlas) atlas->addUniforms(stateSet);
}

} // namespace

// Fills the material table first, then dresses the land geode in one of two ways: with an
// orthophoto and a water mask if a photo is found, or else with the landclass raster, rewritten in
// place, and a coastline texture. getMaterial later depends on both the table and the rewritten
// raster, so the two have to come from the same atlas.
void VPBTechnique::applyColorLayers(BufferData& buffer, ZTMaterialCache* materialCache)
{
    // Keeps the cache referenced for the whole call; the atlas taken from it is a bare pointer
    // used down to the last line.
    const osg::ref_ptr<ZTMaterialCache> cache = materialCache;
    // Without an atlas (none unless the VPB switch is on) every landclass
    // takes index 0, none is water, and unit 1 and the atlas uniforms stay
    // unset.
    Atlas* atlas = cache ? cache->getAtlas() : nullptr;
    // Keyed by atlas index, not by landclass, because that is what the raster's green holds after
    // the rewrite. Entries of an earlier build go first, and an index without a material gets no
    // entry.
    buffer.landclassMaterials.clear();
    if (atlas)
        for (unsigned i = 0; i < atlas->getMaterialCount(); ++i)
            if (ZTMaterial* material = atlas->getMaterial(i)) buffer.landclassMaterials[i] = material;
    if (!_terrainTile || !buffer.transform || !buffer.landGeode) return;

    const osgTerrain::TileID id = _terrainTile->getTileID();
    // The transform's translation is the tile's centre in earth-centred coordinates. It selects
    // the bucket that names the photo and coastline files, and is passed on as the model offset.
    const osg::Vec3d centre = buffer.transform->getMatrix().getTrans();
    const ZTBucket bucket(ZTGeodesy::cartToGeod(ZTVec3<double>(centre.x(), centre.y(), centre.z())));
    const osg::Matrixd zUp = makeLocalUpRotation(computeCenterGeod(buffer));

    ZTPropertyNode* root = _options->getPropertyRoot();
    if (root && root->getBoolValue("/sim/rendering/photoscenery/enabled", false)) {
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
               "Using Photoscenery for " << _fileName << " " << id.level << " X" << id.x << " Y" << id.y);
        ZTPath path;
        bool found = false;
        // The first database path that has the photo wins. When none has it, path still holds the
        // last candidate for the message below.
        for (const std::string& entry : _options->getDatabasePathList()) {
            path = ZTPath(entry);
            path.append("Orthophotos");
            path.append(bucket.tq_root_path(id.level, id.x, id.y, "subtile") + ".dds");
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Looking for phototexture " << path);
            if (path.exists()) {
                ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Found phototexture " << path);
                found = true;
                break;
            }
        }
        if (found) {
            osg::StateSet* stateSet = buffer.landGeode->getOrCreateStateSet();
            osg::ref_ptr<osg::Texture2D> photo =
                loadTexture2DFromFile(true, path.utf8Str(), _options.get(), true, true);
            clampToEdge(*photo);
            stateSet->setTextureAttributeAndModes(0, photo.get(), osg::StateAttribute::ON);
            // The mask holds only 0 and 1, so it may be filtered linearly, unlike the landclass
            // codes: halfway between land and water it reads 0.5, a soft shore.
            osg::ref_ptr<osg::Texture2D> water = new osg::Texture2D(generateWaterTexture(atlas).get());
            water->setMaxAnisotropy(16.0f);
            water->setResizeNonPowerOfTwoHint(false);
            water->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
            water->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
            clampToEdge(*water);
            stateSet->setTextureAttributeAndModes(7, water.get(), osg::StateAttribute::ON);
            addCommonState(stateSet, true, zUp, centre, atlas);
            // The raster's texels stay as loaded on this way out, and no coastline texture is
            // looked for.
            return;
        }
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Unable to find " << path);
    }

    osg::Image* image = landclassRaster(_terrainTile);
    if (!image) return;

    // Each texel: (landclass, atlas index / 255, water, old blue).
    std::array<unsigned, 256> counts{};
    unsigned outOfRange = 0;
    float firstBadRed = 0;
    int firstBadCode = 0;
    const unsigned width = unsigned(image->s()), height = unsigned(image->t());
    for (unsigned s = 0; s < width; ++s) {
        for (unsigned t = 0; t < height; ++t) {
            const osg::Vec4 c = image->getColor(s, t, 0);
            int n = 0;
            // The code is absolute, so once it is below 256 it is a valid index into counts.
            // Texels that fail keep index 0 and count as land.
            const bool inRange = codeOf(c.r(), true, n) && n < 256;
            unsigned index = 0;
            bool water = false;
            if (inRange) {
                ++counts[std::size_t(n)];
                if (atlas) {
                    index = atlas->getIndex(n);
                    water = atlas->isWater(n);
                }
            } else if (outOfRange++ == 0) {
                firstBadRed = c.r();
                firstBadCode = n;
            }
            // Red stays as it was, so the landclass can still be read from it. A red of 0.2 is
            // landclass 51; if the atlas has it at index 7, green becomes 7 / 255, about 0.027,
            // and getMaterial turns that back into 7. The old blue moves to alpha because blue now
            // carries the water flag.
            image->setColor(osg::Vec4(c.r(), float(index) / 255.0f, water ? 1.0f : 0.0f, c.b()), s, t, 0);
        }
    }
    // Raises the image's modified count, so that a texture already holding the old texels uploads
    // it again.
    image->dirty();
    if (outOfRange > 0) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "Raster value out of range: " << firstBadRed << " " << firstBadCode << " (" << outOfRange << " of "
                                             << std::size_t(width) * height << " texels)");
    }

    ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
           "Landclass Raster " << _fileName << " Level " << id.level << " X" << id.x << " Y" << id.y);
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
           "Raster Information:" << width << "x" << height << " (" << std::size_t(width) * height << " pixels)"
                                 << " mipmaps:" << image->getNumMipmapLevels()
                                 << " format:" << int(image->getInternalTextureFormat()));
    for (int n = 0; n < 256; ++n) {
        // Landclasses that don't occur are left out of the listing.
        if (counts[std::size_t(n)] == 0) continue;
        if (ZTMaterial* material = cache ? cache->findByLandclass(n) : nullptr) {
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
                   "  Landclass: " << n << " Material " << material->get_first_name() << " "
                                   << material->get_one_texture(0, 0) << " count: " << counts[std::size_t(n)]);
        } else {
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
                   "  Landclass: " << n << " NO MATERIAL FOUND count : " << counts[std::size_t(n)]);
        }
    }

    osg::ref_ptr<osg::Texture2D> landclassTexture = codeTexture(image);

    const std::string rootName = "vpb/" + bucket.tq_root_path(id.level, id.x, id.y, "coastline") + ".png";
    const std::string archiveName = "vpb/" + bucket.tq_archive_path(id.level, id.x, id.y, "coastline") + ".png";
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Looking for coastline texture in " << rootName << " and " << archiveName);
    // Read as data, not as a texture, but never decoded beyond what its
    // header says the texture limit allows (archive entries are judged by
    // the archive).
    auto read = [this](const std::string& name) {
        // An empty result means that no plain file was found, as for an archive entry, and the
        // name goes straight to the registry.
        const std::string file = osgDB::findDataFile(name, _options.get());
        if (!file.empty()) {
            const std::string refusal = ImageReader::refusalBeforeDecoding(file, _options.get());
            // A result made from a message has an error status, not "not found". The archive is
            // therefore not tried after a refusal, and the tile gets a rendered coastline.
            if (!refusal.empty()) return osgDB::ReaderWriter::ReadResult(refusal);
        }
        return osgDB::Registry::instance()->readImageImplementation(name, _options.get());
    };
    osgDB::ReaderWriter::ReadResult result = read(rootName);
    // Only a missing file leads on to the archive name; a file that exists but can't be read does
    // not.
    if (result.status() == osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND) result = read(archiveName);
    const osg::Image* coastline = loadedStatus(result) ? result.getImage() : nullptr;
    if (coastline && coastline->valid()) {
        // The image read may sit in the object cache, shared with every
        // other tile that reads it: flip a copy of our own.
        osg::ref_ptr<osg::Image> flipped = new osg::Image(*coastline, osg::CopyOp::DEEP_COPY_ALL);
        flipped->flipVertical();
        buffer.coastlineTexture = codeTexture(flipped.get());
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
               "Loaded coastline texture from " << rootName << " or " << archiveName << " "
                                                << result.statusMessage());
    } else {
        // Neither name gave a usable image, so the coastline is drawn instead. The sizes are cut
        // to whole metres, 1234.9 to 1234, and a size that is not finite or not positive is passed
        // as 0.
        VPBRasterRenderer renderer(_options->getPropertyRoot(), _terrainTile, centre, wholeMetres(buffer.width),
                                   wholeMetres(buffer.height));
        buffer.coastlineTexture = renderer.generateTexture();
    }

    osg::StateSet* stateSet = buffer.landGeode->getOrCreateStateSet();
    // The same two units as on the photo path, so the effect finds the ground image on 0 and the
    // water information on 7 either way.
    stateSet->setTextureAttributeAndModes(0, landclassTexture.get(), osg::StateAttribute::ON);
    stateSet->setTextureAttributeAndModes(7, buffer.coastlineTexture.get(), osg::StateAttribute::ON);
    addCommonState(stateSet, false, zUp, centre, atlas);
}

// Derives the photo path's water mask from the raster's red, one texel for each texel of the
// raster. It never returns null: without a raster the image is merely empty, and without an atlas
// every texel is land.
osg::ref_ptr<osg::Image> VPBTechnique::generateWaterTexture(Atlas* atlas)
{
    osg::ref_ptr<osg::Image> water = new osg::Image;
    const osg::Image* image = landclassRaster(_terrainTile);
    if (!image) return water;
    const unsigned width = unsigned(image->s()), height = unsigned(image->t());
    // Four floats for each texel, 16 bytes, so a 256 x 256 raster takes 1 MiB. Only red carries
    // the flag.
    water->allocateImage(int(width), int(height), 1, GL_RGBA, GL_FLOAT, 1);
    for (unsigned s = 0; s < width; ++s) {
        for (unsigned t = 0; t < height; ++t) {
            int n = 0;
            const bool isWater = atlas && codeOf(image->getColor(s, t, 0).r(), false, n) && atlas->isWater(n);
            water->setColor(osg::Vec4(isWater ? 1.0f : 0.0f, 0, 0, 0), s, t, 0);
        }
    }
    return water;
}

// Goes from the model point to the tile's local coordinates, to a raster texel, to the atlas index
// in its green and so to the material. A step that fails ends in a new default material, so the
// result is never null.
ZTSharedPtr<const BVHMaterial> VPBTechnique::getMaterial(const ZTVec3<double>& point)
{
    // A tile without drawn buffer or raster is plain default ground.
    const osg::ref_ptr<BufferData> current = getCurrentBufferData();
    if (!current || !current->masterLocator) return new BVHMaterial;
    osg::Vec3d local;
    if (!current->masterLocator->convertModelToLocal(osg::Vec3d(point.x(), point.y(), point.z()), local))
        return new BVHMaterial;
    const osg::Image* image = landclassRaster(_terrainTile);
    if (!image) return new BVHMaterial;

    // The texel under the point; x = 1 wraps to the first column.
    auto texel = [](double size, double position, uint32_t& index) {
        const double scaled = size * position;
        // Below the limit of int64_t, about 9.22e18, so the conversion can't overflow; NaN fails
        // the test as well.
        if (!(std::fabs(scaled) < 9.0e18)) return false;
        // For a width of 256, a position of 0.5 gives texel 128 and 1.0 gives 256 % 256 = 0. A
        // slightly negative position also ends inside the image: -0.1 gives -25, which wraps to
        // 231. The size is not zero, because the raster was checked for texels.
        index = static_cast<uint32_t>(static_cast<int64_t>(scaled)) % static_cast<uint32_t>(size);
        return true;
    };
    uint32_t s = 0, t = 0;
    if (!texel(image->s(), local.x(), s) || !texel(image->t(), local.y(), t)) return new BVHMaterial;
    const float green = image->getColor(s, t, 0).g();
    int index = 0;
    // Undoes the division by 255 from applyColorLayers, so rounding here must match the scale used
    // there.
    if (codeOf(green, true, index)) {
        auto it = current->landclassMaterials.find(unsigned(index));
        if (it != current->landclassMaterials.end() && it->second) return it->second;
    }
    // Reached when green is no usable number or has no material in the table. The index is logged
    // as 0 in the first case, since codeOf left it alone.
    ZT_LOG(ZT_TERRAIN, ZT_ALERT,
           "Unexpected Landclass index in landclass texture: " << index << " original texture value: " << green
                                                               << " at point " << local.x() << " " << local.y()
                                                               << " " << local.z());
    return new BVHMaterial;
}

} // namespace zentor
