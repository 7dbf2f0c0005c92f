/*
 * Builds one set of osg state attributes for the whole process and hands out raw pointers to them,
 * so state sets that want the same setting refer to one object. The fixed attributes are made
 * together in the constructor, which runs once; noise textures join a map on demand, keyed by
 * their rounded size, under a mutex that also covers the noise generator. Blend settings go
 * through applyBlendFactors, which takes the shared blend function when the factors match it and
 * otherwise makes a new one for that state set.
 */
#include <zentor/scene/material/StateAttributeFactory.hxx>

#include <cstring>
#include <mutex>
#include <utility>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/Noise.hxx>

namespace zentor {

namespace {

// One lock for every noise texture: it also serialises the use of the
// process-wide noise tables by make3DNoiseImage.
std::mutex noiseMutex;

constexpr int kMinNoiseSize = 32;
constexpr int kMaxNoiseSize = 256;

// Returns a texture that nobody references yet: the caller must put it in a ref_ptr, as the
// constructor does. Repeat wrapping makes every coordinate read the one texel, with no border
// colour mixed in.
osg::Texture2D* makeTexelTexture(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    unsigned char* texel = image->data();
    texel[0] = r;
    texel[1] = g;
    texel[2] = b;
    texel[3] = a;
    osg::Texture2D* texture = new osg::Texture2D(image.get());
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    texture->setDataVariance(osg::Object::STATIC);
    return texture;
}

// Marks the attribute static before it is handed out, which tells osg that it will not change
// while frames are drawn. The pointer passes through unowned, so the result belongs in a ref_ptr.
template <class T>
T* shared(T* attribute)
{
    attribute->setDataVariance(osg::Object::STATIC);
    return attribute;
}

// Asks for the factory before main, so that it exists before any loader
// thread starts.
const bool madeAtStartup = StateAttributeFactory::instance() != nullptr;

} // namespace

// The holder keeps the one lasting reference, so callers get a plain pointer and need not count
// it. call_once makes concurrent first callers wait until the constructor has finished.
StateAttributeFactory* StateAttributeFactory::instance()
{
    static std::once_flag made;
    static osg::ref_ptr<StateAttributeFactory> holder;
    std::call_once(made, [] { holder = new StateAttributeFactory; });
    return holder.get();
}

StateAttributeFactory::StateAttributeFactory()
{
    _alphaFuncGreater = shared(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.01f));
    _shadeModelSmooth = shared(new osg::ShadeModel(osg::ShadeModel::SMOOTH));
    _shadeModelFlat = shared(new osg::ShadeModel(osg::ShadeModel::FLAT));
    _texEnvModulate = shared(new osg::TexEnv(osg::TexEnv::MODULATE));
    _blendFuncAlpha = shared(new osg::BlendFunc(osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA));
    _whiteColorArray = shared(new osg::Vec4Array);
    _whiteColorArray->push_back(osg::Vec4(1.f, 1.f, 1.f, 1.f));
    _whiteTexture2D = makeTexelTexture(255, 255, 255, 255);
    _transparentTexture2D = makeTexelTexture(255, 255, 255, 0);
    // A normal map stores a component n as (n + 1) / 2 * 255, so 128, 128, 255 reads back as about
    // (0, 0, 1): a normal straight out of the surface.
    _flatNormalMapTexture2D = makeTexelTexture(128, 128, 255, 255);
    _flatNormalMapTexture2D->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
    _flatNormalMapTexture2D->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    _cullFaceFront = shared(new osg::CullFace(osg::CullFace::FRONT));
    _cullFaceBack = shared(new osg::CullFace(osg::CullFace::BACK));
    _depthWritesOn = shared(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, true));
    _depthWritesOff = shared(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false));
}

StateAttributeFactory::~StateAttributeFactory()
{
    _noiseTextures.clear();
}

// Doubles from 32 to the last power of two not above the request, then compares the distances to
// it and to the next. For 47 these are 15 and 17, giving 32; for 48 both are 16, and the strict
// comparison gives 64.
int StateAttributeFactory::noiseSize(int requested)
{
    if (requested <= kMinNoiseSize) return kMinNoiseSize;
    if (requested >= kMaxNoiseSize) return kMaxNoiseSize;
    int lower = kMinNoiseSize;
    while (lower * 2 <= requested) lower *= 2;
    const int upper = lower * 2;
    return requested - lower < upper - requested ? lower : upper;
}

namespace {

int checkedNoiseSize(int requested)
{
    const int size = StateAttributeFactory::noiseSize(requested);
    if (size != requested)
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               "noise texture size " << requested << " is not a power of two from " << kMinNoiseSize
                                     << " to " << kMaxNoiseSize << "; using " << size);
    return size;
}

} // namespace

