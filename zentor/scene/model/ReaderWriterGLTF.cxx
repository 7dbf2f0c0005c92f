#include <zentor/scene/model/ReaderWriterGLTF.hxx>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <osg/Array>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/PrimitiveSet>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgUtil/SmoothingVisitor>

#include <nlohmann/json.hpp>

#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/tinygltf.hxx>

#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

// The uses of a mesh that share one set of its geodes.
constexpr std::size_t kGLTFGeodeSharing = 1024;

// Thrown when the document expands to too many nodes.
struct TooManyNodes : std::runtime_error {
    TooManyNodes() : std::runtime_error("too many nodes") {}
};

template <typename T>
bool validIndex(int index, const std::vector<T>& list)
{
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

// The accessor's elements copied from the buffer into a new array. The
// caller has checked that every element lies inside the buffer.
template <typename ArrayType>
osg::ref_ptr<osg::Array> makeAccessorArray(const tinygltf::Buffer& buffer,
                                           const tinygltf::BufferView& view,
                                           const tinygltf::Accessor& accessor)
{
    using Element = typename ArrayType::ElementDataType;
    constexpr std::size_t elementSize = sizeof(Element);
    osg::ref_ptr<ArrayType> array = new ArrayType(static_cast<unsigned>(accessor.count));
    const unsigned char* start = buffer.data.data() + view.byteOffset + accessor.byteOffset;
    if (accessor.count == 0) return array;
    if (view.byteStride == 0) {
        std::memcpy(&(*array)[0], start, accessor.count * elementSize);
    } else {
        for (std::size_t i = 0; i < accessor.count; ++i)
            std::memcpy(&(*array)[i], start + i * view.byteStride, elementSize);
    }
    return array;
}

using ArrayMaker = osg::ref_ptr<osg::Array> (*)(const tinygltf::Buffer&, const tinygltf::BufferView&,
                                                const tinygltf::Accessor&);

// The conversion table: component type and element type to array kind.
ArrayMaker arrayMakerFor(int componentType, int type, std::size_t& elementSize)
{
#define ZT_GLTF_ROW(CT, SCALAR, V2, V3, V4, GLTYPE, CTYPE)                                     \
    case CT:                                                                                \
        switch (type) {                                                                     \
        case TINYGLTF_TYPE_SCALAR:                                                          \
            elementSize = sizeof(CTYPE);                                                    \
            return &makeAccessorArray<SCALAR>;                                   \
        case TINYGLTF_TYPE_VEC2:                                                            \
            elementSize = 2 * sizeof(CTYPE);                                                \
            return &makeAccessorArray<V2>;                                       \
        case TINYGLTF_TYPE_VEC3:                                                            \
            elementSize = 3 * sizeof(CTYPE);                                                \
            return &makeAccessorArray<V3>;                                       \
        case TINYGLTF_TYPE_VEC4:                                                            \
            elementSize = 4 * sizeof(CTYPE);                                                \
            return &makeAccessorArray<V4>;                                       \
        default:                                                                            \
            return nullptr;                                                                 \
        }
    switch (componentType) {
        ZT_GLTF_ROW(TINYGLTF_COMPONENT_TYPE_BYTE, osg::ByteArray, osg::Vec2bArray, osg::Vec3bArray,
                    osg::Vec4bArray, GL_BYTE, std::int8_t)
        ZT_GLTF_ROW(TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, osg::UByteArray, osg::Vec2ubArray,
                    osg::Vec3ubArray, osg::Vec4ubArray, GL_UNSIGNED_BYTE, std::uint8_t)
        ZT_GLTF_ROW(TINYGLTF_COMPONENT_TYPE_SHORT, osg::ShortArray, osg::Vec2sArray, osg::Vec3sArray,
                    osg::Vec4sArray, GL_SHORT, std::int16_t)
        ZT_GLTF_ROW(TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, osg::UShortArray, osg::Vec2usArray,
                    osg::Vec3usArray, osg::Vec4usArray, GL_UNSIGNED_SHORT, std::uint16_t)
        ZT_GLTF_ROW(TINYGLTF_COMPONENT_TYPE_INT, osg::IntArray, osg::Vec2iArray, osg::Vec3iArray,
                    osg::Vec4iArray, GL_INT, std::int32_t)
        ZT_GLTF_ROW(TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, osg::UIntArray, osg::Vec2uiArray,
                    osg::Vec3uiArray, osg::Vec4uiArray, GL_UNSIGNED_INT, std::uint32_t)
        ZT_GLTF_ROW(TINYGLTF_COMPONENT_TYPE_FLOAT, osg::FloatArray, osg::Vec2Array, osg::Vec3Array,
                    osg::Vec4Array, GL_FLOAT, float)
    default:
        return nullptr;
    }
#undef ZT_GLTF_ROW
}

// a + b without overflow, or false.
bool addSize(std::size_t a, std::size_t b, std::size_t& sum)
{
    if (a > std::numeric_limits<std::size_t>::max() - b) return false;
    sum = a + b;
    return true;
}

bool mulSize(std::size_t a, std::size_t b, std::size_t& product)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
    product = a * b;
    return true;
}

