// The glTF reader: the graph of a document, .gltf and .glb alike, the
// conversion tables, the material trees and every checked index and range.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

#include <osg/Geometry>
#include <osg/io_utils>
#include <osg/MatrixTransform>
#include <osgDB/Options>
#include <osgDB/Registry>

#include <support/log_recorder.hxx>
#include <support/scoped_env.hxx>
#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/model/ReaderWriterGLTF.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include "gltf_writer.hxx"

using namespace zentor;
using ReadResult = osgDB::ReaderWriter::ReadResult;
using json = nlohmann::json;

namespace {

// Gives a new object at each call, so a test can add its own data paths without changing the
// options of another.
osg::ref_ptr<ZTReaderWriterOptions> options()
{
    osg::ref_ptr<ZTReaderWriterOptions> o = new ZTReaderWriterOptions;
    o->getDatabasePathList().push_back(ZT_DATA_DIR);
    return o;
}

// GoogleTest builds a new fixture for each test, so each has its own temporary folder and its own
// options. Tests reach the reader either through read(), to judge the status, or through load(),
// when the document is expected to load.
class GLTFTest : public ::testing::Test {
protected:
    zttest::TempDir dir{"zt-gltf"};
    osg::ref_ptr<ZTReaderWriterOptions> opts = options();

    ReadResult read(const std::string& file, const osgDB::Options* o)
    {
        // The reader is called directly, not through osgDB's registry, so the status is the one
        // readNode itself returned.
        ReaderWriterGLTF reader;
        return reader.readNode(file, o);
    }
    // The document read as .gltf (or .glb); null on failure.
    osg::ref_ptr<osg::Group> load(const gltftest::Document& doc, bool binary = false)
    {
        // The name is fixed for each format, so a second load in one test replaces the file of the
        // first.
        const std::string file = dir / (binary ? "m.glb" : "m.gltf");
        if (binary)
            doc.writeGLB(file);
        else
            doc.writeGLTF(file);
        ReadResult result = read(file, opts.get());
        // Only notes the failure, since a fatal assertion cannot be used in a function that
        // returns a value. Callers have to check the result for null before using it.
        EXPECT_EQ(result.status(), ReadResult::FILE_LOADED) << result.message();
        return result.getNode() ? result.getNode()->asGroup() : nullptr;
    }
};

// The node group of root child i (transform -> group).
osg::Group* nodeGroup(osg::Group* root, unsigned i = 0)
{
    // Each glTF node becomes a MatrixTransform with one Group below it. That group holds the
    // geodes of the node's mesh first and the transforms of its child nodes after them. The index
    // must exist; null means that the child is not a transform.
    auto* transform = dynamic_cast<osg::MatrixTransform*>(root->getChild(i));
    return transform ? transform->getChild(0)->asGroup() : nullptr;
}

// Needs a first node that was built with at least one child. The result is null when that child is
// not an EffectGeode, as with a node that has no mesh.
EffectGeode* firstGeode(osg::Group* root) { return dynamic_cast<EffectGeode*>(nodeGroup(root)->getChild(0)); }

osg::Geometry* firstGeometry(osg::Group* root) { return firstGeode(root)->getDrawable(0)->asGeometry(); }

// The tree the reader built for the geode's effect, as the effect cache of
// its parent effect holds it (before the merge).
const ZTPropertyNode* effectTree(EffectGeode* geode, const ZTReaderWriterOptions* o)
{
    // Works backwards from the effect: both possible parents are asked for with the caller's
    // options, and their caches are searched for the entry whose derived effect is this very
    // object. The key of that entry is the tree that the reader wrote. The pointer is borrowed
    // from the cache entry and must not outlive it.
    Effect* effect = geode->getEffect();
    if (!effect) return nullptr;
    for (const char* parent : {"Effects/model-pbr", "Effects/model-pbr-transparent"}) {
        osg::ref_ptr<Effect> base = makeEffect(parent, false, o);
        // A parent that cannot be built is passed over, so the other one is still searched.
        if (!base) continue;
        for (const auto& [key, derived] : *base->getCache())
            if (derived.get() == effect) return key.unmerged.get();
    }
    return nullptr;
}

// A text form of a graph: classes, names, matrices, arrays and draws.
void dump(std::ostream& out, const osg::Node* node, int depth = 0)
{
    // Indents by one blank for each level, so two graphs with the same nodes in another hierarchy
    // give different texts. Addresses are left out, since they would differ between any two loads.
    out << std::string(depth, ' ') << node->className() << " '" << node->getName() << "'";
    if (auto* t = dynamic_cast<const osg::MatrixTransform*>(node)) out << " " << t->getMatrix();
    out << "\n";
    // Only the first drawable is written, as the reader gives each primitive a geode of its own. A
    // geode without an effect shows "-".
    if (auto* geode = dynamic_cast<const EffectGeode*>(node)) {
        const osg::Geometry* g = geode->getDrawable(0)->asGeometry();
        out << " effect " << (geode->getEffect() ? geode->getEffect()->root->getStringValue("inherits-from") : "-");
        if (auto* v = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray()))
            for (const auto& p : *v) out << " " << p;
        for (unsigned i = 0; i < g->getNumPrimitiveSets(); ++i)
            out << " draw " << g->getPrimitiveSet(i)->getMode() << "/" << g->getPrimitiveSet(i)->getNumIndices();
        out << "\n";
    }
    // Goes down every path, so a node with several parents is written once under each of them.
    if (const osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) dump(out, group->getChild(i), depth + 1);
}

std::string dumpText(const osg::Node* node)
{
    std::ostringstream out;
    dump(out, node);
    return out.str();
}

// A 2x2 PNG of one colour, as an image editor writes it.
std::string pngBytes(const osg::Vec4ub& rgba)
{
    // Four 8-bit channels per texel, matching the four bytes that the loop copies into each of the
    // 2 x 2 texels.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int t = 0; t < 2; ++t)
        for (int s = 0; s < 2; ++s) std::copy(rgba.ptr(), rgba.ptr() + 4, image->data(s, t));
    std::ostringstream out;
    // Without a PNG plugin the result is an empty string, so a test that needs real image bytes
    // has to check for that.
    osgDB::ReaderWriter* png = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    if (png) png->writeImage(*image, out);
    return out.str();
}

// The triangle with texture coordinates and its base colour texture made
// of `image`.
gltftest::Document texturedTriangle(const std::function<int(gltftest::Document&)>& image)
{
    gltftest::Document doc = gltftest::triangle({1, 1, 1, 1});
    // Three pairs, one for each vertex. The accessor's count has to equal that of the positions,
    // or the primitive would draw nothing.
    const std::vector<float> uv = {0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f};
    doc.json["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] =
        doc.addAccessor(doc.addView(uv), 5126, 3, "VEC2");
    // The callback adds an image to this same document and returns its index; the texture then
    // refers to that index, and the base colour slot to the texture.
    const int texture = doc.addTexture(image(doc));
    doc.json["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", texture}};
    return doc;
}

} // namespace

