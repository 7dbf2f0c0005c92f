// The light builders: vector helpers, single and list geometries, the
// shared surface-light effects, the animated sequences with their children
// and times, and the VASI/PAPI layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <osg/Group>
#include <osg/observer_ptr>

#include <support/log_recorder.hxx>
#include <zentor/math/ZTRandom.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/tgdb/pt_lights.hxx>
#include <zentor/scene/util/ZTEnlargeBoundingBox.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

using namespace zentor;

namespace {

osg::ref_ptr<ZTReaderWriterOptions> dataOptions()
{
    // The effect builders get their search path from these options, so the data directory has to
    // be on it before they are called.
    osg::ref_ptr<ZTReaderWriterOptions> options = new ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    return options;
}

// Each light differs in x and y, so a position identifies its index in the order checks. The
// default x0 of 10.25 also fixes the timing seed: the animated builders truncate the first x, here
// to 10, and drawsFor(10.25f) repeats that.
DirectionalLightList directionalLights(int count, float x0 = 10.25f)
{
    DirectionalLightList lights;
    for (int i = 0; i < count; ++i)
        lights.push_back({osg::Vec3f(x0 + i, 2.0f * i, 0.5f), osg::Vec3f(1, 0, 0), osg::Vec4f(1, 1, 0.5f, 1)});
    return lights;
}

// Alpha starts at 1 for every light. The alpha offset test lowers single entries to reach both
// ends of the clamp.
PointLightList pointLights(int count, float x0 = 10.25f)
{
    PointLightList lights;
    for (int i = 0; i < count; ++i) lights.push_back({osg::Vec3f(x0 + i, -1.0f * i, 0), osg::Vec4f(1, 1, 1, 1)});
    return lights;
}

// Unchecked cast: it suits geometries whose vertex array really is a Vec3Array, as the light
// builders make them. coloursOf() relies on Vec4Array in the same way.
const osg::Vec3Array* verticesOf(const osg::Geometry* g)
{
    return static_cast<const osg::Vec3Array*>(g->getVertexArray());
}
const osg::Vec4Array* coloursOf(const osg::Geometry* g)
{
    return static_cast<const osg::Vec4Array*>(g->getColorArray());
}
// Looks at the first primitive set only and needs at least one to exist.
GLenum modeOf(const osg::Geometry* g) { return g->getPrimitiveSet(0)->getMode(); }

// The tolerance is absolute and applies to each component, which fits the small coordinates used
// here. A failure names the component.
void expectNear(const osg::Vec3f& got, const osg::Vec3f& want)
{
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << "component " << i;
}

// Restores the triangle switch a test changes.
struct TrianglesSwitch {
    // The old value is read in the initialiser, before the body overwrites it. In the other order
    // the destructor would restore the test's own value.
    explicit TrianglesSwitch(bool on) : saved(ZTRenderFeatures::instance()->getLightsAsTriangles())
    {
        ZTRenderFeatures::instance()->setLightsAsTriangles(on);
    }
    // Runs on an early return from a failed ASSERT as well, so later tests see the switch as it
    // was. Nested switches unwind in reverse order and end at the outermost saved value.
    ~TrianglesSwitch() { ZTRenderFeatures::instance()->setLightsAsTriangles(saved); }
    bool saved;
};

// The two draws of an animated builder's own generator.
struct Draws {
    double r, rNext;
};
Draws drawsFor(float x)
{
    ZTMtState state;
    ztMtInit(&state, static_cast<unsigned int>(static_cast<int>(x)));
    const double r = ztMtRandom(&state);
    return {r, ztMtRandom(&state)};
}

// Returns copies, so the result stays usable after a temporary sequence is gone.
std::vector<double> timesOf(const osg::Sequence* s)
{
    std::vector<double> times;
    for (unsigned i = 0; i < s->getNumChildren(); ++i) times.push_back(s->getTime(i));
    return times;
}

// "dark" for an empty group, else the number of light drawables.
std::vector<std::string> childrenOf(const osg::Sequence* s)
{
    std::vector<std::string> kinds;
    for (unsigned i = 0; i < s->getNumChildren(); ++i) {
        const osg::Node* child = s->getChild(i);
        // The geode test comes first, so a geode without drawables reads "0" and not "dark". A
        // child that is neither a geode nor an empty group reads "other", which no expected row
        // contains, so it fails the comparison.
        if (const EffectGeode* geode = dynamic_cast<const EffectGeode*>(child))
            kinds.push_back(std::to_string(geode->getNumDrawables()));
        else
            kinds.push_back(child->asGroup() && child->asGroup()->getNumChildren() == 0 ? "dark" : "other");
    }
    return kinds;
}

} // namespace

