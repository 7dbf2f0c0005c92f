// Light bins: the light list lines by their number count, list files in
// their plain, gzip and CRLF forms, and the geode createLights builds.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <osg/Geometry>
#include <osgDB/Registry>

#include <scene_trees/forest_fixtures.hxx>
#include <support/log_recorder.hxx>
#include <support/read_file.hxx>
#include <support/temp_dir.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/LightBin.hxx>
#include <zentor/scene/util/ZTEnlargeBoundingBox.hxx>

using namespace zentor;

namespace {

// What a light's shader parameters must be when neither its list line nor its insert call gave
// any.
const osg::Vec4f noParams(-1, 0, 0, 0);
const osg::Vec3f noDirection(0, 0, 0);

// Compares light by light in list order. Exact equality of the floats is right here because both
// bins are read from the same text. The counts are compared first, so no index runs past the end
// of b.
bool sameLights(const LightBin& a, const LightBin& b)
{
    if (a.getNumLights() != b.getNumLights()) return false;
    for (int i = 0; i < a.getNumLights(); ++i) {
        const LightBin::Light &x = a.getLight(i), &y = b.getLight(i);
        if (x.position != y.position || x.color != y.color || x.size != y.size || x.intensity != y.intensity ||
            x.onPeriod != y.onPeriod || x.direction != y.direction || x.horizontalAngle != y.horizontalAngle ||
            x.verticalAngle != y.verticalAngle || x.shaderParams != y.shaderParams)
            return false;
    }
    return true;
}

// Adds the data directory to the search path, so files looked up through these options can be
// found there. Each call makes a new object.
osg::ref_ptr<ZTReaderWriterOptions> dataOptions()
{
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    return options;
}

} // namespace

TEST(LightList, CountsChooseTheForm)
{
    // Ten numbers, the shortest form accepted: position (3), size, intensity, on period and colour
    // (4). The cases append to it: four more are shader parameters (14 in all), five more are a
    // direction and two angles (15), and nine more are both, with the direction and angles first
    // (19). Counts in between or beyond, such as 11 or 20, are rejected.
    const std::string lamp = "0 0 0 30 500 2 1 1 1 1";
    const struct {
        std::string text;
        bool accepted;
        osg::Vec3f direction;
        double horizontal, vertical;
        osg::Vec4f params;
    } cases[] = {
        {lamp, true, noDirection, 360, 360, noParams},
        {lamp + " ", true, noDirection, 360, 360, noParams},
        {lamp + "\r", true, noDirection, 360, 360, noParams},
        {lamp + " \r", true, noDirection, 360, 360, noParams},
        {lamp + " ", true, noDirection, 360, 360, noParams},  // "... 1 # lamp" after the cut
        {lamp + " 5 6 7 8", true, noDirection, 360, 360, {5, 6, 7, 8}},
        {lamp + " 0 1 0 60 30", true, {0, 1, 0}, 60, 30, noParams},
        {lamp + " 0 1 0 60 30 5 6 7 8\r", true, {0, 1, 0}, 60, 30, {5, 6, 7, 8}},
        {lamp + " 9", false, {}, 0, 0, {}},                       // 11
        {"0 0 0 30 500 2 1 1 1", false, {}, 0, 0, {}},            // 9
        {lamp + " 0 1 0 60 30 5 6 7 8 9", false, {}, 0, 0, {}},   // 20
        {lamp + " 0 1 0 60 30 5 6 7 8 9 10", false, {}, 0, 0, {}},
        {"   ", false, {}, 0, 0, {}},
        {"\r", false, {}, 0, 0, {}},
        {lamp + " lamp", false, {}, 0, 0, {}},  // text ends the line early: reported
        {"0 0 0 30 500 2 1 1 1 x 5 6 7 8", false, {}, 0, 0, {}},
        {"0 0 0 30 500 2 1 1 1 nan", false, {}, 0, 0, {}},
    };
    for (const auto& c : cases) {
        LightBin::Light light;
        ASSERT_EQ(parseLightLine(c.text, light), c.accepted) << '"' << c.text << '"';
        // For a rejected line the other table values are only fillers, so nothing of the light is
        // checked.
        if (!c.accepted) continue;
        EXPECT_EQ(light.position, osg::Vec3f(0, 0, 0));
        EXPECT_EQ(light.size, 30.0);
        EXPECT_EQ(light.intensity, 500.0);
        EXPECT_EQ(light.onPeriod, 2);
        EXPECT_EQ(light.color, osg::Vec4f(1, 1, 1, 1));
        EXPECT_EQ(light.direction, c.direction) << c.text;
        EXPECT_EQ(light.horizontalAngle, c.horizontal) << c.text;
        EXPECT_EQ(light.verticalAngle, c.vertical) << c.text;
        EXPECT_EQ(light.shaderParams, c.params) << c.text;
    }
}

