#include "Program.hxx"

#include <optional>
#include <string>
#include <vector>

#include <osg/CoordinateSystemNode>
#include <osgDB/ReadFile>
#include <osgGA/DriveManipulator>
#include <osgGA/FlightManipulator>
#include <osgGA/KeySwitchMatrixManipulator>
#include <osgGA/StateSetManipulator>
#include <osgGA/TerrainManipulator>
#include <osgGA/TrackballManipulator>
#include <osgTerrain/Terrain>
#include <osgViewer/ViewerEventHandlers>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/SceneStartup.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include "ArgumentTable.hxx"
#include "ReaderOptions.hxx"
#include "Renderer.hxx"
#include "ScreenshotOperation.hxx"

namespace ovviewer {

namespace {

// The value of an option of the command line, when given.
std::optional<std::string> optionValue(ArgumentTable& arguments, const std::string& option)
{
    std::string value;
    if (arguments.readValue(option, value)) return value;
    return std::nullopt;
}

// Whether a loaded scene holds VirtualPlanetBuilder terrain: a terrain node
// that the model registry gave the VirtualPlanetBuilder tile technique.
class FindVPBTerrain : public osg::NodeVisitor {
public:
    FindVPBTerrain() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::CoordinateSystemNode& node) override
    {
        auto* terrain = dynamic_cast<osgTerrain::Terrain*>(&node);
        if (terrain && dynamic_cast<zentor::VPBTechnique*>(terrain->getTerrainTechniquePrototype())) found = true;
        if (!found) traverse(node);
    }
    void apply(osg::Node& node) override
    {
        if (!found) traverse(node);
    }
    bool found = false;
};

// The VirtualPlanetBuilder switch of the rendering features, with the
// property that tells the rest of the program about it.
void useVPBTerrain(ZTPropertyNode* props)
{
    ZTRenderFeatures::instance()->setVPBActive(true);
    props->setBoolValue("/scenery/use-vpb", true);
}

} // namespace

Program::Program(ArgumentTable& arguments) : _arguments(arguments) {}

Program::~Program()
{
    stopPager();
    _options = nullptr;
    _materialLib = nullptr;
    _pager = nullptr;
    _viewer = nullptr;
    _props = nullptr;
}