// Whether count elements of elementSize bytes, stride apart (packed when 0),
// from the accessor's start lie inside the view, and the view inside the
// buffer.
bool accessorInBounds(const tinygltf::Buffer& buffer, const tinygltf::BufferView& view,
                      const tinygltf::Accessor& accessor, std::size_t elementSize)
{
    std::size_t viewEnd = 0;
    if (!addSize(view.byteOffset, view.byteLength, viewEnd) || viewEnd > buffer.data.size())
        return false;
    if (accessor.count == 0) return accessor.byteOffset <= view.byteLength;
    const std::size_t stride = view.byteStride == 0 ? elementSize : view.byteStride;
    std::size_t span = 0, last = 0, end = 0;
    return mulSize(accessor.count - 1, stride, span) && addSize(span, elementSize, last) &&
           addSize(accessor.byteOffset, last, end) && end <= view.byteLength &&
           accessor.count <= std::numeric_limits<unsigned>::max();
}

// The text of its arguments, streamed.
template <typename... Parts>
std::string text(const Parts&... parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// The attributes the geometry takes; every other one is ignored.
bool isUsedAttribute(const std::string& name)
{
    return name == "POSITION" || name == "NORMAL" || name == "TEXCOORD_0" || name == "TEXCOORD_1" ||
           name == "COLOR_0";
}

std::size_t arraySize(const osg::Array* array) { return array ? array->getNumElements() : 0; }

// The largest index value, for the index arrays.
template <typename Array>
std::uint64_t maxIndex(const osg::Array* array)
{
    std::uint64_t result = 0;
    for (auto value : *static_cast<const Array*>(array))
        if (static_cast<std::uint64_t>(value) > result) result = value;
    return result;
}


// The URI with its percent escapes ("%20") decoded; a '%' not followed by
// two hexadecimal digits stays as it is.
std::string percentDecoded(const std::string& uri)
{
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    out.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && isHex(uri[i + 1]) && isHex(uri[i + 2])) {
            out.push_back(static_cast<char>(strutils::hexDigitValue(uri[i + 1]) * 16 +
                                            strutils::hexDigitValue(uri[i + 2])));
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
    }
    return out;
}

// The relative path in its plain form ("a/./b/../c" gives "a/c") when it
// stays inside the folder it is relative to; false for an absolute path, an
// empty one, or one whose ".." leads out.
bool staysInside(const std::string& relative, std::string& plain)
{
    if (relative.empty() || relative[0] == '/') return false;
    std::vector<std::string> kept;
    for (const std::string& part : splitPathComponents(relative)) {
        if (part == ".") continue;
        if (part == "..") {
            if (kept.empty()) return false;
            kept.pop_back();
        } else {
            kept.push_back(part);
        }
    }
    if (kept.empty()) return false;
    plain = strutils::join(kept, "/");
    return true;
}

// The folder that TinyGLTF reads a document's buffers from: the path up to
// its last separator.
std::string folderOf(const std::string& document)
{
    const std::size_t slash = document.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : document.substr(0, slash);
}

// The document's path as TinyGLTF is given it: absolute, so that the folder
// it reads buffers from is named in full; "/./m.gltf" for a file in the root,
// whose folder would otherwise be empty. The empty path (nothing found) stays.
std::string absoluteDocument(const std::string& path)
{
    if (path.empty()) return path;
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).string();
    if (error || absolute.empty()) return path;
    if (folderOf(absolute).empty()) absolute.insert(0, "/.");
    return absolute;
}

// Where a name relative to the document's folder leads.
enum class Reach {
    Inside,     // to a file in the folder or below
    Absolute,   // it is an absolute name
    Upward,     // its ".." leads out of the folder (or it is empty)
    LinkedOut,  // a link on its way leads out of the folder
};

// The file access of one load, handed to TinyGLTF as its file callbacks and
// its image loader, and the judge of the external images the builder looks
// for. The document itself and files inside its folder are read; a name
// that is absolute, or whose ".." or links lead out of the folder, is
// refused. TinyGLTF also looks for a buffer relative to the current
// directory; those looks find nothing.
class GLTFFileAccess {
public:
    explicit GLTFFileAccess(const std::string& document)
        : _document(document), _folder(folderOf(document))
    {
        _tree.allowTree(ZTPath(_folder.empty() ? "/" : _folder));
    }

    tinygltf::FsCallbacks callbacks()
    {
        return {&GLTFFileAccess::exists, &GLTFFileAccess::expand, &GLTFFileAccess::read,
                &GLTFFileAccess::write, this};
    }

