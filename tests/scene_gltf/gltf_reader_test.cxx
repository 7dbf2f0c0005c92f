// The glTF reader: the graph of a document, .gltf and .glb alike, the
// conversion tables, the material trees and every checked index and range.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <osg/Geometry>
#include <osg/io_utils>
#include <osg/MatrixTransform>
#include <osgDB/Options>

#include <support/log_recorder.hxx>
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

osg::ref_ptr<ZTReaderWriterOptions> options()
{
    osg::ref_ptr<ZTReaderWriterOptions> o = new ZTReaderWriterOptions;
    o->getDatabasePathList().push_back(ZT_DATA_DIR);
    return o;
}

class GLTFTest : public ::testing::Test {
protected:
    zttest::TempDir dir{"zt-gltf"};
    osg::ref_ptr<ZTReaderWriterOptions> opts = options();

    ReadResult read(const std::string& file, const osgDB::Options* o)
    {
        ReaderWriterGLTF reader;
        return reader.readNode(file, o);
    }
    // The document read as .gltf (or .glb); null on failure.
    osg::ref_ptr<osg::Group> load(const gltftest::Document& doc, bool binary = false)
    {
        const std::string file = dir / (binary ? "m.glb" : "m.gltf");
        if (binary)
            doc.writeGLB(file);
        else
            doc.writeGLTF(file);
        ReadResult result = read(file, opts.get());
        EXPECT_EQ(result.status(), ReadResult::FILE_LOADED) << result.message();
        return result.getNode() ? result.getNode()->asGroup() : nullptr;
    }
};

// The node group of root child i (transform -> group).
osg::Group* nodeGroup(osg::Group* root, unsigned i = 0)
{
    auto* transform = dynamic_cast<osg::MatrixTransform*>(root->getChild(i));
    return transform ? transform->getChild(0)->asGroup() : nullptr;
}

EffectGeode* firstGeode(osg::Group* root) { return dynamic_cast<EffectGeode*>(nodeGroup(root)->getChild(0)); }

osg::Geometry* firstGeometry(osg::Group* root) { return firstGeode(root)->getDrawable(0)->asGeometry(); }

// The tree the reader built for the geode's effect, as the effect cache of
// its parent effect holds it (before the merge).
const ZTPropertyNode* effectTree(EffectGeode* geode, const ZTReaderWriterOptions* o)
{
    Effect* effect = geode->getEffect();
    if (!effect) return nullptr;
    for (const char* parent : {"Effects/model-pbr", "Effects/model-pbr-transparent"}) {
        osg::ref_ptr<Effect> base = makeEffect(parent, false, o);
        if (!base) continue;
        for (const auto& [key, derived] : *base->getCache())
            if (derived.get() == effect) return key.unmerged.get();
    }
    return nullptr;
}

// A text form of a graph: classes, names, matrices, arrays and draws.
void dump(std::ostream& out, const osg::Node* node, int depth = 0)
{
    out << std::string(depth, ' ') << node->className() << " '" << node->getName() << "'";
    if (auto* t = dynamic_cast<const osg::MatrixTransform*>(node)) out << " " << t->getMatrix();
    out << "\n";
    if (auto* geode = dynamic_cast<const EffectGeode*>(node)) {
        const osg::Geometry* g = geode->getDrawable(0)->asGeometry();
        out << " effect " << (geode->getEffect() ? geode->getEffect()->root->getStringValue("inherits-from") : "-");
        if (auto* v = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray()))
            for (const auto& p : *v) out << " " << p;
        for (unsigned i = 0; i < g->getNumPrimitiveSets(); ++i)
            out << " draw " << g->getPrimitiveSet(i)->getMode() << "/" << g->getPrimitiveSet(i)->getNumIndices();
        out << "\n";
    }
    if (const osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i) dump(out, group->getChild(i), depth + 1);
}

std::string dumpText(const osg::Node* node)
{
    std::ostringstream out;
    dump(out, node);
    return out.str();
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
    auto* normals = dynamic_cast<osg::Vec3Array*>(geometry->getNormalArray());
    ASSERT_NE(normals, nullptr);
    ASSERT_EQ(normals->size(), 3u);
    for (const osg::Vec3& n : *normals) EXPECT_NEAR((n - osg::Vec3(0, 0, 1)).length(), 0.0f, 1e-5f);
    ASSERT_EQ(geometry->getNumPrimitiveSets(), 1u);
    auto* draw = dynamic_cast<osg::DrawArrays*>(geometry->getPrimitiveSet(0));
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->getMode(), GLenum(GL_TRIANGLES));
    EXPECT_EQ(draw->getCount(), 3);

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
    EXPECT_EQ(p->getStringValue("texture[0]/type"), "white");
    EXPECT_EQ(p->getStringValue("texture[1]/type"), "null-normalmap");
    EXPECT_EQ(p->getStringValue("texture[2]/type"), "white");
    EXPECT_EQ(p->getStringValue("texture[3]/type"), "white");
    EXPECT_TRUE(p->getBoolValue("flip-vertically"));
    EXPECT_FALSE(p->hasChild("blend"));
    EXPECT_FALSE(p->hasChild("alpha-cutoff"));
}

