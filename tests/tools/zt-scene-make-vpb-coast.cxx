// Writes the VirtualPlanetBuilder tile database that `make run` draws, with
// OSG's writer: a stretch of coast near 90.9° W, 40° N, seen well from the
// viewer's home view, in two by two tiles of 0.1° (91.0-90.8° W,
// 39.95-40.15° N), each with a geocentric locator, a 65 x 65 height field
// with a skirt and an inline landclass image of 64 x 64. Hills of grass rise
// from a sandy shore; the sea (landclass 6, Ocean) fills the south-east, a
// lake (4, Lake) lies between the hills, a river (3, Water) runs from it to
// the sea and an airstrip (5, Asphalt) crosses the plain. The heights come
// from a function of our own.
//
//   zt-scene-make-vpb-coast OUTPUT.osgb    (the name should begin with "tq_")
#include <algorithm>
#include <cmath>

#include <tests/tools/vpb_database.hxx>

namespace {

constexpr double WEST = -91.0, SOUTH = 39.95, TILE_DEG = 0.1;
constexpr int HEIGHTS = 65, PIXELS = 64;
constexpr double M_PER_DEG_LAT = 111034.0, M_PER_DEG_LON = 85393.0;  // at 40° N

enum Landclass : unsigned char { GRASS = 1, SAND = 2, WATER = 3, LAKE = 4, ASPHALT = 5, OCEAN = 6 };

// East and north in metres from the database's south-west corner.
double eastOf(double lon) { return (lon - WEST) * M_PER_DEG_LON; }
double northOf(double lat) { return (lat - SOUTH) * M_PER_DEG_LAT; }

double gauss(double e, double n, double ce, double cn, double r)
{
    const double x = (e - ce) / r, y = (n - cn) / r;
    return std::exp(-(x * x + y * y));
}

// How far inland a point lies, in metres (negative out at sea): the coast
// runs from the north-east to the south-west, with bays.
double inland(double e, double n)
{
    const double across = (17000 - e) * 0.6 + (n - 9000) * 0.8;
    return across + 900 * std::sin(e / 1900 + 0.4) + 500 * std::sin(n / 1300 - 1.1);
}

bool inLake(double e, double n) { return gauss(e, n, 5200, 15500, 1500) > 0.55; }

bool onRiver(double e, double n)
{
    // From the lake south-east to the sea, meandering.
    const double t = (n - 14500) / -9000;
    if (t < 0 || t > 1.2) return false;
    const double centre = 5800 + t * 5200 + 500 * std::sin(t * 9);
    return std::abs(e - centre) < 125;
}

bool onAirstrip(double e, double n)
{
    return std::abs(n - 9500) < 90 && e > 3000 && e < 5400;
}

double height(double e, double n)
{
    const double d = inland(e, n);
    if (d < 0) return std::max(-40.0, d * 0.02);
    double h = 4 + std::min(d, 2500.0) * 0.01;
    h += 420 * gauss(e, n, 2500, 16500, 3200) + 300 * gauss(e, n, 10500, 20500, 2600) +
         220 * gauss(e, n, 1500, 7000, 2400);
    h += 25 * std::sin(e / 700) * std::cos(n / 900);
    if (inLake(e, n)) h = std::min(h, 120.0);
    if (onAirstrip(e, n) || std::abs(n - 9500) < 200) h = std::min(h, 40.0);
    return h;
}

unsigned char landclass(double e, double n)
{
    const double d = inland(e, n);
    if (d < 0) return OCEAN;
    if (onRiver(e, n)) return WATER;
    if (inLake(e, n)) return LAKE;
    if (onAirstrip(e, n)) return ASPHALT;
    if (d < 600) return SAND;
    return GRASS;
}

// Each height post and each landclass pixel (at its centre) takes the
// values of its place.
osg::ref_ptr<osgTerrain::TerrainTile> makeTile(int x, int y)
{
    const double west = WEST + x * TILE_DEG, south = SOUTH + y * TILE_DEG;
    auto post = [=](int c, int r) {
        const double lon = west + TILE_DEG * c / (HEIGHTS - 1), lat = south + TILE_DEG * r / (HEIGHTS - 1);
        return static_cast<float>(height(eastOf(lon), northOf(lat)));
    };
    auto pixel = [=](int c, int r) {
        const double lon = west + TILE_DEG * (c + 0.5) / PIXELS, lat = south + TILE_DEG * (r + 0.5) / PIXELS;
        return landclass(eastOf(lon), northOf(lat));
    };
    return vpbdb::makeTile(osgTerrain::TileID(0, x, y), west, south, west + TILE_DEG, south + TILE_DEG, HEIGHTS, 30,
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
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) tiles.push_back(makeTile(x, y));
    return vpbdb::writeDatabase(tiles, argv[1], "zt-scene-make-vpb-coast") ? 0 : 1;
}
