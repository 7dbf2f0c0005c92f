// The host interface of the aircraft description loader: the property
// handles and static outputs made once the aircraft is solved, and each step
// the inputs read from the host's property tree, the model stepped and its
// state, engines and fuel written back.
#include "OVFDM.hxx"

#include <cmath>
#include <string>

#include <zentor/props/props.hxx>

#include "Engine.hxx"
#include "HostProperties.hxx"
#include "Jet.hxx"
#include "Math.hxx"
#include "Propeller.hxx"
#include "Rotor.hxx"
#include "Surface.hxx"
#include "Thruster.hxx"
#include "Turbulence.hxx"
#include "Units.hxx"

namespace torvik {

namespace {

using units::LBS2KG;

// Falls back to def when the handle is empty, so a property that could not be resolved reads as a
// default instead of being dereferenced.
float nodeFloat(const OutputNode& n, float def = 0)
{
    return n ? n.get()->getFloatValue(def) : def;
}
// Does nothing on an empty handle. The per-step code relies on this to write engine values without
// checking which of them the engine kind has.
void setNode(const OutputNode& n, float v)
{
    if (n) n.get()->setFloatValue(v);
}
void setNodeBool(const OutputNode& n, bool v)
{
    if (n) n.get()->setBoolValue(v);
}

} // namespace

// Needs a finished aircraft, because it reads tank fills, densities and thruster counts from it.
// The handle lists are cleared before they are refilled, so a second call does not double them,
// and an existing turbulence object is kept.
void OVFDM::initProperties()
{
    if (!_turb) _turb.reset(new Turbulence(10, 0));
    Surface::resetIdCounter();
    _turbMag = OutputNode::global("/environment/turbulence/magnitude-norm");
    _turbRate = OutputNode::global("/environment/turbulence/rate-hz");
    _root = OutputNode::global("/fdm/torvik");

    _gross = _root.child("gross-weight-lbs");
    if (_gross) {
        // The second path is made an alias of the first, so one write per step serves readers of
        // both.
        OutputNode alias = OutputNode::global("/torvik/gross-weight-lbs");
        if (alias) alias.get()->alias(_gross.get());
    }
    _root.setInt("config-version", _airplane.getVersion());
    if (_root) {
        OutputNode model = _root.child("model");
        model.setFloat("cg-x-min", _airplane.getCGHardLimitAft());
        model.setFloat("cg-x-max", _airplane.getCGHardLimitFront());
    }
    _cgX = _root.child("cg-x-m");
    _cgY = _root.child("cg-y-m");
    _cgZ = _root.child("cg-z-m");
    _cgMac = _root.child("cg-x-mac");
    static const char* const xyz[] = {"x", "y", "z"};
    const OutputNode vel = _root.child("velocities"), acc = _root.child("accelerations");
    for (int i = 0; i < 3; ++i) {
        _vel[i] = vel.child((std::string("v-") + xyz[i]).c_str());
        _rot[i] = vel.child((std::string("vrot-") + xyz[i]).c_str());
        _acc[i] = acc.child((std::string("a-") + xyz[i]).c_str());
        _racc[i] = acc.child((std::string("arot-") + xyz[i]).c_str());
    }

    // Comes before the tank loop, which publishes the fills as starting levels. With no such
    // property the fraction is 1.
    _airplane.setFuelFraction(globalGetValue("/sim/fuel-fraction", 1));

    _engineProps.clear();
    for (size_t i = 0; i < _engines.size(); ++i) {
        const OutputNode n = OutputNode::globalIndexed("engines/engine", static_cast<int>(i));
        // One record per entry of _engines, at the same index. Only handles that suit the engine
        // kind are filled in; a PropEngine may also have no engine, hence the tests on e.
        EngineProps p;
        p.running = n.child("running");
        p.cranking = n.child("cranking");
        p.propThrust = n.child("prop-thrust");
        p.thrustLbs = n.child("thrust-lbs");
        p.fuelFlow = n.child("fuel-flow-gph");
        Thruster* t = _engines[i]->thruster.get();
        if (PropEngine* pe = t->getPropEngine()) {
            p.rpm = n.child("rpm");
            p.torque = n.child("torque-ftlb");
            Engine* e = pe->getEngine();
            if (e && e->getPistonEngine()) {
                p.mpOsi = n.child("mp-osi");
                p.mpInhg = n.child("mp-inhg");
                p.egt = n.child("egt-degf");
                p.oilTemp = n.child("oil-temperature-degf");
                p.boost = n.child("boost-gauge-inhg");
            } else if (e && e->getTurbineEngine()) {
                p.n2 = n.child("n2");
            }
        }
        if (t->getJet()) {
            p.n1 = n.child("n1");
            p.n2 = n.child("n2");
            p.epr = n.child("epr");
            p.egt = n.child("egt-degf");
        }
        _engineProps.push_back(p);
    }

    // Counted by the airplane's thrusters, not by _engines, because step() pairs these records
    // with getThruster(i).
    _fuelProps.clear();
    for (int i = 0; i < _airplane.numThrusters(); ++i) {
        const OutputNode n = OutputNode::globalIndexed("engines/engine", i);
        _fuelProps.push_back(FuelProps{n.child("out-of-fuel"), n.child("fuel-consumed-lbs")});
    }

    _tankLevels.clear();
    for (int i = 0; i < _airplane.numTanks(); ++i) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "/consumables/fuel/tank[%d]/level-lbs", i);
        // The starting level has to be written here: step() copies these properties back into the
        // tanks, and a level left at zero would empty them.
        globalSetFloat(buf, _airplane.getTankFill(i) * 2.2046227f);
        _tankLevels.push_back(OutputNode::global(buf));
        const float density = _airplane.getTankDensity(i);
        std::snprintf(buf, sizeof buf, "/consumables/fuel/tank[%d]/density-ppg", i);
        globalSetFloat(buf, density * 0.0083454056f);
        std::snprintf(buf, sizeof buf, "/consumables/fuel/tank[%d]/capacity-gal_us", i);
        // Capacity in kg over density in kg/m³ gives cubic metres, and 264.17 turns those into US
        // gallons. For example 72 kg at 720 kg/m³ is 0.1 m³, or about 26.4 gallons.
        const float gal = _airplane.getTankCapacity(i) * 264.17203f;
        globalSetFloat(buf, static_cast<float>(gal / static_cast<double>(density)));
    }

    // Without a root node, or with the flag unset, the gear starts down; only a true flag leaves
    // the host's gear setting untouched.
    const bool external = _root && _root.get()->getBoolValue("respect-external-gear-state", false);
    if (!external) globalSetBool("/controls/gear/gear-down", true);

    _airplane.getModel()->setTurbulence(_turb.get());
}

