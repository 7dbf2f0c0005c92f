// Fuzzed pick, knob, slider, touch, interaction and locked-track elements (a
// property list of "animation" children, as in a model file) on the panel
// fixture (elements of other types are skipped); every element is applied as the model loader applies it, its
// exception caught, so one bad element fails alone. Then every pick callback
// gets a press, a drag, an update, a hover and a release, and the model one
// update traversal.
#include <cstddef>
#include <cstdint>
#include <string>

#include <osg/Group>
#include <osgDB/ReadFile>
#include <osgGA/GUIEventAdapter>
#include <osgUtil/UpdateVisitor>
#include <osgViewer/GraphicsWindow>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/model/animation.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>
#include <zentor/structure/exception.hxx>

#include "animate_elements.hxx"

namespace {

// The fixture as read once; each input works on a copy.
osg::Node* fixture()
{
    static osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(ZT_PANEL_MODEL);
    return model.get();
}

// Calls the operations of every pick callback below the node.
struct Clicker : osg::NodeVisitor {
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window{
        new osgViewer::GraphicsWindowEmbedded(0, 0, 800, 600)};
    osg::ref_ptr<osgGA::GUIEventAdapter> press{new osgGA::GUIEventAdapter};
    osg::ref_ptr<osgGA::GUIEventAdapter> drag{new osgGA::GUIEventAdapter};

    Clicker() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
        for (auto* event : {press.get(), drag.get()}) {
            event->setGraphicsContext(window.get());
            event->setInputRange(0, 0, 800, 600);
        }
        press->setX(100);
        press->setY(100);
        drag->setX(160);
        drag->setY(130);
    }
    void apply(osg::Node& node) override
    {
        if (zentor::ZTSceneUserData* data = zentor::ZTSceneUserData::find(&node)) {
            ZTPickCallback::HitInfo hit;
            hit.local.set(5.5, 0, 0.5);
            hit.uv.set(0.5, 1);
            for (unsigned i = 0; i < data->getNumPickCallbacks(); ++i) {
                ZTPickCallback* cb = data->getPickCallback(i);
                for (int button : {0, 1, 2, 3, 4}) {
                    cb->buttonPressed(button, *press, hit);
                    cb->update(0.35, button == 1 ? osgGA::GUIEventAdapter::MODKEY_SHIFT : 0);
                    cb->mouseMoved(*drag, &hit);
                    cb->hover(osg::Vec2d(10, 10), hit);
                    cb->buttonReleased(0, *press, button == 2 ? nullptr : &hit);
                }
                cb->getCursor();
            }
        }
        traverse(node);
    }
};

bool isPickType(const std::string& type)
{
    for (const char* t : {"pick", "knob", "slider", "touch", "interaction", "locked-track"})
        if (type == t) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fixture()) return 0;
    ZTSharedPtr<ZTPropertyNode> elements(new ZTPropertyNode);
    try {
        readProperties(reinterpret_cast<const char*>(data), int(size), elements.get());
    } catch (const zt_exception&) {
        return 0;
    }
    osg::ref_ptr<osg::Node> model =
        static_cast<osg::Node*>(fixture()->clone(osg::CopyOp::DEEP_COPY_NODES));
    ZTSharedPtr<ZTPropertyNode> props(new ZTPropertyNode);
    fuzzing::animateElements(*elements, model.get(), props.get(), "panel.xml", nullptr, [](const ZTPropertyNode& element) {
        return isPickType(element.getStringValue("type", ""));
    });
    osgUtil::UpdateVisitor update;
    model->accept(update);
    Clicker clicker;
    model->accept(clicker);
    model->accept(update);
    model->getBound();
    return 0;
}
