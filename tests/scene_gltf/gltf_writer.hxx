// A small glTF document writer for the tests: binary data is collected into
// one buffer, the JSON is edited directly, and the document is written as
// .gltf (with the buffer beside it in a .bin file) or as a .glb container
// assembled here byte by byte (header, JSON chunk, BIN chunk).
//
//   gltftest::Document doc;
//   int positions = doc.addAccessor(doc.addView(vertices), 5126, 3, "VEC3");
//   doc.json["meshes"] = ...;
//   doc.writeGLTF(dir / "m.gltf");
//   doc.writeGLB(dir / "m.glb");
//
// Images go in as exporters write them: embedded in a buffer view with their
// MIME type (addImageView, the usual form in a .glb), as a data URI
// (dataURI, the usual form of a self-contained .gltf) or as a URI of a file
// beside the document (addImage).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gltftest {

class Document {
public:
    Document() { json = {{"asset", {{"version", "2.0"}}}}; }

    nlohmann::json json;
    std::string bin;

    // Appends the bytes (4-byte aligned) as a buffer view; its index.
    template <typename T>
    int addView(const std::vector<T>& values, std::size_t stride = 0)
    {
        return addViewBytes(values.data(), values.size() * sizeof(T), stride);
    }
    int addViewBytes(const void* data, std::size_t size, std::size_t stride = 0)
    {
        while (bin.size() % 4) bin.push_back('\0');
        nlohmann::json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}};
        if (stride) view["byteStride"] = stride;
        bin.append(static_cast<const char*>(data), size);
        json["bufferViews"].push_back(view);
        return static_cast<int>(json["bufferViews"].size()) - 1;
    }
    int addAccessor(int view, int componentType, std::size_t count, const std::string& type,
                    std::size_t byteOffset = 0)
    {
        nlohmann::json accessor = {{"bufferView", view}, {"componentType", componentType},
                                   {"count", count}, {"type", type}};
        if (byteOffset) accessor["byteOffset"] = byteOffset;
        json["accessors"].push_back(accessor);
        return static_cast<int>(json["accessors"].size()) - 1;
    }

    // An image of the document, given by `uri`; its index.
    int addImage(const std::string& uri)
    {
        json["images"].push_back({{"uri", uri}});
        return static_cast<int>(json["images"].size()) - 1;
    }
    // An image whose encoded bytes lie in a buffer view of their own; its index.
    int addImageView(const std::string& bytes, const std::string& mimeType)
    {
        json["images"].push_back({{"bufferView", addViewBytes(bytes.data(), bytes.size())},
                                  {"mimeType", mimeType}});
        return static_cast<int>(json["images"].size()) - 1;
    }
    // A texture of the image with a sampler, as exporters write it; its index.
    int addTexture(int image)
    {
        if (!json.contains("samplers"))
            json["samplers"] = {{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}};
        json["textures"].push_back({{"sampler", 0}, {"source", image}});
        return static_cast<int>(json["textures"].size()) - 1;
    }

    // The JSON with the buffer named by `uri` (or without buffers when there
    // is no binary data).
    std::string text(const std::string& uri) const
    {
        nlohmann::json out = json;
        if (!bin.empty()) out["buffers"] = {{{"byteLength", bin.size()}, {"uri", uri}}};
        return out.dump();
    }

    void writeGLTF(const std::string& path) const
    {
        const std::string base = path.substr(path.find_last_of('/') + 1);
        const std::string binName = base.substr(0, base.rfind('.')) + ".bin";
        std::ofstream(path, std::ios::binary) << text(binName);
        if (!bin.empty())
            std::ofstream(path.substr(0, path.size() - base.size()) + binName, std::ios::binary) << bin;
    }

    std::string glb() const
    {
        nlohmann::json out = json;
        if (!bin.empty()) out["buffers"] = {{{"byteLength", bin.size()}}};
        std::string jsonChunk = out.dump();
        while (jsonChunk.size() % 4) jsonChunk.push_back(' ');
        std::string binChunk = bin;
        while (binChunk.size() % 4) binChunk.push_back('\0');

        std::string file;
        auto u32 = [&file](std::uint32_t v) {
            char b[4];
            std::memcpy(b, &v, 4);
            file.append(b, 4);
        };
        const std::uint32_t length = static_cast<std::uint32_t>(
            12 + 8 + jsonChunk.size() + (binChunk.empty() ? 0 : 8 + binChunk.size()));
        file += "glTF";
        u32(2);
        u32(length);
        u32(static_cast<std::uint32_t>(jsonChunk.size()));
        u32(0x4E4F534A); // "JSON"
        file += jsonChunk;
        if (!binChunk.empty()) {
            u32(static_cast<std::uint32_t>(binChunk.size()));
            u32(0x004E4942); // "BIN"
            file += binChunk;
        }
        return file;
    }
    void writeGLB(const std::string& path) const { std::ofstream(path, std::ios::binary) << glb(); }
};

// The bytes as a base64 data URI of that MIME type.
inline std::string dataURI(const std::string& mimeType, const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:" + mimeType + ";base64,";
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = 0;
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// One triangle in the z = 0 plane around the origin, in one mesh of one node
// of one scene; the material's base colour is `rgba`.
inline Document triangle(const std::vector<double>& rgba = {0, 0, 1, 1})
{
    Document doc;
    const std::vector<float> vertices = {-0.8f, -0.8f, 0.0f, 0.8f, -0.8f, 0.0f, 0.0f, 0.8f, 0.0f};
    const int positions = doc.addAccessor(doc.addView(vertices), 5126, 3, "VEC3");
    doc.json["accessors"][positions]["min"] = {-0.8, -0.8, 0.0};
    doc.json["accessors"][positions]["max"] = {0.8, 0.8, 0.0};
    doc.json["materials"] = {{{"pbrMetallicRoughness", {{"baseColorFactor", rgba}}}}};
    doc.json["meshes"] = {{{"primitives", {{{"attributes", {{"POSITION", positions}}}, {"material", 0}}}}}};
    doc.json["nodes"] = {{{"name", "tri"}, {"mesh", 0}}};
    doc.json["scenes"] = {{{"nodes", {0}}}};
    return doc;
}

} // namespace gltftest