    // Embedded images are marked and left undecoded; their bytes are not kept.
    static bool keepEmbedded(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                             const unsigned char*, int, void*)
    {
        image->as_is = true;
        return true;
    }

    // The buffer URIs refused, as TinyGLTF asked for them.
    const std::set<std::string>& refused() const { return _refused; }

    struct Judged {
        Reach reach;
        std::string plain; // the name in plain form, when it stays inside
        std::string file;  // the path of the file it names in the folder
    };
    // Where `name`, relative to the folder, leads.
    Judged judge(const std::string& name) const
    {
        Judged judged{Reach::Absolute, {}, {}};
        if (!name.empty() && name[0] == '/') return judged;
        judged.reach = Reach::Upward;
        if (!staysInside(name, judged.plain)) return judged;
        judged.file = inFolder(judged.plain);
        judged.reach = _tree.allows(ZTPath(judged.file)) ? Reach::Inside : Reach::LinkedOut;
        return judged;
    }

private:
    std::string inFolder(const std::string& name) const
    {
        // TinyGLTF joins the folder and the URI with one '/'.
        if (_folder.empty() || _folder.back() == '/') return _folder + name;
        return _folder + "/" + name;
    }

    // The file that `path`, as TinyGLTF asks for it, may be read from: the
    // document, or the judged file of a name inside the folder; empty (the
    // refusal noted) otherwise.
    std::string allowedFile(const std::string& path)
    {
        if (path == _document) return path;
        const std::string prefix = inFolder("");
        if (path.compare(0, prefix.size(), prefix) != 0) return {}; // the current directory
        const std::string uri = path.substr(prefix.size());
        const Judged judged = judge(uri);
        if (judged.reach == Reach::Inside) return judged.file;
        if (!uri.empty()) _refused.insert(uri); // a buffer without a URI names no file
        return {};
    }

    static bool exists(const std::string& path, void* self)
    {
        const std::string file = static_cast<GLTFFileAccess*>(self)->allowedFile(path);
        return !file.empty() && tinygltf::FileExists(file, nullptr);
    }
    static std::string expand(const std::string& path, void*) { return path; }
    // What was judged is what is read.
    static bool read(std::vector<unsigned char>* out, std::string* error, const std::string& path,
                     void* self)
    {
        const std::string file = static_cast<GLTFFileAccess*>(self)->allowedFile(path);
        if (!file.empty()) return tinygltf::ReadWholeFile(out, error, file, nullptr);
        if (error) *error += "outside the folder of the model";
        return false;
    }
    static bool write(std::string* error, const std::string&, const std::vector<unsigned char>&, void*)
    {
        if (error) *error += "the glTF loader writes no files";
        return false;
    }

    std::string _document;
    std::string _folder;
    ZTPathTrees _tree; // the folder, by where its links lead
    std::set<std::string> _refused;
};

// A number list of the JSON node, when it is one.
std::vector<double> numbers(const nlohmann::json& node, const char* key)
{
    std::vector<double> out;
    const auto it = node.find(key);
    if (it == node.end() || !it->is_array()) return out;
    for (const nlohmann::json& value : *it) {
        if (!value.is_number()) return {};
        out.push_back(value.get<double>());
    }
    return out;
}

// The JSON text of the document: the whole file, or the JSON chunk of a
// binary container; empty when it cannot be had.
std::string documentJSON(const std::string& path, bool binary)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!binary) return bytes;
    auto u32 = [&bytes](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0 || u32(16) != 0x4E4F534Au) return {};
    const std::size_t length = u32(12);
    if (length > bytes.size() - 20) return {};
    return bytes.substr(20, length);
}

// TinyGLTF reads a node's translation, rotation and scale only when the node
// has no "matrix"; a node whose matrix is the identity (or not 16 numbers)
// is placed by them all the same, so they are read here from the document.
void restoreDroppedTRS(tinygltf::Model& model, const std::string& path, bool binary)
{
    auto dropped = [](const tinygltf::Node& node) {
        if (node.matrix.empty() || !node.translation.empty() || !node.rotation.empty() ||
            !node.scale.empty())
            return false;
        if (node.matrix.size() != 16) return true;
        osg::Matrixd matrix;
        matrix.set(node.matrix.data());
        return matrix.isIdentity();
    };
    bool any = false;
    for (const tinygltf::Node& node : model.nodes) any = any || dropped(node);
    if (!any) return;
    const nlohmann::json document = nlohmann::json::parse(documentJSON(path, binary), nullptr, false);
    if (!document.is_object()) return;
    const auto nodes = document.find("nodes");
    if (nodes == document.end() || !nodes->is_array() || nodes->size() != model.nodes.size()) return;
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        tinygltf::Node& node = model.nodes[i];
        if (!dropped(node) || !(*nodes)[i].is_object()) continue;
        node.translation = numbers((*nodes)[i], "translation");
        node.rotation = numbers((*nodes)[i], "rotation");
        node.scale = numbers((*nodes)[i], "scale");
    }
}
} // namespace

