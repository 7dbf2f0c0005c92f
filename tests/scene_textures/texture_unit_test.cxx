// The texture-unit element: unit numbers, point sprites, environments,
// combiners and coordinate generation.
#include <string>

#include <gtest/gtest.h>

#include <osg/PointSprite>
#include <osg/TexEnv>
#include <osg/TexEnvCombine>
#include <osg/TexGen>
#include <osg/Texture2D>

#include <support/log_recorder.hxx>
#include <zentor/props/AtomicChangeListener.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/DeferredPropertyListener.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/material/UniformFactory.hxx>

#include "texture_test_support.hxx"

using namespace zentor;
using zttest::buildUnit;

namespace {

// Null means either that the unit has no attribute of this type or that it has one of another
// class: osg::TexEnv and osg::TexEnvCombine share the type TEXENV, so T tells them apart. The pass
// owns the result, so a pointer taken from a temporary BuiltUnit may only be compared with null.
template <class T>
T* attribute(const zttest::BuiltUnit& built, unsigned unit, osg::StateAttribute::Type type)
{
    return dynamic_cast<T*>(built.pass->getTextureAttribute(unit, type));
}

// The units that carry a texture.
std::vector<unsigned> texturedUnits(const zttest::BuiltUnit& built)
{
    std::vector<unsigned> units;
    const auto& list = built.pass->getTextureAttributeList();
    // The list is indexed by unit and can hold empty entries below the highest one in use, so each
    // is asked for its texture; the result is in ascending order.
    for (unsigned u = 0; u < list.size(); ++u)
        if (built.pass->getTextureAttribute(u, osg::StateAttribute::TEXTURE)) units.push_back(u);
    return units;
}

// A unit number wins over a name, and a name counts by its leading digits, so "3b" gives 3. A name
// with no digits falls back to unit 0 with a message, whereas a number outside 0 to 31 drops the
// whole element. None of these cases is a builder error.
TEST(TextureUnit, NumbersFromUnitOrName)
{
    struct Case {
        const char* elements;
        std::vector<unsigned> units;
        // Null means that the messages are not checked, not that there must be none.
        const char* logged;
    } cases[] = {
        {"<unit>1</unit><name>2</name>", {1}, nullptr},
        {"<name>2</name>", {2}, nullptr},
        {"<name>3b</name>", {3}, nullptr},
        {"<name>abc</name>", {0}, "can't decode name as texture unit stoi"},
        {"<name>-1</name>", {}, "texture unit -1 is outside 0 to 31; skipping /texture-unit"},
        {"<name>99999999999</name>", {}, "texture unit name '99999999999' is out of range; skipping /texture-unit"},
        {"<unit>32</unit>", {}, "texture unit 32 is outside 0 to 31; skipping /texture-unit"},
        {"<unit>31</unit>", {31}, nullptr},
        {"", {0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements);
        // Made anew for each case and before the build, so that the count covers this case's
        // messages.
        zttest::LogRecorder log;
        auto built = buildUnit(std::string("<type>white</type><environment><mode>add</mode></environment>") +
                               c.elements);
        EXPECT_TRUE(built.error.empty()) << built.error;
        EXPECT_EQ(texturedUnits(built), c.units);
        // texturedUnits would overlook a unit that got only its environment, so a skipped element
        // must also leave the attribute list itself empty.
        if (c.units.empty()) {
            EXPECT_TRUE(built.pass->getTextureAttributeList().empty());
        }
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1) << ::testing::PrintToString(log.messages());
        }
    }
}

TEST(TextureUnit, InactiveElementsLeaveTheUnitAlone)
{
    // One element for each kind of attribute, so that an empty list shows that the inactive unit
    // applied none of them.
    const std::string rest = "<type>white</type><point-sprite>true</point-sprite>"
                             "<environment><mode>add</mode></environment>"
                             "<texgen><mode>sphere-map</mode></texgen>";
    EXPECT_TRUE(buildUnit("<active>false</active>" + rest).pass->getTextureAttributeList().empty());
    EXPECT_TRUE(buildUnit("<active><use>on</use></active>" + rest, nullptr, "<on>false</on>")
                    .pass->getTextureAttributeList()
                    .empty());
    // A "use" of a parameter that does not exist leaves the unit active, unlike one that finds
    // false.
    auto built = buildUnit("<active><use>missing</use></active>" + rest);
    EXPECT_EQ(texturedUnits(built), std::vector<unsigned>{0});
}

