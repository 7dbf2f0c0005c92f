// ovviewer recording video of a bundled model and of the bundled scenery
// tiles under the suite's X server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <osg/Image>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <tests/ovviewer/viewer_support.hxx>
#include <tests/support/read_file.hxx>
#include <tests/support/run_process.hxx>
#include <tests/support/scoped_env.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

const std::string kModel = std::string(ZT_DATA_DIR) + "/Models/grass-block.ac";
const std::string kVideoConfig = std::string(ZT_TEST_DATA_DIR) + "/ovviewer/video.xml";
// The bundled tiles by their STG names, found below data/Scenery: 3088960
// (terrain of Grass with a Town block, and objects) and its eastern
// neighbour 3088961 (objects only, so the reader gives it an ocean tile).
const std::vector<std::string> kTiles = {"3088960.stg", "3088961.stg"};
constexpr std::size_t kFrameBytes = 640 * 480 * 3;

zttest::ProcessResult runViewer(const std::vector<std::string>& args, const std::string& path,
                                std::vector<std::pair<std::string, std::string>> env = {})
{
    zttest::ProcessOptions options;
    options.env = std::move(env);
    options.env.push_back({"OSG_RUN_FRAME_COUNT", "60"});
    options.env.push_back({"OV_ROOT", ZT_DATA_DIR});
    options.env.push_back({"PATH", path});
    options.timeoutMs = 120000;
    return zttest::runProcess(OVVIEWER_PROGRAM, args, options);
}

std::string stubPath()
{
    return std::string(OVVIEWER_ENCODER_STUB_DIR) + ":" + getenv("PATH");
}

std::vector<std::string> videoArgs(const std::string& output, const std::vector<std::string>& scene = {kModel})
{
    std::vector<std::string> args = {"--config", kVideoConfig, "--prop", "viewer/window/output-file=" + output};
    args.insert(args.end(), scene.begin(), scene.end());
    return args;
}

// The stub encoder of `output` read whole frames of `frameBytes`, at least 50.
void expectWholeFrames(const std::string& output, std::size_t frameBytes)
{
    const std::size_t size = std::stoul(zttest::readFile(output + ".size"));
    EXPECT_EQ(size % frameBytes, 0u) << output;
    EXPECT_GE(size / frameBytes, 50u) << output;
}

