/*
 * Checks how ZTBinObject reads and writes binary terrain tiles, and the buffer, index and material
 * helpers beside it. Some tiles are built as objects, written and read back; others are put
 * together byte by byte with Bytes, so the format is pinned down apart from the writer. Bad input
 * has to end in an exception with a known message, and a failed write in a false return. Tests
 * that lower a process limit do so in a forked child, which leaves the limits of the test process
 * alone.
 */
#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <tests/support/gzip_file.hxx>
#include <tests/support/log_recorder.hxx>
#include <tests/support/oversized_tile.hxx>
#include <tests/support/temp_dir.hxx>

#include "gz_file.hxx"

namespace {

using zttest::readFile;

// Little-endian byte strings of hand-built tiles.
struct Bytes {
    // Each method appends here and returns the object, so a tile reads as one chain. Nothing
    // checks that the counts and sizes written agree with what follows, which is what lets a test
    // build a broken tile.
    std::string s;
    Bytes& u8(unsigned v) { s += static_cast<char>(v); return *this; }
    // The low byte goes first whatever the byte order of the host: u16(0x0102) appends 02 01. The
    // wider writers build on this by sending their low half first.
    Bytes& u16(unsigned v) { u8(v & 0xFF); return u8((v >> 8) & 0xFF); }
    Bytes& u32(uint32_t v) { u16(v & 0xFFFF); return u16(v >> 16); }
    // The bits are copied with memcpy because reading a float through an integer pointer breaks
    // the aliasing rules. 1.0f is 0x3F800000 and appends 00 00 80 3F.
    Bytes& f32(float f) { uint32_t v; std::memcpy(&v, &f, 4); return u32(v); }
    Bytes& f64(double d) { uint64_t v; std::memcpy(&v, &d, 8); u32(uint32_t(v)); return u32(uint32_t(v >> 32)); }
    Bytes& text(const std::string& t) { s += t; return *this; }
    // Header of a version-7 tile with n objects.
    static Bytes v7(unsigned objects) { Bytes b; b.u16(7).u8(0x54).u8(0x5A).u32(0).u16(objects); return b; }
    // The counts are 16 bits wide, which fits tiles up to version 7; version 10 needs 32 bits, so
    // its tests write the header field by field. object(10, 1, 2) appends 0A 01 00 02 00.
    Bytes& object(unsigned type, unsigned props, unsigned elements) { return u8(type).u16(props).u16(elements); }
    // A vertex list of n vertices at (i, 2i, 3i).
    Bytes& vertices(unsigned n)
    {
        // One element holds the whole list, and its size counts bytes, not vertices: ten vertices
        // of three floats make 120.
        object(1, 0, 1).u32(12 * n);
        for (unsigned i = 0; i < n; ++i) f32(i).f32(2 * i).f32(3 * i);
        return *this;
    }
    Bytes& texcoords(unsigned n)
    {
        object(3, 0, 1).u32(8 * n);
        for (unsigned i = 0; i < n; ++i) f32(i * 0.5f).f32(1);
        return *this;
    }
};

// googletest builds a new fixture for each test, so every test has a directory of its own and can
// reuse plain names such as bad.bqx.
class BinObject : public testing::Test {
protected:
    std::string file(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir + "/" + name;
        // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
        // closed before its path is returned. An existing file of that name is replaced, which the
        // loops over cases rely on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Returns what the command prints on standard output, the final newline included. The exit
    // status is dropped, so a check that needs it calls std::system instead.
    std::string run(const std::string& command)
    {
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }

    zttest::TempDir temp{"zt-binobject"};
    // Has to stay below temp: members are built in the order of their declaration, and this one
    // asks temp for its path.
    const std::string dir = temp.path();
};

// A small tile at (-121.9, 37.5) with every kind of list and group.
ZTBinObject sampleTile()
{
    ZTBinObject obj;
    const ZTVec3<double> center(-2677324.0, -4301301.0, 3861624.0);
    obj.set_gbs_center(center);
    obj.set_gbs_radius(5000.5f);
    std::vector<ZTVec3<double>> nodes;
    // Nodes are given as absolute positions, a few hundred metres at most from the centre. The
    // reader gives them back relative to the centre, so node 1 returns as (100.25, -50.5, 7.125).
    for (int i = 0; i < 6; ++i) nodes.push_back(center + ZTVec3<double>(i * 100.25, -i * 50.5, i * 7.125));
    obj.set_wgs84_nodes(nodes);
    obj.set_normals({ZTVec3<float>(0, 0, 1), ZTVec3<float>(0.6f, 0.8f, 0), ZTVec3<float>(-1, 0, 0)});
    obj.set_texcoords({ZTVec2<float>(0, 0), ZTVec2<float>(1, 0), ZTVec2<float>(0.25f, 0.75f)});
    obj.set_colors({ZTVec4<float>(1, 0.5f, 0.25f, 1)});

    ZTBinTriangleGroup a;
    a.material = "Grass";
    a.vertices = {0, 1, 2};
    a.normals = {0, 1, 2};
    a.texcoords[0] = {0, 1, 2};
    obj.add_triangle_group(a);
    // Only the vertices change, so two neighbouring groups share a material and the same kinds of
    // index list. The writer puts such a run into one object with two elements, as layoutBytes
    // spells out.
    a.vertices = {2, 3, 4};
    obj.add_triangle_group(a);
    ZTBinTriangleGroup b;
    b.material = "Asphalt";
    b.vertices = {3, 4, 5, 0};
    b.colors = {0, 0, 0, 0};
    // The tile has no attribute values for these indices to point at, and it must still read back.
    b.attributes[5] = {1, 2, 3, 4};
    obj.add_triangle_group(b);

    ZTBinPointGroup p;
    p.material = "RWY_WHITE_LIGHTS";
    p.vertices = {5, 4};
    p.normals = {0, 1};
    obj.add_point_group(p);

    ZTBinGroups& strips = obj.strips();
    strips.vertices = {{0, 1, 2, 3}};
    // The lists of a ZTBinGroups run parallel, one entry for each group. The empty entry says that
    // this strip has no normals, and the same goes for its colours.
    strips.normals = {{}};
    strips.colors = {{}};
    strips.texcoords = {tci_list{int_list{0, 1, 2, 0}, {}, {}, {}}};
    strips.materials = {"Water"};
    ZTBinGroups& fans = obj.fans();
    fans.vertices = {{5, 0, 1, 2}};
    fans.normals = {{0, 0, 1, 1}};
    fans.colors = {{}};
    fans.materials = {"Rock"};
    return obj;
}

// A texture or attribute list may be shorter than the number of groups, as it is for the fans of
// sampleTile, so a missing entry compares equal to an empty one. The other lists must match in
// length too. The size assertion leaves only this function; the calling test goes on.
void expectSameGroups(const ZTBinGroups& a, const ZTBinGroups& b)
{
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.vertices, b.vertices);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.colors, b.colors);
    EXPECT_EQ(a.materials, b.materials);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const tci_list none{};
        EXPECT_EQ(i < a.texcoords.size() ? a.texcoords[i] : none, i < b.texcoords.size() ? b.texcoords[i] : none);
        const vai_list noAttr{};
        EXPECT_EQ(i < a.attributes.size() ? a.attributes[i] : noAttr,
                  i < b.attributes.size() ? b.attributes[i] : noAttr);
    }
}

} // namespace

