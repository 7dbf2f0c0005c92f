// The control map: scaling, summing, options, transition limits and the
// objects the outputs drive.
#include <gtest/gtest.h>

#include <FDM/Torvik/ControlMap.hxx>
#include <FDM/Torvik/Fatal.hxx>
#include <FDM/Torvik/Gear.hxx>
#include <FDM/Torvik/Jet.hxx>

using torvik::ControlMap;

namespace {

// Builds the key under which the map files an output. The same object, kind and sub-index must be
// given to addMapping and getOutputHandle to reach the same output.
ControlMap::ObjectId idOf(void* object, ControlMap::ObjectKind kind, int sub = 0)
{
    ControlMap::ObjectId id;
    id.object = object;
    id.subIndex = sub;
    id.kind = kind;
    return id;
}

} // namespace

TEST(ControlMap, TableOfNamesAndRanges)
{
    // FINDAITOW is checked against the literal 42, one below NUM_CONTROLS, so a control inserted
    // ahead of it shifts the numbering and fails here.
    struct Case {
        const char* name;
        int type;
        float min, max;
    } cases[] = {
        {"THROTTLE", ControlMap::THROTTLE, 0, 1},
        {"MAGNETOS", ControlMap::MAGNETOS, 0, 3},
        {"STEER", ControlMap::STEER, -1, 1},
        {"INCIDENCE", ControlMap::INCIDENCE, -0.34906584f, 0.34906584f},
        {"FLAP0EFFECTIVENESS", ControlMap::FLAP0EFFECTIVENESS, 1, 10},
        {"WINCHRELSPEED", ControlMap::WINCHRELSPEED, -1, 1},
        {"FINDAITOW", 42, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ControlMap::getControlByName(c.name), c.type);
        EXPECT_STREQ(ControlMap::controlName(c.type), c.name);
        EXPECT_FLOAT_EQ(ControlMap::rangeMin(c.type), c.min);
        EXPECT_FLOAT_EQ(ControlMap::rangeMax(c.type), c.max);
    }
    EXPECT_EQ(ControlMap::NUM_CONTROLS, 43);
}

TEST(ControlMap, UnknownNameIsFatal)
{
    // Matching is exact: lower case, an empty name and a trailing blank are all refused.
    // ADD_FAILURE is needed because a lookup that returns normally would otherwise pass unnoticed.
    for (const char* name : {"throttle", "", "THROTTLE "}) {
        try {
            ControlMap::getControlByName(name);
            ADD_FAILURE() << "accepted '" << name << "'";
        } catch (const torvik::FatalError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Unrecognized control type '") + name +
                          "' in Torvik aircraft description.");
        }
    }
}

