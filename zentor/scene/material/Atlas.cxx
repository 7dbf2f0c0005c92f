/*
 * Gathers landclass materials into one texture array and a set of uniform arrays. The constructor
 * zeroes the uniform arrays and reserves the first eight layers for shared textures. Each
 * addMaterial call then takes the next element, loads textures whose paths are not yet known, and
 * writes layer numbers into the lookup uniforms. _materialIndex and _imageIndex hold the next free
 * element and layer, so the order of the addMaterial calls decides the numbering. The landclass
 * maps filled on the way answer the queries afterwards.
 */
#include <zentor/scene/material/Atlas.hxx>

#include <osgDB/ReadFile>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/util/ZTDataFiles.hxx>
#include <zentor/scene/util/ImageUtils.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

namespace zentor {

namespace {

// The position in this table is the layer number. The constructor's loop counts to 8, so a new
// entry needs that bound raised too, and it shifts the first layer open to materials.
const char* const kStandardTextures[] = {
    "Textures/Terrain/water.png",
    "Textures/Water/water-reflection-tq30.png",
    "Textures/Water/waves-ver10-nm-tq30.png",
    "Textures/Water/water_sine_nmap-tq30.png",
    "Textures/Water/water-reflection-grey-tq30.png",
    "Textures/Water/sea_foam-tq30.png",
    "Textures/Water/perlin-noise-nm.png",
    "Textures/Terrain/packice-overlay.png",
};

const char* const kVoidTexture = "Textures/Terrain/void.png";

// Slots 13 to 15 have fallbacks of their own; the others share the void texture.
const char* defaultTexture(unsigned int slot)
{
    switch (slot) {
    case 13: return "Textures/Terrain/rock_alt.png";
    case 14: return "Textures/Terrain/grain_texture.png";
    case 15: return "Textures/Terrain/sand6.png";
    default: return kVoidTexture;
    }
}

bool imageIsValid(const osg::Image* image)
{
    return image && image->s() > 0 && image->t() > 0 && image->r() > 0 && image->data() &&
           image->getDataType() != 0;
}

osg::Uniform* vec4Array(const char* name)
{
    return new osg::Uniform(osg::Uniform::FLOAT_VEC4, name, Atlas::MAX_MATERIALS);
}

// A material without parameters counts as 0, as does a parameter that is not set. The material
// itself must not be null.
float param(const ZTMaterial* mat, const char* name)
{
    const ZTPropertyNode* p = mat->get_parameters();
    return p ? p->getFloatValue(name, 0.0f) : 0.0f;
}

// Scales a layer number the way a byte colour channel is scaled: layer 51 becomes 51 / 255 = 0.2.
// Multiplying by 255 and rounding gives the layer back.
float layerValue(unsigned int layer) { return static_cast<float>(static_cast<double>(layer) / 255.0); }

} // namespace

Atlas::Atlas(osg::ref_ptr<const ZTReaderWriterOptions> options) : _options(std::move(options))
{
    _textureLookup1 = vec4Array("ov_textureLookup1");
    _textureLookup2 = vec4Array("ov_textureLookup2");
    _dimensions = vec4Array("ov_dimensionsArray");
    _ambient = vec4Array("ov_ambientArray");
    _diffuse = vec4Array("ov_diffuseArray");
    _specular = vec4Array("ov_specularArray");
    _shoreAtlasIndex = new osg::Uniform("ov_shoreAtlasIndex", 0);
    _materialParams1 = vec4Array("ov_materialParams1");
    _materialParams2 = vec4Array("ov_materialParams2");
    _materialParams3 = vec4Array("ov_materialParams3");
    // Elements that no material fills, such as that of a null material, thus hold defined values.
    for (osg::Uniform* u : {_textureLookup1.get(), _textureLookup2.get(), _dimensions.get(), _ambient.get(),
                            _diffuse.get(), _specular.get(), _materialParams1.get(), _materialParams2.get(),
                            _materialParams3.get()})
        for (unsigned int i = 0; i < MAX_MATERIALS; ++i) u->setElement(i, osg::Vec4f(0, 0, 0, 0));

    _textureArray = new osg::Texture2DArray;
    _textureArray->setMaxAnisotropy(static_cast<float>(ZTRenderFeatures::getTextureAnisotropy()));
    _textureArray->setResizeNonPowerOfTwoHint(false);
    _textureArray->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    _textureArray->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);

