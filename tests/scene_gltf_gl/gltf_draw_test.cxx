// A glTF model drawn through its PBR effect in an off-screen pbuffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <osg/Image>
#include <osg/NodeVisitor>
#include <osgDB/ReaderWriter>
#include <osgDB/WriteFile>

#include <scene_gltf/gltf_writer.hxx>
#include <support/gl_offscreen.hxx>
#include <support/log_recorder.hxx>
#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/model/ReaderWriterGLTF.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// Draws glTF files written into a scratch folder, which is also where the
// reader looks for their textures.
class GLTFDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.valid()) << gl.error();
        ZTModelLib::setPropertyRoot(root.get());
        zentor::installEffectCullVisitor(gl.camera());
        options->getDatabasePathList().push_back(ZT_DATA_DIR);
        options->getDatabasePathList().push_back(dir.path());
        options->setPropertyRoot(root.get());
    }
    void TearDown() override
    {
        gl.setScene(nullptr);
        ZTModelLib::setPropertyRoot(nullptr);
    }

    // A 4x4 PNG, its upper half `top` and its lower half `bottom`, named in
    // the document's images; its texture index.
    int addTexture(gltftest::Document& doc, const std::string& name, const osg::Vec4ub& top,
                   const osg::Vec4ub& bottom)
    {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        // Row 0 of the image is its bottom row.
        for (int t = 0; t < 4; ++t) {
            const osg::Vec4ub& rgba = t < 2 ? bottom : top;
            for (int s = 0; s < 4; ++s) std::copy(rgba.ptr(), rgba.ptr() + 4, image->data(s, t));
        }
        EXPECT_TRUE(osgDB::writeImageFile(*image, dir / name)) << name;
        doc.json["images"].push_back({{"uri", name}});
        doc.json["textures"].push_back({{"source", doc.json["images"].size() - 1}});
        return static_cast<int>(doc.json["textures"].size()) - 1;
    }
    int addTexture(gltftest::Document& doc, const std::string& name, const osg::Vec4ub& rgba)
    {
        return addTexture(doc, name, rgba, rgba);
    }

    // The centre pixel of the document drawn as `name`.
    osg::Vec4ub draw(const gltftest::Document& doc, const std::string& name)
    {
        doc.writeGLB(dir / name);
        return drawFile(dir / name, options.get());
    }

    // The centre pixel of the file read with those options, drawn once every
    // technique of its effects has been validated in the context.
    osg::Vec4ub drawFile(const std::string& file, const zentor::ZTReaderWriterOptions* with)
    {
        zentor::ReaderWriterGLTF reader;
        osgDB::ReaderWriter::ReadResult result = reader.readNode(file, with);
        EXPECT_TRUE(result.validNode()) << result.message();
        if (!result.validNode()) return osg::Vec4ub(0, 0, 0, 0);
        gl.setScene(result.getNode());
        const std::vector<zentor::Technique*> techniques = techniquesOf(result.getNode());
        EXPECT_FALSE(techniques.empty());
        const unsigned context = gl.context()->getState()->getContextID();
        auto settled = [&] {
            for (zentor::Technique* t : techniques) {
                const int status = t->currentValidity(context);
                if (status == zentor::Technique::StatusUnevaluated || status == zentor::Technique::StatusPending)
                    return false;
            }
            return true;
        };
        // Each frame validates what the last one asked about; the bound only
        // keeps a broken validation from hanging the test.
        for (int frames = 0; frames < 100 && !settled(); ++frames) gl.frame();
        EXPECT_TRUE(settled());
        gl.frame();
        // Outside the triangle: the clear colour.
        EXPECT_EQ(gl.pixel(1, 62), osg::Vec4ub(0, 0, 0, 255));
        return gl.centre();
    }

    static std::vector<zentor::Technique*> techniquesOf(osg::Node* scene)
    {
        struct Collect : osg::NodeVisitor {
            Collect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::Geode& geode) override
            {
                if (auto* effectGeode = dynamic_cast<zentor::EffectGeode*>(&geode))
                    if (zentor::Effect* effect = effectGeode->getEffect())
                        for (const auto& technique : effect->techniques) found.push_back(technique.get());
            }
            std::vector<zentor::Technique*> found;
        } collect;
        scene->accept(collect);
        return collect.found;
    }

    zttest::GLOffscreen gl;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    zttest::TempDir dir{"zt-gltf-gl"};
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
};