TEST_F(GLTFTest, GLTFAndGLBOfOneDocumentGiveTheSameGraph)
{
    gltftest::Document doc = gltftest::triangle({1, 0, 0, 1});
    doc.json["nodes"][0]["children"] = {1};
    doc.json["nodes"][1] = {{"name", "child"}, {"mesh", 0}, {"translation", {1, 2, 3}}};
    osg::ref_ptr<osg::Group> text = load(doc, false);
    osg::ref_ptr<osg::Group> binary = load(doc, true);
    ASSERT_TRUE(text && binary);
    EXPECT_EQ(dumpText(text.get()), dumpText(binary.get()));
    EXPECT_NE(dumpText(text.get()).find("Group 'child'"), std::string::npos) << dumpText(text.get());
    // Equal material trees share one effect.
    EXPECT_EQ(firstGeode(text.get())->getEffect(),
              dynamic_cast<EffectGeode*>(nodeGroup(nodeGroup(text.get()), 1)->getChild(0))->getEffect());
}

TEST_F(GLTFTest, ExtensionsAndOptions)
{
    gltftest::triangle().writeGLTF(dir / "model.GLTF");
    gltftest::triangle().writeGLTF(dir / "model.gltf");
    EXPECT_EQ(read(dir / "model.GLTF", opts.get()).status(), ReadResult::FILE_NOT_HANDLED);
    EXPECT_EQ(read(dir / "model.obj", opts.get()).status(), ReadResult::FILE_NOT_HANDLED);
    EXPECT_EQ(read(dir / "model.gltf", nullptr).status(), ReadResult::FILE_NOT_FOUND);
    osg::ref_ptr<osgDB::Options> plain = new osgDB::Options;
    EXPECT_EQ(read(dir / "model.gltf", plain.get()).status(), ReadResult::FILE_NOT_FOUND);
    EXPECT_EQ(read(dir / "model.gltf", opts.get()).status(), ReadResult::FILE_LOADED);

    zttest::LogRecorder log(ZT_INPUT);
    EXPECT_EQ(read(dir / "none.gltf", opts.get()).status(), ReadResult::ERROR_IN_READING_FILE);
    EXPECT_EQ(log.count("glTF loader: TinyGLTF error while reading '"), 1);
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::ReaderWriterGLTF::readNode",
                        "glTF loader: TinyGLTF error while reading ''"));

    dir.write("bad.gltf", "{ not json");
    dir.write("noversion.gltf", R"({"asset": {}})");
    dir.write("short.glb", "glTF");
    for (const char* file : {"bad.gltf", "noversion.gltf", "short.glb"})
        EXPECT_EQ(read(dir / file, opts.get()).status(), ReadResult::ERROR_IN_READING_FILE) << file;

    gltftest::Document embedded = gltftest::triangle();
    embedded.json["images"] = {{{"uri", "data:image/png;base64,AAAA"}}};
    embedded.writeGLTF(dir / "embedded.gltf");
    EXPECT_EQ(read(dir / "embedded.gltf", opts.get()).status(), ReadResult::ERROR_IN_READING_FILE);
}

TEST_F(GLTFTest, ScenesNodesAndMatrices)
{
    gltftest::Document doc = gltftest::triangle();
    const std::vector<double> moved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    doc.json["nodes"] = {
        {{"name", "m"}, {"matrix", moved}, {"translation", {1, 1, 1}}},
        {{"name", "i"}, {"matrix", identity}, {"translation", {1, 2, 3}}},
        {{"name", "bad"}, {"rotation", {0, 0, 1}}, {"scale", {2, 2}}},
        {{"name", "trs"}, {"scale", {2, 2, 2}}, {"rotation", {0, 0, 0.7071067811865476, 0.7071067811865476}},
         {"translation", {0, 0, 1}}},
    };
    doc.json["scenes"] = {{{"nodes", {0, 1}}}, {{"nodes", {2, 3, 0}}}};
    osg::ref_ptr<osg::Group> root = load(doc);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->getNumChildren(), 5u);
    auto matrix = [&](unsigned i) { return static_cast<osg::MatrixTransform*>(root->getChild(i))->getMatrix(); };
    EXPECT_EQ(matrix(0).getTrans(), osg::Vec3d(5, 6, 7));
    // TinyGLTF reads no translation, rotation or scale beside a matrix, so
    // an identity matrix leaves the node where it is.
    EXPECT_TRUE(matrix(1).isIdentity());
    EXPECT_TRUE(matrix(2).isIdentity());
    const osg::Vec3d p = osg::Vec3d(1, 0, 0) * matrix(3);
    EXPECT_NEAR(p.x(), 0.0, 1e-9);
    EXPECT_NEAR(p.y(), 2.0, 1e-9);
    EXPECT_NEAR(p.z(), 1.0, 1e-9);
    EXPECT_EQ(nodeGroup(root.get(), 4)->getName(), "m");
    EXPECT_NE(root->getChild(4), root->getChild(0));

    gltftest::Document empty;
    osg::ref_ptr<osg::Group> none = load(empty);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->getNumChildren(), 0u);
}

