// What the pick tests share: a command that records how bindings fired, and
// pointer events on an 800×600 embedded window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <osgGA/GUIEventAdapter>
#include <osgViewer/GraphicsWindow>

#include <scene_animation/animation_support.hxx>
#include <zentor/structure/commands.hxx>

namespace zttest {

// A fresh process-wide command manager with "record": each firing appends
// its argument "tag", the argument "offset" when set, and "x", "y".
struct BindingRecorder {
    struct Call {
        std::string tag;
        bool hasOffset;
        double offset, x, y;
    };
    std::unique_ptr<ZTCommandMgr> commands{new ZTCommandMgr};
    std::vector<Call> calls;

    BindingRecorder()
    {
        commands->addCommand("record", [this](const ZTPropertyNode* arg, ZTPropertyNode*) {
            calls.push_back({arg->getStringValue("tag", ""), arg->hasValue("offset"),
                             arg->getDoubleValue("offset", 0), arg->getDoubleValue("x", -1),
                             arg->getDoubleValue("y", -1)});
            return true;
        });
    }
    int count(const std::string& tag) const
    {
        int n = 0;
        for (const Call& c : calls) n += c.tag == tag;
        return n;
    }
};

// A "binding" element running "record" with the tag.
inline std::string record(const std::string& tag)
{
    return "<binding><command>record</command><tag>" + tag + "</tag></binding>";
}

// Events on one 800×600 window; positions in pixels, y upwards.
struct Pointer {
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window{
        new osgViewer::GraphicsWindowEmbedded(0, 0, 800, 600)};

    osg::ref_ptr<osgGA::GUIEventAdapter> at(double x, double y, int modKeys = 0) const
    {
        osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
        event->setGraphicsContext(window.get());
        event->setInputRange(0, 0, 800, 600);
        event->setX(float(x));
        event->setY(float(y));
        event->setModKeyMask(modKeys);
        event->setMouseYOrientation(osgGA::GUIEventAdapter::Y_INCREASING_UPWARDS);
        return event;
    }
};

} // namespace zttest
