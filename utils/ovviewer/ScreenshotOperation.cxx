/*
 * Turns captured frames into numbered PNG files and chooses the camera that supplies them. A key
 * or a pending request makes the handler hang the capture callback on a camera as its final draw
 * callback; the resulting image then reaches ScreenshotOperation, which names, counts and writes
 * it. The picture is encoded completely in memory before a file is opened. Failures travel as
 * errno values up to writePng, which logs them.
 */
#include "ScreenshotOperation.hxx"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include <osg/Image>
#include <osgDB/Registry>

#include <zentor/debug/logstream.hxx>
#include <zentor/platform/fs.hxx>

#include "ImageRows.hxx"

namespace ovviewer {

namespace {

// Writes all bytes to the descriptor; 0 or errno.
int writeAll(int fd, const char* data, std::size_t size)
{
    // One write may take only part of the data: if 4096 of 10000 bytes go out, the next round
    // starts at byte 4096 with 5904 left.
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        // Without this, a write that makes no progress would repeat forever.
        if (put == 0) return EIO;
        data += put;
        size -= std::size_t(put);
    }
    return 0;
}

// Writes the bytes to a new file of that name, to its disk; 0 or errno.
int writeFile(const std::string& fileName, const std::string& bytes)
{
    const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int failure = writeAll(fd, bytes.data(), bytes.size());
    // Flushing before the caller renames the file keeps the final name from pointing at data that
    // has not reached the disk.
    if (!failure && fsync(fd) != 0) failure = errno;
    // The descriptor is closed on failure too, but an earlier error is kept because it is nearer
    // the cause.
    if (close(fd) != 0 && !failure) failure = errno;
    return failure;
}

} // namespace

ScreenshotOperation::ScreenshotOperation(const std::string& base) : _base(base) {}

std::string ScreenshotOperation::nextFileName(unsigned int contextId) const
{
    const unsigned int number = contextId < _counters.size() ? _counters[contextId] : 0;
    return _base + "_" + std::to_string(contextId) + "_" + std::to_string(number) + ".png";
}

void ScreenshotOperation::operator()(const osg::Image& image, const unsigned int contextId)
{
    // The name is taken before the counter moves, since nextFileName reads that counter. The first
    // picture of context 2 grows the counters to three entries and is called <base>_2_0.png; the
    // next is <base>_2_1.png. The number is used up even when writing fails.
    const std::string fileName = nextFileName(contextId);
    if (_counters.size() <= contextId) _counters.resize(contextId + 1, 0);
    ++_counters[contextId];
    if (writePng(image, fileName)) ZT_LOG(ZT_VIEW, ZT_INFO, "Screenshot saved as \"" << fileName << "\".");
}

bool ScreenshotOperation::writePng(const osg::Image& image, const std::string& fileName)
{
    // An RGB copy: the alpha of the frame buffer is no part of the picture.
    osg::ref_ptr<osg::Image> rgb = new osg::Image;
    std::vector<unsigned char> scratch;
    if (image.s() > 0 && image.t() > 0 && image.data()) {
        // Packing 1 leaves no padding between rows, so each row is exactly three bytes per pixel:
        // 15 bytes for 5 pixels, not 16.
        rgb->allocateImage(image.s(), image.t(), 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
        for (int row = 0; row < image.t(); ++row) {
            const unsigned char* data = rgbRow(image, row, scratch);
            // One row without RGB data abandons the whole picture instead of saving part of it.
            if (!data) {
                rgb = nullptr;
                break;
            }
            std::memcpy(rgb->data(0, row), data, std::size_t(image.s()) * 3);
        }
    } else {
        rgb = nullptr;
    }
    if (!rgb) {
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Unable to write the screenshot \"" << fileName << "\": no 8-bit colour picture.");
        return false;
    }

    // Encoded in memory, so that only our own writes meet the disk.
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    std::ostringstream png;
    if (!writer || !writer->writeImage(*rgb, png).success() || png.str().empty()) {
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Unable to write the screenshot \"" << fileName << "\": no PNG writer.");
        return false;
    }

    // The suffix keeps the temporary in the same directory as the final file, so the rename does
    // not have to cross file systems.
    const std::string temporary = fileName + ".tmp";
    int failure = writeFile(temporary, png.str());
    if (!failure) failure = zentor::platform::renamePath(temporary, fileName);
    if (failure) {
        zentor::platform::removeFile(temporary);
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Unable to write the screenshot \"" << fileName << "\": " << std::strerror(failure));
        return false;
    }
    return true;
}