// The working record of one read.
class GLTFBuilder {
public:
    // `access` judges the names of external images; `path` is the
    // document's path as the messages name it.
    GLTFBuilder(const tinygltf::Model& model, const ZTReaderWriterOptions* options,
                const GLTFFileAccess& access, const std::string& path)
        : _model(model), _options(options), _access(access), _path(path),
          _meshes(model.meshes.size())
    {
    }

    void makeArrays();
    osg::ref_ptr<osg::MatrixTransform> makeNode(const tinygltf::Node& node);
    void makeMesh(osg::Group* group, const tinygltf::Mesh& mesh);
    bool makeMaterialParameters(ZTPropertyNode* effectRoot, const tinygltf::Material& material);
    bool makeTextureParameters(ZTPropertyNode* texture, int textureIndex);

    // Converts node `index` (a glTF node index) or logs why not; null when
    // the index is bad or the node is its own ancestor.
    osg::ref_ptr<osg::MatrixTransform> makeNodeAt(int index);

private:
    // Adds the geodes of mesh `index` to the group: built by makeMesh on its
    // first use, the same geodes for every later one.
    void addMesh(osg::Group* group, int index);
    // The file of an external image: beside the document (judged by where
    // its links lead), else found by its plain name on the data paths; empty
    // when neither has it, or when its name is refused (`reach` says why).
    std::string findImage(const std::string& uri, Reach& reach) const;

    bool attributesUsable(const tinygltf::Primitive& primitive, std::size_t& vertexCount) const;
    // Adds the draw of the primitive; the reason when it cannot (nothing drawn).
    std::string addPrimitiveSet(osg::Geometry* geometry, const tinygltf::Primitive& primitive,
                                std::size_t vertexCount) const;

    const tinygltf::Model& _model;
    const ZTReaderWriterOptions* _options;
    const GLTFFileAccess& _access;
    std::string _path;
    std::vector<osg::ref_ptr<osg::Array>> _arrays;
    // Per mesh: the geodes its current uses share, and the number of uses.
    struct MeshInstances {
        std::vector<osg::ref_ptr<EffectGeode>> geodes;
        std::size_t uses = 0;
    };
    std::vector<MeshInstances> _meshes;
    std::vector<bool> _onPath; // nodes being converted, to find cycles
    std::size_t _nodeCount = 0;
    std::size_t _depth = 0;
    std::size_t _elements = 0;     // vertices and indices the primitives built
    bool _elementsSpent = false;   // a primitive went beyond kMaxGLTFElements
};

void GLTFBuilder::makeArrays()
{
    _arrays.clear();
    _arrays.reserve(_model.accessors.size());
    for (std::size_t i = 0; i < _model.accessors.size(); ++i) {
        const tinygltf::Accessor& accessor = _model.accessors[i];
        std::size_t elementSize = 0;
        ArrayMaker maker = arrayMakerFor(accessor.componentType, accessor.type, elementSize);
        if (!maker) {
            _arrays.emplace_back();
            continue;
        }
        const bool viewOk = validIndex(accessor.bufferView, _model.bufferViews);
        const tinygltf::BufferView* view = viewOk ? &_model.bufferViews[accessor.bufferView] : nullptr;
        const bool bufferOk = view && validIndex(view->buffer, _model.buffers);
        const tinygltf::Buffer* buffer = bufferOk ? &_model.buffers[view->buffer] : nullptr;
        if (!buffer || buffer->data.empty() || accessor.sparse.isSparse ||
            !accessorInBounds(*buffer, *view, accessor, elementSize)) {
            ZT_LOG(ZT_INPUT, ZT_ALERT,
                   "glTF loader: accessor " << i << " has no buffer view, no data or a byte range "
                                                   "outside its buffer; it stays empty");
            _arrays.emplace_back();
            continue;
        }
        osg::ref_ptr<osg::Array> array = maker(*buffer, *view, accessor);
        array->setBinding(osg::Array::BIND_PER_VERTEX);
        array->setNormalize(accessor.normalized);
        _arrays.push_back(array);
    }
}

osg::ref_ptr<osg::MatrixTransform> GLTFBuilder::makeNodeAt(int index)
{
    if (!validIndex(index, _model.nodes)) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "glTF loader: node index " << index << " does not exist");
        return nullptr;
    }
    if (_onPath.empty()) _onPath.assign(_model.nodes.size(), false);
    if (_onPath[index]) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "glTF loader: node " << index << " is its own ancestor; skipped");
        return nullptr;
    }
    if (_depth >= kMaxGLTFDepth) {
        ZT_LOG(ZT_INPUT, ZT_ALERT,
               "glTF loader: node " << index << " lies deeper than " << kMaxGLTFDepth
                                    << " levels; skipped");
        return nullptr;
    }
    if (++_nodeCount > kMaxGLTFNodes) throw TooManyNodes();
    _onPath[index] = true;
    ++_depth;
    osg::ref_ptr<osg::MatrixTransform> transform = makeNode(_model.nodes[index]);
    --_depth;
    _onPath[index] = false;
    return transform;
}