TEST(PointLightVectors, NormalizeOrZeroAndPerpendicular)
{
    // The length of (3, 0, 4) is 5, giving 0.6 and 0.8.
    expectNear(normalizeOrZero(osg::Vec3f(3, 0, 4)), osg::Vec3f(0.6f, 0, 0.8f));
    expectNear(normalizeOrZero(osg::Vec3f(0, 0, 0)), osg::Vec3f(0, 0, 0));
    // 1e-39 is not zero, but its square underflows to zero in float. Such a tiny vector has to end
    // as zero too, not as infinity or NaN.
    expectNear(normalizeOrZero(osg::Vec3f(1e-39f, 0, 0)), osg::Vec3f(0, 0, 0));

    // The axes come first because a cross product with a fixed helper axis would vanish for one of
    // them. The last two vectors are not unit length, and the result still has to be.
    const osg::Vec3f cases[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}, {0.2f, -0.3f, 0.9f}, {-5, 1, 2}};
    for (const osg::Vec3f& v : cases) {
        const osg::Vec3f p = perpendicular(v);
        EXPECT_NEAR(p.length(), 1.0f, 1e-6f);
        EXPECT_NEAR(p * v, 0.0f, 1e-6f);
    }
    expectNear(perpendicular(osg::Vec3f(2, 0, 0)), osg::Vec3f(0, -1, 0));
    expectNear(perpendicular(osg::Vec3f(0, 2, 0)), osg::Vec3f(0, 0, -1));
    expectNear(perpendicular(osg::Vec3f(0, 0, 2)), osg::Vec3f(-1, 0, 0));
    // Zero is the exception to the unit length above: no direction exists, so zero comes back.
    expectNear(perpendicular(osg::Vec3f(0, 0, 0)), osg::Vec3f(0, 0, 0));
}

