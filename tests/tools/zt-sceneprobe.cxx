// zt-sceneprobe: loads files through the model registry the way the viewer
// does and prints what came back, for the scene tests.
//
//   zt-sceneprobe [--data DIR] [--bvh-off] [--vertices] [--registry] [--cache DIR]
//                 [--image] [--masks] [--prop PATH=VALUE]... [--time T]...
//                 [--map NAME X Y Z]... FILE...
//
// --data DIR   registers DIR as the data root (ZTModelLib::init)
// --bvh-off    "Zentor::BOUNDINGVOLUMES" = "OFF" on the registry's default options
// --vertices   prints every vertex of every geometry
// --registry   prints whether the model registry is osgDB's read-file callback,
//              the extensions with a node callback and every reader osgDB knows
// --image      the files that follow are read as images
// --cache DIR  switches the DDS texture cache on, in DIR
// --set P=V    sets property P of the probe's property root (the root of
//              every load) to V before the loads
// --after P=V  after a file is loaded and printed: sets P to V, runs an
//              update traversal and prints the tree again under "AFTER"
// --update     runs an update traversal over each model before printing it
// --reports    prints each failure report: "REPORT <code> <type> <details> | <path>"
// --model-data prints what the model-data callback hears of each XML model:
//              "MODEL-DATA <path>", then "interior-path <path>" per skipped
//              interior sub-model
// --masks      prints each node's mask ("mask=0x...") after its name
// --prop PATH=VALUE  sets a number in the property tree the models load with
// --time T     after loading, one update traversal and one cull traversal by
//              the effect cull visitor (culling nothing away, drawing nothing)
//              at simulation time T; repeatable, in order
// --map NAME X Y Z   prints "MAP NAME x y z" with the point (X, Y, Z) of the
//              first group named NAME taken into the model's frame
// --materials FILE  loads the material library FILE (after --data) into the
//              registry's default options, as the viewer does for scenery
// --scenery D  STG tiles are found under D (suffixes Terrain and Objects,
//              rough and detailed ranges 9000 and 1500 m)
// --page       pages in every paged LOD child of the loaded tree through the
//              LOD's own options, as the database pager would, before printing
// --expire     after --page: drops the paged children as the pager does
//              after their expiry, pages them in again and prints the tree
//              once more under "REREAD"
//
// A node tree is printed one node per line, indented by two blanks per
// level: the class name, the name in double quotes and, for a node with
// scene user data, "bvh=" and the class of its bounding-volume node; for a
// switch, "values=" and the on/off value of each child (1 or 0).
// Drawables follow their geode one level deeper. Exit status: 0 when every
// file loaded, 1 otherwise.
#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <iostream>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Image>
#include <osg/FrameStamp>
#include <osgDB/ReadFile>
#include <osg/PagedLOD>
#include <osg/Switch>
#include <osgDB/Registry>
#include <osgUtil/UpdateVisitor>

#include <tests/support/cull_setup.hxx>

#include <zentor/bvh/BVHNode.hxx>
#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/animation.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <zentor/structure/exception.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace {

bool g_printVertices = false;
bool g_printMasks = false;

std::string maskText(const osg::Node& node)
{
    if (!g_printMasks) return {};
    char text[32];
    std::snprintf(text, sizeof text, " mask=0x%x", node.getNodeMask());
    return text;
}

void runAt(osg::Node& node, double t, unsigned frame)
{
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setFrameNumber(frame);
    stamp->setSimulationTime(t);
    osgUtil::UpdateVisitor update;
    update.setFrameStamp(stamp.get());
    update.setTraversalNumber(frame);
    node.accept(update);
    osg::ref_ptr<zentor::EffectCullVisitor> cull = new zentor::EffectCullVisitor;
    cull->setFrameStamp(stamp.get());
    cull->setTraversalNumber(frame);
    cull->setCullingMode(osg::CullSettings::NO_CULLING);
    zttest::CullSetup().cull(cull.get(), &node);
}

struct MapRequest {
    std::string name;
    osg::Vec3d point;
};

void printMapped(osg::Node& model, const MapRequest& request)
{
    FindGroupVisitor find(request.name);
    model.accept(find);
    std::cout << "MAP " << request.name;
    if (!find.getGroup()) {
        std::cout << " not found\n";
        return;
    }
    const osg::NodePathList paths = find.getGroup()->getParentalNodePaths(&model);
    const osg::Vec3d p = request.point * osg::computeLocalToWorld(paths.at(0));
    auto clean = [](double v) { return std::fabs(v) < 1e-9 ? 0.0 : v; };
    std::cout << " " << clean(p.x()) << " " << clean(p.y()) << " " << clean(p.z()) << "\n";
}

std::string bvhText(const osg::Node& node)
{
    const zentor::ZTSceneUserData* data = zentor::ZTSceneUserData::find(&node);
    if (!data) return {};
    const zentor::BVHNode* bvh = data->getBVHNode();
    if (!bvh) return " bvh=none";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(*bvh).name(), nullptr, nullptr, &status), std::free);
    return std::string(" bvh=") + (status == 0 ? name.get() : typeid(*bvh).name());
}

