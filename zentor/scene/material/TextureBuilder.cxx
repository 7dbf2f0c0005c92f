/*
 * Builds osg textures from the property elements of an effect, with one builder per type name kept
 * in a process-wide registry. A request goes through buildForType to a builder; those that load
 * images derive a key from the element, ask a cache of weak references, and load on a miss. The
 * cache mutex is not held during a load, so two threads may build the same texture, and enter()
 * decides which one both use. Failed loads give null, except that a cube map without usable input
 * throws. The last function goes the other way, from a state set back to parameters.
 */
#include <zentor/scene/material/TextureBuilder.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include <osg/Image>
#include <osg/StateSet>
#include <osg/Texture1D>
#include <osg/Texture2D>
#include <osg/Texture2DArray>
#include <osg/Texture3D>
#include <osg/TextureCubeMap>
#include <osg/observer_ptr>
#include <osgDB/Registry>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/util/ZTDataFiles.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

namespace zentor {

// Read in both directions: makeTexTuple turns a name into the GL value, and
// buildTextureParametersFromStateSet turns the value back into a name.
const AttrNameTable<GLenum> filterNames = {{"linear", GL_LINEAR},
                                           {"linear-mipmap-linear", GL_LINEAR_MIPMAP_LINEAR},
                                           {"linear-mipmap-nearest", GL_LINEAR_MIPMAP_NEAREST},
                                           {"nearest", GL_NEAREST},
                                           {"nearest-mipmap-linear", GL_NEAREST_MIPMAP_LINEAR},
                                           {"nearest-mipmap-nearest", GL_NEAREST_MIPMAP_NEAREST}};

// --- Registry ------------------------------------------------------------------

TextureBuilder::Registry& TextureBuilder::registry()
{
    // A function-local static is constructed on first call, so registrations made during static
    // initialization find a ready map whatever order the source files are initialized in.
    static Registry map;
    return map;
}

// The pointer returned is borrowed: the map's shared pointer keeps the builder alive. An
// unregistered type gives null.
TextureBuilder* TextureBuilder::find(const std::string& type)
{
    const Registry& map = registry();
    auto it = map.find(type);
    return it == map.end() ? nullptr : it->second.get();
}

// Takes ownership of the builder in every case. The first registration of a type wins: emplace
// leaves an existing entry alone and the result is then false.
bool TextureBuilder::registerBuilder(const std::string& type, TextureBuilder* builder)
{
    // Declared before the lock, so it is destroyed after the unlock; a rejected builder is deleted
    // outside the mutex.
    ZTSharedPtr<TextureBuilder> held(builder); // released when not inserted
    static std::mutex registerMutex;
    std::lock_guard<std::mutex> lock(registerMutex);
    return registry().emplace(type, held).second;
}

// An unknown type gives null, the same result as a failed load in the image builders, so a caller
// can't tell the two apart by the return value. Exceptions from the cube map builder pass through.
osg::ref_ptr<osg::Texture> TextureBuilder::buildForType(Effect* effect, const std::string& type,
                                                        const ZTPropertyNode* prop,
                                                        const ZTReaderWriterOptions* options)
{
    TextureBuilder* builder = find(type);
    if (!builder) return nullptr;
    return builder->build(effect, prop, options);
}

namespace {

// --- Caches --------------------------------------------------------------------

// Key -> weak reference. A released texture counts as absent; entries stay.
template <typename Key, typename Tex>
class TextureCache {
public:
    // Locking the observer yields a strong reference or nothing, so a texture being released by
    // another thread can't be handed out half dead. Null means the caller has to build.
    osg::ref_ptr<Tex> find(const Key& key)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        osg::ref_ptr<Tex> live;
        auto it = _entries.find(key);
        if (it != _entries.end()) it->second.lock(live);
        return live;
    }
    // The texture to use: the one entered for the key while this one was
    // built, when it is still alive, else this one, which is entered.
    osg::ref_ptr<Tex> enter(const Key& key, Tex* texture)
    {
        // The lookup and the store happen under one lock. If threads A and B both miss and build,
        // and A enters first, B gets A's texture back and its own is dropped when its last
        // reference goes.
        std::lock_guard<std::mutex> lock(_mutex);
        osg::observer_ptr<Tex>& entry = _entries[key];
        osg::ref_ptr<Tex> live;
        if (entry.lock(live)) return live;
        // The entry does not keep the texture alive, so the caller must hold a reference of its
        // own across this call, as the builders do with their local ref_ptr.
        entry = texture;
        return texture;
    }

private:
    std::mutex _mutex;
    std::map<Key, osg::observer_ptr<Tex>> _entries;
};

// --- Reading -------------------------------------------------------------------

// Reads an effect texture image. The load origin goes on a copy of the
// options: the options passed in may be shared by other loads.
osgDB::ReaderWriter::ReadResult readEffectImage(const std::string& path, const ZTReaderWriterOptions* options,
                                                int origin)
{
    osg::ref_ptr<ZTReaderWriterOptions> copy = ZTReaderWriterOptions::createFrom(options);
    copy->setImageLoadOrigin(origin);
    return osgDB::Registry::instance()->readImage(path, copy.get());
}

// Hands the key's normalized flag on to the image load as a different origin; the pixels are not
// touched here.
int originOf(const TextureKey& key)
{
    return key.normalized ? ZTReaderWriterOptions::ORIGIN_EFFECTS_NORMALIZED : ZTReaderWriterOptions::ORIGIN_EFFECTS;
}

// A status of success is not enough: the result must also carry an image, so callers can use
// getImage() without a null check once this returns true. A result that was never filled by a read
// counts as not loaded.
bool loaded(osgDB::ReaderWriter::ReadResult& rr)
{
    return (rr.status() == osgDB::ReaderWriter::ReadResult::FILE_LOADED ||
            rr.status() == osgDB::ReaderWriter::ReadResult::FILE_LOADED_FROM_CACHE) &&
           rr.getImage();
}

void reportBadImage(const std::string& path, const std::string& message)
{
    ZT_LOG(ZT_INPUT, ZT_ALERT, "failed to load effect texture file " << path);
    reportFailure(Error::BadData, Failure::LoadingTexture, "osgDB::readRefImageFile failed:" + message, ZTPath(path));
}

// A missing child and a child with empty text both come back as an empty string. The cube map key
// relies on this to keep a place for unnamed faces.
std::string stringChild(const Effect* effect, const ZTPropertyNode* prop, const char* name)
{
    const ZTPropertyNode* child = resolveEffectChild(effect, prop, name);
    return child ? child->getStringValue() : std::string();
}

template <typename Tex>
void applyFiltersAndWraps(Tex* texture, const TextureKey& key)
{
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::FilterMode(key.minFilter));
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::FilterMode(key.magFilter));
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::WrapMode(key.wrapS));
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::WrapMode(key.wrapT));
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::WrapMode(key.wrapR));
}