TEST(PointLightDrawables, PointAndDirectionalLight)
{
    const PointLight point{osg::Vec3f(1, 2, 3), osg::Vec4f(1, 0, 0, 0.5f)};
    osg::ref_ptr<osg::Geometry> g = makePointLightDrawable(point);
    ASSERT_EQ(verticesOf(g.get())->size(), 1u);
    EXPECT_EQ((*verticesOf(g.get()))[0], point.position);
    EXPECT_EQ((*coloursOf(g.get()))[0], point.color);
    EXPECT_EQ(g->getColorArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
    EXPECT_EQ(g->getNormalArray(), nullptr);
    EXPECT_EQ(g->getDataVariance(), osg::Object::STATIC);
    EXPECT_EQ(modeOf(g.get()), static_cast<GLenum>(GL_POINTS));
    // A box around a single vertex has no extent, so the single-light builders add a callback that
    // grows it by 1. The list geometries further down carry no such callback.
    const ZTEnlargeBoundingBox* grow = dynamic_cast<const ZTEnlargeBoundingBox*>(g->getComputeBoundingBoxCallback());
    ASSERT_NE(grow, nullptr);
    EXPECT_FLOAT_EQ(grow->getOffset(), 1.0f);

    // The normal has length 5 on purpose: the corner offsets checked below are still one unit
    // long, so the builder cannot be using it unscaled.
    const DirectionalLight light{osg::Vec3f(1, 2, 3), osg::Vec3f(0, 0, 5), osg::Vec4f(0, 1, 0, 1)};
    osg::ref_ptr<osg::Geometry> asPoint = makeDirectionalLightDrawable(light, false);
    EXPECT_EQ(modeOf(asPoint.get()), static_cast<GLenum>(GL_POINTS));
    EXPECT_EQ(verticesOf(asPoint.get())->size(), 1u);

    // The edges from the light are (-1, 0, 0) and (0, -1, 0). Their cross product is (0, 0, 1),
    // and its dot product with the normal (0, 0, 5) is 5. Swapping the last two corners would turn
    // the sign and make the triangle face away.
    osg::ref_ptr<osg::Geometry> tri = makeDirectionalLightDrawable(light, true);
    EXPECT_EQ(modeOf(tri.get()), static_cast<GLenum>(GL_TRIANGLES));
    const osg::Vec3Array& v = *verticesOf(tri.get());
    const osg::Vec4Array& c = *coloursOf(tri.get());
    ASSERT_EQ(v.size(), 3u);
    expectNear(v[0], light.position);
    expectNear(v[1], light.position + osg::Vec3f(-1, 0, 0)); // perpendicular of +z
    expectNear(v[2], light.position + osg::Vec3f(0, -1, 0)); // z x (-x)
    // Only the corner on the light is opaque. The other two keep the colour with alpha 0, so the
    // triangle fades out away from the light.
    EXPECT_EQ(c[0], light.color);
    EXPECT_EQ(c[1], osg::Vec4f(0, 1, 0, 0));
    EXPECT_EQ(c[2], osg::Vec4f(0, 1, 0, 0));
    // The triangle faces the direction the light shines towards.
    EXPECT_GT(((v[1] - v[0]) ^ (v[2] - v[0])) * light.normal, 0.0f);
    ASSERT_NE(tri->getComputeBoundingBoxCallback(), nullptr);

    // A zero normal: both extra corners sit on the light.
    osg::ref_ptr<osg::Geometry> flat =
        makeDirectionalLightDrawable({osg::Vec3f(4, 5, 6), osg::Vec3f(0, 0, 0), osg::Vec4f(1, 1, 1, 1)}, true);
    for (const osg::Vec3f& corner : *verticesOf(flat.get())) expectNear(corner, osg::Vec3f(4, 5, 6));
}

TEST(PointLightGeometry, IncrementAndAlphaOffset)
{
    // The x values run from 10.25 to 14.25, so the x of a vertex tells which light was picked.
    PointLightList lights = pointLights(5);
    lights[2].color.a() = 0.2f;
    lights[4].color.a() = 0.9f;
    // The geometry takes every increment-th light from index 0, adds the offset to its alpha and
    // clamps to 0..1. Increment 2 picks lights 0, 2 and 4 with alphas 1, 0.2 and 0.9: an offset of
    // -0.3 gives 0.7, -0.1 clamped to 0, and 0.6, while 0.5 gives 1.5 clamped to 1, 0.7, and 1.4
    // clamped to 1. An increment beyond the list leaves just the first light.
    struct Case {
        unsigned increment;
        float offset;
        std::vector<float> xs, alphas;
    } cases[] = {
        {2, -0.3f, {10.25f, 12.25f, 14.25f}, {0.7f, 0.0f, 0.6f}},
        {2, 0.5f, {10.25f, 12.25f, 14.25f}, {1.0f, 0.7f, 1.0f}},
        {1, 0.0f, {10.25f, 11.25f, 12.25f, 13.25f, 14.25f}, {1.0f, 1.0f, 0.2f, 1.0f, 0.9f}},
        {3, 0.0f, {10.25f, 13.25f}, {1.0f, 1.0f}},
        {0, 0.0f, {10.25f, 11.25f, 12.25f, 13.25f, 14.25f}, {1.0f, 1.0f, 0.2f, 1.0f, 0.9f}}, // 0 counts as 1
        {9, 0.0f, {10.25f}, {1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "increment " << c.increment << " offset " << c.offset);
        osg::ref_ptr<osg::Geometry> g = makePointLightGeometry(lights, c.increment, c.offset);
        ASSERT_TRUE(g.valid());
        const osg::Vec3Array& v = *verticesOf(g.get());
        const osg::Vec4Array& col = *coloursOf(g.get());
        ASSERT_EQ(v.size(), c.xs.size());
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_FLOAT_EQ(v[i].x(), c.xs[i]);
            EXPECT_NEAR(col[i].a(), c.alphas[i], 1e-6f);
        }
        EXPECT_EQ(modeOf(g.get()), static_cast<GLenum>(GL_POINTS));
        EXPECT_EQ(g->getPrimitiveSet(0)->getNumIndices(), v.size());
        // The same pointer is expected for every increment and offset, so changing the state set
        // through one geometry would change all of them.
        EXPECT_EQ(g->getStateSet(), pointLightStateSet());
        EXPECT_EQ(g->getComputeBoundingBoxCallback(), nullptr);
    }
    // An empty list gives null rather than an empty geometry, so callers have to check before
    // adding the result to a node.
    EXPECT_FALSE(makePointLightGeometry({}, 1, 0.0f).valid());
}

TEST(PointLightGeometry, SharedStateSet)
{
    osg::StateSet* ss = pointLightStateSet();
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss, pointLightStateSet());
    EXPECT_EQ(ss->getBinNumber(), 8);
    EXPECT_EQ(ss->getBinName(), "DepthSortedBin");
    // The bin is chosen by number and name. The hint stays at its default, because setting a hint
    // in the scene graph also rewrites the bin details.
    EXPECT_EQ(ss->getRenderingHint(), osg::StateSet::DEFAULT_BIN);
    EXPECT_EQ(ss->getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
    // Only the ON bit is masked out, so override or protected flags beside it do not affect the
    // check.
    EXPECT_EQ(ss->getMode(GL_LIGHTING) & osg::StateAttribute::ON, 0u);
    // Compared by address: both attributes come from the factory and are shared with other users,
    // unlike those of the VASI node in the last test.
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::BLENDFUNC),
              StateAttributeFactory::instance()->blendFuncAlpha());
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::ALPHAFUNC),
              StateAttributeFactory::instance()->alphaFuncGreater());
    EXPECT_TRUE(ss->getMode(GL_BLEND) & osg::StateAttribute::ON);
    EXPECT_TRUE(ss->getMode(GL_ALPHA_TEST) & osg::StateAttribute::ON);
}

