// Viewer::readCameraConfig: the windows and cameras under the viewer node.
#include <utility>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>

#include "Drawable.hxx"
#include "MEncoderCaptureOperation.hxx"
#include "SlaveCamera.hxx"
#include "Viewer.hxx"

namespace ovviewer {

namespace {

// The children of that name, in document order.
std::vector<const ZTPropertyNode*> childrenNamed(const ZTPropertyNode& node, const std::string& name)
{
    std::vector<const ZTPropertyNode*> children;
    for (int i = 0; i < node.childCount(); ++i) {
        const ZTPropertyNode* child = node.getChild(i);
        if (child && child->getNameString() == name) children.push_back(child);
    }
    return children;
}

// Splits a display text of the form host:display.screen and fills each part it leaves out from the
// viewer's default screen. The text ":1" gives display 1, while its empty host and its screen of
// -1 are replaced from the default.
osg::GraphicsContext::ScreenIdentifier screenOf(const std::string& display)
{
    osg::GraphicsContext::ScreenIdentifier screen;
    screen.setScreenIdentifier(display);
    const osg::GraphicsContext::ScreenIdentifier fallback = Viewer::defaultScreenIdentifier();
    if (screen.hostName.empty()) screen.hostName = fallback.hostName;
    if (screen.displayNum < 0) screen.displayNum = fallback.displayNum;
    if (screen.screenNum < 0) screen.screenNum = fallback.screenNum;
    return screen;
}

// A window's geometry/width and geometry/height (default 1366 x 768); false,
// with a message, when either is below 1.
bool readWindowSize(const ZTPropertyNode& window, const std::string& name, int& width, int& height)
{
    width = window.getIntValue("geometry/width", 1366);
    height = window.getIntValue("geometry/height", 768);
    // The pair carries the key so that the message can name the value it rejects. Width is tested
    // first, so with both at 0 only geometry/width is reported.
    for (const auto& [key, value] : {std::pair<const char*, int>{"geometry/width", width}, {"geometry/height", height}}) {
        if (value < 1) {
            ZT_LOG(ZT_VIEW, ZT_ALERT, "Window \"" << name << "\": " << key << " must be at least 1, not " << value << "!");
            return false;
        }
    }
    return true;
}

// How a camera is laid against another one: point own[i] of the new camera is matched with point
// reference[i] of the other. For left-of, the new camera's lowerRight goes with the other's
// lowerLeft and its upperRight with the upperLeft, so the two share an edge.
struct Placement {
    const char* key;
    const char* own[2];
    const char* reference[2];
};

// The order matters: a monitor node with several of these keys is placed by the first one in this
// table.
const Placement kPlacements[] = {
    {"left-of", {"lowerRight", "upperRight"}, {"lowerLeft", "upperLeft"}},
    {"right-of", {"lowerLeft", "upperLeft"}, {"lowerRight", "upperRight"}},
    {"above", {"lowerLeft", "lowerRight"}, {"upperLeft", "upperRight"}},
    {"below", {"upperLeft", "upperRight"}, {"lowerLeft", "lowerRight"}},
};

} // namespace

// Windows are read before cameras because a camera is attached to its window and takes its default
// viewport from it. The first window or camera that cannot be used ends the reading with false,
// and what was set up before it stays in the viewer.
bool Viewer::readCameraConfig(const ZTPropertyNode& viewerNode)
{
    for (const ZTPropertyNode* window : childrenNamed(viewerNode, "window")) {
        const std::string name = window->getStringValue("name", "");
        if (name.empty()) {
            ZT_LOG(ZT_VIEW, ZT_ALERT, "Ignoring unnamed window!");
            return false;
        }
        Drawable* drawable = getOrCreateDrawable(name);
        if (!drawable) return false;
        const osg::GraphicsContext::ScreenIdentifier screen = screenOf(window->getStringValue("display", ""));
        drawable->setScreenIdentifier(screen.displayName());

        // Full-screen is tested first, so a window marked both fullscreen and video is shown on
        // the screen and not recorded.
        if (window->getBoolValue("fullscreen", false)) {
            const osg::GraphicsContext::ScreenSettings settings = getScreenSettings(screen);
            drawable->setPosition(0, 0);
            // createTraits() takes a full-screen window's size from the screen by itself; the size
            // is stored here because the cameras below use it as their default viewport.
            drawable->setSize(settings.width, settings.height);
            drawable->setFullscreen(true);
            drawable->setOffscreen(false);
        } else if (window->getBoolValue("video", false)) {
            const std::string outputFile = window->getStringValue("output-file", "ovviewer.avi");
            const int framesPerSecond = window->getIntValue("frames-per-second", 30);
            if (framesPerSecond < 1) {
                ZT_LOG(ZT_VIEW, ZT_ALERT,
                       "Window \"" << name << "\": frames-per-second must be at least 1, not " << framesPerSecond << "!");
                return false;
            }
            int width = 0, height = 0;
            if (!readWindowSize(*window, name, width, height)) return false;
            drawable->setPosition(0, 0);
            drawable->setSize(width, height);
            // The two flags together give an undecorated off-screen buffer that keeps its
            // configured size, so 1280 x 720 is recorded as such whatever the screen measures.
            drawable->setFullscreen(true);
            drawable->setOffscreen(true);
            setTimeStep(timeStepOfFrameRate(framesPerSecond));
            osg::ref_ptr<MEncoderCaptureOperation> video =
                new MEncoderCaptureOperation(unsigned(framesPerSecond), outputFile, "-ovc lavc");
            _videos.push_back(video);
            // The count of -1 captures without a limit. startCapture() only raises a flag, so the
            // window needs no context yet; the handler puts its callback on a camera at the first
            // frame event that finds one.
            osg::ref_ptr<WindowCaptureHandler> handler = new WindowCaptureHandler(video.get(), drawable, -1);
            addEventHandler(handler.get());
            handler->startCapture();
        } else {
            int width = 0, height = 0;
            if (!readWindowSize(*window, name, width, height)) return false;
            drawable->setPosition(window->getIntValue("geometry/x", 0), window->getIntValue("geometry/y", 0));
            drawable->setSize(width, height);
            drawable->setFullscreen(false);
            drawable->setOffscreen(false);
        }
    }

    for (const ZTPropertyNode* cameraNode : childrenNamed(viewerNode, "camera")) {
        const std::string name = cameraNode->getStringValue("name", "");
        if (name.empty()) {
            ZT_LOG(ZT_VIEW, ZT_ALERT, "Camera configuration needs a name!");
            return false;
        }
        SlaveCamera* camera = getOrCreateSlaveCamera(name);
        if (!camera) return false;
        const std::string windowName = cameraNode->getStringValue("window", "");
        if (windowName.empty()) {
            ZT_LOG(ZT_VIEW, ZT_ALERT, "Camera configuration needs an assigned window!");
            return false;
        }
        Drawable* drawable = getDrawable(windowName);
        if (!drawable) {
            ZT_LOG(ZT_VIEW, ZT_ALERT, "Camera configuration \"" << name << "\" needs a drawable configured!");
            return false;
        }
        camera->setDrawableName(windowName);
        drawable->attachSlaveCamera(camera);

        // Each missing value gets its own default, the window's origin or size: in a 1366 x 768
        // window, viewport/x 683 alone still leaves a width of 1366. The viewport must be set
        // before the parts below, which read it back.
        camera->setViewport(cameraNode->getIntValue("viewport/x", 0), cameraNode->getIntValue("viewport/y", 0),
                            cameraNode->getIntValue("viewport/width", drawable->getWidth()),
                            cameraNode->getIntValue("viewport/height", drawable->getHeight()));
        camera->setViewOffsetDeg(cameraNode->getDoubleValue("view-offset/heading-deg", 0),
                                 cameraNode->getDoubleValue("view-offset/pitch-deg", 0),
                                 cameraNode->getDoubleValue("view-offset/roll-deg", 0));

        if (const ZTPropertyNode* points = cameraNode->getNode("reference-points")) {
            for (const ZTPropertyNode* point : childrenNamed(*points, "reference-point")) {
                const std::string pointName = point->getStringValue("name", "");
                if (pointName.empty()) continue;
                camera->setReferencePoint(pointName, osg::Vec2f(float(point->getDoubleValue("x", 0)),
                                                                float(point->getDoubleValue("y", 0))));
            }
        } else if (const ZTPropertyNode* physical = cameraNode->getNode("physical-dimensions")) {
            // The dimensions count only with a bezel node. Without a width or height the
            // viewport's pixels stand in, so the bezel values are then measured in pixels as well.
            if (physical->getNode("bezel")) {
                const osg::Viewport* viewport = camera->getViewport();
                camera->setMonitorGeometry(physical->getDoubleValue("width", viewport->width()),
                                           physical->getDoubleValue("height", viewport->height()),
                                           physical->getDoubleValue("bezel/top", 0),
                                           physical->getDoubleValue("bezel/bottom", 0),
                                           physical->getDoubleValue("bezel/left", 0),
                                           physical->getDoubleValue("bezel/right", 0));
            }
        }

        // One source sets the projection, tried in this order: frustum, perspective, monitor, and
        // failing these a field of view of 55 degrees.
        if (const ZTPropertyNode* frustum = cameraNode->getNode("frustum")) {
            const osg::Viewport* viewport = camera->getViewport();
            // The default frustum follows the viewport's shape: 1366 x 768 gives about 1.78, hence
            // -1.78 to 1.78 across and -1 to 1 up. A height of 0, which the configuration may
            // give, would otherwise divide by zero.
            const double aspect = viewport->height() == 0 ? 1.0 : viewport->width() / viewport->height();
            camera->setFrustum(SlaveCamera::Frustum(
                frustum->getDoubleValue("left", -aspect), frustum->getDoubleValue("right", aspect),
                frustum->getDoubleValue("bottom", -1), frustum->getDoubleValue("top", 1),
                frustum->getDoubleValue("near", 2)));
        } else if (const ZTPropertyNode* perspective = cameraNode->getNode("perspective")) {
            camera->setFieldOfView(perspective->getDoubleValue("field-of-view-deg", 55));
        } else if (const ZTPropertyNode* monitor = cameraNode->getNode("monitor")) {
            const Placement* placement = nullptr;
            std::string reference;
            for (const Placement& candidate : kPlacements) {
                if (monitor->getNode(candidate.key)) {
                    placement = &candidate;
                    reference = monitor->getStringValue(candidate.key, "");
                    break;
                }
            }
            // The camera referred to must be known by now, so it has to stand earlier in the
            // configuration. With no placement key the lookup is skipped and the message shows an
            // empty name.
            SlaveCamera* referenceCamera = placement ? getSlaveCamera(reference) : nullptr;
            if (!referenceCamera) {
                ZT_LOG(ZT_VIEW, ZT_ALERT,
                       "Unable to find reference camera \"" << reference << "\" for camera \"" << name << "\"!");
                continue;
            }
            camera->setRelativeToCamera(placement->own[0], placement->own[1], *referenceCamera,
                                        placement->reference[0], placement->reference[1]);
        } else {
            camera->setFieldOfView(55);
        }
    }
    return true;
}

} // namespace ovviewer
