// One update of the property interpolation manager over many running
// interpolations, against a hand-written loop that moves the same properties
// linearly (the least any interpolation can cost: one property write each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zentor/props/PropertyInterpolationMgr.hxx>
#include <zentor/props/props.hxx>

#include "../support/ratio_reporter.hxx"

namespace {

// Measures one manager update over 1000 running interpolations against a bare loop that does one
// property write for each. Both benchmarks build their own Tree of nodes starting at 0 and heading
// for 1, and count an iteration as 1000 items. main then prints the ratio, looking both runs up by
// name.
constexpr int entries = 1000;

struct Tree {
    Tree()
    {
        for (int i = 0; i < entries; ++i) {
            ZTPropertyNode* node = root->getNode("controls/surface", i, true);
            node->setDoubleValue(0.0);
            nodes.push_back(node);
        }
        target->setDoubleValue(1.0);
    }
    ZTSharedPtr<ZTPropertyNode> root{new ZTPropertyNode};
    ZTSharedPtr<ZTPropertyNode> target{new ZTPropertyNode};
    // Plain pointers: the nodes belong to the tree under root, so they are good only as long as
    // the Tree lives.
    std::vector<ZTPropertyNode*> nodes;
};

void BM_InterpolationMgr(benchmark::State& state)
{
    Tree tree;
    ZTSharedPtr<zentor::PropertyInterpolationMgr> mgr(new zentor::PropertyInterpolationMgr);
    // The duration of 1e12 keeps the interpolations running: even a billion updates of 1e-3
    // advance them by 1e6, a millionth of the way.
    for (ZTPropertyNode* node : tree.nodes)
        mgr->interpolate(node, "numeric", *tree.target, 1e12, "linear");
    for (auto _ : state) mgr->update(1e-3);
    state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_InterpolationMgr);

void BM_HandLoop(benchmark::State& state)
{
    Tree tree;
    struct Motion {
        ZTPropertyNode* node;
        double end, diff, position;
    };
    std::vector<Motion> motions;
    for (ZTPropertyNode* node : tree.nodes) motions.push_back({node, 1.0, 1.0, 0.0});
    for (auto _ : state) {
        for (Motion& m : motions) {
            m.position += 1e-3 / 1e12;
            // With end and diff both 1 this comes to the position itself: 0.25 gives 1 - 0.75 * 1
            // = 0.25.
            m.node->setDoubleValue(m.end - (1.0 - m.position) * m.diff);
        }
    }
    state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_HandLoop);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ztbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("update of " + std::to_string(entries) + " interpolations", "BM_InterpolationMgr",
                        "BM_HandLoop");
    benchmark::Shutdown();
    return 0;
}
