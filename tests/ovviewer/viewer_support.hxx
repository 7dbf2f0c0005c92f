// A viewer over an empty command line, with the program's renderer; and the
// program's own start-up over a command line, for tests that then drive its
// frames until the event they check.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <osg/Camera>
#include <osg/Image>
#include <osg/Vec4ub>
#include <osg/Viewport>
#include <osg/ref_ptr>

#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

#include <utils/ovviewer/ArgumentTable.hxx>
#include <utils/ovviewer/Program.hxx>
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

// The program started as main starts it, from "ovviewer" and the arguments;
// the viewer draws on one thread unless start() is told otherwise, so a
// frame is whole when frame() returns.
//
//   ovtest::ProgramRun run({"--config", file, "model.ac"});
//   ASSERT_TRUE(run.start());
//   ASSERT_TRUE(run.frameUntil([&] { return loaded(); }));
class ProgramRun {
public:
    explicit ProgramRun(std::vector<std::string> args) : _strings(std::move(args))
    {
        _strings.insert(_strings.begin(), "ovviewer");
        for (std::string& s : _strings) _argv.push_back(&s[0]);
        _argv.push_back(nullptr);
        _arguments = std::make_unique<ovviewer::ArgumentTable>(int(_strings.size()), _argv.data());
        program = std::make_unique<ovviewer::Program>(*_arguments);
    }
    ~ProgramRun() { program.reset(); }

    bool start(osgViewer::ViewerBase::ThreadingModel threading = osgViewer::ViewerBase::SingleThreaded)
    {
        if (!program->start()) return false;
        viewer()->setThreadingModel(threading);
        return true;
    }
    ovviewer::Viewer* viewer() const { return program->getViewer(); }

    // Frames until `done` holds after one, at most `guard` of wall time
    // (only a bound for a run that never gets there); whether it held.
    bool frameUntil(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(180))
    {
        const auto end = std::chrono::steady_clock::now() + guard;
        while (!viewer()->done() && std::chrono::steady_clock::now() < end) {
            viewer()->frame();
            if (done()) return true;
        }
        return false;
    }

private:
    std::vector<std::string> _strings;
    std::vector<char*> _argv;
    std::unique_ptr<ovviewer::ArgumentTable> _arguments;

public:
    std::unique_ptr<ovviewer::Program> program;
};

// Reads the colour buffer of a camera back at the end of each of its draws.
struct ReadBack : public osg::Camera::DrawCallback {
    explicit ReadBack(osg::Camera* camera) : image(new osg::Image)
    {
        camera->setFinalDrawCallback(this);
    }
    void operator()(osg::RenderInfo& info) const override
    {
        const osg::Viewport* viewport = info.getCurrentCamera()->getViewport();
        image->readPixels(int(viewport->x()), int(viewport->y()), int(viewport->width()), int(viewport->height()),
                          GL_RGBA, GL_UNSIGNED_BYTE);
    }
    // The pixel at (x, y) of the last draw, the origin bottom left.
    osg::Vec4ub pixel(int x, int y) const
    {
        if (!image->data() || x < 0 || y < 0 || x >= image->s() || y >= image->t()) return osg::Vec4ub(0, 0, 0, 0);
        const unsigned char* p = image->data(x, y);
        return osg::Vec4ub(p[0], p[1], p[2], p[3]);
    }
    osg::ref_ptr<osg::Image> image;
};

} // namespace ovtest