TEST(DirectionalLightGeometry, TrianglesOrPointsByTheSwitch)
{
    const DirectionalLightList lights = directionalLights(3);
    for (bool triangles : {true, false}) {
        SCOPED_TRACE(triangles ? "triangles" : "points");
        // Scoped to the loop body, so each pass saves and restores the switch on its own.
        TrianglesSwitch sw(triangles);
        osg::ref_ptr<osg::Geometry> g = makeDirectionalLightGeometry(lights);
        ASSERT_TRUE(g.valid());
        // Nine vertices in both modes: the switch changes how they are drawn, not what is stored.
        // In points mode the two extra vertices of each light remain, with alpha 0, whereas the
        // single-light builder makes one vertex for a point.
        ASSERT_EQ(verticesOf(g.get())->size(), 9u);
        EXPECT_EQ(modeOf(g.get()), static_cast<GLenum>(triangles ? GL_TRIANGLES : GL_POINTS));
        EXPECT_EQ(g->getPrimitiveSet(0)->getNumIndices(), 9u);
        for (int i = 0; i < 3; ++i) {
            // Each light owns three vertices in a row, with its own position first: light 2 starts
            // at index 6.
            EXPECT_EQ((*verticesOf(g.get()))[3 * i], lights[i].position);
            EXPECT_FLOAT_EQ((*coloursOf(g.get()))[3 * i].a(), 1.0f);
            EXPECT_FLOAT_EQ((*coloursOf(g.get()))[3 * i + 1].a(), 0.0f);
        }
        EXPECT_EQ(g->getDataVariance(), osg::Object::STATIC);
        EXPECT_EQ(g->getComputeBoundingBoxCallback(), nullptr);
    }
    EXPECT_FALSE(makeDirectionalLightGeometry({}).valid());
}

TEST(SurfaceLightEffect, SharedPerKeyWhileReferenced)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    const osg::Vec3f att(1.0f, 0.001f, 0.0002f);
    // The arguments are size, attenuation, minimum size, maximum size and direction flag. This
    // reference is what keeps the effect alive for the sharing checks that follow.
    osg::ref_ptr<Effect> first = makeSurfaceLightEffect(16, att, 1, 16, true, options.get());
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(makeSurfaceLightEffect(16, att, 1, 16, true, options.get()), first);

    // Each part of the key makes another effect.
    EXPECT_NE(makeSurfaceLightEffect(16, att, 1, 16, false, options.get()), first);
    EXPECT_NE(makeSurfaceLightEffect(17, att, 1, 16, true, options.get()), first);
    EXPECT_NE(makeSurfaceLightEffect(16, att, 2, 16, true, options.get()), first);
    EXPECT_NE(makeSurfaceLightEffect(16, att, 1, 17, true, options.get()), first);
    EXPECT_NE(makeSurfaceLightEffect(16, osg::Vec3f(1, 0.002f, 0.0002f), 1, 16, true, options.get()), first);

    const ZTPropertyNode* p = first->parametersProp.get();
    ASSERT_NE(p, nullptr);
    // The fallbacks passed to the getters differ from the expected values, so a missing property
    // fails the check instead of passing by its default.
    EXPECT_FLOAT_EQ(p->getFloatValue("size", 0), 16.0f);
    EXPECT_FLOAT_EQ(p->getFloatValue("attenuation/x", 0), 1.0f);
    EXPECT_FLOAT_EQ(p->getFloatValue("attenuation/y", 0), 0.001f);
    EXPECT_FLOAT_EQ(p->getFloatValue("attenuation/z", 0), 0.0002f);
    EXPECT_FLOAT_EQ(p->getFloatValue("min-size", 0), 1.0f);
    EXPECT_FLOAT_EQ(p->getFloatValue("max-size", 0), 16.0f);
    EXPECT_EQ(p->getStringValue("cull-face", ""), "back");
    EXPECT_TRUE(p->getBoolValue("light-directional", false));

    // The direction flag also decides culling: "back" for directional lights, "off" for lights
    // seen from all sides.
    osg::ref_ptr<Effect> omni = makeSurfaceLightEffect(20, att, 1, 20, false, options.get());
    EXPECT_EQ(omni->parametersProp->getStringValue("cull-face", ""), "off");
    EXPECT_FALSE(omni->parametersProp->getBoolValue("light-directional", true));
    EXPECT_FALSE(omni->techniques.empty());

    // Once no one holds it, the next call builds a new one.
    osg::observer_ptr<Effect> watch(first.get());
    // This was the last reference, since the temporaries above died with their statements. The
    // effect goes away at once, which shows that the cache behind the builder does not own what it
    // hands out.
    first = nullptr;
    EXPECT_FALSE(watch.valid());
    osg::ref_ptr<Effect> again = makeSurfaceLightEffect(16, att, 1, 16, true, options.get());
    ASSERT_TRUE(again.valid());
    // The old observer stays empty even if the new effect lands at the old address. That is why
    // the test watches the object and does not compare addresses.
    EXPECT_FALSE(watch.valid());
    EXPECT_EQ(makeSurfaceLightEffect(16, att, 1, 16, true, options.get()), again);
}

