/*
 * Collects the parts of an aircraft, builds a Model of point masses, surfaces, thrusters and gears
 * from them, and trims the result. Parts have to be added before compile(), which scales the
 * structure to the empty weight, fits the gear springs and then runs the trim solver if there is
 * both a wing and a tail, or the rotorcraft setup otherwise. The solver works by repeated
 * measurement: setupState() computes the forces of one configuration, readForces() and
 * pitchAccel() read them from the body, and small steps in angle or elevator give the slopes for
 * the next correction. Errors travel through _failureMsg.
 */
#include "Airplane.hxx"

#include <cmath>
#include <cstdio>

#include "Atmosphere.hxx"
#include "Gear.hxx"
#include "HostProperties.hxx"
#include "Math.hxx"
#include "Surface.hxx"
#include "Thruster.hxx"
#include "Wing.hxx"

namespace torvik {

namespace {

const float kArcMinute = 0.0002909f;
const float kTenDegrees = 0.17453293f;
const char* const kElevatorTrim = "/controls/flight/elevator-trim";

// Shared by all aircraft in the process, so the warning is printed once in total.
int convergenceWarnings = 0;

void orientFromAoA(float aoa, float* o)
{
    const float c = std::cos(aoa), s = std::sin(aoa);
    const float m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int i = 0; i < 9; ++i) o[i] = m[i];
}

void setStandardAir(Thruster* t, float altitude)
{
    t->setAir(Atmosphere::standardTemperature(altitude), Atmosphere::standardPressure(altitude),
              Atmosphere::standardDensity(altitude));
}

// The value is a factor, not just a flag: setWeight passes 0 or 1, while updateGearDrag passes the
// gear extension.
void setDragSwitches(Surface* s, float on)
{
    s->setDragCoefficient(on);
    s->setSideDrag(on);
    s->setLiftCoefficient(on);
}

} // namespace

Airplane::Airplane()
{
    for (int i = 0; i < 4; ++i) _config[i].id = i;
}

Airplane::~Airplane()
{
    // Fuselage, weight and gear surfaces are all listed in _surfs, so this frees each one once;
    // the pointers in Fuselage, WeightRec and GearRec must not be deleted as well. Thrusters are
    // left alone because the airplane does not own them.
    for (Surface* s : _surfs) delete s;
    for (auto& g : _gears) delete g->gear;
    for (Wing* w : _vstabs) delete w;
    delete _wing;
    delete _tail;
}

// --- building ---------------------------------------------------------------

Wing* Airplane::getWing()
{
    if (!_wing) _wing = new Wing(this, true);
    return _wing;
}

Wing* Airplane::getTail()
{
    if (!_tail) _tail = new Wing(this, true);
    return _tail;
}

void Airplane::addVStab(Wing* wing) { _vstabs.push_back(wing); }

void Airplane::addFuselage(const float* front, const float* back, float width, float taper,
                           float mid, float cx, float cy, float cz, float idrag)
{
    auto f = std::make_unique<Fuselage>();
    Math::set3(front, f->front);
    Math::set3(back, f->back);
    f->width = width;
    f->taper = taper;
    f->mid = mid;
    f->cx = cx;
    f->cy = cy;
    f->cz = cz;
    f->idrag = idrag;
    _fuselages.push_back(std::move(f));
}

void Airplane::addGear(Gear* gear)
{
    auto g = std::make_unique<GearRec>();
    g->gear = gear;
    _gears.push_back(std::move(g));
}

void Airplane::addTank(const float* pos, float capacity, float density)
{
    auto t = std::make_unique<Tank>();
    Math::set3(pos, t->pos);
    t->cap = capacity;
    t->fill = capacity;
    t->density = density;
    _tanks.push_back(std::move(t));
}

void Airplane::addThruster(Thruster* thruster, float mass, const float* cg)
{
    auto t = std::make_unique<ThrustRec>();
    t->thruster = thruster;
    t->mass = mass;
    Math::set3(cg, t->cg);
    _thrusters.push_back(std::move(t));
}

// Returns the index into _weights that setWeight and addSolveWeight expect, not the body's mass
// handle. The mass starts at 0, and the surface area is the square of size, so size 2 gives 4.
int Airplane::addWeight(const float* pos, float size)
{
    auto w = std::make_unique<WeightRec>();
    w->handle = _model.getBody()->addMass(0, pos);
    w->surf = new Surface(this, pos, size * size);
    _model.addSurface(w->surf);
    _surfs.push_back(w->surf);
    _weights.push_back(std::move(w));
    return static_cast<int>(_weights.size()) - 1;
}

