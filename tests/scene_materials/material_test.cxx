// One material definition: defaults, texture sets, masks, glyphs, set
// queries, building warnings; the effects of its texture sets and the way
// back from a geode to its material.
#include <gtest/gtest.h>

#include <cmath>

#include <osg/Geode>
#include <osg/Image>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>

#include "material_support.hxx"

using namespace mattest;

namespace {

// Wraps the fragment in the XML declaration and a PropertyList root, so a test writes only the
// children it cares about. The result is a shared pointer: in a call such as definition(xml).get()
// the temporary lives until the end of the full expression, so the raw pointer serves for a
// constructor call but must not be kept longer.
ZTSharedPtr<ZTPropertyNode> definition(const std::string& xml)
{
    ZTSharedPtr<ZTPropertyNode> node = new ZTPropertyNode;
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + xml + "</PropertyList>";
    readProperties(text.c_str(), static_cast<int>(text.size()), node.get(), 0, true);
    return node;
}

// Holds a material together with the property root it was built on, so a test can change
// properties after the build. Members are destroyed in reverse order, so the material is released
// before this handle on the root.
struct Made {
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterial> material;
};

// Builds a material of the region "test" on a fresh root, which serves both the reader options and
// the constructor. Null areas and a null condition mean no restriction of place or state. The
// condition comes as a raw pointer, so the caller keeps its own reference at least until the call
// returns.
Made make(const std::string& xml, std::shared_ptr<AreaList> areas = nullptr, ZTCondition* condition = nullptr)
{
    Made m;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = dataOptions(m.root.get());
    m.material = new ZTMaterial(options.get(), definition(xml).get(), m.root.get(), areas, condition, "test");
    return m;
}

// A small image written under the build tree, under Textures of a test tree.
std::string writeImage(const std::string& name, int w, int h, unsigned char red)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Green is the pixel's running index, so rows can be told apart: in a 4 x 4 image row 0 starts
    // with 0 and row 3 with 12. The index 3 * i relies on rows without padding, which
    // allocateImage gives with its default packing of 1.
    for (int i = 0; i < w * h; ++i) {
        image->data()[3 * i] = red;
        image->data()[3 * i + 1] = static_cast<unsigned char>(i);
        image->data()[3 * i + 2] = 0;
    }
    const std::string path = std::string(ZT_BINARY_DIR) + "/mattex/Textures/" + name;
    osgDB::makeDirectoryForFile(path);
    // osgDB chooses the writer by the file extension, so the same pixels can go out as PNG or as
    // DDS. The folder has to exist first, hence the call before.
    osgDB::writeImageFile(*image, path);
    return path;
}

} // namespace

