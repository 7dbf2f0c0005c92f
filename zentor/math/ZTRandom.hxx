// Random numbers: the MT19937 Mersenne twister, with a caller-owned state or
// one process-wide state, and shared tables of precomputed random numbers read
// at map coordinates or sequentially from a per-thread position.
#pragma once

#include <cstdint>

enum { ZT_MT_WORDS = 624 };

// Generator state; a plain record the caller may own and copy. A position of
// 624 or more regenerates the block before the next draw.
struct ZTMtState {
    std::uint32_t words[ZT_MT_WORDS];
    int position;
};

// Number of entries of each shared random table (deliberately not 2^20).
constexpr std::uint32_t ZT_RANDOM_TABLE_SIZE = 1048573;

// Caller-owned generator.
void ztMtInit(ZTMtState* state, unsigned int seed);
void ztMtInitFromTimeSlot(ZTMtState* state);  // seeded with the current ten-minute slot
// Renews the block of 624 words and starts it again (out of line: once in
// 624 draws).
void ztMtRegenerate(ZTMtState* state);

inline std::uint32_t ztMtRandomUInt(ZTMtState* state)
{
    if (state->position >= ZT_MT_WORDS || state->position < 0) ztMtRegenerate(state);
    std::uint32_t y = state->words[state->position++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// In [0, 1], both ends included: a raw draw of 2^32 - 1 scales to 1.
inline double ztMtRandom(ZTMtState* state) { return ztMtRandomUInt(state) * (1.0 / 4294967295.0); }

// The process-wide generator. Until it is seeded it returns 0. Draws and
// seeding are serialised, so several threads may use it; one thread on its
// own sees the plain generator sequence.
void ztSrandom(unsigned int seed);
void ztSrandomFromTime();      // seconds since 1970
void ztSrandomFromTimeSlot();  // the current ten-minute slot
double ztRandom();  // in [0, 1]

// The shared tables. Their contents come from one fixed seed; seeding sets the
// calling thread's position from its seed. Until the first seeding every entry
// reads 0; the first read after it fills the tables, once per process.
void ztSeedRandomTables(unsigned int seed);
void ztSeedRandomTablesFromTimeSlot();
// The next entry after the calling thread's position.
std::uint32_t ztNextRandomUInt();
double ztNextRandom();        // uniform in [0, 1]
double ztNextRandomNormal();  // mean 0, standard deviation 1, within [-6, 6]
// The entry of a map cell: period 251 in x and 257 in y, 16 kinds per cell.
std::uint32_t ztMapRandomUInt(unsigned int x, unsigned int y, unsigned int type);
double ztMapRandom(unsigned int x, unsigned int y, unsigned int type);
double ztMapRandomNormal(unsigned int x, unsigned int y, unsigned int type);
// Whether the tables have been filled (a read after a seeding fills them).
bool ztRandomTablesFilled();