// Frame `index` of the raw stream the stub kept, written as PNG to `png`
// and read back. Rows arrive last first, as an image's rows are stored.
osg::ref_ptr<osg::Image> frameAsPng(const std::string& data, std::size_t index, const std::string& png)
{
    if (data.size() < (index + 1) * kFrameBytes) return nullptr;
    osg::ref_ptr<osg::Image> frame = new osg::Image;
    frame->allocateImage(640, 480, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
    for (int row = 0; row < 480; ++row)
        std::memcpy(frame->data(0, 479 - row), data.data() + index * kFrameBytes + row * 640 * 3, 640 * 3);
    if (!osgDB::writeImageFile(*frame, png)) return nullptr;
    return osgDB::readRefImageFile(png);
}

// Hue in degrees [0, 360) and saturation [0, 1] of a colour.
std::pair<float, float> hueAndSaturation(const osg::Vec4& c)
{
    const float hi = std::max({c.r(), c.g(), c.b()}), lo = std::min({c.r(), c.g(), c.b()});
    if (hi <= 0 || hi == lo) return {0.0f, 0.0f};
    const float d = hi - lo;
    float h;
    if (hi == c.r()) h = 60.0f * std::fmod((c.g() - c.b()) / d + 6.0f, 6.0f);
    else if (hi == c.g()) h = 60.0f * ((c.b() - c.r()) / d + 2.0f);
    else h = 60.0f * ((c.r() - c.g()) / d + 4.0f);
    return {h, d / hi};
}

// The mean colour of an image.
osg::Vec4 meanColour(const osg::Image& image)
{
    osg::Vec4 sum;
    for (int y = 0; y < image.t(); ++y)
        for (int x = 0; x < image.s(); ++x) sum += image.getColor(x, y);
    return sum / float(image.s() * image.t());
}

// Whether a node whose name ends so lies in the subgraph.
bool holdsNodeNamed(osg::Node* node, const std::string& end)
{
    const std::string& name = node->getName();
    if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) return true;
    if (osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (holdsNodeNamed(group->getChild(i), end)) return true;
    return false;
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(OvviewerVideo, StubEncoderGetsTheArgumentVectorAndEveryFrame)
{
    zttest::TempDir dir;
    const std::string output = dir / "my video.avi";
    const zttest::ProcessResult r = runViewer(videoArgs(output), stubPath(), {{"OVVIEWER_ENCODER_KEEP", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zttest::readFile(output + ".args"),
              "-\n-demuxer\nrawvideo\n-rawvideo\nfps=25:w=640:h=480:format=rgb24\n-o\n" + output + "\n-ovc\nlavc\n");
    expectWholeFrames(output, kFrameBytes);

    // Frame 30 as a picture.
    osg::ref_ptr<osg::Image> shot = frameAsPng(zttest::readFile(output + ".data"), 30,
                                               std::string(ZT_BINARY_DIR) + "/ovviewer-video-frame.png");
    ASSERT_TRUE(shot.valid());

    // The block, seen face on from the home position, sits in the middle in
    // its material's green; around it is the clear colour.
    auto pixel = [&](int x, int y) { return shot->getColor(x, y); };
    for (auto xy : {std::pair<int, int>{320, 240}, {300, 220}, {340, 260}}) {
        const osg::Vec4 c = pixel(xy.first, xy.second);
        EXPECT_GT(c.g(), 0.4f) << xy.first << "," << xy.second;
        EXPECT_GT(c.g(), c.r() * 1.5f);
        EXPECT_GT(c.g(), c.b() * 2.0f);
    }
    int green = 0, clear = 0;
    for (int y = 0; y < 480; y += 4)
        for (int x = 0; x < 640; x += 4) {
            const osg::Vec4 c = pixel(x, y);
            if (c.r() == 0 && c.g() == 0 && c.b() == 0) ++clear;
            else if (c.g() > c.r() && c.g() > c.b()) ++green;
        }
    EXPECT_GT(green, 200);                    // hundreds of samples, not a speck
    EXPECT_LT(green, 160 * 120 / 4);          // and not a fill
    EXPECT_EQ(green + clear, 160 * 120);
    for (auto xy : {std::pair<int, int>{0, 0}, {639, 0}, {0, 479}, {639, 479}})
        EXPECT_EQ(pixel(xy.first, xy.second), osg::Vec4(0, 0, 0, 1));
}

TEST(OvviewerVideo, TheBundledTilesShowTheirGrassNearlyEdgeOn)
{
    zttest::TempDir dir;
    const std::string output = dir / "tiles.avi";
    const zttest::ProcessResult r =
        runViewer(videoArgs(output, kTiles), stubPath(), {{"OVVIEWER_ENCODER_KEEP", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("No data loaded"), std::string::npos) << r.err;
    expectWholeFrames(output, kFrameBytes);

    osg::ref_ptr<osg::Image> shot = frameAsPng(zttest::readFile(output + ".data"), 30,
                                               std::string(ZT_BINARY_DIR) + "/ovviewer-video-tiles.png");
    ASSERT_TRUE(shot.valid());
    osg::ref_ptr<osg::Image> grass = osgDB::readRefImageFile(std::string(ZT_DATA_DIR) + "/Textures/Terrain/grass.png");
    ASSERT_TRUE(grass.valid());
    const float grassHue = hueAndSaturation(meanColour(*grass)).first;

    // From the home view the tiles lie nearly edge-on, a thin slanted band
    // near the middle: the terrain in the hue of its Grass texture, lit; the
    // ocean tile beside it and the Town block are other colours. Everything
    // else is the clear colour.
    const osg::Vec4 clearColour(0, 0, 0, 1);
    int grassPixels = 0, scenePixels = 0;
    int left = 640, right = -1, bottom = 480, top = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const osg::Vec4 c = shot->getColor(x, y);
            if (c == clearColour) continue;
            ++scenePixels;
            left = std::min(left, x), right = std::max(right, x);
            bottom = std::min(bottom, y), top = std::max(top, y);
            const std::pair<float, float> hs = hueAndSaturation(c);
            if (hs.second > 0.4f && std::abs(hs.first - grassHue) < 10.0f && c.g() > 0.2f) ++grassPixels;
        }
    EXPECT_GE(grassPixels, 200) << scenePixels;  // hundreds of pixels, not a speck
    EXPECT_LT(scenePixels, 640 * 480 / 20);      // and not a fill: a band seen edge-on
    EXPECT_LT(right - left, 320);
    EXPECT_LT(top - bottom, 240);
    EXPECT_LT(std::abs((left + right) / 2 - 320), 80) << left << ".." << right;
    EXPECT_LT(std::abs((bottom + top) / 2 - 240), 80) << bottom << ".." << top;
    for (int x = 0; x < 640; ++x) {
        EXPECT_EQ(shot->getColor(x, 0), clearColour);
        EXPECT_EQ(shot->getColor(x, 479), clearColour);
    }
}

// The tiles' paged contents by the names their paged nodes give them: the
// objects of a tile and the details of its terrain (lights, trees,
// buildings), how many of each the scene has, how many were asked for
// and how many are loaded.
class PagedContents : public osg::NodeVisitor {
public:
    struct Count {
        unsigned present = 0, requested = 0, loaded = 0;
    };
    PagedContents() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& lod) override
    {
        for (unsigned i = 0; i < lod.getNumFileNames(); ++i) {
            const std::string& name = lod.getFileName(i);
            Count* count = name == kObjects ? &objects : name == kDetails ? &details : nullptr;
            if (!count) continue;
            const bool loaded = i < lod.getNumChildren();
            ++count->present;
            if (loaded || lod.getDatabaseRequest(i).valid()) ++count->requested;
            if (loaded) {
                ++count->loaded;
                if (count == &objects) loadedObjects.push_back(lod.getChild(i));
            }
        }
        traverse(lod);
    }
    static PagedContents of(osg::Node* scene)
    {
        PagedContents contents;
        scene->accept(contents);
        return contents;
    }

    static constexpr const char* kObjects = "Dummy name - use the stored data in the read file callback";
    static constexpr const char* kDetails = "Dummy filename for random objects callback";
    Count objects, details;
    std::vector<osg::Node*> loadedObjects;
};

TEST(OvviewerVideo, TheWideRoughRangePagesInTheTilesContentsFromTheHomeView)
{
    // The program's own start-up, recording through the stub encoder; its
    // frames are drawn here until the pager has done what the view asks.
    // Only the wider range of video-paging.xml brings the pager to the
    // tiles' contents from the home view.
    zttest::ScopedEnv path("PATH", stubPath());
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "video-paging.xml" : "video.xml");
        zttest::TempDir dir;
        const std::string output = dir / "paging.avi";
        const std::string config = wide ? std::string(ZT_TEST_DATA_DIR) + "/ovviewer/video-paging.xml" : kVideoConfig;
        std::vector<std::string> args = {"--ov-root", ZT_DATA_DIR, "--ov-scenery", std::string(ZT_DATA_DIR) + "/Scenery",
                                         "--config", config, "--prop", "viewer/window/output-file=" + output};
        args.insert(args.end(), kTiles.begin(), kTiles.end());
        ovtest::ProgramRun run(args);
        ASSERT_TRUE(run.start());
        osg::Group* scene = run.viewer()->getSceneDataGroup();
        if (wide) {
            // The objects of both tiles and the details of the terrain.
            ASSERT_TRUE(run.frameUntil([&] {
                const PagedContents c = PagedContents::of(scene);
                return c.objects.loaded == 2 && c.details.loaded >= 1;
            }));
            // The shared hut was read by the pager's thread, as part of
            // the objects.
            const PagedContents c = PagedContents::of(scene);
            EXPECT_TRUE(std::any_of(c.loadedObjects.begin(), c.loadedObjects.end(),
                                    [](osg::Node* n) { return holdsNodeNamed(n, "Scenery/Models/hut.ac"); }));
        } else {
            // What is in range is asked for in the first frame's cull.
            run.viewer()->frame();
            const PagedContents c = PagedContents::of(scene);
            EXPECT_EQ(c.objects.present, 2u);
            EXPECT_GE(c.details.present, 1u);
            EXPECT_EQ(c.objects.requested, 0u);
            EXPECT_EQ(c.details.requested, 0u);
        }
        ASSERT_EQ(run.viewer()->getVideos().size(), 1u);
        const unsigned long frames = run.viewer()->getVideos().front()->getFramesWritten();
        EXPECT_TRUE(run.viewer()->finishVideos());
        EXPECT_GT(frames, 0u);
        EXPECT_EQ(std::stoul(zttest::readFile(output + ".size")), frames * kFrameBytes);
    }
}

TEST(OvviewerVideo, RealEncoderWritesAVideoOfEveryFrame)
{
    if (std::string(OVVIEWER_FFPROBE).empty()) GTEST_SKIP() << "no ffprobe";
    for (const std::vector<std::string>& scene : {std::vector<std::string>{kModel}, kTiles}) {
        SCOPED_TRACE(scene.front());
        zttest::TempDir dir;
        const std::string output = dir / "real video.avi";
        const zttest::ProcessResult r = runViewer(videoArgs(output, scene), getenv("PATH"));
        ASSERT_EQ(r.status, 0) << r.err;
        if (r.err.find("Unable to start the video encoder") != std::string::npos) GTEST_SKIP() << "no mencoder";
        const zttest::ProcessResult probe = zttest::runProcess(
            OVVIEWER_FFPROBE, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                               "stream=width,height,nb_read_frames", "-of", "csv=p=0", output});
        ASSERT_EQ(probe.status, 0) << probe.err;
        int width = 0, height = 0, frames = 0;
        char comma;
        std::istringstream(probe.out) >> width >> comma >> height >> comma >> frames;
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        EXPECT_GE(frames, 50) << probe.out;
    }
}

TEST(OvviewerVideo, NoEncoderOnPathIsLoggedOnceAndTheRunSucceeds)
{
    for (const std::vector<std::string>& scene : {std::vector<std::string>{kModel}, kTiles}) {
        zttest::TempDir dir;
        const zttest::ProcessResult r = runViewer(videoArgs(dir / "none.avi", scene), dir.path());
        EXPECT_EQ(r.status, 0) << scene.front() << "\n" << r.err;
        EXPECT_EQ(countOf(r.err, "Unable to start the video encoder \"mencoder\""), 1u) << r.err;
    }
}

TEST(OvviewerVideo, AVideoTheEncoderDidNotFinishWholeEndsTheRunWith1)
{
    struct Case {
        std::pair<std::string, std::string> env;
        std::string message;
    };
    const Case cases[] = {
        {{"OVVIEWER_ENCODER_STATUS", "0"}, ""},
        {{"OVVIEWER_ENCODER_STATUS", "2"}, "The video encoder \"mencoder\" ended with status 2: \""},
        {{"OVVIEWER_ENCODER_STATUS", "KILL"}, "The video encoder \"mencoder\" was ended by signal 9 (Killed): \""},
        {{"OVVIEWER_ENCODER_EXIT", "1"}, "The video encoder ended early; \""},
        // The file keeps its first frame and a bit: a full disk.
        {{"OVVIEWER_ENCODER_STALL", "1000000"}, "\" did not grow as the encoder finished it (1000000 bytes after "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.first + "=" + c.env.second);
        zttest::TempDir dir;
        const std::string output = dir / "cut.avi";
        const zttest::ProcessResult r = runViewer(videoArgs(output), stubPath(), {c.env});
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(countOf(r.err, c.message), 1u) << r.err;
        EXPECT_NE(r.err.find(output), std::string::npos);
    }
}

// A red bar, 4 by 0.8 m, that spins once a second about the line of sight
// of the home view: at 25 frames a second each frame turns it 14.4 degrees.
const char* const kSpinningBarAc =
    "AC3Db\n"
    "MATERIAL \"red\" rgb 1 0.1 0.1  amb 1 0.1 0.1  emis 1 0.1 0.1  spec 0 0 0  shi 0  trans 0\n"
    "OBJECT world\nkids 1\nOBJECT poly\nname \"bar\"\nnumvert 4\n"
    "-2 -0.4 0\n2 -0.4 0\n2 0.4 0\n-2 0.4 0\n"
    "numsurf 1\nSURF 0x20\nmat 0\nrefs 4\n0 0 0\n1 0 0\n2 0 0\n3 0 0\nkids 0\n";
const char* const kSpinningBarXml =
    "<?xml version=\"1.0\"?><PropertyList><path>bar.ac</path><animation><type>spin</type>"
    "<object-name>bar</object-name><starting-position-deg>60</starting-position-deg>"
    "<axis><x>0</x><y>1</y><z>0</z></axis></animation></PropertyList>";
constexpr double kBarStepDeg = 360.0 / 25;

// The direction in degrees [-90, 90) of the long axis of the red pixels of
// a raw frame (top row first), from their second moments; NaN without any.
double barAngleDeg(const std::string& data, std::size_t index, int width, int height)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + index * std::size_t(width * height * 3);
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 3) {
            if (p[0] < 128 || p[1] > 100) continue;
            n += 1, sx += x, sy += y, sxx += double(x) * x, syy += double(y) * y, sxy += double(x) * y;
        }
    if (n == 0) return std::nan("");
    const double mx = sx / n, my = sy / n;
    const double cxx = sxx / n - mx * mx, cyy = syy / n - my * my, cxy = sxy / n - mx * my;
    return 0.5 * std::atan2(2 * cxy, cxx - cyy) * 180 / M_PI;
}

