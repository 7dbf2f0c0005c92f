/*
 * Keeps one fog state set for each of three kinds of light and picks the light classes to draw
 * from sun angle and visibility. The constructor gives each state set its fog; update() later
 * rewrites those fogs in place, so geometry already sharing a state set follows without being
 * touched.
 */
#include <zentor/scene/tgdb/GroundLightManager.hxx>

#include <osg/Fog>

#include <zentor/scene/util/ZTUpdateVisitor.hxx>

namespace zentor {

namespace {

// A dynamic state set holding an exponential-squared fog; GL_FOG itself is
// left to whoever draws.
osg::StateSet* makeFogState()
{
    osg::StateSet* stateSet = new osg::StateSet;
    stateSet->setDataVariance(osg::Object::DYNAMIC);
    osg::Fog* fog = new osg::Fog;
    fog->setMode(osg::Fog::EXP2);
    stateSet->setAttribute(fog);
    return stateSet;
}

void setFog(osg::StateSet* stateSet, const osg::Vec4f& colour, double density)
{
    // The unchecked cast and the use without a null test rely on makeFogState() having attached a
    // fog.
    osg::Fog* fog = static_cast<osg::Fog*>(stateSet->getAttribute(osg::StateAttribute::FOG));
    fog->setColor(colour);
    fog->setDensity(static_cast<float>(density));
}

} // namespace

GroundLightManager::GroundLightManager()
    : _runwayLightSS(makeFogState()), _taxiLightSS(makeFogState()), _groundLightSS(makeFogState())
{
}

GroundLightManager::~GroundLightManager() = default;

void GroundLightManager::update(const ZTUpdateVisitor* updateVisitor)
{
    const osg::Vec4f& colour = updateVisitor->getFogColor();
    setFog(_runwayLightSS.get(), colour, updateVisitor->getRunwayFogExp2Density());
    setFog(_taxiLightSS.get(), colour, updateVisitor->getTaxiFogExp2Density());
    setFog(_groundLightSS.get(), colour, updateVisitor->getGroundLightsFogExp2Density());
}

unsigned GroundLightManager::lightNodeMask(const ZTUpdateVisitor* updateVisitor) const
{
    const float sunAngle = static_cast<float>(updateVisitor->getSunAngleDeg());
    unsigned mask = 0;
    if (sunAngle > 85.0f || updateVisitor->getVisibility() < 5000.0) mask |= RUNWAY_LIGHTS;
    // The ground light thresholds nest: at 93 degrees MEDIUM and LOW are set, not HIGH. Poor
    // visibility alone adds just the runway bit.
    if (sunAngle > 95.0f) mask |= GROUND_LIGHTS_HIGH;
    if (sunAngle > 92.0f) mask |= GROUND_LIGHTS_MEDIUM;
    if (sunAngle > 89.0f) mask |= GROUND_LIGHTS_LOW;
    return mask;
}

} // namespace zentor
