/*
 * Turns lists of lights into scene graph objects: plain geometries, sequences that flash or pulse,
 * and VASI/PAPI drawables. The sequence makers follow one pattern: draw the timings from a
 * generator seeded by the first light, get an effect for the light size, add one child per step
 * with its duration, with an empty group as a dark step, and start the sequence last. Effects are
 * shared through a cache that doesn't keep them alive, while one state set for plain point lights
 * is kept for good; a single mutex guards both. Whether directional lights become triangles or
 * points is read from the render features at build time, so nodes already built keep their form.
 */
#include <zentor/scene/tgdb/pt_lights.hxx>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/Group>
#include <osg/observer_ptr>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTRandom.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/util/ZTEnlargeBoundingBox.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/structure/structure_log.hxx>

namespace zentor {

namespace {

constexpr float kTiny = 1.1754944e-38f; // smallest positive normal float

// (directional, maximum size, minimum size, attenuation x, y, z, size)
using EffectKey = std::tuple<bool, float, float, float, float, float, float>;

// Guards the effect cache and the first use of the point-light state set.
std::mutex& lightMutex()
{
    // Local statics are created on first use, so the mutex exists even for a caller that runs
    // during static initialisation. It isn't recursive: code holding it must not call another
    // function that locks it.
    static std::mutex mutex;
    return mutex;
}

// The observer pointers let an effect die with its last user. Its entry stays in the map and is
// refilled when the same key is asked for again.
std::map<EffectKey, osg::observer_ptr<Effect>>& effectCache()
{
    static std::map<EffectKey, osg::observer_ptr<Effect>> cache;
    return cache;
}

osg::ref_ptr<osg::StateSet>& pointLightStateSetHolder()
{
    static osg::ref_ptr<osg::StateSet> stateSet;
    return stateSet;
}

bool lightsAsTriangles() { return ZTRenderFeatures::instance()->getLightsAsTriangles(); }

// The timing of one set of animated lights: a generator of its own, seeded
// with the first light's x coordinate truncated to an integer, so equal
// lights get equal timings whatever other threads draw at the same time.
class FlashTiming {
public:
    explicit FlashTiming(float x) { ztMtInit(&_state, seedOf(x)); }
    double next() { return ztMtRandom(&_state); }

private:
    // As a float INT_MAX rounds up to 2147483648, so the comparison has to be strict to keep that
    // value out of the conversion. An x of -12.9 truncates to -12 and seeds 4294967284, as the
    // unsigned conversion wraps.
    static unsigned int seedOf(float x)
    {
        // A coordinate that is no number or beyond the integers seeds 0
        // instead of an undefined conversion.
        if (!(x > static_cast<float>(INT_MIN) && x < static_cast<float>(INT_MAX))) return 0u;
        return static_cast<unsigned int>(static_cast<int>(x));
    }
    ZTMtState _state;
};

// The vertex count is read here, so both arrays must be filled before the call, with one colour
// per vertex.
osg::ref_ptr<osg::Geometry> newLightGeometry(osg::Vec3Array* vertices, osg::Vec4Array* colours, GLenum mode)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    geometry->setVertexArray(vertices);
    geometry->setColorArray(colours, osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(mode, 0, static_cast<GLsizei>(vertices->size())));
    return geometry;
}

// The three corners and colours of a directional light's triangle.
void appendTriangle(const DirectionalLight& light, osg::Vec3Array* vertices, osg::Vec4Array* colours)
{
    // The light sits at the first corner and the other two have zero alpha, so the colour fades
    // across the triangle. As p2 is n ^ p1, the corners run counter-clockwise seen from the side
    // the normal points to. For n = (0, 0, 1), p1 is (-1, 0, 0) and p2 is (0, -1, 0). A zero
    // normal collapses all three corners onto the position.
    const osg::Vec3f n = normalizeOrZero(light.normal);
    const osg::Vec3f p1 = perpendicular(n);
    const osg::Vec3f p2 = n ^ p1;
    vertices->push_back(light.position);
    vertices->push_back(light.position + p1);
    vertices->push_back(light.position + p2);
    osg::Vec4f faded = light.color;
    faded.a() = 0.0f;
    colours->push_back(light.color);
    colours->push_back(faded);
    colours->push_back(faded);
}

osg::ref_ptr<EffectGeode> litGeode(Effect* effect)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setEffect(effect);
    return geode;
}

