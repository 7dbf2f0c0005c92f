// Paged-earth box names read, written back, subdivided and given their LOD
// paths; every box that reads must stay on the grid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    zentor::ZTEarthBox box;
    if (!zentor::ZTEarthBox::parse(text, box)) return 0;
    if (box.lon >= 2880 || box.lat > 1440 || box.width > 2880 || box.lat + box.height > 1440)
        std::abort();
    zentor::ZTEarthBox again;
    if (!zentor::ZTEarthBox::parse(box.name(), again)) std::abort();
    if (box.width == 0 || box.height == 0 || box.lon + box.width > 2880) return 0;
    const zentor::ZTPagedEarthSettings settings(nullptr);
    (void)settings.lodPath(box);
    for (const zentor::ZTEarthBox& child : box.subdivide())
        if (child.width == 0 || child.height == 0 || child.width > box.width ||
            child.height > box.height)
            std::abort();
    return 0;
}