// The mass goes into the body at once, ahead of the structure, so compile's scaling loop does not
// touch it; compile subtracts the sum in _ballast from the empty weight instead.
void Airplane::addBallast(const float* pos, float mass)
{
    _model.getBody()->addMass(mass, pos, true);
    _ballast += mass;
}

void Airplane::addSolveWeight(int config, int index, float mass)
{
    _solveWeights.push_back(SolveWeight{config, index, mass});
}

void Airplane::addContactPoint(const float* pos)
{
    auto c = std::make_unique<ContactRec>();
    Math::set3(pos, c->p);
    _contacts.push_back(std::move(c));
}

// config indexes _config without a check, so it must be one of the four slots. The approach
// orientation is fixed here, since setupState does not recompute it.
void Airplane::setConfiguration(int config, float speed, float altitude, float fuel,
                                float glideAngle, float aoa)
{
    Configuration& c = _config[config];
    c.id = config;
    c.speed = speed;
    c.altitude = altitude;
    c.fuel = fuel;
    c.glideAngle = glideAngle;
    c.aoa = aoa;
    orientFromAoA(aoa, c.state.orient);
}

ControlSetting* Airplane::newSetting(int config, const std::string& prop, float value)
{
    // Settings are held by pointer, so an address given to a configuration or kept in a member
    // stays valid when the vector grows. An empty property name gives handle -1: such a setting
    // stores a value but drives no control.
    _settings.push_back(std::make_unique<ControlSetting>());
    ControlSetting* s = _settings.back().get();
    s->handle = prop.empty() ? -1 : _controlMap.propertyHandle(prop);
    s->value = value;
    if (config != Configuration::NONE) _config[config].controls.push_back(s);
    return s;
}

void Airplane::addControl(const std::string& prop, int type, const ControlMap::ObjectId& id,
                          int options, float src0, float src1, float dst0, float dst1)
{
    _controlMap.addMapping(prop, type, id, options, src0, src1, dst0, dst1);
    // The tail is recognised by its address, so getTail() must have been called before the mapping
    // is added for the solver to use this property.
    if (type == ControlMap::INCIDENCE && _tail && id.object == _tail)
        setTailIncidenceControl(prop);
}

void Airplane::setTailIncidenceControl(const std::string& prop)
{
    // Each setting sits in one configuration's list, so the same property needs two objects, and
    // the solver has to write both when it probes the tail.
    _tailIncidence = newSetting(Configuration::APPROACH, prop, 0);
    _tailIncidenceCopy = newSetting(Configuration::CRUISE, prop, 0);
}

void Airplane::setElevatorControl(const std::string& prop)
{
    _approachElevator = newSetting(Configuration::APPROACH, prop, 0);
}

void Airplane::addControlSetting(int config, const std::string& prop, float value)
{
    newSetting(config, prop, value);
}

void Airplane::setPilotPos(const float* p) { Math::set3(p, _pilotPos); }
void Airplane::getPilotPos(float* out) const { Math::set3(_pilotPos, out); }

// --- running ----------------------------------------------------------------

void Airplane::applyControlSettings(const std::vector<ControlSetting*>& controls)
{
    _controlMap.reset();
    for (const ControlSetting* s : controls)
        if (s->handle >= 0) _controlMap.setInput(s->handle, s->value);
    _controlMap.applyControls(1000000);
}

void Airplane::setWeight(int handle, float mass)
{
    WeightRec& w = *_weights[handle];
    _model.getBody()->setMass(w.handle, mass);
    setDragSwitches(w.surf, mass != 0 ? 1.0f : 0.0f);
}

void Airplane::setFuelFraction(float fraction)
{
    for (auto& t : _tanks) {
        t->fill = fraction * t->cap;
        if (t->handle >= 0) _model.getBody()->setMass(t->handle, t->fill);
    }
}

void Airplane::loadFuelMasses()
{
    for (auto& t : _tanks)
        if (t->handle >= 0) _model.getBody()->setMass(t->handle, t->fill);
}

void Airplane::updateGearDrag()
{
    for (auto& g : _gears)
        if (g->surf) setDragSwitches(g->surf, g->gear->getExtension());
}

void Airplane::applySolveWeights(int config)
{
    // Clearing first keeps the load of the previous configuration out of this one. If two entries
    // name the same index, the later one wins, because setWeight replaces the mass.
    for (size_t i = 0; i < _weights.size(); ++i) setWeight(static_cast<int>(i), 0);
    for (const SolveWeight& sw : _solveWeights)
        if (sw.config == config && sw.idx >= 0 && sw.idx < static_cast<int>(_weights.size()))
            setWeight(sw.idx, sw.wgt);
}

