// The aircraft description loader: units, defaults, the current object and
// the fatal errors of malformed descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <zentor/xml/XMLVisitor.hxx>

#include <FDM/Torvik/Fatal.hxx>
#include <FDM/Torvik/Gear.hxx>
#include <FDM/Torvik/Hook.hxx>
#include <FDM/Torvik/Jet.hxx>
#include <FDM/Torvik/Launchbar.hxx>
#include <FDM/Torvik/OVFDM.hxx>
#include <FDM/Torvik/Propeller.hxx>
#include <FDM/Torvik/Rotor.hxx>
#include <FDM/Torvik/Engine.hxx>
#include <FDM/Torvik/Wing.hxx>

using torvik::Configuration;
using torvik::OVFDM;

namespace {

// Carries the required mass, so a snippet without its own airplane tag does not fail for lack of
// one and can hold just the elements under test.
const char* const kHead = "<airplane mass=\"2000\" version=\"2018.1\">";

// Loads a document body (wrapped in an airplane element unless it starts
// with one).
void load(OVFDM& fdm, const std::string& body)
{
    // rfind with position 0 can match only at the very start, which makes it a prefix test. A body
    // that brings its own airplane tag is used unchanged and must close it too.
    std::string doc = body.rfind("<airplane", 0) == 0 ? body : kHead + body + "</airplane>";
    readXML(doc.data(), static_cast<int>(doc.size()), fdm);
}

// The fatal text a document ends with, or "" when it loads.
std::string fatalOf(const std::string& body)
{
    // A new loader for every document keeps the current object, counts and limits of one case from
    // reaching the next.
    OVFDM fdm;
    try {
        load(fdm, body);
        // Loading and validate() can both raise the fatal error, and either text is returned.
        // Other exceptions, such as a parse error, are not caught and fail the calling test
        // instead of passing as a description error.
        fdm.validate();
    } catch (const torvik::FatalError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(OVFDM, UnitGroupsPreferTheLegacyThenTheImperialName)
{
    // The names are tried in the order mass, mass-lbs, mass-kg, and the first one present wins.
    // The bare name counts as pounds, so the last case gives 10 * 0.45359236 = 4.54 kg although
    // both other attributes are there.
    struct Case {
        const char* airplane;
        float kg;
    } cases[] = {
        {"<airplane mass-lbs=\"2000\" mass-kg=\"900\">", 2000 * 0.45359236f},
        {"<airplane mass=\"2000\">", 2000 * 0.45359236f},
        {"<airplane mass-kg=\"900\">", 900},
        {"<airplane mass=\"10\" mass-lbs=\"2000\" mass-kg=\"900\">", 10 * 0.45359236f},
    };
    for (const Case& c : cases) {
        OVFDM fdm;
        // The cases hold just the opening tag, so the closing one is added here; load() then
        // leaves the document unwrapped.
        load(fdm, std::string(c.airplane) + "</airplane>");
        EXPECT_FLOAT_EQ(fdm.getAirplane()->getEmptyWeight(), c.kg) << c.airplane;
    }
    // Compares two constants without the loader, tying the conversion factor used above to a known
    // result.
    EXPECT_FLOAT_EQ(2000 * 0.45359236f, 907.18469f);
}

TEST(OVFDM, ConfigurationsAndTheirDefaults)
{
    OVFDM fdm;
    // The approach gives its altitude in both units: feet win, so it becomes 1000 * 0.3048 = 304.8
    // m and the 500 m are ignored. Speeds end up in metres per second: 60 kt is 30.87 and 200 km/h
    // is 55.56. Angles become radians, 5 degrees being 0.087.
    load(fdm, "<approach speed-kt=\"60\" alt-ft=\"1000\" alt-m=\"500\" aoa=\"5\"/>"
              "<cruise speed-kmh=\"200\" aoa=\"5\"/>");
    const auto& ap = fdm.getAirplane()->getConfiguration(Configuration::APPROACH);
    const auto& cr = fdm.getAirplane()->getConfiguration(Configuration::CRUISE);
    EXPECT_FLOAT_EQ(ap.speed, 60 * 0.5144445f);
    EXPECT_FLOAT_EQ(ap.altitude, 1000 * 0.3048f);
    EXPECT_FLOAT_EQ(ap.aoa, 5 * 0.017453292f);
    // Neither element names a fuel level, so this value and the one for cruise are the defaults,
    // and they differ: 0.2 for the approach, 0.5 for the cruise.
    EXPECT_FLOAT_EQ(ap.fuel, 0.2f);
    EXPECT_FLOAT_EQ(cr.speed, 200 * 0.2777778f);
    EXPECT_FLOAT_EQ(cr.altitude, 0);
    EXPECT_FLOAT_EQ(cr.aoa, 0); // the cruise aoa is not read
    EXPECT_FLOAT_EQ(cr.fuel, 0.5f);
}

TEST(OVFDM, BooleansAndIntegers)
{
    // A value is true when it is the word true or reads as a nonzero integer. Other words read as
    // 0, which is why yes is false just like no.
    struct Case {
        const char* value;
        bool b;
    } cases[] = {{"true", true}, {"1", true}, {"2", true}, {"0", false},
                 {"false", false}, {"no", false}, {"yes", false}};
    for (const Case& c : cases) {
        XMLAttributesDefault a;
        a.addAttribute("flag", c.value);
        EXPECT_EQ(OVFDM::attrb(a, "flag"), c.b) << c.value;
    }
    XMLAttributesDefault none;
    EXPECT_FALSE(OVFDM::attrb(none, "flag"));
    // The caller's default stands in for an absent attribute.
    EXPECT_EQ(OVFDM::attri(none, "n", 7), 7);
    EXPECT_FLOAT_EQ(OVFDM::attrf(none, "f", 1.5f), 1.5f);
    XMLAttributesDefault text;
    text.addAttribute("n", "abc");
    // An attribute that is present but not numeric gives 0 rather than an error.
    EXPECT_EQ(OVFDM::attri(text, "n"), 0);
}

TEST(OVFDM, WingElementsBuildWingsSectionBySection)
{
    OVFDM fdm;
    // The append flag makes the second wing element a further section of the first wing, so it
    // needs neither position nor chord. The hstab between the surfaces starts a separate wing with
    // a section count of its own.
    load(fdm, "<wing x=\"0\" y=\"0.5\" z=\"0\" chord=\"2\" length=\"4\"/>"
              "<wing append=\"1\" length=\"2\"/>"
              "<hstab x=\"-5\" y=\"0\" z=\"0\" chord=\"1\" length=\"2\"/>"
              "<vstab x=\"-5\" y=\"0\" z=\"0\" chord=\"1\" length=\"1\"/>"
              "<vstab x=\"-6\" y=\"0\" z=\"0\" chord=\"1\" length=\"1\"/>"
              "<mstab x=\"-6\" y=\"0\" z=\"0\" chord=\"1\" length=\"1\"/>");
    torvik::Airplane* a = fdm.getAirplane();
    EXPECT_EQ(a->getWing()->numSections(), 2);
    EXPECT_EQ(a->getTail()->numSections(), 1);
    // Two vstab elements and one mstab share a single list, and a repeated element adds to it
    // instead of replacing the earlier one.
    EXPECT_EQ(a->numVStabs(), 3);
}

TEST(OVFDM, GearValues)
{
    OVFDM fdm;
    // The first gear sits at (3, 4, 0), a distance of 5 from the origin and the farthest of the
    // three, which fixes the vehicle radius checked at the end. The third uses the wheel- spelling
    // of the coordinates.
    load(fdm, "<gear x=\"3\" y=\"4\" z=\"0\" upx=\"0\" upy=\"0\" upz=\"2\" compression=\"0.3\" "
              "skid=\"1.7\"/>"
              "<gear x=\"0\" y=\"0\" z=\"-1\" skid=\"-0.2\"/>"
              "<gear wheel-x=\"1\" wheel-y=\"0\" wheel-z=\"-1\"/>"
              "<hook x=\"0\" y=\"0\" z=\"1\" length=\"1\"/>");
    torvik::Airplane* a = fdm.getAirplane();
    float c[3];
    a->getGear(0)->getCompression(c);
    // The up vector of length 2 is normalised before the compression is applied, so the result is
    // 0.3 and not 0.6.
    EXPECT_FLOAT_EQ(c[2], 0.3f);
    // The skid value ends up as the brake setting and is held to 0..1: 1.7 becomes 1 here, and
    // -0.2 becomes 0 for the next gear.
    EXPECT_FLOAT_EQ(a->getGear(0)->getBrake(), 1);
    EXPECT_FLOAT_EQ(a->getGear(1)->getBrake(), 0);
    a->getGear(1)->getCompression(c);
    EXPECT_FLOAT_EQ(c[2], 1); // default direction and length
    EXPECT_FLOAT_EQ(a->getGear(0)->getDamping(), 1);
    EXPECT_FLOAT_EQ(fdm.getVehicleRadius(), 5);
}

TEST(OVFDM, HookAndLaunchbar)
{
    OVFDM fdm;
    load(fdm, "<hook x=\"-5\" y=\"0\" z=\"0\"/><hook x=\"-6\" y=\"0\" z=\"0\" length=\"2\"/>"
              "<launchbar x=\"4\" y=\"0\" z=\"-1\"/>");
    torvik::Model* m = fdm.getAirplane()->getModel();
    float p[3];
    m->getHook()->getPosition(p);
    EXPECT_FLOAT_EQ(p[0], -6); // the second hook replaces the first
    EXPECT_FLOAT_EQ(m->getHook()->getLength(), 2);
    // Neither hook gives an angle, so this is the default of 70 degrees, about 1.22 rad.
    EXPECT_FLOAT_EQ(m->getHook()->getDownAngle(), 70 * 0.017453292f);
    // The launchbar names no holdback position, so the mount falls back to the bar's own
    // coordinates.
    m->getLaunchbar()->getHoldbackMount(p);
    EXPECT_FLOAT_EQ(p[0], 4);
    EXPECT_FLOAT_EQ(p[2], -1);
    EXPECT_FLOAT_EQ(m->getLaunchbar()->getHoldbackLength(), 2);
}

TEST(OVFDM, EnginesAreNumberedInDocumentOrder)
{
    OVFDM fdm;
    // The plain thruster between the jets produces thrust but is not counted as an engine, so
    // engine and thruster indices drift apart after it: the propeller is engine 2 but thruster 3.
    load(fdm, "<jet x=\"0\" y=\"1\" z=\"0\" mass=\"100\" thrust=\"1000\"/>"
              "<thruster x=\"0\" y=\"0\" z=\"0\" vx=\"0\" vy=\"0\" vz=\"2\" thrust=\"100\"/>"
              "<jet x=\"0\" y=\"-1\" z=\"0\" mass=\"100\" thrust=\"1000\"><dir x=\"0\" y=\"0\" z=\"2\"/></jet>"
              "<propeller x=\"1\" y=\"0\" z=\"0\" mass=\"100\" moment=\"1\" radius=\"1\" "
              "cruise-speed=\"100\" cruise-rpm=\"2400\" cruise-power=\"100\" cruise-alt=\"0\" "
              "eng-power=\"120\" eng-rpm=\"2500\"><piston-engine eng-power=\"160\" eng-rpm=\"2700\"/>"
              "<actionpt x=\"2\" y=\"0\" z=\"0\"/></propeller>");
    ASSERT_EQ(fdm.numEngines(), 3);
    EXPECT_EQ(fdm.getEnginePrefix(0), "/engines/engine[0]");
    EXPECT_EQ(fdm.getEnginePrefix(2), "/engines/engine[2]");
    torvik::Airplane* a = fdm.getAirplane();
    ASSERT_EQ(a->numThrusters(), 4);
    float d[3];
    // Both directions are given with length 2 and come back with length 1. The second comes from a
    // dir element nested in the jet, which acts on the jet enclosing it.
    a->getThruster(1)->getDirection(d);
    EXPECT_FLOAT_EQ(d[2], 1);
    a->getThruster(2)->getDirection(d);
    EXPECT_FLOAT_EQ(d[2], 1);
    torvik::PropEngine* pe = a->getThruster(3)->getPropEngine();
    ASSERT_NE(pe, nullptr);
    // The nested piston-engine overrides the eng-power of 120 on the propeller itself, leaving 160
    // hp, or 160 * 745.7 = 119312 W.
    EXPECT_FLOAT_EQ(pe->getEngine()->getPistonEngine()->getMaxPower(), 160 * 745.7f);
    float p[3];
    pe->getPosition(p);
    EXPECT_FLOAT_EQ(p[0], 2); // the action point moved the thrust
}

TEST(OVFDM, RotorDefaultsAndRotorgear)
{
    OVFDM fdm;
    load(fdm, "<rotorgear/>"
              "<rotor x=\"0\" y=\"0\" z=\"2\" nx=\"0\" ny=\"0\" nz=\"1\" fx=\"1\" fy=\"0\" fz=\"0\"/>"
              "<rotor x=\"-6\" y=\"0\" z=\"1\" nx=\"0\" ny=\"1\" nz=\"0\" fx=\"1\" fy=\"0\" fz=\"0\" "
              "numblades=\"2\" ccw=\"1\"/>");
    torvik::Rotorgear* rg = fdm.getAirplane()->getModel()->getRotorgear();
    EXPECT_EQ(rg->isInUse(), 1);
    ASSERT_EQ(rg->getNumRotors(), 2);
    // The first rotor gives just position, normal and forward direction, so its blade count,
    // diameter and sense of rotation are defaults.
    EXPECT_EQ(rg->getRotor(0)->numberOfBlades(), 4);
    EXPECT_FLOAT_EQ(rg->getRotor(0)->diameter(), 10.2f);
    EXPECT_EQ(rg->getRotor(0)->isCcw(), 0);
    EXPECT_EQ(rg->getRotor(1)->isCcw(), 1);

    // The rotorgear element marks the gear as in use by itself, even when no rotor follows.
    OVFDM bare;
    load(bare, "<rotorgear/>");
    EXPECT_EQ(bare.getAirplane()->getModel()->getRotorgear()->isInUse(), 1);
}

TEST(OVFDM, ControlCrossIndexPerScope)
{
    OVFDM fdm;
    // Inputs and outputs are paired by control name within one element. Both axes meet P in the
    // first section; the appended section has an output but no input, so Q is paired with nothing,
    // although the two sections form one wing.
    load(fdm, "<wing x=\"0\" y=\"0\" z=\"0\" chord=\"1\" length=\"4\">"
              "<control-input axis=\"A\" control=\"FLAP0\"/>"
              "<control-input axis=\"B\" control=\"FLAP0\"/>"
              "<control-output control=\"FLAP0\" prop=\"P\"/></wing>"
              "<wing append=\"1\" length=\"2\"><control-output control=\"FLAP0\" prop=\"Q\"/>"
              "</wing>");
    std::vector<std::string> pairs;
    // The callback gets an axis and a property. Joining them makes both the pairs and their order
    // visible in a single comparison.
    fdm.visitAxisOutputs([&](const std::string& a, const std::string& p) { pairs.push_back(a + p); });
    EXPECT_EQ(pairs, (std::vector<std::string>{"AP", "BP"}));
}

TEST(OVFDM, FatalDescriptions)
{
    // The whole text is compared, so the wording is part of what is tested. A missing unit group
    // lists the names with units but not the bare one that is also accepted; a single missing
    // attribute is named alone. Elements that act on a current object report the kind they need,
    // even when an object of another kind, such as a gear, is there.
    struct Case {
        const char* body;
        const char* text;
    } cases[] = {
        {"<description/>", "Unexpected tag 'description' found in Torvik aircraft description"},
        {"<airplane version=\"2018.1\"></airplane>",
         "Torvik fatal: missing attribute, airplane needs one of {mass-lbs, mass-kg}"},
        {"<approach alt=\"100\"/>",
         "Torvik fatal: missing attribute, approach needs one of {speed-kt, speed-kmh}"},
        {"<tank x=\"0\" y=\"0\" z=\"0\"/>",
         "Torvik fatal: missing attribute, tank needs one of {capacity-lbs, capacity-kg}"},
        {"<ballast x=\"0\" y=\"0\" z=\"0\"/>",
         "Torvik fatal: missing attribute, ballast needs one of {mass-lbs, mass-kg}"},
        {"<jet x=\"0\" y=\"0\" z=\"0\" thrust=\"10\"/>",
         "Torvik fatal: missing attribute, jet needs one of {mass-lbs, mass-kg}"},
        {"<cruise speed=\"100\"><solve-weight idx=\"0\"/></cruise>",
         "Torvik fatal: missing attribute, solve-weight needs one of {weight-lbs, weight-kg}"},
        {"<gear wheel-x=\"1\" y=\"0\" z=\"0\"/>", "Missing 'wheel-y' in Torvik aircraft description"},
        {"<wing x=\"0\" y=\"0\" z=\"0\" length=\"4\"/>", "Missing 'chord' in Torvik aircraft description"},
        {"<weight x=\"0\" y=\"0\" z=\"0\"/>", "Missing 'mass-prop' in Torvik aircraft description"},
        {"<propeller x=\"1\" y=\"0\" z=\"0\" mass=\"100\" moment=\"1\" radius=\"1\" "
         "cruise-speed=\"100\" cruise-rpm=\"2400\" cruise-power=\"100\" cruise-alt=\"0\" "
         "takeoff-power=\"120\"/>",
         "Missing 'takeoff-rpm' in Torvik aircraft description"},
        {"<wing x=\"0\" y=\"0\" z=\"0\" chord=\"1\" length=\"4\"><flap0 start=\"0\" end=\"1\" "
         "drag=\"1\"/></wing>",
         "Missing 'lift' in Torvik aircraft description"},
        {"<gear x=\"0\" y=\"0\" z=\"0\"/><piston-engine eng-power=\"100\" eng-rpm=\"2000\"/>",
         "Torvik fatal: element 'piston-engine' needs a propeller to act on in Torvik aircraft "
         "description"},
        {"<stall aoa=\"15\"/>",
         "Torvik fatal: element 'stall' needs a wing section to act on in Torvik aircraft "
         "description"},
        {"<gear x=\"0\" y=\"0\" z=\"0\"><control-input axis=\"/t\" control=\"THROTTLE\"/></gear>",
         "Torvik fatal: element 'control-input' with control 'THROTTLE' needs a thruster to act "
         "on in Torvik aircraft description"},
        {"<control-input axis=\"/t\" control=\"throttle\"/>",
         "Unrecognized control type 'throttle' in Torvik aircraft description."},
        {"<control-setting axis=\"/t\" value=\"1\"/>",
         "Torvik fatal: element 'control-setting' needs an approach or cruise configuration in "
         "Torvik aircraft description"},
        {"<tow length=\"10\"/>",
         "Torvik fatal: element 'tow' needs a hitch to act on in Torvik aircraft description"},
        {"<hitch x=\"0\" y=\"0\" z=\"0\"/>", "Missing 'name' in Torvik aircraft description"},
        {"<gear x=\"0\" y=\"0\" z=\"0\" upx=\"0\" upy=\"0\" upz=\"0\"/>",
         "Torvik fatal: gear compression direction of zero length in Torvik aircraft description"},
        {"<fuselage ax=\"1\" ay=\"0\" az=\"0\" bx=\"-1\" by=\"0\" bz=\"0\" width=\"0\"/>",
         "Torvik fatal: fuselage width must be positive in Torvik aircraft description"},
        {"<propeller x=\"1\" y=\"0\" z=\"0\" mass=\"100\" moment=\"1\" radius=\"1\" "
         "cruise-speed=\"100\" cruise-rpm=\"2400\" cruise-power=\"100\" cruise-alt=\"0\"/>",
         "Torvik fatal: propeller without an engine in Torvik aircraft description"},
        {"<cockpit x=\"0\" y=\"nan\" z=\"0\"/>",
         "Torvik fatal: value of attribute 'y' out of range in Torvik aircraft description"},
        {"<wing x=\"0\" y=\"0\" z=\"0\" chord=\"3e27\" length=\"4\"/>",
         "Torvik fatal: value of attribute 'chord' out of range in Torvik aircraft description"},
        {"<airplane mass=\"0\"></airplane>",
         "Torvik fatal: airplane mass must be positive in Torvik aircraft description"},
        {"<wing append=\"1\" length=\"2\"/>",
         "Torvik fatal: wing with append needs an earlier section of the same wing in Torvik "
         "aircraft description"},
        {"<hstab x=\"0\" y=\"0\" z=\"0\" chord=\"1\" length=\"2\"><flap0 start=\"0\" "
         "end=\"10\" lift=\"1.5\" drag=\"1\"/></hstab>",
         "Torvik fatal: flap0 start and end must lie in 0..1 in Torvik aircraft description"},
        {"<wing x=\"0\" y=\"0\" z=\"0\" chord=\"-1\" length=\"4\"/>",
         "Torvik fatal: wing length, chord and taper must not be negative in Torvik aircraft "
         "description"},
    };
    // Some cases turn on fine distinctions. Giving wheel-x commits the gear to the wheel- names,
    // so a plain y does not stand in for wheel-y. Control names are case sensitive, so throttle is
    // unknown while THROTTLE is known but needs a thruster. A chord of 3e27 is a finite number and
    // is still refused as out of range, like nan.
    for (const Case& c : cases) EXPECT_EQ(fatalOf(c.body), c.text) << c.body;
}

// A few lines must not ask for more surfaces or elements than any aircraft
// has: the description is refused before the model is built.
TEST(OVFDM, DescriptionsFarBeyondAnyAircraftAreFatal)
{
    auto repeat = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    // The body is 10 long and 0.001 wide, a ratio of 10000. One such fuselage loads, as the last
    // check shows, while three are refused, so the segments are totalled over the document.
    const std::string fuselage =
        "<fuselage ax=\"1\" ay=\"0\" az=\"0\" bx=\"-9\" by=\"0\" bz=\"0\" width=\"0.001\"/>";
    // Strip counts grow with length over chord: 5 / 0.0000001 is fifty million, against 500 for
    // the wing that loads at the end. In the appended case the first chord of 1 looks harmless,
    // but its taper leaves a tip of 0.00000001 for the next section to start from.
    struct Case {
        std::string body;
        const char* text;
    } cases[] = {
        {"<wing x=\"0\" y=\"0\" z=\"0\" chord=\"0.0000001\" length=\"5\"/>",
         "Torvik fatal: wing cut into too many strips in Torvik aircraft description"},
        // An appended section starts with the tip chord of the one before.
        {"<wing x=\"0\" y=\"0\" z=\"0\" chord=\"1\" length=\"5\" taper=\"0.00000001\"/>"
         "<wing append=\"1\" length=\"5\"/>",
         "Torvik fatal: wing cut into too many strips in Torvik aircraft description"},
        {"<vstab x=\"0\" y=\"0\" z=\"0\" chord=\"0.00001\" length=\"1\"/>",
         "Torvik fatal: vstab cut into too many strips in Torvik aircraft description"},
        // Each fuselage is within its own limit; together they are not.
        {repeat(fuselage, 3),
         "Torvik fatal: fuselage cut into too many segments in Torvik aircraft description"},
        {"<rotor x=\"0\" y=\"0\" z=\"0\" nx=\"0\" ny=\"0\" nz=\"1\" fx=\"1\" fy=\"0\" "
         "fz=\"0\" number-of-segments=\"100000000\"/>",
         "Torvik fatal: rotor number-of-segments too large in Torvik aircraft description"},
        {repeat("<cockpit x=\"0\" y=\"0\" z=\"0\"/>", 100000),
         "Torvik fatal: too many elements (at 'cockpit') in Torvik aircraft description"},
    };
    // The cockpit case holds 100001 elements counting the airplane and is refused, while the
    // document below loads with 99993. Its text runs to 2.8 million characters, so failure
    // messages show just the first 200.
    for (const Case& c : cases) EXPECT_EQ(fatalOf(c.body), c.text) << c.body.substr(0, 200);

    // What real aircraft have loads.
    EXPECT_EQ(fatalOf(fuselage + repeat("<cockpit x=\"0\" y=\"0\" z=\"0\"/>", 99990) +
                      "<wing x=\"0\" y=\"0\" z=\"0\" chord=\"0.01\" length=\"5\"/>"),
              "");
}

TEST(OVFDM, ValuesTheModelRefusesAreFatal)
{
    // The zero radius is refused by the model rather than by a check on the attribute. The element
    // also lacks an engine, yet the radius is what gets reported, so that fault is met first.
    const std::string text = fatalOf(
        "<propeller x=\"1\" y=\"0\" z=\"0\" mass=\"100\" moment=\"1\" radius=\"0\" "
        "cruise-speed=\"100\" cruise-rpm=\"2400\" cruise-power=\"100\" cruise-alt=\"0\"/>");
    // Just the start of the text is compared, which ties the test to the named element and not to
    // the detail after it.
    EXPECT_EQ(text.rfind("Torvik fatal: invalid value in element 'propeller'", 0), 0u) << text;
}