TEST(TextureUnit, PointSpritesOnlyWhenTrue)
{
    EXPECT_EQ(attribute<osg::PointSprite>(buildUnit("<type>white</type><point-sprite>false</point-sprite>"), 0,
                                          osg::StateAttribute::POINTSPRITE),
              nullptr);
    auto built = buildUnit("<type>white</type><point-sprite>true</point-sprite>");
    EXPECT_NE(attribute<osg::PointSprite>(built, 0, osg::StateAttribute::POINTSPRITE), nullptr);
    // The attribute alone does not turn sprites on; the unit's mode has to be set as well.
    EXPECT_EQ(built.pass->getTextureMode(0, GL_POINT_SPRITE_ARB), osg::StateAttribute::ON);
}

// Modulate yields the factory's shared object, compared here by address, and the colour given with
// it has no effect. Other modes get an environment with their own colour, an element without a
// mode sets nothing, and an unknown mode is an error.
TEST(TextureUnit, ModulateSharesTheStandardEnvironment)
{
    auto modulate = buildUnit("<type>white</type><environment><mode>modulate</mode>"
                              "<color>0.5 0.5 0.5 1</color></environment>");
    EXPECT_EQ(attribute<osg::TexEnv>(modulate, 0, osg::StateAttribute::TEXENV),
              StateAttributeFactory::instance()->texEnvModulate());

    // The mode is read through the parameter "env", and the unit number comes from the name, hence
    // the lookup on unit 1.
    auto blend = buildUnit("<name>1</name><environment><mode><use>env</use></mode>"
                           "<color>0.25 0.5 0.75 1</color></environment>",
                           nullptr, "<env>blend</env>");
    auto* env = attribute<osg::TexEnv>(blend, 1, osg::StateAttribute::TEXENV);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->getMode(), osg::TexEnv::BLEND);
    EXPECT_EQ(env->getColor(), osg::Vec4(0.25f, 0.5f, 0.75f, 1.0f));

    EXPECT_EQ(attribute<osg::TexEnv>(buildUnit("<environment><color>1 1 1 1</color></environment>"), 0,
                                     osg::StateAttribute::TEXENV),
              nullptr);
    EXPECT_EQ(buildUnit("<environment><mode>mix</mode></environment>").error,
              "findAttr: could not find attribute mix");
}

TEST(TextureUnit, CombinersSetOnlyWhatIsGiven)
{
    // A fresh combiner supplies the expected defaults, so the test does not depend on what values
    // OSG chooses for them.
    osg::ref_ptr<osg::TexEnvCombine> initial = new osg::TexEnvCombine;
    auto only = buildUnit("<texenv-combine><combine-rgb>interpolate</combine-rgb></texenv-combine>");
    auto* combiner = attribute<osg::TexEnvCombine>(only, 0, osg::StateAttribute::TEXENV);
    ASSERT_NE(combiner, nullptr);
    EXPECT_EQ(combiner->getCombine_RGB(), GL_INTERPOLATE);
    EXPECT_EQ(combiner->getCombine_Alpha(), initial->getCombine_Alpha());
    EXPECT_EQ(combiner->getSource0_RGB(), initial->getSource0_RGB());
    EXPECT_EQ(combiner->getOperand1_Alpha(), initial->getOperand1_Alpha());
    EXPECT_EQ(combiner->getScale_RGB(), initial->getScale_RGB());

    auto full = buildUnit("<texenv-combine><combine-alpha>dot3-rgba</combine-alpha>"
                          "<source2-rgb>texture7</source2-rgb><source0-alpha>primary_color</source0-alpha>"
                          "<operand1-alpha>one-minus-src-color</operand1-alpha><scale-rgb>2</scale-rgb>"
                          "<scale-alpha>4</scale-alpha><constant-color>0 0.5 1 0.25</constant-color>"
                          "</texenv-combine>");
    combiner = attribute<osg::TexEnvCombine>(full, 0, osg::StateAttribute::TEXENV);
    ASSERT_NE(combiner, nullptr) << full.error;
    EXPECT_EQ(combiner->getCombine_Alpha(), GL_DOT3_RGBA);
    EXPECT_EQ(combiner->getSource2_RGB(), GL_TEXTURE7);
    EXPECT_EQ(combiner->getSource0_Alpha(), GL_PRIMARY_COLOR);
    EXPECT_FALSE(full.failed); // a colour operand is a name of the one operand table
    EXPECT_EQ(combiner->getScale_RGB(), 2.0f);
    EXPECT_EQ(combiner->getScale_Alpha(), 4.0f);
    EXPECT_EQ(combiner->getConstantColor(), osg::Vec4(0, 0.5f, 1, 0.25f));

    // The combiner has its own active flag, which drops it without touching the rest of the unit.
    EXPECT_EQ(attribute<osg::TexEnvCombine>(
                  buildUnit("<texenv-combine><active>false</active><combine-rgb>add</combine-rgb></texenv-combine>"),
                  0, osg::StateAttribute::TEXENV),
              nullptr);
    // The source names stop short of texture8, though texture7 is accepted above; an unknown name
    // fails the build.
    EXPECT_EQ(buildUnit("<texenv-combine><source0-rgb>texture8</source0-rgb></texenv-combine>").error,
              "findAttr: could not find attribute texture8");
}