TEST_F(GLTFTest, ArraysAndPrimitiveSets)
{
    gltftest::Document doc;
    const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const int pos = doc.addAccessor(doc.addView(v), 5126, 4, "VEC3");
    const std::vector<float> nrm = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    const int normal = doc.addAccessor(doc.addView(nrm), 5126, 4, "VEC3");
    // Positions interleaved with a second float triple, 24 bytes apart.
    std::vector<float> interleaved;
    for (int i = 0; i < 4; ++i) interleaved.insert(interleaved.end(), {v[3 * i], v[3 * i + 1], v[3 * i + 2], 9, 9, 9});
    const int strided = doc.addAccessor(doc.addView(interleaved, 24), 5126, 4, "VEC3");
    const std::vector<std::uint8_t> ub = {0, 1, 2, 1, 3, 2, 0, 0};
    const int ubIdx = doc.addAccessor(doc.addView(ub), 5121, 6, "SCALAR");
    const std::vector<std::int16_t> s = {0, 1, 2, 0};
    const int sIdx = doc.addAccessor(doc.addView(s), 5122, 3, "SCALAR");
    const std::vector<std::uint32_t> ui = {0, 1, 2, 3, 1, 2};
    const int vec3ui = doc.addAccessor(doc.addView(ui), 5125, 2, "VEC3");
    const std::vector<std::int32_t> i2 = {1, 2, 3, 4};
    const int vec2i = doc.addAccessor(doc.addView(i2), 5124, 2, "VEC2");
    const std::vector<float> m(16, 1.0f);
    const int mat4 = doc.addAccessor(doc.addView(m), 5126, 1, "MAT4");
    const std::vector<std::uint16_t> us = {3, 2, 1, 0};
    const int usIdx = doc.addAccessor(doc.addView(us), 5123, 4, "SCALAR");

    auto prim = [](json attributes, int indices = -1, int mode = 4) {
        json p = {{"attributes", attributes}, {"mode", mode}};
        if (indices >= 0) p["indices"] = indices;
        return p;
    };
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
    ASSERT_EQ(group->getNumChildren(), 6u);
    auto geometry = [&](unsigned i) {
        return static_cast<osg::Geode*>(group->getChild(i))->getDrawable(0)->asGeometry();
    };

    // 5121 indices: unsigned-byte elements; the document's normals stay.
    ASSERT_EQ(geometry(0)->getNumPrimitiveSets(), 1u);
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
    EXPECT_NE(dynamic_cast<osg::DrawElementsUShort*>(geometry(2)->getPrimitiveSet(0)), nullptr);
    // Without indices and without positions: no primitive set.
    EXPECT_EQ(geometry(3)->getVertexArray(), nullptr);
    EXPECT_EQ(geometry(3)->getNumPrimitiveSets(), 0u);
    // Ignored attributes; a Vec2i array of two elements for four vertices
    // disagrees in length, so the primitive draws nothing.
    EXPECT_EQ(geometry(4)->getNumPrimitiveSets(), 0u);
    EXPECT_EQ(log.count("glTF loader: primitive attributes name missing accessors or disagree in length"), 1);
    // A mode outside 0 to 6 draws nothing.
    EXPECT_EQ(geometry(5)->getNumPrimitiveSets(), 0u);
    EXPECT_EQ(log.count("glTF loader: primitive mode 9 is not a drawing mode"), 1);
}

