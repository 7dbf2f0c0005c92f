// The peer of the ovelev benchmarks reads terrain tiles on its own: a small
// reader of the binary tile format (gzip or plain) that makes a plain OSG
// scene of each tile (a transform to the tile's centre over one geode with a
// geometry per material, named after it, over the tile's vertices) and
// indexes it with osg::KdTreeBuilder. It shares nothing with our loader.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/KdTree>
#include <osg/MatrixTransform>

namespace ovelevpeer {

// Loads a tile file whole into memory, walks it once from front to back with a bounds-checked
// cursor, and builds the scene only when that walk has succeeded. The walk gathers one vertex list
// for the whole tile and index lists grouped by material. A read past the end sets a flag in the
// cursor that stays set; the loops test it, so a file cut short ends in a null result and not in a
// partial scene.
inline bool readWholeFile(const std::string& path, std::string& bytes)
{
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[1 << 16];
    int got;
    bytes.clear();
    while ((got = gzread(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, std::size_t(got));
    // gzread returns 0 at the end of the data and a negative value on an error, so a damaged file
    // gives false even when bytes already holds its first part.
    const bool ok = got == 0;
    gzclose(file);
    return ok;
}

// Holds pointers into the string it is given, which must outlive the reader and stay unchanged.
class ByteReader {
public:
    explicit ByteReader(const std::string& bytes) : _p(bytes.data()), _end(bytes.data() + bytes.size()) {}
    // Compares n with what is left; advancing the pointer first could run past the buffer for a
    // large length taken from the file.
    bool has(std::size_t n) const { return std::size_t(_end - _p) >= n; }
    template <typename T>
    T get()
    {
        T value{};
        if (!has(sizeof(T))) {
            // From the end every later read of a byte or more fails too, so a caller may do
            // several reads before it tests failed().
            _p = _end;
            _failed = true;
            return value;
        }
        std::memcpy(&value, _p, sizeof(T));  // the format is little-endian, as this machine
        _p += sizeof(T);
        return value;
    }
    const char* take(std::size_t n)
    {
        if (!has(n)) {
            _p = _end;
            _failed = true;
            return nullptr;
        }
        const char* at = _p;
        _p += n;
        return at;
    }
    bool failed() const { return _failed; }

private:
    const char* _p;
    const char* _end;
    bool _failed = false;
};

// The tile's scene, or null when the file does not read.
inline osg::ref_ptr<osg::Node> readTile(const std::string& path)
{
    std::string bytes;
    if (!readWholeFile(path, bytes) && !readWholeFile(path + ".gz", bytes)) return nullptr;
    ByteReader in(bytes);
    const uint32_t header = in.get<uint32_t>();
    // The lower half is the version: 0x5A54000A passes and gives version 10.
    if ((header >> 16) != 0x5A54) return nullptr;
    const unsigned version = header & 0xffff;
    in.get<uint32_t>();  // creation time
    auto count = [&in, version]() -> int64_t {
        if (version < 7) return in.get<int16_t>();
        if (version < 10) return in.get<uint16_t>();
        return in.get<uint32_t>();
    };
    const int64_t objects = version < 7 ? in.get<int16_t>() : version < 10 ? in.get<uint16_t>() : in.get<int32_t>();
    const unsigned indexWidth = version < 10 ? 2 : 4;

    double centre[3] = {0, 0, 0};
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    struct Primitives {
        std::vector<osg::ref_ptr<osg::DrawElementsUInt>> sets;
    };
    std::map<std::string, Primitives> byMaterial;
    std::vector<uint32_t> tuple;

    for (int64_t o = 0; o < objects && !in.failed(); ++o) {
        const uint8_t type = in.get<uint8_t>();
        // Both counts come from the stream, so their order here must stay that of the file.
        const int64_t properties = count(), elements = count();
        std::string material;
        // Used when no property below sets the mask.
        uint8_t indexMask = type == 9 ? 0x01 : 0x09;
        uint32_t attributeMask = 0;
        for (int64_t p = 0; p < properties && !in.failed(); ++p) {
            const uint8_t propertyType = in.get<uint8_t>();
            const uint32_t n = in.get<uint32_t>();
            const char* data = in.take(n);
            if (!data) break;
            if (propertyType == 0) material.assign(data, std::min<uint32_t>(n, 255));
            if (propertyType == 1 && n == 1) indexMask = uint8_t(data[0]);
            if (propertyType == 2 && n == 4) std::memcpy(&attributeMask, data, 4);
        }
        // Each set bit is one index in a tuple. Mask 0x09 without attributes gives 2, so with
        // 2-byte indices the stride is 4 and a 12-byte element holds 3 tuples.
        const unsigned perTuple = __builtin_popcount(indexMask) + __builtin_popcount(attributeMask);
        for (int64_t e = 0; e < elements && !in.failed(); ++e) {
            const uint32_t n = in.get<uint32_t>();
            const char* data = in.take(n);
            if (!data) break;
            if (type == 0 && n >= 28) {
                std::memcpy(centre, data, 24);
            } else if (type == 1) {
                // Vertices of all objects go into one list, which the indices count through; bytes
                // after the last full 12 are ignored.
                for (uint32_t k = 0; k + 12 <= n; k += 12) {
                    float v[3];
                    std::memcpy(v, data + k, 12);
                    vertices->push_back(osg::Vec3(v[0], v[1], v[2]));
                }
            } else if (type >= 10 && type <= 12 && (indexMask & 1) && perTuple > 0) {
                const uint32_t stride = perTuple * indexWidth, tuples = n / stride;
                tuple.clear();
                for (uint32_t t = 0; t < tuples; ++t) {
                    // Only the first index of a tuple, the vertex, is kept; the stride skips the
                    // others.
                    uint32_t index = 0;
                    if (indexWidth == 2) {
                        uint16_t i16;
                        std::memcpy(&i16, data + t * stride, 2);
                        index = i16;
                    } else {
                        std::memcpy(&index, data + t * stride, 4);
                    }
                    tuple.push_back(index);
                }
                if (tuple.size() == 3 && (tuple[0] == tuple[1] || tuple[1] == tuple[2] || tuple[0] == tuple[2]))
                    continue;
                if (tuple.empty()) continue;
                const GLenum mode = type == 10 ? GL_TRIANGLES : type == 11 ? GL_TRIANGLE_STRIP : GL_TRIANGLE_FAN;
                Primitives& target = byMaterial[material];
                // Triangles can be appended to an open triangle set, but joining two strips or
                // fans would create false triangles between them, so each gets its own set.
                if (mode != GL_TRIANGLES || target.sets.empty() || target.sets.back()->getMode() != GL_TRIANGLES)
                    target.sets.push_back(new osg::DrawElementsUInt(mode));
                target.sets.back()->insert(target.sets.back()->end(), tuple.begin(), tuple.end());
            }
        }
    }
    if (in.failed()) return nullptr;

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (auto& [material, primitives] : byMaterial) {
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setName(material);
        // All geometries share the array, so indices need no renumbering.
        geometry->setVertexArray(vertices.get());
        for (auto& set : primitives.sets) {
            // Indices beyond the vertex list make no triangle.
            bool valid = true;
            // Checked after the whole file is read, as vertices may follow the indices that use
            // them.
            for (uint32_t i : *set) valid = valid && i < vertices->size();
            if (valid) geometry->addPrimitiveSet(set.get());
        }
        geode->addDrawable(geometry.get());
    }
    osg::ref_ptr<osg::MatrixTransform> tile =
        new osg::MatrixTransform(osg::Matrixd::translate(centre[0], centre[1], centre[2]));
    tile->addChild(geode.get());
    // The trees are built from the geometries' primitives, so this comes after these are complete.
    osg::ref_ptr<osg::KdTreeBuilder> kdTrees = new osg::KdTreeBuilder;
    tile->accept(*kdTrees);
    return tile;
}

} // namespace ovelevpeer
