// Screenshots (key `c`): each captured picture is written as an RGB PNG
// named as the scene-graph library's own capture names its files,
// <base>_<context id>_<number>.png with a number counted per context from
// 0, first to <name>.tmp and then renamed, so a name never holds half a
// picture. A picture that cannot be written (a full disk, a folder that
// does not exist) is logged and dropped; the viewer goes on.
//
//   viewer.addEventHandler(new osgViewer::ScreenCaptureHandler(
//       new ovviewer::ScreenshotOperation("screen_shot"), 1));
#pragma once

#include <string>
#include <vector>

#include <osg/Camera>
#include <osg/observer_ptr>
#include <osgViewer/ViewerEventHandlers>

namespace ovviewer {

class ScreenshotOperation : public osgViewer::ScreenCaptureHandler::CaptureOperation {
public:
    explicit ScreenshotOperation(const std::string& base = "screen_shot");

    void operator()(const osg::Image& image, const unsigned int contextId) override;

    // The name of the next picture of that context.
    std::string nextFileName(unsigned int contextId) const;
    // Writes the picture to the file through a temporary name; false, with
    // the cause logged, when it could not be written.
    static bool writePng(const osg::Image& image, const std::string& fileName);

private:
    std::string _base;
    std::vector<unsigned int> _counters;
};

// The screenshot keys (`c` one picture, `C` every frame until pressed
// again) on the last active camera of the last window whose end of frame
// is free: a window whose last camera already hands its frames to someone
// else, a video window, is passed over, so a screenshot neither takes the
// video's frames nor ends its recording. With no such window the key is
// logged and ignored.
class ScreenshotHandler : public osgViewer::ScreenCaptureHandler {
public:
    explicit ScreenshotHandler(CaptureOperation* operation, int numFrames = 1);

    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    void captureNextFrame(osgViewer::ViewerBase& viewer) override;

    // The camera the pictures are taken from, once one was chosen.
    osg::Camera* getCaptureCamera() const { return _camera.get(); }

private:
    void attach(osgViewer::ViewerBase& viewer);
    void detach();

    osg::observer_ptr<osg::Camera> _camera;
};

} // namespace ovviewer