TEST_F(GLTFTest, TriangleGraphWithPBREffectAndSmoothedNormals)
{
    osg::ref_ptr<osg::Group> root = load(gltftest::triangle());
    ASSERT_TRUE(root);
    EXPECT_EQ(std::string(root->className()), "Group");
    EXPECT_EQ(root->getName(), "");
    ASSERT_EQ(root->getNumChildren(), 1u);
    auto* transform = dynamic_cast<osg::MatrixTransform*>(root->getChild(0));
    ASSERT_NE(transform, nullptr);
    EXPECT_TRUE(transform->getMatrix().isIdentity());
    osg::Group* group = nodeGroup(root.get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(std::string(group->className()), "Group");
    EXPECT_EQ(group->getName(), "tri");
    EffectGeode* geode = firstGeode(root.get());
    ASSERT_NE(geode, nullptr);
    ASSERT_NE(geode->getEffect(), nullptr);
    EXPECT_EQ(geode->getEffect()->root->getStringValue("inherits-from"), "Effects/model-pbr");
    ASSERT_EQ(geode->getNumDrawables(), 1u);

    osg::Geometry* geometry = firstGeometry(root.get());
    EXPECT_FALSE(geometry->getUseDisplayList());
    EXPECT_TRUE(geometry->getUseVertexBufferObjects());
    EXPECT_EQ(geometry->getDataVariance(), osg::Object::STATIC);
    // The triangle is flat and faces +z, so smoothing has to give (0, 0, 1) at all three vertices,
    // within rounding.
    auto* normals = dynamic_cast<osg::Vec3Array*>(geometry->getNormalArray());
    ASSERT_NE(normals, nullptr);
    ASSERT_EQ(normals->size(), 3u);
    for (const osg::Vec3& n : *normals) EXPECT_NEAR((n - osg::Vec3(0, 0, 1)).length(), 0.0f, 1e-5f);
    ASSERT_EQ(geometry->getNumPrimitiveSets(), 1u);
    // Without indices the vertices are drawn in their order, so the primitive set is a DrawArrays
    // of three and not an element list.
    auto* draw = dynamic_cast<osg::DrawArrays*>(geometry->getPrimitiveSet(0));
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->getMode(), GLenum(GL_TRIANGLES));
    EXPECT_EQ(draw->getCount(), 3);

    // The tree from before the merge shows just what the reader wrote, without values that the
    // parent effect would add.
    const ZTPropertyNode* tree = effectTree(geode, opts.get());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->getStringValue("inherits-from"), "Effects/model-pbr");
    const ZTPropertyNode* p = tree->getChild("parameters");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getChild("base-color-factor")->getValue<ZTVec4<double>>(), ZTVec4<double>(0, 0, 1, 1));
    EXPECT_DOUBLE_EQ(p->getDoubleValue("metallic-factor"), 1.0);
    EXPECT_DOUBLE_EQ(p->getDoubleValue("roughness-factor"), 1.0);
    EXPECT_EQ(p->getChild("emissive-factor")->getValue<ZTVec3<double>>(), ZTVec3<double>(0, 0, 0));
    EXPECT_EQ(p->getStringValue("cull-face"), "back");
    // Slots without a texture still get a type that leaves the shading neutral: white, or a flat
    // normal map in slot 1. As the texture test below shows, slot 0 is the base colour, slot 1 the
    // normal map and slot 3 the emissive texture.
    EXPECT_EQ(p->getStringValue("texture[0]/type"), "white");
    EXPECT_EQ(p->getStringValue("texture[1]/type"), "null-normalmap");
    EXPECT_EQ(p->getStringValue("texture[2]/type"), "white");
    EXPECT_EQ(p->getStringValue("texture[3]/type"), "white");
    EXPECT_TRUE(p->getBoolValue("flip-vertically"));
    // Blend and cutoff are written only for materials on the transparent parent; an opaque one
    // must not carry them.
    EXPECT_FALSE(p->hasChild("blend"));
    EXPECT_FALSE(p->hasChild("alpha-cutoff"));
}

TEST_F(GLTFTest, GLTFAndGLBOfOneDocumentGiveTheSameGraph)
{
    gltftest::Document doc = gltftest::triangle({1, 0, 0, 1});
    doc.json["nodes"][0]["children"] = {1};
    // Assigning past the end makes the JSON array grow. The child names the same mesh as its
    // parent, so both have the same material.
    doc.json["nodes"][1] = {{"name", "child"}, {"mesh", 0}, {"translation", {1, 2, 3}}};
    osg::ref_ptr<osg::Group> text = load(doc, false);
    osg::ref_ptr<osg::Group> binary = load(doc, true);
    ASSERT_TRUE(text && binary);
    // The two loads give separate objects, so the graphs are compared by their text.
    EXPECT_EQ(dumpText(text.get()), dumpText(binary.get()));
    // Two empty graphs would also be equal; finding the child's name shows that the hierarchy was
    // really built.
    EXPECT_NE(dumpText(text.get()).find("Group 'child'"), std::string::npos) << dumpText(text.get());
    // Equal material trees share one effect.
    EXPECT_EQ(firstGeode(text.get())->getEffect(),
              dynamic_cast<EffectGeode*>(nodeGroup(nodeGroup(text.get()), 1)->getChild(0))->getEffect());
}

TEST_F(GLTFTest, ExtensionsAndOptions)
{
    // Written under both spellings, so the upper-case name is turned down for its extension and
    // not because the file is absent.
    gltftest::triangle().writeGLTF(dir / "model.GLTF");
    gltftest::triangle().writeGLTF(dir / "model.gltf");
    EXPECT_EQ(read(dir / "model.GLTF", opts.get()).status(), ReadResult::FILE_NOT_HANDLED);
    // There is no model.obj on disk. The answer is still "not handled" rather than an error, so
    // the extension is judged before the file is opened.
    EXPECT_EQ(read(dir / "model.obj", opts.get()).status(), ReadResult::FILE_NOT_HANDLED);
    // The file exists, but without options of the type ZTReaderWriterOptions the reader reports it
    // as not found. Null and plain osgDB options are treated alike.
    EXPECT_EQ(read(dir / "model.gltf", nullptr).status(), ReadResult::FILE_NOT_FOUND);
    osg::ref_ptr<osgDB::Options> plain = new osgDB::Options;
    EXPECT_EQ(read(dir / "model.gltf", plain.get()).status(), ReadResult::FILE_NOT_FOUND);
    EXPECT_EQ(read(dir / "model.gltf", opts.get()).status(), ReadResult::FILE_LOADED);

    zttest::LogRecorder log(ZT_INPUT);
    // With proper options a file that does not exist gets as far as TinyGLTF, so it ends as a
    // reading error and not as FILE_NOT_FOUND.
    EXPECT_EQ(read(dir / "none.gltf", opts.get()).status(), ReadResult::ERROR_IN_READING_FILE);
    EXPECT_EQ(log.count("glTF loader: TinyGLTF error while reading '"), 1);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::ReaderWriterGLTF::readNode",
                        "glTF loader: TinyGLTF error while reading ''"));

    // Three ways for the parser to fail: text that is not JSON, an asset without its required
    // version, and a .glb of four bytes, shorter than its 12-byte header.
    dir.write("bad.gltf", "{ not json");
    dir.write("noversion.gltf", R"({"asset": {}})");
    dir.write("short.glb", "glTF");
    for (const char* file : {"bad.gltf", "noversion.gltf", "short.glb"})
        EXPECT_EQ(read(dir / file, opts.get()).status(), ReadResult::ERROR_IN_READING_FILE) << file;

    // An embedded image costs its texture, not the model.
    gltftest::Document embedded = gltftest::triangle();
    embedded.json["images"] = {{{"uri", "data:image/png;base64,AAAA"}}};
    embedded.writeGLTF(dir / "embedded.gltf");
    EXPECT_EQ(read(dir / "embedded.gltf", opts.get()).status(), ReadResult::FILE_LOADED);
}

TEST_F(GLTFTest, ScenesNodesAndMatrices)
{
    gltftest::Document doc = gltftest::triangle();
    // glTF stores matrices by column, so elements 12 to 14 hold the translation, here (5, 6, 7).
    const std::vector<double> moved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Node 0 has a real matrix, which wins over its translation. Node 2 has a rotation of three
    // numbers and a scale of two; both have the wrong length and are ignored, which leaves the
    // identity. Node 3 combines all three parts.
    doc.json["nodes"] = {
        {{"name", "m"}, {"matrix", moved}, {"translation", {1, 1, 1}}},
        {{"name", "i"}, {"matrix", identity}, {"translation", {1, 2, 3}}},
        {{"name", "bad"}, {"rotation", {0, 0, 1}}, {"scale", {2, 2}}},
        {{"name", "trs"}, {"scale", {2, 2, 2}}, {"rotation", {0, 0, 0.7071067811865476, 0.7071067811865476}},
         {"translation", {0, 0, 1}}},
    };
    // The nodes of all scenes go under one root: two from the first scene and three from the
    // second make five children, in that order.
    doc.json["scenes"] = {{{"nodes", {0, 1}}}, {{"nodes", {2, 3, 0}}}};
    osg::ref_ptr<osg::Group> root = load(doc);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->getNumChildren(), 5u);
    auto matrix = [&](unsigned i) { return static_cast<osg::MatrixTransform*>(root->getChild(i))->getMatrix(); };
    EXPECT_EQ(matrix(0).getTrans(), osg::Vec3d(5, 6, 7));
    // An identity matrix gives way to the translation beside it.
    EXPECT_EQ(matrix(1).getTrans(), osg::Vec3d(1, 2, 3));
    EXPECT_TRUE(matrix(2).isIdentity());
    // OSG multiplies row vectors from the left. Scaling takes (1, 0, 0) to (2, 0, 0), the quarter
    // turn about z to (0, 2, 0), and the translation to (0, 2, 1); another order of the parts
    // would give another point.
    const osg::Vec3d p = osg::Vec3d(1, 0, 0) * matrix(3);
    EXPECT_NEAR(p.x(), 0.0, 1e-9);
    EXPECT_NEAR(p.y(), 2.0, 1e-9);
    EXPECT_NEAR(p.z(), 1.0, 1e-9);
    // Node 0 is named by both scenes and appears twice, each time with a transform of its own.
    EXPECT_EQ(nodeGroup(root.get(), 4)->getName(), "m");
    EXPECT_NE(root->getChild(4), root->getChild(0));

    // A document without nodes or scenes is a valid, empty model, not a failure.
    gltftest::Document empty;
    osg::ref_ptr<osg::Group> none = load(empty);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->getNumChildren(), 0u);
}