void Airplane::setOrientationFromAoA(Configuration& c) { orientFromAoA(c.aoa, c.state.orient); }

void Airplane::setupState(int id)
{
    Configuration& c = _config[id];
    // The solver changes the cruise aoa, so that orientation is rebuilt on each call; the approach
    // keeps the one from setConfiguration.
    if (id != Configuration::APPROACH) setOrientationFromAoA(c);

    State& s = c.state;
    s.pos[0] = 0;
    s.pos[1] = 0;
    s.pos[2] = 1;
    s.v[0] = c.speed * std::cos(c.glideAngle);
    s.v[1] = 0;
    s.v[2] = -c.speed * std::sin(c.glideAngle);
    for (int i = 0; i < 3; ++i) s.rot[i] = s.acc[i] = s.racc[i] = 0;
    _model.setState(&s);
    _model.atmosphere().setStandard(c.altitude);

    applyControlSettings(c.controls);

    float wind[3], negv[3];
    Math::mul3(-1, s.v, negv);
    Math::vmul33(s.orient, negv, wind);

    for (auto& t : _tanks) {
        t->fill = c.fuel * t->cap;
        if (t->handle >= 0) _model.getBody()->setMass(t->handle, t->fill);
    }
    applySolveWeights(id);

    for (auto& t : _thrusters) {
        t->thruster->setWind(wind);
        setStandardAir(t->thruster, c.altitude);
    }
    for (int i = 0; i < _model.numThrusters(); ++i) _model.getThruster(i)->stabilize();

    // Has to follow applyControlSettings, since the gear extension it reads may be driven by a
    // control of this configuration.
    updateGearDrag();

    RigidBody* body = _model.getBody();
    body->recalc();
    body->reset();
    _model.initIteration();
    _model.calcForces(&s);
}

// Turns the body's acceleration out of aircraft axes and multiplies it by c.weight, so the outputs
// are net forces along x and z, not pure drag and lift. A body without mass gives 0.
void Airplane::readForces(const Configuration& c, float* drag, float* lift)
{
    const RigidBody* body = _model.getBody();
    const float m = body->getTotalMass();
    float a[3] = {0, 0, 0};
    if (m > 0) {
        float f[3];
        Math::mul3(1 / m, body->getForce(), f);
        Math::tmul33(c.state.orient, f, a);
    }
    *drag = a[0] * c.weight;
    *lift = a[2] * c.weight;
}

float Airplane::pitchAccel(const Configuration& c)
{
    float alpha[3], out[3];
    _model.getBody()->getAngularAccel(alpha);
    Math::tmul33(c.state.orient, alpha, out);
    return out[1];
}

float Airplane::checkConvergence(float prev, float current)
{
    // A step that nearly reverses the last one means the tail is swinging around the solution.
    // With prev 0.004 and current -0.004 the product is negative and the sum 0, so the step
    // shrinks to -0.004 * 0.004 = -0.000016 and keeps its sign.
    if (prev * current < 0 && std::fabs(current + prev) < 0.01f) {
        if (convergenceWarnings++ == 0)
            std::fprintf(stderr, "Torvik warning: possible convergence problem.\n");
        current = current < 1 ? current * std::fabs(current) : std::sqrt(current);
    }
    return current;
}

// --- compile ----------------------------------------------------------------

float Airplane::compileWing(Wing* w)
{
    w->compile();
    float tip[3];
    w->getTip(tip);
    addContactPoint(tip);
    if (w->isMirrored()) {
        tip[1] = -tip[1];
        addContactPoint(tip);
    }
    std::vector<Surface*> surfaces;
    // The weight is in relative units, which compile scales to the empty weight.
    float weight = w->addToModel(surfaces, *_model.getBody());
    for (Surface* s : surfaces) _model.addSurface(s);
    return weight;
}

