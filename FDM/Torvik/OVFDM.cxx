// The aircraft description loader: reading the description element by
// element into the airplane. Its host interface is in OVFDMHost.cxx.
#include "OVFDM.hxx"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/exception.hxx>

#include "Atmosphere.hxx"
#include "Engine.hxx"
#include "Fatal.hxx"
#include "Gear.hxx"
#include "Hitch.hxx"
#include "Hook.hxx"
#include "Jet.hxx"
#include "Launchbar.hxx"
#include "Math.hxx"
#include "Propeller.hxx"
#include "Rotor.hxx"
#include "Surface.hxx"
#include "Thruster.hxx"
#include "Turbulence.hxx"
#include "Units.hxx"
#include "Wing.hxx"

namespace torvik {

namespace {

using namespace units;

// The rotor's angles are read with π written 3.1415927 and divided by 180 in
// single precision: the same float as DEG2RAD. Its lower flap limit divides
// by 180 first and then multiplies, which may round differently, and stays so.
constexpr float ROTOR_DEG = 3.1415927f / 180;
// The comparison is exact and made at compile time, so a change to either constant stops the build
// instead of letting the rotor's angles drift away from those of wings, gear and engines.
static_assert(ROTOR_DEG == DEG2RAD, "the rotor's degree factor");

// A description far beyond any aircraft is refused before it is built: real
// ones have some hundreds of elements and a few hundred strips and fuselage
// segments, while a file of a few lines could otherwise ask for millions of
// surfaces (a wing of a micrometre's chord) or of elements.
const long MAX_ELEMENTS = 100000;
// The surface limit is a running total over the whole aircraft, kept by countSurfaces, and is a
// double because the counts it is compared with are doubles.
const double MAX_SURFACES = 20000;
const float MAX_ROTOR_SEGMENTS = 1000;

using Kind = ControlMap::ObjectKind;

// Being noreturn, this relies on fatal not coming back. requiredText needs that too: after its
// test the pointer it returns is known not to be null.
[[noreturn]] void missing(const char* name)
{
    fatal(std::string("Missing '") + name + "' in Torvik aircraft description");
}

// Only presence is tested here, not content. What the text means is left to the caller: attrf
// takes a number from it, parseHitch a name, parseControlInput an axis.
const char* requiredText(const XMLAttributes& a, const char* name)
{
    const char* v = a.getValue(name);
    if (!v) missing(name);
    return v;
}

// The first present name of a unit group: legacy (imperial), imperial,
// metric; false when none is present.
bool unitGroup(const XMLAttributes& a, const char* legacy, const char* imperial,
               const char* metric, float imperialFactor, float metricFactor, float* out)
{
    // The order of the tests is the precedence: if a file gives both mass and mass-kg, the bare
    // name wins and is read in the imperial unit. Passing a null legacy name, as parseAirplane
    // does for the take-off weight, leaves the bare form unrecognised.
    if (legacy && a.hasAttribute(legacy)) {
        *out = OVFDM::attrf(a, legacy) * imperialFactor;
    } else if (a.hasAttribute(imperial)) {
        *out = OVFDM::attrf(a, imperial) * imperialFactor;
    } else if (a.hasAttribute(metric)) {
        *out = OVFDM::attrf(a, metric) * metricFactor;
    } else {
        // The output is left as it was, so a caller must either test the result or set a default
        // first, as parseConfig does with an altitude of 0.
        return false;
    }
    return true;
}

float massGroup(const XMLAttributes& a, const char* legacy, const char* element)
{
    // The two suffixed names are built from the bare one: mass gives mass-lbs and mass-kg. The
    // temporary strings last until the unitGroup call has returned, which is as long as their
    // c_str pointers are needed.
    const std::string l = legacy;
    float kg;
    if (!unitGroup(a, legacy, (l + "-lbs").c_str(), (l + "-kg").c_str(), LBS2KG, 1, &kg))
        fatal(std::string("Torvik fatal: missing attribute, ") + element + " needs one of {" + l +
              "-lbs, " + l + "-kg}");
    return kg;
}

void readPosition(const XMLAttributes& a, float* v)
{
    v[0] = OVFDM::attrf(a, "x");
    v[1] = OVFDM::attrf(a, "y");
    v[2] = OVFDM::attrf(a, "z");
}

// All three components are required. Callers can therefore test for one of them, such as upx or
// wheel-x, and a file that gives that one must give the other two as well.
void readVector(const XMLAttributes& a, const char* x, const char* y, const char* z, float* v)
{
    v[0] = OVFDM::attrf(a, x);
    v[1] = OVFDM::attrf(a, y);
    v[2] = OVFDM::attrf(a, z);
}

// Works in place, so the caller's vector has unit length afterwards. The strength of a thrust or
// the length of a compression is then set by its own attribute and not by how long the direction
// was written.
void normalized(float* v, const char* element)
{
    if (Math::unit3(v, v) == 0)
        fatal(std::string("Torvik fatal: ") + element +
              " direction of zero length in Torvik aircraft description");
}

// Used for the wording of currentId's error message; the default covers kinds that have no name of
// their own here.
const char* kindName(Kind k)
{
    switch (k) {
    case Kind::WING: return "wing";
    case Kind::THRUSTER: return "thruster";
    case Kind::GEAR: return "gear";
    case Kind::HOOK: return "hook";
    case Kind::LAUNCHBAR: return "launchbar";
    case Kind::HITCH: return "hitch";
    case Kind::ROTOR: return "rotor";
    case Kind::ROTORGEAR: return "rotorgear";
    default: return "object";
    }
}

// A number the model could not compute with: not a number, or so large
// that products of a few of them overflow single precision. No quantity of a
// real aircraft comes near the limit.
template <class T> T checkedValue(const char* text, const char* name)
{
    const T v = static_cast<T>(std::atof(text));
    // The test is a negated <= because every comparison with NaN is false, so NaN lands in the
    // error branch along with infinity. 1e9 itself passes and -2e9 is refused. The check sees the
    // number as written in the file, before the caller applies any unit factor.
    if (!(std::fabs(v) <= 1e9))
        fatal(std::string("Torvik fatal: value of attribute '") + name +
              "' out of range in Torvik aircraft description");
    return v;
}

} // namespace

// --- construction -----------------------------------------------------------

// The turbulence field takes a while to compute; it is made when a host
// first asks for the property exchange, which is the only user of it.
OVFDM::OVFDM() {}

OVFDM::~OVFDM() {}

// --- attribute readers ------------------------------------------------------

float OVFDM::attrf(const XMLAttributes& a, const char* name)
{
    return checkedValue<float>(requiredText(a, name), name);
}
// The default is returned unchecked and is in the attribute's own unit, since callers convert the
// result whichever way it came. The hook's down-angle default is 70 degrees, for instance, and is
// multiplied by DEG2RAD just like a value from the file.
float OVFDM::attrf(const XMLAttributes& a, const char* name, float def)
{
    const char* v = a.getValue(name);
    return v ? checkedValue<float>(v, name) : def;
}
// Kept apart from attrf for numbers that single precision would coarsen, such as the winch's
// global position: between about 4.2 and 8.4 million, neighbouring floats are 0.5 apart.
double OVFDM::attrd(const XMLAttributes& a, const char* name)
{
    return checkedValue<double>(requiredText(a, name), name);
}
double OVFDM::attrd(const XMLAttributes& a, const char* name, double def)
{
    const char* v = a.getValue(name);
    return v ? checkedValue<double>(v, name) : def;
}
// atol stops at the first character that is not part of a whole number, so "2.9" gives 2 and text
// without a leading number gives 0. The range check of attrf is not applied here.
int OVFDM::attri(const XMLAttributes& a, const char* name)
{
    return static_cast<int>(std::atol(requiredText(a, name)));
}
int OVFDM::attri(const XMLAttributes& a, const char* name, int def)
{
    const char* v = a.getValue(name);
    return v ? static_cast<int>(std::atol(v)) : def;
}
// An absent attribute is false. Apart from the exact word "true", the text is read as a number, so
// "1" is true while "0", "false" and "True" are all false.
bool OVFDM::attrb(const XMLAttributes& a, const char* name)
{
    const char* v = a.getValue(name);
    if (!v) return false;
    if (!std::strcmp(v, "true")) {
        ZT_LOG(ZT_FLIGHT, ZT_ALERT,
               "Warning: deprecated 'true' boolean in Torvik configuration file.  Use numeric "
               "booleans (attribute=\"1\") instead");
        return true;
    }
    return std::atol(v) != 0;
}

// --- dispatch ---------------------------------------------------------------

const std::map<std::string, OVFDM::Handler>& OVFDM::handlers()
{
    // Built on the first call and shared after that. Where several tags have one handler, the
    // handler tells them apart by the name startElement passes on: parseWing serves four tags,
    // parseFlap four and parseConfig two. A new element needs an entry here, or startElement
    // refuses it as unexpected.
    static const std::map<std::string, Handler> table = {
        {"airplane", &OVFDM::parseAirplane},
        {"approach", &OVFDM::parseConfig},
        {"cruise", &OVFDM::parseConfig},
        {"solve-weight", &OVFDM::parseSolveWeight},
        {"cockpit", &OVFDM::parseCockpit},
        {"fuselage", &OVFDM::parseFuselage},
        {"tank", &OVFDM::parseTank},
        {"ballast", &OVFDM::parseBallast},
        {"weight", &OVFDM::parseWeight},
        {"wing", &OVFDM::parseWing},
        {"hstab", &OVFDM::parseWing},
        {"vstab", &OVFDM::parseWing},
        {"mstab", &OVFDM::parseWing},
        {"stall", &OVFDM::parseStall},
        {"flap0", &OVFDM::parseFlap},
        {"flap1", &OVFDM::parseFlap},
        {"slat", &OVFDM::parseFlap},
        {"spoiler", &OVFDM::parseFlap},
        {"gear", &OVFDM::parseGear},
        {"hook", &OVFDM::parseHook},
        {"launchbar", &OVFDM::parseLaunchbar},
        {"hitch", &OVFDM::parseHitch},
        {"tow", &OVFDM::parseTow},
        {"winch", &OVFDM::parseWinch},
        {"propeller", &OVFDM::parsePropeller},
        {"piston-engine", &OVFDM::parsePistonEngine},
        {"turbine-engine", &OVFDM::parseTurbineEngine},
        {"electric-engine", &OVFDM::parseElectricEngine},
        {"jet", &OVFDM::parseJet},
        {"thruster", &OVFDM::parseThruster},
        {"actionpt", &OVFDM::parseActionPt},
        {"dir", &OVFDM::parseDir},
        {"rotor", &OVFDM::parseRotor},
        {"rotorgear", &OVFDM::parseRotorgear},
        {"control-input", &OVFDM::parseControlInput},
        {"control-output", &OVFDM::parseControlOutput},
        {"control-setting", &OVFDM::parseControlSetting},
        {"control-speed", &OVFDM::parseControlSpeed},
    };
    return table;
}

void OVFDM::startElement(const char* name, const XMLAttributes& atts)
{
    ++_depth;
    // Counts every element of the description, nested or not, before it is looked up: number
    // 100000 is still accepted and the next one ends the load.
    if (++_elements > MAX_ELEMENTS)
        fatal(std::string("Torvik fatal: too many elements (at '") + name +
              "') in Torvik aircraft description");
    // _controlDepth is the depth of the latest control-input or control-output. An element opening
    // above that level means the group of controls has ended, so its axes and properties must not
    // be linked with later ones. With a wing at depth 2 and its controls at 3, sibling controls at
    // 3 keep the scope, and the next wing at 2 clears it. Links already stored in _axisProps stay.
    if (_depth < _controlDepth) {
        _scopeAxes.clear();
        _scopeProps.clear();
    }
    const auto& table = handlers();
    auto it = table.find(name);
    if (it == table.end())
        fatal(std::string("Unexpected tag '") + name + "' found in Torvik aircraft description");
    // The constructors know nothing of the description, so the tag name is added here for the
    // message. Handlers such as parseJet hold their new object in a unique_ptr until it is handed
    // over, which frees it if an exception passes through.
    try {
        (this->*(it->second))(name, atts);
    } catch (const zt_exception& e) {
        // A value the model's constructors refuse (a propeller of no radius,
        // an engine of no power).
        fatal(std::string("Torvik fatal: invalid value in element '") + name +
              "' of Torvik aircraft description: " + e.getMessage());
    }
}

// Only the depth is undone. The current object, wing section and configuration outlive their
// element, so a stall or control element acts on the object set last, whether it is nested inside
// that element or follows it.
void OVFDM::endElement(const char*) { --_depth; }

void OVFDM::endDocument() { validate(); }

void OVFDM::validate()
{
    // This has to wait for the end of the document, because a propeller is added before the engine
    // element that completes it is read. Entries whose getPropEngine gives null are passed over.
    // Simple thrusters are kept in _simpleJets and do not come up here.
    for (const auto& e : _engines) {
        PropEngine* pe = e->thruster->getPropEngine();
        if (pe && !pe->getEngine())
            fatal("Torvik fatal: propeller without an engine in Torvik aircraft description");
    }
}

// Wing strips and fuselage segments each become a surface of the model.
void OVFDM::countSurfaces(const char* element, double count, const char* what)
{
    // The total runs over all wings and fuselages together. At 19990, a fuselage of 10 segments
    // brings it to 20000 and passes; one more strip ends the load. The negated test also refuses a
    // total that has become NaN.
    _surfaces += count;
    if (!(_surfaces <= MAX_SURFACES))
        fatal(std::string("Torvik fatal: ") + element + " cut into too many " + what +
              " in Torvik aircraft description");
}

// --- current object ---------------------------------------------------------

void OVFDM::setCurrent(void* object, Kind kind)
{
    // The pointer is not owned and loses its type here, so object and kind must be set together:
    // the kind is what tells the readers below which cast is allowed.
    _currObj = object;
    _currKind = kind;
}

// Gives the object set last, provided it is of the wanted kind. A tow element after a hitch gets
// that hitch, whereas after a gear it ends the load instead of treating the gear as a hitch.
template <class T> T* OVFDM::current(Kind kind, const char* element, const char* what)
{
    if (!_currObj || _currKind != kind)
        fatal(std::string("Torvik fatal: element '") + element + "' needs " + what +
              " to act on in Torvik aircraft description");
    return static_cast<T*>(_currObj);
}

Thruster* OVFDM::currentThruster(const char* element)
{
    return current<Thruster>(Kind::THRUSTER, element, "a thruster");
}

PropEngine* OVFDM::currentPropEngine(const char* element)
{
    // The kind alone cannot decide, because propellers, jets and simple thrusters are all set as
    // THRUSTER; getPropEngine separates them. The kind must be tested before the cast, since the
    // pointer may belong to a wing or a gear.
    PropEngine* pe = _currKind == Kind::THRUSTER && _currObj
                         ? static_cast<Thruster*>(_currObj)->getPropEngine()
                         : nullptr;
    if (!pe)
        fatal(std::string("Torvik fatal: element '") + element +
              "' needs a propeller to act on in Torvik aircraft description");
    return pe;
}

// Returns the configuration opened last by parseConfig. Nothing resets it when that element ends,
// so this fails only when no approach or cruise has been read yet.
int OVFDM::currentConfig(const char* element)
{
    if (_currConfig == Configuration::NONE)
        fatal(std::string("Torvik fatal: element '") + element +
              "' needs an approach or cruise configuration in Torvik aircraft description");
    return _currConfig;
}

ControlMap::ObjectId OVFDM::currentId(const char* element, int type)
{
    // The control itself decides what kind of object it needs, and the current object must match
    // before an id is made from it.
    const Kind want = ControlMap::objectKindOf(type);
    if (!_currObj || _currKind != want)
        fatal(std::string("Torvik fatal: element '") + element + "' with control '" +
              ControlMap::controlName(type) + "' needs a " + kindName(want) +
              " to act on in Torvik aircraft description");
    ControlMap::ObjectId id;
    id.object = _currObj;
    // The wing and the tail are single objects with several sections, so the object pointer alone
    // does not say which section a control moves. This index, set by parseWing, does.
    id.subIndex = _wingSection;
    id.kind = _currKind;
    return id;
}

// Takes ownership of the thruster. Engines are numbered in the order they appear in the
// description, with propellers and jets sharing one sequence, so reordering them in a file changes
// which property branch each one uses. Simple thrusters take no number.
void OVFDM::addEngine(Thruster* t)
{
    auto e = std::make_unique<EngRec>();
    char buf[64];
    std::snprintf(buf, sizeof buf, "/engines/engine[%d]", _nextEngine++);
    e->prefix = buf;
    e->thruster.reset(t);
    _engines.push_back(std::move(e));
}

// --- airplane-level elements -----------------------------------------------

void OVFDM::parseAirplane(const char*, const XMLAttributes& a)
{
    float mass;
    if (!unitGroup(a, "mass", "mass-lbs", "mass-kg", LBS2KG, 1, &mass))
        fatal("Torvik fatal: missing attribute, airplane needs one of {mass-lbs, mass-kg}");
    // Every structural mass is scaled from the empty mass.
    if (!(mass > 0) || !std::isfinite(mass))
        fatal("Torvik fatal: airplane mass must be positive in Torvik aircraft description");
    _airplane.setEmptyWeight(mass);
    // The version has to be known before fuselages and wings are read, because parseFuselage and
    // parseWing consult it while parsing to choose the meaning of the midpoint and whether to
    // warn.
    if (const char* v = a.getValue("version")) _airplane.setVersion(v);
    if (_airplane.getVersion() < Version::TORVIK_VERSION_CURRENT)
        ZT_LOG(ZT_FLIGHT, ZT_DEV_ALERT,
               "This aircraft does not use the latest torvik configuration version.");
    _airplane.setCgMax(attrf(a, "cg-max", 0.3f));
    _airplane.setCgMin(attrf(a, "cg-min", 0.25f));
    float mtow;
    // The take-off weight is optional: without it setMTOW is not called and the airplane keeps its
    // own value.
    if (unitGroup(a, nullptr, "mtow-lbs", "mtow-kg", LBS2KG, 1, &mtow)) _airplane.setMTOW(mtow);
    if (a.hasAttribute("solver-mode")) _airplane.setSolverMode(attri(a, "solver-mode"));
}

void OVFDM::parseConfig(const char* name, const XMLAttributes& a)
{
    const bool approach = !std::strcmp(name, "approach");
    float speed;
    if (!unitGroup(a, "speed", "speed-kt", "speed-kmh", KTS2MPS, KMH2MPS, &speed))
        fatal(std::string("Torvik fatal: missing attribute, ") + name +
              " needs one of {speed-kt, speed-kmh}");
    float alt = 0;
    // The result is ignored on purpose, since the altitude may be left out and then stays 0.
    unitGroup(a, "alt", "alt-ft", "alt-m", FT2M, 1, &alt);
    const float glide = attrf(a, "glide-angle", 0) * DEG2RAD;
    // Only an approach reads an angle of attack; on a cruise element the attribute is ignored and
    // 0 is passed. The default fuel differs as well, 0.2 for approach and 0.5 for cruise.
    const float aoa = approach ? attrf(a, "aoa", 0) * DEG2RAD : 0;
    const float fuel = attrf(a, "fuel", approach ? 0.2f : 0.5f);
    // Remembered so that the solve-weight and control-setting elements that follow are filed under
    // this configuration.
    _currConfig = approach ? Configuration::APPROACH : Configuration::CRUISE;
    _airplane.setConfiguration(_currConfig, speed, alt, fuel, glide, aoa);
}

void OVFDM::parseSolveWeight(const char* name, const XMLAttributes& a)
{
    const int config = currentConfig(name);
    const int idx = attri(a, "idx");
    float kg;
    if (!unitGroup(a, "weight", "weight-lbs", "weight-kg", LBS2KG, 1, &kg))
        fatal("Torvik fatal: missing attribute, solve-weight needs one of {weight-lbs, weight-kg}");
    _airplane.addSolveWeight(config, idx, kg);
}

void OVFDM::parseCockpit(const char*, const XMLAttributes& a)
{
    float p[3];
    readPosition(a, p);
    _airplane.setPilotPos(p);
}

void OVFDM::parseFuselage(const char*, const XMLAttributes& a)
{
    float front[3], back[3];
    readVector(a, "ax", "ay", "az", front);
    readVector(a, "bx", "by", "bz", back);
    const float taper = attrf(a, "taper", 1);
    const float mid = attrf(a, "midpoint", 0.5f);
    const float cx = attrf(a, "cx", 1), cy = attrf(a, "cy", 1), cz = attrf(a, "cz", 1);
    const float idrag = attrf(a, "idrag", 1);
    const float width = attrf(a, "width");
    // The fuselage is cut into segments about as long as it is wide.
    if (!(width > 0) || !std::isfinite(width))
        fatal("Torvik fatal: fuselage width must be positive in Torvik aircraft description");
    float d[3];
    Math::sub3(front, back, d);
    // Limits a single fuselage to 10000 times its width, and as a negated test it also refuses a
    // ratio that is NaN. It comes before the division is rounded up and counted.
    if (!(Math::mag3(d) / width <= 10000))
        fatal("Torvik fatal: fuselage too long for its width in Torvik aircraft description");
    // Counted before the fuselage is built, so an excessive one costs nothing. A body 12 long and
    // 2.5 wide gives 4.8, which is rounded up to 5 segments.
    countSurfaces("fuselage", std::ceil(Math::mag3(d) / width), "segments");
    // Descriptions of the original version have their midpoint passed on as written, while for
    // later ones it is measured from the other end: 0.3 becomes 0.7. The default of 0.5 comes out
    // the same either way.
    const float m = _airplane.getVersion() == Version::TORVIK_VERSION_ORIGINAL ? mid : 1 - mid;
    _airplane.addFuselage(front, back, width, taper, m, cx, cy, cz, idrag);
}

void OVFDM::parseTank(const char*, const XMLAttributes& a)
{
    float p[3];
    readPosition(a, p);
    // The presence of the jet attribute selects the denser fuel; its value is not looked at. The
    // figures are pounds per gallon, converted to kilograms per cubic metre.
    const float density = (a.hasAttribute("jet") ? 6.72f : 6.0f) * LBG2KGM3;
    float cap;
    if (!unitGroup(a, "capacity", "capacity-lbs", "capacity-kg", LBS2KG, 1, &cap))
        fatal("Torvik fatal: missing attribute, tank needs one of {capacity-lbs, capacity-kg}");
    _airplane.addTank(p, cap, density);
}

void OVFDM::parseBallast(const char*, const XMLAttributes& a)
{
    float p[3];
    readPosition(a, p);
    _airplane.addBallast(p, massGroup(a, "mass", "ballast"));
}

void OVFDM::parseWeight(const char*, const XMLAttributes& a)
{
    float p[3];
    readPosition(a, p);
    // The record ties the property named in the file to the handle the airplane gave for this
    // weight, so that the property's value can be applied to the right one later.
    auto w = std::make_unique<WeightRec>();
    w->prop = requiredText(a, "mass-prop");
    w->size = attrf(a, "size", 0);
    w->handle = _airplane.addWeight(p, w->size);
    _weights.push_back(std::move(w));
}

// --- wings ------------------------------------------------------------------

void OVFDM::parseWing(const char* name, const XMLAttributes& a)
{
    const bool vstab = !std::strcmp(name, "vstab");
    const float length = attrf(a, "length");
    const float twist = attrf(a, "twist", 0) * DEG2RAD;
    const bool append = attrb(a, "append");

    float base[3] = {0, 0, 0};
    float chord = 0, incidence = 0;
    // For an appended section the position, chord and incidence stay 0 here, because addSection
    // continues from the section before it.
    if (!append) {
        readPosition(a, base);
        chord = attrf(a, "chord");
        incidence = attrf(a, "incidence", 0) * DEG2RAD;
    } else if (a.hasAttribute("x") || a.hasAttribute("y") || a.hasAttribute("z") ||
               a.hasAttribute("chord") || a.hasAttribute("incidence")) {
        ZT_LOG(ZT_FLIGHT, ZT_WARN,
               "Torvik warning: redundant attribute in wing definition \nwhen using <wing "
               "append=\"1\" ...> x, y, z, chord and incidence will be ignored. ");
    }
    const float sweep = attrf(a, "sweep", 0) * DEG2RAD;
    const float taper = attrf(a, "taper", 1);
    // A vstab stands upright unless told otherwise, hence its default of 90 degrees; the other
    // three tags, mstab included, default to a flat 0.
    const float dihedral = attrf(a, "dihedral", vstab ? 90.0f : 0.0f) * DEG2RAD;
    const float camber = attrf(a, "camber", 0);
    if (!_airplane.isVersionOrNewer(Version::TORVIK_VERSION_2017_2) && camber == 0)
        ZT_LOG(ZT_FLIGHT, ZT_DEV_WARN,
               "TORVIK warning: versions before 2017.2 are buggy for wings with camber=0");
    const float idrag = attrf(a, "idrag", 1);
    // A section of negative size would weigh a negative (or no) number.
    if (!(length >= 0) || !(chord >= 0) || !(taper >= 0) || !std::isfinite(length * chord * taper))
        fatal(std::string("Torvik fatal: ") + name +
              " length, chord and taper must not be negative in Torvik aircraft description");

    // The main wing and the tail are one object each, owned by the airplane, so repeated wing or
    // hstab elements add sections to the same object. Each vstab or mstab gets a new Wing, which
    // stab owns until the airplane takes it over.
    Wing* w;
    std::unique_ptr<Wing> stab;
    if (!std::strcmp(name, "wing")) {
        w = _airplane.getWing();
    } else if (!std::strcmp(name, "hstab")) {
        w = _airplane.getTail();
        if (a.hasAttribute("incidence-max-deg"))
            w->setIncidenceMax(attrf(a, "incidence-max-deg") * DEG2RAD);
        if (a.hasAttribute("incidence-min-deg"))
            w->setIncidenceMin(attrf(a, "incidence-min-deg") * DEG2RAD);
    } else {
        stab.reset(new Wing(&_airplane, !vstab));
        w = stab.get();
    }
    // An appended section continues the previous one; the first section of
    // a wing has none to continue.
    if (append && w->numSections() == 0)
        fatal(std::string("Torvik fatal: ") + name +
              " with append needs an earlier section of the same wing in Torvik aircraft "
              "description");
    // The index returned is kept because the stall, flap and control elements that follow refer to
    // this section through it. The induced drag factor is scaled by 0.7 on the way in, so the
    // default of 1 is passed as 0.7.
    _wingSection = w->addSection(base, chord, length, taper, sweep, dihedral, twist, camber,
                                 static_cast<float>(idrag * 0.7), incidence);
    // The strip count comes from the section itself and can be asked for only once it has been
    // added. It is checked before a new stabilizer is handed over, so a refused one is still freed
    // by stab.
    countSurfaces(name, w->sectionStripCount(_wingSection), "strips");
    if (stab) _airplane.addVStab(stab.release());

    float drag = attrf(a, "pdrag", 1);
    // If both attributes are given, effectiveness replaces pdrag.
    if (a.hasAttribute("effectiveness")) drag = attrf(a, "effectiveness");
    w->setSectionDrag(_wingSection, drag);

    // The Mach correction belongs to the whole wing and not to the section, so the last section
    // read decides: one without a flow attribute switches it off again. Any text other than
    // TRANSONIC leaves the wing's setting as it was.
    const char* flow = a.getValue("flow");
    if (!flow) {
        w->setMachCorrection(0);
    } else if (!std::strcmp(flow, "TRANSONIC")) {
        w->setMachCorrection(1);
        float mcrit = 0.6f;
        if (a.hasAttribute("mcrit")) {
            mcrit = attrf(a, "mcrit");
            // The critical Mach number must be above 0 and at most 1. Anything else is reported
            // and replaced by 0.6 rather than ending the load.
            if (!(mcrit > 0 && mcrit <= 1)) {
                ZT_LOG(ZT_FLIGHT, ZT_ALERT,
                       "Torvik warning: invalid input for critical mach number. Defaulting to "
                       "mcrit=0.6.");
                mcrit = 0.6f;
            }
        }
        w->setCriticalMach(mcrit);
    }
    setCurrent(w, Kind::WING);
}

void OVFDM::parseStall(const char* name, const XMLAttributes& a)
{
    Wing* w = current<Wing>(Kind::WING, name, "a wing section");
    const float aoa = attrf(a, "aoa") * DEG2RAD;
    const float width = attrf(a, "width", 2) * DEG2RAD;
    const float peak = attrf(a, "peak", 1.5f);
    w->setSectionStallParams(_wingSection, aoa, width, peak);
}

void OVFDM::parseFlap(const char* name, const XMLAttributes& a)
{
    Wing* w = current<Wing>(Kind::WING, name, "a wing section");
    const bool slat = !std::strcmp(name, "slat");
    // The last case can stand for the spoiler without a test, because the handler table sends only
    // these four tags here. A fifth tag mapped to this handler would need a case of its own.
    const int kind = slat ? Wing::SLAT
                   : !std::strcmp(name, "flap0") ? Wing::FLAP0
                   : !std::strcmp(name, "flap1") ? Wing::FLAP1
                                                 : Wing::SPOILER;
    const float start = attrf(a, "start");
    const float end = attrf(a, "end");
    float lift = 0, aoa = 0;
    // A slat must give aoa and the other three must give lift. The one that does not apply is
    // passed as 0 and is not read, even if the file contains it.
    if (slat)
        aoa = attrf(a, "aoa");
    else
        lift = attrf(a, "lift");
    const float drag = attrf(a, "drag");
    // The wing is cut into strips at these fractions of the section.
    if (!(start >= 0 && start <= end && end <= 1))
        fatal(std::string("Torvik fatal: ") + name +
              " start and end must lie in 0..1 in Torvik aircraft description");
    w->setFlapParams(_wingSection, kind, start, end, lift, drag, aoa);
}

// --- gear, hook, launch bar, tow --------------------------------------------

void OVFDM::parseGear(const char*, const XMLAttributes& a)
{
    auto g = std::make_unique<Gear>();
    float p[3];
    if (a.hasAttribute("wheel-x"))
        readVector(a, "wheel-x", "wheel-y", "wheel-z", p);
    else
        readPosition(a, p);
    g->setPosition(p);
    // Keeps the largest distance from the origin to any gear or to the reach of a hook, so it
    // grows as elements are read and does not depend on their order.
    _vehicleRadius = std::fmax(_vehicleRadius, Math::mag3(p));

    float up[3] = {0, 0, 1};
    if (a.hasAttribute("upx")) readVector(a, "upx", "upy", "upz", up);
    // The direction is made unit length before it is scaled, so the compression attribute alone
    // sets the travel: an up vector of (0, 0, 2) with a compression of 0.3 gives (0, 0, 0.3).
    normalized(up, "gear compression");
    float cmp[3];
    Math::mul3(attrf(a, "compression", 1), up, cmp);
    g->setCompression(cmp);

    float axle[3] = {0, 1, 0};
    if (a.hasAttribute("wheel-axle-x"))
        readVector(a, "wheel-axle-x", "wheel-axle-y", "wheel-axle-z", axle);
    g->setWheelAxle(axle);
    g->setWheelRadius(attrf(a, "wheel-radius", 0));
    g->setTyreRadius(attrf(a, "tyre-radius", 0));
    g->setBrake(Math::clamp(attrf(a, "skid", 0), 0, 1));
    g->setInitialLoad(attrf(a, "initial-load", 0));
    g->setStaticFriction(attrf(a, "sfric", 0.8f));
    g->setDynamicFriction(attrf(a, "dfric", 0.7f));
    g->setSpring(attrf(a, "spring", 1));
    g->setSpring2(attrf(a, "spring2", 0));
    g->setDamping(attrf(a, "damp", 1));
    // Set only when present, so that otherwise the gear keeps its own default; the same holds for
    // the other optional flags below.
    if (a.hasAttribute("on-water")) g->setOnWater(attrb(a, "on-water"));
    if (a.hasAttribute("on-solid")) g->setOnSolid(attrb(a, "on-solid"));
    if (a.hasAttribute("ignored-by-solver"))
        g->setIgnoreWhileSolving(attrb(a, "ignored-by-solver"));
    g->setSpringFactorNotPlaning(attrf(a, "spring-factor-not-planing", 1));
    g->setSpeedPlaning(attrf(a, "speed-planing", 0) * KTS2MPS);
    g->setReduceFrictionByExtension(attrf(a, "reduce-friction-by-extension", 0));
    if (a.hasAttribute("stiction")) g->setStiction(attrf(a, "stiction") != 0);
    if (a.hasAttribute("stiction-abs")) g->setStictionABS(attrf(a, "stiction-abs") != 0);

    // Must come before release, after which the smart pointer is null and there would be no object
    // to make current.
    setCurrent(g.get(), Kind::GEAR);
    _airplane.addGear(g.release());
}

void OVFDM::parseHook(const char*, const XMLAttributes& a)
{
    auto h = std::make_unique<Hook>();
    float p[3];
    readPosition(a, p);
    h->setPosition(p);
    const float length = attrf(a, "length", 1);
    h->setLength(length);
    // The hook can swing, so its full length is added to the distance of its mount whatever the
    // angle: a mount 5 from the origin with a length of 1 counts as 6.
    _vehicleRadius = std::fmax(_vehicleRadius, Math::mag3(p) + length);
    h->setDownAngle(attrf(a, "down-angle", 70) * DEG2RAD);
    h->setUpAngle(attrf(a, "up-angle", 0) * DEG2RAD);
    // The new hook becomes current before the model frees an earlier one, so the current pointer
    // does not go on pointing at a freed hook.
    setCurrent(h.get(), Kind::HOOK);
    _airplane.getModel()->addHook(h.release()); // replaces (and frees) an earlier hook
}

void OVFDM::parseLaunchbar(const char*, const XMLAttributes& a)
{
    auto l = std::make_unique<Launchbar>();
    float p[3];
    readPosition(a, p);
    l->setLaunchbarMount(p);
    // Each holdback coordinate falls back to that of the launch bar's mount on its own, so a file
    // may shift the holdback along one axis and leave out the other two.
    float hb[3] = {attrf(a, "holdback-x", p[0]), attrf(a, "holdback-y", p[1]),
                   attrf(a, "holdback-z", p[2])};
    l->setHoldbackMount(hb);
    l->setLength(attrf(a, "length", 1));
    l->setDownAngle(attrf(a, "down-angle", 45) * DEG2RAD);
    l->setUpAngle(attrf(a, "up-angle", -45) * DEG2RAD);
    l->setHoldbackLength(attrf(a, "holdback-length", 2));
    setCurrent(l.get(), Kind::LAUNCHBAR);
    _airplane.getModel()->addLaunchbar(l.release());
}

void OVFDM::parseHitch(const char*, const XMLAttributes& a)
{
    auto h = std::make_unique<Hitch>(requiredText(a, "name"));
    float p[3];
    readPosition(a, p);
    h->setPosition(p);
    if (a.hasAttribute("force-is-calculated-by-other"))
        h->setForceIsCalculatedByOther(attrb(a, "force-is-calculated-by-other"));
    setCurrent(h.get(), Kind::HITCH);
    _airplane.getModel()->addHitch(h.release());
}

void OVFDM::parseTow(const char* name, const XMLAttributes& a)
{
    Hitch* h = current<Hitch>(Kind::HITCH, name, "a hitch");
    // Only the attributes present are applied, so the rest keep the hitch's own values. A second
    // tow element for the same hitch changes just what it names.
    if (a.hasAttribute("length")) h->setTowLength(attrf(a, "length"));
    if (a.hasAttribute("elastic-constant")) h->setElastic(attrf(a, "elastic-constant"));
    if (a.hasAttribute("break-force")) h->setBreakForce(attrf(a, "break-force"));
    if (a.hasAttribute("weight-per-meter")) h->setWeightPerMeter(attrf(a, "weight-per-meter"));
    if (a.hasAttribute("mp-auto-connect-period"))
        h->setMpAutoConnectPeriod(attrf(a, "mp-auto-connect-period"));
}

void OVFDM::parseWinch(const char* name, const XMLAttributes& a)
{
    Hitch* h = current<Hitch>(Kind::HITCH, name, "a hitch");
    // Read in double precision and with defaults of 0, so the global position is set even when the
    // element gives none.
    const double pos[3] = {attrd(a, "x", 0), attrd(a, "y", 0), attrd(a, "z", 0)};
    h->setGlobalPosition(pos);
    if (a.hasAttribute("max-speed")) h->setMaxWinchSpeed(attrf(a, "max-speed"));
    if (a.hasAttribute("power")) h->setWinchPower(attrf(a, "power") * 1000);
    if (a.hasAttribute("max-force")) h->setWinchMaxForce(attrf(a, "max-force"));
    if (a.hasAttribute("initial-tow-length"))
        h->setWinchInitialTowLength(attrf(a, "initial-tow-length"));
    if (a.hasAttribute("max-tow-length")) h->setWinchMaxTowLength(attrf(a, "max-tow-length"));
    if (a.hasAttribute("min-tow-length")) h->setWinchMinTowLength(attrf(a, "min-tow-length"));
}

// --- engines and thrusters --------------------------------------------------

void OVFDM::parsePropeller(const char*, const XMLAttributes& a)
{
    // Holds the engine of the old form, in which the engine's attributes stand on the propeller
    // itself. Without eng-power it stays null and the propeller starts with no engine, which a
    // later engine element must supply or validate ends the load.
    std::unique_ptr<PistonEngine> legacy;
    if (a.hasAttribute("eng-power")) {
        ZT_LOG(ZT_FLIGHT, ZT_ALERT,
               "WARNING: Legacy engine definition in Torvik configuration file.  Please fix.");
        const float power = attrf(a, "eng-power") * HP2W;
        const float omega = attrf(a, "eng-rpm") * RPM2RAD;
        legacy.reset(new PistonEngine(power, omega));
        if (a.hasAttribute("displacement"))
            legacy->setDisplacement(attrf(a, "displacement") * CIN2CM);
        if (a.hasAttribute("compression")) legacy->setCompression(attrf(a, "compression"));
        if (a.hasAttribute("turbo-mul"))
            legacy->setTurboParams(attrf(a, "turbo-mul"),
                                   attrf(a, "wastegate-mp", 1000000) * INHG2PA);
    }
    float cg[3];
    readPosition(a, cg);
    const float mass = attrf(a, "mass") * LBS2KG;
    const float moment = attrf(a, "moment");
    const float radius = attrf(a, "radius");
    const float speed = attrf(a, "cruise-speed") * KTS2MPS;
    const float omega = attrf(a, "cruise-rpm") * RPM2RAD;
    const float power = attrf(a, "cruise-power") * HP2W;
    // The propeller is designed for its cruise point, so the air density is the standard one at
    // the cruise altitude. All the cruise attributes are required for that reason.
    const float rho = Atmosphere::standardDensity(attrf(a, "cruise-alt") * FT2M);

    Propeller* prop = new Propeller(radius, speed, omega, rho, power);
    // From here the engine unit holds both the propeller and the legacy engine, if there is one.
    // The plain prop pointer is still used below to set stops, take-off power and manual pitch.
    auto pe = std::make_unique<PropEngine>(prop, legacy.release(), moment);
    pe->setPosition(cg);
    prop->setStops(attrf(a, "fine-stop", 0.25f), attrf(a, "coarse-stop", 4));
    if (a.hasAttribute("takeoff-power")) {
        const float omega0 = attrf(a, "takeoff-rpm") * RPM2RAD;
        prop->setTakeoff(omega0, attrf(a, "takeoff-power") * HP2W);
    }
    // Giving max-rpm makes the propeller a variable one, and min-rpm is then required.
    if (a.hasAttribute("max-rpm")) {
        const float min = attrf(a, "min-rpm") * RPM2RAD;
        pe->setVariableProp(min, attrf(a, "max-rpm") * RPM2RAD);
    }
    if (attrb(a, "contra")) pe->setContraPair(true);
    if (a.hasAttribute("manual-pitch")) prop->setManualPitch();
    pe->setGearRatio(attrf(a, "gear-ratio", 1));

    // The model keeps a plain pointer, as thrusters stay the caller's, while _engines owns the
    // object. Releasing it comes last, since pe is null afterwards.
    _airplane.addThruster(pe.get(), mass, cg);
    setCurrent(pe.get(), Kind::THRUSTER);
    addEngine(pe.release());
}

void OVFDM::parsePistonEngine(const char* name, const XMLAttributes& a)
{
    PropEngine* pe = currentPropEngine(name);
    const float power = attrf(a, "eng-power") * HP2W;
    const float omega = attrf(a, "eng-rpm") * RPM2RAD;
    auto eng = std::make_unique<PistonEngine>(power, omega);
    if (a.hasAttribute("displacement")) eng->setDisplacement(attrf(a, "displacement") * CIN2CM);
    if (a.hasAttribute("compression")) eng->setCompression(attrf(a, "compression"));
    if (a.hasAttribute("min-throttle")) eng->setMinThrottle(attrf(a, "min-throttle"));
    // The lag is read only along with turbo-mul, so a turbo-lag without it has no effect. The
    // default wastegate pressure is set far above any real manifold pressure.
    if (a.hasAttribute("turbo-mul")) {
        const float mul = attrf(a, "turbo-mul");
        eng->setTurboParams(mul, attrf(a, "wastegate-mp", 1000000) * INHG2PA);
        eng->setTurboLag(attrf(a, "turbo-lag", 2));
    }
    if (a.hasAttribute("supercharger")) eng->setSupercharger(attrb(a, "supercharger"));
    // The propeller takes the engine over once it is fully set up, so an invalid attribute earlier
    // in this handler frees it and leaves the propeller as it was.
    pe->setEngine(eng.release());
}

void OVFDM::parseTurbineEngine(const char* name, const XMLAttributes& a)
{
    PropEngine* pe = currentPropEngine(name);
    const float power = attrf(a, "eng-power") * HP2W;
    const float omega = attrf(a, "eng-rpm") * RPM2RAD;
    const float alt = attrf(a, "alt") * FT2M;
    const float flat = attrf(a, "flat-rating") * HP2W;
    auto eng = std::make_unique<TurbineEngine>(power, omega, alt, flat);
    // The N2 range is set as a whole: giving n2-low-idle makes n2-high-idle and n2-max required,
    // and without it the engine keeps its own range.
    if (a.hasAttribute("n2-low-idle")) {
        const float max = attrf(a, "n2-max");
        const float high = attrf(a, "n2-high-idle");
        eng->setN2Range(attrf(a, "n2-low-idle"), high, max);
    }
    if (a.hasAttribute("bsfc")) eng->setBSFC(attrf(a, "bsfc") * BSFC2SI);
    pe->setEngine(eng.release());
}

void OVFDM::parseElectricEngine(const char* name, const XMLAttributes& a)
{
    PropEngine* pe = currentPropEngine(name);
    // Kv is written in rpm per volt and turned into radians per second per volt, so 1000 becomes
    // about 104.7.
    const float kv = attrf(a, "Kv") * RPM2RAD;
    const float voltage = attrf(a, "voltage");
    const float rm = attrf(a, "Rm");
    pe->setEngine(new ElectricEngine(voltage, kv, rm));
}

void OVFDM::parseJet(const char*, const XMLAttributes& a)
{
    auto j = std::make_unique<Jet>();
    float p[3];
    readPosition(a, p);
    const float mass = massGroup(a, "mass", "jet");
    // The thrusts are written in pounds of force and passed on in newtons, so 1000 becomes about
    // 4448. The afterburner defaults to 0.
    const float ab = attrf(a, "afterburner", 0) * LBF2N;
    j->setMaxThrust(attrf(a, "thrust") * LBF2N, ab);
    j->setMaxRotation(attrf(a, "rotate", 0) * DEG2RAD);
    j->setReverseThrust(attrf(a, "reverse", 0.2f));
    const float n1i = attrf(a, "n1-idle", 55), n1m = attrf(a, "n1-max", 102);
    const float n2i = attrf(a, "n2-idle", 73), n2m = attrf(a, "n2-max", 103);
    j->setRPMs(n1i, n1m, n2i, n2m);
    j->setTSFC(attrf(a, "tsfc", 0.8f));
    j->setATSFC(attrf(a, "atsfc", 0));
    if (a.hasAttribute("egt")) j->setEGT(attrf(a, "egt"));
    if (a.hasAttribute("epr")) j->setEPR(attrf(a, "epr"));
    if (a.hasAttribute("exhaust-speed")) j->setVMax(attrf(a, "exhaust-speed") * KTS2MPS);
    if (a.hasAttribute("spool-time")) j->setSpooling(attrf(a, "spool-time"));
    j->setPosition(p);
    _airplane.addThruster(j.get(), mass, p);
    setCurrent(j.get(), Kind::THRUSTER);
    addEngine(j.release());
}

void OVFDM::parseThruster(const char* name, const XMLAttributes& a)
{
    auto j = std::make_unique<SimpleJet>();
    float p[3], v[3];
    readPosition(a, p);
    j->setPosition(p);
    readVector(a, "vx", "vy", "vz", v);
    normalized(v, name);
    j->setDirection(v);
    j->setThrust(attrf(a, "thrust") * LBF2N);
    // A simple thruster adds no mass to the airplane. It is kept in _simpleJets, not in _engines,
    // so it gets no engine number or property prefix.
    _airplane.addThruster(j.get(), 0, p);
    setCurrent(j.get(), Kind::THRUSTER);
    _simpleJets.push_back(std::move(j));
}

void OVFDM::parseActionPt(const char* name, const XMLAttributes& a)
{
    Thruster* t = currentThruster(name);
    float p[3];
    readPosition(a, p);
    // Moves the point where the thrust acts. The mass registered through addThruster is not
    // touched here and stays where the thruster element put it.
    t->setPosition(p);
}

void OVFDM::parseDir(const char* name, const XMLAttributes& a)
{
    Thruster* t = currentThruster(name);
    float d[3];
    // The x, y and z read here are a direction and not a place; the reader is shared because the
    // attribute names are the same.
    readPosition(a, d);
    normalized(d, name);
    t->setDirection(d);
}

// --- rotors -----------------------------------------------------------------

void OVFDM::parseRotor(const char*, const XMLAttributes& a)
{
    auto r = std::make_unique<Rotor>();
    float v[3];
    readPosition(a, v);
    r->setBase(v);
    readVector(a, "nx", "ny", "nz", v);
    r->setNormal(v);
    readVector(a, "fx", "fy", "fz", v);
    r->setForward(v);

    r->setMaxCyclicail(attrf(a, "maxcyclicail", 7.6f));
    r->setMaxCyclicele(attrf(a, "maxcyclicele", 4.94f));
    r->setMinCyclicail(attrf(a, "mincyclicail", -7.6f));
    r->setMinCyclicele(attrf(a, "mincyclicele", -4.94f));
    r->setMaxCollective(attrf(a, "maxcollective", 15.8f));
    r->setMinCollective(attrf(a, "mincollective", -0.2f));
    r->setDiameter(attrf(a, "diameter", 10.2f));
    r->setWeightPerBlade(attrf(a, "weightperblade", 44));
    r->setNumberOfBlades(attrf(a, "numblades", 4));
    r->setRelBladeCenter(attrf(a, "relbladecenter", 0.7f));
    r->setDynamic(attrf(a, "dynamic", 0.7f));
    r->setDelta3(attrf(a, "delta3", 0));
    r->setDelta(attrf(a, "delta", 0));
    r->setTranslift(attrf(a, "translift", 0.05f));
    r->setC2(attrf(a, "dragfactor", 1));
    r->setStepspersecond(attrf(a, "stepspersecond", 120));
    r->setPhi0(attrf(a, "phi0", 0) * ROTOR_DEG);
    r->setRPM(attrf(a, "rpm", 424));
    r->setRelLenHinge(attrf(a, "rellenflaphinge", 0.07f));
    r->setAlpha0(attrf(a, "flap0", -5) * ROTOR_DEG);
    r->setAlphamin(attrf(a, "flapmin", -15) / 180 * 3.1415927f);
    r->setAlphamax(attrf(a, "flapmax", 15) * ROTOR_DEG);
    r->setAlpha0factor(attrf(a, "flap0factor", 1));
    r->setTeeterdamp(attrf(a, "teeterdamp", 0.0001f));
    r->setMaxteeterdamp(attrf(a, "maxteeterdamp", 1000));
    r->setRelLenTeeterHinge(attrf(a, "rellenteeterhinge", 0.01f));
    r->setBalance(attrf(a, "balance", 1));
    r->setMinTiltYaw(attrf(a, "mintiltyaw", 0));
    r->setMinTiltPitch(attrf(a, "mintiltpitch", 0));
    r->setMinTiltRoll(attrf(a, "mintiltroll", 0));
    r->setMaxTiltYaw(attrf(a, "maxtiltyaw", 0));
    r->setMaxTiltPitch(attrf(a, "maxtiltpitch", 0));
    r->setMaxTiltRoll(attrf(a, "maxtiltroll", 0));
    r->setTiltCenterX(attrf(a, "tiltcenterx", 0));
    r->setTiltCenterY(attrf(a, "tiltcentery", 0));
    r->setTiltCenterZ(attrf(a, "tiltcenterz", 0));
    r->setDownwashFactor(attrf(a, "downwashfactor", 1));
    // The setter is called only for a true value; otherwise the rotor keeps its own sense of
    // rotation.
    if (attrb(a, "ccw")) r->setCcw(1);
    if (attrb(a, "sharedflaphinge")) r->setSharedFlapHinge(true);
    if (const char* n = a.getValue("name")) r->setName(n);

    // The position in this list is the index given to setAlphaoutput: 0 to 3 for the alpha
    // outputs, 4 for cone, 5 for yaw and 6 for roll. The order must not change, and the loop's
    // bound of 7 must match the list's length.
    static const char* const outputs[] = {"alphaout0", "alphaout1", "alphaout2", "alphaout3",
                                          "coneout", "yawout", "rollout"};
    for (int i = 0; i < 7; ++i)
        if (const char* n = a.getValue(outputs[i])) r->setAlphaoutput(i, n);

    r->setPitchA(attrf(a, "pitch-a", 10));
    r->setPitchB(attrf(a, "pitch-b", 10));
    r->setForceAtPitchA(attrf(a, "forceatpitch-a", 3000));
    r->setPowerAtPitch0(attrf(a, "poweratpitch-0", 300));
    r->setPowerAtPitchB(attrf(a, "poweratpitch-b", 3000));
    if (attrb(a, "notorque")) r->setNotorque(1);

    // Pairs the attribute name in the file with the rotor's parameter name. Both are matched as
    // exact text, so vortex-state_c3 has to be written with its underscore. Parameters that the
    // file leaves out keep the rotor's own values.
    static const char* const params[][2] = {
        {"translift-ve", "translift_ve"},
        {"translift-maxfactor", "translift_maxfactor"},
        {"ground-effect-constant", "ground_effect_constant"},
        {"vortex-state-lift-factor", "vortex_state_lift_factor"},
        {"vortex-state-c1", "vortex_state_c1"},
        {"vortex-state-c2", "vortex_state_c2"},
        {"vortex-state_c3", "vortex_state_c3"},
        {"vortex-state-e1", "vortex_state_e1"},
        {"vortex-state-e2", "vortex_state_e2"},
        {"twist", "twist"},
        {"number-of-segments", "number_of_segments"},
        {"number-of-parts", "number_of_parts"},
        {"rel-len-where-incidence-is-measured", "rel_len_where_incidence_is_measured"},
        {"chord", "chord"},
        {"taper", "taper"},
        {"airfoil-incidence-no-lift", "airfoil_incidence_no_lift"},
        {"rel-len-blade-start", "rel_len_blade_start"},
        {"incidence-stall-zero-speed", "incidence_stall_zero_speed"},
        {"incidence-stall-half-sonic-speed", "incidence_stall_half_sonic_speed"},
        {"lift-factor-stall", "lift_factor_stall"},
        {"stall-change-over", "stall_change_over"},
        {"drag-factor-stall", "drag_factor_stall"},
        {"airfoil-lift-coefficient", "airfoil_lift_coefficient"},
        {"airfoil-drag-coefficient0", "airfoil_drag_coefficient0"},
        {"airfoil-drag-coefficient1", "airfoil_drag_coefficient1"},
        {"cyclic-factor", "cyclic_factor"},
        {"rotor-correction-factor", "rotor_correction_factor"},
    };
    for (const auto& p : params)
        if (a.hasAttribute(p[0])) r->setParameter(p[1], attrf(a, p[0]));
    // Every part of the rotor sums its blade over the segments each step.
    if (a.hasAttribute("number-of-segments") &&
        !(attrf(a, "number-of-segments") <= MAX_ROTOR_SEGMENTS))
        fatal("Torvik fatal: rotor number-of-segments too large in Torvik aircraft description");

    setCurrent(r.get(), Kind::ROTOR);
    _airplane.getModel()->getRotorgear()->addRotor(r.release());
}

void OVFDM::parseRotorgear(const char*, const XMLAttributes& a)
{
    // The rotor gear is a member of the model and exists without this element, so nothing is
    // created or handed over here. Reading the element applies its parameters and marks the gear
    // as in use.
    Rotorgear* rg = _airplane.getModel()->getRotorgear();
    setCurrent(rg, Kind::ROTORGEAR);
    static const char* const params[][2] = {
        {"max-power-engine", "max_power_engine"},
        {"engine-prop-factor", "engine_prop_factor"},
        {"torvikdragfactor", "torvikdragfactor"},
        {"torvikliftfactor", "torvikliftfactor"},
        {"max-power-rotor-brake", "max_power_rotor_brake"},
        {"rotorgear-friction", "rotorgear_friction"},
        {"engine-accel-limit", "engine_accel_limit"},
    };
    for (const auto& p : params)
        if (a.hasAttribute(p[0])) rg->setParameter(p[1], attrf(a, p[0]));
    rg->setInUse(1);
}

// --- controls ---------------------------------------------------------------

void OVFDM::parseControlInput(const char* name, const XMLAttributes& a)
{
    // Marks the level of this group of controls, which startElement compares with the depth of
    // later elements to know when the group has ended.
    _controlDepth = _depth;
    const std::string control = requiredText(a, "control");
    const int type = ControlMap::getControlByName(control);
    const std::string axis = requiredText(a, "axis");
    const ControlMap::ObjectId id = currentId(name, type);

    // These three options go by presence alone, unlike attributes read with attrb, so invert="0"
    // inverts as well.
    int opt = 0;
    if (a.hasAttribute("split")) opt |= ControlMap::OPT_SPLIT;
    if (a.hasAttribute("invert")) opt |= ControlMap::OPT_INVERT;
    if (a.hasAttribute("square")) opt |= ControlMap::OPT_SQUARE;

    // Without a mapping in the file, the source and destination ranges are both the control's own
    // range. Giving src0 replaces all four values, so src1, dst0 and dst1 are then required.
    float src0 = ControlMap::rangeMin(type), src1 = ControlMap::rangeMax(type);
    float dst0 = src0, dst1 = src1;
    if (a.hasAttribute("src0")) {
        src0 = attrf(a, "src0");
        src1 = attrf(a, "src1");
        dst0 = attrf(a, "dst0");
        dst1 = attrf(a, "dst1");
    }
    _airplane.addControl(axis, type, id, opt, src0, src1, dst0, dst1);

    // Links each axis to the properties that show the same control within this group. The link is
    // made by whichever element comes second: this handler adds the properties already seen, and
    // parseControlOutput adds the axes already seen, so inputs and outputs may come in any order.
    _scopeAxes[control].insert(axis);
    for (const std::string& prop : _scopeProps[control]) _axisProps[axis].insert(prop);
}

void OVFDM::parseControlOutput(const char* name, const XMLAttributes& a)
{
    _controlDepth = _depth;
    const std::string control = requiredText(a, "control");
    const int type = ControlMap::getControlByName(control);
    const std::string prop = requiredText(a, "prop");
    auto out = std::make_unique<ControlOutput>();
    out->handle = _airplane.getControlMap()->getOutputHandle(currentId(name, type), type);
    out->prop = OutputNode::global(prop.c_str());
    out->control = type;
    const char* side = a.getValue("side");
    // The output follows the left side unless side is exactly "right"; a missing or different
    // value counts as left.
    out->left = !(side && !std::strcmp(side, "right"));
    out->min = attrf(a, "min", ControlMap::rangeMin(type));
    out->max = attrf(a, "max", ControlMap::rangeMax(type));
    _controlOutputs.push_back(std::move(out));

    // The counterpart of the linking in parseControlInput. With an input from axis A read first
    // and an output to property P for the same control now, P is added to the properties of A.
    _scopeProps[control].insert(prop);
    for (const std::string& axis : _scopeAxes[control]) _axisProps[axis].insert(prop);
}

void OVFDM::parseControlSetting(const char* name, const XMLAttributes& a)
{
    // Needs an approach or cruise read earlier, since the setting fixes an axis for that
    // configuration alone. A missing value means 0.
    const int config = currentConfig(name);
    _airplane.addControlSetting(config, requiredText(a, "axis"), attrf(a, "value", 0));
}

void OVFDM::parseControlSpeed(const char* name, const XMLAttributes& a)
{
    const int type = ControlMap::getControlByName(requiredText(a, "control"));
    ControlMap* map = _airplane.getControlMap();
    // The handle is looked up by object and control, just as parseControlOutput does. This handler
    // leaves _controlDepth and the scope maps alone, so a control-speed element takes no part in
    // linking axes with properties.
    const int handle = map->getOutputHandle(currentId(name, type), type);
    map->setTransitionTime(handle, attrf(a, "transition-time", 0));
}

} // namespace torvik
