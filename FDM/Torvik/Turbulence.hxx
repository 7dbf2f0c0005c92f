// A precomputed, periodic field of gust velocities: three layers of fractal
// value noise on a square grid, stored as three bytes a cell.
#pragma once

#include <cstdint>
#include <vector>

namespace torvik {

class Turbulence {
public:
    // A field of 2^(gens − 1) cells a side; gens must lie in 8..14
    // (zt_range_exception otherwise).
    Turbulence(int gens, int seed);

    // Gust velocity at a global position for a height above ground and the
    // local unit up vector.
    void getTurbulence(const double* pos, float height, const float* up, float* out) const;

    void offset(const float* delta);
    void update(double dt, double rate) { _timeOff += 2 * dt * rate; }
    void setMagnitude(double mag) { _mag = static_cast<float>(mag * mag); }

    int size() const { return _size; }
    // The stored byte of component k (0..2) of a cell.
    uint8_t cell(int row, int col, int k) const { return _cells[3 * (row * _size + col) + k]; }
    float least(int k) const { return _least[k]; }
    float greatest(int k) const { return _greatest[k]; }

private:
    float noise(uint32_t x, uint32_t y, int seed) const;
    void cellValue(int row, int col, float* out) const;

    int _gens;
    int _seed;
    double _off[3] = {0, 0, 0};
    double _timeOff = 0;
    double _mag = 1.0;
    float _least[3] = {0, 0, 0};
    float _greatest[3] = {0, 0, 0};
    int _size;
    std::vector<uint8_t> _cells;
};

} // namespace torvik
