// A plain model of the hash storage's rules (probe positions, entry use,
// rebuilds on growth and shrinking, names bound twice, the index-table order
// that `keys` shows), for the tests that hold the interpreter's hashes
// against it. The model knows nothing of how the interpreter lays out or
// speeds up its storage, so any shortcut that changes what a script can
// observe (key order, counts, capacities, lookups) shows as a difference.
#pragma once

#include "vexa_test_util.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vexatest {

inline bool sameRef(vxRef a, vxRef b) { return a.tag == b.tag && a.p.bits == b.p.bits; }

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
    // toEmpty compares nothing and runs to the first empty slot.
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

// The interpreter's hash h against the model: count, capacity, the keys in
// order, and the lookup of every probe (a string value must still read as
// one of the test's values, "value..."). Fails fatally at the first
// difference.
inline void expectSame(vxRef h, const ModelHash& m, const std::vector<vxRef>& probes, const char* where)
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

} // namespace vexatest