// The triangle of gltftest::triangle with texture coordinates: glTF's (0, 0)
// is the top left corner of the image.
gltftest::Document texturedTriangle(const std::vector<double>& rgba)
{
    gltftest::Document doc = gltftest::triangle(rgba);
    const std::vector<float> uv = {0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f};
    doc.json["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] =
        doc.addAccessor(doc.addView(uv), 5126, 3, "VEC2");
    return doc;
}

void expectNear(const osg::Vec4ub& actual, const osg::Vec4ub& expected, int tolerance = 3)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(std::abs(int(actual[i]) - int(expected[i])), tolerance)
            << "channel " << i << ": " << int(actual[i]) << " for " << int(expected[i]);
}

} // namespace

TEST_F(GLTFDraw, BaseColourFactorColoursTheTriangle)
{
    const osg::Vec4ub centre = draw(gltftest::triangle({0, 0, 1, 1}), "blue.glb");
    EXPECT_EQ(centre.r(), 0);
    EXPECT_EQ(centre.g(), 0);
    EXPECT_GT(centre.b(), 200);
}

// Every texture slot, alone, against the colour that the factors and the
// lighting give it: the light along the view axis, metalness and roughness
// 1 by default, so a flat surface shows its base colour as it is.
TEST_F(GLTFDraw, TextureSlotsAreSampledWithTheirFactors)
{
    struct Case {
        const char* name;
        std::vector<double> baseColorFactor;
        const char* slot;             // the material key of the texture, "" for none
        osg::Vec4ub texel;
        osg::Vec4ub expected;
        const char* alphaMode = "OPAQUE";
    };
    const Case cases[] = {
        {"base", {1, 1, 1, 1}, "baseColorTexture", {200, 100, 50, 255}, {200, 100, 50, 255}},
        {"white-blue", {0, 0, 1, 1}, "baseColorTexture", {255, 255, 255, 255}, {0, 0, 255, 255}},
        {"times-factor", {0.5, 1, 1, 1}, "baseColorTexture", {200, 100, 50, 255}, {100, 100, 50, 255}},
        // Without a texture the white fallback leaves the factor.
        {"no-texture", {0.5, 0.5, 0.5, 1}, "", {}, {128, 128, 128, 255}},
        // Roughness from G, metalness from B: smooth metal adds a highlight
        // of nearly its own colour; rough dielectric adds 0.04 of reflection.
        {"smooth-metal", {0.5, 0.5, 0.5, 1}, "metallicRoughnessTexture", {255, 0, 255, 255}, {250, 250, 250, 255}},
        {"rough-dielectric", {0.5, 0.5, 0.5, 1}, "metallicRoughnessTexture", {0, 255, 0, 255}, {138, 138, 138, 255}},
        // A black surface that glows in the emissive texture's colour.
        {"emissive", {0, 0, 0, 1}, "emissiveTexture", {255, 0, 0, 255}, {255, 0, 0, 255}},
        // A normal bent along the tangent faces away from the light: only
        // the ambient part is left.
        {"normal", {1, 1, 1, 1}, "normalTexture", {255, 128, 128, 255}, {77, 77, 77, 255}},
        // Alpha masks take the texture's alpha too.
        {"mask-kept", {1, 1, 1, 1}, "baseColorTexture", {255, 255, 0, 255}, {255, 255, 0, 255}, "MASK"},
        {"mask-cut", {1, 1, 1, 1}, "baseColorTexture", {255, 255, 0, 0}, {0, 0, 0, 255}, "MASK"},
    };
    zttest::LogRecorder log(ZT_INPUT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gltftest::Document doc = texturedTriangle(c.baseColorFactor);
        nlohmann::json& material = doc.json["materials"][0];
        material["emissiveFactor"] = {1, 1, 1};
        material["alphaMode"] = c.alphaMode;
        const std::string slot = c.slot;
        if (!slot.empty()) {
            const int texture = addTexture(doc, std::string(c.name) + ".png", c.texel);
            if (slot == "baseColorTexture" || slot == "metallicRoughnessTexture")
                material["pbrMetallicRoughness"][slot] = {{"index", texture}};
            else
                material[slot] = {{"index", texture}};
        }
        if (slot != "emissiveTexture") material["emissiveFactor"] = {0, 0, 0};
        expectNear(draw(doc, std::string(c.name) + ".glb"), c.expected);
    }
    EXPECT_EQ(log.count("skipping unknown pass attribute"), 0);
    EXPECT_EQ(log.count("could not find external texture"), 0);
}

