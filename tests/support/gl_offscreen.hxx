// A small off-screen viewer for tests that draw: a 64x64 double-buffered
// pbuffer on the display of DISPLAY (run the test under `xvfb-run -a`), a
// single-threaded viewer with an orthographic camera over [-1, 1] x [-1, 1],
// and the pixels of the last frame read back after drawing.
//
//   zttest::GLOffscreen gl;
//   ASSERT_TRUE(gl.valid()) << gl.error();
//   gl.setScene(quad);
//   gl.frame();
//   EXPECT_EQ(gl.pixel(32, 32), osg::Vec4ub(255, 0, 0, 255));
//
// The pbuffer is double-buffered with a swap callback that does nothing:
// Mesa's software rasteriser raises BadMatch on every swap of a
// single-buffered pbuffer, and a test has nothing to show on screen. The
// read-back (glReadPixels of the back buffer) finishes the frame's drawing.
//
// A scene that leaves the viewer (replaced, or at the end) releases its GL
// objects in this context first: textures shared beyond one test (the
// white texture of the effects, cached image textures) would otherwise keep
// the names they had here, and the next pbuffer, which gets the same
// context id, would bind whatever texture it has under those names.
//
// The viewer's database pager stops with the viewer: its threads, started
// by the first paged node the scene asks for, end and are joined before the
// viewer goes.
#pragma once

#include <cstdlib>
#include <string>

#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Vec4ub>
#include <osgViewer/Viewer>

#include <zentor/scene/util/JoinedDatabasePager.hxx>

namespace zttest {

class GLOffscreen {
public:
    explicit GLOffscreen(int width = 64, int height = 64) : _width(width), _height(height)
    {
        if (!std::getenv("DISPLAY")) {
            _error = "no DISPLAY: run the test under xvfb-run -a";
            return;
        }
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();
        traits->setUndefinedScreenDetailsToDefaultScreen();
        traits->x = 0;
        traits->y = 0;
        traits->width = width;
        traits->height = height;
        traits->windowDecoration = false;
        traits->doubleBuffer = true;
        traits->pbuffer = true;
        traits->red = traits->green = traits->blue = traits->alpha = 8;
        traits->depth = 24;
        _context = osg::GraphicsContext::createGraphicsContext(traits.get());
        if (!_context || !_context->valid()) {
            _context = nullptr;
            _error = "could not create a pbuffer on " + traits->displayName();
            return;
        }
        _context->setSwapCallback(new FlushOnSwap);

        _image = new osg::Image;
        _viewer = new osgViewer::Viewer;
        _viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        _pager = new zentor::JoinedDatabasePager;
        _viewer->setDatabasePager(_pager.get());
        _viewer->setKeyEventSetsDone(0);
        _viewer->setQuitEventSetsDone(false);
        osg::Camera* camera = _viewer->getCamera();
        camera->setGraphicsContext(_context.get());
        camera->setViewport(0, 0, width, height);
        camera->setProjectionMatrixAsOrtho(-1.0, 1.0, -1.0, 1.0, -1.0, 1.0);
        camera->setViewMatrix(osg::Matrixd::identity());
        camera->setClearColor(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        camera->setDrawBuffer(GL_BACK);
        camera->setReadBuffer(GL_BACK);
        camera->setFinalDrawCallback(new ReadBack(_image.get(), width, height));
    }

    ~GLOffscreen()
    {
        if (_viewer) {
            _pager->stop();
            releaseScene();
            _viewer->setSceneData(nullptr);
            _viewer = nullptr;
        }
    }

    GLOffscreen(const GLOffscreen&) = delete;
    GLOffscreen& operator=(const GLOffscreen&) = delete;

    bool valid() const { return _context.valid(); }
    const std::string& error() const { return _error; }
    osgViewer::Viewer& viewer() { return *_viewer; }
    osg::Camera* camera() { return _viewer->getCamera(); }
    osg::GraphicsContext* context() { return _context.get(); }

    void setScene(osg::Node* scene)
    {
        if (scene != _viewer->getSceneData()) releaseScene();
        _viewer->setSceneData(scene);
        if (!_viewer->isRealized()) _viewer->realize();
    }

    // One frame: update, cull, draw, then the context's queued operations;
    // the pixels are read back at the end of the draw. The frame's
    // simulation time is the viewer's clock unless one is given.
    void frame(double simulationTime = USE_REFERENCE_TIME)
    {
        if (!_viewer->isRealized()) _viewer->realize();
        _viewer->frame(simulationTime);
    }

    // The RGBA pixel of the last frame at (x, y), the origin bottom left.
    osg::Vec4ub pixel(int x, int y) const
    {
        if (!_image->data() || x < 0 || y < 0 || x >= _image->s() || y >= _image->t())
            return osg::Vec4ub(0, 0, 0, 0);
        const unsigned char* p = _image->data(x, y);
        return osg::Vec4ub(p[0], p[1], p[2], p[3]);
    }
    osg::Vec4ub centre() const { return pixel(_width / 2, _height / 2); }
    const osg::Image* image() const { return _image.get(); }

    // A quad over the middle half of the view, at depth 0, without state.
    static osg::Geometry* makeQuad(float halfSize = 0.5f)
    {
        osg::Geometry* quad = new osg::Geometry;
        osg::Vec3Array* vertices = new osg::Vec3Array;
        vertices->push_back(osg::Vec3(-halfSize, -halfSize, 0.0f));
        vertices->push_back(osg::Vec3(halfSize, -halfSize, 0.0f));
        vertices->push_back(osg::Vec3(halfSize, halfSize, 0.0f));
        vertices->push_back(osg::Vec3(-halfSize, halfSize, 0.0f));
        quad->setVertexArray(vertices);
        osg::Vec3Array* normals = new osg::Vec3Array;
        normals->push_back(osg::Vec3(0.0f, 0.0f, 1.0f));
        quad->setNormalArray(normals, osg::Array::BIND_OVERALL);
        quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
        quad->setUseDisplayList(false);
        quad->setUseVertexBufferObjects(true);
        return quad;
    }

private:
    void releaseScene()
    {
        // The objects go to the context's orphan lists, deleted by its next
        // frame or when it closes.
        osg::Node* scene = _viewer->getSceneData();
        if (scene && _context && _context->getState()) scene->releaseGLObjects(_context->getState());
    }

    struct FlushOnSwap : public osg::GraphicsContext::SwapCallback {
        void swapBuffersImplementation(osg::GraphicsContext*) override {}
    };

    struct ReadBack : public osg::Camera::DrawCallback {
        ReadBack(osg::Image* image, int width, int height)
            : _image(image), _width(width), _height(height)
        {
        }
        void operator()(osg::RenderInfo&) const override
        {
            _image->readPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE);
        }
        osg::Image* _image;
        int _width, _height;
    };

    int _width, _height;
    std::string _error;
    osg::ref_ptr<osg::GraphicsContext> _context;
    osg::ref_ptr<osg::Image> _image;
    osg::ref_ptr<osgViewer::Viewer> _viewer;
    osg::ref_ptr<zentor::JoinedDatabasePager> _pager;
};

} // namespace zttest
