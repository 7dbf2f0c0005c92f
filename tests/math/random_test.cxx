/*
 * Checks a Mersenne Twister against std::mt19937, then the process-wide generator and the tables
 * of pre-drawn values, which are read by map coordinates or in sequence. The helpers plant a
 * chosen draw in a state and turn a linear table index into map coordinates, so sequential reads
 * can be compared with map reads. The process generator, the tables and the main thread's table
 * position outlive a test. Tests that use them therefore seed first, and the two that need
 * untouched state run in a fresh process.
 */
#include <zentor/math/ZTRandom.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

// Inverts the generator's output tempering, to plant a chosen raw draw.
std::uint32_t untemper(std::uint32_t y)
{
    // A shift of 18 is more than half of 32 bits, so the same xor undoes itself. The next line
    // does too: the lowest mask bit is 17, and 17 + 15 = 32 pushes the leftover bits out of the
    // word.
    y ^= y >> 18;
    y ^= (y << 15) & 0xefc60000u;
    std::uint32_t x = y;
    // The low 7 bits of x are right at the start and each round settles 7 more: 14, 21, 28, then
    // all 32.
    for (int i = 0; i < 4; ++i)
        x = y ^ ((x << 7) & 0x9d2c5680u);
    y = x;
    // The same from the top: 11 bits are right at first, 22 after one round and all 32 after two.
    for (int i = 0; i < 2; ++i)
        x = y ^ (x >> 11);
    return x;
}

// The position a seed gives (the seed's 32-bit mix modulo the table size).
std::uint32_t tablePosition(std::uint32_t seed)
{
    switch (seed) {
    case 99: return 14751;
    case 2024: return 90783;
    case 12345: return 623263;
    }
    // A seed without a listed position fails the test here instead of quietly comparing against
    // entry 0.
    ADD_FAILURE() << "no known position for seed " << seed;
    return 0;
}

// Table entry i through the map readers, which reach every i below 1032112.
std::uint32_t rawEntry(std::uint32_t i) { return ztMapRandomUInt(i / 16 % 251, i / 16 / 251, i % 16); }

} // namespace

TEST(ZTRandom, SeededGeneratorMatchesTheReferenceTwister)
{
    ZTMtState state;
    ztMtInit(&state, 5489);
    std::mt19937 reference(5489);
    std::uint32_t draw = 0;
    for (int i = 1; i <= 10000; ++i) {
        draw = ztMtRandomUInt(&state);
        ASSERT_EQ(draw, reference()) << "draw " << i;
    }
    // The C++ standard fixes this value for the 10000th draw of a default-seeded mt19937, so the
    // reference itself is pinned too.
    EXPECT_EQ(draw, 4123659995u);

    // Other seeds, and a copied state carries on with the same sequence.
    for (unsigned seed : {0u, 1u, 3141592u, 4294967295u}) {
        ztMtInit(&state, seed);
        std::mt19937 other(seed);
        // 700 draws run past the 624 words of state, so each seed is checked across a refill and
        // the copy below is taken partway through a block.
        for (int i = 0; i < 700; ++i)
            ASSERT_EQ(ztMtRandomUInt(&state), other()) << "seed " << seed;
        ZTMtState copy = state;
        EXPECT_EQ(ztMtRandomUInt(&copy), ztMtRandomUInt(&state));
    }
}

TEST(ZTRandom, ScaledDrawCoversBothEnds)
{
    // The factor is 1 / (2^32 - 1), not 1 / 2^32, so the largest raw draw scales to exactly 1.0.
    const struct {
        std::uint32_t raw;
        double expected;
    } cases[] = {
        {0u, 0.0},
        {4294967295u, 1.0},
        {2147483648u, 2147483648.0 * 2.3283064370807974e-10},
    };
    for (const auto& c : cases) {
        ZTMtState state{};
        // At position 0 the next draw tempers words[0], so planting the untempered value makes the
        // raw draw equal c.raw.
        state.words[0] = untemper(c.raw);
        state.position = 0;
        EXPECT_EQ(ztMtRandom(&state), c.expected) << c.raw;
    }
}