// Loads the key's image into a 1D or 2D texture and applies the key.
template <typename Tex>
bool setAttrs(const TextureKey& key, Tex* texture, const ZTReaderWriterOptions* options)
{
    // An empty path means that no image was named or that makeTexTuple did not find the file,
    // which it has logged already, so nothing more is reported here.
    if (key.image.empty()) return false;
    osgDB::ReaderWriter::ReadResult rr;
    try {
        rr = readEffectImage(key.image, options, originOf(key));
    } catch (const std::exception& e) {
        // An exception during the read is reported as lack of memory and turned into a failed
        // build, so it does not reach the caller of the builder.
        reportFailure(Error::OutOfMemory, Failure::LoadingTexture,
                      std::string("osgDB::readRefImageFile failed:") + e.what(), ZTPath(key.image));
        return false;
    }
    if (!loaded(rr)) {
        reportBadImage(key.image, rr.message());
        return false;
    }
    osg::ref_ptr<osg::Image> image = effect::computeMipmap(rr.getImage(), key.mipmap);
    texture->setImage(image.get());
    // Both sides must reach 32 texels. A 256 x 1 image, the usual shape for a 1D texture,
    // therefore stays uncompressed, and so does a 64 x 16 one.
    if (image->s() >= 32 && image->t() >= 32) ZTRenderFeatures::instance()->applyTextureCompression(texture);
    texture->setMaxAnisotropy(float(ZTRenderFeatures::getTextureAnisotropy()));
    applyFiltersAndWraps(texture, key);
    return true;
}