// The spinning bar in a folder, and a configuration of an ordinary window
// and a video window of 320 x 240 recording it at 25 frames a second into
// `output`: {configuration, model}.
std::pair<std::string, std::string> writeSpinningBarBesideAWindow(const zttest::TempDir& dir, const std::string& output)
{
    dir.write("bar.ac", kSpinningBarAc);
    const std::string model = dir.write("bar.xml", kSpinningBarXml);
    const std::string config = dir.write(
        "window-and-video.xml",
        "<?xml version=\"1.0\"?><PropertyList><viewer>"
        "<window><name>main</name><geometry><width>320</width><height>240</height></geometry></window>"
        "<window><name>video</name><video>true</video><frames-per-second>25</frames-per-second>"
        "<output-file>" + output + "</output-file>"
        "<geometry><width>320</width><height>240</height></geometry></window>"
        "<camera><name>main</name><window>main</window></camera>"
        "<camera><name>video</name><window>video</window></camera>"
        "</viewer></PropertyList>");
    return {config, model};
}

constexpr int kBarWidth = 320, kBarHeight = 240;
constexpr std::size_t kBarFrameBytes = std::size_t(kBarWidth) * kBarHeight * 3;

// Raw frames of the spinning bar, at least `atLeast`, each turned one step
// (within `toleranceDeg`) from the frame before: none repeats the one
// before it and none is skipped.
void expectOneStepApart(const std::string& data, std::size_t atLeast, double toleranceDeg)
{
    ASSERT_EQ(data.size() % kBarFrameBytes, 0u);
    const std::size_t frames = data.size() / kBarFrameBytes;
    ASSERT_GE(frames, atLeast);
    double previous = barAngleDeg(data, 0, kBarWidth, kBarHeight);
    ASSERT_FALSE(std::isnan(previous));
    for (std::size_t i = 1; i < frames; ++i) {
        const double angle = barAngleDeg(data, i, kBarWidth, kBarHeight);
        ASSERT_FALSE(std::isnan(angle)) << "frame " << i;
        // The turn since the frame before, whichever way the rows run.
        const double step = std::abs(std::remainder(angle - previous, 180.0));
        EXPECT_NEAR(step, kBarStepDeg, toleranceDeg) << "frame " << i << " at " << angle << " degrees";
        EXPECT_NE(data.compare(i * kBarFrameBytes, kBarFrameBytes, data, (i - 1) * kBarFrameBytes, kBarFrameBytes), 0)
            << "frame " << i << " repeats frame " << i - 1;
        previous = angle;
    }
}