TEST(LightList, OnPeriodIsTruncatedTowardZero)
{
    const struct {
        const char* value;
        // The values tell truncation from rounding and from floor: 2.7 gives 2, not 3, and -2.7
        // gives -2, not -3. 1e20 and -1e20 must stop at the limits of int, since a plain cast of a
        // double outside that range is undefined in C++.
        int onPeriod;
    } cases[] = {{"2.7", 2}, {"-0.5", 0}, {"-2.7", -2}, {"1e20", INT_MAX}, {"-1e20", INT_MIN}, {"0", 0}};
    for (const auto& c : cases) {
        LightBin::Light light;
        ASSERT_TRUE(parseLightLine(std::string("0 0 0 30 500 ") + c.value + " 1 1 1 1", light)) << c.value;
        EXPECT_EQ(light.onPeriod, c.onPeriod) << c.value;
    }
}

TEST(LightList, FileKeepsGoodLinesAndReportsBadOnes)
{
    // The recorder must exist before the bin, because the list is read and its warnings are logged
    // inside the LightBin constructor.
    zttest::LogRecorder log;
    const std::string path = zttest::treeData("lights.txt");
    LightBin bin{ZTPath(path)};
    // An ASSERT, because the checks below index up to light 4.
    ASSERT_EQ(bin.getNumLights(), 5);
    EXPECT_EQ(bin.getLight(1).color, osg::Vec4f(1, 0.8f, 0.5f, 1));
    EXPECT_EQ(bin.getLight(2).onPeriod, 2);
    EXPECT_EQ(bin.getLight(2).shaderParams, osg::Vec4f(0.5f, 0.25f, 0, 1));
    EXPECT_EQ(bin.getLight(3).onPeriod, 0);
    EXPECT_EQ(bin.getLight(3).direction, osg::Vec3f(1, 0, 0));
    EXPECT_EQ(bin.getLight(3).horizontalAngle, 60.0);
    EXPECT_EQ(bin.getLight(4).shaderParams, osg::Vec4f(1, 2, 3, 4));
    // The sizes add up to 115 and the intensities to 4800, giving 23 and 960. The divisor is the
    // five lights kept, so rejected lines change neither average.
    EXPECT_DOUBLE_EQ(bin.getAverageSize(), (30 + 20 + 40 + 10 + 15) / 5.0);
    EXPECT_DOUBLE_EQ(bin.getAverageIntensity(), (500 + 1000 + 3000 + 100 + 200) / 5.0);
    // Ends with an open quote: each check appends the offending line, blanks included, and the
    // closing quote.
    const std::string prefix = "Error parsing light entry in: Path \"" + path + "\" line: \"";
    EXPECT_TRUE(log.has(ZT_WARN, "zentor::LightBin::LightBin", prefix + "1 2 3 4 5 6 7 8 9 10 11\""));
    EXPECT_TRUE(log.has(ZT_WARN, "zentor::LightBin::LightBin", prefix + "   \""));
    EXPECT_EQ(log.count("Error parsing light entry"), 2);
}

TEST(LightList, PlainGzipAndCrlfCopiesGiveEqualBins)
{
    zttest::TempDir dir;
    const std::string text = zttest::readFile(zttest::treeData("lights.txt"));
    zttest::writeGzip(dir / "lights.txt.gz", text);
    dir.write("crlf.txt", zttest::withCrlf(text));
    zttest::writeGzip(dir / "crlf.txt.gz", zttest::withCrlf(text));
    LightBin plain{ZTPath(zttest::treeData("lights.txt"))};
    // The fixed count matters, because two bins that both failed to load would be empty and
    // compare equal.
    ASSERT_EQ(plain.getNumLights(), 5);
    // Only "lights.txt.gz" was written to the directory, so the plain name "lights.txt" can load
    // only if the compressed file is found in its place.
    for (const char* name : {"lights.txt.gz", "lights.txt", "crlf.txt", "crlf.txt.gz"}) {
        LightBin copy{ZTPath(dir / name)};
        EXPECT_TRUE(sameLights(plain, copy)) << name;
    }
}