    for (unsigned int layer = 0; layer < 8; ++layer) {
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(kStandardTextures[layer], _options.get());
        if (imageIsValid(image.get())) {
            if (layer == 0) {
                // The first layer sets the format that checkFormat compares images with; if it
                // does not load, the default 6407 stays.
                _internalFormat = image->getInternalTextureFormat();
                ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Internal Texture format for atlas: " << _internalFormat);
            }
            storeLayer(image.get(), layer);
            _textureMap[kStandardTextures[layer]] = layer;
        }
        // Counted even when the image failed to load, so each shared texture keeps its layer and
        // the first material texture goes to layer 8.
        ++_imageIndex;
    }
}

Atlas::~Atlas() = default;

// Only logs: storeLayer stores a mismatched image all the same.
void Atlas::checkFormat(const osg::Image* image) const
{
    if (image->getInternalTextureFormat() != _internalFormat)
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "Atlas image " << image->getFileName() << " has internal format "
                              << image->getInternalTextureFormat() << " rather than " << _internalFormat
                              << " (6407=RGB 6408=RGBA)");
}

void Atlas::storeLayer(osg::Image* image, unsigned int layer)
{
    // The image may be the one the object cache hands to every other load of
    // its file: a layer of another size is a scaled copy.
    osg::ref_ptr<osg::Image> stored = image;
    if (image->s() != LAYER_SIZE || image->t() != LAYER_SIZE) {
        stored = ImageUtils::scaledCopy(image, LAYER_SIZE, LAYER_SIZE);
        if (!stored && !image->isCompressed()) {
            // A format only osg::Image::scaleImage reads.
            stored = new osg::Image(*image, osg::CopyOp::DEEP_COPY_ALL);
            // Scales the object it is called on, hence the deep copy before it.
            stored->scaleImage(LAYER_SIZE, LAYER_SIZE, 1);
        }
        // A compressed image cannot be scaled: it is used as it is.
        if (!stored) stored = image;
    }
    checkFormat(stored.get());
    _textureArray->setImage(layer, stored.get());
}

