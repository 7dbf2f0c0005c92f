// The three state sets shared by the light groups of every scenery tile:
// runway and approach lights, taxiway lights and the other ground lights.
// Each holds one exponential-squared fog, so the fog of a kind of light is
// changed in one place for all tiles. The manager also turns a frame's sun
// angle and visibility into the node mask of the light classes to show.
//
//   GroundLightManager* lights = GroundLightManager::instance();
//   runwayGroup->setStateSet(lights->runwayLightState());
//   lights->update(updateVisitor);
//   camera->setCullMask(lights->lightNodeMask(updateVisitor) | otherBits);
#pragma once

#include <osg/StateSet>
#include <osg/ref_ptr>

#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/ReferencedSingleton.hxx>

namespace zentor {

class ZTUpdateVisitor;

class GroundLightManager : public ReferencedSingleton<GroundLightManager> {
public:
    // Node-mask bits of the light groups: three ever denser selections of
    // ground lights, and the runway and taxiway lights.
    enum : unsigned {
        GROUND_LIGHTS_LOW = nodemask::GROUND_LIGHTS_LOW,
        GROUND_LIGHTS_MEDIUM = nodemask::GROUND_LIGHTS_MEDIUM,
        GROUND_LIGHTS_HIGH = nodemask::GROUND_LIGHTS_HIGH,
        RUNWAY_LIGHTS = nodemask::RUNWAY_LIGHTS
    };

    GroundLightManager();

    osg::StateSet* runwayLightState() const { return _runwayLightSS.get(); }
    osg::StateSet* taxiLightState() const { return _taxiLightSS.get(); }
    osg::StateSet* groundLightState() const { return _groundLightSS.get(); }

    // Copies the visitor's fog colour and the three densities into the fogs.
    void update(const ZTUpdateVisitor* updateVisitor);
    // The light classes to show for the visitor's sun angle and visibility.
    unsigned lightNodeMask(const ZTUpdateVisitor* updateVisitor) const;

protected:
    ~GroundLightManager() override;

private:
    osg::ref_ptr<osg::StateSet> _runwayLightSS;
    osg::ref_ptr<osg::StateSet> _taxiLightSS;
    osg::ref_ptr<osg::StateSet> _groundLightSS;
};

} // namespace zentor
