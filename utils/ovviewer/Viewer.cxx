#include "Viewer.hxx"

#include <exception>
#include <limits>

#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osgDB/ReadFile>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/AtomicChangeListener.hxx>

#include "ArgumentTable.hxx"

namespace ovviewer {

namespace {

template <typename T>
T* findByName(const std::vector<ZTSharedPtr<T>>& list, const std::string& name)
{
    for (const auto& item : list)
        if (item->getName() == name) return item.get();
    return nullptr;
}

template <typename T>
unsigned indexOfName(const std::vector<ZTSharedPtr<T>>& list, const std::string& name)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->getName() == name) return unsigned(i);
    return std::numeric_limits<unsigned>::max();
}

// Removes the child at the first position with a file name and all after it.
template <typename T>
void removeNamedChildren(T& node)
{
    for (unsigned i = 0; i < node.getNumFileNames(); ++i) {
        if (node.getFileName(i).empty()) continue;
        if (i < node.getNumChildren()) node.removeChildren(i, node.getNumChildren() - i);
        return;
    }
}

} // namespace

Viewer::Viewer(ArgumentTable& arguments)
    : osgViewer::Viewer(arguments.getArgumentParser()), _sceneDataGroup(new osg::Group)
{
    osgViewer::Viewer::setSceneData(_sceneDataGroup.get());
    getCamera()->setClearColor(osg::Vec4(0, 0, 0, 0));
}

Viewer::~Viewer()
{
    stopThreading();
    _sceneDataGroup = nullptr;
    _readerWriterOptions = nullptr;
    _slaveCameras.clear();
    _drawables.clear();
    _renderer = nullptr;
}

bool Viewer::readConfiguration(const std::string&)
{
    return false;
}

void Viewer::realize()
{
    if (isRealized() || !_renderer.valid()) return;
    if (_drawables.empty() && _slaveCameras.empty()) {
        const osg::GraphicsContext::ScreenIdentifier screen = defaultScreenIdentifier();
        Drawable* drawable = getOrCreateDrawable("ovviewer");
        SlaveCamera* camera = getOrCreateSlaveCamera("ovviewer");
        if (drawable && camera) {
            drawable->setScreenIdentifier(screen.displayName());
            drawable->setPosition(0, 0);
            drawable->setSize(800, 600);
            drawable->setFullscreen(false);
            drawable->setOffscreen(false);
            camera->setDrawableName("ovviewer");
            drawable->attachSlaveCamera(camera);
            camera->setViewport(0, 0, 800, 600);
            camera->setViewOffset(osg::Matrixd::identity());
            camera->setFieldOfView(55);
        }
    }
    if (!_renderer->realize(*this)) {
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Renderer::realize() failed!");
        return;
    }
    osgViewer::Viewer::realize();
}

void Viewer::advance(double)
{
    if (_timeStep.getSeconds() == 0 && _timeStep.getNanoseconds() == 0) {
        _simTime = ZTTimeStamp::now();
    } else {
        std::int32_t sec = _simTime.getSeconds() + _timeStep.getSeconds();
        std::int32_t nsec = _simTime.getNanoseconds() + _timeStep.getNanoseconds();
        if (nsec >= 1000000000) {
            nsec -= 1000000000;
            sec += 1;
        }
        _simTime = ZTTimeStamp(sec, nsec);
    }
    osgViewer::Viewer::advance(_simTime.getNanoseconds() * 1e-9 + _simTime.getSeconds());
}

void Viewer::updateTraversal()
{
    osgViewer::Viewer::updateTraversal();
    // Uniforms and colours bound to several properties at once take the
    // values changed since the last frame, those of this update included.
    // A listener that fails stays queued for the next frame; the frame
    // loop goes on.
    try {
        zentor::AtomicChangeListener::fireChangeListeners();
    } catch (const std::exception& e) {
        if (!_listenerFaultLogged)
            ZT_LOG(ZT_VIEW, ZT_ALERT, "Property change listeners failed: " << e.what());
        _listenerFaultLogged = true;
    }
    if (_renderer.valid() && !_renderer->update(*this))
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Renderer::update() failed!");
}

void Viewer::setSceneData(osg::Node* node)
{
    _sceneDataGroup->removeChildren(0, _sceneDataGroup->getNumChildren());
    if (node) _sceneDataGroup->addChild(node);
}

Drawable* Viewer::getOrCreateDrawable(const std::string& name)
{
    if (Drawable* drawable = getDrawable(name)) return drawable;
    if (!_renderer.valid()) return nullptr;
    ZTSharedPtr<Drawable> drawable = _renderer->createDrawable(*this, name);
    if (!drawable.valid()) return nullptr;
    _drawables.push_back(drawable);
    return drawable.get();
}

Drawable* Viewer::getDrawable(const std::string& name)
{
    return findByName(_drawables, name);
}

Drawable* Viewer::getDrawable(unsigned index)
{
    return index < _drawables.size() ? _drawables[index].get() : nullptr;
}

unsigned Viewer::getDrawableIndex(const std::string& name)
{
    return indexOfName(_drawables, name);
}

SlaveCamera* Viewer::getOrCreateSlaveCamera(const std::string& name)
{
    if (SlaveCamera* camera = getSlaveCamera(name)) return camera;
    if (!_renderer.valid()) return nullptr;
    ZTSharedPtr<SlaveCamera> camera = _renderer->createSlaveCamera(*this, name);
    if (!camera.valid()) return nullptr;
    _slaveCameras.push_back(camera);
    return camera.get();
}