// Split negates the right side after the other options have acted: 0.3 inverted gives -0.3 on the
// left and 0.3 on the right. Two inputs of 0.6 give 1.2, which shows that the destination range of
// -1 to 1 bounds each mapping and not their sum.
TEST(ControlMap, OptionsAndSums)
{
    struct Case {
        const char* what;
        int options[2];
        float inputs[2];
        int mappings;
        float left, right;
    } cases[] = {
        {"plain", {0, 0}, {0.3f, 0}, 1, 0.3f, 0.3f},
        {"split", {ControlMap::OPT_SPLIT, 0}, {0.3f, 0}, 1, 0.3f, -0.3f},
        {"invert and split", {ControlMap::OPT_SPLIT | ControlMap::OPT_INVERT, 0}, {0.3f, 0}, 1,
         -0.3f, 0.3f},
        {"square keeps the sign", {ControlMap::OPT_SQUARE, 0}, {-0.5f, 0}, 1, -0.25f, -0.25f},
        {"two inputs add", {0, 0}, {0.6f, 0.6f}, 2, 1.2f, 1.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlMap map;
        // The integer only lends a distinct address for the key; results are read back from the
        // map, not from an object.
        int dummy;
        const auto id = idOf(&dummy, ControlMap::NONE);
        // The mappings read separate properties, /in0 and /in1, but share one id and control, so
        // they meet in a single output.
        for (int i = 0; i < c.mappings; ++i)
            map.addMapping("/in" + std::to_string(i), ControlMap::FLAP0, id, c.options[i], -1, 1,
                           -1, 1);
        for (int i = 0; i < c.mappings; ++i)
            map.setInput(map.propertyHandle("/in" + std::to_string(i)), c.inputs[i]);
        map.applyControls(0.1f);
        const int out = map.getOutputHandle(id, ControlMap::FLAP0);
        EXPECT_FLOAT_EQ(map.getOutputLeft(out), c.left);
        EXPECT_FLOAT_EQ(map.getOutputRight(out), c.right);
    }
}

// Maps 0..2 onto 10..20. Input 0.5 is a quarter of the way and gives 12.5; input 5 is first cut to
// 2 and gives 20, where scaling without the clamp would give 35.
TEST(ControlMap, SourceRangeClampsBeforeScaling)
{
    ControlMap map;
    int dummy;
    const auto id = idOf(&dummy, ControlMap::NONE);
    map.addMapping("/in", ControlMap::THROTTLE, id, 0, 0, 2, 10, 20);
    const int h = map.propertyHandle("/in");
    const int out = map.getOutputHandle(id, ControlMap::THROTTLE);
    const float cases[][2] = {{1, 15}, {5, 20}, {-3, 10}, {0.5f, 12.5f}};
    for (const auto& c : cases) {
        map.setInput(h, c[0]);
        map.applyControls(1);
        EXPECT_FLOAT_EQ(map.getOutputLeft(out), c[1]) << "input " << c[0];
    }
}

// A source range of 1 to 1 has no width to divide by, so the result must be the finite destination
// start, 0.25, instead of a NaN.
TEST(ControlMap, EmptySourceRangeGivesTheDestinationStart)
{
    ControlMap map;
    int dummy;
    const auto id = idOf(&dummy, ControlMap::NONE);
    map.addMapping("/in", ControlMap::THROTTLE, id, 0, 1, 1, 0.25f, 0.75f);
    map.setInput(map.propertyHandle("/in"), 1);
    map.applyControls(1);
    EXPECT_FLOAT_EQ(map.getOutputLeft(0), 0.25f);
}

TEST(ControlMap, TransitionTimeLimitsTheRate)
{
    ControlMap map;
    int dummy;
    const auto id = idOf(&dummy, ControlMap::NONE);
    map.addMapping("/flaps", ControlMap::FLAP0, id, 0, -1, 1, -1, 1);
    const int out = map.getOutputHandle(id, ControlMap::FLAP0);
    // Two seconds is the time for the whole travel from -1 to 1, which allows 1 unit per second.
    // Each step of 0.5 s therefore moves the output by at most 0.5: from 0 to 0.5, then to 1,
    // where it stays.
    map.setTransitionTime(out, 2);
    map.setInput(map.propertyHandle("/flaps"), 1);
    const float expected[] = {0.5f, 1.0f, 1.0f};
    for (float e : expected) {
        map.applyControls(0.5f);
        EXPECT_FLOAT_EQ(map.getOutputLeft(out), e);
    }
    // The solver's huge step lifts the limit.
    map.setInput(map.propertyHandle("/flaps"), -1);
    map.applyControls(1000000);
    EXPECT_FLOAT_EQ(map.getOutputLeft(out), -1);
}

TEST(ControlMap, ResetClearsInputsButKeepsOutputs)
{
    ControlMap map;
    int dummy;
    const auto id = idOf(&dummy, ControlMap::NONE);
    map.addMapping("/in", ControlMap::THROTTLE, id, 0, 0, 1, 0, 1);
    map.setInput(0, 0.7f);
    map.applyControls(1);
    // Only the inputs are cleared here. The output keeps 0.7 until the next applyControls sums the
    // cleared input and writes 0.
    map.reset();
    EXPECT_FLOAT_EQ(map.getOutputLeft(0), 0.7f);
    map.applyControls(1);
    EXPECT_FLOAT_EQ(map.getOutputLeft(0), 0);
}

TEST(ControlMap, OutputsDriveTheirObjects)
{
    ControlMap map;
    // The ids hold the plain addresses of these two objects, so both must be alive whenever
    // applyControls runs.
    torvik::Jet jet;
    torvik::Gear gear;
    // The range reaches 2 so that 1.5 passes through the mapping uncut; the limit of 1 seen below
    // is then applied after the mapping's own clamp.
    map.addMapping("/throttle", ControlMap::THROTTLE, idOf(&jet, ControlMap::THRUSTER), 0, 0, 2,
                   0, 2);
    // Nothing is expected of PROP on a jet except that applying it does no harm to the throttle
    // result.
    map.addMapping("/prop", ControlMap::PROP, idOf(&jet, ControlMap::THRUSTER), 0, 0, 1, 0, 1);
    map.addMapping("/brake", ControlMap::BRAKE, idOf(&gear, ControlMap::GEAR), 0, 0, 1, 0, 1);
    map.addMapping("/brake2", ControlMap::BRAKE, idOf(&gear, ControlMap::GEAR), 0, 0, 1, 0, 1);
    map.setInput(map.propertyHandle("/throttle"), 1.5f);
    map.setInput(map.propertyHandle("/prop"), 1);
    map.setInput(map.propertyHandle("/brake"), 0.8f);
    map.setInput(map.propertyHandle("/brake2"), 0.8f);
    map.applyControls(1);
    EXPECT_FLOAT_EQ(jet.getThrottle(), 1); // clamped to [-1, 1]
    EXPECT_FLOAT_EQ(gear.getBrake(), 1);   // the two brakes add, then clamp
}

// An id carries its object as an untyped pointer, so the kind is what tells one class from
// another. One control is sampled for each kind tested; a new control needs its kind assigned as
// well as its name and range.
TEST(ControlMap, KindsOfObjects)
{
    EXPECT_EQ(ControlMap::objectKindOf(ControlMap::THROTTLE), ControlMap::THRUSTER);
    EXPECT_EQ(ControlMap::objectKindOf(ControlMap::FLAP0), ControlMap::WING);
    EXPECT_EQ(ControlMap::objectKindOf(ControlMap::HEXTEND), ControlMap::HOOK);
    EXPECT_EQ(ControlMap::objectKindOf(ControlMap::LACCEL), ControlMap::LAUNCHBAR);
    EXPECT_EQ(ControlMap::objectKindOf(ControlMap::COLLECTIVE), ControlMap::ROTOR);
    EXPECT_EQ(ControlMap::objectKindOf(ControlMap::ROTORBRAKE), ControlMap::ROTORGEAR);
    EXPECT_EQ(ControlMap::objectKindOf(ControlMap::HITCHOPEN), ControlMap::HITCH);
    EXPECT_EQ(ControlMap::objectKindOf(ControlMap::CASTERING), ControlMap::GEAR);
}