void printDrawable(const osg::Drawable& drawable, int depth)
{
    std::cout << std::string(2 * depth, ' ') << drawable.className() << " \""
              << drawable.getName() << "\"";
    const osg::Geometry* geometry = drawable.asGeometry();
    const auto* vertices =
        geometry ? dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray()) : nullptr;
    if (vertices) std::cout << " vertices=" << vertices->size();
    std::cout << "\n";
    if (vertices && g_printVertices)
        for (const osg::Vec3& v : *vertices)
            std::cout << std::string(2 * depth + 2, ' ') << v.x() << " " << v.y() << " " << v.z()
                      << "\n";
}

std::string switchText(const osg::Node& node)
{
    const osg::Switch* sw = dynamic_cast<const osg::Switch*>(&node);
    if (!sw) return {};
    std::string text = " values=";
    for (unsigned i = 0; i < sw->getNumChildren(); ++i) text += sw->getValue(i) ? '1' : '0';
    return text;
}

void printNode(const osg::Node& node, int depth)
{
    std::cout << std::string(2 * depth, ' ') << node.className() << " \"" << node.getName()
              << "\"" << maskText(node) << bvhText(node) << switchText(node) << "\n";
    if (const osg::Geode* geode = node.asGeode()) {
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            printDrawable(*geode->getDrawable(i), depth + 1);
        return;
    }
    if (const osg::Group* group = node.asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            printNode(*group->getChild(i), depth + 1);
}

void printRegistry()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    zentor::ModelRegistry* models = zentor::ModelRegistry::instance();
    std::cout << "read-file callback: "
              << (registry->getReadFileCallback() == models ? "model registry" : "other") << "\n";
    for (const char* ext : {"xml", "gltf", "glb", "zpt", "stg", "ac", "ive", "obj", "osgb",
                            "osgt", "bqx"})
        std::cout << "node callback " << ext << ": "
                  << (models->getNodeCallback(ext) ? "yes" : "no") << "\n";
    for (const auto& rw : registry->getReaderWriterList())
        for (const auto& ext : rw->supportedExtensions())
            std::cout << "reader " << ext.first << ": \"" << ext.second << "\" ("
                      << rw->className() << ")\n";
}

// Hears of each XML model the registry loads.
class ProbeModelData : public ZTModelData {
public:
    void modelLoaded(const std::string& path, ZTPropertyNode* properties, osg::Node*) override
    {
        std::cout << "MODEL-DATA " << path << "\n";
        if (!properties) return;
        for (const auto& interior : properties->getChildren("interior-path"))
            std::cout << "interior-path " << interior->getStringValue() << "\n";
    }
    ZTModelData* clone() const override { return new ProbeModelData; }
    ErrorContext errorContext() const override { return {}; }
};

void setProperty(ZTPropertyNode* root, const std::string& assignment)
{
    const auto eq = assignment.find('=');
    if (eq == std::string::npos) return;
    root->setStringValue(assignment.substr(0, eq), assignment.substr(eq + 1));
}

// Reads every missing child of every paged LOD below the node, depth first,
// with the LOD's database path and options.
void pageIn(osg::Node& node)
{
    if (auto* lod = dynamic_cast<osg::PagedLOD*>(&node)) {
        for (unsigned i = lod->getNumChildren(); i < lod->getNumFileNames(); ++i) {
            const std::string name = lod->getDatabasePath() + lod->getFileName(i);
            osg::ref_ptr<osg::Node> child = osgDB::readRefNodeFile(
                name, dynamic_cast<const osgDB::Options*>(lod->getDatabaseOptions()));
            if (!child) {
                std::cout << "PAGE " << lod->getFileName(i) << ": failed\n";
                break;
            }
            lod->addChild(child.get());
        }
    }
    if (osg::Group* group = node.asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) pageIn(*group->getChild(i));
}

// Drops the paged children below the node, as the pager does on expiry.
void expire(osg::Node& node)
{
    if (auto* lod = dynamic_cast<osg::PagedLOD*>(&node))
        while (lod->getNumChildren() > 0 && !lod->getFileName(lod->getNumChildren() - 1).empty())
            lod->osg::Group::removeChildren(lod->getNumChildren() - 1, 1);  // keeps the file names
    if (osg::Group* group = node.asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) expire(*group->getChild(i));
}

void update(osg::Node* node)
{
    osgUtil::UpdateVisitor visitor;
    node->accept(visitor);
}

} // namespace