// glTF's texture coordinates run down the image: the triangle whose top
// vertex has t = 0 shows the image upright.
TEST_F(GLTFDraw, TextureCoordinatesStartAtTheTopOfTheImage)
{
    gltftest::Document doc = texturedTriangle({1, 1, 1, 1});
    const int texture = addTexture(doc, "upright.png", {255, 0, 0, 255}, {0, 255, 0, 255});
    doc.json["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", texture}};
    draw(doc, "upright.glb");
    expectNear(gl.pixel(32, 48), {255, 0, 0, 255});
    expectNear(gl.pixel(32, 16), {0, 255, 0, 255});
}

// A .gltf as exporters leave it, its texture beside it under a name with a
// blank (URI-encoded), opened from another folder: the options' paths do not
// name the model's folder, and the texture shows all the same.
TEST_F(GLTFDraw, TextureBesideAGLTFOpenedFromAnotherFolder)
{
    gltftest::Document doc = texturedTriangle({1, 1, 1, 1});
    dir.mkdir("far");
    const int texture = addTexture(doc, "far/tex one.png", {200, 100, 50, 255});
    doc.json["images"][0]["uri"] = "tex%20one.png";
    doc.json["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", texture}};
    doc.writeGLTF(dir / "far/model.gltf");
    osg::ref_ptr<zentor::ZTReaderWriterOptions> elsewhere = new zentor::ZTReaderWriterOptions;
    elsewhere->getDatabasePathList().push_back(ZT_DATA_DIR);
    elsewhere->setPropertyRoot(root.get());
    zttest::LogRecorder log(ZT_INPUT);
    expectNear(drawFile(dir / "far/model.gltf", elsewhere.get()), {200, 100, 50, 255});
    EXPECT_EQ(log.count("could not find external texture"), 0);
}

// A .glb with its texture embedded, as exporters write it by default: the
// model draws in its base colour factor (the image is not decoded, so the
// slot's white fallback multiplies the factor).
TEST_F(GLTFDraw, GLBWithAnEmbeddedTextureDrawsItsGeometry)
{
    gltftest::Document doc = texturedTriangle({0, 0, 1, 1});
    addTexture(doc, "red.png", {255, 0, 0, 255});
    std::ifstream in(dir / "red.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(png.empty());
    doc.json["images"] = nlohmann::json::array();
    doc.json["textures"] = nlohmann::json::array();
    const int texture = doc.addTexture(doc.addImageView(png, "image/png"));
    doc.json["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", texture}};
    zttest::LogRecorder log(ZT_INPUT);
    expectNear(draw(doc, "embedded.glb"), {0, 0, 255, 255});
    EXPECT_EQ(log.count("embedded images are not supported"), 1);
}
