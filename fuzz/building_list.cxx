// Arbitrary bytes read as a building list file, plain or gzip-compressed
// (corpus: tests/data/buildings), and the bin built into its scene graph.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <zentor/props/props.hxx>
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        char name[] = "/tmp/zt-fuzz-buildings-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    static osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    static ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    static ZTSharedPtr<ZTMaterial> material = [] {
        ZTSharedPtr<ZTMaterial> m = new ZTMaterial(options.get(), props.get(), nullptr, nullptr, nullptr, "global");
        m->add_name("Town");
        return m;
    }();
    // Keeps the building effect alive, so that it is built once.
    static osg::ref_ptr<osg::Node> first;

    const std::string path = dir + "/buildings.txt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    zentor::ZTBuildingBinList bins;
    bins.push_back(std::make_unique<zentor::ZTBuildingBin>(ZTPath(path), material.get(), true));
    zentor::ZTBuildingBin* bin = bins[0].get();
    if (bin->getNumBuildings() > 0) {
        bin->getBuildingType(0.5f);
        bin->checkMinDist(ZTVec3f(0, 0, 0), 100.0f);
        osg::ref_ptr<osg::Node> node = zentor::createBuildings(bins, osg::Matrixd::identity(), options.get());
        if (!first) first = node;
    }
    return 0;
}
