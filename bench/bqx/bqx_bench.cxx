// Reading a terrain tile against plain decompression of the same file: zcat
// as a separate process and zlib's inflate in-process (the floor). And a
// tile whose vertex list comes in many small elements (as other tools may
// write it) against the same vertices in one element: the lists must not be
// copied over at every element.
#include <zentor/io/ZTBinObject.hxx>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include <bench/support/ratio_reporter.hxx>
#include <bench/support/scratch_dir.hxx>

namespace {

// A 300 × 300 grid: 90000 vertices (version 10), 178802 triangles in groups
// of 500 over four materials.
struct Tile {
    std::string path;
    // Size after decompression, counted by reading the written file back; the three tile
    // benchmarks report throughput in these bytes, so their rates compare directly.
    std::size_t plainBytes = 0;

    Tile()
    {
        path = ztbench::scratchDir("zt-bench-bqx") + "/tile.bqx";
        const int n = 300;
        ZTBinObject obj;
        const ZTVec3<double> center(-2677324.0, -4301301.0, 3861624.0);
        obj.set_gbs_center(center);
        obj.set_gbs_radius(15000.0f);
        std::vector<ZTVec3<double>> nodes;
        std::vector<ZTVec3<float>> normals;
        std::vector<ZTVec2<float>> tex;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Rows are stored one after another, so point (i, j) has index j * n + i. The
                // height term runs from 0 to 48: for i = 2, j = 1 it is (27 % 17) * 3 = 30.
                nodes.push_back(center + ZTVec3<double>(i * 50.0, j * 50.0, ((i * 7 + j * 13) % 17) * 3.0));
                normals.push_back(normalize(ZTVec3<float>(0.1f * (i % 3), 0.1f * (j % 5), 1.0f)));
                tex.emplace_back(i / float(n), j / float(n));
            }
        obj.set_wgs84_nodes(nodes);
        obj.set_normals(normals);
        obj.set_texcoords(tex);
        const char* materials[] = {"Grass", "Forest", "Town", "Water"};
        ZTBinTriangleGroup g;
        int count = 0;
        // Normals and texture coordinates reuse the vertex indices because all three arrays gain
        // one entry per grid point, in the same order. Clearing the list lets g serve for the next
        // group.
        auto flush = [&] {
            if (g.vertices.empty()) return;
            g.normals = g.vertices;
            g.texcoords[0] = g.vertices;
            obj.add_triangle_group(g);
            g.vertices.clear();
        };
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                // The corners of one cell, cut along a-d: for i = j = 0 they are 0, 1, 300 and
                // 301, giving triangles 0, 1, 301 and 0, 301, 300.
                const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
                // The material changes every 2000 triangles and a group is flushed at 500 (1500
                // indices), a divisor of 2000, so no group mixes materials.
                g.material = materials[(count / 2000) % 4];
                g.vertices.insert(g.vertices.end(), {a, b, d, a, d, c});
                count += 2;
                if (g.vertices.size() >= 1500) flush();
            }
        // 357 full groups leave 302 triangles over.
        flush();
        if (!obj.write_bin_file(path)) std::abort();
        gzFile fd = gzopen(path.c_str(), "rb");
        char buf[1 << 16];
        int r;
        while ((r = gzread(fd, buf, sizeof buf)) > 0) plainBytes += static_cast<std::size_t>(r);
        gzclose(fd);
    }
};

const Tile& tile()
{
    // Built on the first call; the benchmarks call this before their timing loop, so writing the
    // tile is not measured.
    static const Tile t;
    return t;
}

void readBin(benchmark::State& state)
{
    const Tile& t = tile();
    for (auto _ : state) {
        ZTBinObject obj;
        benchmark::DoNotOptimize(obj.read_bin(t.path));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.plainBytes));
}

void inflate(benchmark::State& state)
{
    const Tile& t = tile();
    static char buf[1 << 16];
    for (auto _ : state) {
        gzFile fd = gzopen(t.path.c_str(), "rb");
        int r;
        while ((r = gzread(fd, buf, sizeof buf)) > 0) benchmark::DoNotOptimize(buf[0]);
        gzclose(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.plainBytes));
}

void zcat(benchmark::State& state)
{
    const Tile& t = tile();
    static char buf[1 << 16];
    const std::string command = "zcat '" + t.path + "'";
    for (auto _ : state) {
        // Starting a shell and zcat is part of each timed pass, and pclose waits for them to end.
        FILE* p = popen(command.c_str(), "r");
        while (std::fread(buf, 1, sizeof buf, p) > 0) benchmark::DoNotOptimize(buf[0]);
        pclose(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.plainBytes));
}

// 20000 vertices in a plain version-10 tile: one vertex list object with
// one element per vertex, or with a single element.
struct SplitTile {
    std::string split, whole;

    // Appends the value low byte first whatever the host's byte order: 12 becomes 0c 00 00 00.
    static void u32(std::string& s, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    static std::string tile(unsigned vertices, bool oneElement)
    {
        std::string s;
        // The length is passed because the second byte is zero and would end a C string.
        s += std::string("\x0a\x00\x54\x5a", 4);
        u32(s, 0);  // creation time
        u32(s, 1);  // objects
        s += '\x01';
        u32(s, 0);
        // With one element, a count of 1 and a single size of 12 * 20000 = 240000 bytes come
        // before all vertices; otherwise each vertex has its own size of 12. The coordinates are
        // the same, so the split file is just 79996 bytes longer.
        u32(s, oneElement ? 1 : vertices);
        if (oneElement) u32(s, 12 * vertices);
        for (unsigned i = 0; i < vertices; ++i) {
            if (!oneElement) u32(s, 12);
            for (float f : {float(i), 2.0f * i, 3.0f * i}) {
                uint32_t v;
                // Copies the bit pattern; reading the float through a uint32_t pointer would be
                // undefined.
                std::memcpy(&v, &f, 4);
                u32(s, v);
            }
        }
        return s;
    }
    static std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = ztbench::scratchDir("zt-bench-bqx") + "/" + name + ".bqx";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
        return path;
    }

    SplitTile() : split(write("split", tile(20000, false))), whole(write("whole", tile(20000, true))) {}
};

const SplitTile& splitTile()
{
    static const SplitTile t;
    return t;
}

void readSplit(benchmark::State& state)
{
    for (auto _ : state) {
        ZTBinObject obj;
        benchmark::DoNotOptimize(obj.read_bin(splitTile().split));
    }
}

void readWhole(benchmark::State& state)
{
    for (auto _ : state) {
        ZTBinObject obj;
        benchmark::DoNotOptimize(obj.read_bin(splitTile().whole));
    }
}

} // namespace

BENCHMARK(readSplit)->Name("vertex_elements/zentor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readWhole)->Name("vertex_elements/one_element")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readBin)->Name("read_bin/zentor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(inflate)->Name("read_bin/inflate")->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed here: zcat works in another process, whose CPU time would not be counted
// against this one.
BENCHMARK(zcat)->Name("read_bin/zcat")->Unit(benchmark::kMillisecond)->UseRealTime();

ZT_BENCHMARK_MAIN_WITH_RATIOS()