osg::ref_ptr<osg::MatrixTransform> GLTFBuilder::makeNode(const tinygltf::Node& node)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(node.name);
    if (node.mesh >= 0) {
        if (validIndex(node.mesh, _model.meshes))
            addMesh(group.get(), node.mesh);
        else
            ZT_LOG(ZT_INPUT, ZT_ALERT, "glTF loader: mesh index " << node.mesh << " does not exist");
    }
    for (int child : node.children)
        if (osg::ref_ptr<osg::MatrixTransform> transform = makeNodeAt(child))
            group->addChild(transform.get());

    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->addChild(group.get());
    osg::Matrixd matrix;
    if (node.matrix.size() == 16) matrix.set(node.matrix.data());
    if (matrix.isIdentity()) {
        const osg::Matrixd scale = node.scale.size() == 3
                                       ? osg::Matrixd::scale(node.scale[0], node.scale[1], node.scale[2])
                                       : osg::Matrixd();
        const osg::Matrixd rotation =
            node.rotation.size() == 4
                ? osg::Matrixd::rotate(osg::Quat(node.rotation[0], node.rotation[1], node.rotation[2],
                                                 node.rotation[3]))
                : osg::Matrixd();
        const osg::Matrixd translation =
            node.translation.size() == 3
                ? osg::Matrixd::translate(node.translation[0], node.translation[1], node.translation[2])
                : osg::Matrixd();
        matrix = scale * rotation * translation;
    }
    transform->setMatrix(matrix);
    return transform;
}

void GLTFBuilder::addMesh(osg::Group* group, int index)
{
    MeshInstances& mesh = _meshes[index];
    if (mesh.uses++ == 0) {
        const unsigned first = group->getNumChildren();
        makeMesh(group, _model.meshes[index]);
        for (unsigned i = first; i < group->getNumChildren(); ++i)
            mesh.geodes.push_back(static_cast<EffectGeode*>(group->getChild(i)));
        return;
    }
    // A node's parents are a list that each removal searches and closes up:
    // a geode under very many groups takes time quadratic in their number to
    // free. Each run of kGLTFGeodeSharing uses gets geodes of its own, which
    // draw the same geometries with the same effects.
    if ((mesh.uses - 1) % kGLTFGeodeSharing == 0)
        for (osg::ref_ptr<EffectGeode>& geode : mesh.geodes) {
            osg::ref_ptr<EffectGeode> next = new EffectGeode;
            next->setEffect(geode->getEffect());
            for (unsigned i = 0; i < geode->getNumDrawables(); ++i) next->addDrawable(geode->getDrawable(i));
            geode = next;
        }
    for (const osg::ref_ptr<EffectGeode>& geode : mesh.geodes) group->addChild(geode.get());
}

bool GLTFBuilder::attributesUsable(const tinygltf::Primitive& primitive, std::size_t& vertexCount) const
{
    vertexCount = 0;
    bool haveVertices = false;
    for (const auto& [name, index] : primitive.attributes) {
        if (!isUsedAttribute(name)) continue;
        if (!validIndex(index, _arrays) || !_arrays[index]) return false;
        const osg::Array* array = _arrays[index].get();
        if ((name == "POSITION" || name == "NORMAL") && array->getType() != osg::Array::Vec3ArrayType)
            return false;
        if (name == "POSITION") {
            vertexCount = array->getNumElements();
            haveVertices = true;
        }
    }
    // Every array the geometry gets has one element per vertex.
    for (const auto& [name, index] : primitive.attributes) {
        if (isUsedAttribute(name) && name != "POSITION" &&
            (!haveVertices || arraySize(_arrays[index].get()) != vertexCount))
            return false;
    }
    return true;
}