// Inputs go first and outputs last, so the published values reflect this step's controls, fuel
// state and tank masses. The fuel loops are also bounded by the handle lists and therefore do
// nothing before initProperties().
void OVFDM::step(float dt)
{
    readInputs(dt);
    _airplane.updateGearDrag();

    for (int i = 0; i < _airplane.numThrusters() && i < static_cast<int>(_fuelProps.size()); ++i) {
        Thruster* t = _airplane.getThruster(i);
        const FuelProps& f = _fuelProps[i];
        // A missing out-of-fuel handle counts as having fuel.
        const bool out = f.outOfFuel && f.outOfFuel.get()->getBoolValue();
        t->setFuelState(!out);
        // Adds this step's burn to a running total in pounds: 0.1 kg/s over 0.01 s adds about
        // 0.0022. The tank fills do not come from this total; they are read from the level
        // properties below.
        if (f.consumed) {
            const float burnt = t->getFuelFlow() * (dt * 2.20462275f);
            f.consumed.get()->setDoubleValue(f.consumed.get()->getDoubleValue() + burnt);
        }
    }
    for (int i = 0; i < _airplane.numTanks() && i < static_cast<int>(_tankLevels.size()); ++i)
        if (_tankLevels[i]) _airplane.setTankFill(i, nodeFloat(_tankLevels[i]) * LBS2KG);
    // Must follow the loop above, so that the masses are loaded from the new fills.
    _airplane.loadFuelMasses();

    updateEngineProperties(dt);
}

