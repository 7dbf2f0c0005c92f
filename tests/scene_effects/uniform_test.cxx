// The uniform cache and the "uniform" pass element: sharing by key, type
// rules, the folded "texture" and "colorMode" uniforms, and failures that
// leave nothing behind.
#include <gtest/gtest.h>

#include <osg/Uniform>

#include <support/log_recorder.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/UniformBuilder.hxx>
#include <zentor/scene/material/UniformFactory.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "effect_trees.hxx"

using namespace zentor;

namespace {

// Exercises the cache that hands out osg uniforms and the builder that puts them on a pass. The
// cache tests go through uniformOf(), which parses a value element and asks the factory directly;
// the builder tests go through build(), which runs the registered "uniform" builder on a new pass.
// Both paths end in one process-wide factory whose cache and listener queue outlive a single test,
// so tests use effect names of their own, compare counts with a starting count, or drain the queue
// first.
UniformFactoryImpl& factory() { return UniformFactoryImpl::instance(); }

// Wraps the XML in a tree and passes its first child, so valueXml must hold the value element
// first. The effect's name is part of the cache key, so callers choose it to share or to separate
// uniforms.
osg::ref_ptr<osg::Uniform> uniformOf(Effect* effect, const std::string& name, osg::Uniform::Type type,
                                     const std::string& valueXml,
                                     const ZTReaderWriterOptions* options = nullptr)
{
    auto t = zttest::tree(valueXml);
    return factory().getUniform(effect, name, type, t->getChild(0), options);
}

TEST(UniformFactory, UniformsAreSharedByNameTypeValueTextAndEffectName)
{
    auto e1 = zttest::bareEffect("sharing");
    auto e2 = zttest::bareEffect("sharing");
    auto other = zttest::bareEffect("sharing-other");
    auto a = uniformOf(e1.get(), "f", osg::Uniform::FLOAT, "<value>1.0</value>");
    auto b = uniformOf(e2.get(), "f", osg::Uniform::FLOAT, "<value>1.0</value>");
    EXPECT_EQ(a.get(), b.get());
    // The key takes the text and not the number: "1" and "1.0" are the same float but give two
    // uniforms.
    EXPECT_NE(a.get(), uniformOf(e1.get(), "f", osg::Uniform::FLOAT, "<value>1</value>").get());
    EXPECT_NE(a.get(), uniformOf(other.get(), "f", osg::Uniform::FLOAT, "<value>1.0</value>").get());
    EXPECT_NE(a.get(), uniformOf(e1.get(), "g", osg::Uniform::FLOAT, "<value>1.0</value>").get());
    EXPECT_NE(a.get(), uniformOf(e1.get(), "f", osg::Uniform::INT, "<value>1.0</value>").get());
    float f = 0;
    EXPECT_TRUE(a->get(f));
    EXPECT_FLOAT_EQ(f, 1.0f);
    EXPECT_EQ(a->getName(), "f");
    EXPECT_EQ(a->getType(), osg::Uniform::FLOAT);
}

TEST(UniformFactory, ValueIsSetOnlyWhenTheUniformIsMade)
{
    auto e = zttest::bareEffect("once");
    auto a = uniformOf(e.get(), "i", osg::Uniform::INT, "<value>3</value>");
    // Changes the cached object behind the factory's back. If the second lookup wrote the value
    // again, it would read 3 instead of 7.
    a->set(7);
    int i = 0;
    ASSERT_TRUE(uniformOf(e.get(), "i", osg::Uniform::INT, "<value>3</value>")->get(i));
    EXPECT_EQ(i, 7);
}

TEST(UniformFactory, ClearingTheEffectCacheEmptiesTheUniformCache)
{
    auto e = zttest::bareEffect("cleared");
    // Holding this reference keeps the old uniform alive after the cache is cleared, so the new
    // one cannot land on the same address and the pointer comparison below means something.
    auto before = uniformOf(e.get(), "c", osg::Uniform::FLOAT, "<value>2.0</value>");
    clearEffectCache();
    EXPECT_EQ(factory().cachedUniforms(), 0u);
    EXPECT_NE(uniformOf(e.get(), "c", osg::Uniform::FLOAT, "<value>2.0</value>").get(), before.get());
}

TEST(UniformFactory, UnknownTypeIsCachedWithoutValue)
{
    zttest::LogRecorder log(ZT_ALL);
    auto e = zttest::bareEffect("mat4");
    // The factory is a singleton that earlier tests may have filled, so only the difference from
    // this count is checked.
    const std::size_t before = factory().cachedUniforms();
    auto m = uniformOf(e.get(), "m", osg::Uniform::FLOAT_MAT4, "<value>1</value>");
    EXPECT_EQ(factory().cachedUniforms(), before + 1);
    EXPECT_EQ(m->getType(), osg::Uniform::FLOAT_MAT4);
    osg::Matrixf matrix;
    // The type asked for matches the uniform's type, so a false result here means there is no
    // value to read.
    EXPECT_FALSE(m->get(matrix));
    EXPECT_EQ(m.get(), uniformOf(e.get(), "m", osg::Uniform::FLOAT_MAT4, "<value>1</value>").get());
    bool logged = false;
    // The number in the message is the enum value of FLOAT_MAT4 printed in decimal: 0x8B5C is
    // 35676.
    for (const auto& entry : log.entries())
        logged |= entry.priority == ZT_ALERT && entry.message == "UNKNOWN Uniform type '35676'";
    EXPECT_TRUE(logged);
}

TEST(UniformFactory, RelativePropertyWithoutRootThrowsAndCachesNothing)
{
    // The value refers to parameter p, which is itself a "use" of a relative path. Resolving that
    // path needs a property root, and this call supplies no options that could bring one.
    auto e = zttest::bareEffect("relative", "<parameters><p><use>rel/path</use></p></parameters>");
    const std::size_t before = factory().cachedUniforms();
    // The second attempt matters: had the first left an entry behind, the lookup would return it
    // quietly instead of throwing again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            uniformOf(e.get(), "r", osg::Uniform::FLOAT, "<value><use>p</use></value>");
            FAIL() << "no exception";
        } catch (const effect::BuilderException& ex) {
            EXPECT_STREQ(ex.getMessage(), "No property root to use with relative name rel/path");
        }
    }
    EXPECT_EQ(factory().cachedUniforms(), before);
}

