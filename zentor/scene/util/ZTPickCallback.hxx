// The base of the callbacks that make a scene object clickable. The scene
// user data of a node keeps an ordered list of them; the pick animations
// derive their button, knob, slider, touch and remote-display callbacks from
// it. A pointer-event dispatcher finds them through the scene user data of the
// node under the pointer and calls the operations below:
//
//   for (unsigned i = 0; i < data->getNumPickCallbacks(); ++i)
//       if (data->getPickCallback(i)->buttonPressed(button, event, hit)) break;
//   ...                         // then update() while held, buttonReleased()
#pragma once

#include <cstdint>
#include <string>

#include <osg/Vec2d>
#include <osg/Vec3d>

#include <zentor/structure/ZTReferenced.hxx>

namespace osgGA {
class GUIEventAdapter;
}

class ZTPickCallback : public ZTReferenced {
public:
    // What the dispatcher knows of the hit. The callbacks read `local` (the
    // hit point in the picked node's own coordinates) and `uv` (the texture
    // coordinates there).
    struct HitInfo {
        osg::Vec3d world;
        osg::Vec3d local;
        osg::Vec2d uv;
    };

    explicit ZTPickCallback(std::int32_t priority = 1) : priority(priority) {}
    virtual ~ZTPickCallback();

    // True when the press was handled.
    virtual bool buttonPressed(int button, const osgGA::GUIEventAdapter& event,
                               const HitInfo& hit);
    // While a handled button is held: the seconds since the last call.
    virtual void update(double dt, int keyModState);
    // The hit may be absent.
    virtual void buttonReleased(int keyModState, const osgGA::GUIEventAdapter& event,
                                const HitInfo* hit);
    virtual void mouseMoved(const osgGA::GUIEventAdapter& event, const HitInfo* hit);
    virtual void mouseLeft();
    // The pointer in window pixels; true when handled.
    virtual bool hover(const osg::Vec2d& windowPos, const HitInfo& hit);

    virtual std::int32_t getPriority() const { return priority; }
    // A cursor name; empty for the dispatcher's default.
    virtual std::string getCursor() const { return {}; }
    virtual bool needsUV() const { return false; }
    virtual bool isTouch() const { return false; }

protected:
    std::int32_t priority;
};