TEST(OvviewerVideo, EveryFrameOfAVideoBesideAWindowIsTheFrameOfItsStep)
{
    // An ordinary window and a video window on one scene, under each way
    // of threading the draws: the frames the encoder gets are those drawn
    // for the video's steps, as the stub encoder kept them.
    zttest::ScopedEnv path("PATH", stubPath());
    zttest::ScopedEnv keep("OVVIEWER_ENCODER_KEEP", "1");
    using Threading = osgViewer::ViewerBase::ThreadingModel;
    for (const Threading threading : {osgViewer::ViewerBase::SingleThreaded, osgViewer::ViewerBase::DrawThreadPerContext,
                                      osgViewer::ViewerBase::CullThreadPerCameraDrawThreadPerContext}) {
        SCOPED_TRACE(int(threading));
        zttest::TempDir dir;
        const std::string output = dir / "bar.avi";
        const auto [config, model] = writeSpinningBarBesideAWindow(dir, output);
        ovtest::ProgramRun run({"--ov-root", ZT_DATA_DIR, "--config", config, model});
        ASSERT_TRUE(run.start(threading));
        // Until the encoder has taken a dozen frames.
        ASSERT_TRUE(run.frameUntil([&] {
            struct stat status;
            return stat((output + ".data").c_str(), &status) == 0 &&
                   std::size_t(status.st_size) >= 12 * kBarFrameBytes;
        }));
        ASSERT_EQ(run.viewer()->getVideos().size(), 1u);
        EXPECT_TRUE(run.viewer()->finishVideos());
        expectOneStepApart(zttest::readFile(output + ".data"), 12, 1.0);
    }
}