float Airplane::compileFuselage(Fuselage& f)
{
    addContactPoint(f.front);
    addContactPoint(f.back);

    float d[3];
    Math::sub3(f.front, f.back, d);
    const float len = Math::mag3(d);
    if (len == 0) {
        _failureMsg = "Zero length fuselage";
        return 0;
    }
    const float wid = f.width;
    // Rounding up keeps segments no longer than the width: length 10 and width 3 give 4 segments
    // of 2.5, each with segWgt 10 * 3 / 4 = 7.5 before tapering.
    const int segs = static_cast<int>(std::ceil(len / wid));
    const float segWgt = len * wid / segs;
    const bool v1 = isVersionOrNewer(TORVIK_VERSION_32);

    float x[3], y[3], z[3];
    Math::mul3(1 / len, d, x);
    // For a fuselage along (1, 0, 0), y becomes (0, 0, 1) and z becomes (0, 1, 0). The rows are
    // stored in the order x, z, y, so orient is then the identity.
    const float yaxis[3] = {0, 1, 0};
    Math::cross3(x, yaxis, y);
    Math::unit3(y, y);
    Math::cross3(y, x, z);
    const float orient[9] = {x[0], x[1], x[2], z[0], z[1], z[2], y[0], y[1], y[2]};

    float weight = 0;
    for (int j = 0; j < segs; ++j) {
        // Segment centres counted from the back, so frac lies strictly between 0 and 1. Hence mid
        // 0 never takes the first branch and mid 1 never takes the second, and neither divides by
        // zero.
        const float frac = (j + 0.5f) / segs;
        float scale;
        if (f.mid > frac) {
            scale = frac / f.mid * (1 - f.taper) + f.taper;
        } else {
            const float t = (frac - f.mid) * (1 - f.taper) / (1 - f.mid);
            // With v1 the scale falls from 1 at mid to taper at the front: taper 0.2, mid 0.5 and
            // frac 0.75 give t = 0.4 and a scale of 0.6.
            scale = v1 ? 1 - t : t + f.taper;
        }
        float pos[3];
        Math::mul3(frac, d, pos);
        Math::add3(f.back, pos, pos);

        const float area = segWgt * scale;
        // A taper that drives the cross-section below zero gives no mass.
        const float mass = area > 0 ? area * std::sqrt(area) : 0;
        weight += mass;
        _model.getBody()->addMass(mass, pos, true);

        // With v1 the area stays geometric and cx goes into the drag coefficient, so that
        // applyDragFactor can scale drag alone; otherwise cx is folded into the area.
        Surface* s = new Surface(this, pos, v1 ? area : area * f.cx);
        s->setOrientation(orient);
        const float e = v1 ? 0.5f : len / wid;
        if (v1) s->setDragCoefficient(f.cx);
        s->setSideDrag(e * f.cy);
        s->setLiftCoefficient(e * f.cz);
        s->setInducedDrag(f.idrag);
        _model.addSurface(s);
        f.surfs.push_back(s);
        _surfs.push_back(s);
    }
    return weight;
}

void Airplane::compileGear(GearRec& g)
{
    Gear* gear = g.gear;
    float pos[3], cmp[3];
    gear->getPosition(pos);
    gear->getCompression(cmp);
    // The surface sits halfway along the compression travel, lowered by both radii. Its size
    // follows from the travel: 0.2 gives a side of 0.6 and an area of 0.36.
    for (int i = 0; i < 3; ++i) pos[i] += cmp[i] / 2;
    pos[2] -= gear->getTyreRadius() + gear->getWheelRadius();
    const float side = 3 * Math::mag3(cmp);
    g.surf = new Surface(this, pos, side * side);
    _model.addGear(gear);
    _model.addSurface(g.surf);
    _surfs.push_back(g.surf);
}

void Airplane::compileContactPoints()
{
    const float m = _model.getBody()->getTotalMass();
    // A linear spring of 490 per unit of mass carries the whole aircraft at 9.8 / 490 = 0.02 of
    // travel, well inside the 0.2 allowed. The damping is the critical value, 2 * sqrt(spring *
    // mass).
    const float spring = 490 * m;
    const float damp = 2 * std::sqrt(490 * m * m);
    const float cmp[3] = {0, 0, 0.2f};
    for (auto& c : _contacts) {
        auto g = std::make_unique<Gear>();
        g->setPosition(c->p);
        g->setCompression(cmp);
        g->setSpring(spring);
        g->setDamping(damp);
        g->setBrake(1);
        g->setStaticFriction(0.6f);
        g->setDynamicFriction(0.5f);
        g->setContactPoint(true);
        c->gear = g.get();
        _model.addGear(g.release());
        _contactGears.emplace_back(c->gear);
    }
}