TEST(TextureUnit, ConstantColoursFollowProperties)
{
    // Declared before the built units, so this tree is destroyed after them.
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    const std::string parameters = "<colour><use>/env/colour</use></colour><pair><use>a</use><use>b</use></pair>";
    auto built = buildUnit("<texenv-combine><constant-color><use>colour</use></constant-color></texenv-combine>",
                           nullptr, parameters);
    auto* combiner = attribute<osg::TexEnvCombine>(built, 0, osg::StateAttribute::TEXENV);
    ASSERT_NE(combiner, nullptr) << built.error;
    // The colour can change between frames, and DYNAMIC tells OSG not to let a new frame's update
    // overlap a draw that still uses the combiner.
    EXPECT_EQ(combiner->getDataVariance(), osg::Object::DYNAMIC);
    root->setDoubleValue("env/colour/red", 0.5);
    root->setDoubleValue("env/colour/alpha", 1.0);
    // The parameter holds only a path, and the build was given no property root, so the path is
    // resolved against the tree here. The nodes set so far, red 0.5 and alpha 1, are picked up,
    // and the absent green and blue read as 0.
    UniformFactoryImpl::instance().updateListeners(root.get());
    EXPECT_EQ(combiner->getConstantColor(), osg::Vec4(0.5f, 0, 0, 1));
    root->setDoubleValue("env/colour/green", 0.25);
    // Runs the pending change listeners by hand before the colour is read again; only green has
    // changed, so the other channels must keep their values.
    AtomicChangeListener::fireChangeListeners();
    EXPECT_EQ(combiner->getConstantColor(), osg::Vec4(0.5f, 0.25f, 0, 1));

    auto noPaths = buildUnit("<texenv-combine><constant-color><use>pair</use></constant-color></texenv-combine>",
                             nullptr, parameters);
    // A parameter with two "use" children is neither a colour nor a single path, so the build
    // fails. The flag is checked because the message alone need not show a failure.
    EXPECT_TRUE(noPaths.failed);
    EXPECT_EQ(noPaths.error, "");
}

// A plane can be given literally, as S is, or through a parameter, as T is. An unknown plane name
// is an error, and so is a missing mode, although an environment without a mode is merely left
// out.
TEST(TextureUnit, TexGenPlanes)
{
    auto built = buildUnit("<texgen><mode>eye-linear</mode><planes><s>1 0 0 0</s><t><use>tplane</use></t>"
                           "</planes></texgen>",
                           nullptr, "<tplane>0 1 0 0</tplane>");
    auto* texGen = attribute<osg::TexGen>(built, 0, osg::StateAttribute::TEXGEN);
    ASSERT_NE(texGen, nullptr) << built.error;
    EXPECT_EQ(texGen->getMode(), osg::TexGen::EYE_LINEAR);
    EXPECT_EQ(texGen->getPlane(osg::TexGen::S), osg::Plane(1, 0, 0, 0));
    EXPECT_EQ(texGen->getPlane(osg::TexGen::T), osg::Plane(0, 1, 0, 0));

    EXPECT_EQ(buildUnit("<texgen><mode>eye-linear</mode><planes><u>1 0 0 0</u></planes></texgen>").error,
              "findAttr: could not find attribute u");
    EXPECT_EQ(buildUnit("<texgen><planes><s>1 0 0 0</s></planes></texgen>").error, "findAttr: empty property");

    // A plane that "use"s no parameter is skipped, the others stay.
    zttest::LogRecorder log;
    // Supplies the default R plane, which the skipped element must leave in place.
    osg::ref_ptr<osg::TexGen> initial = new osg::TexGen;
    auto skipped = buildUnit("<texgen><mode>object-linear</mode><planes><r><use>none</use></r>"
                             "<q>0 0 0 2</q></planes></texgen>",
                             nullptr, "<tplane>0 1 0 0</tplane>");
    texGen = attribute<osg::TexGen>(skipped, 0, osg::StateAttribute::TEXGEN);
    ASSERT_NE(texGen, nullptr) << skipped.error;
    EXPECT_EQ(texGen->getPlane(osg::TexGen::R), initial->getPlane(osg::TexGen::R));
    EXPECT_EQ(texGen->getPlane(osg::TexGen::Q), osg::Plane(0, 0, 0, 2));
    // The message carries the full indexed path of the plane, so that it can be found in an effect
    // with several units.
    EXPECT_EQ(log.count("texgen plane /texture-unit[0]/texgen[0]/planes[0]/r[0] uses no effect parameter; skipped"), 1);
}

} // namespace
