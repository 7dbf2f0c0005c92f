/*
 * Computes repeating gradient noise from shuffled lattice tables. setNoisePeriod only stores the
 * period and raises a flag; the next evaluation fills the tables through checkRebuild. Each
 * evaluation splits its coordinates into lattice cells, looks up a gradient for each corner and
 * blends the corner values, and the fractal functions add up such evaluations at growing
 * frequency. All of this works on shared file-level state.
 */
#include <zentor/scene/material/Noise.hxx>

#include <cmath>
#include <cstdlib>

#include <zentor/debug/logstream.hxx>

namespace zentor {

namespace {

// The largest period and its wrapped copy: 2 * 256 + 2.
constexpr int kMaxPeriod = 256;
constexpr int kTableSize = kMaxPeriod + kMaxPeriod + 2;
constexpr int kLatticeOffset = 0x1000;
constexpr unsigned kSeed = 30757;

int rebuild = 0;
int period = 0;
int mask = 0;
int p[kTableSize];
double g1[kTableSize];
double g2[kTableSize][2];
double g3[kTableSize][3];

double fade(double t) { return t * t * (3. - 2. * t); }
double lerp(double t, double a, double b) { return a + t * (b - a); }

// Gives a multiple of 1/period from -1 up to, but not including, 1: with period 8 the remainder 0
// to 15 becomes -1 to 0.875. The period must be set, or the remainder would divide by zero.
double draw()
{
    return double((std::rand() % (period + period)) - period) / period;
}

// Scales v to unit length; a drawn vector of length zero would give NaN
// texels, so it becomes the unit vector along the first axis.
template <int N>
void normalize(double (&v)[N])
{
    double s = 0;
    for (double c : v) s += c * c;
    s = std::sqrt(s);
    if (s == 0.) {
        v[0] = 1.;
        for (int i = 1; i < N; ++i) v[i] = 0.;
        return;
    }
    for (double& c : v) c /= s;
}

// The fixed seed and the order of the draws determine the tables, so adding or moving a draw
// changes all noise. Seeding also restarts std::rand for the rest of the process.
void buildNoiseTables()
{
    std::srand(kSeed);
    for (int i = 0; i < period; ++i) {
        p[i] = i;
        g1[i] = draw();
        for (double& c : g2[i]) c = draw();
        normalize(g2[i]);
        for (double& c : g3[i]) c = draw();
        normalize(g3[i]);
    }
    // Swapping entries keeps p a permutation of 0 to period - 1, so its values stay valid lattice
    // indices.
    for (int i = period - 1; i > 0; --i) {
        const int j = std::rand() % period;
        const int k = p[i];
        p[i] = p[j];
        p[j] = k;
    }
    // The copy behind the first period lets sums of two indices be looked up without masking. The
    // last two rounds read entries that the first two rounds wrote.
    for (int i = 0; i < period + 2; ++i) {
        p[period + i] = p[i];
        g1[period + i] = g1[i];
        for (int c = 0; c < 2; ++c) g2[period + i][c] = g2[i][c];
        for (int c = 0; c < 3; ++c) g3[period + i][c] = g3[i][c];
    }
}

void checkRebuild()
{
    if (rebuild) {
        rebuild = 0;
        buildNoiseTables();
    }
}

// Finds the two lattice points around v and the distances to them. The offset 4096 is a multiple
// of every allowed period and keeps the truncation a floor for v from -4096 up. With period 8, v =
// -0.25 becomes 4095.75, giving b0 = 7, b1 = 0, r0 = 0.75 and r1 = -0.25.
struct Lattice {
    int b0, b1;
    double r0, r1;
    explicit Lattice(double v)
    {
        const double t = v + kLatticeOffset;
        const int it = int(t);
        b0 = it & mask;
        b1 = (b0 + 1) & mask;
        r0 = t - it;
        r1 = r0 - 1.;
    }
};

double at2(const double q[2], double a, double b) { return a * q[0] + b * q[1]; }
double at3(const double q[3], double a, double b, double c) { return a * q[0] + b * q[1] + c * q[2]; }

} // namespace

void setNoisePeriod(int newPeriod)
{
    // The mask in Lattice replaces a remainder, which works only for powers of two: 8 & 7 is 0 and
    // passes, 6 & 5 is 4 and is refused.
    if (newPeriod < 2 || newPeriod > kMaxPeriod || (newPeriod & (newPeriod - 1)) != 0) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "noise period " << newPeriod << " is not a power of two from 2 to " << kMaxPeriod
                               << "; keeping " << period);
        return;
    }
    period = newPeriod;
    mask = newPeriod - 1;
    rebuild = 1;
}

