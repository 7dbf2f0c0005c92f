// The pictures `make run` shows, drawn by ovviewer with the main job's
// configurations (data/Viewer) under the suite's X server: the showcase tile
// 1482880, the paged whole earth in NASA's picture of it and the
// VirtualPlanetBuilder coast. The encoder stub keeps some frames of each
// video as they were drawn; the checks read their pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <tests/support/read_file.hxx>
#include <tests/support/run_process.hxx>
#include <tests/support/temp_dir.hxx>

namespace {

constexpr int WIDTH = 1024, HEIGHT = 768;  // the video windows of the configurations

struct Rgb {
    int r, g, b;
};

// One frame as the encoder received it: RGB, the top row first.
struct Frame {
    std::string rgb;

    bool valid() const { return rgb.size() == static_cast<std::size_t>(WIDTH * HEIGHT * 3); }
    Rgb at(int x, int y) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (y * WIDTH + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

bool black(const Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool blue(const Rgb& c) { return c.b > c.r + 30 && c.b > c.g + 10; }
bool green(const Rgb& c) { return c.g > c.r + 10 && c.g > c.b + 10; }
bool white(const Rgb& c) { return std::min({c.r, c.g, c.b}) > 170; }

// The share of a picture's pixels that pass a test.
template <class Test>
double share(const Frame& f, Test test)
{
    long n = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) n += test(f.at(x, y)) ? 1 : 0;
    return double(n) / (WIDTH * HEIGHT);
}

// How many colours (in steps of 8 a channel) the pixels that pass a test
// show: a texture's many, a flat colour's one.
template <class Test>
std::size_t colours(const Frame& f, Test test)
{
    std::set<int> seen;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            const Rgb c = f.at(x, y);
            if (test(c)) seen.insert((c.r / 8) << 10 | (c.g / 8) << 5 | (c.b / 8));
        }
    return seen.size();
}

struct Box {
    int x0, y0, x1, y1;
};

template <class Test>
int count(const Frame& f, const Box& b, Test test)
{
    int n = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) n += test(f.at(x, y)) ? 1 : 0;
    return n;
}

// Pixels of a box whose colours differ clearly between two frames.
int differing(const Frame& a, const Frame& b, const Box& box)
{
    int n = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            const Rgb p = a.at(x, y), q = b.at(x, y);
            n += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 60 ? 1 : 0;
        }
    return n;
}

struct Recording {
    zttest::ProcessResult result;
    std::map<int, Frame> frames;
};

// ovviewer with data/Viewer/CONFIG drawing `frames` frames, its video window
// (window `window` of the configuration) recorded through the encoder stub,
// which keeps the frames `keep`.
Recording record(const zttest::TempDir& dir, const std::string& config, int window, int frames,
                 const std::vector<int>& keep, const std::vector<std::string>& files = {})
{
    const std::string video = dir / "video.avi";
    std::vector<std::string> args = {"--config", std::string(ZT_DATA_DIR) + "/Viewer/" + config, "--prop",
                                     "viewer/window[" + std::to_string(window) + "]/output-file=" + video};
    args.insert(args.end(), files.begin(), files.end());
    std::ostringstream kept;
    for (int n : keep) kept << n << " ";
    zttest::ProcessOptions options;
    options.env = {{"OSG_RUN_FRAME_COUNT", std::to_string(frames)},
                   {"OV_ROOT", ZT_DATA_DIR},
                   {"PATH", std::string(OVVIEWER_ENCODER_STUB_DIR) + ":" + std::getenv("PATH")},
                   {"OVVIEWER_ENCODER_FRAMES", kept.str()}};
    options.timeoutMs = 300000;
    Recording r;
    r.result = zttest::runProcess(OVVIEWER_PROGRAM, args, options);
    for (int n : keep) r.frames[n].rgb = zttest::readFile(video + ".frame-" + std::to_string(n));
    return r;
}