TEST_F(BinObject, WrittenTileReadsBackEqual)
{
    ZTBinObject out = sampleTile();
    const ZTBucket bucket(-121.9, 37.5);
    ASSERT_TRUE(out.write_bin(dir, bucket.index_string(), bucket));
    // The directories come from the bucket's position: longitude -121.9 lies in the ten-degree
    // block that starts at -130 and the one-degree block that starts at -122, latitude 37.5 in
    // those that start at 30 and 37.
    const std::string path = dir + "/w130n30/w122n37/958432.gz";
    EXPECT_EQ(out.get_version(), 7);

    // gzip stream at level 9 that the standard tools accept.
    EXPECT_EQ(run("zcat '" + path + "' | head -c4 | od -An -tx1"), " 07 00 54 5a\n");
    EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);

    ZTBinObject in;
    ASSERT_TRUE(in.read_bin(dir + "/w130n30/w122n37/958432"));  // finds the .gz
    EXPECT_EQ(in.get_version(), 7);
    EXPECT_EQ(in.get_gbs_center(), out.get_gbs_center());
    EXPECT_EQ(in.get_gbs_radius(), 5000.5f);
    ASSERT_EQ(in.get_nodes().size(), out.get_nodes().size());
    for (std::size_t i = 0; i < in.get_nodes().size(); ++i) {
        // What was written as an absolute position is stored as float offsets from the centre,
        // hence the subtraction and the tolerance of a thousandth.
        const ZTVec3<double> expected = out.get_nodes()[i] - out.get_gbs_center();
        EXPECT_LE(dist(in.get_nodes()[i], expected), 1e-3) << i;
    }
    // A normal's component is stored in one byte, in steps of 1/127.5 or about 0.008, so the
    // comparison below allows 0.01 where the float lists must match exactly.
    ASSERT_EQ(in.get_normals().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_LE(dist(in.get_normals()[i], out.get_normals()[i]), 0.01f) << i;
    EXPECT_EQ(in.get_texcoords(), out.get_texcoords());
    EXPECT_EQ(in.get_colors(), out.get_colors());
    expectSameGroups(in.points(), out.points());
    expectSameGroups(in.triangles(), out.triangles());
    expectSameGroups(in.strips(), out.strips());
    expectSameGroups(in.fans(), out.fans());
}

TEST_F(BinObject, EveryTruncationIsAReadFailure)
{
    ZTBinObject out = sampleTile();
    const std::string gz = dir + "/full.bqx";
    ASSERT_TRUE(out.write_bin_file(gz));
    // Inflate it to a plain file and cut it at every length.
    const std::string plain = zttest::inflateFile(gz);
    ASSERT_GT(plain.size(), 100u);
    ZTBinObject in;
    // The uncut file has to read, otherwise the failures below would prove nothing about the cuts.
    // It also shows that the reader takes a tile that is not compressed.
    ASSERT_TRUE(in.read_bin(file("plain.bqx", plain)));
    // The cuts run from an empty file to one that lacks only its last byte.
    for (std::size_t len = 0; len < plain.size(); ++len) {
        const std::string path = file("cut.bqx", plain.substr(0, len));
        EXPECT_THROW(in.read_bin(path), zt_io_exception) << len;
    }
}

// A gzip tile is whole only with its 8-byte trailer and nothing after it.
TEST_F(BinObject, GzipStreamMustEndWithItsTrailer)
{
    const std::string gz = dir + "/whole.bqx";
    ASSERT_TRUE(sampleTile().write_bin_file(gz));
    const std::string bytes = readFile(gz);
    ASSERT_GT(bytes.size(), 20u);
    ZTBinObject in;
    ASSERT_TRUE(in.read_bin(gz));

    // A second gzip member after the first is bytes after it too.
    std::string second;
    {
        const std::string other = dir + "/other.bqx";
        ASSERT_TRUE(sampleTile().write_bin_file(other));
        second = readFile(other);
    }
    // The trailer is a 4-byte checksum followed by the 4-byte length of the data, so cutting four
    // bytes leaves the checksum without the length. In both cut cases the tile's own data is
    // complete, and only the check of the stream's end can refuse it.
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"no trailer", bytes.substr(0, bytes.size() - 8), "gzip stream ends before its trailer"},
        {"half a trailer", bytes.substr(0, bytes.size() - 4), "gzip stream ends before its trailer"},
        {"one byte after", bytes + "x", "bytes after the end of the gzip stream"},
        {"eight zero bytes after", bytes + std::string(8, '\0'), "bytes after the end of the gzip stream"},
        {"a second member", bytes + second, "bytes after the end of the gzip stream"},
    };
    for (const Case& c : cases) {
        const std::string path = file("cut.bqx", c.bytes);
        try {
            in.read_bin(path);
            ADD_FAILURE() << c.what << ": read";
        } catch (const zt_io_exception& e) {
            EXPECT_EQ(e.getMessage(), "Bad BQX data in " + path + ": " + c.message) << c.what;
        }
    }

    // Found by its ".gz" name, the tile is checked the same.
    file("named.gz", bytes + "x");
    EXPECT_THROW(in.read_bin(dir + "/named"), zt_io_exception);
    file("named.gz", bytes);
    EXPECT_TRUE(in.read_bin(dir + "/named"));
}

// A write that fails half-way (here: the file size limit, as a full disk
// would) leaves the old tile whole and no temporary file behind.
TEST_F(BinObject, FailedWriteKeepsTheOldTile)
{
    const std::string path = dir + "/tile.bqx";
    ASSERT_TRUE(sampleTile().write_bin_file(path));
    const std::string old = readFile(path);

    // Random vertices do not compress: far over the limit.
    ZTBinObject big;
    std::vector<ZTVec3<double>> nodes;
    // A xorshift generator with a fixed start, so each run writes the same tile. The state must
    // not be zero, since shifts and xors would keep it there.
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        nodes.emplace_back(x % 100000, (x >> 7) % 100000, (x >> 3) % 100000);
    }
    big.set_wgs84_nodes(nodes);

    // The limit is set in a child because it would otherwise also stop the later writes of this
    // process, among them the one that must succeed at the end.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going past the limit raises SIGXFSZ, which ends a process by default. With the signal
        // ignored the write call fails with an error instead, and write_bin_file gets the chance
        // to clean up and return false.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        // Lowers the soft limit alone. The 20000 nodes take 240000 bytes before compression, so
        // 8192 is reached long before the tile is complete.
        limit.rlim_cur = 8192;
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips destructors and exit handlers, so the child does not delete the temporary
        // directory that the parent still uses. Code 3 stands for the expected false return.
        _exit(big.write_bin_file(path) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(readFile(path) == old) << "the old tile changed";
    // With -A the listing includes names that begin with a dot, so a hidden temporary file would
    // show as well.
    EXPECT_EQ(run("ls -A '" + dir + "'"), "tile.bqx\n");
    ZTBinObject in;
    EXPECT_TRUE(in.read_bin(path));

    // Without the limit the new tile replaces the old one.
    ASSERT_TRUE(big.write_bin_file(path));
    ASSERT_TRUE(in.read_bin(path));
    EXPECT_EQ(in.get_nodes().size(), nodes.size());
    EXPECT_EQ(run("ls -A '" + dir + "'"), "tile.bqx\n");
}

