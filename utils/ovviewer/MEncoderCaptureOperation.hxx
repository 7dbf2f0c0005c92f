// Video capture: the frames of a video window go to an external encoder,
// MEncoder, as raw 24-bit RGB on its standard input.
//
//   auto* op = new ovviewer::MEncoderCaptureOperation(25, "out.avi", "-ovc lavc");
//   auto* handler = new ovviewer::WindowCaptureHandler(op, drawable);
//   viewer.addEventHandler(handler);
//   handler->startCapture();
//
// The encoder is started on the first valid frame, whose size becomes the
// video's size; it runs as
//   mencoder - -demuxer rawvideo -rawvideo fps=F:w=W:h=H:format=rgb24 -o FILE OPTIONS...
// from an argument vector (no command interpreter), the options split at
// blanks. Each frame is written from its last row to its first, each row
// exactly width x 3 bytes (an alpha channel is dropped).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <osg/Camera>
#include <osg/observer_ptr>
#include <osgViewer/ViewerEventHandlers>

#include <zentor/structure/ZTWeakPtr.hxx>

namespace ovviewer {

class Drawable;

class MEncoderCaptureOperation : public osgViewer::ScreenCaptureHandler::CaptureOperation {
public:
    MEncoderCaptureOperation(unsigned int frameRate = 30, const std::string& outputFile = "ovviewer.avi",
                             const std::string& encoderOptions = "-ovc lavc");

    // The argument vector of the encoder for a video of that size.
    std::vector<std::string> encoderArguments(int width, int height) const;
    // Starts the encoder once; false when it runs already or cannot start.
    bool startEncoder();

    void operator()(const osg::Image& image, const unsigned int contextId) override;

    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    unsigned long getFramesWritten() const { return _framesWritten; }
    unsigned long getFramesDropped() const { return _framesDropped; }

    // The program the encoder arguments start ("mencoder").
    static const char* const ENCODER;

protected:
    // Ends the encoder's input and waits for it to finish the file.
    ~MEncoderCaptureOperation() override;

private:
    bool writeFrame(const osg::Image& image);
    bool writeAll(const unsigned char* data, std::size_t size);

    unsigned int _frameRate;
    std::string _outputFile;
    std::string _encoderOptions;
    int _pipe = -1;
    pid_t _child = -1;
    int _width = -1;
    int _height = -1;
    bool _encoderGone = false;
    unsigned long _framesWritten = 0;
    unsigned long _framesDropped = 0;
    std::vector<unsigned char> _row;
};

// A screen-capture handler that records one window: its capture callback
// goes on the last camera of that window's own context.
class WindowCaptureHandler : public osgViewer::ScreenCaptureHandler {
public:
    WindowCaptureHandler(CaptureOperation* operation, Drawable* drawable, int numFrames = -1);

    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;

    // The camera the capture callback sits on, once capturing started.
    osg::Camera* getCaptureCamera() const { return _camera.get(); }

private:
    ZTWeakPtr<Drawable> _drawable;
    osg::observer_ptr<osg::Camera> _camera;
};

} // namespace ovviewer
