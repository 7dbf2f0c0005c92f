// Speed of the force model with rotors.
//
// A helicopter (rotor gear, one rotor of 4 or 16 blade segments with several
// blade elements each) is stepped through Model::iterate and reported as a
// multiple of real time at 30 steps a second ("x_realtime"). As a peer, the
// same blade-element work (per element: inflow angle, tip loss, lift and
// drag, moment sums) is done by a plain double-precision loop written here;
// the ratio of the two is printed at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include <FDM/Torvik/Model.hxx>
#include <FDM/Torvik/Rotor.hxx>
#include <FDM/Torvik/State.hxx>

using namespace torvik;

namespace {

const float kDeg = 3.14159f / 180;

void setUpHelicopter(Model& model, int parts, int elements)
{
    float at[3] = {0, 0, 0};
    model.getBody()->addMass(2500, at);
    Rotor* r = new Rotor;
    float base[3] = {0, 0, 2}, normal[3] = {0, 0, 1}, forward[3] = {1, 0, 0};
    r->setBase(base);
    r->setNormal(normal);
    r->setForward(forward);
    r->setDiameter(10.2f);
    r->setWeightPerBlade(44);
    r->setForceAtPitchA(3000);
    r->setPitchA(10);
    r->setPitchB(10);
    r->setPowerAtPitch0(300);
    r->setPowerAtPitchB(3000);
    r->setRPM(424);
    r->setC2(1);
    r->setParameter("number_of_parts", static_cast<float>(parts));
    r->setParameter("number_of_segments", static_cast<float>(elements));
    model.getRotorgear()->setParameter("max_power_engine", 3000);
    model.getRotorgear()->addRotor(r);
    model.getRotorgear()->compile();
    model.getRotorgear()->setEngineOn(1);
    r->setOmegarelneu(1);
    r->setCollective(-0.5f);
    State s;
    s.pos[0] = 6378137 + 300;
    s.orient[0] = 0;
    s.orient[2] = -1;
    s.orient[6] = 1;
    s.orient[8] = 0;
    model.setState(&s);
}

void BM_HelicopterStep(benchmark::State& state)
{
    Model model;
    setUpHelicopter(model, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        model.iterate();
        benchmark::DoNotOptimize(model.getState()->v[0]);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 30, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HelicopterStep)->Args({4, 1})->Args({4, 5})->Args({16, 5});

// The peer: one force evaluation's blade-element sums in double precision.
double peerEvaluation(int parts, int elements, double phase)
{
    const double omega = 44.4, radius = 5.1, chord = 0.3, rho = 1.2, blades = 4;
    double sum = 0;
    for (int i = 0; i < parts; ++i) {
        double az = phase + i * 6.283185307179586 / parts;
        double inflow = 3 * std::cos(az);
        for (int j = 0; j < elements; ++j) {
            double x = (j + 0.5) / elements, r = x * radius;
            double u = r * omega + 20 * std::sin(az);
            double v = std::sqrt(u * u + inflow * inflow);
            double phi = std::asin(inflow / v);
            double t = std::tan(1.5707963 - std::fabs(phi));
            double tip = 0.6366197723675814 * std::acos(std::exp(-blades * 0.5 * (1 - x) * std::sqrt(1 + 1 / (t * t))));
            double a = tip * (phi + 0.1);
            double q = 0.5 * rho * v * v * chord * radius / elements;
            double lift = std::sin(2 * a) * q, drag = (0.01 + std::fabs(std::sin(a)) * 0.1) * q;
            sum += (std::cos(a) * lift - std::sin(a) * drag) * r + (std::cos(a) * drag + std::sin(a) * lift) * r;
        }
    }
    return sum;
}

void BM_PeerBladeElements(benchmark::State& state)
{
    const int parts = static_cast<int>(state.range(0)), elements = static_cast<int>(state.range(1));
    double phase = 0, sum = 0;
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) sum += peerEvaluation(parts, elements, phase += 0.01);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 30, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerBladeElements)->Args({4, 1})->Args({4, 5})->Args({16, 5});

// Seconds per call of f, measured over about 0.2 s.
template <typename F> double secondsPerCall(F f)
{
    using clock = std::chrono::steady_clock;
    long calls = 0;
    auto start = clock::now();
    double elapsed = 0;
    while (elapsed < 0.2) {
        for (int i = 0; i < 50; ++i) f();
        calls += 50;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    }
    return elapsed / calls;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const int cases[][2] = {{4, 1}, {4, 5}, {16, 5}};
    std::printf("\nModel step with rotor / double-precision blade elements (4 evaluations):\n");
    for (const auto& c : cases) {
        Model model;
        setUpHelicopter(model, c[0], c[1]);
        double phase = 0, sink = 0;
        double ours = secondsPerCall([&] { model.iterate(); });
        double peer = secondsPerCall([&] {
            for (int k = 0; k < 4; ++k) sink += peerEvaluation(c[0], c[1], phase += 0.01);
        });
        benchmark::DoNotOptimize(sink);
        std::printf("  %3d parts x %d elements: %.2f (whole step, against the bare blade sums)\n", c[0], c[1],
                    ours / peer);
    }
    return 0;
}