// Pulls turbulence, control, weight and rpm properties into the model. Missing control and weight
// properties read as 0.
void OVFDM::readInputs(float dt)
{
    if (_turb) {
        _turb->setMagnitude(nodeFloat(_turbMag));
        _turb->update(dt, nodeFloat(_turbRate));
    }

    ControlMap* map = _airplane.getControlMap();
    // Keep this order: reset, then set every input, then apply once with dt.
    map->reset();
    for (int i = 0; i < map->numProperties(); ++i)
        map->setInput(i, globalGetValue(map->getPropertyName(i).c_str(), 0));
    map->applyControls(dt);

    for (const auto& w : _weights)
        _airplane.setWeight(w->handle, globalGetValue(w->prop.c_str(), 0) * LBS2KG);

    for (const auto& e : _engines) {
        PropEngine* pe = e->thruster->getPropEngine();
        if (!pe) continue;
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s/rpm", e->prefix.c_str());
        // Converts rpm to rad/s. A missing property gives the default of 500 rpm, about 52.4
        // rad/s.
        pe->setOmega(globalGetValue(buf, 500) * 0.104719758f);
    }
}

// Publishes mass, motion, control, rotor and engine values, converting units on the way out. dt is
// used only by the smoothed jet gauges at the end.
void OVFDM::updateEngineProperties(float dt)
{
    Model* model = _airplane.getModel();
    RigidBody* body = model->getBody();
    setNode(_gross, body->getTotalMass() * 2.20462275f);
    setNode(_cgX, body->cg()[0]);
    setNode(_cgY, body->cg()[1]);
    setNode(_cgZ, body->cg()[2]);
    setNode(_cgMac, _airplane.getCGMAC());

    if (State* s = model->getState()) {
        float v[3];
        const float* vectors[] = {s->v, s->rot, s->acc, s->racc};
        OutputNode* nodes[] = {_vel, _rot, _acc, _racc};
        for (int k = 0; k < 4; ++k) {
            // The state's vectors are multiplied by the orientation matrix first, so the
            // properties hold rotated components, not the stored ones.
            Math::vmul33(s->orient, vectors[k], v);
            for (int i = 0; i < 3; ++i) setNode(nodes[k][i], v[i]);
        }
    }

    const ControlMap* map = _airplane.getControlMap();
    for (const auto& o : _controlOutputs) {
        const float v = o->left ? map->getOutputLeft(o->handle) : map->getOutputRight(o->handle);
        const float lo = ControlMap::rangeMin(o->control), hi = ControlMap::rangeMax(o->control);
        // Maps the control's own range linearly onto min..max. With a range of -1..1 and an output
        // of 0..10, a value of 0.5 becomes 0.75 of the span, or 7.5. Nothing is clamped here.
        setNode(o->prop, (v - lo) / (hi - lo) * (o->max - o->min) + o->min);
    }

    Rotorgear* rg = model->getRotorgear();
    char path[300];
    float value;
    for (int i = 0; i < rg->getNumRotors(); ++i) {
        Rotor* r = rg->getRotor(i);
        // The returned k is the position to continue from, and 0 ends the loop. Entries with an
        // empty path are skipped.
        for (int k = r->getPropertyOutput(0, path, &value); k; k = r->getPropertyOutput(k, path, &value))
            if (path[0]) globalSetFloat(path, value);
        const int n = r->numRotorparts();
        // Samples at most four parts, q apart: 8 parts give 0, 2, 4, 6, while 3 parts give 0, 1,
        // 2. The minimum of 1 keeps q from being zero for small rotors.
        const int q = n / 4 > 0 ? n / 4 : 1;
        for (int j = 0; j < 4 && j * q < n; ++j) {
            Rotorpart* rp = r->getRotorpart(j * q);
            for (int k = 0; k < 2; ++k) {
                const char* name = rp->getAlphaoutputName(k);
                if (name && name[0]) globalSetFloat(name, rp->getAlphaoutput(k));
            }
        }
    }
    for (int k = rg->getPropertyOutput(0, path, &value); k; k = rg->getPropertyOutput(k, path, &value))
        if (path[0]) globalSetFloat(path, value);

    // The first tank's density serves every engine's flow conversion; 1 avoids dividing by zero
    // when there are no tanks.
    const float density = _airplane.numTanks() > 0 ? _airplane.getTankDensity(0) : 1;
    for (size_t i = 0; i < _engines.size() && i < _engineProps.size(); ++i) {
        Thruster* t = _engines[i]->thruster.get();
        const EngineProps& p = _engineProps[i];
        setNodeBool(p.running, t->isRunning());
        setNodeBool(p.cranking, t->isCranking());
        float thrust[3];
        t->getThrust(thrust);
        float lbs = static_cast<float>(Math::mag3(thrust) * 0.224961504644);
        // The magnitude has no sign, so the x component supplies it and reverse thrust shows as
        // negative.
        if (thrust[0] < 0) lbs = -lbs;
        setNode(p.propThrust, lbs);
        setNode(p.thrustLbs, lbs);
        // From kg/s to US gallons per hour: 0.01 kg/s at 720 kg/m³ is 0.05 m³/h, about 13.2.
        setNode(p.fuelFlow, t->getFuelFlow() / density * 3600 * 264.172028f);

        if (PropEngine* pe = t->getPropEngine()) {
            setNode(p.rpm, pe->getOmega() * 9.54929638f);
            Engine* e = pe->getEngine();
            if (e) setNode(p.torque, e->getTorque() * 0.737562418f);
            if (e && e->getPistonEngine()) {
                PistonEngine* pi = e->getPistonEngine();
                setNode(p.mpOsi, pi->getMP() * 0.000295299804f);
                setNode(p.mpInhg, pi->getMP() * 0.000295299804f);
                setNode(p.egt, pi->getEGT() * 1.8f - 459.4f);
                setNode(p.oilTemp, pi->getOilTemp() * 1.8f - 459.4f);
                setNode(p.boost, pi->getBoost() * 0.000295299804f);
            } else if (e && e->getTurbineEngine()) {
                setNode(p.n2, e->getTurbineEngine()->getN2());
            }
        }
        if (Jet* j = t->getJet()) {
            setNode(p.n1, j->getN1());
            setNode(p.n2, j->getN2());
            setNode(p.epr, j->getEPR());
            setNode(p.egt, j->getEGT() * 1.8f - 459.4f);
            // Where N1 stands between idle and maximum: 0 at idle, 1 at maximum. All three gauges
            // below chase this value.
            const float r = (j->getRawN1() - j->getN1Idle()) / (j->getN1Max() - j->getN1Idle());
            const OutputNode n = OutputNode::globalIndexed("engines/engine", static_cast<int>(i));
            if (n) {
                const struct { const char* name; float rate; } lags[] = {
                    {"oilp-norm", dt / 3}, {"oilt-norm", dt / 30}, {"itt-norm", dt}};
                for (const auto& lag : lags) {
                    const float old = n.get()->getFloatValue(lag.name, 0);
                    // Each gauge closes the fraction k of its gap per step, with time constants of
                    // 3, 30 and 1 seconds. At dt 0.3 oil pressure moves a tenth of the way. The
                    // clamp stops a long step from overshooting the target.
                    const float k = std::fmax(0.0f, std::fmin(1.0f, lag.rate));
                    n.setFloat(lag.name, old + k * (r - old));
                }
            }
        }
    }
}

// Calls cb once per distinct axis and property pair, in sorted order by axis and then property. An
// axis without outputs produces no call.
void OVFDM::visitAxisOutputs(
    const std::function<void(const std::string&, const std::string&)>& cb) const
{
    for (const auto& axis : _axisProps)
        for (const std::string& prop : axis.second) cb(axis.first, prop);
}

} // namespace torvik
