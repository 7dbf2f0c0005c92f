// Loading a binary terrain tile of 100,352 triangles with ZTLoadBQX against
// osgDB reading the same surface from an .osgb file (OSG's own binary
// format, read by its plug-in directly).
//
// And the bundled tile 3088960 (2,048 triangles, as the scenery tools wrote
// it) read through the osgDB registry, as the viewer's pager reads it,
// against the same surface as .osgb read through the registry.
#include <cmath>
#include <string>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgDB/Registry>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/scratch_dir.hxx>

namespace {

// Copies each osg::Geometry of the geodes it meets into one target geode; other drawables are
// passed over. Transforms on the way are not applied, so the caller has to carry the matrix over
// itself.
struct CollectGeometry : osg::NodeVisitor {
    explicit CollectGeometry(osg::Geode& into) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), geode(into) {}
    void apply(osg::Geode& g) override
    {
        for (unsigned i = 0; i < g.getNumDrawables(); ++i)
            if (osg::Geometry* geometry = g.getDrawable(i)->asGeometry())
                geode.addDrawable(new osg::Geometry(*geometry, osg::CopyOp::DEEP_COPY_ALL));
    }
    // Held by reference: the target geode must outlive the visitor.
    osg::Geode& geode;
};

constexpr int GRID = 225;  // vertices a side: 224 x 224 x 2 triangles

// The constructor writes the .bqx tile first and then loads it back to make the .osgb, so the two
// files hold the same surface. That order can't be turned round.
struct Files {
    std::string dir, bqx, osgb;
    Files()
    {
        dir = ztbench::scratchDir("zt-bench-bqx");
        bqx = dir + "/3088960.bqx";
        osgb = dir + "/3088960.osgb";
        writeTile();
        // The same surface in plain OSG nodes: the tile's transform over one
        // geode holding its geometries (effect geodes have no serializer).
        osg::ref_ptr<osg::MatrixTransform> node = zentor::ZTLoadBQX(bqx, nullptr);
        osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
        // With no tile or no osgb plug-in, the .osgb is not written here, and load_osgb reports
        // the failed read instead.
        if (!node || !rw) return;
        // The collected geometries keep their local coordinates, so the plain transform needs the
        // tile's own matrix to put them in the same place.
        osg::ref_ptr<osg::MatrixTransform> plain = new osg::MatrixTransform(node->getMatrix());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        CollectGeometry collect(*geode);
        node->accept(collect);
        plain->addChild(geode.get());
        rw->writeNode(*plain, osgb);
    }

    // Lays a GRID x GRID lattice of longitudes and latitudes over the bucket, turns it into
    // Cartesian nodes and writes them as a single group of triangles. Nodes, normals and texture
    // coordinates are pushed in the same loop, so vertex j * GRID + i has the same index in all
    // three lists.
    void writeTile() const
    {
        const ZTBucket bucket = ZTBucket::fromIndex(3088960);
        // The bucket's south-west corner is the corner of its chunk plus its column and row in the
        // chunk times the bucket's size.
        const double west = bucket.get_chunk_lon() + bucket.get_x() * bucket.width_deg();
        const double south = bucket.get_chunk_lat() + bucket.get_y() * bucket.height_deg();
        std::vector<ZTVec3<double>> nodes;
        std::vector<ZTVec3<float>> normals;
        std::vector<ZTVec2<float>> texcoords;
        for (int j = 0; j < GRID; ++j)
            for (int i = 0; i < GRID; ++i) {
                // Dividing by GRID - 1 puts i = 0 on the west edge and i = 224 on the east edge,
                // so the lattice covers the bucket from edge to edge.
                const double lon = west + i * bucket.width_deg() / (GRID - 1);
                const double lat = south + j * bucket.height_deg() / (GRID - 1);
                // The height is a wave along the longitude, between 480 and 520 around a mean of
                // 500, so the surface isn't flat.
                nodes.push_back(ZTGeodesy::geodToCart(ZTGeod::fromDegM(lon, lat, 500 + 20 * std::sin(i * 0.1))));
                const double lo = lon * M_PI / 180, la = lat * M_PI / 180;
                // The unit vector pointing straight up from the ellipsoid at this latitude and
                // longitude; it does not follow the slope of the wave.
                normals.emplace_back(float(std::cos(la) * std::cos(lo)), float(std::cos(la) * std::sin(lo)),
                                     float(std::sin(la)));
                // The texture repeats every 8 cells: i = 224 gives 28 repeats across the tile.
                texcoords.emplace_back(float(i) / 8, float(j) / 8);
            }
        const ZTVec3<double> centre = ZTGeodesy::geodToCart(ZTGeod::fromDegM(west + bucket.width_deg() / 2,
                                                                                  south + bucket.height_deg() / 2, 500));
        int_list v;
        for (int j = 0; j + 1 < GRID; ++j)
            for (int i = 0; i + 1 < GRID; ++i) {
                // Corners of one cell: a and b on the southern row, c and d one row north. For i =
                // j = 0 they are 0, 1, 225 and 226, giving the triangles (0, 1, 226) and (0, 226,
                // 225), both counter-clockwise seen from above.
                const int a = j * GRID + i, b = a + 1, c = a + GRID, d = c + 1;
                for (int k : {a, b, d, a, d, c}) v.push_back(k);
            }
        ZTBinObject tile;
        // Nodes become offsets from the centre before they are handed to the tile. Coordinates the
        // size of the earth's radius, some 6.4 million metres, would have steps of half a metre in
        // single precision.
        for (ZTVec3<double>& n : nodes) n -= centre;
        tile.set_gbs_center(centre);
        tile.set_gbs_radius(15000);
        tile.set_wgs84_nodes(nodes);
        tile.set_normals(normals);
        tile.set_texcoords(texcoords);
        // The group lists run in parallel, one entry in each for a group. Colours and attributes
        // are unused but still get an empty entry, so that index 0 means the same group in every
        // list.
        ZTBinGroups& t = tile.triangles();
        t.materials.push_back("Grass");
        t.vertices.push_back(v);
        t.normals.push_back(v);
        t.colors.emplace_back();
        tci_list tci;
        // Only the first set of texture coordinates gets indexes, the same ones as the positions.
        tci[0] = v;
        t.texcoords.push_back(tci);
        t.attributes.emplace_back();
        tile.write_bin_file(ZTPath(bqx));
    }
};