// One row per builder and list size: the children (number of light
// drawables or "dark"), their times in terms of t and the two draws, the
// loop mode, the default time and sync.
TEST(AnimatedLights, SequenceChildrenAndTimes)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    // The lists below start at the same x of 10.25, so these draws are the ones the builders make.
    const Draws d = drawsFor(10.25f);
    // Rounded to float before use, as in the builders. Floats near 0.065 lie about 7e-9 apart, so
    // an unrounded double could miss the 1e-9 tolerance of the comparison below.
    const float tStrobe = static_cast<float>(0.065 + 0.003 * d.r);
    const float tGuard = static_cast<float>(0.9 + 0.2 * d.r);
    // The flash cycle in seconds, between 1.9 and 2.0, kept in double.
    const double rest = 1.9 + 0.1 * d.rNext;

    struct Row {
        const char* name;
        int lights;
        osg::ref_ptr<osg::Sequence> sequence;
        std::vector<std::string> children;
        std::vector<double> times;
        osg::Sequence::LoopMode loop;
        double defaultTime;
        bool sync;
    };
    const DirectionalLightList d1 = directionalLights(1), d2 = directionalLights(2), d3 = directionalLights(3);
    const PointLightList p2 = pointLights(2), p5 = pointLights(5);
    const double ts = tStrobe, tg = tGuard;
    // REIL and flasher cycles add up to rest: three flashers take 3 * ts and the dark child gets
    // rest - 3 * ts. REIL shows all lights in one child, the flasher one light per child. The
    // approach lights flash singly except for two that flash together: five lights give three
    // single children, a dark gap of 4 * ts, then the pair. With two lights only the pair is left.
    // The pulse row swings back and forth instead of looping.
    Row rows[] = {
        {"guard 2", 2, makeGuardLightSequence(d2, options.get()), {"1", "1"}, {tg, tg}, osg::Sequence::LOOP, tg, true},
        {"guard 3", 3, makeGuardLightSequence(d3, options.get()), {"1", "1", "1"}, {tg, tg, tg},
         osg::Sequence::LOOP, tg, true},
        {"pulse 2", 2, makePulseLightSequence(d2, options.get()), {"dark", "2", "2", "2", "2", "2"},
         {0.2, 0.1, 0.1, 0.1, 0.1, tg}, osg::Sequence::SWING, 1.0, false},
        {"reil 1", 1, makeReilSequence(d1, options.get()), {"1", "dark"}, {ts, rest - ts}, osg::Sequence::LOOP, ts,
         true},
        {"reil 3", 3, makeReilSequence(d3, options.get()), {"3", "dark"}, {ts, rest - ts}, osg::Sequence::LOOP, ts,
         true},
        {"flasher 1", 1, makeFlasherSequence(d1, options.get()), {"1", "dark"}, {ts, rest - ts},
         osg::Sequence::LOOP, ts, true},
        {"flasher 3", 3, makeFlasherSequence(d3, options.get()), {"1", "1", "1", "dark"}, {ts, ts, ts, rest - 3 * ts},
         osg::Sequence::LOOP, ts, true},
        {"odals 2", 2, makeOmniApproachSequence(p2, options.get()), {"dark", "2", "dark"}, {4 * ts, ts, rest - 4 * ts},
         osg::Sequence::LOOP, ts, true},
        {"odals 5", 5, makeOmniApproachSequence(p5, options.get()), {"1", "1", "1", "dark", "2", "dark"},
         {ts, ts, ts, 4 * ts, ts, rest - 7 * ts}, osg::Sequence::LOOP, ts, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.sequence.valid());
        EXPECT_EQ(childrenOf(row.sequence.get()), row.children);
        const std::vector<double> times = timesOf(row.sequence.get());
        ASSERT_EQ(times.size(), row.times.size());
        for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], row.times[i], 1e-9) << "child " << i;
        osg::Sequence::LoopMode mode;
        int begin, end;
        // An interval of 0 to -1 spans the first to the last child, so it holds for any number of
        // children.
        row.sequence->getInterval(mode, begin, end);
        EXPECT_EQ(mode, row.loop);
        EXPECT_EQ(begin, 0);
        EXPECT_EQ(end, -1);
        float speed;
        int repeats;
        // Repeats of -1 means the sequence runs without end, at normal speed.
        row.sequence->getDuration(speed, repeats);
        EXPECT_FLOAT_EQ(speed, 1.0f);
        EXPECT_EQ(repeats, -1);
        // The builders hand the sequence out already started; a caller has nothing to switch on.
        EXPECT_EQ(row.sequence->getMode(), osg::Sequence::START);
        EXPECT_NEAR(row.sequence->getDefaultTime(), row.defaultTime, 1e-9);
        EXPECT_EQ(row.sequence->getSync(), row.sync);
    }
    // Bounds on the draws themselves: the guard time stays within 0.9 to 1.1 and the strobe time
    // within 0.065 to 0.068, as long as the generator returns values from 0 to 1.
    EXPECT_GE(tGuard, 0.9f);
    EXPECT_LE(tGuard, 1.1f);
    EXPECT_GE(tStrobe, 0.065f);
    EXPECT_LE(tStrobe, 0.068f);
}

