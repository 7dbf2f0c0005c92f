// Arbitrary bytes read as a road list and as a coastline list (plain, or
// gzip when they start like it). Every feature kept has at least two nodes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <zentor/scene/tgdb/VPBFeatureLists.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        char name[] = "/tmp/zt-fuzz-lists-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    const std::string path = dir + "/list.txt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    osg::ref_ptr<zentor::LineFeatureBin> roads = new zentor::LineFeatureBin(ZTPath(path), "Road");
    for (const auto& f : roads->features)
        if (f.nodes.size() < 2) __builtin_trap();
    osg::ref_ptr<zentor::CoastlineBin> coasts = new zentor::CoastlineBin(ZTPath(path));
    for (const auto& c : coasts->features)
        if (c.nodes.size() < 2) __builtin_trap();
    return 0;
}
