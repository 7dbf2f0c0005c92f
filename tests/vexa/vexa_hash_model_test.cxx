// The hash storage against a plain model of its rules: probe positions, entry
// use, rebuilds on growth and shrinking, names bound twice, and the index-table
// order that `keys` shows. The model knows nothing of how the interpreter
// lays out or speeds up its storage, so any shortcut that changes what a
// script can observe (key order, counts, capacities, lookups, what survives a
// collection) shows as a difference.
#include "vexa_test_util.hxx"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using vexatest::context;
using vexatest::str;

namespace {

bool sameRef(vxRef a, vxRef b) { return a.tag == b.tag && a.p.bits == b.p.bits; }

// The rules as written: entries in order, an index table of twice their
// number, rebuilds that insert the live entries in index-table order.
struct ModelHash {
    struct Entry {
        vxRef key, val;
    };
    bool hasStorage = false;
    int size = 0, lg = 0, next = 0;
    std::vector<Entry> ents;
    std::vector<int32_t> idx;

    static bool match(vxRef k, vxRef e)
    {
        if (vxIsNum(k)) return vxIsNum(e) && k.p.num == e.p.num;
        if (vxIsNum(e)) return false;
        if (k.p.obj == e.p.obj) return true;
        return vxIsString(k) && vxIsString(e) && vxStrLen(k) == vxStrLen(e) &&
               std::memcmp(vxStrData(k), vxStrData(e), size_t(vxStrLen(k))) == 0;
    }

    uint32_t start(uint32_t code) const { return lg == 0 ? 0 : code >> (32 - lg); }

    // The slot that holds the key, or the empty slot where the probe ends;
    // byName compares nothing and runs to the first empty slot.
    uint32_t probe(vxRef k, uint32_t code, bool toEmpty) const
    {
        const uint32_t mask = (2u << lg) - 1, step = (2 * code + 1) & mask;
        uint32_t i = start(code);
        while (idx[i] != -1) {
            if (!toEmpty && idx[i] != -2 && match(k, ents[size_t(idx[i])].key)) break;
            i = (i + step) & mask;
        }
        return i;
    }

    void insert(vxRef k, vxRef v)
    {
        const uint32_t i = probe(k, vxHashCode(k), false);
        if (idx[i] == -1) {
            idx[i] = next++;
            ++size;
            ents[size_t(idx[i])].key = k;
        }
        ents[size_t(idx[i])].val = v;
    }

    void rebuild()
    {
        const std::vector<Entry> oldEnts = ents;
        const std::vector<int32_t> oldIdx = idx;
        int newLg = 0;
        while ((1 << newLg) <= (hasStorage ? size : 0)) ++newLg;
        lg = newLg;
        size = next = 0;
        ents.assign(size_t(1) << lg, Entry{vxNil(), vxNil()});
        idx.assign(size_t(2) << lg, -1);
        hasStorage = true;
        for (int32_t e : oldIdx)
            if (e >= 0) insert(oldEnts[size_t(e)].key, oldEnts[size_t(e)].val);
    }

    void set(vxRef k, vxRef v)
    {
        if (!hasStorage || next >= (1 << lg)) rebuild();
        insert(k, v);
    }

    void newSym(vxRef k, vxRef v)
    {
        if (!hasStorage || next >= (1 << lg)) rebuild();
        const uint32_t i = probe(k, vxHashCode(k), true);
        idx[i] = next++;
        ++size;
        ents[size_t(idx[i])] = Entry{k, v};
    }

    void remove(vxRef k)
    {
        if (!hasStorage) return;
        const uint32_t i = probe(k, vxHashCode(k), false);
        if (idx[i] < 0) return;
        idx[i] = -2;
        --size;
        if (lg > 0 && size < (1 << (lg - 1))) rebuild();
    }

    bool get(vxRef k, vxRef* out) const
    {
        if (!hasStorage) return false;
        const uint32_t i = probe(k, vxHashCode(k), false);
        if (idx[i] < 0) return false;
        *out = ents[size_t(idx[i])].val;
        return true;
    }

    std::vector<vxRef> keys() const
    {
        std::vector<vxRef> out;
        for (int32_t e : idx)
            if (e >= 0) out.push_back(ents[size_t(e)].key);
        return out;
    }
};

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

void expectSame(vxRef h, const ModelHash& m, const std::vector<vxRef>& probes, const char* where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(vxHashCount(h), m.hasStorage ? m.size : 0);
    ASSERT_EQ(vxHashCapacity(h), m.hasStorage ? 1 << m.lg : 0);
    vxRef v = vxNewVector(context());
    vxSave(context(), v);
    vxHashKeys(h, v);
    const std::vector<vxRef> want = m.keys();
    ASSERT_EQ(vxVecSize(v), int(want.size()));
    for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(sameRef(vxVecGet(v, int(i)), want[i])) << "key " << i;
    for (vxRef k : probes) {
        vxRef got = vxNil(), expected = vxNil();
        const bool found = vxHashGet(h, k, &got);
        ASSERT_EQ(found, m.get(k, &expected));
        if (!found) continue;
        ASSERT_TRUE(sameRef(got, expected));
        if (vxIsString(expected)) {
            ASSERT_EQ(str(got).rfind("value", 0), 0u);
        }
    }
}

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
