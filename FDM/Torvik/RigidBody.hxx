// Point masses aggregated into mass, centre of gravity and inertia, and the
// force and torque accumulators of one force evaluation.
#pragma once

#include <vector>

#include "OutputNode.hxx"

namespace torvik {

class RigidBody {
public:
    RigidBody();

    int addMass(float mass, const float* pos, bool isStatic = false);
    void setMass(int handle, float mass);
    void setMassAt(int handle, float mass, const float* pos, bool isStatic = false);
    int numMasses() const { return static_cast<int>(_masses.size()); }
    float getMass(int handle) const { return _masses[handle].m; }
    void getMassPosition(int handle, float* out) const;
    float getTotalMass() const { return _totalMass; }
    void getCG(float* cg) const { for (int i = 0; i < 3; ++i) cg[i] = _cg[i]; }
    const float* cg() const { return _cg; }
    void getInertiaMatrix(float* inertia) const;
    void getInverseInertiaMatrix(float* inverse) const;

    // Aggregates the masses; without any mass the body has mass 0, its centre
    // at the origin and a zero inverse inertia, so nothing divides by zero.
    void recalc();

    void reset();
    void addForce(const float* pos, const float* force);
    void addForce(const float* force);
    void addTorque(const float* torque);
    void setTorque(const float* torque);
    void setGyro(const float* gyro);
    void setSpin(const float* spin);
    const float* getForce() const { return _force; }
    const float* getTorque() const { return _torque; }

    void pointVelocity(const float* pos, const float* rot, float* out) const;
    void getAngularAccel(float* accel) const;
    void getAccel(float* accel) const; // acceleration of the centre of gravity
    void getAccel(const float* pos, float* accel) const;

private:
    struct Mass {
        float m;
        float p[3];
        bool isStatic;
    };

    void recalcStatic();
    void writeMass(int handle) const;

    OutputNode _massesNode;
    float _staticMass = 0; // 0: the static aggregate is stale
    float _staticCG[3] = {0, 0, 0};
    std::vector<Mass> _masses;
    float _totalMass = 0;
    float _cg[3] = {0, 0, 0};
    float _gyro[3] = {0, 0, 0};
    float _staticInertia[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float _tI[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float _invI[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float _force[3] = {0, 0, 0};
    float _torque[3] = {0, 0, 0};
    float _spin[3] = {0, 0, 0};
};

} // namespace torvik