// Takes one element per call on every way out, so getMaterialCount equals the number of calls.
// Adding a landclass again maps it to the new element, while the old element keeps its values.
void Atlas::addMaterial(int landclass, bool water, bool sea, ZTSharedPtr<ZTMaterial> mat)
{
    if (mat)
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Atlas Landclass mapping: " << landclass << " : " << mat->get_first_name());

    // Recorded before the checks below, so a landclass whose material is refused still answers
    // isWater and isSea and has an index of its own.
    _index[landclass] = _materialIndex;
    _waterAtlas[landclass] = water;
    _seaAtlas[landclass] = sea;

    if (!mat) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Attempt to add undefined material to Material Atlas: " << landclass);
        ++_materialIndex;
        return;
    }

    const std::size_t numTextures = mat->get_num_textures(0);
    if (numTextures > MAX_TEXTURES) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "Unable to build texture atlas for landclass " << landclass << " aka " << mat->get_first_name()
                                                                 << " too many textures: " << numTextures
                                                                 << " (maximum 22)");
        // The index stays taken, as for a null material, so the next
        // material does not share this landclass's element.
        ++_materialIndex;
        return;
    }

    const unsigned int i = _materialIndex;
    // Past the uniform arrays no element reaches the shaders, so no layers
    // are loaded for them either.
    const bool stored = i < MAX_MATERIALS;
    if (stored) {
        _dimensions->setElement(i, osg::Vec4f(static_cast<float>(mat->get_xsize()),
                                              static_cast<float>(mat->get_ysize()),
                                              static_cast<float>(mat->get_shininess()),
                                              param(mat.get(), "edge-hardness")));
        _ambient->setElement(i, mat->get_ambient());
        _diffuse->setElement(i, mat->get_diffuse());
        _specular->setElement(i, mat->get_specular());
        _materialParams1->setElement(
            i, osg::Vec4f(param(mat.get(), "transition_model"), param(mat.get(), "hires_overlay_bias"),
                          param(mat.get(), "grain_strength"), param(mat.get(), "intrinsic_wetness")));
        _materialParams2->setElement(
            i, osg::Vec4f(param(mat.get(), "dot_density"), param(mat.get(), "dot_size"),
                          param(mat.get(), "dust_resistance"), param(mat.get(), "rock_strata")));
    }

    // One matching name among the material's names is enough. With several such materials the last
    // one stored wins; without one the shore index stays 0.
    for (const std::string& name : mat->get_names()) {
        if (name == "Sand") {
            ZT_LOG(ZT_GENERAL, ZT_DEBUG,
                   "Found Sand material inserted into Atlas. Landclass " << landclass << ", index " << i);
            if (stored) _shoreAtlasIndex->set(static_cast<int>(i));
            break;
        }
    }

    if (stored)
        _materialParams3->setElement(i, osg::Vec4f(_waterAtlas[landclass] ? 1.0f : 0.0f,
                                                   param(mat.get(), "waterline-start"),
                                                   param(mat.get(), "waterline-end"), 0.0f));

    if (stored) {
        unsigned int slotLayer[MAX_TEXTURES] = {};
        for (unsigned int s = 0; s < MAX_TEXTURES; ++s) {
            std::string texture = mat->get_one_texture(0, static_cast<int>(s));
            ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Landclass " << landclass << " texture " << s << " : " << texture);
            if (texture.empty()) texture = defaultTexture(s);
            std::string fullPath = ZTDataFiles::findDataFile(texture, _options.get(), ZTPath("Textures"));
            if (fullPath.empty()) {
                ZT_LOG(ZT_GENERAL, ZT_ALERT,
                       "Cannot find texture \"" << texture << "\" in Textures folders when creating texture atlas");
                fullPath = ZTDataFiles::findDataFile(kVoidTexture, _options.get(), ZTPath("Textures"));
            }
            // Keyed by the path found rather than the name given, so two names that lead to the
            // same file share a layer. Without this lookup, materials with common textures would
            // each add their own copies to the array.
            auto known = _textureMap.find(fullPath);
            if (known == _textureMap.end()) {
                osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(fullPath, _options.get());
                if (imageIsValid(image.get())) {
                    storeLayer(image.get(), _imageIndex);
                    _textureMap[fullPath] = _imageIndex;
                    // Moves on only after a successful store, so a failed read leaves no gap in
                    // the layers.
                    ++_imageIndex;
                } else {
                    // Later materials naming it get layer 0 without a new read.
                    _textureMap[fullPath] = 0;
                }
            }
            slotLayer[s] = _textureMap[fullPath];
        }
        // Eight slots are passed on: 0 and 11 to 13 here, then 14, 15, 20 and 21. A slot on layer
        // 8 is written as 8 / 255, about 0.031.
        _textureLookup1->setElement(i, osg::Vec4f(layerValue(slotLayer[0]), layerValue(slotLayer[11]),
                                                  layerValue(slotLayer[12]), layerValue(slotLayer[13])));
        _textureLookup2->setElement(i, osg::Vec4f(layerValue(slotLayer[14]), layerValue(slotLayer[15]),
                                                  layerValue(slotLayer[20]), layerValue(slotLayer[21])));
    }

    // Kept past MAX_MATERIALS too, so getMaterial also works for an index without a uniform
    // element.
    _materialLookup[i] = mat;
    ++_materialIndex;
}

// The state set refers to these same uniform objects, so materials added later also show in state
// sets filled earlier.
void Atlas::addUniforms(osg::StateSet* stateSet) const
{
    if (!stateSet) return;
    for (osg::Uniform* u : {_dimensions.get(), _ambient.get(), _diffuse.get(), _specular.get(),
                            _textureLookup1.get(), _textureLookup2.get(), _materialParams1.get(),
                            _materialParams2.get(), _materialParams3.get(), _shoreAtlasIndex.get()})
        stateSet->addUniform(u, osg::StateAttribute::ON);
}

// 0 is also the index of the first material added, so the result alone does not tell an unknown
// landclass apart.
unsigned int Atlas::getIndex(int landclass) const
{
    auto it = _index.find(landclass);
    return it == _index.end() ? 0 : it->second;
}

bool Atlas::isWater(int landclass) const
{
    auto it = _waterAtlas.find(landclass);
    return it != _waterAtlas.end() && it->second;
}

bool Atlas::isSea(int landclass) const
{
    auto it = _seaAtlas.find(landclass);
    return it != _seaAtlas.end() && it->second;
}

// Null for an index not yet taken, and for one whose material was null or had too many textures.
// The atlas keeps its reference; the caller gets a plain pointer.
ZTMaterial* Atlas::getMaterial(unsigned int index) const
{
    auto it = _materialLookup.find(index);
    return it == _materialLookup.end() ? nullptr : it->second.get();
}

} // namespace zentor
