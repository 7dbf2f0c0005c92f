// One named window (or off-screen buffer) of the viewer: where it shows, its
// size, full-screen and off-screen flags, and once realized the graphics
// context it owns. The slave cameras attached to it draw into that context.
#pragma once

#include <string>
#include <vector>

#include <osg/GraphicsContext>
#include <osg/ref_ptr>

#include <zentor/structure/ZTSharedPtr.hxx>
#include <zentor/structure/ZTWeakReferenced.hxx>

namespace ovviewer {

class Viewer;
class SlaveCamera;

class Drawable : public ZTWeakReferenced {
public:
    explicit Drawable(const std::string& name);
    virtual ~Drawable();

    const std::string& getName() const { return _name; }

    // False and no change once the context exists.
    virtual bool setScreenIdentifier(const std::string& screenIdentifier);
    const std::string& getScreenIdentifier() const { return _screenIdentifier; }
    // Stored for the context to come; no effect on an existing one.
    virtual bool setPosition(int x, int y);
    int getX() const { return _x; }
    int getY() const { return _y; }
    virtual bool setSize(int width, int height);
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    // False and no change once the context exists.
    virtual bool setOffscreen(bool offscreen);
    bool getOffscreen() const { return _offscreen; }
    virtual bool setFullscreen(bool fullscreen);
    bool getFullscreen() const { return _fullscreen; }

    // Follows a size change of the window: the context, and the viewport of
    // a single attached camera. False, changing nothing, with two or more
    // cameras.
    virtual bool resize(int x, int y, int width, int height);

    // The cameras drawing into this window, in attachment order (a null
    // camera is ignored).
    void attachSlaveCamera(SlaveCamera* slaveCamera);
    const std::vector<ZTSharedPtr<SlaveCamera>>& getSlaveCameras() const { return _slaveCameras; }

    // The traits of the context: the screen's, with this window's name,
    // position and flags. A full-screen window takes the screen's size,
    // unless it renders off-screen, which keeps its own size.
    osg::GraphicsContext::Traits* createTraits(Viewer& viewer) const;
    virtual osg::GraphicsContext* createGraphicsContext(Viewer& viewer);
    // Creates the context once; false when it exists already or cannot be made.
    bool realize(Viewer& viewer);
    osg::GraphicsContext* getGraphicsContext() const { return _graphicsContext.get(); }

private:
    class _ResizedCallback;

    std::string _name;
    std::string _screenIdentifier;
    int _x = 0;
    int _y = 0;
    int _width = 600;
    int _height = 800;
    bool _offscreen = false;
    bool _fullscreen = false;
    osg::ref_ptr<osg::GraphicsContext> _graphicsContext;
    std::vector<ZTSharedPtr<SlaveCamera>> _slaveCameras;
};

} // namespace ovviewer