TEST(OvviewerVideo, TheRealEncodersVideoDecodesToEveryStep)
{
    // The same through mencoder, decoded back: its compression keeps the
    // bar's turn in every frame.
    if (std::string(OVVIEWER_FFMPEG).empty()) GTEST_SKIP() << "no ffmpeg";
    zttest::TempDir dir;
    const std::string output = dir / "bar.avi";
    const auto [config, model] = writeSpinningBarBesideAWindow(dir, output);
    ovtest::ProgramRun run({"--ov-root", ZT_DATA_DIR, "--config", config, model});
    ASSERT_TRUE(run.start());
    ASSERT_EQ(run.viewer()->getVideos().size(), 1u);
    const osg::ref_ptr<ovviewer::MEncoderCaptureOperation> video = run.viewer()->getVideos().front();
    run.viewer()->frame();
    if (video->getFramesWritten() == 0) GTEST_SKIP() << "no mencoder";
    ASSERT_TRUE(run.frameUntil([&] { return video->getFramesWritten() >= 25; }));
    ASSERT_TRUE(run.viewer()->finishVideos());
    const std::string decoded = dir / "bar.rgb";
    const zttest::ProcessResult r = zttest::runProcess(
        OVVIEWER_FFMPEG, {"-v", "error", "-i", output, "-f", "rawvideo", "-pix_fmt", "rgb24", decoded});
    ASSERT_EQ(r.status, 0) << r.err;
    expectOneStepApart(zttest::readFile(decoded), 25, 2.0);
}

