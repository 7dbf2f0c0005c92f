// Whatever the tile reader accepts must not crash or hang it, and must come
// back equal after a write and a second read.
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/structure/exception.hxx>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// The process id keeps fuzzers running in parallel off each other's files; within one process each
// input overwrites the last.
std::string tempPath(const char* what)
{
    return "/tmp/zt_fuzz_read_bin_" + std::to_string(getpid()) + "_" + what;
}

// Compares bytes rather than values, so a NaN matches the same NaN, while 0.0 and -0.0 differ.
// Empty vectors skip memcmp, as their data pointer may be null.
template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool sameGroups(const ZTBinGroups& a, const ZTBinGroups& b)
{
    return a.vertices == b.vertices && a.normals == b.normals && a.colors == b.colors &&
           a.texcoords == b.texcoords && a.attributes == b.attributes && a.materials == b.materials;
}

// Does not return on failure, so later checks can rely on earlier ones having held.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "read_bin round trip differs: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = tempPath("in.bqx"), output = tempPath("out.bqx");
    FILE* fp = std::fopen(input.c_str(), "wb");
    if (!fp) return 0;
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);

    ZTBinObject first;
    try {
        // Refusing the input is a valid outcome, but an exception of any other type escapes and
        // ends the run.
        first.read_bin(input);
    } catch (const zt_throwable&) {
        return 0;
    }

    // The positions as read are relative to the centre; written around a
    // centre of 0 they go to the file unchanged.
    first.set_gbs_center(ZTVec3<double>());
    // From here on a refusal is a failure: what was read once must be writable and readable again.
    check(first.write_bin_file(output), "the writer refused what the reader made");
    ZTBinObject second;
    try {
        second.read_bin(output);
    } catch (const zt_throwable& e) {
        std::fprintf(stderr, "%s\n", e.getMessage());
        check(false, "the reader refused what the writer made");
    }

    check(sameBits(first.get_nodes(), second.get_nodes()), "nodes");
    check(sameBits(first.get_colors(), second.get_colors()), "colours");
    check(sameBits(first.get_texcoords(), second.get_texcoords()), "texture coordinates");
    // The counts must match first, because the loop indexes both lists by the first one's size.
    check(first.get_normals().size() == second.get_normals().size(), "normal count");
    // Normals may shift slightly in the round trip, by less than 0.02. A NaN distance fails the
    // comparison and so aborts.
    for (std::size_t i = 0; i < first.get_normals().size(); ++i)
        check(dist(first.get_normals()[i], second.get_normals()[i]) < 0.02f, "normals");
    // The radius must come back exactly, or be NaN both times: only a NaN differs from itself,
    // which is what the second half tests.
    check(first.get_gbs_radius() == second.get_gbs_radius() ||
              (first.get_gbs_radius() != first.get_gbs_radius() &&
               second.get_gbs_radius() != second.get_gbs_radius()),
          "radius");
    // Index lists and materials are compared exactly and in order, for each of the four primitive
    // kinds.
    check(sameGroups(first.points(), second.points()), "points");
    check(sameGroups(first.triangles(), second.triangles()), "triangles");
    check(sameGroups(first.strips(), second.strips()), "strips");
    check(sameGroups(first.fans(), second.fans()), "fans");
    return 0;
}
