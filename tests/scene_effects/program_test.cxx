/*
 * Checks the parts that programs and technique predicates are built from: the identity and cloning
 * of ZTProgram, the reading of shader source, and the parsing of predicate elements into
 * expressions. The predicate tests share a global parser map and a global property root, so a test
 * that sets the root has to clear it again. Property expressions read their node at evaluation,
 * and they put a listener on it only when a technique's parser made them.
 */
#include <gtest/gtest.h>

#include <osg/Shader>
#include <osg/StateAttribute>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/TechniquePredParser.hxx>
#include <zentor/scene/material/ZTProgram.hxx>
#include <zentor/scene/model/modellib.hxx>

#include "effect_test_support.hxx"

using namespace zentor;

TEST(ZTProgram, ObjectIdentityAndCopies)
{
    osg::ref_ptr<ZTProgram> program = new ZTProgram;
    EXPECT_STREQ(program->className(), "ZTProgram");
    EXPECT_STREQ(program->libraryName(), "zentor");
    EXPECT_EQ(program->getType(), osg::StateAttribute::PROGRAM);
    EXPECT_EQ(program->getType(), 36);
    EXPECT_EQ(program->getCheckState(), ZTProgram::CheckPending);
    program->setEffectPath(ZTPath("/effects/a.eff"));
    // clone() returns a new object that nobody owns yet, so it goes straight into a ref_ptr.
    osg::ref_ptr<ZTProgram> copy = static_cast<ZTProgram*>(program->clone(osg::CopyOp::SHALLOW_COPY));
    EXPECT_EQ(copy->getEffectPath().str(), "/effects/a.eff");
    EXPECT_EQ(copy->getCheckState(), ZTProgram::CheckPending);
    EXPECT_TRUE(copy->isSameKindAs(program.get()));
}

TEST(LoadShaderFromFile, ReadsTheWholeFileOrLeavesTheShaderAlone)
{
    osg::ref_ptr<osg::Shader> shader = new osg::Shader(osg::Shader::FRAGMENT);
    const std::string file = ZT_TEST_DATA_DIR "/effects/shaders/white.frag";
    ASSERT_TRUE(loadShaderFromFile(shader.get(), file));
    EXPECT_EQ(shader->getFileName(), file);
    EXPECT_EQ(shader->getShaderSource(), "void main() { gl_FragColor = vec4(1.0); }\n");
    // A failed load must change neither the name nor the source, so the two checks below still
    // expect the values of the load before it.
    EXPECT_FALSE(loadShaderFromFile(shader.get(), ZT_TEST_DATA_DIR "/effects/shaders/missing.frag"));
    EXPECT_EQ(shader->getFileName(), file);
    EXPECT_EQ(shader->getShaderSource(), "void main() { gl_FragColor = vec4(1.0); }\n");
    EXPECT_FALSE(loadShaderFromFile(nullptr, file));
}

TEST(PredicateRegistrations, EveryElementIsRegistered)
{
    auto& parsers = expression::ExpressionParser::ParserMapSingleton();
    for (const char* name :
         {"property", "float-property", "extension-supported", "glversion", "glsl-supported", "shader-language"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parsers.count(name), 1u);
    }
}

TEST(PropertyPredicate, OutsideTechniquesItOnlyReadsTheProperty)
{
    ZTSharedPtr<ZTPropertyNode> globals(new ZTPropertyNode);
    // Must come before parsing, because the paths in the elements are resolved against this root.
    ZTModelLib::setPropertyRoot(globals.get());
    ZTSharedPtr<ZTPropertyNode> tree(zttest::readTree(
        "<PropertyList><property>/sim/flag</property><float-property>/sim/level</float-property></PropertyList>"));
    // The plain parser knows no technique that would have to be reset, so the listener count below
    // stays 0.
    expression::ExpressionParser parser;
    ZTSharedPtr<Expression> flag(parser.parseChild(tree->getChild(0)));
    ZTSharedPtr<Expression> level(parser.parseChild(tree->getChild(1)));
    ASSERT_NE(globals->getNode("sim/flag"), nullptr); // created on reading
    EXPECT_EQ(globals->getNode("sim/flag")->nListeners(), 0);
    EXPECT_EQ(flag->getType(), expression::BOOL);
    EXPECT_EQ(level->getType(), expression::FLOAT);
    // Set after parsing, so the values below can only come from reading the nodes at evaluation.
    globals->setBoolValue("sim/flag", true);
    globals->setFloatValue("sim/level", 2.5f);
    EXPECT_TRUE(static_cast<ZTExpression<bool>*>(flag.get())->getValue());
    EXPECT_FLOAT_EQ(static_cast<ZTExpression<float>*>(level.get())->getValue(), 2.5f);

    // In a technique predicate the node gets the technique's listener, which
    // goes with the predicate.
    osg::ref_ptr<Technique> technique = new Technique(false);
    {
        TechniquePredParser predParser(technique.get());
        ZTSharedPtr<Expression> watched(predParser.parseChild(tree->getChild(0)));
        EXPECT_EQ(globals->getNode("sim/flag")->nListeners(), 1);
    }
    // The technique still exists here, so the listener went away with the expression and its
    // parser, not with the technique.
    EXPECT_EQ(globals->getNode("sim/flag")->nListeners(), 0);
    ZTModelLib::setPropertyRoot(nullptr);
}
