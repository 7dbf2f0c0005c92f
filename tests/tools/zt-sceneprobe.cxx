// zt-sceneprobe: loads files through the model registry the way the viewer
// does and prints what came back, for the scene tests.
//
//   zt-sceneprobe [--data DIR] [--bvh-off] [--vertices] [--registry] [--cache DIR]
//                 [--image] FILE...
//
// --data DIR   registers DIR as the data root (ZTModelLib::init)
// --bvh-off    "Zentor::BOUNDINGVOLUMES" = "OFF" on the registry's default options
// --vertices   prints every vertex of every geometry
// --registry   prints whether the model registry is osgDB's read-file callback,
//              the extensions with a node callback and every reader osgDB knows
// --image      the files that follow are read as images
// --cache DIR  switches the DDS texture cache on, in DIR
//
// A node tree is printed one node per line, indented by two blanks per
// level: the class name, the name in double quotes and, for a node with
// scene user data, "bvh=" and the class of its bounding-volume node.
// Drawables follow their geode one level deeper. Exit status: 0 when every
// file loaded, 1 otherwise.
#include <cxxabi.h>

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
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/bvh/BVHNode.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace {

bool g_printVertices = false;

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

void printNode(const osg::Node& node, int depth)
{
    std::cout << std::string(2 * depth, ' ') << node.className() << " \"" << node.getName()
              << "\"" << bvhText(node) << "\n";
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

} // namespace

int main(int argc, char** argv)
{
    bool images = false;
    bool ok = true;
    std::vector<std::pair<std::string, bool>> work; // file, as image
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            ZTModelLib::init(argv[++i], nullptr);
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
        } else if (arg == "--image") {
            images = true;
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
        osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel(file, nullptr);
        if (!node) {
            std::cout << "FILE " << file << ": failed\n";
            ok = false;
            continue;
        }
        std::cout << "FILE " << file << "\n";
        printNode(*node, 1);
    }
    std::cout.flush();
    return ok ? 0 : 1;
}
