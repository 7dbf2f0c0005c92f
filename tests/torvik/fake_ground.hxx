// A deck for the tests: the plane z = height (global, normal up) under every
// point, with one arresting wire and one catapult along the global x axis
// that the tests switch on.
#pragma once

#include <cmath>
#include <functional>

#include <FDM/Torvik/Ground.hxx>

namespace torvik_test {

class FakeDeck : public torvik::Ground {
public:
    using torvik::Ground::getGroundPlane;

    void getGroundPlane(const double* pos, double* plane, float* vel, uint32_t* body) override
    {
        plane[0] = plane[1] = 0;
        plane[2] = 1;
        plane[3] = heightAt ? heightAt(pos) : height;
        vel[0] = vel[1] = vel[2] = 0;
        *body = 0;
        ++planeQueries;
    }

    bool caughtWire(const double corners[4][3]) override
    {
        ++wireQueries;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) lastCorners[i][k] = corners[i][k];
        return wireAvailable;
    }
    bool getWire(double ends[2][3], float vel[2][3]) override
    {
        if (!wireAvailable) return false;
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 3; ++k) {
                ends[i][k] = wireEnds[i][k];
                vel[i][k] = 0;
            }
        return true;
    }
    void releaseWire() override { ++wireReleases; }

    // Distance from pos to the catapult segment from (catStart, 0, height)
    // to (catEnd, 0, height).
    float getCatapult(const double* pos, double end[2][3], float vel[2][3]) override
    {
        ++catapultQueries;
        if (!catapult) return 1e10f;
        double e[2][3] = {{catStart, 0, height}, {catEnd, 0, height}};
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 3; ++k) {
                end[i][k] = e[i][k];
                vel[i][k] = 0;
            }
        double x = std::fmin(std::fmax(pos[0], catStart), catEnd);
        double dx = pos[0] - x, dy = pos[1], dz = pos[2] - height;
        return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
    }

    double height = 0;
    std::function<double(const double*)> heightAt;
    bool wireAvailable = false;
    double wireEnds[2][3] = {{-10, 20, 0}, {-10, -5, 0}};
    bool catapult = false;
    double catStart = 0, catEnd = 100;
    double lastCorners[4][3] = {};
    int planeQueries = 0, wireQueries = 0, wireReleases = 0, catapultQueries = 0;
};

} // namespace torvik_test