TEST(Material, DefaultsOfAnEmptyDefinition)
{
    Made m = make("");
    const ZTMaterial& mat = *m.material;
    // An assertion rather than an expectation, because the checks below index set 0. A definition
    // that names no texture still gets one set.
    ASSERT_EQ(mat.get_num_texture_sets(), 1u);
    EXPECT_EQ(mat.get_one_texture(0, 0), "Textures/Terrain/unknown.rgb");
    // The fallback set counts as realised from the start, which keeps the material from building
    // its effect on first use.
    EXPECT_TRUE(mat.get_texture_sets()[0].effect_realized);
    EXPECT_EQ(mat.get_effect_name(), "Effects/terrain-default");
    EXPECT_EQ(mat.get_xsize(), 0.0);
    EXPECT_TRUE(mat.get_wrapu() && mat.get_wrapv() && mat.get_mipmap());
    EXPECT_EQ(mat.get_light_edge_size_cm(), 40.0);
    EXPECT_EQ(mat.get_line_feature_offset_m(), 1.0);
    EXPECT_EQ(mat.get_building_spacing(), 5.0);
    EXPECT_EQ(mat.get_building_large_max_floors(), 20);
    EXPECT_EQ(mat.get_building_range(), 9000.0);
    EXPECT_NE(mat.get_building_texture().find("Textures/Buildings/buildings.png"), std::string::npos);
    // The getters give cosines, not angles: the tree default is the cosine of 30 degrees, about
    // 0.866, and the object default that of 20 degrees. The tolerance leaves room for values that
    // went through single precision.
    EXPECT_NEAR(mat.get_cos_tree_max_density_slope_angle(), 0.8660254, 1e-6);
    EXPECT_NEAR(mat.get_cos_object_max_density_slope_angle(), std::cos(20 * M_PI / 180), 1e-6);
    EXPECT_EQ(mat.get_tree_effect(), "Effects/tree");
    EXPECT_EQ(mat.get_tree_varieties(), 1);
    EXPECT_EQ(mat.get_ambient(), osg::Vec4f(0.2f, 0.2f, 0.2f, 1));
    EXPECT_EQ(mat.get_diffuse(), osg::Vec4f(0.8f, 0.8f, 0.8f, 1));
    EXPECT_TRUE(mat.get_solid());
    EXPECT_EQ(mat.get_friction_factor(), 1.0);
    EXPECT_EQ(mat.get_rolling_friction(), 0.02);
    EXPECT_EQ(mat.get_load_resistance(), 1e30);
    EXPECT_EQ(mat.get_region_name(), "test");
    // A definition without parameters still yields a node, just one with no children.
    ASSERT_NE(mat.get_parameters(), nullptr);
    EXPECT_EQ(mat.get_parameters()->nChildren(), 0);
    // The rough range of the property tree.
    Made rough;
    // The root is prepared by hand because make() creates root and material in one step and leaves
    // no moment in between to set a property. The value 1234 is exact in single precision, so it
    // can be compared exactly as a double.
    rough.root->setFloatValue("/sim/rendering/static-lod/rough", 1234.0f);
    rough.material = new ZTMaterial(dataOptions(rough.root.get()).get(), definition("").get(), rough.root.get(),
                                    nullptr, nullptr, "");
    EXPECT_EQ(rough.material->get_tree_range(), 1234.0);
}

TEST(Material, TexturesThatCannotBeFound)
{
    // The recorder has to exist before the material, since the missing texture is reported while
    // the material is being constructed.
    zttest::LogRecorder log;
    Made none = make("<texture>Terrain/nothing.png</texture>");
    EXPECT_TRUE(hasExact(log, ZT_ALERT, "Cannot find texture \"Terrain/nothing.png\" in Textures folders."));
    EXPECT_EQ(none.material->get_num_texture_sets(), 0u);
    // With no set left there is nothing to reduce an index by, so the getters from here on must
    // answer with zero, an empty string or null instead of indexing an empty list.
    EXPECT_EQ(none.material->get_num_textures(0), 0u);
    EXPECT_EQ(none.material->get_one_texture(0, 0), "");
    EXPECT_EQ(none.material->get_one_object_mask(0), nullptr);
    EXPECT_EQ(none.material->get_one_effect(0), nullptr);
    EXPECT_EQ(none.material->get_effect(), nullptr);
    // These three warnings come from the getter calls above, not from the construction, so the
    // checks must follow those calls.
    EXPECT_TRUE(hasExact(log, ZT_WARN, "No material available."));
    EXPECT_TRUE(hasExact(log, ZT_WARN, "No mask available."));
    EXPECT_TRUE(hasExact(log, ZT_WARN, "No effect available."));

    // An element without text is searched for under the name unknown.rgb and reported when it is
    // not found. That differs from a definition with no texture element, which gets the fallback
    // set.
    Made empty = make("<texture></texture>");
    EXPECT_TRUE(hasExact(log, ZT_ALERT, "Cannot find texture \"unknown.rgb\" in Textures folders."));

    // A set keeps its missing texture as an empty path with its index.
    Made set = make("<texture-set><texture>Terrain/grass.png</texture>"
                    "<texture n=\"1\">Terrain/missing.png</texture></texture-set>");
    // One texture found and one missing leave the set with two entries, whereas the single missing
    // texture at the top of this test left no set at all.
    ASSERT_EQ(set.material->get_num_texture_sets(), 1u);
    EXPECT_EQ(set.material->get_num_textures(0), 2u);
    EXPECT_EQ(set.material->get_one_texture(0, 1), "");
    EXPECT_EQ(set.material->get_texture_sets()[0].texture_paths[1].second, 1);
}

