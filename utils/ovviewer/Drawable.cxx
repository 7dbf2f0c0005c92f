/*
 * Stores a window's settings until realize() turns them into traits and a single graphics context.
 * From then on size changes travel the other way: the window system calls the callback, which
 * calls resize(), which updates the context and a lone camera's viewport. Cameras have to be
 * attached before realize(), since their number decides whether the window may be resized at all.
 */
#include "Drawable.hxx"

#include <zentor/structure/ZTWeakPtr.hxx>

#include "SlaveCamera.hxx"
#include "Viewer.hxx"

namespace ovviewer {

// Hands the window system's size changes to the drawable while it lives.
class Drawable::_ResizedCallback : public osg::GraphicsContext::ResizedCallback {
public:
    explicit _ResizedCallback(Drawable* drawable) : _drawable(drawable) {}
    void resizedImplementation(osg::GraphicsContext*, int x, int y, int width, int height) override
    {
        // The context is reference-counted and may outlive the drawable; the lock then yields null
        // and the event is dropped.
        ZTSharedPtr<Drawable> drawable = _drawable.lock();
        if (drawable.valid()) drawable->resize(x, y, width, height);
    }

private:
    ZTWeakPtr<Drawable> _drawable;
};

Drawable::Drawable(const std::string& name) : _name(name) {}

Drawable::~Drawable() = default;

bool Drawable::setScreenIdentifier(const std::string& screenIdentifier)
{
    if (_graphicsContext.valid()) return false;
    _screenIdentifier = screenIdentifier;
    return true;
}

bool Drawable::setPosition(int x, int y)
{
    _x = x;
    _y = y;
    return true;
}

bool Drawable::setSize(int width, int height)
{
    _width = width;
    _height = height;
    return true;
}

bool Drawable::setOffscreen(bool offscreen)
{
    if (_graphicsContext.valid()) return false;
    _offscreen = offscreen;
    return true;
}

bool Drawable::setFullscreen(bool fullscreen)
{
    _fullscreen = fullscreen;
    return true;
}

void Drawable::attachSlaveCamera(SlaveCamera* slaveCamera)
{
    if (slaveCamera) _slaveCameras.push_back(slaveCamera);
}

bool Drawable::resize(int x, int y, int width, int height)
{
    if (_slaveCameras.size() > 1) return false;
    // Calls the implementation and not resized(), which would run the callback again and recurse
    // without end.
    if (_graphicsContext.valid()) _graphicsContext->resizedImplementation(x, y, width, height);
    // The lone camera now fills the window, whatever viewport it was configured with.
    if (_slaveCameras.size() == 1) _slaveCameras.front()->setViewport(0, 0, width, height);
    return true;
}

osg::GraphicsContext::Traits* Drawable::createTraits(Viewer& viewer) const
{
    osg::GraphicsContext::ScreenIdentifier screen;
    screen.setScreenIdentifier(_screenIdentifier);
    osg::GraphicsContext::Traits* traits = viewer.getTraits(screen);
    traits->windowName = _name;
    traits->x = _x;
    traits->y = _y;
    // An off-screen buffer is as large as configured, full-screen or not.
    if (!_fullscreen || _offscreen) {
        traits->width = _width;
        traits->height = _height;
    }
    traits->windowDecoration = !_fullscreen;
    traits->supportsResize = _slaveCameras.size() <= 1;
    traits->pbuffer = _offscreen;
    return traits;
}

osg::GraphicsContext* Drawable::createGraphicsContext(Viewer& viewer)
{
    // createTraits() returns a bare pointer, so this reference takes ownership and releases the
    // traits on return.
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = createTraits(viewer);
    return viewer.createGraphicsContext(traits.get());
}

bool Drawable::realize(Viewer& viewer)
{
    if (_graphicsContext.valid()) return false;
    _graphicsContext = createGraphicsContext(viewer);
    if (!_graphicsContext.valid()) return false;
    _graphicsContext->setResizedCallback(new _ResizedCallback(this));
    return true;
}

} // namespace ovviewer
