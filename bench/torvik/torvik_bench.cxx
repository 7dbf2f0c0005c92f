// Speed of the flight model's components.
//
// Each component's force evaluation is timed and reported as a multiple of
// real time for a host stepping at 30 Hz with four force evaluations a step
// ("x_realtime"). The atmosphere and the integrator are also measured against
// straightforward double-precision implementations written here, and the
// ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include <FDM/Torvik/Atmosphere.hxx>
#include <FDM/Torvik/Engine.hxx>
#include <FDM/Torvik/Gear.hxx>
#include <FDM/Torvik/Integrator.hxx>
#include <FDM/Torvik/Jet.hxx>
#include <FDM/Torvik/Propeller.hxx>
#include <FDM/Torvik/RigidBody.hxx>
#include <FDM/Torvik/State.hxx>
#include <FDM/Torvik/Surface.hxx>
#include <FDM/Torvik/Turbulence.hxx>
#include <FDM/Torvik/Version.hxx>
#include <FDM/Torvik/Wing.hxx>

using namespace torvik;

namespace {

// Evaluations a second that real time needs: 30 steps × 4 trial states.
const double kRealTimeRate = 120;

// Call it after the timing loop, since state.iterations() counts what has run. kIsRate divides the
// value by the elapsed seconds, so the counter is evaluations per second over 120. At 1 us an
// iteration, evalsPerIteration = 1 gives about 8333 and evalsPerIteration = 4 about 33333.
void realTime(benchmark::State& state, double evalsPerIteration)
{
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * evalsPerIteration / kRealTimeRate,
        benchmark::Counter::kIsRate);
}

// ---- atmosphere ---------------------------------------------------------

// The 1976 standard atmosphere up to 32 km, in double precision.
void referenceAtmosphere(double h, double* t, double* p, double* rho)
{
    // Altitude is in metres, temperature in kelvin, pressure in pascal. base holds the foot of
    // each layer and lapse its temperature gradient in kelvin per metre; T and P start at the
    // sea-level values.
    const double g0 = 9.80665, R = 287.05287;
    const double base[3] = {0, 11000, 20000}, lapse[3] = {-0.0065, 0, 0.001};
    double T = 288.15, P = 101325;
    int layer = 0;
    // Climbs through the layers that lie wholly below h, carrying T and P to the foot of the next.
    // For h = 15000 one pass takes T from 288.15 to 216.65, and the remaining 4000 m are done
    // after the loop. Testing layer < 2 first keeps base[layer + 1] inside the array.
    while (layer < 2 && h > base[layer + 1]) {
        double top = base[layer + 1] - base[layer];
        double Tn = T + lapse[layer] * top;
        // A layer of constant temperature needs the exponential form, because the power form would
        // divide by a zero lapse rate. Both use T at the foot of the layer, so T may only be
        // replaced after P.
        P = lapse[layer] == 0 ? P * std::exp(-g0 * top / (R * T))
                              : P * std::pow(Tn / T, -g0 / (lapse[layer] * R));
        T = Tn;
        ++layer;
    }
    // The partial layer up to h. A height below 0 extends the first layer downwards, and one above
    // 32 km extends the last one upwards.
    double dh = h - base[layer];
    double Tn = T + lapse[layer] * dh;
    P = lapse[layer] == 0 ? P * std::exp(-g0 * dh / (R * T))
                          : P * std::pow(Tn / T, -g0 / (lapse[layer] * R));
    *t = Tn;
    *p = P;
    *rho = P / (R * Tn);
}