// The rotors of two of the wind turbines on the ridge, as the showcase's
// video window sees them (the turbines 200 m west and 600 m east of the
// patch's centre): 100 m blades round hubs 130 m up.
const Box ROTORS[] = {{449, 104, 495, 136}, {607, 96, 653, 128}};

TEST(MainJobPictures, TheShowcaseFillsThePictureAndItsWindTurbinesTurn)
{
    zttest::TempDir dir("zt-showcase");
    // The turbines turn once in 4.8 s, 120 frames at 25 frames a second.
    // They come with the tile's paged objects, which the database pager
    // loads while the first frames are drawn: the first of the frames 10
    // and 60 that shows them starts the comparison. Early in a recording a
    // frame can repeat the picture before it, which moves the later frames
    // by one: the turn is looked for within three frames of 120 later.
    const std::vector<int> starts = {10, 60};
    std::vector<int> keep = {140};
    for (int a : starts) {
        keep.insert(keep.end(), {a, a + 130});
        for (int k = -3; k <= 3; ++k) keep.push_back(a + 120 + k);
    }
    const Recording r = record(dir, "showcase.xml", 0, 201, keep, {"1482880.stg"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    for (const auto& [n, f] : r.frames) ASSERT_TRUE(f.valid()) << "frame " << n << "\n" << r.result.err;

    // Frame 140, the main job's screenshot: the terrain covers most of the
    // picture, in the land classes' colours, with the lake's water; the
    // clear colour shows round it, in the corners too.
    const Frame& shot = r.frames.at(140);
    const double background = share(shot, black);
    EXPECT_GT(1 - background, 0.75);
    EXPECT_GT(background, 0.03);
    EXPECT_GT(share(shot, green), 0.5);
    EXPECT_GT(share(shot, blue), 0.015);
    for (const auto& [x, y] : {std::pair{0, 0}, {WIDTH - 1, 0}, {0, HEIGHT - 1}, {WIDTH - 1, HEIGHT - 1}})
        EXPECT_TRUE(black(shot.at(x, y))) << x << "," << y;
    EXPECT_FALSE(black(shot.at(WIDTH / 2, HEIGHT / 2)));

    // The rotors: frames 10 and 140 differ where they stand, a turn and a
    // quarter of a blade's spacing apart, while a whole turn later they look
    // as in frame 10 again.
    auto shown = [&](int n) {
        for (const Box& b : ROTORS)
            if (count(r.frames.at(n), b, white) < 10) return false;
        return true;
    };
    auto start = std::find_if(starts.begin(), starts.end(), [&](int a) { return shown(a) && shown(a + 130); });
    ASSERT_NE(start, starts.end()) << "no wind turbine in frames 10 or 60";
    const int a = *start;
    for (const Box& b : ROTORS) {
        SCOPED_TRACE(b.x0);
        EXPECT_GT(differing(r.frames.at(a), r.frames.at(a + 130), b), 12) << "frames " << a << ", " << a + 130;
        int turned = 1 << 30;
        for (int k = -3; k <= 3; ++k) turned = std::min(turned, differing(r.frames.at(a), r.frames.at(a + 120 + k), b));
        EXPECT_LE(turned, 2) << "frame " << a << " and the frames round " << a + 120;
    }
}

TEST(MainJobPictures, TheWholeEarthShowsNasasLandAndOcean)
{
    zttest::TempDir dir("zt-earth");
    const Recording r = record(dir, "earth.xml", 0, 10, {9});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const Frame& earth = r.frames.at(9);
    ASSERT_TRUE(earth.valid()) << r.result.err;

    // The Americas and the oceans round them on a black sky: the ocean's
    // deep blue, the land's greens and, in the deserts of the west, tan; a
    // photograph's many colours, not the few of a painted map.
    auto ocean = [](const Rgb& c) { return c.b > 25 && c.b > c.r * 2 && c.b > c.g + 10; };
    auto land = [](const Rgb& c) { return c.g > 40 && c.g >= c.b && c.r > c.b - 10; };
    auto desert = [](const Rgb& c) { return c.r > 110 && c.g > 90 && c.b < c.r - 30 && c.r >= c.g; };
    EXPECT_GT(share(earth, ocean), 0.2);
    EXPECT_GT(share(earth, land), 0.06);
    EXPECT_GT(share(earth, desert), 0.002);
    EXPECT_GT(share(earth, black), 0.3);
    EXPECT_GT(colours(earth, [](const Rgb&) { return true; }), 500u);
    for (const auto& [x, y] : {std::pair{0, 0}, {WIDTH - 1, 0}, {0, HEIGHT - 1}, {WIDTH - 1, HEIGHT - 1}})
        EXPECT_TRUE(black(earth.at(x, y))) << x << "," << y;
    EXPECT_FALSE(black(earth.at(WIDTH / 2, HEIGHT / 2)));
}

TEST(MainJobPictures, TheVirtualPlanetBuilderCoastShowsItsLandclasses)
{
    zttest::TempDir dir("zt-vpb");
    const std::string database = dir / "tq_coast.osgb";
    const zttest::ProcessResult made = zttest::runProcess(ZT_MAKE_VPB_COAST, {database});
    ASSERT_EQ(made.status, 0) << made.err;
    // The tiles are built off the frame loop and swapped in on a later
    // frame: the first of the kept frames that shows terrain is checked.
    const std::vector<int> keep = {20, 40, 80, 120};
    const Recording r = record(dir, "vpb-coast.xml", 0, 121, keep, {database});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const Frame* coast = nullptr;
    for (int n : keep) {
        ASSERT_TRUE(r.frames.at(n).valid()) << "frame " << n << "\n" << r.result.err;
        if (!coast && share(r.frames.at(n), black) < 0.9) coast = &r.frames.at(n);
    }
    ASSERT_NE(coast, nullptr) << "the database never drew";

    // The landclasses in their atlas textures: meadows, fields and forests
    // on the hills, the sand of the bays and of ripe fields, the grey of
    // the rock on the cliffs and summits, the sea, the lake and the river;
    // the terrain covers most of the picture, the clear colour above it.
    auto sand = [](const Rgb& c) { return c.r > 150 && c.g > 130 && c.b < c.g - 30; };
    auto forest = [](const Rgb& c) { return green(c) && c.g < 110; };
    auto rock = [](const Rgb& c) {
        return std::abs(c.r - c.g) < 16 && std::abs(c.g - c.b) < 20 && c.r > 80 && c.r < 200;
    };
    EXPECT_GT(share(*coast, green), 0.3);
    EXPECT_GT(share(*coast, forest), 0.05);
    EXPECT_GT(share(*coast, sand), 0.01);
    EXPECT_GT(share(*coast, rock), 0.005);
    EXPECT_GT(share(*coast, blue), 0.05);
    EXPECT_GT(share(*coast, black), 0.02);
    EXPECT_LT(share(*coast, black), 0.4);
    EXPECT_TRUE(black(coast->at(0, 0)));
    // Textures, not flat colours: the land and the sea each in many shades.
    EXPECT_GT(colours(*coast, green), 100u);
    EXPECT_GT(colours(*coast, blue), 20u);
    // Relief: seen obliquely, the hills stand out against the clear colour,
    // so the terrain's far edge rises and falls across the middle of the
    // picture instead of running level.
    int highest = HEIGHT, lowest = 0;
    for (int x = WIDTH / 4; x < 3 * WIDTH / 4; ++x) {
        int y = 0;
        while (y < HEIGHT && black(coast->at(x, y))) ++y;
        highest = std::min(highest, y);
        lowest = std::max(lowest, y);
    }
    EXPECT_GT(lowest - highest, 15) << "the far edge lies between rows " << highest << " and " << lowest;
}

} // namespace