TEST(LightList, MissingOrDamagedFiles)
{
    zttest::TempDir dir;
    {
        // The inner block ends this recorder before the second one below is made.
        zttest::LogRecorder log;
        LightBin bin{ZTPath(dir / "none.txt")};
        EXPECT_EQ(bin.getNumLights(), 0);
        // The slash binds tighter than the plus, so the closing quote of the message travels as
        // the last character of the joined file name.
        EXPECT_TRUE(log.has(ZT_ALERT, "zentor::LightBin::LightBin", "Unable to open Path \"" + dir / "none.txt\""));
    }
    std::string text;
    // Each x is the line's own index, so a lost, repeated or reordered line shows up as a mismatch
    // below.
    for (int i = 0; i < 20000; ++i) text += std::to_string(i) + " 0 0 30 500 2 1 1 1 1\n";
    zttest::writeGzip(dir / "full.gz", text);
    const std::string gz = zttest::readFile(dir / "full.gz");
    // Two thirds of the bytes cut the stream inside its compressed data, so its end and the
    // checksum there are missing.
    dir.write("cut.gz", gz.substr(0, gz.size() * 2 / 3));
    zttest::LogRecorder log;
    std::unique_ptr<LightBin> bin;
    ASSERT_NO_THROW(bin.reset(new LightBin(ZTPath(dir / "cut.gz"))));
    // The bounds are loose because the number of lines that can be recovered depends on how the
    // data was compressed.
    EXPECT_GT(bin->getNumLights(), 100);
    EXPECT_LT(bin->getNumLights(), 20000);
    for (int i = 0; i < bin->getNumLights(); ++i) ASSERT_EQ(bin->getLight(i).position.x(), float(i));
    EXPECT_EQ(log.count("Error reading Path \"" + dir / "cut.gz\""), 1);
}

TEST(LightBin, InsertFormsFillTheDefaults)
{
    LightBin bin;
    EXPECT_EQ(bin.getNumLights(), 0);
    // With no lights there is nothing to divide by; the averages must be 0, not the NaN of 0/0.
    EXPECT_EQ(bin.getAverageSize(), 0.0);
    EXPECT_EQ(bin.getAverageIntensity(), 0.0);
    const osg::Vec3f p(1, 2, 3);
    const osg::Vec4f white(1, 1, 1, 1);
    // The four forms in turn: everything given, no shader parameters, no direction or angles, and
    // neither. The type after the colour selects the form: a Vec3f starts a direction, a Vec4f is
    // the shader parameters. The sizes 10 to 40 average 25 and the intensities 100 to 400 average
    // 250.
    bin.insert(p, 10, 100, 1, white, osg::Vec3f(0, 1, 0), 90, 45, osg::Vec4f(1, 2, 3, 4));
    bin.insert(p, 20, 200, 2, white, osg::Vec3f(0, 1, 0), 90, 45);
    bin.insert(p, 30, 300, 3, white, osg::Vec4f(5, 6, 7, 8));
    bin.insert(p, 40, 400, 4, white);
    ASSERT_EQ(bin.getNumLights(), 4);
    EXPECT_EQ(bin.getLight(0).shaderParams, osg::Vec4f(1, 2, 3, 4));
    EXPECT_EQ(bin.getLight(1).shaderParams, noParams);
    EXPECT_EQ(bin.getLight(1).horizontalAngle, 90.0);
    EXPECT_EQ(bin.getLight(2).direction, noDirection);
    EXPECT_EQ(bin.getLight(2).verticalAngle, 360.0);
    EXPECT_EQ(bin.getLight(2).shaderParams, osg::Vec4f(5, 6, 7, 8));
    EXPECT_EQ(bin.getLight(3).direction, noDirection);
    EXPECT_EQ(bin.getLight(3).shaderParams, noParams);
    EXPECT_EQ(bin.getAverageSize(), 25.0);
    EXPECT_EQ(bin.getAverageIntensity(), 250.0);
}