// The size also serves as the maximum size, with 1 as the minimum.
osg::ref_ptr<Effect> directionalEffect(float size, const osg::Vec3f& attenuation,
                                       const ZTReaderWriterOptions* options)
{
    return makeSurfaceLightEffect(size, attenuation, 1.0f, size, true, options);
}

// An end of -1 stands for the last child and a repeat count of -1 for no limit. Call this once all
// children are added, since starting works out the direction of stepping from the interval.
void startSequence(osg::Sequence* sequence, osg::Sequence::LoopMode mode)
{
    sequence->setInterval(mode, 0, -1);
    sequence->setDuration(1.0f, -1);
    sequence->setMode(osg::Sequence::START);
}

const osg::Vec3f kGuardAttenuation(1.0f, 0.001f, 0.0002f);
const osg::Vec3f kStrobeAttenuation(1.0f, 0.0001f, 0.000001f);

// Flashers and REIL: a flash of t, then dark for the rest of the cycle.
osg::ref_ptr<osg::Sequence> makeStrobeSequence(const DirectionalLightList& lights,
                                               const ZTReaderWriterOptions* options, bool onePerLight)
{
    if (lights.empty()) return nullptr;
    const bool triangles = lightsAsTriangles();
    // The order of the draws is part of the result: t takes the first number and rest the second,
    // so swapping them changes the timing of every set of lights.
    FlashTiming timing(lights.front().position.x());
    const float t = static_cast<float>(0.065 + 0.003 * timing.next());
    // The length of the whole cycle, flashes included; the dark step below gets what the flashes
    // leave over.
    const double rest = 1.9 + 0.1 * timing.next();
    osg::ref_ptr<Effect> effect = directionalEffect(24.0f, kStrobeAttenuation, options);

    osg::ref_ptr<osg::Sequence> sequence = new osg::Sequence;
    sequence->setDefaultTime(t);
    if (onePerLight) {
        // Runs from the last light to the first, one step each, so the flash travels towards the
        // front of the list.
        for (auto light = lights.rbegin(); light != lights.rend(); ++light) {
            osg::ref_ptr<EffectGeode> geode = litGeode(effect.get());
            geode->addDrawable(makeDirectionalLightDrawable(*light, triangles));
            sequence->addChild(geode.get(), t);
        }
        // With draws of 0.5, t is 0.0665 and rest is 1.95; ten lights then flash for 0.665 seconds
        // in turn and stay dark for 1.285.
        sequence->addChild(new osg::Group, rest - static_cast<double>(lights.size()) * t);
    } else {
        // All lights hang under one geode, so they flash together in a single step.
        osg::ref_ptr<EffectGeode> geode = litGeode(effect.get());
        for (auto light = lights.rbegin(); light != lights.rend(); ++light)
            geode->addDrawable(makeDirectionalLightDrawable(*light, triangles));
        sequence->addChild(geode.get(), t);
        sequence->addChild(new osg::Group, rest - t);
    }
    startSequence(sequence.get(), osg::Sequence::LOOP);
    sequence->setSync(true);
    return sequence;
}

} // namespace

// A NaN length fails the comparison too and yields the zero vector, so callers get either a unit
// vector or zero.
osg::Vec3f normalizeOrZero(const osg::Vec3f& v)
{
    const float length = v.length();
    if (!(length > kTiny)) return osg::Vec3f(0.0f, 0.0f, 0.0f);
    return v / length;
}

// Divides by the component of largest magnitude, so q stays within -1 and 1 and the division is
// well conditioned. For v = (4, 3, 0), q is 0.75 and the result (0.6, -0.8, 0) has unit length and
// a zero dot product with v. Ties fall to the later branches, and a zero vector gives zero.
osg::Vec3f perpendicular(const osg::Vec3f& v)
{
    const float ax = std::fabs(v.x()), ay = std::fabs(v.y()), az = std::fabs(v.z());
    if (ax > ay && ax > az) {
        const float q = v.y() / v.x();
        return osg::Vec3f(q, -1.0f, 0.0f) / std::sqrt(1.0f + q * q);
    }
    if (ay > az) {
        const float q = v.z() / v.y();
        return osg::Vec3f(0.0f, q, -1.0f) / std::sqrt(1.0f + q * q);
    }
    if (az > kTiny) {
        const float q = v.x() / v.z();
        return osg::Vec3f(-1.0f, 0.0f, q) / std::sqrt(1.0f + q * q);
    }
    return osg::Vec3f(0.0f, 0.0f, 0.0f);
}

