// A tow hitch: an elastic, weighted rope from the aircraft to a ground winch
// or to a towing partner found among the host's AI and multiplayer models.
// It breaks above its break force, releases above a set angle, winds the
// winch in within its speed, power and force limits, and publishes its state
// under "/sim/hitches/<name>" for the partner to read.
#pragma once

#include <string>
#include <vector>

#include "HostTree.hxx"
#include "State.hxx"

namespace torvik {

// Both classes appear below only as pointers, so a forward declaration is enough. State.hxx has to
// be included in full because _state is held by value.
class Ground;
class RigidBody;

class Hitch {
public:
    explicit Hitch(const char* name);
    ~Hitch();
    // A tie hands the host tree a raw pointer to a variable, so a tied field must keep its address
    // for as long as the tie lasts. A copy would also carry the same _tied paths as the original.
    Hitch(const Hitch&) = delete;
    Hitch& operator=(const Hitch&) = delete;

    void setPosition(const float* p);
    // The inline setters store the value as given. They check neither its sign nor the order of
    // the minimum and maximum winch lengths, so that is up to the caller.
    void setTowLength(float l) { _towLength = l; }
    void setElastic(float e) { _towElasticConstant = e; }
    void setBreakForce(float f) { _towBrakeForce = f; }
    void setWeightPerMeter(float w) { _towWeightPerM = w; }
    void setMaxWinchSpeed(float s) { _winchMaxSpeed = s; }
    void setWinchRelSpeed(float s) { _winchRelSpeed = s; }
    void setWinchInitialTowLength(float l) { _winchInitialTowLength = l; }
    void setWinchMaxTowLength(float l) { _winchMaxTowLength = l; }
    void setWinchMinTowLength(float l) { _winchMinTowLength = l; }
    void setWinchPower(float p) { _winchPower = p; }
    void setWinchMaxForce(float f) { _winchMaxForce = f; }
    // Global points are doubles because a float near 6,400,000 moves in steps of 0.5, too coarse
    // for the geometry of a rope. Body-axis points such as _pos stay small and fit in floats.
    void setGlobalPosition(const double* p);
    void setMpAutoConnectPeriod(float p) { _mpAutoConnectPeriod = p; }
    // Sets _forceIsCalculatedByMaster: "other" here and "master" in the field are the same flag.
    void setForceIsCalculatedByOther(bool b) { _forceIsCalculatedByMaster = b; }
    void setOpen(bool open);
    void setWinchPositionAuto(bool doIt);
    void findBestAIObject(bool doIt, bool running = false);

    void update(float dt);
    void calcForce(Ground* ground, RigidBody* body, State* s);
    void getForce(float* force, float* off) const;
    void getPosition(float* out) const;
    void setGlobalGround(const double* plane, const float* vel);

    float getTowLength() const { return _towLength; }
    float getWinchRelSpeed() const { return _winchRelSpeed; }
    float getForceMagnitude() const { return _forceMagnitude; }
    float getDist() const { return _dist; }
    void setDist(float d) { _dist = d; }
    // Returns a distance, the lag-corrected counterpart of getDist(). The lag itself comes from
    // getMpTimeLag().
    float getTimeLag() const { return _timeLagCorrectedDist; }
    float getLowestPointPosition() const { return _towRelLoPos; }
    float getLowestPointDepth() const { return _towLowestPosHeight; }
    float getHitchHeight() const { return _height_above_ground; }
    void getTowEndForce(float* out) const;
    void getTowEndPosition(double* out) const;
    bool isOpen() const { return _open; }
    bool isBroken() const;
    bool isSlave() const { return _isSlave; }
    bool isConnectedToPartner() const { return _towEndIsConnectedToProperty; }
    bool isConnectedToMultiplayer() const { return _nodeIsMultiplayer; }
    bool isConnectedToAi() const { return _nodeIsAiAircraft; }
    int getPartnerId() const { return _nodeID; }
    float getMpTimeLag() const { return _mp_time_lag; }
    std::string getConnectedPropertyNode() const; // partner's display name
    void setConnectedPropertyNode(const char* path);
    float getForceElevation() const;

private:
    void setBroken(bool broken);
    void breakRope(bool clearEndOutput);
    void message(const char* path, const std::string& text) const;
    std::string label() const; // "<name> <index>"
    void setTowNodeName(const std::string& name);
    void setPartnerCallsign(const std::string& callsign);
    HostNode::Ptr findPartnerByName(const std::string& name) const;
    void tieAll();