TEST(ZTRandom, UnseededProcessGeneratorAndTablesReadZero)
{
    // In a fresh process: nothing may have seeded anything yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations failing in the child would not reach the parent's results, so the checks are
    // folded into the exit code.
    EXPECT_EXIT(
        {
            bool zero = ztRandom() == 0.0 && ztRandom() == 0.0 && ztNextRandomUInt() == 0 &&
                        ztMapRandom(3, 4, 5) == 0.0 && ztMapRandomNormal(0, 0, 0) == 0.0;
            std::exit(zero ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ZTRandom, ProcessGeneratorFollowsItsSeed)
{
    ztSrandom(5489);
    std::mt19937 reference(5489);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(ztRandom(), reference() * 2.3283064370807974e-10);
}

TEST(ZTRandom, ConcurrentDrawsShareOneSequenceWithoutLosses)
{
    const int threads = 4, draws = 25000;
    ztSrandom(42);
    // Sized before the threads start, so the outer vector never reallocates while each worker
    // fills its own element.
    std::vector<std::vector<double>> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&seen, t] {
            seen[t].reserve(draws);
            for (int i = 0; i < draws; ++i)
                seen[t].push_back(ztRandom());
        });
    for (auto& worker : workers)
        worker.join();

    std::vector<double> all, expected;
    for (auto& values : seen)
        all.insert(all.end(), values.begin(), values.end());
    std::mt19937 reference(42);
    for (int i = 0; i < threads * draws; ++i)
        expected.push_back(reference() * 2.3283064370807974e-10);
    // Which thread gets which draw is up to the scheduler, so only the sorted values can be
    // compared. A draw lost or handed out twice would still shift the lists apart.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(all == expected) << "every draw of the sequence handed out exactly once";
}

TEST(ZTRandomTables, ContentsComeFromTheFixedSeed)
{
    ztSeedRandomTables(1);
    ZTMtState state;
    ztMtInit(&state, 3141592);
    // The three reads must stay in this order, because each one advances the reference state just
    // as the fill did: raw, uniform, then twelve for the normal value.
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(ztMapRandomUInt(0, 0, i), ztMtRandomUInt(&state)) << i;
        EXPECT_EQ(ztMapRandom(0, 0, i), ztMtRandom(&state)) << i;
        // Twelve uniforms have mean 6 and variance 1, so the sum centres on 0. Starting from -6.0
        // matters for the exact comparison, since subtracting 6 at the end could round
        // differently.
        double normal = -6.0;
        for (int k = 0; k < 12; ++k)
            normal += ztMtRandom(&state);
        EXPECT_EQ(ztMapRandomNormal(0, 0, i), normal) << i;
    }
}

