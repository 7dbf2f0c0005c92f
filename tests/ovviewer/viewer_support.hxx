// A viewer over an empty command line, with the program's renderer.
#pragma once

#include <osg/ref_ptr>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

#include <utils/ovviewer/ArgumentTable.hxx>
#include <utils/ovviewer/Renderer.hxx>
#include <utils/ovviewer/Viewer.hxx>

namespace ovtest {

class ViewerFixture {
public:
    ViewerFixture() : _arguments(1, _argv), viewer(new ovviewer::Viewer(_arguments))
    {
        viewer->setRenderer(new ovviewer::Renderer);
    }

    // The viewer node of a property-list text.
    static ZTSharedPtr<ZTPropertyNode> viewerNode(const std::string& xml)
    {
        ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
        const std::string text = "<?xml version=\"1.0\"?><PropertyList><viewer>" + xml + "</viewer></PropertyList>";
        readProperties(text.data(), int(text.size()), root.get());
        return root->getChild("viewer", 0, true);
    }

    bool configure(const std::string& xml) { return viewer->readCameraConfig(*viewerNode(xml)); }

private:
    char _name[9] = "ovviewer";
    char* _argv[2] = {_name, nullptr};
    ovviewer::ArgumentTable _arguments;

public:
    osg::ref_ptr<ovviewer::Viewer> viewer;
};

} // namespace ovtest
