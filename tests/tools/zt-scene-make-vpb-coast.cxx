// Writes the VirtualPlanetBuilder tile database that `make run` draws, with
// OSG's writer: a stretch of coast near 90° W, 64° N, in two by three tiles
// of 0.25° by 0.1° (90.25-89.75° W, 63.9-64.2° N, each about 12 by 11 km),
// each with a geocentric locator, a 129 x 129 height field with a skirt and
// an inline landclass image of 256 x 256. So far north the viewer's home
// view (along the earth's +Y axis) sees the ground from about 26° above the
// horizon: the sea lies in front, cliffs of rock rise from it between sandy
// bays, fields, meadows, woods and a village fill the plateau behind, and
// forested hills with bare summits over 1000 m high rise behind. A river runs
// from a lake between the hills down a valley of its own to the sea; an
// airstrip crosses the plateau. The heights and landclasses come from
// functions of our own; the region "vpb-coast" of the materials gives the
// landclasses their textures and the tiles a lit effect.
//
//   zt-scene-make-vpb-coast OUTPUT.osgb    (the name should begin with "tq_")
#include <algorithm>
#include <cmath>

#include <tests/tools/vpb_database.hxx>

namespace {

constexpr double WEST = -90.25, SOUTH = 63.9, TILE_LON = 0.25, TILE_LAT = 0.1;
constexpr int HEIGHTS = 129, PIXELS = 256;
constexpr double M_PER_DEG_LAT = 111450.0, M_PER_DEG_LON = 48930.0;  // at 64° N

enum Landclass : unsigned char {
    GRASS = 1, SAND = 2, WATER = 3, LAKE = 4, ASPHALT = 5, OCEAN = 6,
    FOREST = 7, CROPLAND = 8, VILLAGE = 9, ROCK = 10
};

// East and north in metres from the database's south-west corner.
double eastOf(double lon) { return (lon - WEST) * M_PER_DEG_LON; }
double northOf(double lat) { return (lat - SOUTH) * M_PER_DEG_LAT; }

double gauss(double e, double n, double ce, double cn, double r)
{
    const double x = (e - ce) / r, y = (n - cn) / r;
    return std::exp(-(x * x + y * y));
}

double smoothstep(double a, double b, double x)
{
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

constexpr double LAKE_E = 6000, LAKE_N = 16800, LAKE_LEVEL = 160;  // the lake's middle and level
constexpr double MOUTH_E = 12600;                                   // the river's mouth

// Smooth value noise in [0, 1) with one lattice cell per unit.
double lattice(int i, int j)
{
    unsigned h = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(j) * 19349663u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 65536.0;
}

double noise(double x, double y)
{
    const double i = std::floor(x), j = std::floor(y);
    double fx = x - i, fy = y - j;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const int a = static_cast<int>(i), b = static_cast<int>(j);
    const double south = lattice(a, b) * (1 - fx) + lattice(a + 1, b) * fx;
    const double north = lattice(a, b + 1) * (1 - fx) + lattice(a + 1, b + 1) * fx;
    return south * (1 - fy) + north * fy;
}

// How far inland a point lies, in metres (negative out at sea): the coast
// runs from west to east across the south of the database, with bays.
double inland(double e, double n)
{
    const double coast = 3400 + 700 * std::sin(e / 2300 + 0.5) + 350 * std::sin(e / 870 + 2.0) +
                         700 * gauss(e, 0, MOUTH_E, 0, 1600);
    return n - coast;
}

// The cliffs' height above the sea where the coast runs: high on the
// headlands, nothing in the bays, which have beaches instead.
double cliffHeight(double e) { return std::max(0.0, 190 * std::sin(e / 2300 + 0.5) + 40 * std::sin(e / 610)); }

bool inLake(double e, double n) { return gauss(e, n, LAKE_E, LAKE_N, 1500) > 0.55; }

// The river's course from the lake (t = 0) to the sea (t = 1) by its
// northing, and the east of its middle at t.
double riverT(double n) { return (LAKE_N - 900 - n) / (LAKE_N - 900 - 2600); }
double riverEast(double t) { return LAKE_E + 300 + t * (MOUTH_E - LAKE_E - 300) + 700 * std::sin(t * 3 * M_PI); }

// The ground before the river cuts its valley and the lake its basin.
double upland(double e, double n)
{
    const double d = inland(e, n);
    // Cliffs, a plateau rising behind them and the hills of the north.
    double h = cliffHeight(e) * smoothstep(0, 140, d) + 4 * smoothstep(0, 60, d) + 200 * smoothstep(0, 7000, d);
    h += 1100 * gauss(e, n, 3000, 20000, 2400) + 900 * gauss(e, n, 11500, 21500, 2000) +
         1000 * gauss(e, n, 17500, 19500, 2200) + 600 * gauss(e, n, 22000, 12000, 2000);
    h += 1400 * gauss(e, n, 5000, 30000, 3200) + 900 * gauss(e, n, 12500, 28000, 2200) +
         1300 * gauss(e, n, 20000, 31000, 3400);
    // Ridges and gullies, rougher the higher the ground.
    h += (30 + 0.3 * h) * (noise(e / 1100, n / 1100) - 0.5) + 12 * (noise(e / 300, n / 300) - 0.5);
    return h;
}

constexpr double STRIP_N = 7200, STRIP_W = 15000, STRIP_E = 17300;

double height(double e, double n)
{
    if (inland(e, n) < 0) return std::max(-40.0, inland(e, n) * 0.02);
    double h = upland(e, n);
    // The lake's basin.
    const double basin = gauss(e, n, LAKE_E, LAKE_N, 2300);
    h = h * (1 - basin) + LAKE_LEVEL * basin;
    if (inLake(e, n)) h = LAKE_LEVEL;
    // The valley: a bed falling from the lake to the sea, its sides 900 m wide.
    const double t = riverT(n);
    if (t > -0.05 && t < 1.2) {
        const double bed = LAKE_LEVEL * std::pow(1 - std::clamp(t, 0.0, 1.0), 1.3) + 2;
        const double across = (e - riverEast(std::clamp(t, 0.0, 1.0))) / 900;
        const double cut = std::exp(-across * across) * smoothstep(-0.05, 0.05, t);
        if (h > bed) h = bed + (h - bed) * (1 - cut);
    }
    // The airstrip's level ground.
    const double flat = smoothstep(600, 200, std::abs(n - STRIP_N)) *
                        smoothstep(STRIP_W - 700, STRIP_W, e) * smoothstep(STRIP_E + 700, STRIP_E, e);
    return h * (1 - flat) + upland(0.5 * (STRIP_W + STRIP_E), STRIP_N) * flat;
}

// The steepest slope of the ground, rise over run.
double slope(double e, double n)
{
    const double step = 40;
    const double de = height(e + step, n) - height(e - step, n), dn = height(e, n + step) - height(e, n - step);
    return std::sqrt(de * de + dn * dn) / (2 * step);
}

unsigned char landclass(double e, double n)
{
    const double d = inland(e, n);
    if (d < 0) return OCEAN;
    const double t = riverT(n);
    if (t >= 0 && t <= 1.05 && std::abs(e - riverEast(std::min(t, 1.0))) < 70) return WATER;
    if (inLake(e, n)) return LAKE;
    if (std::abs(n - STRIP_N) < 300 && e > STRIP_W - 200 && e < STRIP_E + 200)
        return std::abs(n - STRIP_N) < 45 && e > STRIP_W && e < STRIP_E ? ASPHALT : GRASS;
    const double h = height(e, n), s = slope(e, n);
    if (s > 0.55 || h > 950 - 150 * noise(e / 500, n / 500)) return ROCK;
    if (d < 180 && cliffHeight(e) < 35) return SAND;
    const double patches = 0.65 * noise(e / 1800, n / 1800) + 0.35 * noise(e / 600 + 40, n / 600 + 40);
    if (gauss(e, n, 14000, 5600, 900) > 0.4 + 0.3 * patches) return VILLAGE;
    if (h > 420 + 200 * patches || (h > 200 && patches > 0.55)) return FOREST;
    if (h < 260 && patches < 0.5 && s < 0.1) return CROPLAND;
    return patches > 0.62 ? FOREST : GRASS;
}

// Each height post and each landclass pixel (at its centre) takes the
// values of its place.
osg::ref_ptr<osgTerrain::TerrainTile> makeTile(int x, int y)
{
    const double west = WEST + x * TILE_LON, south = SOUTH + y * TILE_LAT;
    auto post = [=](int c, int r) {
        const double lon = west + TILE_LON * c / (HEIGHTS - 1), lat = south + TILE_LAT * r / (HEIGHTS - 1);
        return static_cast<float>(height(eastOf(lon), northOf(lat)));
    };
    auto pixel = [=](int c, int r) {
        const double lon = west + TILE_LON * (c + 0.5) / PIXELS, lat = south + TILE_LAT * (r + 0.5) / PIXELS;
        return landclass(eastOf(lon), northOf(lat));
    };
    return vpbdb::makeTile(osgTerrain::TileID(0, x, y), west, south, west + TILE_LON, south + TILE_LAT, HEIGHTS, 30,
                           post, PIXELS, pixel);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zt-scene-make-vpb-coast OUTPUT.osgb\n");
        return 2;
    }
    std::vector<osg::ref_ptr<osgTerrain::TerrainTile>> tiles;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) tiles.push_back(makeTile(x, y));
    return vpbdb::writeDatabase(tiles, argv[1], "zt-scene-make-vpb-coast") ? 0 : 1;
}
