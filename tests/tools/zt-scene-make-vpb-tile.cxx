// Writes a VirtualPlanetBuilder tile database of our own with OSG's writer:
// a terrain of two neighbouring tiles at 10.0-10.1° E and 10.1-10.2° E,
// 46.0-46.1° N, with geocentric locators, 17 x 17 height fields at 100 m
// with a skirt, and inline landclass images: the west tile is Grass
// (landclass 1), the east tile Grass in its western half and sea (landclass
// 6, Ocean) in its eastern half.
//
//   zt-scene-make-vpb-tile OUTPUT.osgb    (the name should begin with "tq_")
#include <tests/tools/vpb_database.hxx>

namespace {

constexpr int SIZE = 17;
constexpr float HEIGHT = 100;

osg::ref_ptr<osgTerrain::TerrainTile> makeTile(int x, double west, bool seaEast)
{
    return vpbdb::makeTile(osgTerrain::TileID(0, x, 0), west, 46.0, west + 0.1, 46.1, SIZE, 20,
                           [](int, int) { return HEIGHT; }, 16,
                           [seaEast](int c, int) -> unsigned char { return seaEast && c >= 8 ? 6 : 1; });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zt-scene-make-vpb-tile OUTPUT.osgb\n");
        return 2;
    }
    return vpbdb::writeDatabase({makeTile(0, 10.0, false), makeTile(1, 10.1, true)}, argv[1],
                                "zt-scene-make-vpb-tile")
               ? 0
               : 1;
}