TEST_F(GLTFTest, ArraysAndPrimitiveSets)
{
    gltftest::Document doc;
    // Four corners of a square, shared by several primitives below.
    const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const int pos = doc.addAccessor(doc.addView(v), 5126, 4, "VEC3");
    const std::vector<float> nrm = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    const int normal = doc.addAccessor(doc.addView(nrm), 5126, 4, "VEC3");
    // Positions interleaved with a second float triple, 24 bytes apart.
    std::vector<float> interleaved;
    // Six floats of four bytes make the stride of 24. The nines stand between the positions, so a
    // reader that ignored the stride would put them into the array.
    for (int i = 0; i < 4; ++i) interleaved.insert(interleaved.end(), {v[3 * i], v[3 * i + 1], v[3 * i + 2], 9, 9, 9});
    const int strided = doc.addAccessor(doc.addView(interleaved, 24), 5126, 4, "VEC3");
    // Eight bytes, but the accessor counts six: the two zeros only fill up the view and must not
    // become indices.
    const std::vector<std::uint8_t> ub = {0, 1, 2, 1, 3, 2, 0, 0};
    const int ubIdx = doc.addAccessor(doc.addView(ub), 5121, 6, "SCALAR");
    // 5122 is the signed short, which glTF does not allow for indices; the reader has to notice
    // this from the component type alone.
    const std::vector<std::int16_t> s = {0, 1, 2, 0};
    const int sIdx = doc.addAccessor(doc.addView(s), 5122, 3, "SCALAR");
    const std::vector<std::uint32_t> ui = {0, 1, 2, 3, 1, 2};
    const int vec3ui = doc.addAccessor(doc.addView(ui), 5125, 2, "VEC3");
    // Four integers make two VEC2 elements, fewer than the four vertices they are combined with
    // later.
    const std::vector<std::int32_t> i2 = {1, 2, 3, 4};
    const int vec2i = doc.addAccessor(doc.addView(i2), 5124, 2, "VEC2");
    const std::vector<float> m(16, 1.0f);
    const int mat4 = doc.addAccessor(doc.addView(m), 5126, 1, "MAT4");
    const std::vector<std::uint16_t> us = {3, 2, 1, 0};
    const int usIdx = doc.addAccessor(doc.addView(us), 5123, 4, "SCALAR");

    // Leaving out the indices gives a primitive without that key, and mode 4 stands for triangles.
    auto prim = [](json attributes, int indices = -1, int mode = 4) {
        json p = {{"attributes", attributes}, {"mode", mode}};
        if (indices >= 0) p["indices"] = indices;
        return p;
    };
    // The order matters, as geometry(i) below picks by it: 0 byte indices with normals, 1 signed
    // indices, 2 strided positions as a line strip, 3 no positions, 4 an attribute of the wrong
    // length, 5 an unknown mode.
    doc.json["meshes"] = {{{"primitives",
                            {prim({{"POSITION", pos}, {"NORMAL", normal}}, ubIdx),
                             prim({{"POSITION", pos}}, sIdx), prim({{"POSITION", strided}}, usIdx, 3),
                             prim({{"TANGENT", vec3ui}}), prim({{"POSITION", pos}, {"JOINTS_0", mat4}, {"TEXCOORD_0", vec2i}}),
                             prim({{"POSITION", pos}}, -1, 9)}}}};
    doc.json["nodes"] = {{{"mesh", 0}}};
    doc.json["scenes"] = {{{"nodes", {0}}}};

    zttest::LogRecorder log(ZT_INPUT);
    osg::ref_ptr<osg::Group> root = load(doc);
    ASSERT_TRUE(root);
    osg::Group* group = nodeGroup(root.get());
    // Four of the six draw nothing, yet each keeps its geode, so a child's position still equals
    // the primitive's index.
    ASSERT_EQ(group->getNumChildren(), 6u);
    auto geometry = [&](unsigned i) {
        return static_cast<osg::Geode*>(group->getChild(i))->getDrawable(0)->asGeometry();
    };

    // 5121 indices: unsigned-byte elements; the document's normals stay.
    ASSERT_EQ(geometry(0)->getNumPrimitiveSets(), 1u);
    // Element type follows the component type of the accessor. The fifth index is 3, from the
    // second triangle 1, 3, 2.
    auto* ubDraw = dynamic_cast<osg::DrawElementsUByte*>(geometry(0)->getPrimitiveSet(0));
    ASSERT_NE(ubDraw, nullptr);
    EXPECT_EQ(ubDraw->size(), 6u);
    EXPECT_EQ((*ubDraw)[4], 3u);
    EXPECT_EQ((*static_cast<osg::Vec3Array*>(geometry(0)->getNormalArray()))[0], osg::Vec3(0, 1, 0));
    // Two primitives naming one accessor share its array.
    EXPECT_EQ(geometry(0)->getVertexArray(), geometry(1)->getVertexArray());
    // Signed indices draw nothing, with the message.
    EXPECT_EQ(geometry(1)->getNumPrimitiveSets(), 0u);
    EXPECT_EQ(log.count("glTF loader: primitive indices are not unsigned"), 1);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::GLTFBuilder::makeMesh",
                        "glTF loader: primitive indices are not unsigned"));
    // Packed and strided positions are the same array; mode 3 is a line strip.
    auto* packed = static_cast<osg::Vec3Array*>(geometry(0)->getVertexArray());
    auto* spaced = static_cast<osg::Vec3Array*>(geometry(2)->getVertexArray());
    ASSERT_EQ(spaced->size(), 4u);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ((*packed)[i], (*spaced)[i]);
    ASSERT_EQ(geometry(2)->getNumPrimitiveSets(), 1u);
    EXPECT_EQ(geometry(2)->getPrimitiveSet(0)->getMode(), GLenum(GL_LINE_STRIP));
    // The 5123 indices stay unsigned shorts.
    EXPECT_NE(dynamic_cast<osg::DrawElementsUShort*>(geometry(2)->getPrimitiveSet(0)), nullptr);
    // Without indices and without positions: no primitive set.
    EXPECT_EQ(geometry(3)->getVertexArray(), nullptr);
    EXPECT_EQ(geometry(3)->getNumPrimitiveSets(), 0u);
    // Ignored attributes; a Vec2i array of two elements for four vertices
    // disagrees in length, so the primitive draws nothing.
    EXPECT_EQ(geometry(4)->getNumPrimitiveSets(), 0u);
    // Counts primitive 4 only. Primitive 3, which has no positions at all, draws nothing without
    // this message.
    EXPECT_EQ(log.count("glTF loader: primitive attributes name missing accessors or disagree in length"), 1);
    // A mode outside 0 to 6 draws nothing.
    EXPECT_EQ(geometry(5)->getNumPrimitiveSets(), 0u);
    EXPECT_EQ(log.count("glTF loader: primitive mode 9 is not a drawing mode"), 1);
}

TEST_F(GLTFTest, ConversionTableKinds)
{
    // Each component type from 5120 to 5126 occurs at least once, and the four element types are
    // spread over the rows, so a mix-up in either direction of the table shows.
    struct Case {
        int componentType;
        const char* type;
        osg::Array::Type kind;
        GLenum dataType;
    } cases[] = {
        {5120, "SCALAR", osg::Array::ByteArrayType, GL_BYTE},
        {5121, "VEC2", osg::Array::Vec2ubArrayType, GL_UNSIGNED_BYTE},
        {5122, "VEC3", osg::Array::Vec3sArrayType, GL_SHORT},
        {5123, "VEC4", osg::Array::Vec4usArrayType, GL_UNSIGNED_SHORT},
        {5124, "VEC2", osg::Array::Vec2iArrayType, GL_INT},
        {5125, "VEC3", osg::Array::Vec3uiArrayType, GL_UNSIGNED_INT},
        {5126, "SCALAR", osg::Array::FloatArrayType, GL_FLOAT},
        {5126, "VEC4", osg::Array::Vec4ArrayType, GL_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.componentType) + " " + c.type);
        gltftest::Document doc;
        const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const int pos = doc.addAccessor(doc.addView(v), 5126, 3, "VEC3");
        // Enough for the largest row: three VEC4 floats take 3 x 16 = 48 of the 64 bytes.
        const std::vector<std::uint8_t> bytes(64, 1);
        // Three elements to match the three positions; another count would count as a disagreement
        // in length. The type goes in as a colour, where the reader accepts every kind listed.
        const int other = doc.addAccessor(doc.addView(bytes), c.componentType, 3, c.type);
        doc.json["meshes"] = {{{"primitives", {{{"attributes", {{"POSITION", pos}, {"COLOR_0", other}}}}}}}};
        doc.json["nodes"] = {{{"mesh", 0}}};
        doc.json["scenes"] = {{{"nodes", {0}}}};
        osg::ref_ptr<osg::Group> root = load(doc);
        ASSERT_TRUE(root);
        const osg::Array* colours = firstGeometry(root.get())->getColorArray();
        ASSERT_NE(colours, nullptr);
        EXPECT_EQ(colours->getType(), c.kind);
        EXPECT_EQ(colours->getDataType(), c.dataType);
        EXPECT_EQ(colours->getNumElements(), 3u);
        EXPECT_EQ(colours->getBinding(), osg::Array::BIND_PER_VERTEX);
    }
}