TEST(OvviewerVideo, EachVideoWindowRecordsItsOwnPicture)
{
    zttest::TempDir dir;
    const std::string config = dir.write(
        "two.xml",
        "<?xml version=\"1.0\"?><PropertyList><viewer>"
        "<window><name>small</name><video>true</video><frames-per-second>25</frames-per-second>"
        "<output-file>" + (dir / "small.avi") + "</output-file>"
        "<geometry><width>320</width><height>240</height></geometry></window>"
        "<window><name>large</name><video>true</video><frames-per-second>25</frames-per-second>"
        "<output-file>" + (dir / "large.avi") + "</output-file>"
        "<geometry><width>640</width><height>480</height></geometry></window>"
        "<camera><name>small</name><window>small</window></camera>"
        "<camera><name>large</name><window>large</window></camera>"
        "</viewer></PropertyList>");
    const zttest::ProcessResult r = runViewer({"--config", config, kModel}, stubPath());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(zttest::readFile(dir / "small.avi.args").find("fps=25:w=320:h=240:format=rgb24"), std::string::npos);
    EXPECT_NE(zttest::readFile(dir / "large.avi.args").find("fps=25:w=640:h=480:format=rgb24"), std::string::npos);
    expectWholeFrames(dir / "small.avi", 320 * 240 * 3);
    expectWholeFrames(dir / "large.avi", kFrameBytes);
    EXPECT_EQ(r.err.find("were not recorded"), std::string::npos) << r.err;
}

} // namespace