osg::ref_ptr<Effect> makeSurfaceLightEffect(float size, const osg::Vec3f& attenuation, float minSize,
                                            float maxSize, bool directional,
                                            const ZTReaderWriterOptions* options)
{
    // Every value written to the parameters below is in the key or follows from it. The options
    // are not, so a live effect is returned whichever options the caller passes.
    const EffectKey key(directional, maxSize, minSize, attenuation.x(), attenuation.y(), attenuation.z(), size);
    // Held over both the lookup and the build, so two threads asking for the same key can't each
    // make an effect.
    std::lock_guard<std::mutex> lock(lightMutex());
    auto& cache = effectCache();
    auto found = cache.find(key);
    if (found != cache.end()) {
        osg::ref_ptr<Effect> live;
        // Taking a strong reference fails if the effect has been deleted meanwhile; then a new one
        // is built below.
        if (found->second.lock(live)) return live;
    }

    ZTSharedPtr<ZTPropertyNode> tree = new ZTPropertyNode;
    tree->setStringValue("inherits-from",
                         directional ? "Effects/surface-lights-directional" : "Effects/surface-lights");
    ZTPropertyNode* parameters = tree->getChild("parameters", 0, true);
    parameters->setFloatValue("size", size);
    parameters->setFloatValue("attenuation/x", attenuation.x());
    parameters->setFloatValue("attenuation/y", attenuation.y());
    parameters->setFloatValue("attenuation/z", attenuation.z());
    parameters->setFloatValue("min-size", minSize);
    parameters->setFloatValue("max-size", maxSize);
    // Back faces are culled for directional lights, which hides a light's triangle from behind.
    // This relies on the corner order set in appendTriangle.
    parameters->setStringValue("cull-face", directional ? "back" : "off");
    parameters->setBoolValue("light-directional", directional);

    osg::ref_ptr<Effect> effect = makeEffectFromProperties(tree.get(), true, options);
    // Nothing was inserted since the lookup, so the iterator still points at the expired entry.
    // The cache doesn't own the effect: the returned reference is what keeps it alive until the
    // caller attaches it.
    if (found != cache.end())
        found->second = effect.get();
    else
        cache.emplace(key, effect.get());
    return effect;
}

// The static holder owns the state set, so the plain pointer stays valid while the program runs.
// It is shared by the geometries it is set on, and a change to it shows in all of them.
osg::StateSet* pointLightStateSet()
{
    std::lock_guard<std::mutex> lock(lightMutex());
    osg::ref_ptr<osg::StateSet>& stateSet = pointLightStateSetHolder();
    if (!stateSet) {
        // Filled through a local and stored last, so an exception on the way leaves the holder
        // empty and the next call starts afresh.
        osg::ref_ptr<osg::StateSet> made = new osg::StateSet;
        // Blended points need drawing from back to front, hence the bin sorted by depth.
        made->setRenderBinDetails(8, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
        made->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        StateAttributeFactory* attributes = StateAttributeFactory::instance();
        made->setAttributeAndModes(attributes->blendFuncAlpha(), osg::StateAttribute::ON);
        made->setAttributeAndModes(attributes->alphaFuncGreater(), osg::StateAttribute::ON);
        stateSet = made;
    }
    return stateSet.get();
}

osg::ref_ptr<osg::Geometry> makePointLightDrawable(const PointLight& light)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(1, &light.position);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(1, &light.color);
    osg::ref_ptr<osg::Geometry> geometry = newLightGeometry(vertices.get(), colours.get(), GL_POINTS);
    // A lone point spans no volume, so its box is left to a callback instead of the plain bounds.
    geometry->setComputeBoundingBoxCallback(new ZTEnlargeBoundingBox(1.0f));
    return geometry;
}

osg::ref_ptr<osg::Geometry> makeDirectionalLightDrawable(const DirectionalLight& light, bool triangles)
{
    // As a point the light loses its normal; position and colour are all that is passed on.
    if (!triangles) return makePointLightDrawable(PointLight{light.position, light.color});
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    appendTriangle(light, vertices.get(), colours.get());
    osg::ref_ptr<osg::Geometry> geometry = newLightGeometry(vertices.get(), colours.get(), GL_TRIANGLES);
    geometry->setComputeBoundingBoxCallback(new ZTEnlargeBoundingBox(1.0f));
    return geometry;
}

