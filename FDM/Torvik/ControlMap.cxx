/*
 * Routes named input values to the setters of engines, gear, wings, rotors and other parts.
 * addMapping links a property to an output, creating either when it is new; setInput then stores a
 * scaled value in each mapping of that property, and applyControls sums the mappings per output,
 * limits the rate and calls drive. Inputs therefore have no effect on the parts until the next
 * applyControls. Outputs own the mappings, while properties hold plain pointers to them, so a
 * mapping must not be removed from its output alone.
 */
#include "ControlMap.hxx"

#include <cmath>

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
#include "Thruster.hxx"
#include "Wing.hxx"

namespace torvik {

namespace {

// The range does not clamp anything here: applyControls uses its width to turn a transition time
// into a rate, and drive has its own limits.
struct ControlInfo {
    const char* name;
    float min, max;
};

// Indexed by control type, so the rows must keep the order of ControlType. A missing row would
// still compile but leave a null name at the end, which findControl would then compare against.
const ControlInfo kControls[ControlMap::NUM_CONTROLS] = {
    {"THROTTLE", 0, 1},
    {"MIXTURE", 0, 1},
    {"CONDLEVER", 0, 1},
    {"STARTER", 0, 1},
    {"MAGNETOS", 0, 3},
    {"ADVANCE", 0, 1},
    {"REHEAT", 0, 1},
    {"PROP", 0, 1},
    {"BRAKE", 0, 1},
    {"STEER", -1, 1},
    {"EXTEND", 0, 1},
    {"HEXTEND", 0, 1},
    {"LEXTEND", 0, 1},
    {"LACCEL", 0, 1},
    {"INCIDENCE", -0.34906584f, 0.34906584f},
    {"FLAP0", -1, 1},
    {"FLAP1", -1, 1},
    {"SLAT", 0, 1},
    {"SPOILER", 0, 1},
    {"VECTOR", 0, 1},
    {"FLAP0EFFECTIVENESS", 1, 10},
    {"FLAP1EFFECTIVENESS", 1, 10},
    {"BOOST", 0, 1},
    {"CASTERING", 0, 1},
    {"PROPPITCH", 0, 1},
    {"PROPFEATHER", 0, 1},
    {"COLLECTIVE", -1, 1},
    {"CYCLICAIL", -1, 1},
    {"CYCLICELE", -1, 1},
    {"ROTORGEARENGINEON", 0, 1},
    {"TILTYAW", 0, 1},
    {"TILTPITCH", 0, 1},
    {"TILTROLL", 0, 1},
    {"ROTORBRAKE", 0, 1},
    {"ROTORENGINEMAXRELTORQUE", 0, 1},
    {"ROTORRELTARGET", 0, 1},
    {"ROTORBALANCE", 0, 1},
    {"REVERSE_THRUST", 0, 1},
    {"WASTEGATE", 0, 1},
    {"WINCHRELSPEED", -1, 1},
    {"HITCHOPEN", 0, 1},
    {"PLACEWINCH", 0, 1},
    {"FINDAITOW", 0, 1},
};

// Types travel as plain ints, so the lookups below check them before indexing the table.
bool valid(int type) { return type >= 0 && type < ControlMap::NUM_CONTROLS; }

} // namespace

ControlMap::ControlMap() {}
ControlMap::~ControlMap() {}

int ControlMap::findControl(const std::string& name)
{
    // The match is exact, including case.
    for (int i = 0; i < NUM_CONTROLS; ++i)
        if (name == kControls[i].name) return i;
    return -1;
}

int ControlMap::getControlByName(const std::string& name)
{
    int type = findControl(name);
    if (type < 0)
        fatal("Unrecognized control type '" + name + "' in Torvik aircraft description.");
    return type;
}

// An invalid type yields an empty name and the range 0 to 1 instead of reading outside the table.
const char* ControlMap::controlName(int type) { return valid(type) ? kControls[type].name : ""; }
float ControlMap::rangeMin(int type) { return valid(type) ? kControls[type].min : 0; }
float ControlMap::rangeMax(int type) { return valid(type) ? kControls[type].max : 1; }

// drive compares this with the kind stored in the output before using the object pointer. A new
// control type needs an entry here as well as in drive; otherwise it maps to NONE and an output
// registered with a real kind is skipped.
ControlMap::ObjectKind ControlMap::objectKindOf(int type)
{
    switch (type) {
    case THROTTLE: case MIXTURE: case CONDLEVER: case STARTER: case MAGNETOS: case ADVANCE:
    case REHEAT: case PROP: case VECTOR: case BOOST: case PROPPITCH: case PROPFEATHER:
    case REVERSE_THRUST: case WASTEGATE:
        return THRUSTER;
    case BRAKE: case STEER: case EXTEND: case CASTERING:
        return GEAR;
    case HEXTEND:
        return HOOK;
    case LEXTEND: case LACCEL:
        return LAUNCHBAR;
    case INCIDENCE: case FLAP0: case FLAP1: case SLAT: case SPOILER: case FLAP0EFFECTIVENESS:
    case FLAP1EFFECTIVENESS:
        return WING;
    case COLLECTIVE: case CYCLICAIL: case CYCLICELE: case TILTYAW: case TILTPITCH:
    case TILTROLL: case ROTORBALANCE:
        return ROTOR;
    case ROTORGEARENGINEON: case ROTORBRAKE: case ROTORENGINEMAXRELTORQUE: case ROTORRELTARGET:
        return ROTORGEAR;
    case WINCHRELSPEED: case HITCHOPEN: case PLACEWINCH: case FINDAITOW:
        return HITCH;
    default:
        return NONE;
    }
}

// Finds or creates. A handle is the position in the list, and entries are only ever appended, so
// handles stay valid.
int ControlMap::propertyHandle(const std::string& name)
{
    for (size_t i = 0; i < _properties.size(); ++i)
        if (_properties[i].name == name) return static_cast<int>(i);
    _properties.push_back(Property{name, {}});
    return static_cast<int>(_properties.size()) - 1;
}

ControlMap::Output* ControlMap::getOutput(const ObjectId& id, int type)
{
    // Object, sub-index and type identify an output; the kind is not compared, so the kind given
    // on the first request stays in force.
    for (auto& o : _outputs)
        if (o->id.object == id.object && o->id.subIndex == id.subIndex && o->type == type)
            return o.get();
    auto o = std::make_unique<Output>();
    // Must be read before the push, so that the index equals the output's position and works as
    // its handle.
    o->index = static_cast<int>(_outputs.size());
    o->type = type;
    o->id = id;
    _outputs.push_back(std::move(o));
    return _outputs.back().get();
}

int ControlMap::getOutputHandle(const ObjectId& id, int type) { return getOutput(id, type)->index; }

void ControlMap::addMapping(const std::string& prop, int type, const ObjectId& id, int options,
                            float src0, float src1, float dst0, float dst1)
{
    // Mappings for the same object, sub-index and type share one output and add up there.
    Output* out = getOutput(id, type);
    auto m = std::make_unique<Mapping>();
    m->index = static_cast<int>(out->maps.size());
    m->options = options;
    m->src0 = src0;
    m->src1 = src1;
    m->dst0 = dst0;
    m->dst1 = dst1;
    // The pointer has to be taken before the move below empties m. It stays valid as the vectors
    // grow, because the mapping itself lives on the heap.
    _properties[propertyHandle(prop)].inputs.push_back(m.get());
    out->maps.push_back(std::move(m));
}

void ControlMap::setTransitionTime(int handle, float seconds)
{
    // Seconds to cross the control's full range; zero or less means no limit. The handle must come
    // from getOutputHandle, as it is not checked.
    _outputs[handle]->transitionTime = seconds;
}

void ControlMap::setInput(int handle, float value)
{
    // Unknown handles are ignored, so a caller may pass -1 for a property it does not have.
    if (handle < 0 || handle >= numProperties()) return;
    for (Mapping* m : _properties[handle].inputs) {
        // An empty source range has no scale: it maps everything to dst0.
        const float span = m->src1 - m->src0;
        if (span == 0) {
            m->value = m->dst0;
            continue;
        }
        // The source range may run downwards, so its ends are sorted for the clamp only. With
        // source 1 to 0 and destination 0 to 1, an input of 0.25 gives (0.25 - 1) / -1 = 0.75.
        const float lo = m->src0 < m->src1 ? m->src0 : m->src1;
        const float hi = m->src0 < m->src1 ? m->src1 : m->src0;
        const float v = Math::clamp(value, lo, hi);
        m->value = (v - m->src0) / span * (m->dst1 - m->dst0) + m->dst0;
    }
}

void ControlMap::reset()
{
    // Clears the mapped values but not the outputs' left and right positions, so an output with a
    // transition time moves back gradually over the following applyControls calls.
    for (auto& o : _outputs)
        for (auto& m : o->maps) m->value = 0;
}

void ControlMap::applyControls(float dt)
{
    for (auto& op : _outputs) {
        Output& o = *op;
        float l = 0, r = 0;
        for (auto& m : o.maps) {
            float v = m->value;
            // Multiplying by the magnitude keeps the sign: -0.5 becomes -0.25.
            if (m->options & OPT_SQUARE) v = v * std::fabs(v);
            if (m->options & OPT_INVERT) v = -v;
            l += v;
            // A split mapping raises the left side and lowers the right. A plain 0.5 plus a split
            // 0.3 gives 0.8 left and 0.2 right.
            r = (m->options & OPT_SPLIT) ? r - v : r + v;
        }
        if (o.transitionTime > 0) {
            // Largest step for this call. A control ranging from -1 to 1 with a 4 s transition
            // moves at most 2 * 0.1 / 4 = 0.05 when dt is 0.1.
            const float h = (rangeMax(o.type) - rangeMin(o.type)) * dt / o.transitionTime;
            if (std::fabs(l - o.left) > h) l = o.left + (l > o.left ? h : -h);
            if (std::fabs(r - o.right) > h) r = o.right + (r > o.right ? h : -h);
        }
        // Kept as the starting point for the next rate limit. These are the sums before any clamp
        // in drive, and getOutputLeft and getOutputRight report them.
        o.left = l;
        o.right = r;
        drive(o, l, r);
    }
}

void ControlMap::drive(const Output& o, float l, float r)
{
    void* obj = o.id.object;
    // The pointer carries no type, so a kind that does not fit the control would make the casts
    // below address the wrong class.
    if (!obj || o.id.kind != objectKindOf(o.type)) return;
    // All casts start from the same pointer, but only the one matching the kind may be used; each
    // case below picks it by control type.
    Thruster* thr = static_cast<Thruster*>(obj);
    Gear* gear = static_cast<Gear*>(obj);
    Wing* wing = static_cast<Wing*>(obj);
    Rotor* rotor = static_cast<Rotor*>(obj);
    Rotorgear* rotorgear = static_cast<Rotorgear*>(obj);
    Hitch* hitch = static_cast<Hitch*>(obj);
    Engine* eng = nullptr;
    PropEngine* prop = nullptr;
    Jet* jet = nullptr;
    // These calls go through the thruster pointer, so they must wait for the kind check. The cases
    // test the results for null, which lets a control be mapped to a thruster without that engine
    // type.
    if (o.id.kind == THRUSTER) {
        eng = thr->getEngine();
        prop = thr->getPropEngine();
        jet = thr->getJet();
    }

    switch (o.type) {
    // Negative throttle down to -1 is passed on, although the control's table range starts at 0.
    case THROTTLE: thr->setThrottle(Math::clamp(l, -1, 1)); break;
    case MIXTURE: thr->setMixture(Math::clamp(l, 0, 1)); break;
    case CONDLEVER:
        if (eng && eng->getTurbineEngine()) eng->getTurbineEngine()->setCondLever(l);
        break;
    case STARTER: thr->setStarter(l != 0); break;
    // The cast drops the fraction, so 2.9 selects 2.
    case MAGNETOS: if (prop) prop->setMagnetos(static_cast<int>(l)); break;
    case ADVANCE: if (prop) prop->setAdvance(l); break;
    case REHEAT: if (jet) jet->setReheat(l); break;
    // Accepted as a control type but drives nothing.
    case PROP: break;
    case BRAKE: gear->setBrake(Math::clamp(l, 0, 1)); break;
    case STEER: gear->setRotation(l); break;
    case EXTEND: gear->setExtension(Math::clamp(l, 0, 1)); break;
    case HEXTEND: static_cast<Hook*>(obj)->setExtension(l); break;
    case LEXTEND: static_cast<Launchbar*>(obj)->setExtension(l); break;
    case LACCEL: static_cast<Launchbar*>(obj)->setAcceleration(l); break;
    case INCIDENCE: wing->setIncidence(l); break;
    case FLAP0: wing->setControlPos(Wing::FLAP0, l, r); break;
    case FLAP1: wing->setControlPos(Wing::FLAP1, l, r); break;
    // Slats move together: both sides get the left value, so a split mapping has no differential
    // effect.
    case SLAT: wing->setControlPos(Wing::SLAT, l, l); break;
    case SPOILER: wing->setControlPos(Wing::SPOILER, l, r); break;
    case VECTOR: if (jet) jet->setRotation(l); break;
    case FLAP0EFFECTIVENESS: wing->setFlapEffectiveness(0, l); break;
    case FLAP1EFFECTIVENESS: wing->setFlapEffectiveness(1, l); break;
    case BOOST: if (eng) eng->setBoost(l); break;
    case CASTERING: gear->setCastering(l != 0); break;
    case PROPPITCH: if (prop) prop->setPropPitch(l); break;
    case PROPFEATHER: if (prop) prop->setPropFeather(static_cast<int>(l)); break;
    case COLLECTIVE: rotor->setCollective(l); break;
    case CYCLICAIL: rotor->setCyclicail(l); break;
    case CYCLICELE: rotor->setCyclicele(l); break;
    // Truncated to a whole number first, so 0.9 still counts as 0.
    case ROTORGEARENGINEON: rotorgear->setEngineOn(static_cast<float>(static_cast<int>(l))); break;
    case TILTYAW: rotor->setTiltYaw(l); break;
    case TILTPITCH: rotor->setTiltPitch(l); break;
    case TILTROLL: rotor->setTiltRoll(l); break;
    case ROTORBRAKE: rotorgear->setRotorBrake(l); break;
    case ROTORENGINEMAXRELTORQUE: rotorgear->setRotorEngineMaxRelTorque(l); break;
    case ROTORRELTARGET: rotorgear->setRotorRelTarget(l); break;
    case ROTORBALANCE: rotor->setRotorBalance(l); break;
    // Any nonzero sum switches it on, however small or negative.
    case REVERSE_THRUST: if (jet) jet->setReverse(l != 0); break;
    case WASTEGATE:
        if (eng && eng->getPistonEngine()) eng->getPistonEngine()->setWastegate(l);
        break;
    case WINCHRELSPEED: hitch->setWinchRelSpeed(l); break;
    case HITCHOPEN: hitch->setOpen(l != 0); break;
    case PLACEWINCH: hitch->setWinchPositionAuto(l != 0); break;
    case FINDAITOW: hitch->findBestAIObject(l != 0, false); break;
    default: break;
    }
}

} // namespace torvik