TEST(Material, SetQueriesReduceTheIndex)
{
    // Each plain texture makes a set of its own, giving three sets, but there are two masks. Set 2
    // therefore has no mask and must give null, not wrap round to the first mask.
    Made m = make("<texture>Terrain/grass.png</texture><texture>Terrain/sand.png</texture>"
                  "<texture>Terrain/lake.png</texture>"
                  "<object-mask>Terrain/grass-mask.png</object-mask><object-mask>Terrain/grass-mask.png</object-mask>");
    ZTMaterial& mat = *m.material;
    ASSERT_EQ(mat.get_num_texture_sets(), 3u);
    struct Case {
        int set;
        const char* texture;
        bool mask;
    } cases[] = {{0, "grass", true}, {1, "sand", true}, {2, "lake", false}, {5, "lake", false},
                 {7, "sand", true},  {-1, "lake", false}, {-2, "sand", true}};
    for (const Case& c : cases) {
        // -1 as unsigned 64-bit is 2^64 - 1, which leaves 0 modulo 3.
        const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(c.set)) % 3u;
        // Indexes past the end wrap round: 5 leaves 2 modulo 3, the lake, and 7 leaves 1, the
        // sand. A negative index takes its name from k: -2 becomes 2^64 - 2, which leaves 2, so it
        // gives the lake and no mask.
        const char* expect = c.set >= 0 ? c.texture : (k == 0 ? "grass" : k == 1 ? "sand" : "lake");
        EXPECT_NE(mat.get_one_texture(c.set, 0).find(expect), std::string::npos) << c.set;
        EXPECT_EQ(mat.get_one_object_mask(c.set) != nullptr, k < 2) << c.set;
        EXPECT_EQ(mat.get_one_effect(c.set), mat.get_texture_sets()[k].effect.get()) << c.set;
    }
    // The texture index within a set is not reduced as the set index is: set 0 has one texture, so
    // index 1 gives an empty path.
    EXPECT_EQ(mat.get_one_texture(0, 1), "");
}

TEST(Material, ObjectMasksFlipUnlessBothAreDds)
{
    // This is the folder above Textures, as the definitions name files relative to Textures and
    // the search adds that part.
    const std::string dir = std::string(ZT_BINARY_DIR) + "/mattex";
    writeImage("mask.png", 4, 4, 10);
    writeImage("base.png", 4, 4, 20);
    writeImage("base.dds", 4, 4, 30);
    writeImage("mask.dds", 4, 4, 40);
    // One flag per mask, in definition order. A DDS mask over a PNG texture is flipped, while a
    // mask in the same format as its texture is left alone. In the last case the DDS mask comes
    // second, beyond the only texture set, and stays as read.
    struct Case {
        const char* xml;
        std::vector<bool> flipped;
    } cases[] = {
        {"<texture-set><texture>base.png</texture></texture-set><object-mask>mask.dds</object-mask>", {true}},
        {"<texture-set><texture>base.dds</texture></texture-set><object-mask>mask.dds</object-mask>", {false}},
        {"<texture-set><texture>base.png</texture></texture-set><object-mask>mask.png</object-mask>", {false}},
        {"<texture-set><texture>base.png</texture></texture-set><object-mask>mask.png</object-mask>"
         "<object-mask>mask.dds</object-mask>",
         {false, false}},
    };
    for (const Case& c : cases) {
        ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
        osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
        // The material is built without make() so that the search path holds the test tree alone,
        // not the data folders that dataOptions adds.
        options->getDatabasePathList().push_back(dir);
        // A recorder per case keeps the count of flip messages at the end of the loop from
        // including earlier cases.
        zttest::LogRecorder log;
        ZTSharedPtr<ZTMaterial> m = new ZTMaterial(options.get(), definition(c.xml).get(), root.get(), nullptr,
                                                   nullptr, "");
        ASSERT_EQ(m->get_num_object_masks(), c.flipped.size()) << c.xml;
        // The file behind mask k is worked out from the XML: if mask.dds is the sole mask named,
        // mask 0 is mask.dds; otherwise mask 0 is mask.png and mask 1 is mask.dds.
        for (std::size_t k = 0; k < c.flipped.size(); ++k) {
            const osg::Image* image = m->get_object_masks()[k]->getImage();
            // The mask as the reader gives it: flipped, its first row is the
            // read image's last.
            const std::string maskName = k == 0 && std::string(c.xml).find("mask.dds") != std::string::npos &&
                                                 std::string(c.xml).find("mask.png") == std::string::npos
                                             ? "mask.dds"
                                             : (k == 0 ? "mask.png" : "mask.dds");
            // The reference copy is read with the material's own options, so both images pass
            // through the same reader settings and differ by the flip alone.
            osg::ref_ptr<osg::Image> read = osgDB::readRefImageFile(dir + "/Textures/" + maskName, options.get());
            ASSERT_TRUE(read.valid());
            // Byte 1 of a pixel is its green, which writeImage sets to the pixel index. The first
            // pixel of the mask must match row 0 of the reference when untouched, or row 3, the
            // last of four, when flipped.
            EXPECT_EQ(image->data(0, 0)[1], read->data(0, c.flipped[k] ? 3 : 0)[1]) << c.xml << " " << k;
            // Guards the comparison above: if rows 0 and 3 held the same green, that check would
            // pass with or without a flip.
            EXPECT_NE(read->data(0, 0)[1], read->data(0, 3)[1]);
            // Nearest filtering makes a minified lookup return one stored texel, so neighbouring
            // mask values are not blended.
            EXPECT_EQ(m->get_one_object_mask(0)->getFilter(osg::Texture::MIN_FILTER), osg::Texture::NEAREST);
        }
        // Looking at the first flag is enough, because no case in the table flips its second mask.
        EXPECT_EQ(countContaining(log, "Flipping object mask"), c.flipped[0] ? 1 : 0) << c.xml;
    }
}

