// ovviewer: shows 3D models, scenery files or the whole earth in the
// windows and cameras of its configuration, optionally recording video.
#include <cstdlib>
#include <string>
#include <vector>

#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgGA/DriveManipulator>
#include <osgGA/FlightManipulator>
#include <osgGA/KeySwitchMatrixManipulator>
#include <osgGA/StateSetManipulator>
#include <osgGA/TerrainManipulator>
#include <osgGA/TrackballManipulator>
#include <osgViewer/ViewerEventHandlers>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ResourceManager.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include "ArgumentTable.hxx"
#include "ReaderOptions.hxx"
#include "Renderer.hxx"
#include "Viewer.hxx"

namespace {

const char* const kProblemsRoot = "Probably OV_ROOT is not properly set.";

// The database pager, telling whether its threads were started.
class Pager : public osgDB::DatabasePager {
public:
    bool threadsStarted() const { return _startThreadCalled; }
};

ZTPath dataRootOf(ovviewer::ArgumentTable& arguments)
{
    std::string value;
    if (arguments.readValue("--ov-root", value)) return ZTPath::fromLocal8Bit(value.c_str());
    if (std::getenv("OV_ROOT")) return ZTPath::fromEnv("OV_ROOT", ZTPath());
    return ZTPath(OVVIEWER_DATA_DIR);
}

ZTPath sceneryPathOf(ovviewer::ArgumentTable& arguments, const ZTPath& dataRoot)
{
    std::string value;
    if (arguments.readValue("--ov-scenery", value)) return ZTPath::fromLocal8Bit(value.c_str());
    if (std::getenv("OV_SCENERY")) return ZTPath::fromEnv("OV_SCENERY", ZTPath());
    return dataRoot / "Scenery";
}

int run(ovviewer::ArgumentTable& arguments)
{
    ztlog().setLogClasses(ZT_ALL);
    ztlog().setLogPriority(ZT_ALERT);

    const ZTPath dataRoot = dataRootOf(arguments);
    const ZTPath sceneryPath = sceneryPathOf(arguments, dataRoot);

    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    try {
        readProperties(dataRoot / "defaults.xml", props.get());
    } catch (...) {
        props->setStringValue("sim/startup/season", "summer");
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Problems loading Orvane preferences.\n" << kProblemsRoot);
    }

    std::string value;
    if (arguments.readValue("--config", value)) {
        try {
            readProperties(ZTPath::fromLocal8Bit(value.c_str()), props.get());
        } catch (...) {
            ZT_LOG(ZT_GENERAL, ZT_ALERT, "Problems loading config file \"" << value << "\" given on the command line.");
        }
    }
    std::string propName, propValue;
    if (arguments.readProperty("--prop", propName, propValue)) props->setStringValue(propName, propValue);
    std::string rendererConfig;
    arguments.readValue("--renderer", rendererConfig);
    if (arguments.readFlag("--hla")) props->setStringValue("hla/federate/federation", "rti:///Orvane");
    if (arguments.readValue("--federation", value)) props->setStringValue("hla/federate/federation", value);

    osg::ref_ptr<ovviewer::Viewer> viewer = new ovviewer::Viewer(arguments);
    if (!rendererConfig.empty()) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "Unknown renderer configuration \"" << rendererConfig << "\" given on the command line.");
        return 1;
    }
    viewer->setRenderer(new ovviewer::Renderer);

    if (const ZTPropertyNode* viewerNode = props->getChild("viewer", 0, false)) {
        if (!viewer->readCameraConfig(*viewerNode)) {
            ZT_LOG(ZT_GENERAL, ZT_ALERT, "Reading camera configuration failed.");
            return 1;
        }
    }

    osg::ref_ptr<osgGA::KeySwitchMatrixManipulator> manipulator = new osgGA::KeySwitchMatrixManipulator;
    manipulator->addMatrixManipulator('1', "Trackball", new osgGA::TrackballManipulator);
    manipulator->addMatrixManipulator('2', "Flight", new osgGA::FlightManipulator);
    manipulator->addMatrixManipulator('3', "Drive", new osgGA::DriveManipulator);
    manipulator->addMatrixManipulator('4', "Terrain", new osgGA::TerrainManipulator);
    viewer->setCameraManipulator(manipulator.get(), true);

    viewer->addEventHandler(new osgGA::StateSetManipulator(viewer->getSceneDataGroup()->getOrCreateStateSet()));
    viewer->addEventHandler(new osgViewer::HelpHandler);
    viewer->addEventHandler(new osgViewer::StatsHandler);
    viewer->addEventHandler(new osgViewer::ThreadingHandler);
    viewer->addEventHandler(new osgViewer::LODScaleHandler);
    viewer->addEventHandler(new osgViewer::ScreenCaptureHandler(nullptr, 1));
    viewer->addEventHandler(new osgViewer::WindowSizeHandler);

    osg::ref_ptr<Pager> pager = new Pager;
    viewer->setDatabasePager(pager.get());
    pager->setUpThreads(1, 1);

    zentor::ResourceManager::instance()->addBasePath(dataRoot, 0);
    zentor::ModelRegistry::instance();
    ZTModelLib::setPropertyRoot(props.get());
    ZTRenderFeatures::instance()->setTextureCompression(0);

    ZTSharedPtr<ZTMaterialLib> materialLib = new ZTMaterialLib;
    try {
        materialLib->load(dataRoot, dataRoot / "Materials/default/materials.xml", props.get());
    } catch (...) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Problems loading Orvane materials.\n" << kProblemsRoot);
    }
    ZTModelLib::init(dataRoot.local8BitStr(), props.get());

    osg::ref_ptr<ZTReaderWriterOptions> options =
        ovviewer::createReaderWriterOptions(dataRoot, sceneryPath, materialLib.get(), props.get());
    viewer->setReaderWriterOptions(options.get());

    arguments.reportUnknownOptions();

    if (props->getNode("hla/federate/federation"))
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Unable to enter HLA/RTI viewer mode: HLA/RTI disabled at compile time.");

    osg::ref_ptr<osg::Node> node;
    std::vector<std::string> files = arguments.getPositionalArguments();
    if (files.empty()) {
        options->setPluginStringData(zentor::pluginkeys::OV_EARTH, "ON");
        node = osgDB::readRefNodeFile("w180s90-360x180.zpt", options.get());
    } else {
        node = osgDB::readRefNodeFiles(files, options.get());
    }
    if (!node.valid()) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, arguments.getProgramName() << ": No data loaded");
        return 1;
    }
    viewer->insertSceneData(node.get());
    viewer->home();
    int result = viewer->run();
    // A viewer whose windows could not be opened showed nothing: that is
    // no success, whatever the frame loop answered.
    if (!viewer->isRealized()) result = 1;
    // The pager's threads (started at its first request) end here and are
    // joined: cancelling alone leaves them unwaited.
    const bool pagerStarted = pager->threadsStarted();
    pager->cancel();
    if (pagerStarted)
        for (unsigned i = 0; i < pager->getNumDatabaseThreads(); ++i) pager->getDatabaseThread(i)->join();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    ovviewer::ArgumentTable arguments(argc, argv);
    return run(arguments);
}
