/*
 * Records frames by piping them to a child process. The first usable image fixes the size and
 * starts the encoder; images of that size then go row by row into the pipe and are counted as
 * written or dropped, and the output file's size is checked after each written one. finish()
 * closes the pipe, waits for the child and judges the video by its exit status and by what was
 * noted on the way. WindowCaptureHandler supplies the images by hanging its callback on a window's
 * camera.
 */
#include "MEncoderCaptureOperation.hxx"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include <osg/GL>
#include <osg/Image>

#include <zentor/debug/logstream.hxx>

#include "Drawable.hxx"
#include "ImageRows.hxx"

extern char** environ;

namespace ovviewer {

const char* const MEncoderCaptureOperation::ENCODER = "mencoder";

MEncoderCaptureOperation::MEncoderCaptureOperation(unsigned int frameRate, const std::string& outputFile,
                                                   const std::string& encoderOptions)
    : _frameRate(frameRate), _outputFile(outputFile), _encoderOptions(encoderOptions)
{
}

MEncoderCaptureOperation::~MEncoderCaptureOperation()
{
    finish();
}

bool MEncoderCaptureOperation::finish()
{
    if (_finished) return _succeeded;
    _finished = true;
    if (_pipe >= 0) {
        // The encoder sees the end of its input only when this end is closed. Waiting first would
        // leave both processes waiting for each other.
        close(_pipe);
        _pipe = -1;
    }
    if (_child > 0) {
        int status = 0;
        pid_t ended = -1;
        // A signal can interrupt the wait; without the retry the exit status would be lost.
        while ((ended = waitpid(_child, &status, 0)) < 0 && errno == EINTR) {
        }
        _child = -1;
        if (ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            _succeeded = false;
            ZT_LOG(ZT_VIEW, ZT_ALERT,
                   "The video encoder \"" << ENCODER << "\" ended with status " << WEXITSTATUS(status) << ": \""
                                          << _outputFile << "\" is not complete.");
        } else if (ended > 0 && WIFSIGNALED(status)) {
            _succeeded = false;
            ZT_LOG(ZT_VIEW, ZT_ALERT,
                   "The video encoder \"" << ENCODER << "\" was ended by signal " << WTERMSIG(status) << " ("
                                          << strsignal(WTERMSIG(status)) << "): \"" << _outputFile
                                          << "\" is not complete.");
        } else if (_stalled || _encoderGone) {
            // Told when it happened.
            _succeeded = false;
        } else if (_outputSeen >= 0 && _framesWritten > 0 && outputSize() == _outputSeen) {
            // Finishing a file writes what was still in the pipe and the
            // index: a file that does not grow then lost its end.
            _succeeded = false;
            ZT_LOG(ZT_VIEW, ZT_ALERT,
                   "Video \"" << _outputFile << "\" did not grow as the encoder finished it (" << _outputSeen
                              << " bytes after " << _framesWritten
                              << " frames): it is cut short; the disk may be full.");
        }
    }
    // Dropped frames are only reported here. Those dropped for a different size do not by
    // themselves turn the result to false.
    if (_framesDropped > 0)
        ZT_LOG(ZT_VIEW, ZT_ALERT,
               "Video \"" << _outputFile << "\": " << _framesDropped << " of "
                          << (_framesDropped + _framesWritten) << " frames were not recorded.");
    return _succeeded;
}

std::int64_t MEncoderCaptureOperation::outputSize() const
{
    struct stat status;
    if (stat(_outputFile.c_str(), &status) != 0) return -1;
    return std::int64_t(status.st_size);
}

void MEncoderCaptureOperation::watchOutput()
{
    // The encoder truncates an older file of that name when it opens it,
    // so any change counts, not only growth.
    const std::int64_t size = outputSize();
    if (size < 0 && _outputSeen < 0) return;  // not made yet
    if (size != _outputSeen) {
        _outputSeen = size;
        _framesAtChange = _framesWritten;
        return;
    }
    // With 640 x 480 frames of 921600 bytes and a pipe of 65536, the limit is 100 + 0 + 1 = 101: a
    // file that last changed at frame 50 is reported at frame 151. The flag is never cleared, so
    // this is logged once and finish() fails even if the file grows again.
    if (_stalled || _framesWritten - _framesAtChange < _stallFrames) return;
    _stalled = true;
    ZT_LOG(ZT_VIEW, ZT_ALERT,
           "Video \"" << _outputFile << "\" has stopped growing at " << size << " bytes while "
                      << (_framesWritten - _framesAtChange) << " more frames were written: the disk may be full.");
}

std::vector<std::string> MEncoderCaptureOperation::encoderArguments(int width, int height) const
{
    std::ostringstream format;
    format << "fps=" << _frameRate << ":w=" << width << ":h=" << height << ":format=rgb24";
    std::vector<std::string> args = {ENCODER, "-", "-demuxer", "rawvideo", "-rawvideo", format.str(),
                                     "-o", _outputFile};
    // Quotes have no meaning in this splitting, so a single option cannot contain a blank.
    std::istringstream options(_encoderOptions);
    std::string word;
    while (options >> word) args.push_back(word);
    return args;
}

bool MEncoderCaptureOperation::startEncoder()
{
    if (_pipe >= 0) return false;
    // A vanished encoder must end writes with an error, not the process.
    signal(SIGPIPE, SIG_IGN);

    int fds[2];
    // Close-on-exec keeps the writing end out of the encoder, which would otherwise hold its own
    // input open and never see it end.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Unable to start the video encoder \"" << ENCODER << "\": " << std::strerror(errno));
        return false;
    }
    const std::vector<std::string> args = encoderArguments(_width, _height);
    std::vector<char*> argv;
    // The pointers refer into the strings of args, which must stay unchanged until the spawn call
    // has returned.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 0 does not inherit close-on-exec, so it survives as the encoder's
    // standard input.
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    pid_t child = -1;
    const int rc = posix_spawnp(&child, ENCODER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this process's reading end closed, a write fails once the encoder is gone instead of
    // blocking on a full pipe.
    close(fds[0]);
    // The spawn call returns its error number and does not report through errno.
    if (rc != 0) {
        close(fds[1]);
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Unable to start the video encoder \"" << ENCODER << "\": " << std::strerror(rc));
        return false;
    }
    _pipe = fds[1];
    _child = child;
    // The frames the pipe can hold go in before the encoder has to take
    // any; a stall is counted beyond them.
    const int capacity = fcntl(_pipe, F_GETPIPE_SZ);
    const std::size_t frameBytes = std::size_t(_width) * std::size_t(_height) * 3;
    if (capacity > 0 && frameBytes > 0)
        _stallFrames = 100 + static_cast<unsigned long>(std::size_t(capacity) / frameBytes) + 1;
    return true;
}