// A glyph's name, left and right are its children of those names with index
// 0; a child that is there but reads as no number gives 0, a missing one its
// default (left 0, right 1).
TEST(Material, GlyphValuesComeFromTheirFirstChildren)
{
    // A repeated element without n takes the next free index, so in case d the first left, 0.1,
    // counts and 0.2 is left at index 1. In case f the name sits at index 1, so the glyph is filed
    // under the empty name. In case g left-x is a different name and has no effect on left.
    const struct {
        const char* glyph;
        const char* name;
        double left, right;
    } cases[] = {
        {"<name>a</name><left>0.25</left><right>0.5</right>", "a", 0.25, 0.5},
        {"<right>0.5</right><left>0.25</left><name>b</name>", "b", 0.25, 0.5},
        {"<name>c</name><left n=\"1\">0.25</left><right n=\"2\">0.5</right>", "c", 0.0, 1.0},
        {"<name>d</name><left>0.1</left><left>0.2</left><right type=\"double\">0.75</right>", "d", 0.1, 0.75},
        {"<name>e</name><left>wide</left><right/>", "e", 0.0, 0.0},
        {"<name n=\"1\">f</name><left>0.3</left>", "", 0.3, 1.0},
        {"<name>g</name><name>h</name><left-x>0.4</left-x>", "g", 0.0, 1.0},
    };
    for (const auto& c : cases) {
        // The glyph pointer below leads into the material, so m has to stay alive for the whole
        // round of the loop.
        Made m = make(std::string("<glyph>") + c.glyph + "</glyph>");
        const ZTMaterialGlyph* glyph = m.material->find_glyph(c.name);
        ASSERT_NE(glyph, nullptr) << c.glyph;
        EXPECT_EQ(m.material->get_glyphs().size(), 1u) << c.glyph;
        EXPECT_EQ(glyph->get_left(), c.left) << c.glyph;
        EXPECT_EQ(glyph->get_right(), c.right) << c.glyph;
    }
}