void Airplane::solveGear()
{
    const float* cg = _model.getBody()->cg();
    float total = 0;
    for (auto& g : _gears) {
        float p[3];
        g->gear->getPosition(p);
        const float dx = p[0] - cg[0], dy = p[1] - cg[1];
        // Gears closer to the centre of gravity get a larger share, and the 0.5 keeps the share
        // finite for one right at it. Distances of 0.5 and 4.5 give 1 and 0.2, which become 5/6
        // and 1/6.
        g->wgt = 1 / (0.5f + std::sqrt(dx * dx + dy * dy));
        if (!g->gear->getIgnoreWhileSolving()) total += g->wgt;
    }
    for (auto& g : _gears) g->wgt /= total;

    const Configuration& ap = _config[Configuration::APPROACH];
    const float v = 2 * ap.speed / 19.1f;
    const float energy = 0.5f * ap.weight * v * v;
    for (auto& g : _gears) {
        Gear* gear = g->gear;
        const float len = gear->compression().length * (2 * gear->getInitialLoad() + 1);
        // Chosen so that the spring energy 0.5 * k * len² equals this gear's share of the energy.
        // The gear's own spring and damping values act as multipliers, so running this twice would
        // compound them.
        const float k = 2 * energy * g->wgt / (len * len);
        gear->setSpring(gear->getSpring() * k);
        gear->setDamping(gear->getDamping() * 2 * std::sqrt(k * ap.weight * g->wgt));
    }
}

// Meant to run once: a second call would add the masses, surfaces and gears to the model again.
void Airplane::compile(bool verbose)
{
    RigidBody* body = _model.getBody();
    // Masses added before the structure, such as weights and ballast, lie below this index and
    // keep their values when the structure is scaled.
    const int firstMass = body->numMasses();
    const OutputNode wings = OutputNode::global("/fdm/torvik/model/wings");
    const OutputNode modelNode = OutputNode::global("/fdm/torvik/model");

    float structural = 0;
    if (_wing) {
        _wingNode = wings ? wings.child("wing") : OutputNode();
        _wing->setOutputNode(_wingNode);
        structural += compileWing(_wing);
        float mac[3];
        _wing->getMAC(mac);
        const float macLen = _wing->getMACLength();
        // x grows towards the nose, so the front limit is the larger one: mac x 1, length 2 and
        // the default 0.25 and 0.3 give 0.5 and 0.4.
        _cgSoftLimitFront = mac[0] - _cgMin * macLen;
        _cgSoftLimitAft = mac[0] - _cgMax * macLen;
        if (modelNode) {
            modelNode.setFloat("cg-x-range-front", _cgSoftLimitFront);
            modelNode.setFloat("cg-x-range-aft", _cgSoftLimitAft);
        }
    }
    if (_tail) {
        _tail->setOutputNode(wings ? wings.child("tail") : OutputNode());
        structural += compileWing(_tail);
    }
    for (size_t i = 0; i < _vstabs.size(); ++i) {
        _vstabs[i]->setOutputNode(wings ? wings.child("stab", static_cast<int>(i)) : OutputNode());
        structural += compileWing(_vstabs[i]);
    }
    for (auto& f : _fuselages) structural += compileFuselage(*f);

    // Scale the structural masses so that the empty aircraft weighs what the
    // description says. Without any structure there is nothing to scale.
    float fixed = _ballast;
    for (auto& t : _thrusters) fixed += t->mass;
    if (structural > 0 && fixed > _emptyWeight) {
        _failureMsg = "Ballast and engines weigh more than the empty aircraft";
    } else if (structural > 0) {
        // An empty weight of 1000 with 300 of ballast and engines and 70 units of structure makes
        // each unit weigh 10.
        const float unit = (_emptyWeight - fixed) / structural;
        for (int i = firstMass; i < body->numMasses(); ++i)
            body->setMass(i, unit * body->getMass(i));
        if (_wing) _wing->writeWeights(unit);
        if (_tail) _tail->writeWeights(unit);
        for (Wing* w : _vstabs) w->writeWeights(unit);
    } else if (_failureMsg.empty()) {
        _failureMsg = "No structural weight: the description has no wing and no fuselage";
    }

    // Engines and tanks come after the scaling loop, which would otherwise change their masses.
    // Tanks enter empty, and setupState loads the fuel through their handles.
    for (auto& t : _thrusters) body->addMass(t->mass, t->cg, true);
    float capacity = 0;
    for (auto& t : _tanks) {
        t->handle = body->addMass(0, t->pos);
        capacity += t->cap;
    }
    Configuration& cruise = _config[Configuration::CRUISE];
    Configuration& approach = _config[Configuration::APPROACH];
    cruise.weight = _emptyWeight + capacity * cruise.fuel;
    approach.weight = _emptyWeight + capacity * approach.fuel;
    body->recalc();

    for (auto& g : _gears) compileGear(*g);
    for (auto& t : _thrusters) t->handle = _model.addThruster(t->thruster);

    if (_wing) {
        float base[3];
        _wing->getBase(base);
        float span = _wing->getSpan();
        if (!isVersionOrNewer(TORVIK_VERSION_2017_2))
            span = span - 2 * base[1] + 2 * std::fabs(base[2]);
        if (_wingNode) _wingNode.setFloat("gnd-eff-span", span);
        _model.setGroundEffect(base, span, 0.15f);
    }

    // Both solve and setupRotorcraft clear _failureMsg, so going on here would lose an error found
    // while building.
    if (!_failureMsg.empty()) return;

    solveGear();
    _cgHardLimitFront = -1000000;
    _cgHardLimitAft = 1000000;
    for (auto& g : _gears) {
        float p[3];
        g->gear->getPosition(p);
        if (p[0] > _cgHardLimitFront) _cgHardLimitFront = p[0];
        if (p[0] < _cgHardLimitAft) _cgHardLimitAft = p[0];
    }
    if (_wing && _tail)
        solve(verbose);
    else
        setupRotorcraft();

    // Done after the trim, so these gears are not in the model while it is solved.
    compileContactPoints();
}

