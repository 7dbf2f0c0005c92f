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
//
// The encoder may fail without a word: mencoder ends with status 0 on a full
// disk and leaves a cut-short file. So after each frame the output file's
// size is looked at; when it has not changed while a hundred frames more
// than the pipe holds went in, that is logged, and finish() (at the end of
// the run) reports the video as failed, as it does when the file did not
// grow as the encoder finished it (the index of an AVI comes last), or the
// encoder ended with a failure status or a signal, or before it had taken
// every frame.
#pragma once

#include <sys/types.h>

#include <cstdint>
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
    // Ends the encoder's input, waits for it to finish the file and checks
    // the result. False, logged, when the encoder ended with a failure
    // status or by a signal, or early, or its file stopped growing; true
    // otherwise, also when no encoder ever started. Later calls (and the
    // destructor) only answer again.
    bool finish();

    void operator()(const osg::Image& image, const unsigned int contextId) override;

    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    unsigned long getFramesWritten() const { return _framesWritten; }
    unsigned long getFramesDropped() const { return _framesDropped; }

    // The program the encoder arguments start ("mencoder").
    static const char* const ENCODER;

protected:
    // finish(), when nobody called it.
    ~MEncoderCaptureOperation() override;

private:
    bool writeFrame(const osg::Image& image);
    bool writeAll(const unsigned char* data, std::size_t size);
    // The output file's size after a frame went in, and the stall check.
    void watchOutput();
    // The output file's size, -1 when it does not exist.
    std::int64_t outputSize() const;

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
    // The output file as last seen: its size (-1 before it appeared), the
    // frames written when it last changed, and how many frames more mean
    // it has stopped.
    std::int64_t _outputSeen = -1;
    unsigned long _framesAtChange = 0;
    unsigned long _stallFrames = 100;
    bool _stalled = false;
    bool _finished = false;
    bool _succeeded = true;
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