TEST(UniformFactory, VectorValueThatThrowsIsNotLeftValuelessInTheCache)
{
    // A parameter with component children but no "use": no component paths.
    auto e = zttest::bareEffect("vector-throws", "<parameters><c><x>1</x><y>2</y><z>3</z></c></parameters>");
    const std::size_t before = factory().cachedUniforms();
    EXPECT_THROW(uniformOf(e.get(), "v", osg::Uniform::FLOAT_VEC3, "<value><use>c</use></value>"),
                 effect::BuilderException);
    EXPECT_EQ(factory().cachedUniforms(), before);
    // Asks again with the same key. A uniform cached before its value was worked out would be
    // found here and returned without a value and without an exception.
    EXPECT_THROW(uniformOf(e.get(), "v", osg::Uniform::FLOAT_VEC3, "<value><use>c</use></value>"),
                 effect::BuilderException);
}

TEST(UniformFactory, PropertyBoundUniformFollowsItsPropertyAfterTheDrain)
{
    ZTSharedPtr<ZTPropertyNode> scratch = new ZTPropertyNode;
    // Drains listeners that earlier tests left queued into a throwaway tree, so that the queue
    // counts below start from zero.
    factory().updateListeners(scratch.get());
    auto e = zttest::bareEffect("bound", "<parameters><t><use>/sim/t</use></t></parameters>");
    auto u = uniformOf(e.get(), "t", osg::Uniform::FLOAT, "<value><use>t</use></value>");
    // DYNAMIC tells osg that the value can change between frames, which a uniform driven by a
    // property needs.
    EXPECT_EQ(u->getDataVariance(), osg::Object::DYNAMIC);
    EXPECT_EQ(factory().queuedListeners(), 1u);
    // The same key later: the same uniform, no second listener.
    EXPECT_EQ(u.get(), uniformOf(e.get(), "t", osg::Uniform::FLOAT, "<value><use>t</use></value>").get());
    EXPECT_EQ(factory().queuedListeners(), 1u);

    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    // The property is set before the drain, so the 0.5 read back below shows that attaching the
    // listener also copies the current value, without waiting for a change.
    root->setFloatValue("sim/t", 0.5f);
    {
        zttest::LogRecorder log(ZT_GL);
        factory().updateListeners(root.get());
        EXPECT_TRUE(log.has(ZT_DEBUG, "zentor::UniformFactoryImpl::updateListeners",
                            "Adding 1 listeners for effects."));
    }
    float f = 0;
    u->get(f);
    EXPECT_FLOAT_EQ(f, 0.5f);
    // This change comes after the drain, so it reaches the uniform only through the attached
    // listener.
    root->setFloatValue("sim/t", 0.25f);
    u->get(f);
    EXPECT_FLOAT_EQ(f, 0.25f);

    // The queue was emptied by the drain above, so a second drain must not announce any additions.
    zttest::LogRecorder log(ZT_GL);
    factory().updateListeners(root.get());
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.message.find("Adding "), std::string::npos);
}

