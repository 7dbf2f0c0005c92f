// Tree lists and forests against peers in the same run:
//   treeList1M: a gzip tree list of 10^6 lines read into a TreeBin, against
//     `zcat file | awk` summing the same three columns (lines per second);
//   forest100k: frames of 10^5 instanced trees built by createForest, drawn
//     through their effect, against the same quads merged into one plain
//     textured osg::Geometry in a stock osgViewer::Viewer (time per frame).
// Without DISPLAY the program runs itself again under `xvfb-run -a`.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <osg/Geometry>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <scene_trees/forest_fixtures.hxx>
#include <support/gl_offscreen.hxx>
#include <support/ratio_reporter.hxx>
#include <support/scratch_dir.hxx>
#include <support/run_tool.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/tgdb/TreeBin.hxx>

namespace {

constexpr int kLines = 1000000;
constexpr int kSide = 317;  // 317^2 = 100489 trees
constexpr float kSpacing = 12.0f;
// Frames drawn in each timed pass; main divides by the same number to get the time of one frame.
constexpr int kFrames = 20;

const std::string& scratch()
{
    return ztbench::scratchDir("zt-bench-trees");
}

const std::string& treeList()
{
    // The list is written once, on the first call, and both tree-list benchmarks fetch the path
    // before their loops, so making the file is not timed.
    static const std::string path = [] {
        std::string p = scratch() + "/trees.txt.gz";
        std::string text;
        text.reserve(kLines * 24);
        for (int i = 0; i < kLines; ++i) {
            text += std::to_string((i % 1000) * 3.25) + ' ' + std::to_string((i / 1000) * 2.5) + ' ' +
                    std::to_string((i * 7) % 113 * 0.5);
            // Every fifth line has three more columns, so the reader meets both lengths of line.
            // The awk sum takes only the first three columns either way.
            text += (i % 5 == 0) ? " 0 0.1 0.99\n" : "\n";
        }
        zttest::writeGzip(p, text);
        return p;
    }();
    return path;
}

void BM_TreeList1M_zentor(benchmark::State& state)
{
    const std::string path = treeList();
    for (auto _ : state) {
        // A new bin for each pass, so the file is read from the start every time and no trees pile
        // up.
        zentor::TreeBin bin(ZTPath(path), nullptr);
        benchmark::DoNotOptimize(bin.getNumTrees());
    }
    // A rate counter is divided by the elapsed time, so the value is all the lines read over all
    // passes, per second.
    state.counters["lines/s"] = benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeList1M_zentor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeList1M_zcat_awk(benchmark::State& state)
{
    const std::string path = treeList();
    // Starting the shell, zcat and awk is part of each pass.
    for (auto _ : state)
        ztbench::runTool({"sh", "-c", "zcat '" + path + "' | awk '{ s += $1 + $2 + $3; n++ } END { print n, s }'"});
    state.counters["lines/s"] = benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}
// The work is done in child processes, whose processor time is not this process's own, so
// wall-clock time is the measure that fits both sides.
BENCHMARK(BM_TreeList1M_zcat_awk)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- frames -------------------------------------------------------------------

const std::string& treeTexture()
{
    static const std::string path = [] {
        std::string p = scratch() + "/tree.png";
        zttest::writeTexture(p, osg::Vec4ub(0, 180, 0, 255));
        return p;
    }();
    return path;
}

// Each row is shifted by 0 to 2.22 units, so neighbouring rows don't line up: treeAt(2, 9) is at x
// = 24 + 0.37 * 2 = 24.74, y = 108. Both forests take their positions from here and so stand on
// the same spots.
osg::Vec3f treeAt(int i, int j)
{
    return osg::Vec3f(i * kSpacing + 0.37f * float(j % 7), j * kSpacing, 0.0f);
}

// Gives both scenes the same view. The forest is 317 * 12 = 3804 units a side; the eye is about
// 1331 units in front of it and 1712 up, looking at its middle. The far plane at four times the
// side lies well beyond the farthest corner, and the aspect ratio is that of the 640 x 480 target.
void lookAtForest(osg::Camera* camera)
{
    const float size = kSide * kSpacing;
    camera->setViewMatrixAsLookAt(osg::Vec3d(size / 2, -size * 0.35, size * 0.45),
                                  osg::Vec3d(size / 2, size / 2, 0), osg::Vec3d(0, 0, 1));
    camera->setProjectionMatrixAsPerspective(60, 640.0 / 480.0, 10, size * 4);
}

// Draws two frames before the clock starts, so that first-use work such as uploading buffers and
// textures stays out of the measurement. The scene and the camera must be set before this is
// called.
void runFrames(benchmark::State& state, zttest::GLOffscreen& gl)
{
    gl.frame();
    gl.frame();
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f) gl.frame();  // each frame ends with the read-back
}

void BM_Forest100k_zentor(benchmark::State& state)
{
    zttest::GLOffscreen gl(640, 480);
    // With no usable GL context the benchmark is reported as an error and left before anything
    // touches the camera.
    if (!gl.valid()) {
        state.SkipWithError(gl.error().c_str());
        return;
    }
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    zentor::TreeBinList list;
    list.emplace_back(new zentor::TreeBin(nullptr));
    // Refers to the element in the list, so the sizes and trees set below end up in what
    // createForest receives.
    zentor::TreeBin& bin = *list.back();
    // The width of 6 and height of 12 must match the factors applied to the corners in the merged
    // geometry, or the two scenes would cover different areas.
    bin.width = 6.0f;
    bin.height = 12.0f;
    bin.range = 1e6;
    bin.texture = treeTexture();
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) bin.insert(treeAt(i, j));
    osg::ref_ptr<osg::Group> forest = zentor::createForest(list, osg::Matrix::identity(), options.get(), 3);
    // The forest is drawn through effects, which OSG's stock cull visitor knows nothing about, so
    // the camera needs this one before the first frame.
    zentor::installEffectCullVisitor(gl.camera());
    gl.setScene(forest.get());
    lookAtForest(gl.camera());
    runFrames(state, gl);
}
// Three fixed passes of 20 frames, 60 timed frames in all, in place of a count chosen by the
// library; the merged scene gets the same.
BENCHMARK(BM_Forest100k_zentor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Forest100k_merged_geometry(benchmark::State& state)
{
    zttest::GLOffscreen gl(640, 480);
    if (!gl.valid()) {
        state.SkipWithError(gl.error().c_str());
        return;
    }
    // A tree of unit size as two upright quads crossing at the trunk, two triangles each: the
    // first six corners lie in the plane x = 0, the last six in y = 0. The base is at z = 0.
    const osg::Vec3f corners[12] = {{0, -0.5f, 0}, {0, 0.5f, 0}, {0, 0.5f, 1}, {0, -0.5f, 0}, {0, 0.5f, 1}, {0, -0.5f, 1},
                                    {-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 1}, {-0.5f, 0, 0}, {0.5f, 0, 1}, {-0.5f, 0, 1}};
    // Coordinates for one quad. The index v % 6 uses them again for the second, so corner 6 gets
    // the same as corner 0.
    const osg::Vec2f tex[6] = {{0, 0}, {1, 0}, {1, 0.234f}, {0, 0}, {1, 0.234f}, {0, 0.234f}};
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
    vertices->reserve(kSide * kSide * 12);
    texCoords->reserve(kSide * kSide * 12);
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const osg::Vec3f p = treeAt(i, j);
            for (int v = 0; v < 12; ++v) {
                // Scales the unit corners to 3 units either side of the trunk and 12 high, then
                // moves them to the tree's place. That makes 100489 * 12 = 1205868 vertices.
                vertices->push_back(p + osg::Vec3f(corners[v].x() * 6, corners[v].y() * 6, corners[v].z() * 12));
                texCoords->push_back(tex[v % 6]);
            }
        }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    // The vertices are to be drawn from a buffer object, not compiled into a display list.
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    geometry->setVertexArray(vertices.get());
    geometry->setTexCoordArray(0, texCoords.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices->size())));
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(osgDB::readRefImageFile(treeTexture()));
    osg::StateSet* ss = geometry->getOrCreateStateSet();
    ss->setTextureAttributeAndModes(0, texture.get());
    // The geometry has no normals to light it by.
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // The quads have to show from both sides.
    ss->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    gl.setScene(geode.get());
    lookAtForest(gl.camera());
    runFrames(state, gl);
}
BENCHMARK(BM_Forest100k_merged_geometry)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