TEST_F(GLTFTest, ConversionTableKinds)
{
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
        const std::vector<std::uint8_t> bytes(64, 1);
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
        doc.json["materials"][0] = c.material;
        osg::ref_ptr<osg::Group> root = load(doc);
        ASSERT_TRUE(root);
        const ZTPropertyNode* tree = effectTree(firstGeode(root.get()), opts.get());
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->getStringValue("inherits-from"), c.inherits);
        const ZTPropertyNode* p = tree->getChild("parameters");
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
    dir.write("tex/base.png", "png");
    opts->getDatabasePathList().push_back(dir / "tex");
    gltftest::Document doc = gltftest::triangle();
    doc.json["images"] = {{{"uri", "base.png"}}, {{"uri", "missing.png"}}};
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
    EXPECT_EQ(base->getStringValue("filter"), "linear-mipmap-linear");
    EXPECT_EQ(base->getStringValue("mag-filter"), "linear");
    EXPECT_EQ(base->getStringValue("wrap-s"), "repeat");
    EXPECT_EQ(base->getStringValue("wrap-t"), "repeat");
    EXPECT_EQ(p->getStringValue("texture[1]/type"), "null-normalmap");
    EXPECT_FALSE(p->hasChild("texture[1]/image"));
    EXPECT_EQ(p->getStringValue("texture[3]/type"), "white");
    EXPECT_TRUE(log.has(ZT_ALERT, "zentor::GLTFBuilder::makeTextureParameters",
                        "glTF loader: could not find external texture 'missing.png'"));
    EXPECT_EQ(log.count("glTF loader: texture 2 or its image does not exist"), 1);
}

// Documents whose indices, ranges or hierarchy are broken: each bad part is
// left out with one log line, nothing outside the loaded data is read.
TEST_F(GLTFTest, BrokenReferencesAreLeftOut)
{
    gltftest::Document doc = gltftest::triangle();
    const std::vector<float> v = {0, 0, 0};
    const int view = doc.addView(v);
    const int beyond = doc.addAccessor(view, 5126, 1000000, "VEC3");                     // past the view
    const int offset = doc.addAccessor(view, 5126, 1, "VEC3", 8);                        // past the view
    const int huge = doc.addAccessor(view, 5126, std::size_t(1) << 62, "VEC3");         // overflow
    doc.json["accessors"].push_back({{"bufferView", 99}, {"componentType", 5126}, {"count", 1}, {"type", "VEC3"}});
    const int noView = static_cast<int>(doc.json["accessors"].size()) - 1;
    doc.json["accessors"].push_back({{"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
    const int sparseLike = static_cast<int>(doc.json["accessors"].size()) - 1;
    const std::vector<std::uint16_t> far = {0, 1, 7};
    const int farIdx = doc.addAccessor(doc.addView(far), 5123, 3, "SCALAR");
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
    ASSERT_EQ(root->getNumChildren(), 1u);
    osg::Group* a = nodeGroup(root.get());
    ASSERT_EQ(a->getNumChildren(), 9u + 1u); // nine geodes, then b
    for (unsigned i = 1; i < 7; ++i)
        EXPECT_EQ(static_cast<osg::Geode*>(a->getChild(i))->getDrawable(0)->asGeometry()->getNumPrimitiveSets(), 0u)
            << i;
    for (unsigned i : {7u, 8u})
        EXPECT_EQ(static_cast<osg::Geode*>(a->getChild(i))->getDrawable(0)->asGeometry()->getNumPrimitiveSets(), 1u);
    osg::Group* b = static_cast<osg::MatrixTransform*>(a->getChild(9))->getChild(0)->asGroup();
    EXPECT_EQ(b->getName(), "b");
    EXPECT_EQ(b->getNumChildren(), 0u);
    EXPECT_EQ(log.count("is its own ancestor; skipped"), 2);
    EXPECT_EQ(log.count("glTF loader: node index 9 does not exist"), 1);
    EXPECT_EQ(log.count("glTF loader: node index 12 does not exist"), 1);
    EXPECT_EQ(log.count("glTF loader: mesh index 4 does not exist"), 1);
    EXPECT_EQ(log.count("glTF loader: material index 5 does not exist"), 1);
    EXPECT_EQ(log.count("it stays empty"), 5);
    EXPECT_EQ(log.count("glTF loader: primitive index 7 is outside its 3 vertices"), 1);
}

TEST_F(GLTFTest, ExponentialExpansionFailsTheFile)
{
    // Each node names the next twice: 2^25 mentions of the last node.
    gltftest::Document doc;
    const int levels = 25;
    doc.json["nodes"] = json::array();
    for (int i = 0; i < levels; ++i) {
        json node = {{"name", "n" + std::to_string(i)}};
        if (i + 1 < levels) node["children"] = {i + 1, i + 1};
        doc.json["nodes"].push_back(node);
    }
    doc.json["scenes"] = {{{"nodes", {0}}}};
    doc.writeGLB(dir / "wide.glb");
    ReadResult result = read(dir / "wide.glb", opts.get());
    EXPECT_EQ(result.status(), ReadResult::ERROR_IN_READING_FILE);
    EXPECT_FALSE(result.getNode());
}

TEST_F(GLTFTest, DeepChainsStopAtTheDepthLimit)
{
    gltftest::Document doc;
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
    for (osg::Group* g = nodeGroup(root.get()); g; g = g->getNumChildren() ? nodeGroup(g) : nullptr) ++depth;
    EXPECT_EQ(depth, static_cast<int>(kMaxGLTFDepth));
    EXPECT_EQ(log.count("lies deeper than"), 1);
}