TEST(AnimatedLights, TooShortListsGiveNull)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    // Guard, pulse and approach lights need at least two lights, REIL and flasher only one. Below
    // the minimum the result is null, so a caller has to check before adding it to the scene.
    EXPECT_FALSE(makeGuardLightSequence(directionalLights(1), options.get()).valid());
    EXPECT_FALSE(makePulseLightSequence(directionalLights(1), options.get()).valid());
    EXPECT_FALSE(makeOmniApproachSequence(pointLights(1), options.get()).valid());
    EXPECT_FALSE(makeReilSequence({}, options.get()).valid());
    EXPECT_FALSE(makeFlasherSequence({}, options.get()).valid());
    EXPECT_FALSE(makeGuardLightSequence({}, options.get()).valid());
    EXPECT_TRUE(makeReilSequence(directionalLights(1), options.get()).valid());
    EXPECT_TRUE(makeFlasherSequence(directionalLights(1), options.get()).valid());
}

TEST(AnimatedLights, OrderEffectsAndTriangles)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    const DirectionalLightList lights = directionalLights(3);
    TrianglesSwitch sw(true);

    // The flasher runs from the last light to the first; REIL adds its
    // lights the same way round.
    osg::ref_ptr<osg::Sequence> flasher = makeFlasherSequence(lights, options.get());
    osg::ref_ptr<osg::Sequence> reil = makeReilSequence(lights, options.get());
    // Child 0 holds all the REIL lights, child 1 is the dark one.
    const EffectGeode* reilGeode = static_cast<const EffectGeode*>(reil->getChild(0));
    // Child i of the flasher shows light 2 - i, so child 0 shows the last light. For REIL the same
    // order applies to the drawables within the one geode.
    for (int i = 0; i < 3; ++i) {
        const EffectGeode* g = static_cast<const EffectGeode*>(flasher->getChild(i));
        const osg::Geometry* geometry = g->getDrawable(0)->asGeometry();
        EXPECT_EQ((*verticesOf(geometry))[0], lights[2 - i].position);
        EXPECT_EQ(modeOf(geometry), static_cast<GLenum>(GL_TRIANGLES));
        EXPECT_EQ((*verticesOf(reilGeode->getDrawable(i)->asGeometry()))[0], lights[2 - i].position);
    }
    // Asking with the same parameters returns the effect the sequences already hold, so comparing
    // pointers is enough to check all parameters at once.
    const osg::ref_ptr<Effect> strobe = makeSurfaceLightEffect(24, osg::Vec3f(1, 0.0001f, 0.000001f), 1, 24, true,
                                                               options.get());
    EXPECT_EQ(static_cast<const EffectGeode*>(flasher->getChild(0))->getEffect(), strobe.get());
    EXPECT_EQ(reilGeode->getEffect(), strobe.get());

    // The pulse lights grow from 12 to 16 through five effects.
    osg::ref_ptr<osg::Sequence> pulse = makePulseLightSequence(lights, options.get());
    // Child 0 is the dark one, so effect k sits at child k + 1: child 1 has size 12 and child 5
    // has size 16. The maximum size follows the size at each step.
    for (int k = 0; k <= 4; ++k) {
        const EffectGeode* g = static_cast<const EffectGeode*>(pulse->getChild(k + 1));
        EXPECT_FLOAT_EQ(g->getEffect()->parametersProp->getFloatValue("size", 0), 12.0f + k);
        EXPECT_FLOAT_EQ(g->getEffect()->parametersProp->getFloatValue("max-size", 0), 12.0f + k);
    }
    // Guard lights: one light per child, in list order.
    osg::ref_ptr<osg::Sequence> guard = makeGuardLightSequence(lights, options.get());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((*verticesOf(static_cast<const EffectGeode*>(guard->getChild(i))->getDrawable(0)->asGeometry()))[0],
                  lights[i].position);

    // The approach lights are point lights through the omnidirectional effect.
    osg::ref_ptr<osg::Sequence> odals = makeOmniApproachSequence(pointLights(3), options.get());
    // Three lights are needed for this cast: one flashes alone and becomes child 0. With two
    // lights child 0 would be the dark group.
    const EffectGeode* first = static_cast<const EffectGeode*>(odals->getChild(0));
    EXPECT_EQ(modeOf(first->getDrawable(0)->asGeometry()), static_cast<GLenum>(GL_POINTS));
    EXPECT_FALSE(first->getEffect()->parametersProp->getBoolValue("light-directional", true));
    EXPECT_FLOAT_EQ(first->getEffect()->parametersProp->getFloatValue("size", 0), 20.0f);

    // The builders read the switch when called, so only the sequence built from here on uses
    // points. This object is destroyed before sw, which then restores the value from before the
    // test.
    TrianglesSwitch off(false);
    osg::ref_ptr<osg::Sequence> points = makeGuardLightSequence(lights, options.get());
    EXPECT_EQ(modeOf(static_cast<const EffectGeode*>(points->getChild(0))->getDrawable(0)->asGeometry()),
              static_cast<GLenum>(GL_POINTS));
}