// The restart under xvfb-run comes before benchmark::Initialize, which takes the flags it knows
// out of argv; the new process needs the full command line.
int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. The variable marks the restarted process, so it can't start
    // itself over and over if it still finds no display.
    if ((!display || !*display) && !std::getenv("ZT_BENCH_UNDER_XVFB")) {
        setenv("ZT_BENCH_UNDER_XVFB", "1", 1);
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1024x768x24")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());  // only returns when xvfb-run cannot run: go on without
    }
    ztlog().setLogLevels(ZT_ALL, ZT_POPUP);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("tree list of 10^6 gzip lines", "BM_TreeList1M_zentor", "BM_TreeList1M_zcat_awk");
    const double ours = reporter.counter("BM_TreeList1M_zentor", "lines/s");
    const double peer = reporter.counter("BM_TreeList1M_zcat_awk", "lines/s");
    if (ours > 0 && peer > 0)
        std::printf("  lines per second: zentor %.3g, zcat | awk %.3g\n", ours, peer);
    // Seconds for a pass of kFrames frames. Dividing by 20 and multiplying by 1000 gives
    // milliseconds a frame, so 0.5 s prints as 25 ms. The ratio a / b needs neither step, as both
    // cancel out.
    const double a = reporter.seconds("BM_Forest100k_zentor"), b = reporter.seconds("BM_Forest100k_merged_geometry");
    if (a > 0 && b > 0)
        std::printf("frame of 10^5 trees: instanced forest %.2f ms, merged geometry %.2f ms, time ratio = %.3g\n",
                    a / kFrames * 1e3, b / kFrames * 1e3, a / b);
    benchmark::Shutdown();
    return 0;
}
