// Material library files of any content are loaded, then a material cache
// is made at a point taken from the input: nothing may crash, and only the
// core library's exceptions may leave the load. The bundled data tree is the
// data root: the textures, masks and effects that an input names are read
// from it, and atlases built of them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

#include <osg/ref_ptr>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/structure/exception.hxx>

#include "data_tree.hxx"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string file = "/tmp/zt_fuzz_materials_" + std::to_string(getpid()) + ".xml";
    static ZTSharedPtr<ZTPropertyNode> globals = fuzzing::useDataTree();
    if (size > 1 << 16) return 0;

    float lon = 0, lat = 0;
    if (size >= 2) {
        lon = static_cast<float>(data[0]) * (360.0f / 255.0f) - 180.0f;
        lat = static_cast<float>(data[1]) * (180.0f / 255.0f) - 90.0f;
    }
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    ZTSharedPtr<ZTMaterialLib> lib(new ZTMaterialLib);
    try {
        lib->load(ZTPath(ZT_DATA_DIR), ZTPath(file), root.get());
    } catch (const zt_exception&) {
        return 0;
    }
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = fuzzing::dataTreeOptions(root.get());
    osg::ref_ptr<ZTMaterialCache> cache = lib->generateMatCache(lon, lat, options.get(), false);
    for (const auto& entry : lib->landclasses()) {
        if (ZTMaterial* m = cache->findByLandclass(entry.first)) {
            m->get_one_texture(-1, 0);
            m->get_one_object_mask(7);
            m->get_num_textures(3);
        }
    }
    return 0;
}
