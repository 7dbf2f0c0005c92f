/*
 * Models a tow rope between a hitch on the aircraft and a far end, which is a winch or another
 * aircraft. calcForce derives the tension and the rope's weight from the state and leaves a force
 * for each end. update then handles opening and locking, reads the partner's data, and lets the
 * winch change the rope length. The partner search and the winch placement use the state saved by
 * calcForce, so that has to run first. Most members are tied to host properties and can change
 * between calls.
 */
#include "Hitch.hxx"

#include <cmath>
#include <sstream>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>

#include "Math.hxx"
#include "Units.hxx"

namespace torvik {

namespace {

using zentor::strutils::startsWith;

// Latches of the FINDAITOW and PLACEWINCH controls, shared by all hitches:
// holding a control runs its action once.
bool findAiTowLatch = false;
bool placeWinchLatch = false;

// The square is enough for comparing distances and spares the root.
double distance2(const double* a, const double* b)
{
    double d = 0;
    for (int i = 0; i < 3; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

// A missing coordinate keeps the value already in pos, so the caller must fill it beforehand.
void partnerPosition(HostNode& node, double* pos)
{
    pos[0] = node.getDouble("position/global-x", pos[0]);
    pos[1] = node.getDouble("position/global-y", pos[1]);
    pos[2] = node.getDouble("position/global-z", pos[2]);
}

} // namespace

Hitch::Hitch(const char* name) : _name(name ? name : "")
{
    // Without the hitches branch the hitch works untied, which is why later uses of _hitchNode
    // test it for null.
    HostNode::Ptr hitches = hostTree()->getNode("/sim/hitches", false);
    if (!hitches) return;
    _hitchNode = hitches->getNode(_name, true);
    if (!_hitchNode) return;
    tieAll();
    _hitchNode->setString("tow/node", "");
    _hitchNode->setString("tow/connected-to-ai-or-mp-callsign", "");
    _hitchNode->setBool("broken", false);
}

// The host receives pointers to the members. Paths tied successfully are recorded, and the
// destructor unties exactly those before the members disappear.
void Hitch::tieAll()
{
    auto tie = [this](const char* path, auto* var) {
        if (_hitchNode->tie(path, var)) _tied.push_back(path);
        else
            ZT_LOG(ZT_GENERAL, ZT_WARN,
                   "Failed to tie property " << _hitchNode->getPath() << "/" << path);
    };
    tie("local-pos-x", &_pos[0]);
    tie("local-pos-y", &_pos[1]);
    tie("local-pos-z", &_pos[2]);
    tie("open", &_open);
    tie("tow/length", &_towLength);
    tie("automatic-release-angle-deg", &_towAutoReleaseAngle);
    tie("tow/elastic-constant", &_towElasticConstant);
    tie("tow/break-force", &_towBrakeForce);
    tie("tow/weight-per-m-kg-m", &_towWeightPerM);
    tie("winch/max-speed-m-s", &_winchMaxSpeed);
    tie("winch/rel-speed", &_winchRelSpeed);
    tie("winch/initial-tow-length-m", &_winchInitialTowLength);
    tie("winch/max-tow-length-m", &_winchMaxTowLength);
    tie("winch/min-tow-length-m", &_winchMinTowLength);
    tie("winch/max-power", &_winchPower);
    tie("winch/max-force", &_winchMaxForce);
    tie("winch/actual-force", &_winchActualForce);
    tie("winch/global-pos-x", &_winchPos[0]);
    tie("winch/global-pos-y", &_winchPos[1]);
    tie("winch/global-pos-z", &_winchPos[2]);
    tie("tow/end-force-x", &_mp_force[0]);
    tie("tow/end-force-y", &_mp_force[1]);
    tie("tow/end-force-z", &_mp_force[2]);
    tie("force", &_forceMagnitude);
    tie("tow/dist", &_dist);
    tie("tow/dist-time-lag-corrected", &_timeLagCorrectedDist);
    tie("tow/connected-to-property-node", &_towEndIsConnectedToProperty);
    tie("tow/connected-to-mp-node", &_nodeIsMultiplayer);
    tie("tow/connected-to-ai-node", &_nodeIsAiAircraft);
    tie("force-is-calculated-by-other", &_forceIsCalculatedByMaster);
    tie("tow/connected-to-ai-or-mp-id", &_nodeID);
    tie("is-slave", &_isSlave);
    tie("mp-auto-connect-period", &_mpAutoConnectPeriod);
    tie("debug/hitch-height-above-ground", &_height_above_ground);
    tie("debug/tow-end-height-above-ground", &_winch_height_above_ground);
    tie("debug/tow-rel-lo-pos", &_towRelLoPos);
    tie("debug/tow-lowest-pos-height", &_towLowestPosHeight);
    tie("speed-in-tow-direction", &_speed_in_tow_direction);
    tie("mp-time-lag", &_mp_time_lag);
}

Hitch::~Hitch()
{
    if (_hitchNode)
        for (const std::string& path : _tied) _hitchNode->untie(path);
}

void Hitch::setPosition(const float* p) { Math::set3(p, _pos); }
void Hitch::getPosition(float* out) const { Math::set3(_pos, out); }
void Hitch::setGlobalPosition(const double* p)
{
    for (int i = 0; i < 3; ++i) _winchPos[i] = p[i];
}
void Hitch::getTowEndPosition(double* out) const
{
    for (int i = 0; i < 3; ++i) out[i] = _winchPos[i];
}
void Hitch::getTowEndForce(float* out) const { Math::set3(_towEndForce, out); }
void Hitch::getForce(float* force, float* off) const
{
    Math::set3(_force, force);
    Math::set3(_pos, off);
}
void Hitch::setGlobalGround(const double* plane, const float* vel)
{
    for (int i = 0; i < 4; ++i) _global_ground[i] = plane[i];
    Math::set3(vel, _global_vel);
}

// The property takes precedence over the member, so a host can set or clear the broken state. The
// member serves when there is no node.
bool Hitch::isBroken() const { return _hitchNode ? _hitchNode->getBool("broken", _broken) : _broken; }
void Hitch::setBroken(bool broken)
{
    _broken = broken;
    if (_hitchNode) _hitchNode->setBool("broken", broken);
}
void Hitch::setTowNodeName(const std::string& name)
{
    _towNodeName = name;
    if (_hitchNode) _hitchNode->setString("tow/node", name);
}
void Hitch::setPartnerCallsign(const std::string& callsign)
{
    _partnerCallsign = callsign;
    if (_hitchNode) _hitchNode->setString("tow/connected-to-ai-or-mp-callsign", callsign);
}

void Hitch::message(const char* path, const std::string& text) const { hostTree()->setString(path, text); }

std::string Hitch::label() const
{
    if (!_hitchNode) return _name + " 0";
    return _hitchNode->getName() + " " + std::to_string(_hitchNode->getIndex());
}

std::string Hitch::getConnectedPropertyNode() const { return _node ? _node->getDisplayName() : ""; }
void Hitch::setConnectedPropertyNode(const char* path) { _node = hostTree()->getNode(path, false); }
// The sign is turned so that a pull downward and ahead counts as positive: equal parts of -z and x
// give 45 degrees.
float Hitch::getForceElevation() const { return -std::atan2(_force[2], _force[0]) * units::REPORT_RAD2DEG; }

void Hitch::setOpen(bool open)
{
    // Only a change of the command takes effect. A control that keeps asking for closed therefore
    // cannot close a hitch again that has opened by itself, for example when the rope broke.
    if (open == _last_open_cmd) return;
    _last_open_cmd = open;
    _open = open;
}

// --- rope force -------------------------------------------------------------

void Hitch::breakRope(bool clearEndOutput)
{
    // Opening here leaves _oldOpen as it was, so the next update notices the change and reports
    // the broken tow.
    _open = true;
    _forceMagnitude = 0;
    setBroken(true);
    Math::zero3(_force);
    Math::zero3(_towEndForce);
    if (clearEndOutput) Math::zero3(_mp_force);
}

void Hitch::calcForce(Ground*, RigidBody*, State* s)
{
    // Kept for the partner search and the winch placement, which get no state of their own.
    _state = *s;

    // Global coordinates are large, so the difference is taken before the reduction to float,
    // which would otherwise lose the small distances.
    float rel[3] = {static_cast<float>(_winchPos[0] - s->pos[0]), static_cast<float>(_winchPos[1] - s->pos[1]),
                    static_cast<float>(_winchPos[2] - s->pos[2])};
    float end[3], d[3];
    Math::vmul33(s->orient, rel, end);
    Math::sub3(end, _pos, d);
    float dlen = Math::mag3(d);
    // With a partner the distance is measured from the origin of the body axes, with a winch from
    // the hitch.
    _dist = _towEndIsConnectedToProperty ? Math::mag3(end) : dlen;
    float u[3];
    Math::unit3(d, u); // hitch and tow end in one point: no direction, no pull

    float v[3];
    Math::vmul33(s->orient, s->v, v);
    _speed_in_tow_direction = Math::dot3(v, u);

    if (_towEndIsConnectedToProperty && _nodeIsMultiplayer) {
        // The distance is adjusted by half the time lag times the speed difference: a lag of 0.4,
        // a difference of 5 and a distance of 60 give 61.
        _timeLagCorrectedDist = static_cast<float>(
            _mp_time_lag * 0.5 * static_cast<double>(_speed_in_tow_direction - _mp_v) + _dist);
        // When the other side calculates the force, its value in global axes is turned into body
        // axes and nothing else is computed.
        if (_forceIsCalculatedByMaster) {
            if (_open) Math::zero3(_force);
            else Math::vmul33(s->orient, _mp_force, _force);
            return;
        }
    } else {
        _timeLagCorrectedDist = _dist;
    }

    if (_open) {
        Math::zero3(_force);
        return;
    }

    const float len = _towLength;
    float pull = 0;
    // The pull is proportional to the relative stretch: a 50 m rope at 51 m with an elastic
    // constant of 1000 pulls with 20. A rope with almost no length gets twice the break force
    // instead of a division by zero, and so breaks at once if the break force is positive.
    if (_dist > len) pull = len > 0.001f ? _towElasticConstant * (_dist - len) / len : 2 * _towBrakeForce;
    _forceMagnitude = pull;
    if (pull >= _towBrakeForce) {
        breakRope(true);
        return;
    }

    Math::mul3(pull, u, _force);
    Math::mul3(-pull, u, _towEndForce);
    // The winch sees the elastic pull alone, before the weight of the rope is added.
    _winchActualForce = pull;

    const float weight = len * _towWeightPerM * 9.81f;
    // The length of the rope when stretched by its own weight, used below to judge whether it can
    // reach the ground.
    const float sagged = len * Math::safeDiv(weight, _towElasticConstant) + len;

    float ground[4];
    s->planeGlobalToLocal(_global_ground, ground);
    const float* n = ground;
    // The local normal points down, so a point above the ground gives a positive height.
    _height_above_ground = ground[3] - Math::dot3(n, _pos);
    _winch_height_above_ground = ground[3] - Math::dot3(n, end);
    const float h1 = _height_above_ground, h2 = _winch_height_above_ground;

    // A rope without length shares its (zero) weight evenly.
    float share = sagged > 0 ? Math::clamp(((h1 - h2) / sagged + 1) * 0.5f, 0, 1) : 0.5f;
    // The higher end carries more of the weight. Equal heights give 0.5 each, and a hitch higher
    // by half the sagged length carries 0.75 and leaves 0.25.
    float endShare = 1 - share;
    // A rope longer than the hitch is high may touch the ground. The pulls at both ends, weight
    // included, give an estimate of how far along the rope its lowest point lies.
    if (sagged > h1) {
        float a[3], b[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = _force[i] - share * weight * n[i];
            b[i] = _force[i] + endShare * weight * n[i];
        }
        float p = Math::mag3(a), q = Math::mag3(b);
        _towRelLoPos = p + q > 0.001f ? p / (p + q) : 0.5f;
        // The mean of the two end pulls determines the stretch.
        float stretched = (1 + Math::safeDiv(p + q, 2 * _towElasticConstant)) * len;
        float across[3];
        Math::cross3(n, end, across);
        float x = Math::mag3(across);
        // The depth of the sag is estimated from a right triangle: a stretched length of 50 over a
        // level span of 48 gives 14, and a lowest point halfway along makes that 7. The absolute
        // value keeps the root real when the span exceeds the length.
        float y = std::sqrt(std::fabs(stretched * stretched - x * x)) * _towRelLoPos;
        _towLowestPosHeight = y;
        // If the lowest point would be below the ground, the ground carries part of the rope and
        // both shares shrink. A hitch at 2 with a sag of 7 keeps 2/7 of its share.
        if (y > h1) {
            share = h1 > 0.001f ? share * h1 / y : 0;
            endShare = h2 > 0.001f ? Math::safeDiv(endShare * h2, y - h1 + h2) : 0;
        }
    } else {
        // The value -1 marks that the sag was not estimated because the rope is too short to touch
        // the ground.
        _towRelLoPos = -1;
        _towLowestPosHeight = -1;
    }

    for (int i = 0; i < 3; ++i) {
        _force[i] += share * weight * n[i];
        _towEndForce[i] += endShare * weight * n[i];
    }
    _forceMagnitude = Math::mag3(_force);
    // The end force is published in global axes, because the partner has its own orientation.
    Math::tmul33(s->orient, _towEndForce, _towEndForce);
    // The weight can push the total past the limit even though the elastic pull passed the test
    // above. In this case the published end force is left for update to refresh.
    if (_forceMagnitude >= _towBrakeForce) breakRope(false);
}

// --- per step ---------------------------------------------------------------

HostNode::Ptr Hitch::findPartnerByName(const std::string& name) const
{
    // An empty name finds nothing, so a hitch without a partner cannot match a model that has no
    // name.
    HostNode::Ptr models = hostTree()->getNode("/ai/models", false);
    if (!models || name.empty()) return nullptr;
    for (const HostNode::Ptr& child : models->getChildren())
        if (child->getDisplayName() == name) return child;
    return nullptr;
}

void Hitch::update(float dt)
{
    // 1. Open changes.
    if (_open != _oldOpen) {
        // Opening succeeds at once, but locking needs the far end within the rope length plus a
        // tiny tolerance, about 60.0006 for 60. Otherwise the hitch is set back to open and the
        // rest of the step is skipped.
        if (!_oldOpen) {
            message("/sim/messages/pilot",
                    isBroken() ? std::string("Oh no, the tow is broken") : "Opened hitch " + label() + "!");
            _oldOpen = _open;
        } else if (_dist <= _towLength * 1.00001f) {
            setBroken(false);
            message("/sim/messages/pilot", "Locked hitch " + label() + "!");
            _oldOpen = _open;
        } else {
            message("/sim/messages/pilot",
                    "Could not lock hitch (tow length is insufficient) on hitch " + label() + "!");
            _open = true;
            return;
        }
    }

    // 2. Automatic connection to a multiplayer tug.
    if (_open && _mpAutoConnectPeriod != 0) {
        _isSlave = false;
        _timeToNextAutoConnectTry -= dt;
        // The timer is also restarted when it exceeds the period, so a shortened period takes
        // effect at once.
        if (_timeToNextAutoConnectTry > _mpAutoConnectPeriod || _timeToNextAutoConnectTry < 0) {
            _timeToNextAutoConnectTry = _mpAutoConnectPeriod;
            findBestAIObject(true, true);
        }
    }

    // 3. The partner's data.
    if (_towEndIsConnectedToProperty && _hitchNode) {
        // The partner is looked up anew in each step, because its node can vanish or be taken over
        // by another aircraft. The callsign check catches the second case, and the wider search by
        // callsign is tried at intervals of 10.
        _node = findPartnerByName(_towNodeName);
        if ((_nodeIsMultiplayer || _nodeIsAiAircraft) &&
            (!_node || _node->getString("callsign", "") != _partnerCallsign)) {
            _timeToNextReConnectTry -= dt;
            if (_timeToNextReConnectTry < 0 || _timeToNextReConnectTry > 10) {
                _timeToNextReConnectTry = 10;
                HostNode::Ptr models = hostTree()->getNode("/ai/models", false);
                _node = nullptr;
                if (models)
                    for (const HostNode::Ptr& child : models->getChildren()) {
                        const std::string name = child->getName();
                        bool kind = (_nodeIsMultiplayer && startsWith(name, "multiplayer")) ||
                                    (_nodeIsAiAircraft && startsWith(name, "aircraft"));
                        if (kind && child->getString("callsign", "") == _partnerCallsign) {
                            _node = child;
                            setTowNodeName(child->getDisplayName());
                        }
                    }
            } else {
                _node = nullptr; // gone or replaced: never read a stale partner
            }
        }
        if (_node) {
            // Coordinates missing at the partner leave the last known position in place.
            partnerPosition(*_node, _winchPos);
            _mp_dist = static_cast<float>(_node->getDouble("sim/hitches/aerotow/tow/dist", 0));
            _mp_v = static_cast<float>(_node->getDouble("sim/hitches/aerotow/speed-in-tow-direction", 0));
            _mp_force[0] = static_cast<float>(_node->getDouble("sim/hitches/aerotow/tow/end-force-x", 0));
            _mp_force[1] = static_cast<float>(_node->getDouble("sim/hitches/aerotow/tow/end-force-y", 0));
            _mp_force[2] = static_cast<float>(_node->getDouble("sim/hitches/aerotow/tow/end-force-z", 0));
            // A slave takes over the rope's properties and the open state from its partner. If the
            // partner is a slave too, this side gives up the role, so that the two do not keep
            // copying each other.
            if (_isSlave) {
                _towLength = static_cast<float>(_node->getDouble("sim/hitches/aerotow/tow/length", _towLength));
                _towElasticConstant = static_cast<float>(
                    _node->getDouble("sim/hitches/aerotow/tow/elastic-constant", _towElasticConstant));
                _towWeightPerM = static_cast<float>(
                    _node->getDouble("sim/hitches/aerotow/tow/weight-per-m-kg-m", _towWeightPerM));
                _towBrakeForce =
                    static_cast<float>(_node->getDouble("sim/hitches/aerotow/break-force", _towBrakeForce));
                _open = _node->getBool("sim/hitches/aerotow/open", _open);
                _mp_is_slave = _node->getBool("sim/hitches/aerotow/is-slave", _mp_is_slave);
                if (_mp_is_slave) _isSlave = false;
            } else {
                // The last state is the default, so a missing property does not look like a
                // release.
                bool partnerOpen = _node->getBool("sim/hitches/aerotow/open", _mp_open_last_state);
                if (partnerOpen != _mp_open_last_state) {
                    _mp_open_last_state = partnerOpen;
                    if (!_open && partnerOpen) {
                        // Setting both flags keeps the next step from reporting the same opening
                        // as the pilot's own.
                        _open = _oldOpen = true;
                        message("/sim/messages/ai-plane", _partnerCallsign + ": I have released the tow!");
                    }
                }
            }
            // The time lag is estimated when the partner's values have changed, so that one report
            // is not averaged in repeatedly.
            if (_mp_dist != _mp_last_reported_dist || _mp_v != _mp_last_reported_v) {
                _mp_last_reported_dist = _mp_dist;
                _mp_last_reported_v = _mp_v;
                float dv = _speed_in_tow_direction - _mp_v;
                if (std::fabs(dv) > 0.1f) {
                    // The gap between both distances divided by the speed difference is the lag.
                    // Small differences are excluded above because they would inflate it, and
                    // results outside 0 to 5 are dropped. The average moves slowly: a difference
                    // of 2 gives a weight of 0.02, and the weight is capped at 0.05.
                    float lag = (_mp_dist - _dist) / dv;
                    if (lag > 0 && lag < 5) {
                        float k = std::min(std::fabs(dv) * 0.01f, 0.05f);
                        _mp_time_lag = (1 - k) * _mp_time_lag + k * lag;
                    }
                }
            }
        }
    }

    // 4. Our end force for the partner.
    Math::set3(_towEndForce, _mp_force);

    // Both remaining steps need a closed hitch and a winch in motion.
    if (_open || _winchRelSpeed == 0) return;

    // 6. Automatic release above the set angle.
    if (Math::mag3(_towEndForce) > 100 && _towAutoReleaseAngle != 0 &&
        getForceElevation() > _towAutoReleaseAngle) {
        message("/sim/messages/pilot", "Cable autoreleased");
        _open = true;
        return;
    }

    // 7. The winch.
    const float v = _winchRelSpeed;
    float powerFactor = 1;
    if (v > 0.01f) {
        // The force the winch can hold at this speed. A power of 100000 at half of a maximum speed
        // of 40 allows 5000, and an actual force of 6000 then cuts the speed by a factor of 0.8.
        // At twice the allowed force the factor reaches 0, and beyond that the rope runs out.
        float powerLimited = _winchPower / (v * _winchMaxSpeed);
        if (_winchActualForce > powerLimited) powerFactor = 1 - (_winchActualForce - powerLimited) / powerLimited;
    }
    float overload = 0;
    // Too much force makes the winch give way: 10 percent above the limit adds -2, which pays out
    // rope at twice the maximum speed.
    if (_winchActualForce > _winchMaxForce)
        overload = -(_winchActualForce - _winchMaxForce) / _winchMaxForce * 20;
    _towLength -= (v * powerFactor + overload) * dt * _winchMaxSpeed;
    // The length stays within its limits, and a winch that was paying out is stopped on reaching
    // one.
    if (_towLength <= _winchMinTowLength || _towLength >= _winchMaxTowLength) {
        _towLength = _towLength <= _winchMinTowLength ? _winchMinTowLength : _winchMaxTowLength;
        if (_winchRelSpeed < 0) _winchRelSpeed = 0;
    }
}

// --- partner search and winch placement ---------------------------------------

void Hitch::findBestAIObject(bool doIt, bool running)
{
    // The automatic search is paced by the timer in update and bypasses the latch. For the
    // control, a call with doIt false arms it again.
    if (!running) {
        if (!doIt) {
            findAiTowLatch = false;
            return;
        }
        if (findAiTowLatch) return;
        findAiTowLatch = true;
    }

    double hitchPos[3];
    _state.posLocalToGlobal(_pos, hitchPos);
    // Starting from the squared rope length rules out aircraft beyond its reach, and each closer
    // one then lowers the limit.
    double best2 = static_cast<double>(_towLength) * _towLength;
    _towEndIsConnectedToProperty = false;

    std::string ourCallsign;
    if (running) {
        HostNode::Ptr cs = hostTree()->getNode("/sim/multiplay/callsign", false);
        ourCallsign = cs ? cs->getString("", "") : "***********";
        _towLength = _winchInitialTowLength;
    }

    bool found = false;
    std::string partnerCallsign;
    double bestDist = 0;
    HostNode::Ptr models = hostTree()->getNode("/ai/models", false);
    if (models)
        for (const HostNode::Ptr& child : models->getChildren()) {
            const std::string name = child->getName();
            bool mp = startsWith(name, "multiplayer");
            if (!mp && !startsWith(name, "aircraft")) continue;
            // In automatic mode a candidate must be a multiplayer aircraft whose hitch is closed
            // and names our callsign. A missing open property counts as open and rules it out.
            if (running &&
                (!mp || child->getBool("sim/hitches/aerotow/open", true) ||
                 child->getString("sim/hitches/aerotow/tow/connected-to-ai-or-mp-callsign", "") != ourCallsign))
                continue;
            double pos[3] = {0, 0, 0};
            partnerPosition(*child, pos);
            double d2 = distance2(pos, hitchPos);
            if (d2 >= best2) continue;
            best2 = d2;
            found = true;
            bestDist = std::sqrt(d2);
            _node = child;
            _towEndIsConnectedToProperty = true;
            _nodeIsMultiplayer = mp;
            _nodeIsAiAircraft = !mp;
            setTowNodeName(child->getDisplayName());
            _nodeID = child->getInt("id", 0);
            partnerCallsign = child->getString("callsign", "");
            setPartnerCallsign(partnerCallsign);
            _open = false;
        }

    if (found) {
        std::ostringstream text;
        text << partnerCallsign << (running ? ": " : ", ") << "I am on your hook, distance "
             << static_cast<float>(bestDist) << " meter.";
        if (running) {
            message("/sim/messages/ai-plane", text.str());
            // The partner connected first, so its rope properties apply and this side follows as a
            // slave.
            _isSlave = true;
        } else {
            message("/sim/messages/pilot", text.str());
        }
        // The old distance may be longer than the rope. Half the length lets the lock test in
        // update pass before calcForce measures the real distance.
        _dist = _towLength * 0.5f;
        // Assuming an open partner keeps a hitch that has not closed yet from being reported as a
        // release.
        _mp_open_last_state = true;
    } else if (!running) {
        message("/sim/messages/atc", "Sorry, no aircraft for aerotow!");
    }
}

void Hitch::setWinchPositionAuto(bool doIt)
{
    if (!doIt) {
        placeWinchLatch = false;
        return;
    }
    if (placeWinchLatch) return;
    placeWinchLatch = true;

    float ground[4];
    _state.planeGlobalToLocal(_global_ground, ground);
    const float* n = ground;
    const float l0 = _winchInitialTowLength;
    float point[3];
    // This direction is at right angles to the normal, and for level ground it points straight
    // ahead.
    const float along[3] = {-n[2], 0, n[0]};
    // The level distance is one less than the rope length, which leaves some slack: with a rope of
    // 1000 and a plane offset of 2, the distance is about 999.002.
    for (int i = 0; i < 3; ++i) point[i] = _pos[i] + ground[3] * n[i] + (l0 - 1) * along[i];
    _state.posLocalToGlobal(point, _winchPos);
    _towLength = l0;
    message("/sim/messages/pilot", "Connected to winch!");
    _open = false;
    setBroken(false);
    float d[3];
    Math::sub3(point, _pos, d);
    // The distance is updated at once because the lock test in update uses it, and a stale value
    // could refuse the connection.
    _dist = Math::mag3(d);
}

} // namespace torvik