// --- "1d" and "2d" -------------------------------------------------------------

template <typename T>
class TexBuilder : public TextureBuilder {
public:
    explicit TexBuilder(const std::string& type) : _type(type) {}

    osg::ref_ptr<osg::Texture> build(Effect* effect, const ZTPropertyNode* prop,
                                     const ZTReaderWriterOptions* options) override
    {
        const TextureKey key = makeTexTuple(effect, prop, options, _type);
        if (osg::ref_ptr<T> cached = _cache.find(key)) return cached.get();
        osg::ref_ptr<T> texture = new T;
        // Failures are not entered in the cache, so the next request for the same key tries the
        // load again.
        if (!setAttrs(key, texture.get(), options)) return nullptr;
        return _cache.enter(key, texture.get()).get();
    }

private:
    std::string _type;
    TextureCache<TextureKey, T> _cache;
};

struct Texture1DBuilder : TexBuilder<osg::Texture1D> {
    Texture1DBuilder() : TexBuilder("1d") {}
};
struct Texture2DBuilder : TexBuilder<osg::Texture2D> {
    Texture2DBuilder() : TexBuilder("2d") {}
};

// --- "3d" ----------------------------------------------------------------------

// Slices a strip of squares (height t, width d * t) into a t x t x d image.
osg::Image* sliceIntoVolume(const osg::Image* source)
{
    const int t = source->t();
    // A 1024 x 32 strip gives 32 slices of 32 x 32. The division rounds down, so a 100 x 32 strip
    // gives 3 slices and its last 4 columns are left out.
    const int d = t > 0 ? source->s() / t : 0;
    osg::Image* volume = new osg::Image;
    volume->allocateImage(t, t, d, source->getPixelFormat(), source->getDataType(), 1);
    // copyImageRegion addresses rows of the first depth layer only, so a square is first gathered
    // here and then moved to its depth. The image is reused for all slices.
    osg::ref_ptr<osg::Image> slice = new osg::Image;
    slice->allocateImage(t, t, 1, source->getPixelFormat(), source->getDataType(), 1);
    for (int i = 0; i < d; ++i) {
        copyImageRegion(source, i * t, 0, t, t, slice.get(), 0, 0);
        // Both images were allocated with packing 1 and the same row width, so a slice has the
        // same byte layout as one layer of the volume and can be copied in one block.
        std::memcpy(volume->data(0, 0, i), slice->data(), slice->getImageSizeInBytes());
    }
    // allocateImage was given the pixel format alone, so the internal format of the source is
    // carried over separately.
    volume->setInternalTextureFormat(source->getInternalTextureFormat());
    return volume;
}

class Texture3DBuilder : public TextureBuilder {
public:
    // Follows the path of the 1D and 2D builder, with a slicing step between load and mipmaps. The
    // mipmaps must be computed from the volume: computed from the strip, neighbouring slices would
    // blend into each other.
    osg::ref_ptr<osg::Texture> build(Effect* effect, const ZTPropertyNode* prop,
                                     const ZTReaderWriterOptions* options) override
    {
        const TextureKey key = makeTexTuple(effect, prop, options, "3d");
        if (osg::ref_ptr<osg::Texture3D> cached = _cache.find(key)) return cached.get();
        if (key.image.empty()) return nullptr;
        osgDB::ReaderWriter::ReadResult rr = readEffectImage(key.image, options, originOf(key));
        if (!loaded(rr)) {
            reportBadImage(key.image, rr.message());
            return nullptr;
        }
        // Block-compressed texels have no per-pixel address to slice at.
        if (rr.getImage()->isCompressed()) {
            reportBadImage(key.image, "block-compressed image cannot be sliced into a 3D texture");
            return nullptr;
        }
        osg::ref_ptr<osg::Image> volume = sliceIntoVolume(rr.getImage());
        osg::ref_ptr<osg::Texture3D> texture = new osg::Texture3D;
        osg::ref_ptr<osg::Image> chain = effect::computeMipmap(volume.get(), key.mipmap);
        texture->setImage(chain.get());
        applyFiltersAndWraps(texture.get(), key);
        return _cache.enter(key, texture.get()).get();
    }

private:
    TextureCache<TextureKey, osg::Texture3D> _cache;
};