TEST(LightBin, EffectSizesFromTheAverages)
{
    const struct {
        std::vector<std::pair<double, double>> lights;  // size, intensity
        // The first case averages to size 30 and intensity 2000. The third has the same average
        // size and so the same "size" of 4, while its higher intensity lifts "max-size" from 4.32
        // to 12. Where the average intensity is zero or less, both values are equal. Negative
        // averages give the same result as an empty bin.
        double size, maxSize;
    } cases[] = {
        {{{20, 1000}, {40, 3000}}, 4.0, 4.32},
        {{{800, 0}}, 51.0, 51.0},
        {{{30, 100000}}, 4.0, 12.0},
        {{{-10, -5}}, 1.0, 1.0},
        {{}, 1.0, 1.0},  // no lights: averages of 0
    };
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    for (const auto& c : cases) {
        LightBin bin;
        for (const auto& l : c.lights) bin.insert(osg::Vec3f(), l.first, l.second, 0, osg::Vec4f(1, 1, 1, 1));
        osg::ref_ptr<EffectGeode> geode = createLights(bin, osg::Matrixd::identity(), options.get());
        ASSERT_TRUE(geode.valid());
        Effect* effect = geode->getEffect();
        ASSERT_NE(effect, nullptr);
        const ZTPropertyNode* params = effect->parametersProp.get();
        ASSERT_NE(params, nullptr);
        EXPECT_NEAR(params->getDoubleValue("size"), c.size, 1e-12) << c.lights.size();
        EXPECT_NEAR(params->getDoubleValue("max-size"), c.maxSize, 1e-12) << c.lights.size();
        EXPECT_EQ(params->getFloatValue("min-size"), 1.0f);
        EXPECT_EQ(params->getDoubleValue("attenuation/y"), 0.00001);
        EXPECT_EQ(params->getStringValue("cull-face"), "off");
        EXPECT_EQ(geode->getNodeMask(), 0x5780u);
        // An empty bin still yields a geode with its effect and parameters, just without a
        // drawable.
        EXPECT_EQ(geode->getNumDrawables(), c.lights.empty() ? 0u : 1u);
    }
}