TEST_F(GLTFTest, MaterialTrees)
{
    // The cutoff is compared only when blend is expected, so the zeros in the opaque rows are
    // never used. MASK gives blend 0 with the material's cutoff, BLEND gives 1 with a cutoff of
    // -1. Lower-case "mask" is no known mode and is treated as opaque. A double-sided material
    // turns culling off.
    struct Case {
        json material;
        const char* inherits;
        int blend; // -1: absent
        double cutoff;
        const char* cull;
    } cases[] = {
        {{{"alphaMode", "MASK"}, {"alphaCutoff", 0.3}}, "Effects/model-pbr-transparent", 0, 0.3, "back"},
        {{{"alphaMode", "BLEND"}, {"doubleSided", true}}, "Effects/model-pbr-transparent", 1, -1.0, "off"},
        {{{"alphaMode", "mask"}}, "Effects/model-pbr", -1, 0, "back"},
        {{{"alphaMode", "OPAQUE"}, {"doubleSided", false}}, "Effects/model-pbr", -1, 0, "back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.material.dump());
        gltftest::Document doc = gltftest::triangle();
        // Replaces the whole material, so nothing of the triangle's own one remains in the tree.
        doc.json["materials"][0] = c.material;
        osg::ref_ptr<osg::Group> root = load(doc);
        ASSERT_TRUE(root);
        const ZTPropertyNode* tree = effectTree(firstGeode(root.get()), opts.get());
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->getStringValue("inherits-from"), c.inherits);
        const ZTPropertyNode* p = tree->getChild("parameters");
        // A present blend of 0 and an absent one mean different things here, so presence is
        // checked before the value.
        EXPECT_EQ(p->hasChild("blend"), c.blend >= 0);
        if (c.blend >= 0) {
            EXPECT_EQ(p->getIntValue("blend"), c.blend);
            EXPECT_DOUBLE_EQ(p->getDoubleValue("alpha-cutoff"), c.cutoff);
        }
        EXPECT_EQ(p->getStringValue("cull-face"), c.cull);
    }

    // Without a material: only inherits-from.
    gltftest::Document bare = gltftest::triangle();
    bare.json["meshes"][0]["primitives"][0].erase("material");
    osg::ref_ptr<osg::Group> root = load(bare);
    const ZTPropertyNode* tree = effectTree(firstGeode(root.get()), opts.get());
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(tree->hasChild("parameters"));
    EXPECT_EQ(tree->getStringValue("inherits-from"), "Effects/model-pbr");
}

TEST_F(GLTFTest, Textures)
{
    // The content is no picture. The tree only records a path, so it is enough that the file can
    // be found.
    dir.write("tex/base.png", "png");
    opts->getDatabasePathList().push_back(dir / "tex");
    gltftest::Document doc = gltftest::triangle();
    doc.json["images"] = {{{"uri", "base.png"}}, {{"uri", "missing.png"}}};
    // Texture 0 has its file, texture 1 names an image whose file does not exist, and texture 2
    // names image 7 of a list of two.
    doc.json["textures"] = {{{"source", 0}}, {{"source", 1}}, {{"source", 7}}};
    doc.json["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}};
    doc.json["materials"][0]["normalTexture"] = {{"index", 1}};
    doc.json["materials"][0]["emissiveTexture"] = {{"index", 2}};
    zttest::LogRecorder log(ZT_INPUT);
    osg::ref_ptr<osg::Group> root = load(doc);
    ASSERT_TRUE(root);
    const ZTPropertyNode* p = effectTree(firstGeode(root.get()), opts.get())->getChild("parameters");
    const ZTPropertyNode* base = p->getChild("texture", 0);
    EXPECT_EQ(base->getStringValue("type"), "2d");
    EXPECT_EQ(base->getStringValue("image"), dir / "tex/base.png");
    // No sampler is given, so these are the values the reader fills in by itself: linear filtering
    // with mipmaps, and repeat in both directions.
    EXPECT_EQ(base->getStringValue("filter"), "linear-mipmap-linear");
    EXPECT_EQ(base->getStringValue("mag-filter"), "linear");
    EXPECT_EQ(base->getStringValue("wrap-s"), "repeat");
    EXPECT_EQ(base->getStringValue("wrap-t"), "repeat");
    // Each slot falls back to its own type, a flat normal map here and white for the emissive
    // slot, and no image path is left behind.
    EXPECT_EQ(p->getStringValue("texture[1]/type"), "null-normalmap");
    EXPECT_FALSE(p->hasChild("texture[1]/image"));
    EXPECT_EQ(p->getStringValue("texture[3]/type"), "white");
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::GLTFBuilder::makeTextureParameters",
                        "glTF loader: could not find external texture 'missing.png'"));
    // Texture 2 itself exists and only its image does not; one message covers both cases.
    EXPECT_EQ(log.count("glTF loader: texture 2 or its image does not exist"), 1);
}

// Documents whose indices, ranges or hierarchy are broken: each bad part is
// left out with one log line, nothing outside the loaded data is read.
TEST_F(GLTFTest, BrokenReferencesAreLeftOut)
{
    // The view made below holds one position, 12 bytes. A million elements run far beyond it, and
    // one element at offset 8 would end at byte 20. For 2^62 elements the size of 12 x 2^62 is 3 x
    // 2^64, which wraps to 0 in 64 bits, so a plain multiplication would take the accessor to fit.
    gltftest::Document doc = gltftest::triangle();
    const std::vector<float> v = {0, 0, 0};
    const int view = doc.addView(v);
    const int beyond = doc.addAccessor(view, 5126, 1000000, "VEC3");                     // past the view
    const int offset = doc.addAccessor(view, 5126, 1, "VEC3", 8);                        // past the view
    const int huge = doc.addAccessor(view, 5126, std::size_t(1) << 62, "VEC3");         // overflow
    // View 99 is not in the document, while the accessor added after it has no view at all.
    doc.json["accessors"].push_back({{"bufferView", 99}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}});
    const int noView = static_cast<int>(doc.json["accessors"].size()) - 1;
    doc.json["accessors"].push_back({{"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
    const int sparseLike = static_cast<int>(doc.json["accessors"].size()) - 1;
    // Index 7 points past the three vertices of the primitive that uses it.
    const std::vector<std::uint16_t> far = {0, 1, 7};
    const int farIdx = doc.addAccessor(doc.addView(far), 5123, 3, "SCALAR");
    // The appended primitives become children 1 to 8 of the node: five with unusable positions,
    // one with the index that is too large, one with an unknown material, and one with the ignored
    // attribute. Child 0 is the triangle's own primitive.
    doc.json["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", beyond}}}});
    doc.json["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", offset}}}});
    doc.json["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", huge}}}});
    doc.json["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", noView}}}});
    doc.json["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", sparseLike}}}});
    doc.json["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", 0}}}, {"indices", farIdx}});
    doc.json["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", 0}}}, {"material", 5}});
    // An ignored attribute naming no accessor at all is ignored, not looked up.
    doc.json["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", 0}, {"TANGENT", 4000}}}});
    // Node 0 names itself and node 1; node 1 names node 0 (a cycle), node 9 and mesh 4.
    doc.json["nodes"] = {{{"name", "a"}, {"mesh", 0}, {"children", {0, 1}}},
                         {{"name", "b"}, {"mesh", 4}, {"children", {0, 9}}}};
    doc.json["scenes"] = {{{"nodes", {0, 12}}}};

    zttest::LogRecorder log(ZT_INPUT);
    osg::ref_ptr<osg::Group> root = load(doc);
    ASSERT_TRUE(root);
    // Of the scene's nodes 0 and 12 only the first exists.
    ASSERT_EQ(root->getNumChildren(), 1u);
    osg::Group* a = nodeGroup(root.get());
    ASSERT_EQ(a->getNumChildren(), 9u + 1u); // nine geodes, then b
    // Children 1 to 5 have no usable positions and child 6 has the bad index; all of them stay in
    // the graph without a primitive set.
    for (unsigned i = 1; i < 7; ++i)
        EXPECT_EQ(static_cast<osg::Geode*>(a->getChild(i))->getDrawable(0)->asGeometry()->getNumPrimitiveSets(), 0u)
            << i;
    // An unknown material or a dangling ignored attribute does not stop the geometry from drawing.
    for (unsigned i : {7u, 8u})
        EXPECT_EQ(static_cast<osg::Geode*>(a->getChild(i))->getDrawable(0)->asGeometry()->getNumPrimitiveSets(), 1u);
    osg::Group* b = static_cast<osg::MatrixTransform*>(a->getChild(9))->getChild(0)->asGroup();
    EXPECT_EQ(b->getName(), "b");
    // Everything that b names is left out: its mesh 4 does not exist, node 0 is its ancestor and
    // node 9 does not exist.
    EXPECT_EQ(b->getNumChildren(), 0u);
    // Once where node 0 names itself and once where node 1 names node 0.
    EXPECT_EQ(log.count("is its own ancestor; skipped"), 2);
    EXPECT_EQ(log.count("glTF loader: node index 9 does not exist"), 1);
    EXPECT_EQ(log.count("glTF loader: node index 12 does not exist"), 1);
    EXPECT_EQ(log.count("glTF loader: mesh index 4 does not exist"), 1);
    EXPECT_EQ(log.count("glTF loader: material index 5 does not exist"), 1);
    // One for each of the five accessors: past the view, offset past the view, overflowing size,
    // unknown view and no view.
    EXPECT_EQ(log.count("it stays empty"), 5);
    EXPECT_EQ(log.count("glTF loader: primitive index 7 is outside its 3 vertices"), 1);
}