// The object is built inside the loop, so its construction is part of the time. The height climbs
// by 7.3 m an iteration and wraps after about 4110 of them, which spreads the calls over 0 to 30
// km instead of repeating one input.
void BM_AtmosphereTable(benchmark::State& state)
{
    float h = 0, sum = 0;
    for (auto _ : state) {
        Atmosphere a;
        a.setStandard(h);
        sum += a.getDensity() + a.getPressure() + a.getTemperature();
        h += 7.3f;
        if (h > 30000) h = 0;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_AtmosphereTable);

// Sweeps the same heights in the same steps as BM_AtmosphereTable. Change both together, or the
// printed ratio compares different work.
void BM_AtmosphereReferenceDouble(benchmark::State& state)
{
    double h = 0, sum = 0;
    for (auto _ : state) {
        double t, p, rho;
        referenceAtmosphere(h, &t, &p, &rho);
        sum += t + p + rho;
        h += 7.3;
        if (h > 30000) h = 0;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_AtmosphereReferenceDouble);

// ---- rigid body and integrator -------------------------------------------

class SpringEnvironment : public BodyEnvironment {
public:
    explicit SpringEnvironment(RigidBody* b) : body(b) {}
    void calcForces(State* s) override
    {
        float zero[3] = {0, 0, 0};
        // The subtraction is done in double and only the small difference is narrowed: near
        // 6378137 neighbouring floats are 0.5 apart. refDerivs repeats these forces and torques,
        // so the two must stay equal.
        float f[3] = {static_cast<float>(-100 * (s->pos[0] - 6378137)), 50, -30};
        float t[3] = {1, -2, 0.5f};
        body->addForce(zero, f);
        body->addTorque(t);
    }
    void newState(State*) override {}
    RigidBody* body;
};

// Six point masses of 200 make 1200 in total, the mass refDerivs has written in. recalc() follows
// once the last mass is added.
void makeBody(RigidBody& b)
{
    const float pts[][3] = {{3, 0, 0}, {-4, 0, 0.5f}, {0, 5, 0}, {0, -5, 0}, {0, 0, 1}, {1, 0, -1}};
    for (const auto& p : pts) b.addMass(200, p, true);
    b.recalc();
}

void BM_IntegratorStep(benchmark::State& state)
{
    RigidBody b;
    makeBody(b);
    SpringEnvironment env(&b);
    Integrator in(&env, &b);
    State s;
    // The same start as the RefState in BM_ReferenceRK4Double: position, a speed of 50 along x and
    // a turn rate of 0.1 about z. The state carries on from one iteration to the next.
    s.pos[0] = 6378137;
    s.v[0] = 50;
    s.rot[2] = 0.1f;
    in.setState(s);
    for (auto _ : state) in.step();
    benchmark::DoNotOptimize(in.getState()->pos[0]);
    realTime(state, 4);
}
BENCHMARK(BM_IntegratorStep);

// The classic fourth-order scheme over the same body and forces, all in
// double precision, with the orientation as a matrix re-orthonormalised each step.
struct RefState {
    // The rows of R are the body axes in global coordinates, so R times a global vector gives body
    // coordinates and the transpose goes back.
    double pos[3], v[3], w[3], R[9];
};

void refDerivs(const RefState& s, const double* invI, double* acc, double* alpha)
{
    const double m = 1200;
    double f[3] = {-100 * (s.pos[0] - 6378137), 50, -30};
    double t[3] = {1, -2, 0.5};
    double fg[3], tg[3];
    for (int i = 0; i < 3; ++i) {
        // Force and torque are given along the body axes; multiplying by the transpose of R turns
        // them into global ones before the accelerations are formed.
        fg[i] = s.R[i] * f[0] + s.R[3 + i] * f[1] + s.R[6 + i] * f[2];
        tg[i] = s.R[i] * t[0] + s.R[3 + i] * t[1] + s.R[6 + i] * t[2];
    }
    for (int i = 0; i < 3; ++i) {
        acc[i] = fg[i] / m;
        alpha[i] = invI[3 * i] * tg[0] + invI[3 * i + 1] * tg[1] + invI[3 * i + 2] * tg[2];
    }
}

void refRotate(const double* R, const double* w, double t, double* out)
{
    // Each body axis turned about w by |w| t (axis-angle, as the model does).
    double mag = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double a = mag * t;
    // Guards the division by mag below: with no rotation there is no axis, so the matrix is copied
    // as it is.
    if (a < 1e-9) {
        for (int i = 0; i < 9; ++i) out[i] = R[i];
        return;
    }
    double k[3] = {w[0] / mag, w[1] / mag, w[2] / mag}, c = std::cos(a), s = std::sin(a);
    for (int r = 0; r < 3; ++r) {
        const double* x = R + 3 * r;
        double kx[3] = {k[1] * x[2] - k[2] * x[1], k[2] * x[0] - k[0] * x[2], k[0] * x[1] - k[1] * x[0]};
        double kd = k[0] * x[0] + k[1] * x[1] + k[2] * x[2];
        // Rodrigues' formula for one row. With w = (0, 0, 0.1) and t = 1/30 the angle a is
        // 0.00333, and the row (1, 0, 0) becomes (cos a, sin a, 0).
        for (int i = 0; i < 3; ++i) out[3 * r + i] = x[i] * c + kx[i] * s + k[i] * kd * (1 - c);
    }
}

void BM_ReferenceRK4Double(benchmark::State& state)
{
    RigidBody b;
    makeBody(b);
    float inv[9];
    b.getInverseInertiaMatrix(inv);
    double invI[9];
    // Fetched once and widened to double before the loop, so that neither the call nor the
    // conversion is timed.
    for (int i = 0; i < 9; ++i) invI[i] = inv[i];
    RefState s = {{6378137, 0, 0}, {50, 0, 0}, {0, 0, 0.1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const double dt = 1.0 / 30;
    for (auto _ : state) {
        double ka[4][3], kal[4][3], kv[4][3], kw[4][3];
        RefState t = s;
        // Where in the step each trial state lies: at its start, twice at the middle, and at its
        // end.
        const double f[4] = {0, 0.5, 0.5, 1};
        for (int i = 0; i < 4; ++i) {
            // Each trial state starts from s, not from the previous trial, and moves along the
            // previous stage's slopes. Stage 0 has none and uses the copy of s.
            if (i > 0) {
                for (int k = 0; k < 3; ++k) {
                    t.pos[k] = s.pos[k] + f[i] * dt * kv[i - 1][k];
                    t.v[k] = s.v[k] + f[i] * dt * ka[i - 1][k];
                    t.w[k] = s.w[k] + f[i] * dt * kal[i - 1][k];
                }
                refRotate(s.R, kw[i - 1], f[i] * dt, t.R);
            }
            for (int k = 0; k < 3; ++k) { kv[i][k] = t.v[k]; kw[i][k] = t.w[k]; }
            refDerivs(t, invI, ka[i], kal[i]);
        }
        double wm[3];
        for (int k = 0; k < 3; ++k) {
            // The slopes are weighted 1, 2, 2, 1 over 6. The orientation is not summed this way:
            // the same weights give a mean angular velocity wm, and s.R is turned once by it.
            s.pos[k] += dt / 6 * (kv[0][k] + 2 * kv[1][k] + 2 * kv[2][k] + kv[3][k]);
            s.v[k] += dt / 6 * (ka[0][k] + 2 * ka[1][k] + 2 * ka[2][k] + ka[3][k]);
            wm[k] = (kw[0][k] + 2 * kw[1][k] + 2 * kw[2][k] + kw[3][k]) / 6;
            s.w[k] += dt / 6 * (kal[0][k] + 2 * kal[1][k] + 2 * kal[2][k] + kal[3][k]);
        }
        double R[9];
        refRotate(s.R, wm, dt, R);
        // Gram–Schmidt
        double* x = R;
        // R is fed back into the next step, so rounding errors would build up. The x row is scaled
        // to unit length, z loses its part along x and is scaled too, and y is rebuilt from them.
        double n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        for (int k = 0; k < 3; ++k) x[k] /= n;
        double* z = R + 6;
        double d = x[0] * z[0] + x[1] * z[1] + x[2] * z[2];
        for (int k = 0; k < 3; ++k) z[k] -= d * x[k];
        n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        for (int k = 0; k < 3; ++k) z[k] /= n;
        // The order z cross x keeps the axes right-handed: (0, 0, 1) and (1, 0, 0) give (0, 1, 0).
        R[3] = z[1] * x[2] - z[2] * x[1];
        R[4] = z[2] * x[0] - z[0] * x[2];
        R[5] = z[0] * x[1] - z[1] * x[0];
        for (int k = 0; k < 9; ++k) s.R[k] = R[k];
        benchmark::DoNotOptimize(s);
    }
    realTime(state, 4);
}
BENCHMARK(BM_ReferenceRK4Double);

// ---- components -----------------------------------------------------------

void BM_SurfaceForce(benchmark::State& state)
{
    float pos[3] = {1, 2, 0};
    Surface s(nullptr, pos, 1.5f);
    s.setStall(0, 0.3f);
    s.setStallWidth(0, 0.05f);
    s.setStallPeak(0, 1.5f);
    s.setFlapParams(1.4f, 1.3f);
    s.setFlapPos(0.5f);
    s.setMachCorrection(1);
    float wind[3] = {-80, 3, 6}, f[3], t[3];
    for (auto _ : state) {
        s.calcForce(wind, 1.0f, 0.5f, f, t);
        // Flipping the sign makes the flow come from alternate sides, so successive calls do not
        // get identical input.
        wind[2] = -wind[2];
        benchmark::DoNotOptimize(f);
    }
    realTime(state, 1);
}
BENCHMARK(BM_SurfaceForce);

void BM_WingForces(benchmark::State& state)
{
    Version v;
    v.setVersionNumber(3);
    Wing w(&v, true);
    float base[3] = {0, 0.6f, 0};
    int sec = w.addSection(base, 1.8f, 5.5f, 0.6f, 0.05f, 0.05f, -0.03f, 0.02f, 0.7f, 0.02f);
    w.setSectionStallParams(sec, 0.28f, 0.035f, 1.5f);
    w.setFlapParams(sec, Wing::FLAP0, 0, 0.5f, 1.4f, 1.3f, 0);
    w.setFlapParams(sec, Wing::FLAP1, 0.6f, 0.95f, 1.2f, 1.1f, 0);
    // Comes after the section, stall and flap settings, and before the surfaces are counted and
    // fetched.
    w.compile();
    int n = w.numSurfaces();
    float wind[3] = {-60, 0, 4}, f[3], t[3];
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            w.getSurface(0, i)->calcForce(wind, 1.1f, 0.2f, f, t);
            benchmark::DoNotOptimize(f);
        }
    }
    state.counters["surfaces"] = n;
    // One pass over all the surfaces counts as one evaluation, so the figure is for this whole
    // wing and falls as the surface count rises.
    realTime(state, 1);
}
BENCHMARK(BM_WingForces);

void BM_GearForce(benchmark::State& state)
{
    RigidBody b;
    makeBody(b);
    Gear g;
    float pos[3] = {0, 0, -1}, comp[3] = {0, 0, 0.5f};
    g.setPosition(pos);
    g.setCompression(comp);
    g.setSpring(50000);
    g.setDamping(3000);
    g.setBrake(0.3f);
    g.setWheelRadius(0.3f);
    GroundMaterial asphalt;
    asphalt.bumpiness = 0.1;
    double plane[4] = {0, 0, 1, 0};
    float vel[3] = {0, 0, 0};
    // The ground is set once ahead of the loop, so only calcForce and the getWoW call are timed.
    g.setGlobalGround(plane, vel, 10, 20, &asphalt, 0);
    Ground ground;
    State s;
    s.pos[2] = 1.1;
    float v[3] = {20, 0.3f, -0.2f}, rot[3] = {0, 0.01f, 0};
    for (auto _ : state) {
        g.calcForce(&ground, &b, &s, v, rot);
        benchmark::DoNotOptimize(g.getWoW());
    }
    realTime(state, 1);
}
BENCHMARK(BM_GearForce);

void BM_JetIntegrate(benchmark::State& state)
{
    Jet j;
    j.setMaxThrust(60000, 90000);
    j.setThrottle(0.8f);
    j.setReheat(0.5f);
    float wind[3] = {-200, 0, 0};
    j.setWind(wind);
    j.setAir(230, 30000, 0.45f);
    for (auto _ : state) {
        j.integrate(1.0f / 30);
        benchmark::DoNotOptimize(j.getN1());
    }
    realTime(state, 4); // once a step; counted against a whole step's budget
}
BENCHMARK(BM_JetIntegrate);

void BM_PropEngineIntegrate(benchmark::State& state)
{
    Propeller* prop = new Propeller(1, 60, 250, 1.0f, 110000);
    PistonEngine* eng = new PistonEngine(120000, 280);
    eng->setTurboParams(1.3f, 120000);
    PropEngine pe(prop, eng, 1.5f);
    pe.setVariableProp(190, 270);
    pe.setAdvance(0.8f);
    pe.setThrottle(0.9f);
    pe.setMixture(1);
    pe.setMagnetos(3);
    float wind[3] = {-60, 0, 0};
    pe.setWind(wind);
    pe.setAir(275, 79500, 1.0f);
    for (auto _ : state) {
        pe.integrate(1.0f / 30);
        benchmark::DoNotOptimize(pe.getOmega());
    }
    // As for the jet, one integrate() call stands for the four evaluations of a step, which makes
    // the counter calls per second over 30.
    realTime(state, 4);
}
BENCHMARK(BM_PropEngineIntegrate);

void BM_TurbulenceLookup(benchmark::State& state)
{
    // Static, because the library may call this function several times while it looks for an
    // iteration count; the object is then built only once, and outside the timed loop.
    static const Turbulence t(10, 0);
    double p[3] = {1000.5, 2000.25, 300};
    float up[3] = {0, 0, 1}, g[3];
    for (auto _ : state) {
        t.getTurbulence(p, 150, up, g);
        // Moves the point along x so that the lookups do not keep hitting the same place.
        p[0] += 1.7;
        benchmark::DoNotOptimize(g);
    }
    realTime(state, 1);
}
BENCHMARK(BM_TurbulenceLookup);

// Records each run's time so that the pairs can be compared at the end.

} // namespace

// The ratios can only be printed after the runs, and the names passed must match the registered
// functions exactly, or the line is silently left out, as it is when a filter skips either one. A
// ratio below 1 means the model's code took less time than the double-precision reference.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("atmosphere", "BM_AtmosphereTable", "BM_AtmosphereReferenceDouble");
    reporter.printRatio("integrator step", "BM_IntegratorStep", "BM_ReferenceRK4Double");
    benchmark::Shutdown();
    return 0;
}
