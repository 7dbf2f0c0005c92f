// zt-sceneprobe, linked like the viewer: the model registry is installed in
// osgDB at start-up with every callback and reader of its tables, and files
// load through it into node trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <osg/Image>
#include <osgDB/WriteFile>

#include <support/run_process.hxx>

#include "model_helpers.hxx"
#include "tests/support/temp_dir.hxx"

namespace {

const std::string kProbe = ZT_SCENEPROBE;
// Small fixtures made for these tests; the paging tests further down use the full data tree in
// ZT_DATA_DIR instead.
const std::string kDataDir = std::string(ZT_TEST_DATA_DIR) + "/scene_model";

// Plain substring search, so the order of lines is not checked. Callers end a text with a newline
// where nothing more may follow on that line.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(SceneProbe, RegistryIsInstalledWithEveryCallbackAndReader)
{
    // The probe runs as its own process, so what is checked is the registry of the linked program,
    // not that of this test binary.
    const auto r = zttest::runProcess(kProbe, {"--registry"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "read-file callback: model registry\n")) << r.out;
    for (const char* ext : {"xml", "gltf", "glb", "zpt", "stg", "ac", "ive", "obj", "osgb",
                            "osgt", "bqx"})
        EXPECT_TRUE(contains(r.out, std::string("node callback ") + ext + ": yes\n")) << ext;
    const char* readers[] = {
        "reader xml: \"Zentor xml database format\" (XML database reader)\n",
        "reader gltf: \"glTF ASCII loader\" (glTF loader)\n",
        "reader glb: \"glTF binary loader\" (glTF loader)\n",
        "reader zpt: \"Zentor paged terrain meta database.\" (zentor::ReaderWriterZPT)\n",
        "reader stg: \"Zentor stg database format\" (STG Database reader)\n",
        "reader bqx: \"Zentor bqx database format\" (BQX Database reader)\n",
    };
    for (const char* reader : readers) EXPECT_TRUE(contains(r.out, reader)) << reader << r.out;
}

TEST(SceneProbe, PrintsTheTreeOfALoadedModel)
{
    const auto r = zttest::runProcess(kProbe, {"--data", kDataDir, "--vertices", "tri.ac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "FILE tri.ac\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Geode \"\" bvh=zentor::BVHStaticGeometry\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Geometry \"\" vertices=3\n")) << r.out;
    // The leading space matters: without it a coordinate such as -1 or 11 would match as well.
    EXPECT_TRUE(contains(r.out, " 1 -3 2\n")) << r.out;
}

TEST(SceneProbe, BoundingVolumesOffLeavesTheTreeOut)
{
    const auto r = zttest::runProcess(kProbe, {"--data", kDataDir, "--bvh-off", "tri.ac"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline straight after the name already rejects a bvh suffix on this node; the next
    // check extends that to the whole output.
    EXPECT_TRUE(contains(r.out, "Geode \"\"\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "bvh=")) << r.out;
}

TEST(SceneProbe, FailedLoadSetsTheExitStatus)
{
    // The good file comes first, so status 1 shows that one failure decides the result even after
    // a successful load, whose tree is still printed.
    const auto r = zttest::runProcess(kProbe, {"--data", kDataDir, "tri.ac", "missing.ac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "FILE tri.ac\n"));
    EXPECT_TRUE(contains(r.out, "FILE missing.ac: failed\n"));
}

// Every file below dir with its size and modification time, one per line.
std::string listing(const std::string& dir)
{
    // In find's format %P is the path relative to dir, %s the size and %T@ the modification time
    // in seconds. The doubled backslash passes \n through for find itself to interpret. Because of
    // the time, a file rewritten with the same bytes still changes the listing.
    return zttest::runProcess("/usr/bin/find", {dir, "-type", "f", "-printf", "%P %s %T@\\n"}).out;
}

TEST(SceneProbe, SecondRunReadsTheCacheFileAndWritesNothing)
{
    // Source and cache are separate directories, so the listing of the cache does not include the
    // PNG.
    zttest::TempDir source("zt-scene-model"), cache("zt-scene-model");
    const std::string png = source.path() + "/wide.png";
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(600, 300, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // The pattern varies along and across rows: a row is 600 * 3 = 1800 bytes and 1800 % 251 = 43,
    // so the next row starts 43 values further on.
    for (unsigned k = 0; k < image->getTotalSizeInBytes(); ++k) image->data()[k] = k % 251;
    ASSERT_TRUE(osgDB::writeImageFile(*image, png));
    // sha1sum prints 40 hex digits and then the file name, and substr keeps the digits. If the
    // command printed nothing, the size check below fails before the hash is used.
    const std::string hash =
        zttest::runProcess("/usr/bin/sha1sum", {png}).out.substr(0, 40);
    ASSERT_EQ(hash.size(), 40u);

    const std::vector<std::string> args = {"--cache", cache.path(), "--image", png};
    const auto first = zttest::runProcess(kProbe, args);
    ASSERT_EQ(first.status, 0) << first.err;
    // Power-of-two size, mipmaps, and the name of the source.
    const std::string expected = "IMAGE " + png + ": 1024x512 mipmaps=11 name=\"" + png + "\"\n";
    // Both sides are rounded up to a power of two, 600 to 1024 and 300 to 512. The 11 mipmaps are
    // the halvings of the longer side from 1024 down to 1.
    EXPECT_TRUE(contains(first.out, expected)) << first.out; // osgDB notes may come first
    const std::string files = listing(cache.path());
    // The cache file is named by the hash of the source's content, in a directory named by its
    // first two digits. The space at the end is the listing's separator, so the name must stop
    // there.
    EXPECT_TRUE(contains(files, hash.substr(0, 2) + "/" + hash + ".cache.dds ")) << files;
    EXPECT_TRUE(contains(files, "cache-index.txt ")) << files;

    const auto second = zttest::runProcess(kProbe, args);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(contains(second.out, expected)) << second.out;
    // Equal listings mean the same files, sizes and times, so the second run neither added nor
    // rewrote a cache file.
    EXPECT_EQ(listing(cache.path()), files);
}

} // namespace

// The bundled tile paged in with random details on: the details group holds
// the lights LOD and the random-details LOD of objects, trees and buildings.
// A second run prints the same, and so does the re-read after expiry (but
// for the process-wide numbers in the buildings' geometry names).
TEST(SceneProbe, PagedTileDetailsPrintAlikeOnRerunAndReread)
{
    const std::string data = ZT_DATA_DIR;
    const std::vector<std::string> args = {
        "--data", data, "--materials", data + "/Materials/default/materials.xml",
        "--set", "/sim/rendering/random-objects=true", "--set", "/sim/rendering/random-vegetation=true",
        "--set", "/sim/rendering/random-buildings=true", "--masks", "--page", "--expire",
        data + "/Scenery/Terrain/e000n40/e008n47/3088960.bqx"};
    const auto first = zttest::runProcess(kProbe, args);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string& out = first.out;
    for (const char* line : {"PagedLOD \"pagedObjectLOD\" mask=0xffffffff\n", "Group \"TileDetails_Group_",
                             "LOD \"\" mask=0x5780\n", "LOD \"Tile_details_LOD_", "\" mask=0x9\n",
                             "Group \"Random objects\"", "MatrixTransform \"positionRandomModel\"",
                             "MatrixTransform \"Random trees\"", "MatrixTransform \"Random buildings\""})
        EXPECT_TRUE(contains(out, line)) << line;
    // A missing text gives npos, the largest value, which would pass on the right-hand side; the
    // loop above has already checked that the three names are present.
    EXPECT_LT(out.find("Random objects"), out.find("Random trees"));
    EXPECT_LT(out.find("Random trees"), out.find("Random buildings"));

    const auto second = zttest::runProcess(kProbe, args);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both complete dumps.
    EXPECT_TRUE(second.out == out);

    const std::size_t reread = out.find("REREAD ");
    ASSERT_NE(reread, std::string::npos);
    // Makes the two dumps comparable by dropping the heading line and the digits after each
    // building geometry name: BuildingGeometry_17" becomes BuildingGeometry_". Erasing happens
    // behind the match, so searching on from at + 1 stays valid.
    auto tree = [](std::string text) {
        text = text.substr(text.find('\n') + 1);  // the FILE or REREAD line
        for (std::size_t at = text.find("BuildingGeometry_"); at != std::string::npos;
             at = text.find("BuildingGeometry_", at + 1)) {
            const std::size_t digits = at + std::string("BuildingGeometry_").size();
            text.erase(digits, text.find('"', digits) - digits);
        }
        return text;
    };
    const std::size_t file = out.find("FILE ");
    // Covers a missing FILE line too, since npos is not below reread. Cutting from FILE leaves out
    // whatever was printed ahead of it.
    ASSERT_LT(file, reread);
    const std::string before = tree(out.substr(file, reread - file)), after = tree(out.substr(reread));
    // Two empty or truncated trees would compare equal, so a minimum size is required first.
    EXPECT_GT(before.size(), 1000u);
    EXPECT_TRUE(before == after);
}

// The bundled tile's STG file paged in, with random details on: the tile's
// paged LOD, its terrain with the placed tile and its details (lights LOD,
// random objects, trees and buildings), then the deferred STG contents.
TEST(SceneProbe, PagedStgTileShowsTerrainDetailsAndContents)
{
    const std::string data = ZT_DATA_DIR;
    const auto r = zttest::runProcess(
        kProbe, {"--data", data, "--materials", data + "/Materials/default/materials.xml", "--scenery",
                 data + "/Scenery", "--set", "/sim/rendering/random-objects=true", "--set",
                 "/sim/rendering/random-vegetation=true", "--set", "/sim/rendering/random-buildings=true",
                 "--masks", "--page", "3088960.stg"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The search for a part starts where the previous one was found, so the list checks order as
    // well as presence. The closing quote in "pagedObjectLOD" keeps that entry from matching the
    // outer node, whose name goes on with the tile number.
    std::size_t at = 0;
    for (const char* part :
         {"PagedLOD \"pagedObjectLOD 3088960\"", "Group \"terrain 3088960\"", "3088960.bqx\" mask=0xffffdffb",
          "Group \"BQXTerrainGroup\"", "PagedLOD \"pagedObjectLOD\"", "Group \"TileDetails_Group_",
          "LOD \"\" mask=0x5780", "LOD \"Tile_details_LOD_", "Group \"Random objects\"",
          "MatrixTransform \"Random trees\"", "MatrixTransform \"Random buildings\"",
          "Group \"STG-group-A 3088960\"", "MatrixTransform \"rotateStaticObject\""}) {
        const std::size_t found = r.out.find(part, at);
        // Must stop the test here, or npos would become the start of the next search.
        ASSERT_NE(found, std::string::npos) << part << "\n" << r.out;
        at = found;
    }
    // Searched from the beginning, so the position of the lights relative to the parts above is
    // left open.
    EXPECT_NE(r.out.find("MatrixTransform \"rotateLights\""), std::string::npos);
}
