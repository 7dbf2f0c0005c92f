// The cull visitor of cameras that draw effects: at an effect geode it picks
// the first technique of the geode's effect that is valid in the context
// being culled for and belongs to the visitor's scheme, and lets it cull the
// geode's drawables through each of its passes. It can also collect the
// light nodes it passes during a frame.
//
//   installEffectCullVisitor(camera);            // every scene view of the camera
//   installEffectCullVisitor(camera, false, "sky");
#pragma once

#include <string>
#include <vector>

#include <osg/ref_ptr>
#include <osgUtil/CullVisitor>

namespace osg {
class Camera;
}

namespace zentor {

class ZTLight;

class EffectCullVisitor : public osgUtil::CullVisitor {
public:
    explicit EffectCullVisitor(bool collectLights = false, const std::string& effScheme = std::string());
    // Copies the settings; the copy's light list starts empty.
    EffectCullVisitor(const EffectCullVisitor& rhs);

    osgUtil::CullVisitor* clone() const override;

    using osgUtil::CullVisitor::apply;
    void apply(osg::Node& node) override;
    void apply(osg::Geode& node) override;
    // Empties the light list, then resets the cull visitor.
    void reset() override;

    bool getCollectLights() const { return _collectLights; }
    const std::string& getEffectScheme() const { return _effScheme; }
    // The lights met since the last reset, in the order their traversal ended.
    const std::vector<osg::ref_ptr<ZTLight>>& getLightList() const { return _lightList; }

private:
    std::vector<osg::ref_ptr<ZTLight>> _lightList;
    bool _collectLights;
    std::string _effScheme;
};

// Puts effect cull visitors (with clones for the two eyes) into both scene
// views of the camera's renderer, keeping the identifiers of the visitors
// they replace. A camera without a renderer is logged and left alone.
// It reaches into the viewer's renderer, so it comes with the drawing part
// of the scene library (zentor::scene), not with the query part.
void installEffectCullVisitor(osg::Camera* camera, bool collectLights = false,
                              const std::string& effScheme = std::string());

} // namespace zentor