SlaveCamera* Viewer::getSlaveCamera(const std::string& name)
{
    return findByName(_slaveCameras, name);
}

SlaveCamera* Viewer::getSlaveCamera(unsigned index)
{
    return index < _slaveCameras.size() ? _slaveCameras[index].get() : nullptr;
}

unsigned Viewer::getSlaveCameraIndex(const std::string& name)
{
    return indexOfName(_slaveCameras, name);
}

bool Viewer::realizeDrawables()
{
    for (const auto& drawable : _drawables) {
        if (!drawable->realize(*this)) {
            ZT_LOG(ZT_VIEW, ZT_ALERT, "Unable to realize drawable \"" << drawable->getName() << "\"!");
            return false;
        }
    }
    return true;
}

bool Viewer::realizeSlaveCameras()
{
    for (const auto& camera : _slaveCameras) {
        if (!camera->realize(*this)) {
            ZT_LOG(ZT_VIEW, ZT_ALERT, "Unable to realize camera \"" << camera->getName() << "\"!");
            return false;
        }
    }
    return true;
}

bool Viewer::updateSlaveCameras()
{
    for (const auto& camera : _slaveCameras) {
        if (!camera->update(*this)) {
            ZT_LOG(ZT_VIEW, ZT_ALERT, "SlaveCamera::update() failed!");
            return false;
        }
    }
    return true;
}

void Viewer::setRenderer(Renderer* renderer)
{
    if (!renderer) {
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Viewer::setRenderer(): Setting the renderer to zero is not supported!");
        return;
    }
    if (_renderer.valid()) {
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Viewer::setRenderer(): Setting the renderer twice is not supported!");
        return;
    }
    _renderer = renderer;
}

bool Viewer::finishVideos()
{
    stopThreading();
    bool finished = true;
    for (const auto& video : _videos) finished = video->finish() && finished;
    return finished;
}

void Viewer::insertSceneData(osg::Node* node)
{
    _sceneDataGroup->addChild(node);
}

bool Viewer::readSceneData(const std::string& file, const osgDB::Options* options)
{
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file, options);
    if (!node.valid()) return false;
    _sceneDataGroup->addChild(node.get());
    return true;
}

void Viewer::purgeLevelOfDetailNodes()
{
    _PurgeLevelOfDetailNodesVisitor visitor;
    _sceneDataGroup->accept(visitor);
}

void Viewer::_PurgeLevelOfDetailNodesVisitor::apply(osg::PagedLOD& node)
{
    removeNamedChildren(node);
    traverse(node);
}

void Viewer::_PurgeLevelOfDetailNodesVisitor::apply(osg::ProxyNode& node)
{
    removeNamedChildren(node);
    traverse(node);
}

osg::GraphicsContext* Viewer::createGraphicsContext(osg::GraphicsContext::Traits* traits)
{
    osg::GraphicsContext::WindowingSystemInterface* wsi =
        osg::GraphicsContext::getWindowingSystemInterface();
    if (!wsi) {
        ZT_LOG(ZT_VIEW, ZT_ALERT, "No windowing system interface defined!");
        return nullptr;
    }
    osg::GraphicsContext* context = wsi->createGraphicsContext(traits);
    if (!context)
        ZT_LOG(ZT_VIEW, ZT_ALERT, "Unable to create window \"" << traits->windowName << "\"!");
    return context;
}

osg::GraphicsContext::ScreenSettings Viewer::getScreenSettings(const osg::GraphicsContext::ScreenIdentifier& id)
{
    osg::GraphicsContext::ScreenSettings settings(0, 0, 0, 0);
    osg::GraphicsContext::WindowingSystemInterface* wsi =
        osg::GraphicsContext::getWindowingSystemInterface();
    if (!wsi) {
        ZT_LOG(ZT_VIEW, ZT_ALERT, "No windowing system interface defined!");
        return settings;
    }
    wsi->getScreenSettings(id, settings);
    return settings;
}

osg::GraphicsContext::Traits* Viewer::getTraits(const osg::GraphicsContext::ScreenIdentifier& id)
{
    osg::DisplaySettings* ds = getDisplaySettings() ? getDisplaySettings() : osg::DisplaySettings::instance().get();
    osg::GraphicsContext::Traits* traits = new osg::GraphicsContext::Traits(ds);
    traits->hostName = id.hostName;
    traits->displayNum = id.displayNum;
    traits->screenNum = id.screenNum;
    traits->doubleBuffer = true;
    traits->x = 0;
    traits->y = 0;
    const osg::GraphicsContext::ScreenSettings settings = getScreenSettings(id);
    traits->width = settings.width;
    traits->height = settings.height;
    return traits;
}

osg::GraphicsContext::ScreenIdentifier Viewer::defaultScreenIdentifier()
{
    osg::GraphicsContext::ScreenIdentifier screen;
    screen.readDISPLAY();
    if (screen.displayNum < 0) screen.displayNum = 0;
    if (screen.screenNum < 0) screen.screenNum = 0;
    return screen;
}

ZTTimeStamp timeStepOfFrameRate(int framesPerSecond)
{
    if (framesPerSecond < 1) return ZTTimeStamp();
    const double step = 1.0 / framesPerSecond;
    const auto seconds = std::int32_t(step);
    auto nanoseconds = std::int32_t((step - seconds) * 1e9);
    if (nanoseconds > 999999999) nanoseconds = 999999999;
    if (nanoseconds < 0) nanoseconds = 0;
    return ZTTimeStamp(seconds, nanoseconds);
}

} // namespace ovviewer