// The "uniform" element.

struct BuildResult {
    // A new pass for each result, so uniforms from one build cannot be mistaken for those of
    // another. uniform() gives a raw pointer without taking a reference, or null if the pass has
    // no uniform of that name.
    osg::ref_ptr<Pass> pass = new Pass;
    osg::Uniform* uniform(const std::string& name) { return pass->getUniform(name); }
};

// Returns the pass by value inside the result and lets a BuilderException reach the caller. Calls
// that keep the default effect name share cached uniforms when name, type and value text also
// agree.
BuildResult build(const std::string& elementXml, const std::string& effectName = "builder")
{
    auto effect = zttest::bareEffect(effectName);
    auto t = zttest::tree(elementXml);
    BuildResult result;
    PassAttributeBuilder* builder = PassAttributeBuilder::find("uniform");
    EXPECT_NE(builder, nullptr);
    builder->buildAttribute(effect.get(), result.pass.get(), t->getChild("uniform"), nullptr);
    return result;
}

TEST(UniformBuilder, TypeIsDeducedFromTheStoredValue)
{
    // None of these elements has a "type" child, so the type must come from the value node. Double
    // precision narrows: double becomes FLOAT, vec3d FLOAT_VEC3 and vec4d FLOAT_VEC4.
    const struct {
        const char* value;
        osg::Uniform::Type type;
    } cases[] = {
        {"<value type=\"bool\">true</value>", osg::Uniform::BOOL},
        {"<value type=\"int\">4</value>", osg::Uniform::INT},
        {"<value type=\"float\">0.5</value>", osg::Uniform::FLOAT},
        {"<value type=\"double\">0.5</value>", osg::Uniform::FLOAT},
        {"<value type=\"vec3d\">1 2 3</value>", osg::Uniform::FLOAT_VEC3},
        {"<value type=\"vec4d\">1 2 3 4</value>", osg::Uniform::FLOAT_VEC4},
    };
    for (const auto& c : cases) {
        BuildResult r = build(std::string("<uniform><name>d</name>") + c.value + "</uniform>");
        ASSERT_NE(r.uniform("d"), nullptr) << c.value;
        EXPECT_EQ(r.uniform("d")->getType(), c.type) << c.value;
    }
    osg::Vec4f v;
    // The temporary result, and with it the pass, lives until the end of this statement, so the
    // chained read is valid.
    ASSERT_TRUE(build("<uniform><name>d</name><value type=\"vec4d\">1 2 3 4</value></uniform>")
                    .uniform("d")
                    ->get(v));
    EXPECT_EQ(v, osg::Vec4f(1, 2, 3, 4));
}

TEST(UniformBuilder, ValuesWithoutDeducibleTypeAreLoggedAndSkipped)
{
    // Three ways to have no usable type: a stored type without a uniform counterpart, plain text,
    // and a "use" of a parameter that build() does not supply.
    const char* cases[] = {
        "<uniform><name>n</name><value type=\"long\">4</value></uniform>",
        "<uniform><name>n</name><value>text</value></uniform>",
        "<uniform><name>n</name><value><use>p</use></value></uniform>",
    };
    for (const char* c : cases) {
        // A recorder for each case, so that an alert from one case cannot satisfy the next.
        zttest::LogRecorder log(ZT_INPUT);
        BuildResult r = build(c);
        EXPECT_EQ(r.uniform("n"), nullptr) << c;
        EXPECT_TRUE(log.has(ZT_ALERT, "zentor::UniformBuilder::buildAttribute", "Can't deduce type of uniform n"))
            << c;
    }
}

