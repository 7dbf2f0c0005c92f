/*
 * Builds a square grid of gust vectors once and then answers queries by blending four neighbouring
 * cells. The constructor fills the grid from noise, finds the range of each component and packs
 * the values into bytes; cellValue unpacks them with the same ranges. getTurbulence maps a
 * position to the grid, wraps it at the edges and weakens the gust near the ground. offset and
 * update only shift where the grid is read, so the cells never change after construction.
 */
#include "Turbulence.hxx"

#include <algorithm>
#include <cmath>

#include <zentor/structure/exception.hxx>

#include "Math.hxx"

namespace torvik {

namespace {

// 256 well-mixed 32-bit words (the finaliser of a 64-bit mixing generator,
// seeded with the golden-ratio increment), built once at compile time.
struct HashTable {
    uint32_t w[256];
    // A constexpr constructor must initialise the array before C++20, hence the w{}. The unsigned
    // arithmetic below wraps by definition.
    constexpr HashTable() : w{}
    {
        uint64_t s = 0x5eed0f7e2b1c4a93ULL;
        for (int i = 0; i < 256; ++i) {
            s += 0x9e3779b97f4a7c15ULL;
            uint64_t z = s;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            w[i] = static_cast<uint32_t>(z >> 16);
        }
    }
};
constexpr HashTable kHash;

} // namespace

float Turbulence::noise(uint32_t x, uint32_t y, int seed) const
{
    auto corner = [this, seed](uint32_t r, uint32_t c) {
        // Row, column and seed occupy separate bits: r + 1 is at most 2^(_gens - 1) and fits its
        // _gens bits. The seed keeps the remaining 32 - 2 * _gens bits, just 4 at 14 generations,
        // so seeds equal in those bits give the same noise.
        uint32_t key = r | ((c | (static_cast<uint32_t>(seed) << _gens)) << _gens);
        uint32_t h = key ^ kHash.w[key & 0xff];
        h ^= kHash.w[(h >> 8) & 0xff];
        h ^= kHash.w[(h >> 16) & 0xff];
        h ^= kHash.w[(h >> 24) & 0xff];
        return static_cast<float>(h * 2.3283064370807974e-10 * 2 - 1);
    };

    float sum = 0;
    float amp = 0.5f;
    // Seven layers, each twice as fine and half as strong as the one before. The weights 1/2 to
    // 1/128 add up to 127/128, which bounds the sum.
    for (int e = _gens - 7; e <= _gens - 1; ++e, amp *= 0.5f) {
        // x and y are fractions of the field side in units of 2^-32. The top e bits choose the
        // cell and the rest, shifted up, is the place within it: for e = 1 and x = 0xC0000000, c
        // is 1 and fx is 0.5.
        uint32_t r = y >> (32 - e);
        uint32_t c = x >> (32 - e);
        float fy = static_cast<float>(static_cast<uint32_t>(y << e) * 2.3283064365386963e-10);
        float fx = static_cast<float>(static_cast<uint32_t>(x << e) * 2.3283064365386963e-10);
        float a = (3 - 2 * fy) * fy * fy;
        float b = (3 - 2 * fx) * fx * fx;
        sum += amp * ((a * corner(r + 1, c) + (1 - a) * corner(r, c)) * (1 - b) +
                      (a * corner(r + 1, c + 1) + (1 - a) * corner(r, c + 1)) * b);
    }
    return sum;
}

Turbulence::Turbulence(int gens, int seed) : _gens(gens), _seed(seed)
{
    // Fewer than 8 generations would let e reach 0 in noise and shift a 32-bit word by 32, which
    // is undefined.
    if (gens < 8 || gens > 14)
        throw zt_range_exception("turbulence needs 8 to 14 generations", ZT_ORIGIN);
    // A power of two, so getTurbulence can wrap indices with a bit mask.
    _size = 1 << (gens - 1);
    const int n = _size * _size;

    std::vector<float> v(3 * static_cast<size_t>(n));
    for (int i = 0; i < _size; ++i) {
        for (int j = 0; j < _size; ++j) {
            double fx = (j + 0.5) / _size, fy = (i + 0.5) / _size;
            uint32_t x = static_cast<uint32_t>((fx - std::floor(fx)) * 4294967296.0);
            uint32_t y = static_cast<uint32_t>((fy - std::floor(fy)) * 4294967296.0);
            float* c = &v[3 * (static_cast<size_t>(i) * _size + j)];
            // Each component has its own seed, so fields with neighbouring seeds share layers:
            // component 1 of seed 5 equals component 0 of seed 6 before scaling.
            for (int k = 0; k < 3; ++k) c[k] = noise(x, y, seed + k);

            // Stretch each vector to the length of its largest component.
            float len = Math::mag3(c);
            // For {0.3, 0.4, 0} the length is 0.5 and the factor 0.8, giving {0.24, 0.32, 0} of
            // length 0.4.
            float big = std::max(std::fabs(c[0]), std::max(std::fabs(c[1]), std::fabs(c[2])));
            if (len > 0) Math::mul3(big / len, c, c);
            for (int k = 0; k < 3; ++k) {
                _least[k] = std::min(_least[k], c[k]);
                _greatest[k] = std::max(_greatest[k], c[k]);
            }
        }
    }

    // Packing needs the final ranges, so it waits until the whole grid is computed.
    _cells.resize(3 * static_cast<size_t>(n));
    for (size_t i = 0; i < v.size(); ++i) {
        int k = static_cast<int>(i % 3);
        float range = _greatest[k] - _least[k];
        // The greatest value lands on 256 and is clamped to 255. cellValue returns the middle of
        // each step, so the error is at most about range / 512.
        int b = range > 0 ? static_cast<int>(std::floor((v[i] - _least[k]) / range * 256)) : 0;
        _cells[i] = static_cast<uint8_t>(std::min(std::max(b, 0), 255));
    }
}

void Turbulence::cellValue(int row, int col, float* out) const
{
    const uint8_t* b = &_cells[3 * (static_cast<size_t>(row) * _size + col)];
    for (int k = 0; k < 3; ++k)
        out[k] = (b[k] + 0.5f) / 256 * (_greatest[k] - _least[k]) + _least[k];
}

void Turbulence::getTurbulence(const double* pos, float height, const float* up, float* out) const
{
    const double size = _size;
    // One cell spans a metre. Three coordinates fold into two, so moving equally far along +x and
    // -z changes nothing.
    double gx = (pos[0] + _off[0]) + (pos[2] + _off[2]);
    double gy = pos[1] + _off[1] + _timeOff;
    // The floor also wraps negative positions: -3 on a side of 128 becomes 125. It happens in
    // double, before the fractions are narrowed to float.
    gx -= std::floor(gx / size) * size;
    gy -= std::floor(gy / size) * size;
    int c = static_cast<int>(std::floor(gx)) & (_size - 1);
    int r = static_cast<int>(std::floor(gy)) & (_size - 1);
    float fx = static_cast<float>(gx - c);
    float fy = static_cast<float>(gy - r);
    // The last column blends towards column 0, and the last row likewise.
    int c1 = (c + 1) & (_size - 1);
    int r1 = (r + 1) & (_size - 1);

    float v00[3], v01[3], v10[3], v11[3];
    cellValue(r, c, v00);
    cellValue(r, c1, v01);
    cellValue(r1, c, v10);
    cellValue(r1, c1, v11);
    // setMagnitude has already squared its argument, so a magnitude of 0.5 gives a scale of 5.
    float scale = static_cast<float>(20 * _mag);
    for (int k = 0; k < 3; ++k) {
        out[k] = ((1 - fx) * (1 - fy) * v00[k] + fx * (1 - fy) * v01[k] + (1 - fx) * fy * v10[k] +
                  fx * fy * v11[k]) * scale;
    }

    if (height < 300) {
        float k = 0.5f + 0.5f * height / 300;
        if (height < 100) {
            // The division by k cancels the later multiplication, leaving the vertical part at
            // height / 100. At 50 m it is halved, while the horizontal part gets k = 0.583. up
            // must have unit length.
            float along = Math::dot3(out, up) * ((height * 0.01f) / k - 1);
            for (int i = 0; i < 3; ++i) out[i] += along * up[i];
        }
        Math::mul3(k, out, out);
    }
}

// The offset is added to the query position, so the gust pattern itself moves the opposite way.
void Turbulence::offset(const float* delta)
{
    for (int i = 0; i < 3; ++i) _off[i] += delta[i];
}

} // namespace torvik