bool Program::start()
{
    ArgumentTable& arguments = _arguments;
    ztlog().setLogClasses(ZT_ALL);
    ztlog().setLogPriority(ZT_ALERT);

    _dataRoot = ZTPath::fromLocal8Bit(
        zentor::sceneDataRootText(optionValue(arguments, "--ov-root"), OVVIEWER_DATA_DIR).c_str());
    _sceneryPath = zentor::sceneSceneryPath(optionValue(arguments, "--ov-scenery"), _dataRoot);

    _props = new ZTPropertyNode;
    zentor::readSceneDefaults(_dataRoot, _props.get());

    std::string value;
    if (arguments.readValue("--config", value)) {
        try {
            readProperties(ZTPath::fromLocal8Bit(value.c_str()), _props.get());
        } catch (...) {
            ZT_LOG(ZT_GENERAL, ZT_ALERT, "Problems loading config file \"" << value << "\" given on the command line.");
        }
    }
    std::string propName, propValue;
    if (arguments.readProperty("--prop", propName, propValue)) _props->setStringValue(propName, propValue);
    std::string rendererConfig;
    arguments.readValue("--renderer", rendererConfig);
    if (arguments.readFlag("--hla")) _props->setStringValue("hla/federate/federation", "rti:///Orvane");
    if (arguments.readValue("--federation", value)) _props->setStringValue("hla/federate/federation", value);

    _viewer = new Viewer(arguments);
    if (!rendererConfig.empty()) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "Unknown renderer configuration \"" << rendererConfig << "\" given on the command line.");
        return false;
    }
    _viewer->setRenderer(new Renderer);

    if (const ZTPropertyNode* viewerNode = _props->getChild("viewer", 0, false)) {
        if (!_viewer->readCameraConfig(*viewerNode)) {
            ZT_LOG(ZT_GENERAL, ZT_ALERT, "Reading camera configuration failed.");
            return false;
        }
    }

    osg::ref_ptr<osgGA::KeySwitchMatrixManipulator> manipulator = new osgGA::KeySwitchMatrixManipulator;
    manipulator->addMatrixManipulator('1', "Trackball", new osgGA::TrackballManipulator);
    manipulator->addMatrixManipulator('2', "Flight", new osgGA::FlightManipulator);
    manipulator->addMatrixManipulator('3', "Drive", new osgGA::DriveManipulator);
    manipulator->addMatrixManipulator('4', "Terrain", new osgGA::TerrainManipulator);
    _viewer->setCameraManipulator(manipulator.get(), true);

    _viewer->addEventHandler(new osgGA::StateSetManipulator(_viewer->getSceneDataGroup()->getOrCreateStateSet()));
    _viewer->addEventHandler(new osgViewer::HelpHandler);
    _viewer->addEventHandler(new osgViewer::StatsHandler);
    _viewer->addEventHandler(new osgViewer::ThreadingHandler);
    _viewer->addEventHandler(new osgViewer::LODScaleHandler);
    // Screenshots as the library names them, written as PNG through a
    // temporary name; a failed one is logged and the viewer goes on. They
    // are taken of a window that does not record video.
    _viewer->addEventHandler(new ScreenshotHandler(new ScreenshotOperation, 1));
    _viewer->addEventHandler(new osgViewer::WindowSizeHandler);

    _pager = new zentor::JoinedDatabasePager;
    _viewer->setDatabasePager(_pager.get());
    _pager->setUpThreads(1, 1);

    ZTRenderFeatures::instance()->setTextureCompression(0);
    _materialLib = zentor::startSceneLibraries(_dataRoot, _dataRoot.local8BitStr(), _props.get());

    _options = createReaderWriterOptions(_dataRoot, _sceneryPath, _materialLib.get(), _props.get());
    _viewer->setReaderWriterOptions(_options.get());

    arguments.reportUnknownOptions();

    if (_props->getNode("hla/federate/federation"))
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Unable to enter HLA/RTI viewer mode: HLA/RTI disabled at compile time.");

    // VirtualPlanetBuilder terrain needs the switch before its tiles are
    // built (their material atlases) and before the scenery files that feed
    // them are read (their roads and coastlines): "/scenery/use-vpb" sets it
    // for the whole run; a database of such terrain among the loaded files
    // sets it too, before its first frame builds the tiles.
    if (_props->getBoolValue("/scenery/use-vpb", false)) useVPBTerrain(_props.get());

    osg::ref_ptr<osg::Node> node;
    std::vector<std::string> files = arguments.getPositionalArguments();
    if (files.empty()) {
        _options->setPluginStringData(zentor::pluginkeys::OV_EARTH, "ON");
        node = osgDB::readRefNodeFile("w180s90-360x180.zpt", _options.get());
    } else {
        node = osgDB::readRefNodeFiles(files, _options.get());
    }
    if (!node.valid()) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, arguments.getProgramName() << ": No data loaded");
        return false;
    }
    if (!ZTRenderFeatures::instance()->getVPBActive()) {
        FindVPBTerrain finder;
        node->accept(finder);
        if (finder.found) useVPBTerrain(_props.get());
    }
    _viewer->insertSceneData(node.get());
    _viewer->home();
    return true;
}

int Program::run()
{
    int result = _viewer->run();
    // A viewer whose windows could not be opened showed nothing: that is
    // no success, whatever the frame loop answered.
    if (!_viewer->isRealized()) result = 1;
    // A video the encoder did not finish whole is a failed run too.
    if (!_viewer->finishVideos()) result = 1;
    stopPager();
    return result;
}

void Program::stopPager()
{
    if (!_pager.valid() || _pagerStopped) return;
    _pagerStopped = true;
    _pager->stop();
}

} // namespace ovviewer