// --- "2d-array" ----------------------------------------------------------------

using LayerImageMap = std::map<int, std::string>;

// The layers an array texture may have (what GL 4.5 guarantees); a higher
// layer index is a malformed element, not a request for that much memory.
constexpr int kMaxArrayLayers = 2048;

// Layer index -> image name of every "image" child. A child that "use"s no
// effect parameter names no image: its layer fails to load.
LayerImageMap makeLayerImageMap(const Effect* effect, const ZTPropertyNode* prop)
{
    LayerImageMap layers;
    // The child's own index becomes the layer, not its position in the list. Elements with index 0
    // and 2 fill layers 0 and 2, and layer 1 gets no image.
    for (const auto& child : prop->getChildren("image")) {
        const ZTPropertyNode* image = resolveEffectNode(effect, child.get());
        layers[child->getIndex()] = image ? image->getStringValue() : std::string();
    }
    return layers;
}

class Texture2DArrayBuilder : public TextureBuilder {
public:
    osg::ref_ptr<osg::Texture> build(Effect* effect, const ZTPropertyNode* prop,
                                     const ZTReaderWriterOptions* options) override
    {
        // The map of layer numbers and names is the whole cache key, so two elements that differ
        // elsewhere share one texture. It is built before the lookup, which means that changed
        // parameter values lead to a different entry.
        const LayerImageMap layers = makeLayerImageMap(effect, prop);
        if (osg::ref_ptr<osg::Texture2DArray> cached = _cache.find(layers)) return cached.get();
        osg::ref_ptr<osg::Texture2DArray> texture = new osg::Texture2DArray;
        for (const auto& layer : layers) {
            osgDB::ReaderWriter::ReadResult rr;
            // Layer 2047 is the last one accepted. For 2048 and up, as for an empty name, the read
            // is skipped; rr then holds no image and the failure branch below handles it like a
            // failed load.
            const bool inRange = layer.first < kMaxArrayLayers;
            if (inRange && !layer.second.empty())
                rr = readEffectImage(layer.second, options, ZTReaderWriterOptions::ORIGIN_EFFECTS);
            if (!loaded(rr)) {
                ZT_LOG(ZT_INPUT, ZT_ALERT, "failed to load effect texture file '" << layer.second << "'");
                const std::string layerName = "layer " + std::to_string(layer.first);
                const std::string message =
                    !inRange ? layerName + " is beyond the " + std::to_string(kMaxArrayLayers) + " layers of an array"
                    : layer.second.empty() ? layerName + " names no image"
                                           : rr.message();
                reportFailure(Error::BadData, Failure::LoadingTexture, "osgDB::readRefImageFile failed:" + message,
                              ZTPath(layer.second));
                // One bad layer rejects the whole array. The layers set so far go away with the
                // local reference, and nothing is cached.
                return nullptr;
            }
            texture->setImage(unsigned(layer.first), rr.getImage());
        }
        return _cache.enter(layers, texture.get()).get();
    }

private:
    TextureCache<LayerImageMap, osg::Texture2DArray> _cache;
};

// --- "cubemap" -----------------------------------------------------------------

using CubeMapKey = std::vector<std::string>;

// The order matches the numbering of osg::TextureCubeMap::Face, from POSITIVE_X as 0 to NEGATIVE_Z
// as 5. buildFromFaces uses the index as the face, so reordering the names would put images on the
// wrong sides.
const char* const kFaceNames[6] = {"positive-x", "negative-x", "positive-y",
                                   "negative-y", "positive-z", "negative-z"};

// The key has six entries in every case. An unnamed face is kept as an empty string, so that the
// ones after it stay at their index.
CubeMapKey makeCubeMapKey(const Effect* effect, const ZTPropertyNode* images)
{
    CubeMapKey key;
    for (const char* face : kFaceNames) key.push_back(stringChild(effect, images, face));
    return key;
}