// --- trim solver ------------------------------------------------------------

void Airplane::applyDragFactor(float factor)
{
    // Applies just part of the correction to damp the iteration: factor 2 with the default tweak
    // 0.3226 gives 2^0.3226, about 1.25.
    const float k = std::pow(factor, _solverTweak);
    _dragFactor *= k;
    if (_wing) _wing->multiplyDragCoefficient(k);
    if (_tail) _tail->multiplyDragCoefficient(k);
    for (Wing* w : _vstabs) w->multiplyDragCoefficient(k);
    const bool v1 = isVersionOrNewer(TORVIK_VERSION_32);
    for (auto& f : _fuselages)
        for (Surface* s : f->surfs) {
            if (v1)
                s->setDragCoefficient(k * s->getDragCoefficient());
            else
                s->setTotalForceCoefficient(k * s->getTotalForceCoefficient());
        }
    for (auto& w : _weights) w->surf->setTotalForceCoefficient(k * w->surf->getTotalForceCoefficient());
    for (auto& g : _gears)
        if (g->surf) g->surf->setTotalForceCoefficient(k * g->surf->getTotalForceCoefficient());
}

void Airplane::applyLiftRatio(float factor)
{
    const float k = std::pow(factor, _solverTweak);
    _liftRatio *= k;
    if (_wing) _wing->multiplyLiftRatio(k);
    if (_tail) _tail->multiplyLiftRatio(k);
    for (Wing* w : _vstabs) w->multiplyLiftRatio(k);
}