void MEncoderCaptureOperation::operator()(const osg::Image& image, const unsigned int)
{
    if (image.s() == 0 || image.t() == 0 || image.r() == 0 || !image.data() || image.getDataType() == 0) return;
    if (_pipe < 0) {
        // A size without a pipe means that the encoder failed to start or that finish() has run.
        // Such images are ignored without being counted, and no second start is tried.
        if (_width > 0) return;
        _width = image.s();
        _height = image.t();
        if (!startEncoder()) return;
    }
    if (image.s() != _width || image.t() != _height || _encoderGone) {
        ++_framesDropped;
        return;
    }
    if (writeFrame(image)) {
        ++_framesWritten;
        watchOutput();
    } else {
        ++_framesDropped;
    }
}

bool MEncoderCaptureOperation::writeFrame(const osg::Image& image)
{
    const std::size_t rowBytes = std::size_t(_width) * 3;
    // Row 0 of an OSG image is the bottom one, while raw video starts at the top.
    for (int row = _height - 1; row >= 0; --row) {
        const unsigned char* data = rgbRow(image, row, _row);
        // An unsupported pixel format already fails at the first row, so no partial frame enters
        // the stream.
        if (!data || !writeAll(data, rowBytes)) return false;
    }
    return true;
}

bool MEncoderCaptureOperation::writeAll(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        // A write may take less than it was given: if 1000 of 1920 bytes go in, the loop comes
        // back for the other 920.
        const ssize_t put = write(_pipe, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            _encoderGone = true;
            ZT_LOG(ZT_VIEW, ZT_ALERT,
                   "The video encoder ended early; \"" << _outputFile << "\" has " << _framesWritten << " frames.");
            return false;
        }
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

WindowCaptureHandler::WindowCaptureHandler(CaptureOperation* operation, Drawable* drawable, int numFrames)
    : osgViewer::ScreenCaptureHandler(operation, numFrames), _drawable(drawable)
{
}

bool WindowCaptureHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&)
{
    // Only the frame events: the keys belong to the program's own
    // screen-capture handler.
    if (ea.getEventType() != osgGA::GUIEventAdapter::FRAME) return false;
    // The flag stays up until the window has a context with a camera, so this is tried again at
    // each frame event. The last camera is used so that the picture includes what the earlier ones
    // drew.
    if (_startCapture) {
        ZTSharedPtr<Drawable> drawable = _drawable.lock();
        osg::GraphicsContext* context = drawable.valid() ? drawable->getGraphicsContext() : nullptr;
        if (context && !context->getCameras().empty()) {
            _camera = context->getCameras().back();
            _camera->setFinalDrawCallback(_callback.get());
            _startCapture = false;
        }
    } else if (_stopCapture) {
        osg::ref_ptr<osg::Camera> camera;
        // The callback is removed only if it is still this handler's own; one set by others since
        // then stays.
        if (_camera.lock(camera) && camera->getFinalDrawCallback() == _callback.get())
            camera->setFinalDrawCallback(nullptr);
        _stopCapture = false;
    }
    return false;
}

} // namespace ovviewer
