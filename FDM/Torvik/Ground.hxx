// The ground callback: how a host supplies terrain, moving ground bodies,
// arresting wires and catapults. The default is an endless plane under every
// point with no wires and no catapults.
#pragma once

#include <cstdint>

namespace torvik {

// The surface properties of a ground hit, as a host's terrain material gives
// them. When useSolidProperty is set, solidProperty (a host switch) decides
// solidity instead of solid.
struct GroundMaterial {
    bool solid = true;
    double frictionFactor = 1.0;
    double rollingFriction = 0.02;
    double bumpiness = 0;
    double loadResistance = 1.7976931348623157e308;
    bool useSolidProperty = false;
    bool solidProperty = false;
};

class Ground {
public:
    virtual ~Ground();

    // The gear form: also names the material under the point (left untouched
    // when there is none).
    virtual void getGroundPlane(const double* pos, double* plane, float* vel,
                                const GroundMaterial** material, uint32_t* body);
    // A plane through the point, normal to the ellipsoid, at rest.
    virtual void getGroundPlane(const double* pos, double* plane, float* vel, uint32_t* body);

    // The transform (a row-major rotation whose rows are the body axes, then
    // the origin: 12 doubles) and velocities of a moving ground body.
    virtual bool getBody(double t, const uint32_t* body, double* transform, float* linearVel,
                         float* angularVel);

    virtual bool caughtWire(const double corners[4][3]);
    virtual bool getWire(double ends[2][3], float vel[2][3]);
    virtual void releaseWire();
    // Distance from the point to a catapult (1e10: none).
    virtual float getCatapult(const double* pos, double end[2][3], float vel[2][3]);
};

} // namespace torvik
