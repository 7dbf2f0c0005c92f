// The hash storage against the plain model of its rules (vexa_hash_model.hxx)
// over random operations with collections in between, and over large
// tables: what survives a collection shows as a difference too.
#include "vexa_hash_model.hxx"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using vexatest::context;
using vexatest::expectSame;
using vexatest::ModelHash;

namespace {

// Keys of every kind the matching rules tell apart: numbers (0 and -0 one
// key, NaN never found), strings with equal bytes in distinct objects,
// interned names, nil.
struct KeyPool {
    std::vector<vxRef> keys, names;
    vxRef keep;

    explicit KeyPool(vxContext* c, int n)
    {
        keep = vxNewVector(c);
        vxSave(c, keep);
        for (int i = 0; i < n; ++i) {
            keys.push_back(vxNum(i));
            keys.push_back(vxNum(i * 1.5 - 7));
            const std::string text = "k" + std::to_string(i);
            for (int copy = 0; copy < 2; ++copy) {
                vxRef s = vxNewStr(c, text.c_str());
                vxVecAppend(keep, s);
                keys.push_back(s);
            }
            vxRef name = vxIntern(vxNewStr(c, ("name" + std::to_string(i)).c_str()));
            vxVecAppend(keep, name);
            names.push_back(name);
            keys.push_back(name);
        }
        for (double d : {0.0, -0.0, std::nan(""), 1e300, -1e-300}) keys.push_back(vxNum(d));
        keys.push_back(vxNil());
    }
};

// Values: numbers, and strings reachable only through the hash, so that a
// collection that missed one frees it.
struct Values {
    vxContext* c;
    int counter = 0;
    vxRef next(std::mt19937& rng)
    {
        ++counter;
        if (rng() % 3) return vxNum(counter);
        return vxNewStr(c, ("value" + std::to_string(counter) + std::string(40, '.')).c_str());
    }
};

TEST(VexaHashModel, RandomOperationsMatchTheRules)
{
    vxContext* c = context();
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        KeyPool pool(c, 40);
        Values values{c};
        vxRef h = vxNewHash(c);
        vxSave(c, h);
        ModelHash m;
        for (int op = 0; op < 6000; ++op) {
            // Phases of growth and of shrinking, so rebuilds go both ways.
            const bool growing = (op / 500) % 2 == 0;
            const unsigned r = rng() % 100;
            if (r < (growing ? 60u : 25u)) {
                vxRef k = pool.keys[rng() % pool.keys.size()], v = values.next(rng);
                vxHashSet(h, k, v);
                m.set(k, v);
            } else if (r < (growing ? 70u : 30u)) {
                // Argument binding: normally a name not yet present, now and
                // then one that is (a parameter named twice).
                vxRef name = pool.names[rng() % pool.names.size()], v = values.next(rng), old;
                if (m.get(name, &old) && rng() % 4) continue;
                vxHashNewSym(h, name, v);
                m.newSym(name, v);
            } else {
                vxRef k = pool.keys[rng() % pool.keys.size()];
                vxHashDelete(h, k);
                m.remove(k);
            }
            if (op % 700 == 0) vxGCCollectNow();
            expectSame(h, m, pool.keys, "after an operation");
            if (HasFatalFailure()) return;
        }
    }
}

// Large tables: many live slots per probe path, deletions spread over a
// big index table, and rebuilds of tens of thousands of keys.
TEST(VexaHashModel, LargeTablesMatchTheRules)
{
    vxContext* c = context();
    vxRef h = vxNewHash(c);
    vxSave(c, h);
    vxRef keep = vxNewVector(c);
    vxSave(c, keep);
    ModelHash m;
    std::vector<vxRef> keys;
    for (int i = 0; i < 60000; ++i) {
        vxRef k = vxNum(i * 1.5);
        if (i % 3 == 0) {
            k = vxNewStr(c, ("key" + std::to_string(i)).c_str());
            vxVecAppend(keep, k);
        }
        keys.push_back(k);
        vxHashSet(h, k, vxNum(i));
        m.set(k, vxNum(i));
    }
    expectSame(h, m, keys, "filled");
    for (size_t i = 0; i < keys.size(); i += 2) {
        vxHashDelete(h, keys[i]);
        m.remove(keys[i]);
    }
    expectSame(h, m, keys, "half deleted");
    for (size_t i = 0; i < keys.size(); i += 4) {
        vxHashSet(h, keys[i], vxNum(-double(i)));
        m.set(keys[i], vxNum(-double(i)));
    }
    vxGCCollectNow();
    expectSame(h, m, keys, "refilled");
    for (size_t i = 0; i < keys.size(); ++i) {
        vxHashDelete(h, keys[i]);
        m.remove(keys[i]);
    }
    expectSame(h, m, keys, "emptied");
}

} // namespace
