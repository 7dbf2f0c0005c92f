// The reader of glTF 2.0 models: JSON documents (.gltf) and binary
// containers (.glb), parsed by TinyGLTF and converted into a scene graph:
//
//   root Group
//     MatrixTransform          one per node named by a scene (and per child)
//       Group "<node name>"
//         EffectGeode          one per primitive of the node's mesh, with one
//           Geometry           Geometry and an effect inheriting from
//                              "Effects/model-pbr" (or "-transparent")
//         MatrixTransform ...  the node's children
//
// Accessors become arrays shared by the primitives that name them, and a
// mesh's geodes are built once and shared by the nodes that name it. Buffers
// are read only from the document's folder; images are looked for there
// first, then by their plain name on the data paths (never in the current
// directory); a buffer or image named by an absolute path, or by one whose
// ".." or links lead out of the folder, is refused and told. Embedded images
// are not decoded (their slots take the fallback texture). Every index, byte range
// and count of the document is checked before use: a bad accessor is an
// empty entry, a primitive with bad attributes or indices draws nothing, a
// node that is its own ancestor is skipped, each with one log line, and so is
// a node nested deeper than kMaxGLTFDepth, and the primitives beyond
// kMaxGLTFElements vertices and indices. A document that expands to more
// than kMaxGLTFNodes nodes fails.
#pragma once

#include <cstddef>

#include <osgDB/ReaderWriter>

namespace zentor {

class ReaderWriterGLTF : public osgDB::ReaderWriter {
public:
    ReaderWriterGLTF();
    const char* className() const override;
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override;
};

// More converted nodes than this fail the file: a subtree named by many
// parents expands once per mention, each mention a transform and a group
// (a mesh's geometry is shared by all its uses).
constexpr std::size_t kMaxGLTFNodes = std::size_t(1) << 18;
// Nodes nested deeper than this are skipped: the conversion recurses once
// per level.
constexpr std::size_t kMaxGLTFDepth = 256;
// Vertices and indices that the primitives of one document build, all
// together, at most: primitives that name the same accessors share their
// vertex arrays, but each builds its own index list (and normals when it has
// none), so a small document of many primitives over one large accessor
// would otherwise ask for terabytes. The primitives beyond draw nothing, said
// once.
constexpr std::size_t kMaxGLTFElements = std::size_t(1) << 26;

} // namespace zentor