TEST(AnimatedLights, TimingFollowsTheTruncatedFirstXOnly)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    // The sequence is a temporary that lives until the end of the statement, long enough for
    // timesOf() to copy its times.
    auto timesAt = [&](float x) { return timesOf(makeFlasherSequence(directionalLights(2, x), options.get()).get()); };
    // 12.2 and 12.9 both truncate to 12, and the negative pair to -12. 13.2 gives 13 and so other
    // times. Tiles whose first light has the same integer x therefore flash in step.
    EXPECT_EQ(timesAt(12.2f), timesAt(12.9f));
    EXPECT_EQ(timesAt(-12.2f), timesAt(-12.9f));
    EXPECT_NE(timesAt(12.2f), timesAt(13.2f));
    EXPECT_NE(timesAt(12.2f), timesAt(-12.2f));
    // Coordinates that are no integer seed as 0 (no undefined conversion).
    EXPECT_EQ(timesAt(std::nanf("")), timesAt(0.5f));
    // 1e30 is far outside the range of int and falls back to seed 0, the seed that 0.0 and 0.5
    // reach by truncation.
    EXPECT_EQ(timesAt(1e30f), timesAt(0.0f));
}

TEST(AnimatedLights, LeaveTheProcessWideGeneratorAlone)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    ztSrandom(4711);
    // Reference run: the first two values after seeding with 4711.
    const double a1 = ztRandom(), a2 = ztRandom();
    ztSrandom(4711);
    // The builders run between the first and the second draw of the same stream. Had one of them
    // reseeded or drawn from it, the last check would see another value than a2.
    const double b1 = ztRandom();
    makeGuardLightSequence(directionalLights(2), options.get());
    makeReilSequence(directionalLights(2), options.get());
    makeOmniApproachSequence(pointLights(2), options.get());
    EXPECT_EQ(b1, a1);
    EXPECT_EQ(ztRandom(), a2);
}

TEST(AnimatedLights, LongFlasherRowsHaveNoDarkPause)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = dataOptions();
    const Draws d = drawsFor(10.25f);
    const float t = static_cast<float>(0.065 + 0.003 * d.r);
    const double rest = 1.9 + 0.1 * d.rNext;
    // Enough flashers that n * t passes the cycle: the dark time handed to
    // the sequence is negative, which the scene graph keeps as 0.
    const int n = 40;
    // With t between 0.065 and 0.068, 40 flashers take 2.6 to 2.72 seconds against a cycle of at
    // most 2.0. The assertion keeps the test from passing without reaching the negative case.
    ASSERT_LT(rest - n * static_cast<double>(t), 0.0);
    osg::ref_ptr<osg::Sequence> flasher = makeFlasherSequence(directionalLights(n), options.get());
    ASSERT_EQ(flasher->getNumChildren(), static_cast<unsigned>(n + 1));
    // Child n is the dark one, after the n flashers. The last flasher still gets its full time.
    EXPECT_EQ(flasher->getTime(n), 0.0);
    EXPECT_NEAR(flasher->getTime(n - 1), t, 1e-9);
}

