// Arbitrary bytes parsed as a tile's STG file, then the tile built from it:
// its terrain lines may name the file itself, or anything else in or out of
// its folder (corpus: data/Scenery/*/*/*/*.stg).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <zentor/scene/tgdb/ReaderWriterSTG.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        char name[] = "/tmp/zt-fuzz-stg-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    const std::string path = dir + "/3088960.stg";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->setPluginStringData("Zentor::LOD_RANGE_ROUGH", "1000");
    zentor::ReaderWriterSTG::_ModelBin bin;
    if (bin.read(ZTPath(path), options.get())) bin.load(ZTBucket::fromIndex(3088960), options.get());
    return 0;
}
