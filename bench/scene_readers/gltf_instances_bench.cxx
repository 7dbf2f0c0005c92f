// glTF instancing against a peer on the same graph:
//   glbInstances4096: a glb of 4096 nodes that all name one mesh through the
//     glTF reader, against the graph it gives (4096 transforms and groups
//     over one shared geode) as .osgb through osgdb_osg's reader. The ratio
//     shows what an instance costs beyond its transform and group.
#include <benchmark/benchmark.h>

#include <string>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <scene_gltf/gltf_writer.hxx>
#include <support/scratch_dir.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/ReaderWriterGLTF.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// Two files describing the same graph are written once, on the first call from either benchmark,
// and each benchmark then reads its own file over and over. The triangle is stored a single time
// in both, so the time goes mainly into the 4096 nodes around it. Both sides read without a cached
// result, because a cache hit would hide the cost per node.
constexpr int kInstances = 4096;

const std::string& scratch() { return ztbench::scratchDir("zt-bench-readers"); }

// The glb and the .osgb of the same instanced graph, once.
void writeInstanceFiles()
{
    // Both benchmarks call this, and the library may enter each of them more than once; only the
    // first call writes.
    static bool written = false;
    if (written) return;
    written = true;
    // Supplies the buffers and the one mesh; its nodes and scenes are replaced below.
    gltftest::Document doc = gltftest::triangle();
    doc.json["nodes"] = nlohmann::json::array();
    // The outer braces make an array with one scene object in it, hence scenes[0] in the loop.
    doc.json["scenes"] = {{{"nodes", nlohmann::json::array()}}};
    for (int i = 0; i < kInstances; ++i) {
        // Lays the instances out in rows of 64, giving a 64 x 64 field: i = 130 lands at (2, 2,
        // 0).
        doc.json["nodes"].push_back({{"mesh", 0}, {"translation", {i % 64, i / 64, 0}}});
        // Nodes are appended in order, so node i has index i and can be listed as a root of the
        // scene straight away.
        doc.json["scenes"][0]["nodes"].push_back(i);
    }
    doc.writeGLB(scratch() + "/instances.glb");

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(-0.8f, -0.8f, 0.0f));
    vertices->push_back(osg::Vec3(0.8f, -0.8f, 0.0f));
    vertices->push_back(osg::Vec3(0.0f, 0.8f, 0.0f));
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    // One geode for all instances. Making one per transform would store and read the triangle 4096
    // times.
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (int i = 0; i < kInstances; ++i) {
        // The same placement as the glb's node i.
        osg::ref_ptr<osg::MatrixTransform> transform =
            new osg::MatrixTransform(osg::Matrix::translate(i % 64, i / 64, 0));
        // This extra group has no effect on the picture; it mirrors the level that the glTF reader
        // puts between transform and geode.
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->addChild(geode.get());
        transform->addChild(group.get());
        root->addChild(transform.get());
    }
    osgDB::writeNodeFile(*root, scratch() + "/instances.osgb");
}

void instances_zentor(benchmark::State& state)
{
    writeInstanceFiles();
    // Creates the model registry before the loop, so its setup is not counted in the first read.
    zentor::ModelRegistry::instance();
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    // The reader is called directly and not through the osgDB registry, so no object cache stands
    // between the loop and the parsing.
    zentor::ReaderWriterGLTF reader;
    for (auto _ : state) {
        osgDB::ReaderWriter::ReadResult result = reader.readNode(scratch() + "/instances.glb", options.get());
        if (!result.validNode()) state.SkipWithError("glb not read");
        benchmark::DoNotOptimize(result.getNode());
    }
}

void instances_osgb(benchmark::State& state)
{
    writeInstanceFiles();
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // Forces the file to be read and the graph rebuilt in each pass.
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osgDB::Registry* registry = osgDB::Registry::instance();
    for (auto _ : state) {
        osgDB::ReaderWriter::ReadResult result =
            registry->readNodeImplementation(scratch() + "/instances.osgb", options.get());
        if (!result.validNode()) state.SkipWithError("osgb not read");
        benchmark::DoNotOptimize(result.getNode());
    }
}

} // namespace

BENCHMARK(instances_zentor)->Name("glbInstances4096/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(instances_osgb)->Name("glbInstances4096/osgdb_osgb")->Unit(benchmark::kMillisecond);
