/*
 * Checks the process-wide store of shared OSG state: fixed attributes, one-texel textures and the
 * noise textures made on request. The tests take the single instance through factory() and compare
 * what its getters return with the settings that users of the shared objects rely on. Noise
 * textures are kept by size, so pointer equality shows whether a request was answered from the
 * store. Requested sizes first go through noiseSize, which is tested both alone and through the
 * warning that getNoiseTexture logs.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <osg/Texture3D>

#include <support/log_recorder.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>

using namespace zentor;

namespace {

StateAttributeFactory* factory() { return StateAttributeFactory::instance(); }

// Checks a 1x1 RGBA texture and its repeat wrapping. A failed ASSERT leaves this helper but not
// the calling test, so the textures after it are still checked.
void expectTexel(osg::Texture2D* texture, unsigned r, unsigned g, unsigned b, unsigned a)
{
    ASSERT_NE(texture, nullptr);
    const osg::Image* image = texture->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->s(), 1);
    EXPECT_EQ(image->t(), 1);
    EXPECT_EQ(image->r(), 1);
    EXPECT_EQ(image->getPixelFormat(), GLenum(GL_RGBA));
    EXPECT_EQ(image->getDataType(), GLenum(GL_UNSIGNED_BYTE));
    // The format and type checked above make the texel four consecutive bytes: red, green, blue,
    // alpha.
    const unsigned char* texel = image->data();
    EXPECT_EQ(texel[0], r);
    EXPECT_EQ(texel[1], g);
    EXPECT_EQ(texel[2], b);
    EXPECT_EQ(texel[3], a);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_T), osg::Texture::REPEAT);
}

} // namespace

TEST(StateAttributeFactory, IsOneObjectMadeBeforeMain)
{
    StateAttributeFactory* f = factory();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, StateAttributeFactory::instance());
    // The start-up initialiser holds no reference of its own; the holder does.
    EXPECT_GE(f->referenceCount(), 1);
}

TEST(StateAttributeFactory, SharedAttributesHaveTheStandardSettings)
{
    StateAttributeFactory* f = factory();
    EXPECT_EQ(f->alphaFuncGreater()->getFunction(), osg::AlphaFunc::GREATER);
    EXPECT_FLOAT_EQ(f->alphaFuncGreater()->getReferenceValue(), 0.01f);
    EXPECT_EQ(f->shadeModelSmooth()->getMode(), osg::ShadeModel::SMOOTH);
    EXPECT_EQ(f->shadeModelFlat()->getMode(), osg::ShadeModel::FLAT);
    EXPECT_EQ(f->texEnvModulate()->getMode(), osg::TexEnv::MODULATE);
    osg::BlendFunc* blend = f->blendFuncAlpha();
    // Colour and alpha have separate blend factors in OSG, so both pairs are compared.
    EXPECT_EQ(blend->getSource(), GLenum(GL_SRC_ALPHA));
    EXPECT_EQ(blend->getDestination(), GLenum(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(blend->getSourceAlpha(), GLenum(GL_SRC_ALPHA));
    EXPECT_EQ(blend->getDestinationAlpha(), GLenum(GL_ONE_MINUS_SRC_ALPHA));
    ASSERT_EQ(f->whiteColorArray()->size(), 1u);
    EXPECT_EQ((*f->whiteColorArray())[0], osg::Vec4(1, 1, 1, 1));
    // The array leaves its binding open, so the geometry that uses it has to say how the single
    // colour applies.
    EXPECT_EQ(f->whiteColorArray()->getBinding(), osg::Array::BIND_UNDEFINED);
    EXPECT_EQ(f->cullFaceFront()->getMode(), osg::CullFace::FRONT);
    EXPECT_EQ(f->cullFaceBack()->getMode(), osg::CullFace::BACK);
    // The two depth attributes agree in function and range and differ in the write mask alone.
    for (osg::Depth* depth : {f->depthWritesOn(), f->depthWritesOff()}) {
        EXPECT_EQ(depth->getFunction(), osg::Depth::LESS);
        EXPECT_EQ(depth->getZNear(), 0.0);
        EXPECT_EQ(depth->getZFar(), 1.0);
    }
    EXPECT_TRUE(f->depthWritesOn()->getWriteMask());
    EXPECT_FALSE(f->depthWritesOff()->getWriteMask());

    expectTexel(f->whiteTexture2D(), 255, 255, 255, 255);
    // Transparent here means white with alpha 0, not black: the colour channels stay at full
    // value.
    expectTexel(f->transparentTexture2D(), 255, 255, 255, 0);
    // A normal map stores a component n as (n + 1) / 2 * 255. So 128 stands for about 0 and 255
    // for 1, which gives the undisturbed normal (0, 0, 1).
    expectTexel(f->flatNormalMapTexture2D(), 128, 128, 255, 255);
    EXPECT_EQ(f->flatNormalMapTexture2D()->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(f->flatNormalMapTexture2D()->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);

    const osg::Object* all[] = {f->alphaFuncGreater(), f->shadeModelSmooth(), f->shadeModelFlat(),
                                f->texEnvModulate(),   f->blendFuncAlpha(),   f->whiteColorArray(),
                                f->whiteTexture2D(),   f->transparentTexture2D(), f->flatNormalMapTexture2D(),
                                f->cullFaceFront(),    f->cullFaceBack(),     f->depthWritesOn(),
                                f->depthWritesOff()};
    // These objects are shared between scene graphs, so none may be marked as changing; OSG's
    // threaded viewers hold back the next frame for objects that are DYNAMIC.
    for (const osg::Object* o : all) EXPECT_EQ(o->getDataVariance(), osg::Object::STATIC) << o->className();
}

TEST(StateAttributeFactory, OneNoiseTexturePerSize)
{
    StateAttributeFactory* f = factory();
    osg::Texture3D* n64 = f->getNoiseTexture(64);
    ASSERT_NE(n64, nullptr);
    // A second request must return the stored texture, not an equal copy.
    EXPECT_EQ(f->getNoiseTexture(64), n64);
    osg::Texture3D* n32 = f->getNoiseTexture(32);
    EXPECT_NE(n32, n64);
    EXPECT_EQ(f->getNoiseTexture(32), n32);

    EXPECT_EQ(n64->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
    EXPECT_EQ(n64->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);
    for (auto w : {osg::Texture::WRAP_S, osg::Texture::WRAP_T, osg::Texture::WRAP_R})
        EXPECT_EQ(n64->getWrap(w), osg::Texture::REPEAT);

    const osg::Image* image = n64->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->s(), 64);
    EXPECT_EQ(image->t(), 64);
    EXPECT_EQ(image->r(), 64);
    EXPECT_EQ(image->getInternalTextureFormat(), 4);
    EXPECT_EQ(image->getPixelFormat(), GLenum(GL_RGBA));
    // 64 * 64 * 64 texels of 4 bytes each.
    EXPECT_EQ(image->getTotalSizeInBytes(), 1048576u);
}

// Channel c holds octave c at amplitude 128 / 2^c; at the origin every
// octave sits on a lattice point, where gradient noise is 0.
TEST(StateAttributeFactory, NoiseChannelsHoldTheirOctaves)
{
    const osg::Image* image = factory()->getNoiseTexture(64)->getImage();
    const unsigned char* data = image->data();
    const int limits[4] = {128, 64, 32, 16};
    for (int c = 0; c < 4; ++c) {
        int lo = 255, hi = 0;
        // Starting at c and stepping by 4 visits channel c of each texel.
        for (unsigned i = c; i < image->getTotalSizeInBytes(); i += 4) {
            lo = std::min<int>(lo, data[i]);
            hi = std::max<int>(hi, data[i]);
        }
        EXPECT_LE(hi, limits[c]) << c;
        // A channel of one constant value would pass the upper limit, so it must also vary.
        EXPECT_LT(lo, hi) << c;
        // Noise of 0 lands in the middle of a channel's range, so the first texel reads 64, 32,
        // 16, 8.
        EXPECT_EQ(data[c], limits[c] / 2) << c;
    }
}

TEST(StateAttributeFactory, NoiseSizesComeToAPowerOfTwoInRange)
{
    // Sizes go to the nearest power of two, and a tie goes up: 47 gives 32, but 48, halfway
    // between 32 and 64, gives 64. Results are held to 32 to 256, which covers zero, negative and
    // huge requests.
    struct Case {
        int requested, size;
    } cases[] = {{64, 64}, {32, 32}, {256, 256}, {0, 32}, {-5, 32}, {31, 32}, {33, 32},
                 {47, 32}, {48, 64}, {100, 128}, {200, 256}, {813, 256}, {1 << 30, 256}};
    for (const Case& c : cases) EXPECT_EQ(StateAttributeFactory::noiseSize(c.requested), c.size) << c.requested;

    // The recorder has to exist before the request, since the warning is logged during the call.
    zttest::LogRecorder log(ZT_TERRAIN);
    // 40 lies below the midpoint 48, so it must share the texture of size 32 and not add one of
    // its own.
    EXPECT_EQ(factory()->getNoiseTexture(40), factory()->getNoiseTexture(32));
    // The match includes the spelling of the anonymous namespace in the function name; on failure
    // the name of the first entry is printed for comparison.
    EXPECT_TRUE(log.has(ZT_WARN, "zentor::{anonymous}::checkedNoiseSize",
                        "noise texture size 40 is not a power of two from 32 to 256; using 32"))
        << (log.entries().empty() ? "" : log.entries().front().function);
}
