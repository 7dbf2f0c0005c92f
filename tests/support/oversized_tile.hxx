// Terrain tiles whose files are small and whose lists would not be: a
// version-10 tile of one object with one element of zero bytes, gzip
// compressed (a few hundred KB). Read whole, each would build well over a
// gigabyte.
//
//   zttest::writeOversizedTile(dir / "huge.bqx.gz", zttest::OversizedTile::TriangleElement);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace zttest {

enum class OversizedTile {
    TriangleElement,  // one triangle group of 15 million vertex indices
    StripElement,     // one strip of 5.6 million vertex indices
    NormalList,       // 45 million normals nothing indexes
    VertexList,       // 8.5 million vertices nothing indexes
};

struct OversizedTileCase {
    OversizedTile kind;
    const char* name;
    uint32_t type;          // the object type
    bool vertexIndicesOnly; // with an index types property of the vertex bit alone
    uint32_t count;         // entries of the element
    uint32_t entryBytes;
};

inline const std::vector<OversizedTileCase>& oversizedTileCases()
{
    static const std::vector<OversizedTileCase> cases = {
        {OversizedTile::TriangleElement, "a triangle element", 10, true, 15000000, 4},
        {OversizedTile::StripElement, "a strip element", 11, true, 5600000, 4},
        {OversizedTile::NormalList, "a normal list", 2, false, 45000000, 3},
        {OversizedTile::VertexList, "a vertex list", 1, false, 8500000, 12},
    };
    return cases;
}

// False when the file cannot be written.
inline bool writeOversizedTile(const std::string& path, OversizedTile kind)
{
    const OversizedTileCase* c = nullptr;
    for (const OversizedTileCase& each : oversizedTileCases())
        if (each.kind == kind) c = &each;
    if (!c) return false;
    std::string head;
    auto u8 = [&](uint32_t v) { head += static_cast<char>(v & 0xFF); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(v >> (8 * i));
    };
    u8(10), u8(0), u8(0x54), u8(0x5A);  // version 10
    u32(0);                            // creation time
    u32(1);                            // one object
    u8(c->type);
    u32(c->vertexIndicesOnly ? 1 : 0);  // properties
    u32(1);                             // elements
    if (c->vertexIndicesOnly) u8(1), u32(1), u8(0x01);
    const uint64_t zeros = uint64_t(c->count) * c->entryBytes;
    u32(static_cast<uint32_t>(zeros));

    gzFile out = gzopen(path.c_str(), "wb1");
    if (!out) return false;
    bool ok = gzwrite(out, head.data(), static_cast<unsigned>(head.size())) == static_cast<int>(head.size());
    const std::string block(1 << 20, '\0');
    for (uint64_t left = zeros; ok && left > 0;) {
        const unsigned now = static_cast<unsigned>(left < block.size() ? left : block.size());
        ok = gzwrite(out, block.data(), now) == static_cast<int>(now);
        left -= now;
    }
    return gzclose(out) == Z_OK && ok;
}

} // namespace zttest