TEST_F(GLTFTest, ExponentialExpansionFailsTheFile)
{
    // Each node names the next twice: 2^25 mentions of the last node; 2^19
    // mentions are still more than the cap.
    for (const int levels : {25, 19}) {
        SCOPED_TRACE(levels);
        gltftest::Document doc;
        doc.json["nodes"] = json::array();
        for (int i = 0; i < levels; ++i) {
            json node = {{"name", "n" + std::to_string(i)}};
            // The last node names no child. With 19 levels the mentions add up to 1 + 2 + ... +
            // 2^18 = 524287, although the file has only 19 nodes.
            if (i + 1 < levels) node["children"] = {i + 1, i + 1};
            doc.json["nodes"].push_back(node);
        }
        doc.json["scenes"] = {{{"nodes", {0}}}};
        // Written and read directly, since load() would report the expected failure as an error.
        doc.writeGLB(dir / "wide.glb");
        zttest::LogRecorder log(ZT_INPUT);
        ReadResult result = read(dir / "wide.glb", opts.get());
        EXPECT_EQ(result.status(), ReadResult::ERROR_IN_READING_FILE);
        // A file that goes over the cap gives no partial graph.
        EXPECT_FALSE(result.getNode());
        EXPECT_TRUE(log.has(ZT_ALERT, "zentor::ReaderWriterGLTF::readNode",
                            "glTF loader: '" + (dir / "wide.glb") + "' expands to more than " +
                                std::to_string(kMaxGLTFNodes) + " nodes"));
        // The whole expansion stops at the cap, so the message is not repeated for the remaining
        // branches.
        EXPECT_EQ(log.count("expands to more than"), 1);
    }
}

TEST_F(GLTFTest, DeepChainsStopAtTheDepthLimit)
{
    gltftest::Document doc;
    // Ten nodes more than the limit, in a plain chain, so depth is exceeded while the number of
    // nodes stays small.
    const int levels = static_cast<int>(kMaxGLTFDepth) + 10;
    doc.json["nodes"] = json::array();
    for (int i = 0; i < levels; ++i) {
        json node = {{"name", "n" + std::to_string(i)}};
        if (i + 1 < levels) node["children"] = {i + 1};
        doc.json["nodes"].push_back(node);
    }
    doc.json["scenes"] = {{{"nodes", {0}}}};
    zttest::LogRecorder log(ZT_INPUT);
    osg::ref_ptr<osg::Group> root = load(doc, true);
    ASSERT_TRUE(root);
    int depth = 0;
    // Each group in the chain has either one child, the transform of the next node, or none at the
    // cut, which ends the walk.
    for (osg::Group* g = nodeGroup(root.get()); g; g = g->getNumChildren() ? nodeGroup(g) : nullptr) ++depth;
    EXPECT_EQ(depth, static_cast<int>(kMaxGLTFDepth));
    // The first node too deep is left out with everything below it, so the other nine are not
    // reported.
    EXPECT_EQ(log.count("lies deeper than"), 1);
}

