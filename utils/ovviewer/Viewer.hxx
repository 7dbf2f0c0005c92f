// The program's viewer: an osgViewer::Viewer with a scene root group of its
// own, a renderer, named windows and slave cameras from the camera
// configuration (or a default window and camera), the reader options of the
// program's loads, and a simulation clock that follows the wall clock or,
// while a window records video, advances by one video frame per frame.
#pragma once

#include <string>
#include <vector>

#include <osg/GraphicsContext>
#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>
#include <osgDB/Options>
#include <osgViewer/Viewer>

#include <zentor/structure/ZTSharedPtr.hxx>
#include <zentor/timing/ZTTimeStamp.hxx>

#include "Drawable.hxx"
#include "MEncoderCaptureOperation.hxx"
#include "Renderer.hxx"
#include "SlaveCamera.hxx"

class ZTPropertyNode;

namespace ovviewer {

class ArgumentTable;

class Viewer : public osgViewer::Viewer {
public:
    explicit Viewer(ArgumentTable& arguments);
    ~Viewer() override;

    // The viewer reads no configuration files of the scene-graph library.
    bool readConfiguration(const std::string& filename) override;
    void realize() override;
    void advance(double simulationTime = USE_REFERENCE_TIME) override;
    // The base's update traversal, then the listeners of several
    // properties (AtomicChangeListener) and the renderer's update.
    void updateTraversal() override;
    // The node becomes the only child of the scene root group.
    void setSceneData(osg::Node* node) override;

    Drawable* getOrCreateDrawable(const std::string& name);
    Drawable* getDrawable(const std::string& name);
    Drawable* getDrawable(unsigned index);
    unsigned getDrawableIndex(const std::string& name);
    unsigned getNumDrawables() const { return unsigned(_drawables.size()); }

    SlaveCamera* getOrCreateSlaveCamera(const std::string& name);
    SlaveCamera* getSlaveCamera(const std::string& name);
    SlaveCamera* getSlaveCamera(unsigned index);
    unsigned getSlaveCameraIndex(const std::string& name);
    unsigned getNumSlaveCameras() const { return unsigned(_slaveCameras.size()); }

    bool realizeDrawables();
    bool realizeSlaveCameras();
    bool updateSlaveCameras();

    // Installs the renderer once; null and a second renderer are refused.
    void setRenderer(Renderer* renderer);
    Renderer* getRenderer() const { return _renderer.get(); }

    void setReaderWriterOptions(osgDB::Options* options) { _readerWriterOptions = options; }
    osgDB::Options* getReaderWriterOptions() const { return _readerWriterOptions.get(); }

    osg::Group* getSceneDataGroup() { return _sceneDataGroup.get(); }
    void insertSceneData(osg::Node* node);
    bool readSceneData(const std::string& file, const osgDB::Options* options);
    // Drops the paged children of every paged level-of-detail and proxy node.
    void purgeLevelOfDetailNodes();

    osg::GraphicsContext* createGraphicsContext(osg::GraphicsContext::Traits* traits);
    osg::GraphicsContext::ScreenSettings getScreenSettings(const osg::GraphicsContext::ScreenIdentifier& id);
    osg::GraphicsContext::Traits* getTraits(const osg::GraphicsContext::ScreenIdentifier& id);

    // The windows and cameras described under the viewer property node
    // (CameraConfig.cxx). False when a window or camera is rejected.
    bool readCameraConfig(const ZTPropertyNode& viewerNode);

    // The encoders of the video windows, in configuration order.
    const std::vector<osg::ref_ptr<MEncoderCaptureOperation>>& getVideos() const { return _videos; }
    // Ends the drawing threads (no frame is captured any more) and finishes
    // every video (MEncoderCaptureOperation::finish); false when one failed.
    bool finishVideos();

    // The fixed simulation step (zero follows the wall clock) and the
    // simulation time handed to the base class.
    void setTimeStep(const ZTTimeStamp& step) { _timeStep = step; }
    const ZTTimeStamp& getTimeStep() const { return _timeStep; }
    const ZTTimeStamp& getSimulationTime() const { return _simTime; }

    // The default screen with a negative display or screen number made 0.
    static osg::GraphicsContext::ScreenIdentifier defaultScreenIdentifier();

private:
    class _PurgeLevelOfDetailNodesVisitor : public osg::NodeVisitor {
    public:
        _PurgeLevelOfDetailNodesVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::PagedLOD& node) override;
        void apply(osg::ProxyNode& node) override;
    };

    ZTSharedPtr<Renderer> _renderer;
    std::vector<ZTSharedPtr<Drawable>> _drawables;
    std::vector<ZTSharedPtr<SlaveCamera>> _slaveCameras;
    osg::ref_ptr<osgDB::Options> _readerWriterOptions;
    osg::ref_ptr<osg::Group> _sceneDataGroup;
    std::vector<osg::ref_ptr<MEncoderCaptureOperation>> _videos;
    ZTTimeStamp _timeStep;
    ZTTimeStamp _simTime;
    bool _listenerFaultLogged = false;
};

// The time step of a frame rate: whole seconds and the fraction's
// nanoseconds, truncated.
ZTTimeStamp timeStepOfFrameRate(int framesPerSecond);

} // namespace ovviewer