std::string GLTFBuilder::addPrimitiveSet(osg::Geometry* geometry,
                                         const tinygltf::Primitive& primitive,
                                         std::size_t vertexCount) const
{
    if (primitive.mode < 0 || primitive.mode > 6)
        return text("glTF loader: primitive mode ", primitive.mode, " is not a drawing mode");
    const GLenum mode = static_cast<GLenum>(primitive.mode);
    if (primitive.indices < 0) {
        if (geometry->getVertexArray())
            geometry->addPrimitiveSet(new osg::DrawArrays(mode, 0, static_cast<GLsizei>(vertexCount)));
        return {};
    }
    if (!validIndex(primitive.indices, _model.accessors))
        return text("glTF loader: primitive index accessor ", primitive.indices, " does not exist");
    const tinygltf::Accessor& accessor = _model.accessors[primitive.indices];
    const osg::Array* indices = _arrays[primitive.indices].get();
    const int type = accessor.componentType;
    if (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        return text("glTF loader: primitive indices are not unsigned");
    if (!indices || accessor.type != TINYGLTF_TYPE_SCALAR)
        return text("glTF loader: primitive indices are not a usable list of scalars");
    std::uint64_t largest = 0;
    if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) largest = maxIndex<osg::UByteArray>(indices);
    if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) largest = maxIndex<osg::UShortArray>(indices);
    if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) largest = maxIndex<osg::UIntArray>(indices);
    if (indices->getNumElements() > 0 && largest >= vertexCount)
        return text("glTF loader: primitive index ", largest, " is outside its ", vertexCount,
                    " vertices");
    if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
        auto* values = static_cast<const osg::UShortArray*>(indices);
        geometry->addPrimitiveSet(new osg::DrawElementsUShort(mode, values->begin(), values->end()));
    } else if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
        auto* values = static_cast<const osg::UIntArray*>(indices);
        geometry->addPrimitiveSet(new osg::DrawElementsUInt(mode, values->begin(), values->end()));
    } else {
        auto* values = static_cast<const osg::UByteArray*>(indices);
        osg::ref_ptr<osg::DrawElementsUByte> elements =
            new osg::DrawElementsUByte(mode, static_cast<unsigned>(accessor.count));
        for (std::size_t i = 0; i < accessor.count; ++i) (*elements)[i] = (*values)[i];
        geometry->addPrimitiveSet(elements.get());
    }
    return {};
}

void GLTFBuilder::makeMesh(osg::Group* group, const tinygltf::Mesh& mesh)
{
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        ZTSharedPtr<ZTPropertyNode> effectRoot = new ZTPropertyNode;
        effectRoot->setStringValue("inherits-from", "Effects/model-pbr");
        if (primitive.material >= 0) {
            if (validIndex(primitive.material, _model.materials))
                makeMaterialParameters(effectRoot.get(), _model.materials[primitive.material]);
            else
                ZT_LOG(ZT_INPUT, ZT_ALERT,
                       "glTF loader: material index " << primitive.material << " does not exist");
        }
        if (osg::ref_ptr<Effect> effect = makeEffectFromProperties(effectRoot.get(), true, _options))
            geode->setEffect(effect.get());

        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setDataVariance(osg::Object::STATIC);
        geometry->setUseDisplayList(false);
        geometry->setUseVertexBufferObjects(true);
        geode->addDrawable(geometry.get());

        std::size_t vertexCount = 0;
        const bool usable = attributesUsable(primitive, vertexCount);
        // Every primitive builds its index list and its normals anew, also
        // over accessors other primitives share.
        const std::size_t indexCount = validIndex(primitive.indices, _arrays)
                                           ? arraySize(_arrays[primitive.indices].get())
                                           : 0;
        const bool withinElements = !usable || (!_elementsSpent && vertexCount + indexCount <=
                                                                      kMaxGLTFElements - _elements);
        if (!usable) {
            ZT_LOG(ZT_INPUT, ZT_ALERT,
                   "glTF loader: primitive attributes name missing accessors or disagree in "
                   "length; the primitive draws nothing");
        } else if (!withinElements) {
            if (!_elementsSpent)
                ZT_LOG(ZT_INPUT, ZT_ALERT,
                       "glTF loader: the primitives build more than "
                           << kMaxGLTFElements
                           << " vertices and indices; the primitives beyond draw nothing");
            _elementsSpent = true;
        } else {
            _elements += vertexCount + indexCount;
            for (const auto& [name, index] : primitive.attributes) {
                // Only the attributes checked above index the list.
                if (!isUsedAttribute(name)) continue;
                osg::Array* array = _arrays[index].get();
                if (name == "POSITION")
                    geometry->setVertexArray(array);
                else if (name == "NORMAL")
                    geometry->setNormalArray(array);
                else if (name == "TEXCOORD_0")
                    geometry->setTexCoordArray(0, array);
                else if (name == "TEXCOORD_1")
                    geometry->setTexCoordArray(1, array);
                else if (name == "COLOR_0")
                    geometry->setColorArray(array);
            }
            const std::string problem = addPrimitiveSet(geometry.get(), primitive, vertexCount);
            if (!problem.empty()) ZT_LOG(ZT_INPUT, ZT_ALERT, problem);
        }
        if (!geometry->getNormalArray() && geometry->getVertexArray()) {
            osgUtil::SmoothingVisitor smoothing;
            geode->accept(smoothing);
        }
        geode->generateVertexAttributes(geometry.get());
        group->addChild(geode.get());
    }
}