// Exporters embed their images: in a buffer view of a .glb, or as data URIs
// in a self-contained .gltf. The geometry loads; the texture takes its slot's
// fallback, told once.
TEST_F(GLTFTest, EmbeddedImagesKeepTheModel)
{
    const std::string png = pngBytes({255, 0, 0, 255});
    // Without the PNG plugin the bytes would be empty and the cases below would embed nothing; the
    // test stops here instead.
    ASSERT_FALSE(png.empty());
    // Each case adds its image through a callback, which runs inside texturedTriangle(). Only the
    // PNG cases hold a whole image; the other payloads are short strings, as the outcome must not
    // depend on decoding them.
    struct Case {
        const char* name;
        bool binary;
        std::function<int(gltftest::Document&)> image;
    } cases[] = {
        {"png in a buffer view of a glb", true, [&](gltftest::Document& d) { return d.addImageView(png, "image/png"); }},
        {"png in a buffer view of a gltf", false, [&](gltftest::Document& d) { return d.addImageView(png, "image/png"); }},
        {"png data URI in a gltf", false, [&](gltftest::Document& d) { return d.addImage(gltftest::dataURI("image/png", png)); }},
        {"jpeg data URI in a glb", true, [&](gltftest::Document& d) { return d.addImage(gltftest::dataURI("image/jpeg", "\xff\xd8\xff")); }},
        {"data URI of another type", false, [&](gltftest::Document& d) { return d.addImage(gltftest::dataURI("image/webp", "RIFF")); }},
        {"KTX2 in a buffer view", true, [&](gltftest::Document& d) { return d.addImageView("\xabKTX 20", "image/ktx2"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zttest::LogRecorder log(ZT_INPUT);
        osg::ref_ptr<osg::Group> root = load(texturedTriangle(c.image), c.binary);
        ASSERT_TRUE(root);
        // The geometry keeps its primitive set: only the texture is lost.
        EXPECT_EQ(firstGeometry(root.get())->getNumPrimitiveSets(), 1u);
        const ZTPropertyNode* p = effectTree(firstGeode(root.get()), opts.get())->getChild("parameters");
        EXPECT_EQ(p->getStringValue("texture[0]/type"), "white");
        EXPECT_FALSE(p->hasChild("texture[0]/image"));
        EXPECT_TRUE(log.has(ZT_DEV_ALERT, "zentor::GLTFBuilder::makeTextureParameters",
                            "glTF loader: embedded images are not supported"));
        EXPECT_EQ(log.count("embedded images are not supported"), 1);
        // An embedded image must neither fail in the parser nor be searched for as a file.
        EXPECT_EQ(log.count("TinyGLTF error"), 0);
        EXPECT_EQ(log.count("could not find external texture"), 0);
    }
}

// Image URIs are relative to the document (and percent-encoded): a model
// opened from another folder finds the textures beside it first, then on the
// data paths; a URI that leads out of its folder is refused.
TEST_F(GLTFTest, TexturesBesideTheModelAreFoundFromAnotherFolder)
{
    // shared.png lies both beside the model and on the data path, which shows which one is
    // preferred. outside.png does exist, so it is refused for its name and not for being absent.
    for (const char* file : {"models/beside.png", "models/tex/nested.png", "models/my tex.png",
                             "models/shared.png", "data/path/shared.png", "data/path/onpath.png",
                             "elsewhere/outside.png"})
        dir.write(file, pngBytes({0, 255, 0, 255}));
    opts->getDatabasePathList().push_back(dir / "data/path");
    // The expected path is in its plain form: "./tex/../beside.png" comes out as
    // models/beside.png, and "%20" as a blank.
    struct Case {
        const char* uri;
        std::string image; // "" for not found
    } cases[] = {
        {"beside.png", dir / "models/beside.png"},
        {"tex/nested.png", dir / "models/tex/nested.png"},
        {"./tex/../beside.png", dir / "models/beside.png"},
        {"my%20tex.png", dir / "models/my tex.png"},
        {"shared.png", dir / "models/shared.png"},
        {"onpath.png", dir / "data/path/onpath.png"},
        {"../elsewhere/outside.png", ""},
        {"missing.png", ""},
    };
    for (bool binary : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.uri) + (binary ? " in a glb" : " in a gltf"));
            gltftest::Document doc = texturedTriangle([&](gltftest::Document& d) { return d.addImage(c.uri); });
            const std::string file = dir / (binary ? "models/m.glb" : "models/m.gltf");
            // Both files lie in models/, which is not on the data paths, so images there can be
            // found only through the document's own folder.
            binary ? doc.writeGLB(file) : doc.writeGLTF(file);
            zttest::LogRecorder log(ZT_INPUT);
            ReadResult result = read(file, opts.get());
            ASSERT_EQ(result.status(), ReadResult::FILE_LOADED);
            osg::ref_ptr<osg::Group> root = result.getNode()->asGroup();
            const ZTPropertyNode* p = effectTree(firstGeode(root.get()), opts.get())->getChild("parameters");
            // True for "../elsewhere/outside.png" alone; "./tex/../beside.png" has a slash as its
            // second character and stays inside.
            const bool upward = c.uri[0] == '.' && c.uri[1] == '.';
            if (c.image.empty()) {
                EXPECT_EQ(p->getStringValue("texture[0]/type"), "white");
                // The two ways of having no image are told apart by their message: a refusal names
                // the image and the model, a failed search only the image.
                EXPECT_TRUE(log.has(ZT_ALERT, "zentor::GLTFBuilder::makeTextureParameters",
                                    upward ? "glTF loader: image '" + std::string(c.uri) + "' of '" + file +
                                                 "' leads out of the model's folder; it is not read"
                                           : std::string("glTF loader: could not find external texture '") +
                                                 c.uri + "'"));
            } else {
                EXPECT_EQ(p->getStringValue("texture[0]/type"), "2d");
                EXPECT_EQ(p->getStringValue("texture[0]/image"), c.image);
            }
            EXPECT_EQ(log.count("leads out of the model's folder"), upward ? 1 : 0);
        }
}

// An image is read from the model's folder, judged by where its links lead,
// or found by its plain name on the data paths; never by an absolute name,
// never relative to the current directory, never through a link out of the
// folder. Each refusal is told once, naming the image and the model. Read
// from another working folder that holds every file the refused names reach.
TEST_F(GLTFTest, ImagesOutsideTheModelFolderAreRefused)
{
    const std::string png = pngBytes({0, 0, 255, 255});
    // Every name refused below has a real file behind it, so a wrong rule would find an image
    // instead of missing it. The copies in work/deep would be found by a search relative to the
    // current directory.
    for (const char* file : {"models/beside.png", "models/sub/inside.png", "outside/x.png", "outside/lnk.png",
                             "data/path/onpath.png", "data/path/sub/deep.png", "work/deep/cwd.png",
                             "work/deep/sub/deep.png"})
        dir.write(file, png);
    // Two links lead out of the folder, one of a folder and one of a file. near.png is a relative
    // link that stays inside, and models-link is another name for the model's folder itself.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "models/lnk").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside/lnk.png").c_str(), (dir / "models/away.png").c_str()), 0);
    ASSERT_EQ(symlink("sub/inside.png", (dir / "models/near.png").c_str()), 0);
    ASSERT_EQ(symlink((dir / "models").c_str(), (dir / "models-link").c_str()), 0);
    opts->getDatabasePathList().push_back(dir / "data/path");
    // The model's own folder named without a directory, as a load of a bare
    // name puts it on the paths: it stands for the current directory.
    opts->getDatabasePathList().push_back("");
    // From here "../../outside/x.png" is the outside image, and the images
    // of work/deep lie in the current directory.
    zttest::ScopedCwd cwd(dir / "work/deep");
    const std::string upward = "leads out of the model's folder";
    // There are three outcomes: an image is read, an image is refused with a reason, or, with both
    // strings empty, it is just not found. Expected paths keep the names of links, as in
    // models/near.png, and do not show their targets. The encoded "%2F" and "%2E%2E" are judged
    // after decoding, and backslashes count as folder separators. cwd.png exists only in the
    // current directory, so it must not be found.
    struct Case {
        const char* folder; // where the model is opened
        std::string uri;
        std::string image;   // the image read; "" for none
        std::string refusal; // why it is refused; "" when it is not
    } cases[] = {
        {"models/", "beside.png", dir / "models/beside.png", ""},
        {"models/", "sub/../near.png", dir / "models/near.png", ""},
        {"models-link/", "sub/inside.png", dir / "models-link/sub/inside.png", ""},
        {"models/", "onpath.png", dir / "data/path/onpath.png", ""},
        {"models/", "sub/deep.png", dir / "data/path/sub/deep.png", ""},
        {"models/", dir / "outside/x.png", "", "is an absolute name"},
        {"models/", "%2F" + dir.path().substr(1) + "/outside/x.png", "", "is an absolute name"},
        {"models/", "../../outside/x.png", "", upward},
        {"models/", "%2E%2E/%2E%2E/outside/x.png", "", upward},
        {"models/", "..\\..\\outside\\x.png", "", upward},
        {"models/", "lnk/x.png", "", upward + " through a link"},
        {"models/", "away.png", "", upward + " through a link"},
        {"models-link/", "lnk/x.png", "", upward + " through a link"},
        {"models/", "cwd.png", "", ""},
    };
    for (bool binary : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.folder + c.uri + (binary ? " in a glb" : " in a gltf"));
            // The image in two slots: one refusal all the same.
            gltftest::Document doc = texturedTriangle([&](gltftest::Document& d) { return d.addImage(c.uri); });
            // Texture 0 is also used for slot 3, so the same image is asked for twice in one load.
            doc.json["materials"][0]["emissiveTexture"] = {{"index", 0}};
            const std::string name = binary ? "m.glb" : "m.gltf";
            // Always written to models/; the models-link cases open that same file through the
            // link.
            binary ? doc.writeGLB(dir / ("models/" + name)) : doc.writeGLTF(dir / ("models/" + name));
            // The name as opened, link included, is what the refusal has to quote.
            const std::string file = dir / (c.folder + name);
            zttest::LogRecorder log(ZT_INPUT);
            ReadResult result = read(file, opts.get());
            ASSERT_EQ(result.status(), ReadResult::FILE_LOADED) << result.message();
            const ZTPropertyNode* p =
                effectTree(firstGeode(result.getNode()->asGroup()), opts.get())->getChild("parameters");
            if (c.image.empty()) {
                EXPECT_EQ(p->getStringValue("texture[0]/type"), "white");
                EXPECT_EQ(p->getStringValue("texture[3]/type"), "white");
                EXPECT_FALSE(p->hasChild("texture[0]/image"));
            } else {
                EXPECT_EQ(p->getStringValue("texture[0]/type"), "2d");
                EXPECT_EQ(p->getStringValue("texture[0]/image"), c.image);
            }
            // A name that is merely not found gets no refusal and is reported once for each slot,
            // hence 2 for cwd.png.
            if (c.refusal.empty()) {
                EXPECT_EQ(log.count("it is not read"), 0);
                EXPECT_EQ(log.count("could not find external texture"), c.image.empty() ? 2 : 0);
                continue;
            }
            EXPECT_TRUE(log.has(ZT_ALERT, "zentor::GLTFBuilder::makeTextureParameters",
                                "glTF loader: image '" + c.uri + "' of '" + file + "' " + c.refusal +
                                    "; it is not read"));
            // Refusals are told once for each image, not for each slot, and a refused image is not
            // searched for on the data paths.
            EXPECT_EQ(log.count("it is not read"), 1);
            EXPECT_EQ(log.count("could not find external texture"), 0);
        }

    // Embedded images still keep their model, from here too.
    gltftest::Document embedded = texturedTriangle([&](gltftest::Document& d) { return d.addImageView(png, "image/png"); });
    embedded.writeGLB(dir / "models/e.glb");
    zttest::LogRecorder log(ZT_INPUT);
    EXPECT_EQ(read(dir / "models/e.glb", opts.get()).status(), ReadResult::FILE_LOADED);
    EXPECT_EQ(log.count("it is not read"), 0);
}