TEST(Vasi, LayoutsByLightCount)
{
    const osg::Vec4f red(1, 0, 0, 1), white(1, 1, 1, 1);
    const osg::Vec3f up(0, 0, 1);
    // The number of lights alone picks the layout. Four lights step down from 3.5 to 2.5 degrees
    // in list order; with 6 or 12 the first half gets 2.5 and the second half 3.0.
    struct Case {
        int lights;
        std::vector<float> angles;
    } cases[] = {
        {4, {3.5f, 3.167f, 2.833f, 2.5f}},
        {6, {2.5f, 2.5f, 2.5f, 3.0f, 3.0f, 3.0f}},
        {12, {2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lights);
        const DirectionalLightList lights = directionalLights(c.lights);
        osg::ref_ptr<ZTVasiDrawable> vasi = buildVasi(lights, up, red, white);
        ASSERT_TRUE(vasi.valid());
        ASSERT_EQ(vasi->getLights().size(), static_cast<size_t>(c.lights));
        for (int i = 0; i < c.lights; ++i) {
            const osg::Vec3f& n = vasi->getLights()[i].normal;
            // The input normals point along +x and up is +z, so the tilt is the angle in the x-z
            // plane. For 3 degrees the normal is about (0.9986, 0, 0.0523). Using atan2 makes the
            // check independent of the length of the normal.
            const double angle = osg::RadiansToDegrees(std::atan2(n.z(), n.x()));
            EXPECT_NEAR(angle, c.angles[i], 1e-4) << "light " << i;
            EXPECT_EQ(vasi->getLights()[i].position, lights[i].position);
        }
        EXPECT_EQ(vasi->getRed(), red);
        EXPECT_EQ(vasi->getWhite(), white);
        // buildVasi() fills in the lights and colours only; makeVasiNode() adds the state set.
        EXPECT_EQ(vasi->getStateSet(), nullptr);
    }
}

TEST(Vasi, UnknownConfigurationIsLogged)
{
    zttest::LogRecorder log;
    // Counts below, between and above the known 4, 6 and 12. The message contains the count, so
    // each pass matches its own entry in the common log.
    for (int count : {0, 1, 5, 8, 13}) {
        EXPECT_FALSE(buildVasi(directionalLights(count), osg::Vec3f(0, 0, 1), {1, 0, 0, 1}, {1, 1, 1, 1}).valid());
        EXPECT_TRUE(log.has(ZT_ALERT, "buildVasi", "unknown vasi/papi configuration, count = " + std::to_string(count)))
            << count;
    }
    // The node builder passes the null on and must not try to attach a state set to it.
    EXPECT_FALSE(makeVasiNode(osg::Vec3f(0, 0, 1), directionalLights(5), {1, 0, 0, 1}, {1, 1, 1, 1}).valid());
    // Filtered by function name, because the recorder may also hold entries from elsewhere.
    for (const auto& e : log.entries())
        if (e.function == "buildVasi") {
            EXPECT_EQ(e.debugClass, ZT_TERRAIN);
        }
}

TEST(Vasi, NodeHasItsOwnStateSet)
{
    osg::ref_ptr<ZTVasiDrawable> vasi =
        makeVasiNode(osg::Vec3f(0, 0, 1), directionalLights(4), {1, 0, 0, 1}, {1, 1, 1, 1});
    ASSERT_TRUE(vasi.valid());
    const osg::StateSet* ss = vasi->getStateSet();
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->getBinNumber(), 8);
    EXPECT_EQ(ss->getBinName(), "DepthSortedBin");
    EXPECT_EQ(ss->getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
    EXPECT_EQ(ss->getMode(GL_LIGHTING) & osg::StateAttribute::ON, 0u);
    EXPECT_TRUE(ss->getMode(GL_BLEND) & osg::StateAttribute::ON);
    EXPECT_TRUE(ss->getMode(GL_ALPHA_TEST) & osg::StateAttribute::ON);
    const osg::AlphaFunc* alpha = static_cast<const osg::AlphaFunc*>(ss->getAttribute(osg::StateAttribute::ALPHAFUNC));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->getFunction(), osg::AlphaFunc::GREATER);
    EXPECT_FLOAT_EQ(alpha->getReferenceValue(), 0.01f);
    // Both attributes differ from the factory's shared ones, so changing them on this node leaves
    // the other lights alone.
    EXPECT_NE(alpha, StateAttributeFactory::instance()->alphaFuncGreater());
    ASSERT_NE(ss->getAttribute(osg::StateAttribute::BLENDFUNC), nullptr);
    EXPECT_NE(ss->getAttribute(osg::StateAttribute::BLENDFUNC), StateAttributeFactory::instance()->blendFuncAlpha());
}
