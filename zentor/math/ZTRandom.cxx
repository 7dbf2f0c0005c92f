#include <zentor/math/ZTRandom.hxx>

#include <atomic>
#include <ctime>
#include <mutex>

namespace {

constexpr int kShift = 397;
constexpr std::uint32_t kMatrix = 0x9908b0df;
constexpr std::uint32_t kUpperBit = 0x80000000;
constexpr std::uint32_t kLowerBits = 0x7fffffff;
constexpr unsigned int kTableSeed = 3141592;

std::uint32_t timeSeconds() { return static_cast<std::uint32_t>(std::time(nullptr)); }
std::uint32_t timeSlot() { return timeSeconds() / 600; }

// Word i of the next block from words i, i + 1 and i + 397 (modulo the
// block), the words before i already renewed.
inline std::uint32_t twist(std::uint32_t wi, std::uint32_t wNext, std::uint32_t wShift)
{
    const std::uint32_t y = (wi & kUpperBit) | (wNext & kLowerBits);
    return wShift ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

} // namespace

void ztMtRegenerate(ZTMtState* state)
{
    // In three runs, so that no index needs its remainder taken.
    std::uint32_t* w = state->words;
    int i = 0;
    for (; i < ZT_MT_WORDS - kShift; ++i) w[i] = twist(w[i], w[i + 1], w[i + kShift]);
    for (; i < ZT_MT_WORDS - 1; ++i) w[i] = twist(w[i], w[i + 1], w[i + kShift - ZT_MT_WORDS]);
    w[i] = twist(w[i], w[0], w[kShift - 1]);
    state->position = 0;
}

namespace {

// The process-wide generator: all zero until seeded, guarded by its mutex.
ZTMtState g_state;
std::mutex g_stateMutex;

// The shared tables. They live in zero-filled storage, so an unfilled table
// reads 0, and are written once under the mutex. Seeding only asks for them:
// they are filled at the first read after that (a program that seeds but
// never reads, as ovelev without random objects, never pays for them).
std::uint32_t g_rawTable[ZT_RANDOM_TABLE_SIZE];
double g_uniformTable[ZT_RANDOM_TABLE_SIZE];
double g_normalTable[ZT_RANDOM_TABLE_SIZE];
enum TablesState { kUnseeded, kWanted, kFilled };
std::atomic<int> g_tablesState{kUnseeded};
std::mutex g_tablesMutex;
thread_local std::uint32_t t_tablePosition = 0;

std::uint32_t hashSeed(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    return x;
}

void fillTables()
{
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    if (g_tablesState.load(std::memory_order_relaxed) == kFilled)
        return;
    ZTMtState state;
    ztMtInit(&state, kTableSeed);
    for (std::uint32_t i = 0; i < ZT_RANDOM_TABLE_SIZE; ++i) {
        g_rawTable[i] = ztMtRandomUInt(&state);
        g_uniformTable[i] = ztMtRandom(&state);
        double sum = -6.0;
        for (int k = 0; k < 12; ++k)
            sum += ztMtRandom(&state);
        g_normalTable[i] = sum;
    }
    g_tablesState.store(kFilled, std::memory_order_release);
}

// Before any read: fills the tables when a seeding asked for them. Unseeded
// they stay zero.
inline void readyTables()
{
    const int state = g_tablesState.load(std::memory_order_acquire);
    if (state == kWanted)
        fillTables();
}

std::uint32_t nextTableIndex()
{
    t_tablePosition = (t_tablePosition + 1) % ZT_RANDOM_TABLE_SIZE;
    return t_tablePosition;
}

std::uint32_t mapIndex(unsigned int x, unsigned int y, unsigned int type)
{
    return ((x % 251u) + (y % 257u) * 251u) * 16u + (type & 15u);
}

} // namespace

void ztMtInit(ZTMtState* state, unsigned int seed)
{
    std::uint32_t* w = state->words;
    w[0] = seed;
    for (std::uint32_t i = 1; i < ZT_MT_WORDS; ++i)
        w[i] = 1812433253u * (w[i - 1] ^ (w[i - 1] >> 30)) + i;
    state->position = ZT_MT_WORDS + 1;
}

void ztMtInitFromTimeSlot(ZTMtState* state) { ztMtInit(state, timeSlot()); }

void ztSrandom(unsigned int seed)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    ztMtInit(&g_state, seed);
}

void ztSrandomFromTime() { ztSrandom(timeSeconds()); }
void ztSrandomFromTimeSlot() { ztSrandom(timeSlot()); }

double ztRandom()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return ztMtRandom(&g_state);
}

void ztSeedRandomTables(unsigned int seed)
{
    int unseeded = kUnseeded;
    g_tablesState.compare_exchange_strong(unseeded, kWanted, std::memory_order_acq_rel);
    t_tablePosition = hashSeed(seed) % ZT_RANDOM_TABLE_SIZE;
}

void ztSeedRandomTablesFromTimeSlot() { ztSeedRandomTables(timeSlot()); }

std::uint32_t ztNextRandomUInt()
{
    readyTables();
    return g_rawTable[nextTableIndex()];
}
double ztNextRandom()
{
    readyTables();
    return g_uniformTable[nextTableIndex()];
}
double ztNextRandomNormal()
{
    readyTables();
    return g_normalTable[nextTableIndex()];
}

std::uint32_t ztMapRandomUInt(unsigned int x, unsigned int y, unsigned int type)
{
    readyTables();
    return g_rawTable[mapIndex(x, y, type)];
}

double ztMapRandom(unsigned int x, unsigned int y, unsigned int type)
{
    readyTables();
    return g_uniformTable[mapIndex(x, y, type)];
}

double ztMapRandomNormal(unsigned int x, unsigned int y, unsigned int type)
{
    readyTables();
    return g_normalTable[mapIndex(x, y, type)];
}

bool ztRandomTablesFilled() { return g_tablesState.load(std::memory_order_acquire) == kFilled; }