// Both modes hold three vertices per light. Drawn as points, the two extra corners of each light
// have zero alpha.
osg::ref_ptr<osg::Geometry> makeDirectionalLightGeometry(const DirectionalLightList& lights)
{
    if (lights.empty()) return nullptr;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    vertices->reserve(lights.size() * 3);
    colours->reserve(lights.size() * 3);
    for (const DirectionalLight& light : lights) appendTriangle(light, vertices.get(), colours.get());
    return newLightGeometry(vertices.get(), colours.get(), lightsAsTriangles() ? GL_TRIANGLES : GL_POINTS);
}

osg::ref_ptr<osg::Geometry> makePointLightGeometry(const PointLightList& lights, unsigned increment,
                                                   float alphaOffset)
{
    if (lights.empty()) return nullptr;
    // An increment of 0 counts as 1, as the loop would otherwise never advance. Ten lights with an
    // increment of 4 give the lights 0, 4 and 8.
    const std::size_t step = std::max(increment, 1u);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    for (std::size_t i = 0; i < lights.size(); i += step) {
        vertices->push_back(lights[i].position);
        osg::Vec4f colour = lights[i].color;
        // An alpha of 0.9 with an offset of 0.3 ends at 1, and a negative offset dims the lights
        // down to 0 at the lowest.
        colour.a() = std::clamp(colour.a() + alphaOffset, 0.0f, 1.0f);
        colours->push_back(colour);
    }
    osg::ref_ptr<osg::Geometry> geometry = newLightGeometry(vertices.get(), colours.get(), GL_POINTS);
    geometry->setStateSet(pointLightStateSet());
    return geometry;
}

osg::ref_ptr<osg::Sequence> makeGuardLightSequence(const DirectionalLightList& lights,
                                                   const ZTReaderWriterOptions* options)
{
    // Alternating takes at least two lights; callers must expect null for fewer.
    if (lights.size() < 2) return nullptr;
    const bool triangles = lightsAsTriangles();
    FlashTiming timing(lights.front().position.x());
    const float t = static_cast<float>(0.9 + 0.2 * timing.next());
    osg::ref_ptr<Effect> effect = directionalEffect(16.0f, kGuardAttenuation, options);

    osg::ref_ptr<osg::Sequence> sequence = new osg::Sequence;
    sequence->setDefaultTime(t);
    // One child per light, so one light is lit at a time, in list order, for t seconds each. A
    // draw of 0.5 makes t one second.
    for (const DirectionalLight& light : lights) {
        osg::ref_ptr<EffectGeode> geode = litGeode(effect.get());
        geode->addDrawable(makeDirectionalLightDrawable(light, triangles));
        sequence->addChild(geode.get(), t);
    }
    startSequence(sequence.get(), osg::Sequence::LOOP);
    sequence->setSync(true);
    return sequence;
}

osg::ref_ptr<osg::Sequence> makePulseLightSequence(const DirectionalLightList& lights,
                                                   const ZTReaderWriterOptions* options)
{
    if (lights.size() < 2) return nullptr;
    const bool triangles = lightsAsTriangles();
    FlashTiming timing(lights.front().position.x());
    const float t = static_cast<float>(0.9 + 0.2 * timing.next());

    osg::ref_ptr<osg::Sequence> sequence = new osg::Sequence;
    sequence->addChild(new osg::Group, 0.2);
    // Five steps with sizes 12 to 16: the first four last 0.1 seconds each and the largest is held
    // for t. Each size is a cache key of its own, so this uses five effects.
    for (int k = 0; k <= 4; ++k) {
        osg::ref_ptr<Effect> effect = directionalEffect(12.0f + k, kGuardAttenuation, options);
        osg::ref_ptr<EffectGeode> geode = litGeode(effect.get());
        for (const DirectionalLight& light : lights) geode->addDrawable(makeDirectionalLightDrawable(light, triangles));
        sequence->addChild(geode.get(), k < 4 ? 0.1 : static_cast<double>(t));
    }
    // Swinging plays the steps forwards and then backwards, so the lights grow from dark to full
    // size and shrink again without extra children.
    startSequence(sequence.get(), osg::Sequence::SWING);
    return sequence;
}

osg::ref_ptr<osg::Sequence> makeReilSequence(const DirectionalLightList& lights,
                                             const ZTReaderWriterOptions* options)
{
    return makeStrobeSequence(lights, options, false);
}