class CubeMapBuilder : public TextureBuilder {
public:
    osg::ref_ptr<osg::Texture> build(Effect* effect, const ZTPropertyNode* prop,
                                     const ZTReaderWriterOptions* options) override
    {
        // Six separate faces take precedence over a single cross when both are given. With neither
        // there is nothing to build, and the failure is reported and then thrown instead of
        // returned as null.
        if (const ZTPropertyNode* images = resolveEffectChild(effect, prop, "images"))
            return buildFromFaces(makeCubeMapKey(effect, images), options);
        if (const ZTPropertyNode* image = resolveEffectChild(effect, prop, "image"))
            return buildFromCross(image->getStringValue(), options);
        reportFailure(Error::NotFound, Failure::LoadingTexture, "No images defined for cube map", zt_location());
        throw effect::BuilderException("no images defined for cube map");
    }

private:
    osg::ref_ptr<osg::Texture> buildFromFaces(const CubeMapKey& key, const ZTReaderWriterOptions* options)
    {
        if (osg::ref_ptr<osg::TextureCubeMap> cached = _faceCache.find(key)) return cached.get();
        osg::ref_ptr<osg::TextureCubeMap> texture = new osg::TextureCubeMap;
        texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
        texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
        setClampToEdge(texture.get());
        for (unsigned face = 0; face < 6; ++face) {
            // A face without a name is left without an image while the others are still loaded.
            if (key[face].empty()) continue;
            osgDB::ReaderWriter::ReadResult rr =
                readEffectImage(key[face], options, ZTReaderWriterOptions::ORIGIN_EFFECTS);
            if (loaded(rr)) texture->setImage(face, rr.getImage());
        }
        return _faceCache.enter(key, texture.get()).get();
    }

    osg::ref_ptr<osg::Texture> buildFromCross(const std::string& name, const ZTReaderWriterOptions* options)
    {
        if (osg::ref_ptr<osg::TextureCubeMap> cached = _crossCache.find(name)) return cached.get();
        // Reads with the caller's options as they are: no load origin is set, so no copy of the
        // options is needed.
        osgDB::ReaderWriter::ReadResult rr = osgDB::Registry::instance()->readImage(name, options);
        const bool usable = loaded(rr) && !rr.getImage()->isCompressed();
        if (!usable) {
            // Block-compressed texels have no per-pixel address to cut faces at.
            const std::string message =
                loaded(rr) ? std::string("block-compressed image cannot be cut into cube faces") : rr.message();
            reportFailure(Error::BadData, Failure::LoadingTexture, "Could not load cube-map image:" + message,
                          zt_location(name, -1, -1));
            throw effect::BuilderException("Could not load cube cross");
        }
        // Flip a copy: the image read may be shared through the object cache.
        osg::ref_ptr<osg::Image> cross = new osg::Image(*rr.getImage(), osg::CopyOp::DEEP_COPY_ALL);
        cross->flipVertical();
        // The cross is 3 faces wide and 4 high. A 768 x 1024 image gives faces of 256 x 256; a
        // remainder from either division is left out.
        const int w = cross->s() / 3, h = cross->t() / 4, r = cross->r();
        // Column and row are the texel offset of a face's corner in the flipped cross, not a cell
        // number.
        struct Step {
            int column, row;
            osg::TextureCubeMap::Face face;
        };
        // With 256 x 256 faces, POSITIVE_Y starts at (256, 0), the row of three at (0, 256), (256,
        // 256) and (512, 256), NEGATIVE_Y at (256, 512) and NEGATIVE_Z at (256, 768). The offsets
        // hold only after the vertical flip above.
        const Step steps[6] = {{w, 0, osg::TextureCubeMap::POSITIVE_Y},     {0, h, osg::TextureCubeMap::NEGATIVE_X},
                               {w, h, osg::TextureCubeMap::POSITIVE_Z},     {2 * w, h, osg::TextureCubeMap::POSITIVE_X},
                               {w, 2 * h, osg::TextureCubeMap::NEGATIVE_Y}, {w, 3 * h, osg::TextureCubeMap::NEGATIVE_Z}};
        osg::ref_ptr<osg::TextureCubeMap> texture = new osg::TextureCubeMap;
        for (int i = 0; i < 6; ++i) {
            ZT_LOG(ZT_INPUT, ZT_DEBUG, "Copying the " << i << "th sub-images and pushing it");
            osg::ref_ptr<osg::Image> face = new osg::Image;
            face->allocateImage(w, h, r, cross->getPixelFormat(), cross->getDataType(), 1);
            // The face was allocated with the pixel format and data type of the cross, as the raw
            // copy requires, and the steps stay inside the cross because w and h were rounded
            // down.
            copyImageRegion(cross.get(), steps[i].column, steps[i].row, w, h, face.get(), 0, 0);
            texture->setImage(steps[i].face, face.get());
        }
        setClampToEdge(texture.get());
        return _crossCache.enter(name, texture.get()).get();
    }

