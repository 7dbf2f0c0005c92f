// The model readers against peers on the same input:
//   glb100kTriangles: a 10^5-triangle glb through the glTF reader, against
//     the same geometry as a plain geode in .osgb through osgdb_osg's reader;
//   wrapper100: an XML wrapper of 100 sub-models of one cached AC model
//     through the model registry, against 100 plain registry loads of it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <scene_gltf/gltf_writer.hxx>
#include <support/ratio_reporter.hxx>
#include <support/scratch_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/ReaderWriterGLTF.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// Two independent comparisons share one scratch folder. For the first, a grid is built in memory
// and written both as a glb and as an .osgb, so each reader gets the same arrays. For the second,
// a one-quad AC model and an XML file that refers to it a hundred times are written, and one load
// of the XML is set against a hundred loads of the model. Each pair of files is written on first
// use and kept for later calls.
constexpr int kGrid = 224; // 224 x 224 squares, two triangles each

const std::string& scratch()
{
    return ztbench::scratchDir("zt-bench-readers");
}

// Flat arrays that go into both formats: three floats per vertex and three indices per triangle.
// For this grid that is 50625 vertices (151875 floats) and 100352 triangles (301056 indices).
struct Grid {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
};

Grid grid()
{
    Grid g;
    // Row by row, so vertex (i, j) has index j * 225 + i. The height repeats in five steps: i = 1,
    // j = 0 gives 7 % 5 = 2, so 0.2.
    for (int j = 0; j <= kGrid; ++j)
        for (int i = 0; i <= kGrid; ++i)
            g.vertices.insert(g.vertices.end(), {float(i), float((i * 7 + j * 13) % 5) * 0.1f, float(j)});
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            // Corners of one square, with c and d one row further on than a and b. The last square
            // ends at index 50624, the last vertex.
            const std::uint32_t a = j * (kGrid + 1) + i, b = a + 1, c = a + kGrid + 1, d = c + 1;
            // Two triangles that meet along the diagonal from a to d, with the same winding.
            g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
        }
    return g;
}

// The grid as a glb and as an .osgb geode with the same arrays, once.
void writeGridFiles()
{
    // The glb and .osgb benchmarks both call this, in whatever order they are selected, so the
    // first caller writes both files.
    static bool written = false;
    if (written) return;
    written = true;
    const Grid g = grid();
    gltftest::Document doc;
    // The count is in vertices, not floats, hence the division by 3: 151875 / 3 = 50625.
    const int pos = doc.addAccessor(doc.addView(g.vertices), 5126, g.vertices.size() / 3, "VEC3");
    // Here each number is an element by itself, so the array size is the count.
    const int idx = doc.addAccessor(doc.addView(g.indices), 5125, g.indices.size(), "SCALAR");
    doc.json["materials"] = {{{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 1}}}}}};
    // The primitive refers to its data by accessor number, so both accessors have to be added
    // before this is written.
    doc.json["meshes"] = {{{"primitives", {{{"attributes", {{"POSITION", pos}}}, {"indices", idx}, {"material", 0}}}}}};
    doc.json["nodes"] = {{{"name", "grid"}, {"mesh", 0}}};
    doc.json["scenes"] = {{{"nodes", {0}}}};
    doc.writeGLB(scratch() + "/grid.glb");

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // Takes three floats at a time to rebuild the vertices in the same order, which lets the index
    // list be used unchanged.
    for (std::size_t i = 0; i < g.vertices.size(); i += 3)
        vertices->push_back(osg::Vec3(g.vertices[i], g.vertices[i + 1], g.vertices[i + 2]));
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawElementsUInt(GL_TRIANGLES, g.indices.begin(), g.indices.end()));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    osgDB::writeNodeFile(*geode, scratch() + "/grid.osgb");
}

void glb_zentor(benchmark::State& state)
{
    writeGridFiles();
    // The registry is created ahead of the loop, and the glTF reader is then called directly,
    // without osgDB's registry or its object cache.
    zentor::ModelRegistry::instance();
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    zentor::ReaderWriterGLTF reader;
    for (auto _ : state) {
        osgDB::ReaderWriter::ReadResult result = reader.readNode(scratch() + "/grid.glb", options.get());
        if (!result.validNode()) state.SkipWithError("glb not read");
        benchmark::DoNotOptimize(result.getNode());
    }
}

void glb_osgb(benchmark::State& state)
{
    writeGridFiles();
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // Keeps osgDB from answering later passes out of its object cache.
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osgDB::Registry* registry = osgDB::Registry::instance();
    for (auto _ : state) {
        osgDB::ReaderWriter::ReadResult result =
            registry->readNodeImplementation(scratch() + "/grid.osgb", options.get());
        if (!result.validNode()) state.SkipWithError("osgb not read");
        benchmark::DoNotOptimize(result.getNode());
    }
}

// A unit square as a single four-sided surface, small enough that loading costs are mostly
// overhead per model and not geometry.
const char* const kBox = R"(AC3Db
MATERIAL "grey" rgb 0.8 0.8 0.8  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  shi 0  trans 0
OBJECT world
kids 1
OBJECT poly
name "box"
numvert 4
0 0 0
1 0 0
1 1 0
0 1 0
numsurf 1
SURF 0x10
mat 0
refs 4
0 0 0
1 1 0
2 1 1
3 0 1
kids 0
)";

void writeWrapper()
{
    static bool written = false;
    if (written) return;
    written = true;
    // The temporary stream is closed at the end of this statement, so the model is complete on
    // disk.
    std::ofstream(scratch() + "/box.ac") << kBox;
    std::ofstream out(scratch() + "/wrapper100.xml");
    out << "<?xml version=\"1.0\"?>\n<PropertyList>\n";
    // Each sub-model names the same box.ac, which lies beside the XML file, and moves it by its
    // own number in metres, from 0 to 99 along x. The differing offsets make every entry a
    // placement of its own.
    for (int i = 0; i < 100; ++i)
        out << "<model><name>m" << i << "</name><path>box.ac</path><offsets><x-m>" << i
            << "</x-m></offsets></model>\n";
    out << "</PropertyList>\n";
}

void wrapper_zentor(benchmark::State& state)
{
    writeWrapper();
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    for (auto _ : state) {
        // One call covers parsing the XML and placing all hundred sub-models.
        osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel(scratch() + "/wrapper100.xml", root.get());
        if (!node) state.SkipWithError("wrapper not read");
        benchmark::DoNotOptimize(node.get());
    }
}

void wrapper_registryLoads(benchmark::State& state)
{
    writeWrapper();
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    for (auto _ : state) {
        // A hundred loads make up one iteration, so that its time can be set directly against one
        // load of the wrapper.
        for (int i = 0; i < 100; ++i) {
            osg::ref_ptr<osg::Node> node = ZTModelLib::loadModel(scratch() + "/box.ac", root.get());
            if (!node) state.SkipWithError("model not read");
            benchmark::DoNotOptimize(node.get());
        }
    }
}

} // namespace

// Names before the slash form the groups: glb against .osgb, and wrapper against repeated loads.
BENCHMARK(glb_zentor)->Name("glb100kTriangles/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(glb_osgb)->Name("glb100kTriangles/osgdb_osgb")->Unit(benchmark::kMillisecond);
BENCHMARK(wrapper_zentor)->Name("wrapper100/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(wrapper_registryLoads)->Name("wrapper100/registry_loads")->Unit(benchmark::kMillisecond);

ZT_BENCHMARK_MAIN_WITH_RATIOS()
