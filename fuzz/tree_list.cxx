// Arbitrary bytes read as a tree list file (plain, or gzip when they start
// like it), then built into a forest (corpus: fuzz/corpus/tree_list).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <osg/Group>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/tgdb/TreeBin.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        ztlog().setLogLevels(ZT_ALL, ZT_POPUP);
        char name[] = "/tmp/zt-fuzz-trees-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    const std::string path = dir + "/trees.txt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    zentor::TreeBinList list;
    list.emplace_back(new zentor::TreeBin(ZTPath(path), nullptr));
    list.back()->width = 5.0f;
    list.back()->height = 10.0f;
    list.back()->range = 1000.0;
    // Depth from the first byte: 0 to 3.
    const int depth = size ? data[0] & 3 : 1;
    osg::ref_ptr<osg::Group> forest = zentor::createForest(list, osg::Matrix::identity(), nullptr, depth);
    return 0;
}