    // With repeating wraps, filtering at a face border would mix in texels from the opposite
    // border and show as seams along the cube's edges.
    static void setClampToEdge(osg::TextureCubeMap* texture)
    {
        texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
        texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
        texture->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
    }

    TextureCache<CubeMapKey, osg::TextureCubeMap> _faceCache;
    TextureCache<std::string, osg::TextureCubeMap> _crossCache;
};

// --- "light-sprite" ------------------------------------------------------------

class LightSpriteBuilder : public TextureBuilder {
public:
    osg::ref_ptr<osg::Texture> build(Effect*, const ZTPropertyNode*, const ZTReaderWriterOptions*) override
    {
        // The lock covers the creation too, so a second thread waits for the finished texture and
        // never sees one that is only partly set up.
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_texture) {
            _texture = new osg::Texture2D;
            // The argument is a power of two: 6 gives a 64 x 64 image with its mipmaps.
            _texture->setImage(makeLightSpriteImage(6));
            _texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP);
            _texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP);
        }
        return _texture.get();
    }

private:
    std::mutex _mutex;
    osg::ref_ptr<osg::Texture2D> _texture;
};

// --- The shared textures ---------------------------------------------------------

class NoiseBuilder : public TextureBuilder {
public:
    osg::ref_ptr<osg::Texture> build(Effect* effect, const ZTPropertyNode* prop,
                                     const ZTReaderWriterOptions*) override
    {
        const ZTPropertyNode* size = resolveEffectChild(effect, prop, "size");
        // Without a "size" child the noise texture is asked for with size 64. The factory supplies
        // the texture, so this builder needs no cache.
        return StateAttributeFactory::instance()->getNoiseTexture(size ? size->getIntValue() : 64);
    }
};

class WhiteTextureBuilder : public TextureBuilder {
public:
    osg::ref_ptr<osg::Texture> build(Effect*, const ZTPropertyNode*, const ZTReaderWriterOptions*) override
    {
        return StateAttributeFactory::instance()->whiteTexture2D();
    }
};

class TransparentTextureBuilder : public TextureBuilder {
public:
    osg::ref_ptr<osg::Texture> build(Effect*, const ZTPropertyNode*, const ZTReaderWriterOptions*) override
    {
        return StateAttributeFactory::instance()->transparentTexture2D();
    }
};

class NullNormalmapTextureBuilder : public TextureBuilder {
public:
    osg::ref_ptr<osg::Texture> build(Effect*, const ZTPropertyNode*, const ZTReaderWriterOptions*) override
    {
        return StateAttributeFactory::instance()->flatNormalMapTexture2D();
    }
};