ScreenshotHandler::ScreenshotHandler(CaptureOperation* operation, int numFrames)
    : osgViewer::ScreenCaptureHandler(operation, numFrames)
{
}

bool ScreenshotHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    auto* view = dynamic_cast<osgViewer::View*>(&aa);
    osgViewer::ViewerBase* viewer = view ? view->getViewerBase() : nullptr;
    if (!viewer) return false;
    // Requests flagged through the base class are carried out on the frame event, one flag per
    // event. The event is reported as unhandled so that other handlers still receive it.
    if (ea.getEventType() == osgGA::GUIEventAdapter::FRAME) {
        if (_startCapture) {
            _startCapture = false;
            attach(*viewer);
        } else if (_stopCapture) {
            _stopCapture = false;
            detach();
        }
        return false;
    }
    if (ea.getEventType() != osgGA::GUIEventAdapter::KEYUP) return false;
    if (ea.getKey() == _keyEventTakeScreenShot) {
        // The library counts the remaining frames down as it captures, so 0 means the last request
        // is finished and must be renewed.
        if (getFramesToCapture() == 0) setFramesToCapture(1);
        attach(*viewer);
        return true;
    }
    if (ea.getKey() == _keyEventToggleContinuousCapture) {
        if (getFramesToCapture() == 0) {
            // A negative count never runs down, so capture goes on until it is set to 0.
            setFramesToCapture(-1);
            attach(*viewer);
        } else {
            setFramesToCapture(0);
            detach();
        }
        return true;
    }
    return false;
}

void ScreenshotHandler::captureNextFrame(osgViewer::ViewerBase& viewer)
{
    if (getFramesToCapture() == 0) setFramesToCapture(1);
    attach(viewer);
}

void ScreenshotHandler::attach(osgViewer::ViewerBase& viewer)
{
    osgViewer::ViewerBase::Contexts contexts;
    viewer.getContexts(contexts);
    // Contexts are searched from the last to the first, and within each the last camera with a
    // non-zero node mask wins.
    for (auto context = contexts.rbegin(); context != contexts.rend(); ++context) {
        osg::Camera* last = nullptr;
        for (osg::Camera* camera : (*context)->getCameras())
            if (camera->getNodeMask() != 0) last = camera;
        if (!last) continue;
        const osg::Camera::DrawCallback* callback = last->getFinalDrawCallback();
        // Our own callback does not count as occupied, so a repeated request can choose the same
        // camera again.
        if (callback && callback != _callback.get()) continue;  // recording for someone else
        // The previous camera is released first; otherwise two cameras could carry the same
        // callback after the choice changes.
        detach();
        last->setFinalDrawCallback(_callback.get());
        _camera = last;
        return;
    }
    ZT_LOG(ZT_VIEW, ZT_ALERT, "No window to take a screenshot of: every window records its frames already.");
}

void ScreenshotHandler::detach()
{
    osg::ref_ptr<osg::Camera> camera;
    // The camera may have been deleted since, and its callback may have been removed or replaced;
    // only our own is cleared.
    if (_camera.lock(camera) && camera->getFinalDrawCallback() == _callback.get()) camera->setFinalDrawCallback(nullptr);
    _camera = nullptr;
}

} // namespace ovviewer
