// The body state record, the ground-plane forms, the body environment the
// integrator asks for forces, and the frame functions.
//
// Positions are Earth-centred Cartesian metres (double); body axes are x
// forward, y left, z up; everything else is single-precision SI.
#pragma once

namespace torvik {

struct State {
    double pos[3];   // body origin, Earth-centred
    float orient[9]; // rows: body x, y, z axes in global coordinates
    float v[3];      // velocity of the centre of gravity, global
    float rot[3];    // angular velocity, global
    float acc[3];    // linear acceleration, global
    float racc[3];   // angular acceleration, global
    double dt;       // offset from the end of the current step (s)

    State();

    // Global plane {normal up, distance} → local {normal into the ground (body
    // axes), height of the body origin above the plane}.
    void planeGlobalToLocal(const double* global, float* local) const;
    // Body vectors ↔ global vectors.
    void localToGlobal(const float* in, float* out) const;
    void globalToLocal(const float* in, float* out) const;
    // Body point → global position, and back.
    void posLocalToGlobal(const float* in, double* out) const;
    void posGlobalToLocal(const double* in, float* out) const;
};

// Height of a body point above the ground of a local plane.
inline float heightAboveLocalPlane(const float* localPlane, const float* p)
{
    return localPlane[3] - (localPlane[0] * p[0] + localPlane[1] * p[1] + localPlane[2] * p[2]);
}

class BodyEnvironment {
public:
    virtual void calcForces(State* s) = 0;
    virtual void newState(State* s) = 0;
    virtual ~BodyEnvironment() {}
};

// Unit WGS84 ellipsoid normal through a position (the zero vector at the
// Earth's centre).
void geodUp(const double* pos, float* out);
void sphericalToCart(double lat, double lon, double* out);
void xyz2nedMat(double lat, double lon, float* out);
void euler2orient(float roll, float pitch, float hdg, float* out);
void orient2euler(const float* m, float* roll, float* pitch, float* hdg);
void calcAlphaBeta(const State& s, const float* wind, float* alpha, float* beta);
void calcEulerRates(const State& s, float* roll, float* pitch, float* hdg);

} // namespace torvik