// These names are the type strings that find() matches exactly. For "1d" and "2d" the same text is
// repeated in the builder's constructor, where it goes into the texture key, so the two must be
// changed together.
TextureBuilder::Registrar<Texture1DBuilder> register1D("1d");
TextureBuilder::Registrar<Texture2DBuilder> register2D("2d");
TextureBuilder::Registrar<Texture2DArrayBuilder> register2DArray("2d-array");
TextureBuilder::Registrar<Texture3DBuilder> register3D("3d");
TextureBuilder::Registrar<CubeMapBuilder> registerCubeMap("cubemap");
TextureBuilder::Registrar<LightSpriteBuilder> registerLightSprite("light-sprite");
TextureBuilder::Registrar<NoiseBuilder> registerNoise("noise");
TextureBuilder::Registrar<NullNormalmapTextureBuilder> registerNullNormalmap("null-normalmap");
TextureBuilder::Registrar<TransparentTextureBuilder> registerTransparent("transparent");
TextureBuilder::Registrar<WhiteTextureBuilder> registerWhite("white");

} // namespace

// --- Keys and helpers ------------------------------------------------------------

TextureKey makeTexTuple(Effect* effect, const ZTPropertyNode* prop, const ZTReaderWriterOptions* options,
                        const std::string& type)
{
    TextureKey key;
    // result is written only when the child exists; otherwise the field keeps the value TextureKey
    // was constructed with.
    auto lookUp = [&](const char* name, const AttrNameTable<GLenum>& table, GLenum& result) {
        if (const ZTPropertyNode* child = resolveEffectChild(effect, prop, name)) findAttr(table, child, result);
    };
    lookUp("filter", filterNames, key.minFilter);
    lookUp("mag-filter", filterNames, key.magFilter);
    lookUp("wrap-s", wrapModeNames, key.wrapS);
    lookUp("wrap-t", wrapModeNames, key.wrapT);
    lookUp("wrap-r", wrapModeNames, key.wrapR);

    const ZTPropertyNode* image = resolveEffectChild(effect, prop, "image");
    const std::string imageName = image ? image->getStringValue() : std::string();
    if (image) {
        // The key stores the path that was found, not the name as written, so two names that lead
        // to the same path agree in this field. When the search fails the field is empty, which
        // the builders take as a failed build.
        key.image = ZTDataFiles::findDataFile(imageName, options, ZTPath());
        if (key.image.empty()) ZT_LOG(ZT_INPUT, ZT_ALERT, "Texture file not found: '" << imageName << "'");
    }
    if (stringChild(effect, prop, "internal-format") == "normalized") {
        key.normalized = true;
        ZT_LOG(ZT_INPUT, ZT_ALERT, "internal-format normalized '" << imageName << "'");
    }
    if (const ZTPropertyNode* mipmap = resolveEffectChild(effect, prop, "mipmap-control"))
        key.mipmap = effect::makeMipmapControl(effect, mipmap);
    key.type = type;
    return key;
}

// Draws a round spot, opaque in the middle and fading to transparent, for every mipmap level
// instead of scaling the first one down. log2Size must not be negative; 0 gives a single opaque
// texel. The image returned is unreferenced and belongs to the caller.
osg::Image* makeLightSpriteImage(int log2Size)
{
    const int size = 1 << log2Size;
    std::size_t total = 0;
    // Sums the texels of all levels at one byte each. For size 64 this is 4096 + 1024 + 256 + 64 +
    // 16 + 4 + 1 = 5461.
    for (int c = size; c >= 1; c /= 2) total += std::size_t(c) * c;
    unsigned char* data = new unsigned char[total];
    osg::Image::MipmapDataType offsets;
    unsigned char* p = data;
    for (int c = size; c >= 1; c /= 2) {
        // The offset list leaves out the full-size level, which starts at 0. For size 64 it begins
        // with 4096, 5120, 5376.
        if (c != size) offsets.push_back(unsigned(p - data));
        // Distance from the centre along one axis, where 1 is the rim of the spot. Subtracting 1
        // makes the two middle texels count as the centre: for c = 64, i = 31 and i = 32 give 0,
        // while i = 0 gives 62 * 1.5 / 64 = 1.45, well outside. For c = 1 the maximum turns -1
        // into 0.
        auto offset = [c](int i) {
            return float(std::max(std::abs(2 * i - (c - 1)) - 1, 0) * 1.5 / c);
        };
        for (int y = 0; y < c; ++y) {
            const float dy = offset(y);
            for (int x = 0; x < c; ++x) {
                const float dx = offset(x);
                float v = (1.0f - std::sqrt(dx * dx + dy * dy)) * 255.0f;
                // Corners lie further out than 1 and would come out negative, which must be cut to
                // 0 before the conversion to a byte.
                v = std::min(std::max(v, 0.0f), 255.0f);
                *p++ = static_cast<unsigned char>(v);
            }
        }
    }
    osg::Image* image = new osg::Image;
    // The image takes over the buffer, and USE_NEW_DELETE matches the new[] above. Packing 1 is
    // needed because rows are stored without padding, down to 1 byte in the smallest level.
    image->setImage(size, size, 1, GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, data, osg::Image::USE_NEW_DELETE, 1);
    image->setMipmapLevels(offsets);
    return image;
}