// The lock is held while the image is made, so a second thread asking for the same size waits and
// then finds the finished texture. The size is rounded before the lookup because it is the map's
// key: 60 and 64 reach one entry.
osg::Texture3D* StateAttributeFactory::getNoiseTexture(int size)
{
    size = checkedNoiseSize(size);
    std::lock_guard<std::mutex> lock(noiseMutex);
    auto found = _noiseTextures.find(size);
    if (found != _noiseTextures.end()) return found->second.get();

    osg::ref_ptr<osg::Texture3D> texture = new osg::Texture3D;
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::REPEAT);
    texture->setImage(make3DNoiseImage(size));
    _noiseTextures[size] = texture;
    return texture.get();
}

osg::Image* make3DNoiseImage(int requested)
{
    const int size = checkedNoiseSize(requested);
    // Starting the product with a size_t keeps all of it in that type. Size 256 needs 67108864
    // bytes, size 32 needs 131072.
    const std::size_t bytes = std::size_t(4) * size * size * size;

    osg::Image* image = new osg::Image;
    // USE_NEW_DELETE makes the image free the buffer with delete[], so the buffer must come from
    // new[].
    image->setImage(size, size, size, 4, GL_RGBA, GL_UNSIGNED_BYTE, new unsigned char[bytes],
                    osg::Image::USE_NEW_DELETE, 1, 0);
    unsigned char* data = image->data();
    std::memset(data, 0, bytes);

    ZT_LOG(ZT_TERRAIN, ZT_BULK, "creating 3D noise texture... ");

    // Each octave doubles the frequency and halves the amplitude. A noise value of 0 is thus
    // stored as 64, 32, 16 and 8 in the four channels.
    int frequency = 4;
    double amplitude = 0.5;
    for (int octave = 0; octave < 4; ++octave, frequency *= 2, amplitude *= 0.5) {
        // The period equals the octave's frequency, so the noise repeats exactly where the texture
        // wraps. It is process-wide state and must be set before the octave's first sample.
        setNoisePeriod(frequency);
        double point[3] = {0., 0., 0.};
        // The integer division is exact, as both are powers of two, and is at least 1 because size
        // is at least 32. For size 256 and frequency 4 the step is 1/64.
        const double step = 1.0 / (size / frequency);
        unsigned char* texel = data + octave;
        for (int i = 0; i < size; ++i) {
            for (int j = 0; j < size; ++j) {
                for (int k = 0; k < size; ++k) {
                    *texel = static_cast<unsigned char>(int((gradientNoise3(point) + 1.0) * amplitude * 128.0));
                    texel += 4;
                    // The inner coordinates are not set back to 0 after a row or slice: size steps
                    // add up to exactly one period (256 * 1/64 = 4), so the noise continues as if
                    // from 0.
                    point[2] += step;
                }
                point[1] += step;
            }
            point[0] += step;
        }
    }

    ZT_LOG(ZT_TERRAIN, ZT_BULK, "DONE");
    return image;
}

bool applyBlendFactors(osg::StateSet* stateSet, const ZTPropertyNode* source, const ZTPropertyNode* destination,
                       const ZTPropertyNode* sourceRGB, const ZTPropertyNode* destinationRGB,
                       const ZTPropertyNode* sourceAlpha, const ZTPropertyNode* destinationAlpha)
{
    if (!stateSet) return false;
    GLenum src = GL_SRC_ALPHA, dst = GL_ONE_MINUS_SRC_ALPHA;
    if (source) findAttr(blendFactorNames, source, src);
    if (destination) findAttr(blendFactorNames, destination, dst);

    const bool separate = sourceRGB || destinationRGB || sourceAlpha || destinationAlpha;
    osg::ref_ptr<osg::BlendFunc> blend;
    if (source && destination && !separate && src == GL_SRC_ALPHA && dst == GL_ONE_MINUS_SRC_ALPHA) {
        blend = StateAttributeFactory::instance()->blendFuncAlpha();
    } else {
        blend = new osg::BlendFunc;
        if (source) blend->setSource(src);
        if (destination) blend->setDestination(dst);
        using Setter = void (osg::BlendFunc::*)(GLenum);
        // These run after setSource and setDestination, which write both the colour and the alpha
        // factor; in the other order they would wipe out the separate halves.
        const std::pair<const ZTPropertyNode*, Setter> halves[] = {
            {sourceRGB, &osg::BlendFunc::setSourceRGB},
            {destinationRGB, &osg::BlendFunc::setDestinationRGB},
            {sourceAlpha, &osg::BlendFunc::setSourceAlpha},
            {destinationAlpha, &osg::BlendFunc::setDestinationAlpha}};
        for (const auto& half : halves) {
            if (!half.first) continue;
            GLenum factor = 0;
            findAttr(blendFactorNames, half.first, factor);
            (blend.get()->*half.second)(factor);
        }
    }
    // The state set is first touched here, so a factor name that makes findAttr throw leaves it as
    // it was.
    stateSet->setAttributeAndModes(blend.get(), osg::StateAttribute::ON);
    return true;
}

} // namespace zentor