TEST(UniformBuilder, MissingNameOrValueAndInactiveElements)
{
    {
        zttest::LogRecorder log(ZT_INPUT);
        BuildResult r = build("<uniform><value>1</value></uniform>");
        EXPECT_TRUE(r.pass->getUniformList().empty());
        EXPECT_TRUE(log.has(ZT_ALERT, "zentor::UniformBuilder::buildAttribute", "No name for uniform property "));
    }
    {
        zttest::LogRecorder log(ZT_INPUT);
        BuildResult r = build("<uniform><name>n</name></uniform>");
        EXPECT_TRUE(r.pass->getUniformList().empty());
        EXPECT_TRUE(log.has(ZT_ALERT, "zentor::UniformBuilder::buildAttribute", "No value for uniform property n"));
    }
    {
        // Listens to all log classes, since an inactive element must be skipped in silence. The
        // element is otherwise complete, so only "active" can explain the empty list.
        zttest::LogRecorder log(ZT_ALL);
        BuildResult r = build("<uniform><active type=\"bool\">false</active><name>n</name><value>1</value></uniform>");
        EXPECT_TRUE(r.pass->getUniformList().empty());
        EXPECT_TRUE(log.entries().empty());
    }
}

TEST(UniformBuilder, UnknownTypeNameThrows)
{
    try {
        // An explicit "type" is looked up by exact name, and a name that is not found throws
        // instead of falling back to deduction.
        build("<uniform><name>n</name><type>vec3</type><value>1 2 3</value></uniform>");
        FAIL() << "no exception";
    } catch (const effect::BuilderException& e) {
        EXPECT_STREQ(e.getMessage(), "findAttr: could not find attribute vec3");
    }
}

TEST(UniformBuilder, TextureAndColorModeFoldOntoSharedUniforms)
{
    osg::Uniform* texture = UniformBuilder::sharedTextureUniform();
    // The effect names differ on purpose. The cache alone would give "fold1" and "fold2" separate
    // uniforms, so getting the same pointer twice proves the folding.
    EXPECT_EQ(build("<uniform><name>texture</name><type>sampler-2d</type><value>0</value></uniform>", "fold1")
                  .uniform("texture"),
              texture);
    EXPECT_EQ(build("<uniform><name>texture</name><type>sampler-2d</type><value>0</value></uniform>", "fold2")
                  .uniform("texture"),
              texture);
    // Only the value 0 is folded for "texture"; unit 1 gets a uniform other than the shared one.
    osg::Uniform* one = build("<uniform><name>texture</name><type>sampler-2d</type><value>1</value></uniform>")
                            .uniform("texture");
    ASSERT_NE(one, nullptr);
    EXPECT_NE(one, texture);

    EXPECT_EQ(build("<uniform><name>colorMode</name><value type=\"int\">2</value></uniform>").uniform("colorMode"),
              UniformBuilder::sharedColorModeUniform(2));
    // The shared uniforms tested cover 0 to 2, so 3 still builds a uniform but must match none of
    // them.
    osg::Uniform* three =
        build("<uniform><name>colorMode</name><value type=\"int\">3</value></uniform>").uniform("colorMode");
    EXPECT_NE(three, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_NE(three, UniformBuilder::sharedColorModeUniform(i));
    // The type counts as well as the value: a float 1.0 keeps its FLOAT type and is not folded
    // onto the shared int uniform for 1.
    osg::Uniform* asFloat =
        build("<uniform><name>colorMode</name><value type=\"float\">1.0</value></uniform>").uniform("colorMode");
    ASSERT_NE(asFloat, nullptr);
    EXPECT_EQ(asFloat->getType(), osg::Uniform::FLOAT);
    EXPECT_NE(asFloat, UniformBuilder::sharedColorModeUniform(1));
    int value = -1;
    EXPECT_TRUE(UniformBuilder::sharedColorModeUniform(1)->get(value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(texture->getType(), osg::Uniform::SAMPLER_2D);
}

} // namespace