bool GLTFBuilder::makeMaterialParameters(ZTPropertyNode* effectRoot, const tinygltf::Material& material)
{
    ZTPropertyNode* parameters = effectRoot->getChild("parameters", 0, true);
    if (material.alphaMode == "MASK") {
        effectRoot->setStringValue("inherits-from", "Effects/model-pbr-transparent");
        parameters->setIntValue("blend", 0);
        parameters->setDoubleValue("alpha-cutoff", material.alphaCutoff);
    } else if (material.alphaMode == "BLEND") {
        effectRoot->setStringValue("inherits-from", "Effects/model-pbr-transparent");
        parameters->setIntValue("blend", 1);
        parameters->setDoubleValue("alpha-cutoff", -1.0);
    }
    const auto& pbr = material.pbrMetallicRoughness;
    auto component = [](const std::vector<double>& values, std::size_t i, double fallback) {
        return i < values.size() ? values[i] : fallback;
    };
    parameters->getChild("base-color-factor", 0, true)
        ->setValue(ZTVec4<double>(component(pbr.baseColorFactor, 0, 1.0),
                                  component(pbr.baseColorFactor, 1, 1.0),
                                  component(pbr.baseColorFactor, 2, 1.0),
                                  component(pbr.baseColorFactor, 3, 1.0)));
    parameters->setDoubleValue("metallic-factor", pbr.metallicFactor);
    parameters->setDoubleValue("roughness-factor", pbr.roughnessFactor);
    parameters->getChild("emissive-factor", 0, true)
        ->setValue(ZTVec3<double>(component(material.emissiveFactor, 0, 0.0),
                                  component(material.emissiveFactor, 1, 0.0),
                                  component(material.emissiveFactor, 2, 0.0)));
    parameters->setStringValue("cull-face", material.doubleSided ? "off" : "back");

    const int slots[4] = {pbr.baseColorTexture.index, material.normalTexture.index,
                          pbr.metallicRoughnessTexture.index, material.emissiveTexture.index};
    const char* fallbacks[4] = {"white", "null-normalmap", "white", "white"};
    for (int slot = 0; slot < 4; ++slot) {
        ZTPropertyNode* texture = parameters->getChild("texture", slot, true);
        if (!makeTextureParameters(texture, slots[slot]))
            texture->setStringValue("type", fallbacks[slot]);
    }
    parameters->setBoolValue("flip-vertically", true);
    return true;
}

bool GLTFBuilder::makeTextureParameters(ZTPropertyNode* texture, int textureIndex)
{
    if (textureIndex < 0) return false;
    if (!validIndex(textureIndex, _model.textures) ||
        !validIndex(_model.textures[textureIndex].source, _model.images)) {
        ZT_LOG(ZT_INPUT, ZT_ALERT,
               "glTF loader: texture " << textureIndex << " or its image does not exist");
        return false;
    }
    const tinygltf::Image& image = _model.images[_model.textures[textureIndex].source];
    // The image loader marks every embedded image, in a buffer view or a
    // data URI; a data URI of a type TinyGLTF does not know is kept as a URI.
    const bool embedded = image.as_is || image.bufferView >= 0 || !image.image.empty() ||
                          strutils::startsWith(image.uri, "data:");
    if (!embedded) {
        Reach reach = Reach::Inside;
        const std::string file = findImage(image.uri, reach);
        if (reach != Reach::Inside) {
            const char* why = reach == Reach::Absolute  ? "is an absolute name"
                              : reach == Reach::Upward ? "leads out of the model's folder"
                                                       : "leads out of the model's folder through a link";
            ZT_LOG_REFUSAL(ZT_INPUT, _path,
                           "glTF loader: image '" << image.uri << "' of '" << _path << "' " << why
                                                  << "; it is not read");
            return false;
        }
        if (file.empty()) {
            ZT_LOG(ZT_INPUT, ZT_ALERT, "glTF loader: could not find external texture '" << image.uri << "'");
            return false;
        }
        texture->setStringValue("type", "2d");
        texture->setStringValue("image", file);
        texture->setStringValue("filter", "linear-mipmap-linear");
        texture->setStringValue("mag-filter", "linear");
        texture->setStringValue("wrap-s", "repeat");
        texture->setStringValue("wrap-t", "repeat");
        return true;
    }
    ZT_LOG(ZT_INPUT, ZT_DEV_ALERT, "glTF loader: embedded images are not supported");
    return false;
}