osg::ref_ptr<osg::Sequence> makeFlasherSequence(const DirectionalLightList& lights,
                                                const ZTReaderWriterOptions* options)
{
    return makeStrobeSequence(lights, options, true);
}

osg::ref_ptr<osg::Sequence> makeOmniApproachSequence(const PointLightList& lights,
                                                     const ZTReaderWriterOptions* options)
{
    if (lights.size() < 2) return nullptr;
    FlashTiming timing(lights.front().position.x());
    const float t = static_cast<float>(0.065 + 0.003 * timing.next());
    const double rest = 1.9 + 0.1 * timing.next();
    osg::ref_ptr<Effect> effect = makeSurfaceLightEffect(20.0f, kStrobeAttenuation, 1.0f, 20.0f, false, options);
    const std::size_t n = lights.size();

    osg::ref_ptr<osg::Sequence> sequence = new osg::Sequence;
    sequence->setDefaultTime(t);
    // Lights 0 and 1 are left for the common flash below. The index is unsigned, and stopping at 2
    // keeps it from wrapping; with two lights the loop does nothing. Six lights flash in the order
    // 5, 4, 3, 2.
    for (std::size_t i = n - 1; i >= 2; --i) {
        osg::ref_ptr<EffectGeode> geode = litGeode(effect.get());
        geode->addDrawable(makePointLightDrawable(lights[i]));
        sequence->addChild(geode.get(), t);
    }
    // A pause of four flash lengths sets the run of single flashes apart from the pair that ends
    // it.
    sequence->addChild(new osg::Group, 4.0 * t);
    osg::ref_ptr<EffectGeode> threshold = litGeode(effect.get());
    threshold->addDrawable(makePointLightDrawable(lights[0]));
    threshold->addDrawable(makePointLightDrawable(lights[1]));
    sequence->addChild(threshold.get(), t);
    sequence->addChild(new osg::Group, rest - static_cast<double>(n + 2) * t);
    startSequence(sequence.get(), osg::Sequence::LOOP);
    sequence->setSync(true);
    return sequence;
}

osg::ref_ptr<ZTVasiDrawable> buildVasi(const DirectionalLightList& lights, const osg::Vec3f& up,
                                       const osg::Vec4f& red, const osg::Vec4f& white)
{
    const std::size_t count = lights.size();
    // Four lights are taken as a PAPI, six or twelve as a VASI of two bars. Other counts, an empty
    // list included, are logged and give null.
    if (count != 4 && count != 6 && count != 12) {
        ZT_LOG_AS(ZT_TERRAIN, ZT_ALERT, "buildVasi", "unknown vasi/papi configuration, count = " << count);
        return nullptr;
    }
    // Given in list order, so the first light has the steepest beam. An eye at 3 degrees is below
    // the first two beams and above the last two, and sees two red and two white lights.
    static const float papiAngles[4] = {3.5f, 3.167f, 2.833f, 2.5f};
    osg::ref_ptr<ZTVasiDrawable> vasi = new ZTVasiDrawable(red, white);
    for (std::size_t i = 0; i < count; ++i) {
        // The first half of a VASI's list is the bar at 2.5 degrees and the second half the bar at
        // 3. With six lights, 0 to 2 get 2.5 and 3 to 5 get 3.
        const float angle = count == 4 ? papiAngles[i] : (i < count / 2 ? 2.5f : 3.0f);
        vasi->addLight(lights[i].position, lights[i].normal, up, angle);
    }
    return vasi;
}

osg::ref_ptr<ZTVasiDrawable> makeVasiNode(const osg::Vec3f& up, const DirectionalLightList& lights,
                                          const osg::Vec4f& red, const osg::Vec4f& white)
{
    osg::ref_ptr<ZTVasiDrawable> vasi = buildVasi(lights, up, red, white);
    if (!vasi) return nullptr;
    // Each drawable gets a state set of its own, unlike the shared one of the point lights, so
    // changing it affects this unit alone.
    osg::StateSet* stateSet = vasi->getOrCreateStateSet();
    stateSet->setRenderBinDetails(8, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    // With lighting off, the colour sent for each point is used as it is.
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    stateSet->setAttributeAndModes(new osg::BlendFunc, osg::StateAttribute::ON);
    // Drops fragments with an alpha of 0.01 or less, which would add next to nothing when blended.
    stateSet->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.01f), osg::StateAttribute::ON);
    return vasi;
}

} // namespace zentor