void Airplane::solve(bool verbose)
{
    Configuration& cruise = _config[Configuration::CRUISE];
    Configuration& approach = _config[Configuration::APPROACH];

    _iterations = 0;
    _failureMsg.clear();
    if (!_approachElevator) setElevatorControl(kElevatorTrim);
    if (!_tailIncidence) {
        // Without a tail control the solver still needs variables to write to. These have no
        // property and no configuration, so the incidence reaches the tail through setIncidence
        // alone.
        _tailIncidence = newSetting(Configuration::NONE, "", 0);
        _tailIncidenceCopy = newSetting(Configuration::NONE, "", 0);
    }
    if (verbose) std::printf("i\tdAoa\tdTail\tcl0\tcp1\n");

    float tmp;
    while (true) {
        // Measure the cruise and approach configurations.
        if (_iterations > _maxIterations) {
            ++_iterations;
            _failureMsg = "Solution failed to converge!";
            return;
        }
        ++_iterations;

        setupState(Configuration::CRUISE);
        float thrust[3];
        _model.getThrust(thrust);
        float drag, lift0;
        readForces(cruise, &drag, &lift0);
        const float pitch0 = pitchAccel(cruise);
        // The glide term weighs the aircraft with 9.81 m/s², while the model
        // pulls with 9.8 (Model.cxx) and the lift factor below uses 9.8: the
        // solver was tuned with these two values, and its solutions (and so
        // every aircraft's drag and lift coefficients) depend on both.
        const float c0 =
            std::sin(cruise.glideAngle) * cruise.weight * 9.81f + thrust[0];

        setupState(Configuration::APPROACH);
        float alift;
        readForces(approach, &tmp, &alift);
        const float apitch0 = pitchAccel(approach);

        const float aoa = cruise.aoa;
        cruise.aoa = aoa + kArcMinute;
        // The stepped aoa is needed for this setup alone. It is restored at once, yet state.orient
        // keeps the step, so readForces still works in the stepped attitude.
        setupState(Configuration::CRUISE);
        cruise.aoa = aoa;
        float lift1;
        readForces(cruise, &tmp, &lift1);

        const float tailIncidence = _tailIncidence->value;
        _tailIncidence->value = _tailIncidenceCopy->value = tailIncidence + kArcMinute;
        if (!_tail->setIncidence(tailIncidence + kArcMinute)) {
            _failureMsg = "Tail incidence out of bounds.";
            return;
        }

        setupState(Configuration::CRUISE);
        const float pitch1 = pitchAccel(cruise);
        _tailIncidence->value = _tailIncidenceCopy->value = tailIncidence;
        _tail->setIncidence(tailIncidence);

        // drag is the net force along x, so c0 - drag is the drag now acting. With c0 1000 and a
        // net force of -250 the drag is 1250, and the factor becomes 0.8.
        const float dragFactor = c0 / (c0 - drag);
        if (!std::isfinite(dragFactor)) {
            _failureMsg = "Drag factor beyond reasonable bounds.";
            break;
        }
        if (!(dragFactor > 0)) {
            _failureMsg = "dragFactor < 0 (drag > thrust)";
            break;
        }
        // The same idea vertically: a weight force of 9800 with a net force of -1800 means 8000 of
        // lift, so the factor is 1.225.
        const float liftFactor = 9.8f * approach.weight / (9.8f * approach.weight + alift);
        if (!std::isfinite(liftFactor)) {
            _failureMsg = "Lift ratio beyond reasonable bounds.";
            break;
        }
        if (!(liftFactor > 0)) {
            _failureMsg = "liftFactor < 0";
            break;
        }

        // Probed before the factors are applied, so that apitch0 and apitch1 belong to the same
        // coefficients and their difference comes from the elevator.
        _approachElevator->value += 0.001f;
        setupState(Configuration::APPROACH);
        const float apitch1 = pitchAccel(approach);
        _approachElevator->value -= 0.001f;

        applyDragFactor(dragFactor);
        applyLiftRatio(liftFactor);

        const float limit = 1.0001f * _solverThreshold;
        // The angles are left alone until both factors are close to 1. Taking the larger of a
        // value and its inverse treats 0.8 and 1.25 alike.
        if (std::fmax(std::fabs(dragFactor), 1 / std::fabs(dragFactor)) > limit ||
            std::fmax(std::fabs(liftFactor), 1 / std::fabs(liftFactor)) > limit)
            continue;

        // Linear extrapolation to zero pitch acceleration: pitch0 0.002 and pitch1 0.0019 give
        // 0.002 * 0.0002909 / 0.0001 = 0.0058 rad.
        float tailDelta = -pitch0 * kArcMinute / (pitch1 - pitch0);
        if (_solverMode > 0) {
            tailDelta = checkConvergence(_prevDTail, tailDelta);
            _prevDTail = tailDelta;
        }
        const float aoaDelta = -lift0 * kArcMinute / (lift1 - lift0);
        if (verbose)
            std::printf("%4d\t%f\t%f\t%f\t%f\n", _iterations, aoaDelta, tailDelta, lift0, pitch1);

        // The bound 0.175 lies just above kTenDegrees, so a value stuck at it is reported as more
        // than 10 degrees after the loop.
        cruise.aoa = Math::clamp(cruise.aoa + _solverTweak * aoaDelta, -0.175f, 0.175f);
        _tailIncidence->value =
            Math::clamp(_tailIncidence->value + _solverTweak * tailDelta, -0.175f, 0.175f);

        if (std::fabs(drag / cruise.weight) < 0.0001f * _solverThreshold &&
            std::fabs(alift / approach.weight) < 0.0001f * _solverThreshold &&
            std::fabs(aoaDelta) < 0.000017f * _solverThreshold &&
            std::fabs(tailDelta) < 0.000017f * _solverThreshold) {
            // The elevator moves only once the other variables have settled. Pitch accelerations
            // 0.01 and 0.012 give a step of -0.005; that is above the tolerance, so the tweak's
            // share of it is applied and the loop goes on.
            const double elevDelta = -apitch0 * 0.001 / (apitch1 - apitch0);
            if (verbose)
                std::printf("%4d dElev %f, ap0 %f,ap1 %f \n", _iterations, elevDelta, apitch0,
                            apitch1);
            if (std::fabs(elevDelta) < 0.0001 * _solverThreshold) break;
            _approachElevator->value += static_cast<float>(elevDelta * _solverTweak);
            if (!(std::fabs(_approachElevator->value) <= 1)) {
                _failureMsg = "Insufficient elevator to trim for approach.";
                break;
            }
        }
    }

    // NaN fails these comparisons too, so a solution that went non-finite
    // reports a failure instead of printing NaN.
    if (!(_dragFactor >= 0.000001f && _dragFactor <= 1000000))
        _failureMsg = "Drag factor beyond reasonable bounds.";
    else if (!(_liftRatio >= 0.0001f && _liftRatio <= 10000))
        _failureMsg = "Lift ratio beyond reasonable bounds.";
    else if (!(std::fabs(cruise.aoa) < kTenDegrees))
        _failureMsg = "Cruise AoA > 10 degrees";
    else if (!(std::fabs(_tailIncidence->value) < kTenDegrees))
        _failureMsg = "Tail incidence > 10 degrees";
    else if (_wingNode && _tailIncidence->handle >= 0)
        globalSetFloat(_controlMap.getPropertyName(_tailIncidence->handle).c_str(),
                       _tailIncidence->value);

    // A failed solution may have left values that are not numbers; the
    // failure text tells what happened, the results read 0.
    if (!_failureMsg.empty()) {
        for (float* v : {&cruise.aoa, &_tailIncidence->value, &_approachElevator->value})
            if (!std::isfinite(*v)) *v = 0;
    }
}

