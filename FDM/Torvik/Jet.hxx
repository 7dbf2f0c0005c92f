// A two-spool turbojet or turbofan with afterburner, reverser and thrust
// vectoring, and a constant-thrust source.
#pragma once

#include "Thruster.hxx"

namespace torvik {

// The members from _thrust down hold the results of the last integrate; those above are
// configuration and controls. _n1 and _n2 start at the default idle speeds, and setRPMs does not
// move them: they drift to a new range as integrate runs.
class Jet : public Thruster {
public:
    Jet();

    Jet* getJet() override { return this; }

    void setMaxThrust(float thrust, float afterburner = 0);
    // The thrust target falls linearly to zero at this speed along the thrust axis: with 800, a
    // speed of 200 leaves three quarters.
    void setVMax(float spd) { _vMax = spd; }
    void setTSFC(float tsfc) { _tsfc = tsfc; }
    // Zero selects the simpler fuel rule, in which reheat multiplies the dry flow using
    // _abFuelFactor and _abFactor.
    void setATSFC(float atsfc) { _atsfc = atsfc; }
    void setRPMs(float idleN1, float maxN1, float idleN2, float maxN2);
    void setEGT(float takeoffEGT) { _egt0 = takeoffEGT; }
    void setEPR(float takeoffEPR) { _epr = takeoffEPR; }
    void setSpooling(float time);
    void setReheat(float reheat);
    void setRotation(float rot);
    // In radians, reached when the rotation control is 1.
    void setMaxRotation(float rot) { _maxRot = rot; }
    void setReverse(bool reverse) { _reverse = reverse; }
    // A fraction of the dry thrust: 0.2 pushes backwards with a fifth of it.
    void setReverseThrust(float eff) { _reverseThrust = eff; }

    // _n1 itself stays uncorrected, because integrate measures it against the idle and maximum
    // speeds; the temperature correction is applied on reading.
    float getN1() const { return _n1 * _tempCorrect; }
    float getN2() const { return _n2 * _tempCorrect; }
    float getEPR() const { return _eprOut; }
    float getRawN1() const { return _n1; } // without the temperature correction
    float getN1Idle() const { return _n1Min; }
    float getN1Max() const { return _n1Max; }
    float getEGT() const;

    bool isRunning() override { return _running; }
    bool isCranking() override { return _cranking; }
    void getThrust(float* out) override;
    void getTorque(float* out) override;
    void getGyro(float* out) override;
    float getFuelFlow() override { return _fuelFlow * _pressureCorrect; }
    void integrate(float dt) override;
    // At the default spool rate this one long step has k = 3105, so each spool closes all but
    // 1/3106 of the gap to its target.
    void stabilize() override { integrate(3600); }

private:
    float _reheat = 0;
    bool _reverse = false;
    float _maxThrust = 0;
    float _abThrustDelta = 0;
    float _abFactor = 1;
    float _maxRot = 0;
    float _rotControl = 0;
    float _spoolRate = 0.8625f;
    float _vMax = 800;
    float _epr = 3.0f;
    float _tsfc = 0.8f;
    float _atsfc = 0;
    float _abFuelFactor = 3.5f;
    float _egt0 = 1050;
    float _n1Min = 55, _n1Max = 102;
    float _n2Min = 73, _n2Max = 103;
    float _reverseThrust = 0.2f;
    bool _running = true;
    bool _cranking = false;
    float _thrust = 0;
    float _eprOut = 1.0f;
    float _n1 = 55, _n2 = 73;
    float _fuelFlow = 0;
    float _egt = 273;
    float _tempCorrect = 1.0f;
    float _pressureCorrect = 1.0f;
};

// Thrust is the set value times the throttle. Air, speed and elapsed time have no effect, and no
// fuel is burned.
class SimpleJet : public Thruster {
public:
    void setThrust(float thrust) { _thrust = thrust; }

    bool isRunning() override { return true; }
    bool isCranking() override { return false; }
    void getThrust(float* out) override;
    void getTorque(float* out) override;
    void getGyro(float* out) override;
    float getFuelFlow() override { return 0; }
    void integrate(float) override {}
    void stabilize() override {}

private:
    float _thrust = 0;
};

} // namespace torvik
