// Arbitrary bytes read as an object instance list, plain and gzip-compressed,
// for the plain and the coloured instancing effect (corpus:
// tests/data/instancing/*.txt*). Every instance must come from a line of a
// form the effect allows, with finite numbers; nothing may be thrown.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include <zentor/scene/tgdb/ObjectInstanceBin.hxx>

namespace {

void check(const zentor::ObjectInstanceBin& bin)
{
    for (std::size_t i = 0; i < bin.getNumInstances(); ++i) {
        const zentor::ObjectInstanceBin::ObjectInstance& in = bin.getInstance(i);
        for (float v : {in.position.x(), in.position.y(), in.position.z(), in.rotation.x(), in.rotation.y(),
                        in.rotation.z(), in.scale, in.color.x(), in.color.y(), in.color.z(), in.color.w()})
            if (std::isnan(v)) std::abort();  // the reader takes no "nan" token
        if (in.position.w() != 0 || in.rotation.w() != 0) std::abort();
        if (!bin.isColored() && in.color != osg::Vec4f()) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        char name[] = "/tmp/zt-fuzz-instances-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    const std::string plain = dir + "/list.txt", packed = dir + "/list.txt.gz";
    if (FILE* f = std::fopen(plain.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    if (gzFile gz = gzopen(packed.c_str(), "wb1")) {
        if (size) gzwrite(gz, data, static_cast<unsigned>(size));
        gzclose(gz);
    }
    const ZTPath stg(dir + "/1.stg");
    const zentor::ObjectInstanceBin a("m.ac", "default", stg, ZTPath(plain));
    const zentor::ObjectInstanceBin b("m.ac", zentor::ObjectInstanceBin::COLORED_EFFECT, stg, ZTPath(plain));
    const zentor::ObjectInstanceBin c("m.ac", "default", stg, ZTPath(packed));
    check(a);
    check(b);
    check(c);
    // Bytes that begin like a gzip stream are read as one (and mostly found
    // damaged); any others read the same plain and compressed.
    const bool gzipMagic = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    if (!gzipMagic && a.getNumInstances() != c.getNumInstances()) std::abort();
    return 0;
}
