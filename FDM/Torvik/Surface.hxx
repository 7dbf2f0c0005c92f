// One small flat aerodynamic element: lift, drag, side force and pitching
// torque from its coefficients, stall, flaps, slats and spoilers.
#pragma once

#include "OutputNode.hxx"

namespace torvik {

class Version;

class Surface {
public:
    // version may be null (rules of version 0); c0 is the element's size,
    // a strip area or the given area of a drag surface.
    Surface(const Version* version, const float* pos, float c0 = 1);

    int getID() const { return _id; }
    // Numbers the next surface 0 again.
    static void resetIdCounter();

    void setPosition(const float* p);
    void getPosition(float* out) const;
    void setChord(float chord);
    float getChord() const { return _chord; }
    void setOrientation(const float* o);
    void getOrientation(float* out) const;

    void setTotalForceCoefficient(float c0) { _c0 = c0; }
    float getTotalForceCoefficient() const { return _c0; }
    void setDragCoefficient(float c) { _cx = c; }
    float getDragCoefficient() const { return _cx; }
    void setSideDrag(float c) { _cy = c; }
    float getSideDrag() const { return _cy; }
    void setLiftCoefficient(float c) { _cz = c; }
    float getLiftCoefficient() const { return _cz; }
    void setZeroAlphaLift(float c) { _cz0 = c; }
    float getZeroAlphaLift() const { return _cz0; }
    void setInducedDrag(float c) { _inducedDrag = c; }

    // Stall parameters; i as in calcForce: 2 × (flow from behind) + (negative lift).
    void setStallPeak(int fromBehind, float peak) { _peaks[fromBehind] = peak; }
    void setStall(int i, float alpha) { _stalls[i] = alpha; }
    void setStallWidth(int i, float width) { _widths[i] = width; }
    float getStall(int i) const { return _stalls[i]; }
    float getStallWidth(int i) const { return _widths[i]; }
    float getStallPeak(int i) const { return _peaks[i]; }

    void setFlapParams(float lift, float drag) { _flapLift = lift; _flapDrag = drag; }
    void setSlatParams(float alpha, float drag) { _slatAlpha = alpha; _slatDrag = drag; }
    void setSpoilerParams(float lift, float drag) { _spoilerLift = lift; _spoilerDrag = drag; }
    void setFlapPos(float pos);
    void setSlatPos(float pos);
    void setSpoilerPos(float pos);
    float getFlapPos() const { return _flapPos; }
    float getSlatPos() const { return _slatPos; }
    float getSpoilerPos() const { return _spoilerPos; }
    void setFlapEffectiveness(float e) { _flapEffectiveness = e; }
    float getFlapEffectiveness() const { return _flapEffectiveness; }

    // Angles are stored negated.
    void setIncidence(float angle);
    void setTwist(float angle);
    float getIncidence() const { return -_incidence; }
    float getTwist() const { return -_twist; }

    void setMachCorrection(int on) { _machCorrection = on; }
    void setCriticalMach(float m) { _criticalMach = m; }

    // Force and torque (body axes) for the wind in body axes, the density and
    // the Mach number.
    void calcForce(const float* wind, float rho, float mach, float* forceOut, float* torqueOut);

    float getAlpha() const { return _alpha; }
    float getStallAlpha() const { return _stallAlpha; }

private:
    float stallFunc(const float* v);
    float flapLift(float alpha) const;
    float pgCorrection(float mach) const;
    float waveDrag(float mach) const;
    int version() const;

    int _id;
    OutputNode _debug;
    const Version* _version;
    float _chord = 0;
    float _c0;
    float _cx = 1, _cy = 1, _cz = 1, _cz0 = 0;
    float _peaks[2] = {1, 1};
    float _stalls[4] = {0, 0, 0, 0};
    float _widths[4] = {0.01f, 0.01f, 0.01f, 0.01f};
    float _pos[3];
    float _orient[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float _slatAlpha = 0, _slatDrag = 1;
    float _flapLift = 0, _flapDrag = 1, _flapEffectiveness = 1;
    float _spoilerLift = 1, _spoilerDrag = 1;
    float _slatPos = 0, _flapPos = 0, _spoilerPos = 0;
    float _incidence = 0, _twist = 0;
    float _inducedDrag = 1;
    float _stallAlpha = 0, _alpha = 0;
    int _machCorrection = 0;
    float _criticalMach = 0.6f;
    float _machPoly[4] = {-1.7671f, 0.4495f, 10.3423f, -6.9237f};
};

} // namespace torvik