// TinyGLTF drops a node's translation, rotation and scale when it has a
// matrix; beside an identity matrix (or one that is not 16 numbers) they
// place the node all the same, in .gltf and .glb alike.
TEST_F(GLTFTest, TRSBesideAnIdentityMatrixPlacesTheNode)
{
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double h = 0.7071067811865476;
    // The expected points, starting from (1, 0, 0): moving by (1, 2, 3) gives (2, 2, 3). Scale 2,
    // a quarter turn about z and one step up give (0, 2, 1). A matrix of 15 numbers is ignored, so
    // moving by (0, 5, 0) gives (1, 5, 0). A translation with a string in it is dropped whole,
    // which leaves the point in place. A matrix that moves wins over the translation beside it and
    // gives (6, 6, 7).
    struct Case {
        const char* name;
        json node;
        osg::Vec3d xAxisGoesTo; // where the point (1, 0, 0) lands
    } cases[] = {
        {"translation", {{"matrix", identity}, {"translation", {1, 2, 3}}}, {2, 2, 3}},
        {"scale, rotation, translation",
         {{"matrix", identity}, {"scale", {2, 2, 2}}, {"rotation", {0, 0, h, h}}, {"translation", {0, 0, 1}}},
         {0, 2, 1}},
        {"a matrix of 15 numbers", {{"matrix", std::vector<double>(15, 0.0)}, {"translation", {0, 5, 0}}}, {1, 5, 0}},
        {"a translation that is no number list", {{"matrix", identity}, {"translation", {1, "x", 3}}}, {1, 0, 0}},
        {"a moving matrix wins",
         {{"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}}, {"translation", {1, 1, 1}}},
         {6, 6, 7}},
    };
    for (bool binary : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (binary ? " in a glb" : " in a gltf"));
            gltftest::Document doc = gltftest::triangle();
            // Merges the keys into node 0, which keeps its name and mesh.
            doc.json["nodes"][0].update(c.node);
            osg::ref_ptr<osg::Group> root = load(doc, binary);
            ASSERT_TRUE(root);
            const osg::Matrixd m = static_cast<osg::MatrixTransform*>(root->getChild(0))->getMatrix();
            const osg::Vec3d p = osg::Vec3d(1, 0, 0) * m;
            EXPECT_NEAR((p - c.xAxisGoesTo).length(), 0.0, 1e-9) << p;
        }
}

// Buffers are read only inside the document's folder: a URI that leads out
// of it, or an absolute one, is refused and told, whatever the current
// directory; the file is not loaded (its buffer is missing).
TEST_F(GLTFTest, BuffersOutsideTheModelFolderAreRefused)
{
    const gltftest::Document doc = gltftest::triangle();
    // The same bytes lie at each place, so a refused buffer could have been read; only its
    // location decides.
    for (const char* file : {"outside.bin", "models/sub/inside.bin", "models/inside.bin"}) dir.write(file, doc.bin);
    // The refusal names the URI after decoding: "%2E%2E/outside.bin" is reported as
    // "../outside.bin".
    struct Case {
        std::string uri;
        std::string refused; // the URI as the refusal names it; "" when read
    } cases[] = {
        {"../outside.bin", "../outside.bin"},
        {"sub/../../outside.bin", "sub/../../outside.bin"},
        {"%2E%2E/outside.bin", "../outside.bin"},
        {dir / "outside.bin", dir / "outside.bin"},
        {"sub/inside.bin", ""},
        {"sub/../inside.bin", ""},
    };
    for (bool binary : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.uri + (binary ? " in a glb" : " in a gltf"));
            gltftest::Document external = doc;
            // The geometry moves out of the document into an external file. The length comes from
            // the untouched original, since the copy's own bytes are cleared next.
            external.json["buffers"] = {{{"byteLength", doc.bin.size()}, {"uri", c.uri}}};
            external.bin.clear();
            const std::string file = dir / (binary ? "models/m.glb" : "models/m.gltf");
            if (binary)
                external.writeGLB(file);
            else
                dir.write("models/m.gltf", external.json.dump());
            zttest::LogRecorder log(ZT_INPUT);
            ReadResult result = read(file, opts.get());
            if (c.refused.empty()) {
                // "sub/../inside.bin" goes up one level but stays within the folder, so it is
                // read.
                EXPECT_EQ(result.status(), ReadResult::FILE_LOADED);
                EXPECT_EQ(log.count("lies outside the model's folder"), 0);
                continue;
            }
            // Unlike an image, which costs only its texture, a refused buffer makes the whole load
            // fail.
            EXPECT_EQ(result.status(), ReadResult::ERROR_IN_READING_FILE);
            EXPECT_TRUE(log.has(ZT_ALERT, "zentor::ReaderWriterGLTF::readNode",
                                "glTF loader: buffer '" + c.refused + "' of '" + file +
                                    "' lies outside the model's folder; it is not read"));
            EXPECT_EQ(log.count("lies outside the model's folder"), 1);
        }

    // A document named without a folder, from its own folder: an absolute
    // buffer is refused all the same, and one beside it is read.
    zttest::ScopedCwd cwd(dir / "models");
    for (const auto& [uri, status] : {std::pair<std::string, ReadResult::ReadStatus>{dir / "outside.bin", ReadResult::ERROR_IN_READING_FILE},
                                      {"inside.bin", ReadResult::FILE_LOADED}}) {
        SCOPED_TRACE(uri);
        gltftest::Document external = doc;
        external.json["buffers"] = {{{"byteLength", doc.bin.size()}, {"uri", uri}}};
        dir.write("models/plain.gltf", external.json.dump());
        zttest::LogRecorder log(ZT_INPUT);
        // The bare name is passed as it is, without the temporary folder in front.
        EXPECT_EQ(read("plain.gltf", opts.get()).status(), status);
        EXPECT_EQ(log.count("lies outside the model's folder"), status == ReadResult::FILE_LOADED ? 0 : 1);
    }
}

// Links are judged by where they lead, as archives unpack them: a buffer, or
// a folder on its way, that links out of the model's folder is refused; a
// link that stays inside, and a model folder reached through a link, are
// read.
TEST_F(GLTFTest, BuffersLinkedOutsideTheModelFolderAreRefused)
{
    const gltftest::Document doc = gltftest::triangle();
    dir.write("outside/data.bin", doc.bin);
    dir.write("models/sub/inside.bin", doc.bin);
    // away.bin links to a file outside and elsewhere to a folder outside, so the link may be the
    // last part of the path or one on its way. near.bin stays inside.
    ASSERT_EQ(symlink((dir / "outside/data.bin").c_str(), (dir / "models/away.bin").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "models/elsewhere").c_str()), 0);
    ASSERT_EQ(symlink("sub/inside.bin", (dir / "models/near.bin").c_str()), 0);
    ASSERT_EQ(symlink((dir / "models").c_str(), (dir / "models-link").c_str()), 0);
    // The models-link rows show that the folder is compared by where it really lies: its files are
    // read through the link, while away.bin still leads out.
    const struct {
        std::string folder, uri;
        bool read;
    } cases[] = {
        {"models/", "away.bin", false},
        {"models/", "elsewhere/data.bin", false},
        {"models/", "near.bin", true},
        {"models-link/", "sub/inside.bin", true},
        {"models-link/", "away.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + c.uri);
        gltftest::Document external = doc;
        external.json["buffers"] = {{{"byteLength", doc.bin.size()}, {"uri", c.uri}}};
        dir.write("models/m.gltf", external.json.dump());
        // The document is written once to models/ and opened under the folder name of the case.
        const std::string file = dir / (c.folder + "m.gltf");
        zttest::LogRecorder log(ZT_INPUT);
        ReadResult result = read(file, opts.get());
        EXPECT_EQ(result.status(), c.read ? ReadResult::FILE_LOADED : ReadResult::ERROR_IN_READING_FILE);
        // The message has to quote the URI and the file as they were given, not the targets of the
        // links.
        EXPECT_EQ(log.count("glTF loader: buffer '" + c.uri + "' of '" + file +
                            "' lies outside the model's folder; it is not read"),
                  c.read ? 0 : 1);
    }
}