TEST(Material, GlyphsBuildingsAndGround)
{
    zttest::LogRecorder log;
    // The sizes lie on both sides of the limits: 23 floors exceed 22 and a width of 200 exceeds
    // 192, while the medium floors and the large width raise no message. That is why exactly two
    // messages are counted below.
    Made m = make("<glyph><name>A</name><left>0.1</left><right>0.2</right></glyph>"
                  "<glyph><name>A</name><left>0.3</left></glyph><glyph><name>B</name></glyph>"
                  "<building-large-max-floors>23</building-large-max-floors>"
                  "<building-medium-max-floors>8</building-medium-max-floors>"
                  "<building-large-max-width-m>500</building-large-max-width-m>"
                  "<building-small-max-width-m>200</building-small-max-width-m>"
                  "<solid>false</solid><solid-x/><friction-factor>0.4</friction-factor>");
    ZTMaterial& mat = *m.material;
    ASSERT_NE(mat.find_glyph("A"), nullptr);
    // The second glyph A replaces the first as a whole instead of being merged into it: its right
    // edge is the default 1.0, not the 0.2 of the first.
    EXPECT_EQ(mat.find_glyph("A")->get_left(), 0.3);
    EXPECT_EQ(mat.find_glyph("A")->get_right(), 1.0);
    EXPECT_EQ(mat.find_glyph("B")->get_left(), 0.0);
    EXPECT_EQ(mat.find_glyph("C"), nullptr);
    EXPECT_TRUE(hasExact(log, ZT_ALERT,
                         "building-large-max-floors exceeds maximum (22). Texture will be stretched to fit."));
    EXPECT_TRUE(hasExact(log, ZT_ALERT,
                         "building-small-max-width-m exceeds maximum (192). Texture will be stretched to fit."));
    EXPECT_EQ(countContaining(log, "exceeds maximum"), 2);
    // Exceeding the limit brings a message but no clamping, so the material still reports 23.
    EXPECT_EQ(mat.get_building_large_max_floors(), 23);
    // The element solid-x must not be taken for solid, although its name begins the same way.
    EXPECT_FALSE(mat.get_solid());
    EXPECT_EQ(mat.get_friction_factor(), 0.4);

    // A solid property wins over "solid" and exists afterwards.
    Made lake = make("<solid><property>/env/frozen</property></solid>");
    // Nothing in this test sets the property beforehand: building the material creates the node in
    // the root. It has no value yet, so it reads as false and the ground is not solid.
    ASSERT_NE(lake.root->getNode("/env/frozen"), nullptr);
    EXPECT_TRUE(lake.material->is_solid_from_property());
    EXPECT_FALSE(lake.material->get_solid());
    lake.root->setBoolValue("/env/frozen", true);
    // The answer follows the property at the time of the call, so a change after the build takes
    // effect without a new material.
    EXPECT_TRUE(lake.material->get_solid());
}

// A material reads each property at index 0 of its name, whatever else the
// definition holds: other indexes, aliases, many children of another name.
TEST(Material, PropertiesReadAsTheDefinitionHoldsThem)
{
    std::string glyphs;
    // Forty glyphs are placed on each side of two other properties, so xsize comes after more than
    // eighty children and must still be found by its name.
    for (int i = 0; i < 40; ++i) glyphs += "<glyph><name>g" + std::to_string(i) + "</name></glyph>";
    // Expected values for one definition. The alias resolves from the root of the definition, so
    // xsize takes the 7 from sizes. The text " +2.5e1" reads as 25 despite its leading space, sign
    // and exponent. Texture sets are the exception to index 0: those at indexes 2 and 0 both
    // count, gap or not.
    struct Case {
        std::string xml;
        double xsize, ysize;
        osg::Vec4f diffuse;
        const char* treeEffect;
        bool wrapu;
        std::size_t sets;
    } cases[] = {
        {"<xsize n=\"1\">3</xsize><ysize>2</ysize>", 0, 2, {0.8f, 0.8f, 0.8f, 1}, "Effects/tree", true, 1},
        {"<sizes><x>7</x></sizes><xsize alias=\"/sizes/x\"/>", 7, 0, {0.8f, 0.8f, 0.8f, 1}, "Effects/tree", true, 1},
        {"<diffuse><g>0.5</g></diffuse><diffuse n=\"1\"><r>0</r></diffuse>", 0, 0, {0.8f, 0.5f, 0.8f, 1},
         "Effects/tree", true, 1},
        {"<diffuse n=\"1\"><r>0.1</r></diffuse><wrapu>false</wrapu>", 0, 0, {0.8f, 0.8f, 0.8f, 1}, "Effects/tree",
         false, 1},
        {glyphs + "<ysize>4</ysize><tree-effect>Effects/pine</tree-effect>" + glyphs + "<xsize>1.5</xsize>", 1.5,
         4, {0.8f, 0.8f, 0.8f, 1}, "Effects/pine", true, 1},
        {"<texture-set n=\"2\"><texture>Terrain/grass.png</texture></texture-set>"
         "<texture-set><texture>Terrain/sand.png</texture></texture-set><xsize> +2.5e1</xsize>",
         25, 0, {0.8f, 0.8f, 0.8f, 1}, "Effects/tree", true, 2},
        {"<tree-effect n=\"3\">Effects/pine</tree-effect><wrapu n=\"1\">false</wrapu>", 0, 0,
         {0.8f, 0.8f, 0.8f, 1}, "Effects/tree", true, 1},
    };
    for (const Case& c : cases) {
        Made m = make(c.xml);
        const ZTMaterial& mat = *m.material;
        EXPECT_EQ(mat.get_xsize(), c.xsize) << c.xml;
        EXPECT_EQ(mat.get_ysize(), c.ysize) << c.xml;
        // A colour falls back channel by channel: a diffuse with green 0.5 alone keeps 0.8 for red
        // and blue and 1 for alpha.
        EXPECT_EQ(mat.get_diffuse(), c.diffuse) << c.xml;
        EXPECT_EQ(mat.get_tree_effect(), c.treeEffect) << c.xml;
        EXPECT_EQ(mat.get_wrapu(), c.wrapu) << c.xml;
        EXPECT_EQ(mat.get_num_texture_sets(), c.sets) << c.xml;
    }
}