// Reading a tile runs with the per-thread flag cleared, all of it (its
// error-report context too), and the flag is set again after a failed read.
TEST_F(BinObject, ReadingRunsWithTheThreadFlagCleared)
{
    const std::string path = dir + "/tile.bqx";
    ASSERT_TRUE(sampleTile().write_bin_file(path));
    std::vector<bool> flags;
    zentor::setErrorContextCallback([&](const std::string&, const std::string&) { flags.push_back(ztThreadFlag()); });
    EXPECT_TRUE(ztThreadFlag());
    ZTBinObject in;
    EXPECT_TRUE(in.read_bin(path));
    EXPECT_TRUE(ztThreadFlag());
    EXPECT_THROW(in.read_bin(dir + "/missing.bqx"), zt_io_exception);
    EXPECT_TRUE(ztThreadFlag());
    // The callback holds a reference to the local vector, so it has to be removed before the test
    // returns.
    zentor::setErrorContextCallback(nullptr);
    // Each read reports the start and the end of its context, so the good read and the failed one
    // make four calls, all with the flag cleared.
    EXPECT_EQ(flags, std::vector<bool>(4, false));
}

TEST_F(BinObject, MagicAndVersion)
{
    ZTBinObject obj;
    // 0A 00 54 5A: version 10 with no objects.
    Bytes v10;
    // After the creation time comes the object count, 32 bits wide in version 10 and 16 bits in
    // version 7.
    v10.u16(10).u8(0x54).u8(0x5A).u32(0).u32(0);
    EXPECT_TRUE(obj.read_bin(file("v10.bqx", v10.s)));
    EXPECT_EQ(obj.get_version(), 10);

    // The header word with the opposite byte order.
    Bytes swapped;
    swapped.u8(0x54).u8(0x5A).u8(0x00).u8(0x0A).u32(0).u32(0);
    try {
        obj.read_bin(file("swapped.bqx", swapped.s));
        FAIL();
    } catch (const zt_io_exception& e) {
        // This message does not name the file, so the path is looked up in the exception's
        // location instead.
        EXPECT_STREQ(e.getMessage(), "Bad BQX magic/version");
        EXPECT_EQ(std::string(e.getLocation().getPath()), dir + "/swapped.bqx");
    }

    // Version 6 counts in signed 16 bits: 0xFFFF objects are -1, nothing follows.
    Bytes v6;
    v6.u16(6).u8(0x54).u8(0x5A).u32(0).u16(0xFFFF);
    EXPECT_TRUE(obj.read_bin(file("v6.bqx", v6.s)));
    EXPECT_EQ(obj.get_version(), 6);
    EXPECT_TRUE(obj.get_nodes().empty());
}