// Each neighbour contributes its slope times the distance to it, so the result is 0 at every whole
// coordinate.
double gradientNoise1(double x)
{
    checkRebuild();
    const Lattice lx(x);
    const double u = lx.r0 * g1[p[lx.b0]];
    const double v = lx.r1 * g1[p[lx.b1]];
    return lerp(fade(lx.r0), u, v);
}

double gradientNoise2(const double vec[2])
{
    checkRebuild();
    const Lattice lx(vec[0]), ly(vec[1]);
    const int i = p[lx.b0], j = p[lx.b1];
    const int b00 = p[i + ly.b0], b10 = p[j + ly.b0], b01 = p[i + ly.b1], b11 = p[j + ly.b1];
    const double sx = fade(lx.r0), sy = fade(ly.r0);
    const double a = lerp(sx, at2(g2[b00], lx.r0, ly.r0), at2(g2[b10], lx.r1, ly.r0));
    const double b = lerp(sx, at2(g2[b01], lx.r0, ly.r1), at2(g2[b11], lx.r1, ly.r1));
    return lerp(sy, a, b);
}

double gradientNoise3(const double vec[3])
{
    checkRebuild();
    const Lattice lx(vec[0]), ly(vec[1]), lz(vec[2]);
    const int i = p[lx.b0], j = p[lx.b1];
    // Each index is the sum of two values below the period, at most 2 * period - 2, which lies
    // within the doubled table.
    const int b00 = p[i + ly.b0], b10 = p[j + ly.b0], b01 = p[i + ly.b1], b11 = p[j + ly.b1];
    const double sx = fade(lx.r0), sy = fade(ly.r0), sz = fade(lz.r0);

    // The eight corners are blended along x, then y, then z: c belongs to the near z plane and d
    // to the far one.
    double a = lerp(sx, at3(g3[b00 + lz.b0], lx.r0, ly.r0, lz.r0), at3(g3[b10 + lz.b0], lx.r1, ly.r0, lz.r0));
    double b = lerp(sx, at3(g3[b01 + lz.b0], lx.r0, ly.r1, lz.r0), at3(g3[b11 + lz.b0], lx.r1, ly.r1, lz.r0));
    const double c = lerp(sy, a, b);
    a = lerp(sx, at3(g3[b00 + lz.b1], lx.r0, ly.r0, lz.r1), at3(g3[b10 + lz.b1], lx.r1, ly.r0, lz.r1));
    b = lerp(sx, at3(g3[b01 + lz.b1], lx.r0, ly.r1, lz.r1), at3(g3[b11 + lz.b1], lx.r1, ly.r1, lz.r1));
    const double d = lerp(sy, a, b);
    return lerp(sz, c, d);
}

// With alpha = beta = 2 and n = 3 this is noise(x) + noise(2x) / 2 + noise(4x) / 4. A
// whole-numbered beta keeps the sum repeating with the lattice period.
double fractalNoise1(double x, double alpha, double beta, int n)
{
    double sum = 0, scale = 1;
    for (int k = 0; k < n; ++k) {
        sum += gradientNoise1(x) / scale;
        scale *= alpha;
        x *= beta;
    }
    return sum;
}

double fractalNoise2(double x, double y, double alpha, double beta, int n)
{
    double sum = 0, scale = 1;
    double q[2] = {x, y};
    for (int k = 0; k < n; ++k) {
        sum += gradientNoise2(q) / scale;
        scale *= alpha;
        for (double& c : q) c *= beta;
    }
    return sum;
}

double fractalNoise3(double x, double y, double z, double alpha, double beta, int n)
{
    double sum = 0, scale = 1;
    double q[3] = {x, y, z};
    for (int k = 0; k < n; ++k) {
        sum += gradientNoise3(q) / scale;
        scale *= alpha;
        for (double& c : q) c *= beta;
    }
    return sum;
}

} // namespace zentor
