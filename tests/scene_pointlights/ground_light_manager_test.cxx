// The ground light manager: shared fog state sets and the light-class mask.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <osg/Fog>

#include <zentor/scene/tgdb/GroundLightManager.hxx>
#include <zentor/scene/util/ZTUpdateVisitor.hxx>

using namespace zentor;

namespace {

// The cast is unchecked. getAttribute() gives null when the set carries no fog, so a caller has to
// test the result before using it, as the first test does.
const osg::Fog* fogOf(const osg::StateSet* ss)
{
    return static_cast<const osg::Fog*>(ss->getAttribute(osg::StateAttribute::FOG));
}

} // namespace

TEST(GroundLightManager, OneManagerAndThreeFogStates)
{
    GroundLightManager* manager = GroundLightManager::instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(GroundLightManager::instance(), manager);
    // Equal pointers show that the getters hand out one stored state set each rather than building
    // a new one per call.
    EXPECT_EQ(manager->runwayLightState(), GroundLightManager::instance()->runwayLightState());
    EXPECT_EQ(manager->taxiLightState(), GroundLightManager::instance()->taxiLightState());
    EXPECT_EQ(manager->groundLightState(), GroundLightManager::instance()->groundLightState());

    const osg::StateSet* states[] = {manager->runwayLightState(), manager->taxiLightState(),
                                     manager->groundLightState()};
    EXPECT_NE(states[0], states[1]);
    EXPECT_NE(states[1], states[2]);
    EXPECT_NE(states[0], states[2]);
    for (const osg::StateSet* ss : states) {
        ASSERT_NE(ss, nullptr);
        EXPECT_EQ(ss->getDataVariance(), osg::Object::DYNAMIC);
        ASSERT_NE(fogOf(ss), nullptr);
        EXPECT_EQ(fogOf(ss)->getMode(), osg::Fog::EXP2);
        EXPECT_TRUE(ss->getModeList().empty()); // GL_FOG is not switched
    }
}

TEST(GroundLightManager, UpdateCopiesFog)
{
    GroundLightManager* manager = GroundLightManager::instance();
    osg::ref_ptr<ZTUpdateVisitor> uv = new ZTUpdateVisitor;
    const osg::Vec4f colour(0.2f, 0.3f, 0.4f, 1.0f);
    // The three densities differ on purpose: two state sets fed from the wrong density would fail
    // the checks below. The colour is common to all three. The values stay in the shared manager
    // after the test.
    uv->setFog(0.001, 0.002, 0.003, colour);
    manager->update(uv.get());
    EXPECT_FLOAT_EQ(fogOf(manager->runwayLightState())->getDensity(), 0.001f);
    EXPECT_FLOAT_EQ(fogOf(manager->taxiLightState())->getDensity(), 0.002f);
    EXPECT_FLOAT_EQ(fogOf(manager->groundLightState())->getDensity(), 0.003f);
    for (const osg::StateSet* ss : {manager->runwayLightState(), manager->taxiLightState(), manager->groundLightState()})
        EXPECT_EQ(fogOf(ss)->getColor(), colour);
}

TEST(GroundLightManager, LightNodeMask)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each mask is a sum of bits, 1920 = 1024 + 512 + 256 + 128. A growing sun angle adds 1024
    // above 85, then 128, 256 above 92 and 512 above 95. Visibility below 5000 sets 1024 whatever
    // the angle, so {80, 4999.9} gives 1024 and {80, 5000} gives 0. A NaN angle fails every
    // comparison and leaves visibility alone to decide.
    const struct {
        double sunAngle, visibility;
        unsigned mask;
    } cases[] = {
        {100, 10000, 1920},  // all four classes
        {90, 10000, 1152},   // runway and the sparsest ground lights
        {80, 3000, 1024},    // poor visibility by day
        {80, 10000, 0},
        {85, 10000, 0},      // every limit is exclusive
        {85.01, 10000, 1024},
        {89, 10000, 1024},
        {92, 10000, 1152},
        {92.5, 10000, 1408},
        {95, 10000, 1408},
        {95.5, 10000, 1920},
        {80, 5000, 0},
        {80, 4999.9, 1024},
        {nan, 10000, 0},     // no angle bits without an angle
        {nan, 100, 1024},
    };
    GroundLightManager* manager = GroundLightManager::instance();
    osg::ref_ptr<ZTUpdateVisitor> uv = new ZTUpdateVisitor;
    for (const auto& c : cases) {
        // One visitor serves all rows, so both values are set on every pass and nothing carries
        // over from the row before.
        uv->setSunAngleDeg(c.sunAngle);
        uv->setVisibility(c.visibility);
        EXPECT_EQ(manager->lightNodeMask(uv.get()), c.mask) << c.sunAngle << " deg, " << c.visibility << " m";
    }
}