TEST(ZTRandomTables, FilledAtTheFirstReadAfterASeeding)
{
    // In a fresh process: seeding alone leaves the tables to the first read,
    // which sees what a fill at the seeding would have given.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The reader thread never seeded, so it triggers the fill and gets entry 1, the 15th draw of
    // the fixed sequence. This thread's position must survive that: its next read is entry 14751 +
    // 1 = 14752.
    EXPECT_EXIT(
        {
            ztSeedRandomTables(99);
            bool ok = !ztRandomTablesFilled();
            std::uint32_t unseededFirst = 0;
            std::thread reader([&] { unseededFirst = ztNextRandomUInt(); });
            reader.join();
            ok = ok && ztRandomTablesFilled();
            // Each entry takes 14 draws: raw, uniform and twelve for the normal one.
            ZTMtState state;
            ztMtInit(&state, 3141592);
            for (int i = 0; i < 14; ++i) ztMtRandomUInt(&state);
            ok = ok && unseededFirst == ztMtRandomUInt(&state);
            ok = ok && ztNextRandomUInt() == rawEntry(tablePosition(99) + 1);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ZTRandomTables, MapReadsRepeatWithTheirPeriods)
{
    ztSeedRandomTables(7);
    // Periods are 251 in x, 257 in y and 16 in type. For example (1000, 2000, 31) reads the same
    // entry as (247, 201, 15).
    const struct {
        unsigned x, y, type, sameX, sameY, sameType;
    } cases[] = {
        {251, 0, 0, 0, 0, 0},
        {0, 0, 16, 0, 0, 0},
        {5, 257, 3, 5, 0, 3},
        {4294967295u, 4294967295u, 4294967295u, 4294967295u % 251, 4294967295u % 257, 15},
        {1000, 2000, 31, 1000 - 3 * 251, 2000 - 7 * 257, 15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ztMapRandom(c.x, c.y, c.type), ztMapRandom(c.sameX, c.sameY, c.sameType));
        EXPECT_EQ(ztMapRandomUInt(c.x, c.y, c.type), ztMapRandomUInt(c.sameX, c.sameY, c.sameType));
        EXPECT_EQ(ztMapRandomNormal(c.x, c.y, c.type),
                  ztMapRandomNormal(c.sameX, c.sameY, c.sameType));
    }
    // Without these two, a reader that ignored x or y would pass every case above.
    EXPECT_NE(ztMapRandom(1, 0, 0), ztMapRandom(0, 0, 0));
    EXPECT_NE(ztMapRandom(0, 1, 0), ztMapRandom(0, 0, 0));
}

TEST(ZTRandomTables, SequentialReadsFollowTheThreadsPosition)
{
    ztSeedRandomTables(1);  // fills the tables
    std::vector<std::uint32_t> first, second;
    std::uint32_t unseededFirst = 0;
    // Seeds inside the thread that reads, since a seeding made on the main thread would not move
    // this one's position.
    auto readFive = [](std::vector<std::uint32_t>& out) {
        ztSeedRandomTables(2024);
        for (int i = 0; i < 5; ++i)
            out.push_back(ztNextRandomUInt());
    };
    std::thread a(readFive, std::ref(first)), b(readFive, std::ref(second));
    std::thread unseeded([&] { unseededFirst = ztNextRandomUInt(); });
    a.join();
    b.join();
    unseeded.join();
    EXPECT_EQ(first, second) << "the same seed gives the same sequence on any thread";
    EXPECT_EQ(unseededFirst, rawEntry(1)) << "a thread that never seeded starts at entry 1";

    // A read steps forward before it returns, so the first value is entry 90784, which rawEntry
    // finds at x 152, y 22, type 0.
    const std::uint32_t position = tablePosition(2024);
    // The tables hold 251 * 257 * 16 = 1032112 entries; this keeps the five reads from crossing
    // the end.
    ASSERT_LT(position + 5, 1032112u);
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(first[i], rawEntry(position + 1 + i));

    // Seeding again moves only this thread's position; the contents stay.
    const double before = ztMapRandom(10, 20, 3);
    for (unsigned seed : {99u, 12345u}) {
        ztSeedRandomTables(seed);
        ASSERT_LT(tablePosition(seed) + 1, 1032112u);
        EXPECT_EQ(ztNextRandomUInt(), rawEntry(tablePosition(seed) + 1)) << seed;
    }
    EXPECT_EQ(ztMapRandom(10, 20, 3), before);

    // The uniform and normal readers share the position and wrap at the end.
    ztSeedRandomTables(2024);
    EXPECT_EQ(ztNextRandom(), ztMapRandom((position + 1) / 16 % 251, (position + 1) / 16 / 251,
                                          (position + 1) % 16));
}

TEST(ZTRandomTables, ValuesStayInTheirRanges)
{
    ztSeedRandomTables(5);
    double sum = 0, sumSquares = 0;
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        const double u = ztNextRandom();
        const double g = ztNextRandomNormal();
        ASSERT_GE(u, 0.0);
        ASSERT_LE(u, 1.0);
        ASSERT_GE(g, -6.0);
        ASSERT_LE(g, 6.0);
        sum += g;
        sumSquares += g * g;
    }
    // With 100000 samples the mean strays by about 0.003 and the mean square by about 0.005, so
    // both limits leave wide room.
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(sumSquares / n, 1.0, 0.03);
}