std::string GLTFBuilder::findImage(const std::string& uri, Reach& reach) const
{
    std::string name = percentDecoded(uri);
    // osgDB takes '\\' for a separator: so does the judge.
    std::replace(name.begin(), name.end(), '\\', '/');
    reach = Reach::Inside;
    if (name.empty()) return {}; // names no file
    const GLTFFileAccess::Judged judged = _access.judge(name);
    reach = judged.reach;
    if (reach != Reach::Inside) return {};
    if (osgDB::fileType(judged.file) == osgDB::REGULAR_FILE) return judged.file;
    // The data paths alone: an empty entry would stand for the current
    // directory.
    osgDB::FilePathList paths;
    const osgDB::FilePathList* lists[] = {&_options->getDatabasePathList(), &osgDB::getDataFilePathList()};
    for (const osgDB::FilePathList* list : lists)
        for (const std::string& dir : *list)
            if (!dir.empty()) paths.push_back(dir);
    const std::string found = osgDB::findFileInPath(judged.plain, paths, osgDB::CASE_SENSITIVE);
    return !found.empty() && osgDB::fileType(found) == osgDB::REGULAR_FILE ? found : std::string();
}

ReaderWriterGLTF::ReaderWriterGLTF()
{
    supportsExtension("gltf", "glTF ASCII loader");
    supportsExtension("glb", "glTF binary loader");
}

const char* ReaderWriterGLTF::className() const { return "glTF loader"; }

osgDB::ReaderWriter::ReadResult ReaderWriterGLTF::readNode(const std::string& fileName,
                                                           const osgDB::Options* options) const
{
    const std::string ext = osgDB::getFileExtension(fileName);
    if (!acceptsExtension(ext)) return ReadResult::FILE_NOT_HANDLED;
    auto* ztOptions = dynamic_cast<const ZTReaderWriterOptions*>(options);
    if (!ztOptions) return ReadResult::FILE_NOT_FOUND;
    const std::string path = osgDB::findDataFile(fileName, options, osgDB::CASE_SENSITIVE);

    if (ext != "gltf" && ext != "glb") return ReadResult::FILE_NOT_HANDLED;
    const bool binary = ext == "glb";
    const std::string document = absoluteDocument(path);
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    GLTFFileAccess access(document);
    loader.SetFsCallbacks(access.callbacks());
    loader.SetImageLoader(&GLTFFileAccess::keepEmbedded, nullptr);
    std::string error, warning;
    bool loaded = false;
    try {
        loaded = binary ? loader.LoadBinaryFromFile(&model, &error, &warning, document)
                        : loader.LoadASCIIFromFile(&model, &error, &warning, document);
    } catch (const std::exception& e) {
        error += e.what();
        loaded = false;
    }
    for (const std::string& uri : access.refused())
        ZT_LOG_REFUSAL(ZT_INPUT, path,
               "glTF loader: buffer '" << uri << "' of '" << path
                                       << "' lies outside the model's folder; it is not read");
    // TinyGLTF converts no extension, and the ones a document requires are
    // needed to draw it right: Draco or meshopt compressed geometry, KTX2
    // textures, quantized vertices.
    std::set<std::string> required;
    for (const std::string& name : model.extensionsRequired)
        if (required.insert(name).second)
            ZT_LOG(ZT_INPUT, ZT_ALERT,
                   "glTF loader: '" << path << "' requires the extension '" << name
                                    << "', which is not supported; what depends on it is left out or "
                                       "drawn without it");
    if (!warning.empty()) {
        ZT_LOG(ZT_INPUT, ZT_WARN, "glTF loader: TinyGLTF warning while reading '" << path << "'");
        ZT_LOG(ZT_INPUT, ZT_WARN, "  " << warning);
    }
    if (!error.empty()) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "glTF loader: TinyGLTF error while reading '" << path << "'");
        ZT_LOG(ZT_INPUT, ZT_ALERT, "  " << error);
    }
    if (!loaded) return ReadResult::ERROR_IN_READING_FILE;

    restoreDroppedTRS(model, document, binary);
    GLTFBuilder builder(model, ztOptions, access, path);
    builder.makeArrays();
    osg::ref_ptr<osg::Group> root = new osg::Group;
    try {
        for (const tinygltf::Scene& scene : model.scenes)
            for (int node : scene.nodes)
                if (osg::ref_ptr<osg::MatrixTransform> transform = builder.makeNodeAt(node))
                    root->addChild(transform.get());
    } catch (const TooManyNodes&) {
        ZT_LOG_REFUSAL(ZT_INPUT, path,
               "glTF loader: '" << path << "' expands to more than " << kMaxGLTFNodes << " nodes");
        return ReadResult("glTF loader: more than " + std::to_string(kMaxGLTFNodes) + " nodes");
    }
    return ReadResult(root.get(), ReadResult::FILE_LOADED);
}

// ---- registration ----------------------------------------------------------

namespace {

// The reader of glTF models, known to osgDB from start-up until exit, and the
// model registry's load chain for its extensions.
// glTF results depend on the options of their load, binary or not: no cache.
const osgDB::RegisterReaderWriterProxy<ReaderWriterGLTF> g_readerWriter;
const ModelRegistryCallbackProxy<PlainReadCallback> g_gltfCallbackProxy("gltf");
const ModelRegistryCallbackProxy<PlainReadCallback> g_glbCallbackProxy("glb");

} // namespace

} // namespace zentor