void Airplane::setupRotorcraft()
{
    Rotorgear* gear = _model.getRotorgear();
    gear->compile();
    _iterations = 0;
    _failureMsg.clear();
    // Factors that are not positive have no root; they are refused.
    const float drag = gear->getTorvikDragFactor() / 1000, lift = gear->getTorvikLiftFactor();
    if (!(drag > 0 && std::isfinite(drag)))
        _failureMsg = "Drag factor beyond reasonable bounds.";
    else if (!(lift > 0 && std::isfinite(lift)))
        _failureMsg = "Lift ratio beyond reasonable bounds.";
    else {
        // applyDragFactor raises its argument to _solverTweak, so the inverse power makes the full
        // factor arrive in one call.
        applyDragFactor(std::pow(drag, 1 / _solverTweak));
        applyLiftRatio(std::pow(lift, 1 / _solverTweak));
    }

    Configuration& cruise = _config[Configuration::CRUISE];
    State& s = cruise.state;
    Math::identity33(s.orient);
    s.pos[0] = 0;
    s.pos[1] = 0;
    s.pos[2] = 1;
    for (int i = 0; i < 3; ++i) s.v[i] = s.rot[i] = s.acc[i] = s.racc[i] = 0;
    _model.setState(&s);
    applySolveWeights(Configuration::APPROACH);
    _controlMap.reset();
    _model.getBody()->reset();
    _model.atmosphere().setStandard(cruise.altitude);
}

// --- results ----------------------------------------------------------------

float Airplane::getCGMAC()
{
    if (!_wing || _wing->getMACLength() == 0) return 0;
    float mac[3];
    _wing->getMAC(mac);
    // Position of the centre of gravity as a fraction of the chord: mac x 1, cg 0.44 and length 2
    // give 0.28.
    return (mac[0] - _model.getBody()->cg()[0]) / _wing->getMACLength();
}

float Airplane::getLeverArm(Wing* wing)
{
    if (!wing) return -1;
    float mac[3];
    wing->getMAC(mac);
    // Signed x distance from the centre of gravity to the quarter-chord point, negative when that
    // lies behind: mac x -5, length 1 and cg 0.2 give -5.45.
    return mac[0] - 0.25f * wing->getMACLength() - _model.getBody()->cg()[0];
}

// Sums the static thrust along x at altitude 0. It leaves the thrusters at full throttle in still
// air, so conditions needed afterwards must be set again.
float Airplane::getMaxThrust()
{
    const float zero[3] = {0, 0, 0};
    float total = 0;
    for (auto& t : _thrusters) {
        Thruster* thr = t->thruster;
        thr->setWind(zero);
        setStandardAir(thr, 0);
        thr->setThrottle(1);
        thr->stabilize();
        float v[3];
        thr->getThrust(v);
        total += v[0];
    }
    return total;
}

float Airplane::getWingSpan() const { return _wing ? _wing->getSpan() : -1; }
float Airplane::getWingArea() const { return _wing ? _wing->getArea() : -1; }

float Airplane::getWingLoad(float mass) const
{
    if (!_wing || _wing->getArea() == 0) return -1;
    return mass / _wing->getArea();
}

void Airplane::getPilotAccel(float* out)
{
    State* s = _model.getState();
    if (!s) {
        Math::zero3(out);
        return;
    }
    // The pilot feels gravity minus the aircraft's acceleration, in aircraft axes: standing still
    // gives plain gravity, and free fall, where acc equals g, gives 0.
    float up[3], g[3];
    geodUp(s->pos, up);
    Math::mul3(-9.8f, up, g);
    Math::sub3(g, s->acc, g);
    Math::vmul33(s->orient, g, out);
}

} // namespace torvik
