// Arbitrary bytes read as a light list file (plain, or gzip when they start
// like it), then built into a light geode (corpus: fuzz/corpus/light_list).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/LightBin.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        ztlog().setLogLevels(ZT_ALL, ZT_POPUP);
        char name[] = "/tmp/zt-fuzz-lights-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    const std::string path = dir + "/lights.txt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    zentor::LightBin bin{ZTPath(path)};
    osg::ref_ptr<zentor::EffectGeode> geode = zentor::createLights(bin, osg::Matrixd::identity(), nullptr);
    return 0;
}