TEST(Material, ValidityByAreaAndCondition)
{
    auto areas = std::make_shared<AreaList>();
    // The corners come with the larger x first. fromCorners puts them in order, so the area spans
    // 5 to 10 in x and 0 to 10 in y.
    areas->push_back(ZTRect<float>::fromCorners(10, 0, 5, 10));
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTCondition> condition = new ZTPropertyCondition(root.get(), "/ok");
    // The condition watches the local root, not the one inside Made, so the property has to be
    // switched on the local one.
    Made m = make("", areas, condition.get());
    // The point lies in the area, but /ok is not set yet: area and condition must both hold.
    EXPECT_FALSE(m.material->valid(5, 0));
    root->setBoolValue("/ok", true);
    EXPECT_TRUE(m.material->valid(5, 0));
    // The far corner belongs to the area, as the near corner checked before it does, whereas 10.5
    // in x lies just outside.
    EXPECT_TRUE(m.material->valid(10, 10));
    EXPECT_FALSE(m.material->valid(10.5f, 5));
    Made everywhere = make("");
    EXPECT_TRUE(everywhere.material->valid(-180, 90));
}

TEST(MaterialEffects, ParametersOfTheTextureSets)
{
    // The definition sets xsize twice, as 7 on the material and as 3 in its parameters, to show
    // which value the effect receives. The texture indexes 0 and 2 leave a gap on purpose.
    Made m = make("<texture-set><texture>Terrain/grass.png</texture><texture n=\"2\">Terrain/sand.png</texture>"
                  "</texture-set><mipmap>false</mipmap><wrapu>false</wrapu><xsize>7</xsize><ysize>9</ysize>"
                  "<light-coverage>3</light-coverage><parameters><xsize>3</xsize><own>5</own></parameters>"
                  "<diffuse><a>0.5</a></diffuse>");
    zentor::Effect* effect = m.material->get_texture_sets()[0].effect.get();
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(effect->root);
    const ZTPropertyNode* p = effect->root->getChild("parameters");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->hasChild("texture", 0));
    // Indexes are carried over from the definition instead of being renumbered, so texture 2 is
    // not moved into the empty place 1.
    EXPECT_FALSE(p->hasChild("texture", 1));
    EXPECT_TRUE(p->hasChild("texture", 2));
    EXPECT_NE(p->getStringValue("texture[2]/image").find("Terrain/sand.png"), std::string::npos);
    EXPECT_EQ(p->getStringValue("texture[0]/filter"), "nearest");
    // Wrapping is set per direction: wrapu set to false clamps s, while t keeps repeating by
    // default.
    EXPECT_EQ(p->getStringValue("texture[0]/wrap-s"), "clamp-to-edge");
    EXPECT_EQ(p->getStringValue("texture[0]/wrap-t"), "repeat");
    // The material's own 7 wins over the 3 from its parameters, while an entry the material does
    // not set itself, such as own, passes through unchanged.
    EXPECT_EQ(p->getDoubleValue("xsize"), 7.0);
    EXPECT_EQ(p->getDoubleValue("ysize"), 9.0);
    EXPECT_EQ(p->getDoubleValue("light-coverage"), 3.0);
    EXPECT_EQ(p->getIntValue("own"), 5);
    // A diffuse alpha of 0.5 makes the set transparent. DepthSortedBin is the bin in which OSG
    // draws back to front, and number 10 puts it after the opaque bin 0.
    EXPECT_TRUE(p->getBoolValue("transparent"));
    EXPECT_EQ(p->getIntValue("render-bin/bin-number"), 10);
    EXPECT_EQ(p->getStringValue("render-bin/bin-name"), "DepthSortedBin");

    Made opaque = make("<texture>Terrain/grass.png</texture>");
    const ZTPropertyNode* q = opaque.material->get_texture_sets()[0].effect->root->getChild("parameters");
    // For an opaque material these nodes are absent rather than present and false, so the check is
    // for existence, not for a value.
    EXPECT_FALSE(q->hasChild("transparent"));
    EXPECT_FALSE(q->hasChild("render-bin"));
    EXPECT_EQ(q->getStringValue("texture[0]/filter"), "linear-mipmap-linear");
    EXPECT_EQ(q->getStringValue("texture[0]/wrap-s"), "repeat");
}