TEST_F(BinObject, GeometryObjects)
{
    // Each case begins with a vertex and a texture list of ten entries, unless the point is to
    // skip an object, and states how many triangle and point groups must be left. Materials are
    // compared with those of the triangles first.
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t groups;
        std::vector<std::string> materials;
    };
    const std::string longName(300, 'm');
    std::vector<Case> cases;
    {
        Bytes b = Bytes::v7(3).vertices(10).texcoords(10);
        // Without an index mask property a triangle object has vertex and texture indices, mask
        // 0x09. One triangle is then 3 corners of 2 indices of 2 bytes, the 12 bytes given as the
        // element's size.
        b.object(10, 1, 1).u8(0).u32(5).text("Grass");
        b.u32(12).u16(4).u16(0).u16(4).u16(1).u16(9).u16(2);  // vertex 4, 4, 9
        cases.push_back({"degenerate triangle is dropped", b, 0, {}});
    }
    {
        Bytes b = Bytes::v7(3).vertices(10).texcoords(10);
        // Mask 0x08 alone means one texture index for each corner, so the element has 3 * 2 = 6
        // bytes.
        b.object(10, 1, 1).u8(1).u32(1).u8(0x08);
        b.u32(6).u16(0).u16(1).u16(2);
        cases.push_back({"no vertex bit keeps no group", b, 0, {}});
    }
    {
        Bytes b = Bytes::v7(4).vertices(10).texcoords(10);
        b.object(10, 1, 1).u8(0).u32(5).text("Grass");
        b.u32(12).u16(0).u16(0).u16(1).u16(1).u16(2).u16(2);
        // The material belongs to the object and each element becomes a group of its own, so the
        // two elements here give Sand twice.
        b.object(10, 1, 2).u8(0).u32(4).text("Sand");
        b.u32(12).u16(3).u16(0).u16(4).u16(1).u16(5).u16(2);
        b.u32(12).u16(6).u16(0).u16(7).u16(1).u16(8).u16(2);
        cases.push_back({"two materials", b, 3, {"Grass", "Sand", "Sand"}});
    }
    {
        Bytes b = Bytes::v7(3).vertices(10).texcoords(10);
        // The reader keeps 255 bytes of the name but has to step over all 300, or it would take
        // the size of the next element from inside the name.
        b.object(10, 1, 1).u8(0).u32(300).text(longName);
        b.u32(12).u16(0).u16(0).u16(1).u16(1).u16(2).u16(2);
        cases.push_back({"a 300-byte name keeps 255", b, 1, {std::string(255, 'm')}});
    }
    {
        Bytes b = Bytes::v7(3).vertices(10).texcoords(10);
        // Both properties have the unknown type 7, one with two bytes and one with none. No
        // material property is left, so the group is kept under an empty name.
        b.object(10, 2, 1).u8(7).u32(2).u16(0xBEEF).u8(7).u32(0);
        b.u32(12).u16(0).u16(0).u16(1).u16(1).u16(2).u16(2);
        cases.push_back({"unknown properties are skipped", b, 1, {""}});
    }
    {
        Bytes b = Bytes::v7(3).vertices(10).texcoords(10);
        // A mask property must be one byte long; this one has two and is passed over. Points then
        // carry vertex indices only, so the 6 bytes are three points.
        b.object(9, 1, 1).u8(1).u32(2).u16(0x02);  // index types with n != 1: skipped
        b.u32(6).u16(7).u16(8).u16(9);
        cases.push_back({"points default to the vertex mask", b, 1, {""}});
    }
    {
        Bytes b = Bytes::v7(2).vertices(4);
        // The sizes alone let the reader pass the property and both elements, the empty one
        // included.
        b.object(42, 1, 2).u8(0).u32(1).text("x").u32(3).text("abc").u32(0);
        cases.push_back({"unknown object types are skipped", b, 0, {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZTBinObject obj;
        ASSERT_TRUE(obj.read_bin(file("case.bqx", c.bytes.s)));
        const std::size_t groups = obj.triangles().size() + obj.points().size();
        EXPECT_EQ(groups, c.groups);
        std::vector<std::string> materials = obj.get_tri_materials();
        materials.insert(materials.end(), obj.get_pt_materials().begin(), obj.get_pt_materials().end());
        EXPECT_EQ(materials, c.materials);
    }
}

TEST_F(BinObject, ListsAppendInFileOrder)
{
    Bytes b = Bytes::v7(2);
    // The first object holds two elements of two vertices each, which become nodes 0 to 3. The 13
    // bytes of the second object hold one whole vertex, node 4.
    b.object(1, 0, 2).u32(24).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    b.u32(24).f32(7).f32(8).f32(9).f32(10).f32(11).f32(12);
    b.object(1, 0, 1).u32(13).f32(13).f32(14).f32(15).u8(0xAB);  // a stray byte is ignored
    ZTBinObject obj;
    ASSERT_TRUE(obj.read_bin(file("v.bqx", b.s)));
    ASSERT_EQ(obj.get_nodes().size(), 5u);
    EXPECT_EQ(obj.get_nodes()[3], ZTVec3<double>(10, 11, 12));
    EXPECT_EQ(obj.get_nodes()[4], ZTVec3<double>(13, 14, 15));

    // Normals decode as byte/127.5 - 1, normalised; the zero vector stays zero.
    Bytes n = Bytes::v7(1);
    // Byte 255 decodes to 1, 128 to about 0.004 and 127 to about -0.004, so no byte gives exactly
    // zero. The second normal is therefore short but not zero, and normalising brings it to length
    // 1.
    n.object(2, 0, 1).u32(6).u8(255).u8(128).u8(128).u8(127).u8(127).u8(127);
    ASSERT_TRUE(obj.read_bin(file("n.bqx", n.s)));
    ASSERT_EQ(obj.get_normals().size(), 2u);
    EXPECT_NEAR(obj.get_normals()[0].x(), 1.0f, 1e-4f);
    EXPECT_NEAR(norm(obj.get_normals()[0]), 1.0f, 1e-6f);
    EXPECT_NEAR(norm(obj.get_normals()[1]), 1.0f, 1e-6f);  // (-0.004, ...) normalised
    EXPECT_TRUE(obj.get_nodes().empty());  // a second read starts afresh
}

TEST_F(BinObject, IndicesOutsideTheirListsAreRefused)
{
    struct Case {
        const char* name;
        // One bit for each kind of index: 0x01 vertex, 0x02 normal, 0x04 colour, 0x08 texture. A
        // corner holds one index for each bit set, in that order, so the number of bits is the
        // number of slots.
        unsigned mask;
        unsigned badSlot;  // which index of the first tuple is too large
        const char* expected;
    };
    const Case cases[] = {
        {"vertex", 0x01, 0, "vertex index 10"},
        {"normal", 0x03, 1, "normal index 10"},
        {"colour", 0x05, 1, "colour index 10"},
        {"texture", 0x09, 1, "texture coordinate index 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int slots = __builtin_popcount(c.mask);
        // With ten vertices, 10 is the first index out of range. The tile has no normals or
        // colours at all, so the zeros in those slots are out of range too, but the message must
        // name the 10.
        Bytes b = Bytes::v7(3).vertices(10).texcoords(2);
        b.object(10, 1, 1).u8(1).u32(1).u8(c.mask);
        b.u32(3 * slots * 2);
        // For mask 0x09 the three corners become 0 10, 1 0 and 2 0, so only the first texture
        // index is wrong.
        for (int t = 0; t < 3; ++t)
            for (int s = 0; s < slots; ++s) b.u16(t == 0 && s == int(c.badSlot) ? 10 : (s == 0 ? t : 0));
        ZTBinObject obj;
        const std::string path = file("bad.bqx", b.s);
        try {
            obj.read_bin(path);
            FAIL();
        } catch (const zt_io_exception& e) {
            const std::string message = e.getMessage();
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            EXPECT_NE(message.find(path), std::string::npos) << message;
        }
    }
}

TEST_F(BinObject, Failures)
{
    ZTBinObject obj;
    try {
        obj.read_bin(dir + "/missing.bqx");
        FAIL();
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Error opening for reading (and .gz)");
        EXPECT_EQ(std::string(e.getLocation().getPath()), dir + "/missing.bqx");
    }

    Bytes huge = Bytes::v7(1);
    // One byte more than the 0x10000000 the buffer allows. The expected text shows that the
    // buffer's limit is met before the size is compared with the bytes left in the file.
    huge.object(1, 0, 1).u32(0x10000001);
    try {
        obj.read_bin(file("huge.bqx", huge.s));
        FAIL();
    } catch (const zt_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "ztSimpleBuffer::resize: requested size exceeds maximum");
    }

    Bytes sphere = Bytes::v7(1);
    // A bounding sphere takes 28 bytes, three doubles and a float, and this element has 12.
    sphere.object(0, 0, 1).u32(12).f64(1).f32(2);
    EXPECT_THROW(obj.read_bin(file("sphere.bqx", sphere.s)), zt_io_exception);

    // A group without any index list is written with mask 0 and cannot be read.
    ZTBinObject empty;
    empty.set_wgs84_nodes({ZTVec3<double>(1, 2, 3)});
    ZTBinTriangleGroup g;
    g.material = "Nothing";
    empty.add_triangle_group(g);
    ASSERT_TRUE(empty.write_bin_file(dir + "/empty.bqx"));
    try {
        obj.read_bin(dir + "/empty.bqx");
        FAIL();
    } catch (const zt_exception& e) {
        EXPECT_STREQ(e.getMessage(), "object index mask has no bits set");
    }

    // Group lists that disagree are not written.
    ZTBinObject broken = sampleTile();
    // The first group has three vertices, so two normals no longer match them.
    broken.triangles().normals[0] = {0, 1};
    EXPECT_FALSE(broken.write_bin_file(dir + "/broken.bqx"));
    // Starts again from a whole tile, so that the missing material is the only disagreement.
    broken = sampleTile();
    broken.triangles().materials.pop_back();
    EXPECT_FALSE(broken.write_bin_file(dir + "/broken.bqx"));
    // Directories cannot be made under /proc, not even by root, so the write fails whoever runs
    // the test.
    EXPECT_FALSE(sampleTile().write_bin_file("/proc/zt-no-such-dir/x.bqx"));
}

// Every count is checked against the bytes the tile can still hold before
// anything is allocated for it, and a tile holds no more than its named
// caps: a small file that would inflate to a huge tile is "Bad BQX data",
// told before the memory goes.
TEST_F(BinObject, CountsBeyondWhatTheTileCanHoldAreBadData)
{
    // Version-10 counts are 32 bits wide.
    auto v10 = [](uint32_t objects) {
        Bytes b;
        b.u16(10).u8(0x54).u8(0x5A).u32(0).u32(objects);
        return b;
    };
    Bytes block = Bytes::v7(1);
    // The element claims a million bytes and twelve follow.
    block.object(1, 0, 1).u32(1000000).text(std::string(12, '\0'));
    Bytes wide = v10(1);
    // An element takes at least the 4 bytes of its size field, so 0xFFFFFFFF elements need
    // 17179869180 bytes. The product does not fit in 32 bits and has to be formed in a wider type.
    wide.u8(1).u32(0).u32(0xFFFFFFFF);
    // Empty triangle elements, dropped one by one as they are read.
    Bytes groups = v10(1);
    // Each element is a size field of zero, so the file really has room for the count and passes
    // that check. Only the cap on groups, one lower than this count, refuses it.
    groups.u8(10).u32(0).u32(ZTBinObject::MAX_TILE_GROUPS + 1).text(std::string(4 * (ZTBinObject::MAX_TILE_GROUPS + 1), '\0'));
    // A block as large as the buffer allows, in a gzip file that could
    // inflate to more than a tile may hold.
    Bytes huge = v10(1);
    // This size is within the buffer's limit and by itself below the 268435456 bytes of a tile.
    // Together with the header bytes read before it, it goes beyond them.
    huge.u8(1).u32(0).u32(1).u32(ztSimpleBuffer::MAX_SIZE - 1);
    uint32_t x = 2463534242u;
    // Pseudo-random bytes hardly compress, so the gzip file stays near 300000 bytes. Deflate can
    // expand about 1032 to 1, which makes some 309 million bytes possible from a file of that
    // size, more than the block claims.
    for (int i = 0; i < 300000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        huge.u8(x & 0xFF);
    }
    // The expected numbers follow from the counts: 65535 elements at 4 bytes or more each need
    // 262140 bytes. The last case is gzipped, where the size of the file does not tell how many
    // bytes are left.
    const struct {
        const char* name;
        std::string bytes;
        bool gzip;
        std::string message;
    } cases[] = {
        {"objects", Bytes::v7(65535).s, false, "65535 objects cannot fit in the 0 bytes left"},
        {"elements", Bytes::v7(1).object(1, 0, 65535).s, false,
         "262140 bytes of properties and elements cannot fit in the 0 bytes left"},
        {"32-bit elements", wide.s, false, "17179869180 bytes of properties and elements cannot fit in the 0 bytes left"},
        {"a block", block.s, false, "1000000 bytes of a block cannot fit in the 12 bytes left"},
        {"group elements", groups.s, false, "1048577 group elements, more than the 1048576 a tile may hold"},
        {"beyond a tile", huge.s, true,
         "268435455 bytes of a block would take the tile beyond the 268435456 bytes a tile may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/bad.bqx";
        if (c.gzip)
            zttest::writeGzip(path, c.bytes);
        else
            file("bad.bqx", c.bytes);
        ZTBinObject obj;
        try {
            obj.read_bin(path);
            ADD_FAILURE() << "read";
        } catch (const zt_io_exception& e) {
            EXPECT_EQ(e.getMessage(), "Bad BQX data in " + path + ": " + c.message);
        }
    }
}

// The address space this process has mapped, in bytes (0 when unknown).
uint64_t mappedBytes()
{
    // VmSize is given in kB after a label of seven characters. strtoull skips the blanks that
    // follow the label, and the factor 1024 turns the number into bytes.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    return 0;
}

// Tiles of a few hundred KB whose lists would build gigabytes are refused
// from the counts of their element headers, before the lists (or the
// element's bytes) are allocated: the refusal needs no more memory than a
// small tile, and alerts naming the file and the budget.
TEST_F(BinObject, TilesBeyondTheBuildBudgetAreRefusedBeforeTheirListsAreMade)
{
    for (const zttest::OversizedTileCase& c : zttest::oversizedTileCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/huge.bqx.gz";
        ASSERT_TRUE(zttest::writeOversizedTile(path, c.kind));
        EXPECT_LT(zttest::readFile(path).size(), 1u << 20);

        const std::string refused = "Terrain tile " + path + " refused: it would build at least ";
        const std::string budget = " MiB, more than the 512 MiB one tile may build";
        zttest::LogRecorder log;
        ZTBinObject obj;
        try {
            obj.read_bin(path);
            ADD_FAILURE() << "read";
        } catch (const zt_io_exception& e) {
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // message begins with this text.
            EXPECT_EQ(std::string(e.getMessage()).rfind(refused, 0), 0u) << e.getMessage();
            EXPECT_NE(std::string(e.getMessage()).find(budget), std::string::npos) << e.getMessage();
        }
        int alerts = 0;
        for (const auto& entry : log.entries())
            alerts += entry.priority == ZT_ALERT && entry.message.rfind(refused, 0) == 0;
        // The refusal must be logged once, not again at each level the exception passes.
        EXPECT_EQ(alerts, 1);
        // After a refusal the object holds no part of the tile.
        EXPECT_TRUE(obj.get_wgs84_nodes().empty() && obj.get_normals().empty() && obj.triangles().size() == 0);

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Again with 64 MB more address space than is mapped now: less than
        // the element's bytes, far less than its lists.
        const uint64_t mapped = mappedBytes();
        ASSERT_GT(mapped, 0u);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = mapped + (uint64_t(64) << 20);
            setrlimit(RLIMIT_AS, &limit);
            // Stays 4 if the read returns normally; the handlers below replace it. An allocation
            // that fails under the limit gives 3, which would mean that memory was asked for
            // before the refusal.
            int code = 4;
            try {
                ZTBinObject again;
                again.read_bin(path);
            } catch (const zt_io_exception& e) {
                code = std::string(e.getMessage()).rfind(refused, 0) == 0 ? 0 : 2;
            } catch (const std::bad_alloc&) {
                code = 3;
            }
            // Leaves without destructors, so the child does not remove the directory the parent
            // goes on using.
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: other failure, 3: out of memory, 4: read";
#endif
    }
}

// While an STG read's account lives, the tiles read on its thread share
// what is left of it; a second account made inside is the same one, and
// the next read starts afresh.
TEST_F(BinObject, TilesReadForOneSceneryIndexShareItsBudget)
{
    Bytes bytes = Bytes::v7(1);
    bytes.vertices(1000);
    const std::string path = file("small.bqx", bytes.s);
    ZTBinObject obj;
    ASSERT_TRUE(obj.read_bin(path));
    // What the tile costs in memory, not in the file: a vertex takes 12 bytes on disk but 24 as
    // three doubles, hence at least 24000 here. The upper bound keeps the tile tiny beside the
    // budget.
    const int64_t tile = obj.get_build_bytes();
    EXPECT_GE(tile, 1000 * 24);
    EXPECT_LT(tile, ZTTileBudget::TILE_BYTES / 1000);

    const std::string shared = "Terrain tile " + path + " refused: with the tiles read before it for a.stg";
    // True only when the read is refused with a message that begins with start. A read that
    // succeeds gives false, and exceptions of other types pass through to the test.
    auto refusedFor = [&](const std::string& start) {
        try {
            ZTBinObject in;
            in.read_bin(path);
        } catch (const zt_io_exception& e) {
            return std::string(e.getMessage()).rfind(start, 0) == 0;
        }
        return false;
    };
    {
        const ZTTileBudget::Account account("a.stg");
        // A new account has 768 MiB left, but a single tile may take 512 MiB, so the lower number
        // rules. After the charge below, what is left of the account is the lower one.
        EXPECT_EQ(ZTTileBudget::tileLimit(), ZTTileBudget::TILE_BYTES);
        ZTTileBudget::charge(ZTTileBudget::INDEX_BYTES - tile);
        EXPECT_EQ(ZTTileBudget::tileLimit(), tile);
        EXPECT_TRUE(obj.read_bin(path)) << "a tile that just fits";
        // One more byte on the account is enough to refuse the same tile.
        ZTTileBudget::charge(1);
        {
            // The expected message still names a.stg, which shows that the inner account joined
            // the outer one instead of opening a new budget.
            const ZTTileBudget::Account inner("b.stg");
            EXPECT_TRUE(refusedFor(shared + ", which build 768 MiB, it would take them beyond the 768 MiB "
                                            "the tiles of one STG file may build"));
        }
        // The end of the inner account must not reset or close the outer one.
        EXPECT_TRUE(refusedFor(shared));
    }
    EXPECT_EQ(ZTTileBudget::tileLimit(), ZTTileBudget::TILE_BYTES);
    EXPECT_TRUE(obj.read_bin(path));
}

TEST_F(BinObject, VersionRule)
{
    struct Case {
        const char* name;
        std::size_t vertices;
        std::size_t groups;
        // Negative means that the tile has no colours.
        int32_t colorIndex;
        uint16_t version;
    };
    const Case cases[] = {
        {"65534 vertices", 65534, 1, -1, 7},
        {"65535 vertices", 65535, 1, -1, 10},
        {"32766 groups of one material", 3, 32766, -1, 7},
        {"32767 groups of one material", 3, 32767, -1, 10},
        {"a colour index above 16 bits", 3, 1, 70000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZTBinObject obj;
        obj.set_wgs84_nodes(std::vector<ZTVec3<double>>(c.vertices, ZTVec3<double>(1, 2, 3)));
        ZTBinTriangleGroup g;
        g.material = "Grass";
        const int32_t last = static_cast<int32_t>(c.vertices - 1);
        // Uses the highest vertex, so the largest index of the tile is written and read back as
        // well: 65533 in the last narrow case and 65534 in the first wide one.
        g.vertices = {0, 1, last};
        if (c.colorIndex >= 0) g.colors = {0, 0, c.colorIndex};
        // One material for all groups puts them into a single run, whose length is what decides
        // the version in the group cases.
        for (std::size_t i = 0; i < c.groups; ++i) obj.add_triangle_group(g);
        if (c.colorIndex >= 0)
            obj.set_colors(std::vector<ZTVec4<float>>(c.colorIndex + 1, ZTVec4<float>(1, 1, 1, 1)));
        const std::string path = dir + "/v.bqx";
        ASSERT_TRUE(obj.write_bin_file(path));
        EXPECT_EQ(obj.get_version(), c.version);
        ZTBinObject in;
        ASSERT_TRUE(in.read_bin(path));
        EXPECT_EQ(in.get_version(), c.version);
        ASSERT_EQ(in.get_tri_vertices().size(), c.groups);
        EXPECT_EQ(in.get_tri_vertices().back(), g.vertices);
        if (c.colorIndex >= 0) {
            // Cut to 16 bits, 70000 would come back as 70000 - 65536 = 4464, which is also a valid
            // index into the 70001 colours and would pass unnoticed by the range check.
            EXPECT_EQ(in.get_tri_colors().back(), g.colors);  // not cut to 16 bits
        }
    }
}

// A requested capacity of 0 is raised to 16. From there the size doubles until the request fits,
// so 17 gives 32 and 1000 goes through 64, 128, 256 and 512 to 1024. A smaller request leaves the
// size as it is.
TEST(ztSimpleBuffer, GrowsByDoubling)
{
    ztSimpleBuffer b(0);
    EXPECT_EQ(b.get_size(), 16u);
    b.resize(17);
    EXPECT_EQ(b.get_size(), 32u);
    b.resize(5);
    EXPECT_EQ(b.get_size(), 32u);
    b.resize(1000);
    EXPECT_EQ(b.get_size(), 1024u);
    EXPECT_THROW(b.resize(0x10000001), zt_io_exception);
    EXPECT_EQ(ztSimpleBuffer().get_size(), 32768u);
}

// Only neighbours count as a run: a, a, b, a has the runs aa, b and a, so three runs with a
// longest of two, although a occurs three times.
TEST(ztMaterialRuns, CountAndLongest)
{
    struct Case {
        string_list materials;
        std::size_t runs, longest;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{"a"}, 1, 1},
        {{"a", "a", "b", "a"}, 3, 2},
        {{"a", "b", "b", "b"}, 2, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ztCountMaterialRuns(c.materials), c.runs);
        EXPECT_EQ(ztLongestMaterialRun(c.materials), c.longest);
    }
}

// A list is checked eight indices at a time and the rest one by one: a bad
// index is found wherever it sits, and the bound is exact.
TEST(ztIndicesBelow, FindsABadIndexAnywhere)
{
    // An empty list passes whatever the bound, even 0, where no index is valid.
    EXPECT_TRUE(ztIndicesBelow({}, 0));
    EXPECT_FALSE(ztIndicesBelow({0}, 0));
    // Nineteen is two blocks of eight and three single indices, so the lengths cover lists with no
    // full block, with one and with two, and every size of the rest.
    for (std::size_t n = 1; n <= 19; ++n) {
        int_list list(n);
        // The values repeat 0 to 4, so bound 5 holds at any length. Bound 4 holds only below five
        // entries, before the first 4 appears.
        for (std::size_t i = 0; i < n; ++i) list[i] = static_cast<int32_t>(i % 5);
        EXPECT_TRUE(ztIndicesBelow(list, 5)) << n;
        EXPECT_EQ(ztIndicesBelow(list, 4), n < 5) << n;
        for (std::size_t at = 0; at < n; ++at)
            for (int32_t bad : {5, -1, INT32_MIN, INT32_MAX}) {
                // The list is copied so that the one index set below is the only bad one.
                int_list b = list;
                b[at] = bad;
                EXPECT_FALSE(ztIndicesBelow(b, 5)) << n << " at " << at << ": " << bad;
            }
    }
    // Lists longer than any index reaches: only negative indices are out.
    const std::size_t huge = std::size_t(1) << 40;
    EXPECT_TRUE(ztIndicesBelow({INT32_MAX}, huge));
    EXPECT_FALSE(ztIndicesBelow({0, -1}, huge));
    // The bound is exclusive, so the largest index needs a bound of INT32_MAX + 1, formed in
    // size_t where it does not overflow.
    EXPECT_TRUE(ztIndicesBelow({INT32_MAX}, std::size_t(INT32_MAX) + 1));
    EXPECT_FALSE(ztIndicesBelow({INT32_MAX}, std::size_t(INT32_MAX)));
}

// The hand-made tiles that seed the reader's fuzz target: every list, group
// type and property kind, in versions 7 and 10.
TEST(BinObjectFixtures, SeedTilesRead)
{
    // Both files hold the same tile, so one set of expectations serves the two versions. A change
    // to either file has to keep to it.
    for (const char* name : {"tile_v7.bqx", "tile_v10.bqx"}) {
        SCOPED_TRACE(name);
        ZTBinObject obj;
        ASSERT_TRUE(obj.read_bin(std::string(ZT_TEST_DATA_DIR) + "/bqx/" + name));
        EXPECT_EQ(obj.get_gbs_center(), ZTVec3<double>(1, 2, 3));
        EXPECT_EQ(obj.get_gbs_radius(), 4.0f);
        EXPECT_EQ(obj.get_nodes().size(), 6u);
        EXPECT_EQ(obj.get_normals().size(), 3u);
        EXPECT_EQ(obj.get_texcoords().size(), 2u);
        EXPECT_EQ(obj.get_colors().size(), 1u);
        EXPECT_EQ(obj.get_tri_materials(), (string_list{"Grass", "Grass"}));
        EXPECT_EQ(obj.get_tri_vertices()[1], (int_list{3, 4, 5}));
        EXPECT_EQ(obj.get_tri_normals()[1], (int_list{0, 1, 2}));
        EXPECT_EQ(obj.get_tri_texcoords()[1][0], (int_list{1, 0, 1}));
        EXPECT_EQ(obj.get_pt_vertices(), (group_list{{0, 5}}));
        EXPECT_EQ(obj.get_strip_vertices(), (group_list{{0, 1, 2, 3}}));
        EXPECT_EQ(obj.strips().attributes[0][0], (int_list{1, 2, 3, 4}));
        EXPECT_EQ(obj.strips().attributes[0][4], (int_list{2, 1, 0, 4}));
        EXPECT_EQ(obj.get_fan_vertices(), (group_list{{0, 1, 2, 3}}));
        EXPECT_EQ(obj.get_fan_materials(), (string_list{"Rock"}));
    }
    ZTBinObject empty;
    EXPECT_TRUE(empty.read_bin(std::string(ZT_TEST_DATA_DIR) + "/bqx/tile_v6_empty.bqx"));
    EXPECT_EQ(empty.get_version(), 6);
}

TEST_F(BinObject, ReadingRunsInsideABqxErrorContext)
{
    std::vector<std::pair<std::string, std::string>> seen;
    zentor::setErrorContextCallback(
        [&](const std::string& key, const std::string& value) { seen.emplace_back(key, value); });
    ZTBinObject tile = sampleTile();
    const std::string good = dir + "/good.bqx";
    ASSERT_TRUE(tile.write_bin_file(ZTPath(good)));
    const std::string missing = dir + "/missing.bqx";

    ZTBinObject in;
    EXPECT_TRUE(in.read_bin(ZTPath(good)));
    EXPECT_THROW(in.read_bin(ZTPath(missing)), zt_io_exception); // the context ends on a throw too
    // Removed before the comparison because the callback writes into a local vector.
    zentor::setErrorContextCallback(nullptr);

    // The value POP marks the end of a context. The failed read leaves the same pair of entries as
    // the good one.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"bqx", good}, {"bqx", "POP"}, {"bqx", missing}, {"bqx", "POP"}};
    EXPECT_EQ(seen, expected);
}

namespace {

// A tile whose every list and group kind has a known byte image: three
// vertices around the centre (and, for version 10, enough more at the centre
// to pass 65534), one colour, normal and texture coordinate, a point group,
// a run of two triangle groups and a third triangle group with colours and
// attributes.
ZTBinObject layoutTile(std::size_t nodeCount)
{
    ZTBinObject obj;
    const ZTVec3<double> c(1, 2, 3);
    obj.set_gbs_center(c);
    obj.set_gbs_radius(4.0f);
    // Nodes beyond the first three sit on the centre and are stored as zeros. At least three are
    // needed, since the next lines set them by index.
    std::vector<ZTVec3<double>> nodes(nodeCount, c);
    nodes[0] = c + ZTVec3<double>(0.5, 0, 0);
    nodes[1] = c + ZTVec3<double>(0, 1, 0);
    nodes[2] = c + ZTVec3<double>(0, 0, 2);
    obj.set_wgs84_nodes(nodes);
    obj.set_colors({ZTVec4<float>(1, 0.5f, 0.25f, 1)});
    obj.set_normals({ZTVec3<float>(0, 0, 1)});
    obj.set_texcoords({ZTVec2<float>(0.25f, 0.75f)});
    ZTBinPointGroup p;
    p.material = "P";
    p.vertices = {2};
    p.normals = {0};
    obj.add_point_group(p);
    ZTBinTriangleGroup a;
    a.material = "A";
    a.vertices = {0, 1, 2};
    a.texcoords[0] = {0, 0, 0};
    obj.add_triangle_group(a);
    // Material and kinds of index stay the same, so this group joins the one before it in a single
    // object.
    a.vertices = {2, 1, 0};
    obj.add_triangle_group(a);
    ZTBinTriangleGroup b;
    b.material = "B";
    b.vertices = {0, 1, 2};
    b.colors = {0, 0, 0};
    b.attributes[1] = {1, 2, 3};
    b.attributes[4] = {4, 5, 6};
    obj.add_triangle_group(b);
    return obj;
}

// The file of layoutTile as the format lays it out, built by hand, with the
// creation time left 0.
std::string layoutBytes(bool wide, std::size_t nodeCount)
{
    Bytes b;
    // Object, property and element counts and the indices change width with the version. Property
    // and element sizes are 32 bits in both, so they are written with u32 directly.
    auto count = [&](unsigned v) -> Bytes& { return wide ? b.u32(v) : b.u16(v); };
    auto index = [&](unsigned v) -> Bytes& { return wide ? b.u32(v) : b.u16(v); };
    auto object = [&](unsigned type, unsigned props, unsigned elements) {
        b.u8(type);
        count(props);
        count(elements);
    };
    b.u16(wide ? 10 : 7).u8(0x54).u8(0x5A).u32(0);
    count(8);  // 5 lists, P, a run of A, B
    object(0, 0, 1);
    b.u32(28).f64(1).f64(2).f64(3).f32(4);
    object(1, 0, 1);
    // The first three vertices relative to the centre: (0.5, 0, 0), (0, 1, 0) and (0, 0, 2). These
    // are exact as floats, so the bytes can be compared without a tolerance.
    b.u32(uint32_t(12 * nodeCount)).f32(0.5f).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0).f32(2);
    for (std::size_t i = 3; i < nodeCount; ++i) b.f32(0).f32(0).f32(0);
    object(4, 0, 1);
    b.u32(16).f32(1).f32(0.5f).f32(0.25f).f32(1);
    object(2, 0, 1);
    // A component of 0 gives 127.5, cut to 127, and 1 gives 255. Rounding instead of cutting would
    // write 128 and change the bytes.
    b.u32(3).u8(127).u8(127).u8(255);  // (int)((c + 1) * 127.5)
    object(3, 0, 1);
    b.u32(8).f32(0.25f).f32(0.75f);
    const unsigned iw = wide ? 4 : 2;

    object(9, 2, 1);
    // Property 0 is the material name and property 1 the index mask; 0x03 gives each point a
    // vertex and a normal index.
    b.u8(0).u32(1).text("P").u8(1).u32(1).u8(0x03);
    b.u32(1 * 2 * iw);
    index(2);
    index(0);

    object(10, 2, 2);
    b.u8(0).u32(1).text("A").u8(1).u32(1).u8(0x09);
    b.u32(3 * 2 * iw);
    for (unsigned v : {0u, 1u, 2u}) {
        index(v);
        index(0);
    }
    b.u32(3 * 2 * iw);
    for (unsigned v : {2u, 1u, 0u}) {
        index(v);
        index(0);
    }

    object(10, 3, 1);
    // Property 2 is a 32-bit mask of attribute lists, in which 0x102 sets bit 1 for list 1 and bit
    // 8 for list 4. Mask 0x05 adds vertex and colour.
    b.u8(0).u32(1).text("B").u8(1).u32(1).u8(0x05).u8(2).u32(4).u32(0x102);
    b.u32(3 * 4 * iw);  // vertex, colour, attribute lists 1 and 4
    // The indices are interleaved by corner, not stored list by list: corner 0 is 0 0 1 4 and
    // corner 2 is 2 0 3 6.
    for (unsigned j = 0; j < 3; ++j) {
        index(j);
        index(0);
        index(1 + j);
        index(4 + j);
    }
    return b.s;
}

} // namespace

// The writer lays every object out byte for byte as the format says, in both
// of its versions, and the reader gives the object back.
TEST_F(BinObject, WriterByteLayoutAndRoundTripInBothVersions)
{
    struct Case {
        const char* name;
        std::size_t nodes;
        bool wide;
    };
    // 65535 vertices is the smallest count that makes the writer choose version 10.
    const Case cases[] = {{"version 7", 3, false}, {"version 10", 65535, true}};
    ZTBinObject in;  // one object for every read: each read starts afresh
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZTBinObject out = layoutTile(c.nodes);
        const std::string path = dir + "/layout.bqx";
        ASSERT_TRUE(out.write_bin_file(path));
        EXPECT_EQ(out.get_version(), c.wide ? 10 : 7);

        std::string written = zttest::inflateFile(path);
        const std::string expected = layoutBytes(c.wide, c.nodes);
        // Has to stop the test on a difference, because std::mismatch below takes its end from the
        // first string alone.
        ASSERT_EQ(written.size(), expected.size());
        // The time follows two bytes of version and two of magic, so it fills bytes 4 to 7. It
        // differs from run to run and is cleared to match the hand-built file.
        written.replace(4, 4, std::string(4, '\0'));  // the creation time
        EXPECT_TRUE(written == expected) << "first difference at byte "
                                         << std::mismatch(written.begin(), written.end(), expected.begin()).first -
                                                written.begin();

        ASSERT_TRUE(in.read_bin(path));
        EXPECT_EQ(in.get_version(), c.wide ? 10 : 7);
        EXPECT_EQ(in.get_gbs_center(), ZTVec3<double>(1, 2, 3));
        EXPECT_EQ(in.get_gbs_radius(), 4.0f);
        ASSERT_EQ(in.get_nodes().size(), c.nodes);
        EXPECT_EQ(in.get_nodes()[0], ZTVec3<double>(0.5, 0, 0));
        EXPECT_EQ(in.get_nodes()[2], ZTVec3<double>(0, 0, 2));
        EXPECT_EQ(in.get_colors(), out.get_colors());
        EXPECT_EQ(in.get_texcoords(), out.get_texcoords());
        ASSERT_EQ(in.get_normals().size(), 1u);
        EXPECT_NEAR(in.get_normals()[0].z(), 1.0f, 1e-4f);  // 127 decodes as -0.004
        expectSameGroups(in.points(), out.points());
        expectSameGroups(in.triangles(), out.triangles());
        EXPECT_EQ(in.strips().size(), 0u);
        EXPECT_EQ(in.fans().size(), 0u);
    }
}

// Attribute values are read from their own objects (the writer writes none).
TEST_F(BinObject, AttributeValueObjects)
{
    Bytes b = Bytes::v7(3);
    b.object(5, 1, 2).u8(9).u32(2).u16(0);          // a property, discarded
    // The first element gives 1.5 and -2. The second has 6 bytes, one float and a rest too short
    // for another, which is ignored.
    b.u32(8).f32(1.5f).f32(-2).u32(6).f32(3).u16(0);  // 2 bytes left over
    // Integer values are signed, so 0xFFFFFFFF reads as -1.
    b.object(6, 0, 1).u32(8).u32(7).u32(0xFFFFFFFF);
    b.object(5, 0, 1).u32(4).f32(4);                  // appends to the same list
    ZTBinObject obj;
    ASSERT_TRUE(obj.read_bin(file("attr.bqx", b.s)));
    EXPECT_EQ(obj.get_attr_floats(), (std::vector<float>{1.5f, -2, 3, 4}));
    EXPECT_EQ(obj.get_attr_ints(), (std::vector<int32_t>{7, -1}));
    // A tile without objects must leave both lists empty, not with the values of the read before.
    ASSERT_TRUE(obj.read_bin(file("none.bqx", Bytes::v7(0).s)));
    EXPECT_TRUE(obj.get_attr_floats().empty());
    EXPECT_TRUE(obj.get_attr_ints().empty());
}

// The reader's and writer's log lines carry their texts and the names of the
// functions that log them.
TEST_F(BinObject, LogLinesNameTheirFunctions)
{
    zttest::LogRecorder log(ZT_IO);
    Bytes b = Bytes::v7(3).vertices(3).texcoords(1);
    // Neither property is known, so the mask stays at its default 0x09 and shows as 9 in both
    // alerts.
    b.object(10, 2, 1).u8(7).u32(2).u16(0xBEEF).u8(7).u32(0);
    b.u32(12).u16(0).u16(0).u16(1).u16(0).u16(2).u16(0);
    ZTBinObject obj;
    ASSERT_TRUE(obj.read_bin(file("unknown.bqx", b.s)));
    EXPECT_EQ(obj.get_tri_vertices(), (group_list{{0, 1, 2}}));  // default mask 0x09

    ZTBinObject empty;
    empty.set_wgs84_nodes({ZTVec3<double>(1, 2, 3)});
    ZTBinTriangleGroup g;
    g.material = "Nothing";
    empty.add_triangle_group(g);
    ASSERT_TRUE(empty.write_bin_file(dir + "/empty.bqx"));

    struct Case {
        int priority;
        const char* function;
        const char* message;
    };
    // Objects are numbered from 0, so object 2 is the triangle object after the two lists. The
    // written tile counts its five lists even where they are empty, which with its one group makes
    // 6 objects.
    const Case cases[] = {
        {ZT_DEBUG, "ZTBinObject::read_bin", "ZTBinObject::read_bin Total objects to read = 3"},
        {ZT_DEBUG, "ZTBinObject::read_bin", "ZTBinObject::read_bin object 2 = 10 props = 2 elements = 1"},
        {ZT_ALERT, "ZTBinObject::read_object", "Found UNKNOWN property type with nbytes == 2 mask is 9"},
        {ZT_ALERT, "ZTBinObject::read_object", "Found UNKNOWN property type with nbytes == 0 mask is 9"},
        {ZT_DEBUG, "ZTBinObject::write_bin_file", "triangles size = 1  tri_materials = 1"},
        {ZT_DEBUG, "ZTBinObject::write_bin_file", "tex coords = 0"},
        {ZT_DEBUG, "ZTBinObject::write_bin_file", "total top level objects = 6"},
        {ZT_ALERT, "ZTBinObject::write_objects",
         "ZTBinObject::write_objects: object with material:Nothinghas no indices set"},
    };
    for (const Case& c : cases) EXPECT_TRUE(log.has(c.priority, c.function, c.message)) << c.message;
}