TEST(LightBin, GeometryHoldsTheLightsAsPoints)
{
    LightBin bin;
    bin.insert(osg::Vec3f(1, 2, 3), 30, 500, 2, osg::Vec4f(1, 0.5f, 0.25f, 1), osg::Vec3f(0, 0, 1), 60, 30,
               osg::Vec4f(4, 3, 2, 1));
    bin.insert(osg::Vec3f(-1, 0, 0), 10, 50, -3, osg::Vec4f(0, 0, 1, 1));
    // The matrix moves positions by 10 along x, so 1 becomes 11 and -1 becomes 9. The effect is
    // not examined in this test, so the registry's options will do.
    osg::ref_ptr<EffectGeode> geode =
        createLights(bin, osg::Matrixd::translate(10, 0, 0), osgDB::Registry::instance()->getOptions());
    ASSERT_EQ(geode->getNumDrawables(), 1u);
    osg::Geometry* g = geode->getDrawable(0)->asGeometry();
    ASSERT_NE(g, nullptr);
    // A static_cast checks nothing at run time, so this cast and those below must be kept in step
    // with the array types createLights uses.
    auto* vertices = static_cast<osg::Vec3Array*>(g->getVertexArray());
    ASSERT_EQ(vertices->size(), 2u);
    EXPECT_EQ((*vertices)[0], osg::Vec3f(11, 2, 3));
    EXPECT_EQ((*vertices)[1], osg::Vec3f(9, 0, 0));
    // Attribute 6 packs size, intensity and on period into one vector; the negative on period
    // passes through unchanged.
    EXPECT_EQ((*static_cast<osg::Vec3Array*>(g->getVertexAttribArray(6)))[0], osg::Vec3f(30, 500, 2));
    EXPECT_EQ((*static_cast<osg::Vec3Array*>(g->getVertexAttribArray(6)))[1], osg::Vec3f(10, 50, -3));
    EXPECT_EQ((*static_cast<osg::Vec4Array*>(g->getVertexAttribArray(7)))[0], osg::Vec4f(4, 3, 2, 1));
    EXPECT_EQ((*static_cast<osg::Vec4Array*>(g->getVertexAttribArray(7)))[1], noParams);
    // Treated as a point, this direction would have become (10, 0, 1) under the translation.
    EXPECT_EQ((*static_cast<osg::Vec3Array*>(g->getVertexAttribArray(10)))[0], osg::Vec3f(0, 0, 1));  // not moved
    EXPECT_EQ((*static_cast<osg::Vec2Array*>(g->getVertexAttribArray(11)))[0], osg::Vec2f(60, 30));
    EXPECT_EQ((*static_cast<osg::Vec2Array*>(g->getVertexAttribArray(11)))[1], osg::Vec2f(360, 360));
    EXPECT_EQ((*static_cast<osg::Vec4Array*>(g->getColorArray()))[1], osg::Vec4f(0, 0, 1, 1));
    for (unsigned a : {6u, 7u, 10u, 11u}) EXPECT_EQ(g->getVertexAttribArray(a)->getBinding(), osg::Array::BIND_PER_VERTEX);
    EXPECT_EQ(g->getNormalArray(), nullptr);
    EXPECT_EQ(g->getDataVariance(), osg::Object::STATIC);
    ASSERT_EQ(g->getNumPrimitiveSets(), 1u);
    // One primitive set draws both lights, one index per light.
    EXPECT_EQ(g->getPrimitiveSet(0)->getMode(), GLenum(GL_POINTS));
    EXPECT_EQ(g->getPrimitiveSet(0)->getNumIndices(), 2u);
    auto* enlarge = dynamic_cast<ZTEnlargeBoundingBox*>(g->getComputeBoundingBoxCallback());
    ASSERT_NE(enlarge, nullptr);
    EXPECT_EQ(enlarge->getOffset(), 1.0f);

    const osg::StateSet* ss = g->getStateSet();
    ASSERT_NE(ss, nullptr);
    // OSG draws a DepthSortedBin from back to front, which blended points need. The bin number and
    // name take effect only with USE_RENDERBIN_DETAILS, so all three are checked.
    EXPECT_EQ(ss->getBinNumber(), 8);
    EXPECT_EQ(ss->getBinName(), "DepthSortedBin");
    EXPECT_EQ(ss->getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
    EXPECT_EQ(ss->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(ss->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(ss->getMode(GL_ALPHA_TEST), osg::StateAttribute::ON);
    // OSG keeps modes and attributes apart: switching GL_BLEND on does not set a blend function,
    // so both halves are checked, and likewise for the alpha test.
    EXPECT_NE(ss->getAttribute(osg::StateAttribute::BLENDFUNC), nullptr);
    EXPECT_NE(ss->getAttribute(osg::StateAttribute::ALPHAFUNC), nullptr);
}

TEST(LightBin, EqualAveragesShareOneEffect)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    LightBin a, b, c;
    a.insert(osg::Vec3f(), 30, 500, 0, osg::Vec4f(1, 1, 1, 1));
    // The two lights of b average to size 30 and intensity 500, the same as the single light of a,
    // although position, colour and on period differ. In c the size of 31 alone is enough for
    // another effect.
    b.insert(osg::Vec3f(5, 5, 5), 20, 400, 1, osg::Vec4f(1, 0, 0, 1));
    b.insert(osg::Vec3f(5, 5, 5), 40, 600, 1, osg::Vec4f(1, 0, 0, 1));
    c.insert(osg::Vec3f(), 31, 500, 0, osg::Vec4f(1, 1, 1, 1));
    osg::ref_ptr<EffectGeode> ga = createLights(a, osg::Matrixd::identity(), options.get());
    osg::ref_ptr<EffectGeode> gb = createLights(b, osg::Matrixd::identity(), options.get());
    osg::ref_ptr<EffectGeode> gc = createLights(c, osg::Matrixd::identity(), options.get());
    // Two null effects would also compare equal, so null is ruled out first.
    ASSERT_NE(ga->getEffect(), nullptr);
    EXPECT_EQ(ga->getEffect(), gb->getEffect());
    EXPECT_NE(ga->getEffect(), gc->getEffect());
}
