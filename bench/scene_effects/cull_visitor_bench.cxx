// One cull traversal of 10,000 effect geodes (one always-valid technique
// with one pass each, all sharing one effect) under EffectCullVisitor,
// against the stock osgUtil::CullVisitor over as many plain geodes sharing
// one state set. No GL context is needed: culling only sorts drawables into
// render bins. The ratio zentor / stock is printed after the run.
#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>
#include <tests/support/cull_setup.hxx>


#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osgUtil/CullVisitor>

#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/Technique.hxx>

namespace {

constexpr int kGeodes = 10000;

osg::Geometry* smallQuad(float x, float y)
{
    osg::Geometry* g = new osg::Geometry;
    osg::Vec3Array* v = new osg::Vec3Array;
    v->push_back(osg::Vec3(x, y, 0));
    v->push_back(osg::Vec3(x + 0.5f, y, 0));
    v->push_back(osg::Vec3(x + 0.5f, y + 0.5f, 0));
    v->push_back(osg::Vec3(x, y + 0.5f, 0));
    g->setVertexArray(v);
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    return g;
}

// kGeodes geodes on a 100 x 100 grid, all in view.
osg::ref_ptr<osg::Group> makeScene(bool effects)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::StateSet> shared = new osg::StateSet;
    osg::ref_ptr<zentor::Effect> effect = new zentor::Effect;
    osg::ref_ptr<zentor::Technique> technique = new zentor::Technique(true);
    technique->passes.push_back(new zentor::Pass);
    effect->techniques.push_back(technique);
    for (int i = 0; i < kGeodes; ++i) {
        osg::Geometry* quad = smallQuad(static_cast<float>(i % 100), static_cast<float>(i / 100));
        if (effects) {
            osg::ref_ptr<zentor::EffectGeode> geode = new zentor::EffectGeode;
            geode->setEffect(effect.get());
            geode->setUpdateCallback(nullptr);
            geode->addDrawable(quad);
            root->addChild(geode);
        } else {
            osg::ref_ptr<osg::Geode> geode = new osg::Geode;
            geode->setStateSet(shared.get());
            geode->addDrawable(quad);
            root->addChild(geode);
        }
    }
    return root;
}

void cullLoop(benchmark::State& state, bool effects, osgUtil::CullVisitor* cv)
{
    osg::ref_ptr<osg::Group> scene = makeScene(effects);
    osg::ref_ptr<osgUtil::CullVisitor> keep = cv;
    zttest::CullSetup setup(-1.0, 101.0, -1.0, 101.0);
    for (auto _ : state) setup.cull(cv, scene.get());
    state.SetItemsProcessed(state.iterations() * kGeodes);
}

void BM_EffectCullVisitor(benchmark::State& state) { cullLoop(state, true, new zentor::EffectCullVisitor); }

void BM_StockCullVisitor(benchmark::State& state) { cullLoop(state, false, new osgUtil::CullVisitor); }

BENCHMARK(BM_EffectCullVisitor)->Name("Cull10000Geodes/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StockCullVisitor)->Name("Cull10000Geodes/osgUtil::CullVisitor")->Unit(benchmark::kMillisecond);

} // namespace

ZT_BENCHMARK_MAIN_WITH_RATIOS();