TEST(MaterialEffects, RealisedOnFirstUseOnly)
{
    Made m = make("<texture>Terrain/grass.png</texture>");
    // Reading the effect out of the set does not realise it, which lets the test see the state
    // before the first use.
    zentor::Effect* effect = m.material->get_texture_sets()[0].effect.get();
    ASSERT_NE(effect, nullptr);
    EXPECT_FALSE(effect->isRealized());
    // This call does the realising. It works on the effect in place, so the pointer taken earlier
    // remains the right one.
    EXPECT_EQ(m.material->get_one_effect(0), effect);
    EXPECT_TRUE(effect->isRealized());
    EXPECT_TRUE(m.material->get_texture_sets()[0].effect_realized);

    // The fallback set is handed out without the material building it.
    Made fallback = make("");
    zentor::Effect* unbuilt = fallback.material->get_effect();
    if (unbuilt) {
        // An effect without techniques shows that handing it out did not build it; a null effect
        // is accepted as well.
        EXPECT_EQ(unbuilt->techniques.size(), 0u);
    }
}

TEST(MaterialEffects, MaterialOfNode)
{
    Made m = make("<texture>Terrain/grass.png</texture>");
    osg::ref_ptr<osg::Geode> plain = new osg::Geode;
    // The following cases each stop the way back at a different step: no node, a geode that holds
    // no effect by type, an effect geode with no effect set, and an effect that belongs to no
    // material.
    EXPECT_EQ(ZTMaterialLib::materialOfNode(nullptr), nullptr);
    EXPECT_EQ(ZTMaterialLib::materialOfNode(plain.get()), nullptr);
    osg::ref_ptr<zentor::EffectGeode> bare = new zentor::EffectGeode;
    EXPECT_EQ(ZTMaterialLib::materialOfNode(bare.get()), nullptr);
    osg::ref_ptr<zentor::EffectGeode> foreign = new zentor::EffectGeode;
    foreign->setEffect(new zentor::Effect);
    EXPECT_EQ(ZTMaterialLib::materialOfNode(foreign.get()), nullptr);

    osg::ref_ptr<zentor::EffectGeode> geode = new zentor::EffectGeode;
    // The link runs through the effect: the geode holds the effect, and the effect leads to the
    // material that made it.
    geode->setEffect(m.material->get_one_effect(0));
    EXPECT_EQ(ZTMaterialLib::materialOfNode(geode.get()), m.material.get());
    // The geode outlives its material: no dangling material.
    m.material = nullptr;
    // The geode still holds its effect, but that effect does not keep the material alive, so once
    // the last reference in m is gone the answer must be null and not an old address.
    EXPECT_EQ(ZTMaterialLib::materialOfNode(geode.get()), nullptr);
}