// Both tiles are made on the first call and kept by path for the rest of the program.
const Files& files()
{
    static const Files f;
    return f;
}

void load_zentor(benchmark::State& state)
{
    files();  // written before the clock runs
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = zentor::ZTLoadBQX(files().bqx, nullptr);
        if (!node) state.SkipWithError("tile not loaded");
        benchmark::DoNotOptimize(node.get());
    }
}

void load_osgb(benchmark::State& state)
{
    files();
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    for (auto _ : state) {
        // Without a plug-in the result is an empty one, which fails the check below instead of
        // calling through a null pointer.
        osgDB::ReaderWriter::ReadResult r = rw ? rw->readNode(files().osgb) : osgDB::ReaderWriter::ReadResult();
        if (!r.validNode()) state.SkipWithError("osgb not read");
        benchmark::DoNotOptimize(r.getNode());
    }
}

// The bundled tile and its surface as .osgb, once.
struct Bundled {
    const std::string bqx = ZT_DATA_DIR "/Scenery/Terrain/e000n40/e008n47/3088960.bqx";
    std::string osgb;
    Bundled()
    {
        // The directory name is the one Files uses, so the file name has to differ from
        // 3088960.osgb.
        osgb = ztbench::scratchDir("zt-bench-bqx") + "/bundled.osgb";
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(bqx, options());
        // node keeps the ownership and transform only borrows it. The cast gives null for a failed
        // read as well as for a root of another type, and then no .osgb is written.
        auto* transform = dynamic_cast<osg::MatrixTransform*>(node.get());
        if (!transform) return;
        osg::ref_ptr<osg::MatrixTransform> plain = new osg::MatrixTransform(transform->getMatrix());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        CollectGeometry collect(*geode);
        transform->accept(collect);
        plain->addChild(geode.get());
        osgDB::writeNodeFile(*plain, osgb);
    }
    // Nothing kept in the object cache between reads.
    static const osgDB::Options* options()
    {
        // Made on the first call; the static reference keeps the options alive, so the raw pointer
        // returned stays valid.
        static const osg::ref_ptr<osgDB::Options> o = [] {
            osg::ref_ptr<osgDB::Options> made = new osgDB::Options;
            made->setObjectCacheHint(osgDB::Options::CACHE_NONE);
            return made;
        }();
        return o.get();
    }
};

const Bundled& bundled()
{
    static const Bundled b;
    return b;
}

// Times one of the two bundled files, chosen by bqx. Both go through the same call and the same
// options, so only the format differs.
void registry_read(benchmark::State& state, bool bqx)
{
    // Calls bundled() ahead of the loop, so the conversion to .osgb is not timed.
    const std::string& file = bqx ? bundled().bqx : bundled().osgb;
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file, Bundled::options());
        if (!node) state.SkipWithError("tile not read");
        benchmark::DoNotOptimize(node.get());
    }
}

} // namespace

BENCHMARK_CAPTURE(registry_read, bqx, true)->Name("bundledTile/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(registry_read, osgb, false)->Name("bundledTile/osgb")->Unit(benchmark::kMillisecond);
BENCHMARK(load_zentor)->Name("tile100k/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(load_osgb)->Name("tile100k/osgb")->Unit(benchmark::kMillisecond);

ZT_BENCHMARK_MAIN_WITH_RATIOS()
