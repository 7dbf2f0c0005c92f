/*
 * Supplies the ground for a host that overrides nothing: each query answers with a resting plane
 * or with the value for nothing found.
 */
#include "Ground.hxx"

#include "State.hxx"

namespace torvik {

Ground::~Ground() {}

void Ground::getGroundPlane(const double* pos, double* plane, float* vel,
                            const GroundMaterial**, uint32_t* body)
{
    // The call is virtual, so a host that overrides just the form without material also serves the
    // gear.
    getGroundPlane(pos, plane, vel, body);
}

void Ground::getGroundPlane(const double* pos, double* plane, float* vel, uint32_t* body)
{
    float up[3];
    geodUp(pos, up);
    plane[0] = up[0];
    plane[1] = up[1];
    plane[2] = up[2];
    plane[3] = plane[0] * pos[0] + plane[1] * pos[1] + plane[2] * pos[2];
    vel[0] = vel[1] = vel[2] = 0;
    *body = 0;
}

bool Ground::getBody(double, const uint32_t*, double*, float*, float*) { return false; }
bool Ground::caughtWire(const double[4][3]) { return false; }
bool Ground::getWire(double[2][3], float[2][3]) { return false; }
void Ground::releaseWire() {}
float Ground::getCatapult(const double*, double[2][3], float[2][3]) { return 1e10f; }

} // namespace torvik