int main(int argc, char** argv)
{
    bool images = false;
    bool ok = true;
    bool runUpdate = false;
    osg::ref_ptr<ProbeModelData> modelData;
    std::vector<std::string> after;
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    ZTModelLib::setPropertyRoot(props.get());
    std::vector<std::pair<std::string, bool>> work; // file, as image
    std::vector<double> times;
    std::vector<MapRequest> maps;
    std::string dataRoot = ".";
    ZTSharedPtr<ZTMaterialLib> materials;
    bool page = false, expiry = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            dataRoot = argv[++i];
            ZTModelLib::init(dataRoot, props.get());
        } else if (arg == "--materials" && i + 1 < argc) {
            materials = new ZTMaterialLib;
            if (!materials->load(ZTPath(dataRoot), ZTPath(argv[++i]), props.get())) {
                std::cout << "MATERIALS " << argv[i] << ": failed\n";
                ok = false;
            }
            zentor::ModelRegistry::instance();
            osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
                zentor::ZTReaderWriterOptions::createFrom(osgDB::Registry::instance()->getOptions());
            options->setMaterialLib(materials.get());
            osgDB::Registry::instance()->setOptions(options.get());
        } else if (arg == "--scenery" && i + 1 < argc) {
            // STG tiles found under the scenery directory, with the usual
            // suffixes and LOD ranges (so that --page reaches their objects).
            zentor::ModelRegistry::instance();
            osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
                zentor::ZTReaderWriterOptions::createFrom(osgDB::Registry::instance()->getOptions());
            options->getDatabasePathList().push_back(argv[++i]);
            options->setScenerySuffixes({"Terrain", "Objects"});
            options->setPropertyRoot(props.get());
            options->setPluginStringData("Zentor::OV_ROOT", dataRoot);
            options->setPluginStringData("Zentor::LOD_RANGE_ROUGH", "9000");
            options->setPluginStringData("Zentor::LOD_RANGE_DETAILED", "1500");
            osgDB::Registry::instance()->setOptions(options.get());
        } else if (arg == "--page") {
            page = true;
        } else if (arg == "--expire") {
            expiry = true;
        } else if (arg == "--bvh-off") {
            zentor::ModelRegistry::instance();
            osgDB::Registry::instance()->getOptions()->setPluginStringData(
                "Zentor::BOUNDINGVOLUMES", "OFF");
        } else if (arg == "--vertices") {
            g_printVertices = true;
        } else if (arg == "--registry") {
            printRegistry();
        } else if (arg == "--cache" && i + 1 < argc) {
            ZTRenderFeatures* features = ZTRenderFeatures::instance();
            features->setTextureCachePath(ZTPath(argv[++i]));
            features->setTextureCacheActive(true);
        } else if (arg == "--set" && i + 1 < argc) {
            setProperty(props.get(), argv[++i]);
        } else if (arg == "--after" && i + 1 < argc) {
            after.emplace_back(argv[++i]);
        } else if (arg == "--update") {
            runUpdate = true;
        } else if (arg == "--reports") {
            zentor::setFailureReportCallback([](zentor::ErrorCode code, zentor::FailureType type,
                                                const std::string& details,
                                                const zt_location& location) {
                std::cout << "REPORT " << code << " " << type << " " << details << " | "
                          << location.getPath() << "\n";
            });
        } else if (arg == "--model-data") {
            modelData = new ProbeModelData;
        } else if (arg == "--image") {
            images = true;
        } else if (arg == "--masks") {
            g_printMasks = true;
        } else if (arg == "--prop" && i + 1 < argc) {
            const std::string assignment = argv[++i];
            const std::size_t eq = assignment.find('=');
            if (eq != std::string::npos)
                props->setDoubleValue(assignment.substr(0, eq),
                                      std::atof(assignment.c_str() + eq + 1));
        } else if (arg == "--time" && i + 1 < argc) {
            times.push_back(std::atof(argv[++i]));
        } else if (arg == "--map" && i + 4 < argc) {
            MapRequest request{argv[i + 1], osg::Vec3d(std::atof(argv[i + 2]),
                                                       std::atof(argv[i + 3]),
                                                       std::atof(argv[i + 4]))};
            maps.push_back(request);
            i += 4;
        } else {
            work.emplace_back(arg, images);
        }
    }
    for (const auto& [file, asImage] : work) {
        if (asImage) {
            osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(file);
            if (!image) {
                std::cout << "IMAGE " << file << ": failed\n";
                ok = false;
                continue;
            }
            std::cout << "IMAGE " << file << ": " << image->s() << "x" << image->t()
                      << " mipmaps=" << image->getNumMipmapLevels() << " name=\""
                      << image->getFileName() << "\"\n";
            continue;
        }
        osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel(file, props.get(), modelData.get());
        if (!node) {
            std::cout << "FILE " << file << ": failed\n";
            ok = false;
            continue;
        }
        if (runUpdate) update(node.get());
        std::cout << "FILE " << file << "\n";
        unsigned frame = 0;
        for (double t : times) runAt(*node, t, ++frame);
        if (page) pageIn(*node);
        printNode(*node, 1);
        for (const MapRequest& request : maps) printMapped(*node, request);
        if (page && expiry) {
            expire(*node);
            pageIn(*node);
            std::cout << "REREAD " << file << "\n";
            printNode(*node, 1);
        }
        if (after.empty()) continue;
        for (const std::string& assignment : after) setProperty(props.get(), assignment);
        update(node.get());
        std::cout << "AFTER " << file << "\n";
        printNode(*node, 1);
    }
    std::cout.flush();
    return ok ? 0 : 1;
}