    float _pos[3] = {0, 0, 0};
    bool _open = true;
    // Starts equal to _open, so the two differ only after _open has changed.
    bool _oldOpen = true;
    float _towLength = 60;
    float _towAutoReleaseAngle = 0;
    float _towElasticConstant = 100000;
    // The limit set through setBreakForce(), above which the rope breaks; it has nothing to do
    // with braking.
    float _towBrakeForce = 100000;
    float _towWeightPerM = 1;
    float _winchMaxSpeed = 40;
    float _winchRelSpeed = 0;
    float _winchInitialTowLength = 1000;
    float _winchMaxTowLength = 1000;
    float _winchMinTowLength = 0;
    // Power is force times speed, so in consistent units the defaults cross at 100000 / 10000 =
    // 10. Below that speed the force limit is the tighter one, above it the power limit, which
    // leaves 100000 / 40 = 2500 at the maximum speed.
    float _winchPower = 100000;
    float _winchMaxForce = 10000;
    float _winchActualForce = 0;
    double _winchPos[3] = {0, 0, 0};
    float _force[3] = {0, 0, 0};
    float _towEndForce[3] = {0, 0, 0};
    float _forceMagnitude = 0;
    // Until setGlobalGround() supplies a plane, this holds the same default as the hook's: the z
    // axis in the first three numbers and -100000 in the fourth.
    double _global_ground[4] = {0, 0, 1, -100000};
    float _global_vel[3] = {0, 0, 0};
    State _state;
    float _dist = 0;
    float _timeLagCorrectedDist = 0;
    // A property-backed node holds a strong reference, so it stays readable after the host has
    // removed the partner from its tree. A non-null pointer therefore doesn't prove that the
    // partner is still there.
    HostNode::Ptr _node; // the partner
    bool _towEndIsConnectedToProperty = false;
    bool _nodeIsMultiplayer = false;
    bool _nodeIsAiAircraft = false;
    bool _forceIsCalculatedByMaster = false;
    int _nodeID = 0;
    bool _isSlave = false;
    float _mpAutoConnectPeriod = 0;
    float _timeToNextAutoConnectTry = 0;
    float _timeToNextReConnectTry = 10;
    float _height_above_ground = 0;
    float _winch_height_above_ground = 0;
    float _towRelLoPos = 0;
    float _towLowestPosHeight = 0;
    float _speed_in_tow_direction = 0;
    float _mp_time_lag = 1.0f;
    float _mp_last_reported_dist = 0;
    float _mp_last_reported_v = 0;
    float _mp_v = 0;
    float _mp_dist = 0;
    float _mp_force[3] = {0, 0, 0};
    bool _mp_is_slave = false;
    bool _mp_open_last_state = false;
    bool _last_open_cmd = true;
    HostNode::Ptr _hitchNode;
    // Paths rather than nodes, since untie() takes a path. A tied property points into this
    // object, so it must be untied before the hitch is destroyed.
    std::vector<std::string> _tied;

    std::string _name;
    bool _broken = false;
    // PropertyNodeView ties bool, int, float and double but no strings, so this name and the
    // callsign can't be tied like the numeric fields and have setters of their own.
    std::string _towNodeName;     // "tow/node"
    std::string _partnerCallsign; // "tow/connected-to-ai-or-mp-callsign"
};

} // namespace torvik