// Copies raw rows with no conversion, so both images must have the same pixel format and data
// type; this is not checked. Only the first depth layer is read and written. False means that
// nothing was copied.
bool copyImageRegion(const osg::Image* source, int column, int row, int width, int height, osg::Image* target,
                     int targetColumn, int targetRow)
{
    // An empty region counts as done, even if its position lies outside the images.
    if (width <= 0 || height <= 0) return true;
    // A region may end exactly at the border: column 992 with width 32 fits a source 1024 wide,
    // column 993 does not.
    if (column < 0 || row < 0 || targetColumn < 0 || targetRow < 0 || column + width > source->s() ||
        row + height > source->t() || targetColumn + width > target->s() || targetRow + height > target->t() ||
        !source->data() || !target->data())
        return false;
    // Multiplying before dividing keeps pixel sizes below 8 bits from becoming 0. For 32 pixels of
    // 32 bits it gives 128 bytes.
    const std::size_t bytes = std::size_t(width) * target->getPixelSizeInBits() / 8;
    // Rows are copied one by one because a row of the region is usually shorter than a row of the
    // image it is cut from.
    for (int i = 0; i < height; ++i)
        std::memcpy(target->data(targetColumn, targetRow + i), source->data(column, row + i), bytes);
    return true;
}

// Writes the element names that makeTexTuple reads, so the state set's texture can be rebuilt from
// the parameters. Only a 2D texture on unit 0 is considered. True means that an image was
// described; both pointers must be valid.
bool buildTextureParametersFromStateSet(ZTPropertyNode* paramRoot, const osg::StateSet* ss)
{
    ZTPropertyNode* texParam = paramRoot->getChild("texture", 0, true);
    texParam->getChild("unit", 0, true)->setIntValue(0);
    const auto* texture =
        dynamic_cast<const osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    if (!texture) {
        // With no 2D texture the type is left as it was, while a texture without an image is also
        // given the type "white".
        texParam->getChild("active", 0, true)->setBoolValue(false);
        return false;
    }
    const osg::Image* image = texture->getImage();
    if (!image) {
        texParam->getChild("active", 0, true)->setBoolValue(false);
        texParam->getChild("type", 0, true)->setStringValue("white");
        return false;
    }
    texParam->getChild("active", 0, true)->setBoolValue(true);
    texParam->getChild("type", 0, true)->setStringValue("2d");
    // Only the file name is recorded, not the pixels, so an image made in memory can't be
    // recovered from these parameters.
    texParam->getChild("image", 0, true)->setStringValue(image->getFileName());
    auto name = [](const AttrNameTable<GLenum>& table, GLenum value) { return findAttrName(table, value); };
    texParam->getChild("filter", 0, true)->setStringValue(name(filterNames, texture->getFilter(osg::Texture::MIN_FILTER)));
    texParam->getChild("mag-filter", 0, true)
        ->setStringValue(name(filterNames, texture->getFilter(osg::Texture::MAG_FILTER)));
    texParam->getChild("wrap-s", 0, true)->setStringValue(name(wrapModeNames, texture->getWrap(osg::Texture::WRAP_S)));
    texParam->getChild("wrap-t", 0, true)->setStringValue(name(wrapModeNames, texture->getWrap(osg::Texture::WRAP_T)));
    texParam->getChild("wrap-r", 0, true)->setStringValue(name(wrapModeNames, texture->getWrap(osg::Texture::WRAP_R)));
    return true;
}

} // namespace zentor