// A mesh that many nodes name is built once: every instance holds the same
// geodes, so instancing costs a transform and a group, not a geometry.
TEST_F(GLTFTest, NodesOfOneMeshShareItsGeodes)
{
    gltftest::Document doc = gltftest::triangle();
    // A copy of the first primitive, so the mesh has two and each node that uses it holds two
    // geodes.
    doc.json["meshes"][0]["primitives"].push_back(doc.json["meshes"][0]["primitives"][0]);
    doc.json["nodes"] = {{{"name", "a"}, {"mesh", 0}, {"children", {3}}},
                         {{"name", "b"}, {"mesh", 0}, {"translation", {1, 0, 0}}},
                         {{"name", "c"}, {"mesh", 0}},
                         {{"name", "d"}, {"mesh", 0}}};
    // Node 2 is named by both scenes and node 3 only by node 0. That makes four children of the
    // root and one group deeper down, five uses of the mesh in all.
    doc.json["scenes"] = {{{"nodes", {0, 1, 2}}}, {{"nodes", {2}}}};
    osg::ref_ptr<osg::Group> root = load(doc, true);
    ASSERT_TRUE(root);
    std::vector<osg::Group*> groups;
    for (unsigned i = 0; i < root->getNumChildren(); ++i) groups.push_back(nodeGroup(root.get(), i));
    // Children 0 and 1 of the first group are the mesh's geodes, so child 2 is the transform of
    // node "d".
    groups.push_back(static_cast<osg::MatrixTransform*>(groups[0]->getChild(2))->getChild(0)->asGroup());
    ASSERT_EQ(groups.size(), 5u);
    std::set<const osg::Node*> geodes;
    for (osg::Group* group : groups) {
        ASSERT_GE(group->getNumChildren(), 2u) << group->getName();
        geodes.insert(group->getChild(0));
        geodes.insert(group->getChild(1));
        // The two equal primitives stay separate geodes; sharing goes by the mesh, not by equal
        // contents.
        EXPECT_NE(group->getChild(0), group->getChild(1));
    }
    // Five groups with two geodes each make ten places, filled by two objects, and each object
    // therefore has five parents.
    EXPECT_EQ(geodes.size(), 2u);
    for (const osg::Node* geode : geodes) EXPECT_EQ(geode->getNumParents(), 5u);
    // Built whole once: smoothed normals, its effect.
    EXPECT_NE(firstGeometry(root.get())->getNormalArray(), nullptr);
    EXPECT_NE(firstGeode(root.get())->getEffect(), nullptr);

    // Thousands of uses still draw one geometry.
    gltftest::Document many = gltftest::triangle();
    many.json["nodes"] = json::array();
    many.json["scenes"] = {{{"nodes", json::array()}}};
    // All 3000 nodes are named by the scene directly, so the depth limit plays no part.
    for (int i = 0; i < 3000; ++i) {
        many.json["nodes"].push_back({{"mesh", 0}});
        many.json["scenes"][0]["nodes"].push_back(i);
    }
    root = load(many, true);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->getNumChildren(), 3000u);
    std::set<const osg::Geometry*> geometries;
    for (unsigned i = 0; i < root->getNumChildren(); ++i)
        geometries.insert(static_cast<osg::Geode*>(nodeGroup(root.get(), i)->getChild(0))->getDrawable(0)->asGeometry());
    EXPECT_EQ(geometries.size(), 1u);
}

// Primitives that name one large index accessor share nothing of it: each
// builds its own index list. A few hundred bytes of such primitives over a
// buffer of a few megabytes build at most kMaxGLTFElements vertices and
// indices; those beyond draw nothing, said once.
TEST_F(GLTFTest, PrimitivesOverOneLargeAccessorStopAtTheElementCap)
{
    gltftest::Document doc = gltftest::triangle();
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    // The normals are given in the document, so the reader keeps them and has none to smooth.
    const int normal = doc.addAccessor(doc.addView(normals), 5126, 3, "VEC3");
    // 2^21 = 2097152 indices of two bytes, a buffer of 4 MiB. All of them are 0, which is within
    // the three vertices.
    const std::size_t count = std::size_t(1) << 21;
    const int indices = doc.addAccessor(doc.addView(std::vector<std::uint16_t>(count, 0)), 5123, count, "SCALAR");
    // One primitive costs its indices and its three vertices, 2097152 + 3 = 2097155 elements. The
    // division below rounds down, so it gives the number of whole primitives under the cap.
    const std::size_t perPrimitive = count + 3;
    const std::size_t fitting = kMaxGLTFElements / perPrimitive;
    const json primitive = {{"attributes", {{"POSITION", 0}, {"NORMAL", normal}}}, {"indices", indices}};
    doc.json["meshes"][0]["primitives"] = json::array();
    // Eight more than fit, so the cap is reached whatever its exact value.
    for (std::size_t i = 0; i < fitting + 8; ++i) doc.json["meshes"][0]["primitives"].push_back(primitive);

    zttest::LogRecorder log(ZT_INPUT);
    osg::ref_ptr<osg::Group> root = load(doc, true);
    ASSERT_TRUE(root);
    osg::Group* group = nodeGroup(root.get());
    // The primitives beyond the cap keep their empty geodes.
    ASSERT_EQ(group->getNumChildren(), fitting + 8);
    std::size_t drawn = 0, built = 0;
    for (unsigned i = 0; i < group->getNumChildren(); ++i) {
        const osg::Geometry* geometry = group->getChild(i)->asGeode()->getDrawable(0)->asGeometry();
        if (geometry->getNumPrimitiveSets() == 0) continue;
        // The drawing primitives have to be the first ones without a gap: the index equals the
        // number drawn so far only as long as none was skipped before it.
        EXPECT_EQ(i, drawn) << "a primitive past the cap draws";
        ++drawn;
        // Adds up vertices and indices in the same way as the cap counts them.
        built += geometry->getVertexArray()->getNumElements() + geometry->getPrimitiveSet(0)->getNumIndices();
    }
    EXPECT_EQ(drawn, fitting);
    EXPECT_LE(built, kMaxGLTFElements);
    // One message stands for all eight primitives that were left out.
    EXPECT_EQ(log.count("glTF loader: the primitives build more than " + std::to_string(kMaxGLTFElements) +
                        " vertices and indices; the primitives beyond draw nothing"),
              1);
}

// Extensions a document requires are needed to draw it right; the reader
// converts none, and says so once for each, whether or not the rest loads.
TEST_F(GLTFTest, RequiredExtensionsAreNamed)
{
    // Each case changes a plain triangle so that it depends on the extension, and gives the status
    // that the load ends with. The extension has to be named even where the load fails.
    struct Case {
        const char* extension;
        std::function<void(gltftest::Document&)> use;
        ReadResult::ReadStatus status;
    } cases[] = {
        // Draco: the accessors have no buffer view, the data lies compressed.
        {"KHR_draco_mesh_compression",
         [](gltftest::Document& d) {
             // Without its view the accessor has no data that the reader can use, so the primitive
             // stays empty while the file still loads.
             d.json["accessors"][0].erase("bufferView");
             d.json["meshes"][0]["primitives"][0]["extensions"] = {
                 {"KHR_draco_mesh_compression", {{"bufferView", 0}, {"attributes", {{"POSITION", 0}}}}}};
         },
         ReadResult::FILE_LOADED},
        // KTX2: the texture names its image only in the extension.
        {"KHR_texture_basisu",
         [](gltftest::Document& d) {
             const int image = d.addImageView("\xabKTX 20", "image/ktx2");
             // The texture has no source of its own, so the reader finds no image for it and the
             // slot takes its fallback.
             d.json["textures"] = {{{"extensions", {{"KHR_texture_basisu", {{"source", image}}}}}}};
             d.json["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}};
         },
         ReadResult::FILE_LOADED},
        // Quantized positions: normalized shorts instead of floats.
        {"KHR_mesh_quantization",
         [](gltftest::Document& d) {
             const std::vector<std::int16_t> q = {-100, -100, 0, 100, -100, 0, 0, 100, 0};
             d.json["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = d.addAccessor(d.addView(q), 5122, 3, "VEC3");
         },
         ReadResult::FILE_LOADED},
        // meshopt: a fallback buffer without data.
        {"EXT_meshopt_compression",
         [](gltftest::Document& d) {
             // The second buffer has neither a URI nor data, which fails the file as a whole; this
             // is the only case that ends in an error.
             d.json["buffers"] = {{{"byteLength", d.bin.size()}, {"uri", "m.bin"}},
                                  {{"byteLength", 4096}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}}};
         },
         ReadResult::ERROR_IN_READING_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        gltftest::Document doc = gltftest::triangle();
        c.use(doc);
        // The second extension is used but not required, so it must not be reported.
        doc.json["extensionsUsed"] = {c.extension, "KHR_materials_emissive_strength"};
        // Named twice on purpose: the message has to come once for each extension, not once for
        // each entry.
        doc.json["extensionsRequired"] = {c.extension, c.extension};
        dir.write("m.bin", doc.bin);
        // The meshopt case has already written its own buffers, so its JSON is used as it stands;
        // the others get one buffer that names m.bin.
        dir.write("m.gltf", doc.json.contains("buffers") ? doc.json.dump() : doc.text("m.bin"));
        zttest::LogRecorder log(ZT_INPUT);
        EXPECT_EQ(read(dir / "m.gltf", opts.get()).status(), c.status);
        EXPECT_TRUE(log.has(ZT_ALERT, "zentor::ReaderWriterGLTF::readNode",
                            "glTF loader: '" + (dir / "m.gltf") + "' requires the extension '" + c.extension +
                                "', which is not supported; what depends on it is left out or drawn without it"));
        // One message in total, which covers both the doubled entry and the extension that is only
        // used.
        EXPECT_EQ(log.count("requires the extension"), 1);
    }
}
