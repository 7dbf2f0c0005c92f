// Four threads build pick models (knobs duplicated through a shared panel)
// while a host culls a root holding one: all highlight groups share one state
// set, and the deprecation lines are written once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <osg/FrameStamp>

#include <scene_animation/animation_support.hxx>
#include <support/cull_setup.hxx>
#include <support/log_recorder.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/ZTPickAnimation.hxx>

namespace {

// A model whose panel has two parents, with a knob in it, and a button.
osg::ref_ptr<osg::Group> pickModel()
{
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("model");
    osg::Group* panel = zttest::namedGroup("panel");
    panel->addChild(zttest::lineObject("knob", osg::Vec3(0, 0, 0), osg::Vec3(1, 0, 0),
                                       GL_TRIANGLES));
    // The panel is added twice, so two paths lead to the knob and the knob animation has to
    // duplicate it. That gives the one duplication line per model counted at the end.
    root->addChild(panel);
    root->addChild(panel);
    root->addChild(zttest::lineObject("button", osg::Vec3(0, 1, 0), osg::Vec3(1, 1, 0),
                                      GL_TRIANGLES));
    zttest::Animator animator(root.get());
    animator.animate("<type>knob</type><object-name>knob</object-name><property>k</property>"
                     "<axis><z>1</z></axis>");
    animator.animate("<type>pick</type><object-name>button</object-name>"
                     "<action><button>0</button></action>");
    return root;
}

// The state sets of the highlight groups below a node.
struct Highlights : osg::NodeVisitor {
    Highlights() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Group& group) override
    {
        // A group below a shared parent can be recorded more than once, which does not matter as
        // only pointers are compared. They are borrowed, so the models must outlive this list.
        if (group.getName() == "pick highlight group") stateSets.push_back(group.getStateSet());
        traverse(group);
    }
    std::vector<osg::StateSet*> stateSets;
};

} // namespace

TEST(PickThreads, LoadsWhileAHostCulls)
{
    // The recorder must exist before the first model is built, since that model's messages are
    // part of the counts below.
    zttest::LogRecorder log(ZT_GENERAL);
    osg::ref_ptr<osg::Group> shown = pickModel();
    // Bounds are computed on demand and cached in the nodes, so this is done before another thread
    // culls the model.
    shown->getBound();
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::thread host([&] {
        osg::ref_ptr<zentor::EffectCullVisitor> cull = new zentor::EffectCullVisitor;
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        cull->setFrameStamp(stamp.get());
        while (!go) std::this_thread::yield();
        // Culling goes on until the loaders are finished, and for at least 20 frames if they
        // finish sooner.
        for (int i = 0; !done || i < 20; ++i) {
            zttest::CullSetup setup;
            stamp->setFrameNumber(unsigned(i));
            setup.cull(cull.get(), shown.get());
        }
    });
    // Sized before the threads start: each loader holds a reference to its own list, which a later
    // resize would invalidate, and no two threads write to the same one.
    std::vector<std::vector<osg::ref_ptr<osg::Group>>> models(4);
    std::vector<std::thread> loaders;
    for (auto& list : models)
        loaders.emplace_back([&list, &go] {
            while (!go) std::this_thread::yield();
            for (int n = 0; n < 25; ++n) list.push_back(pickModel());
        });
    go = true;
    for (auto& t : loaders) t.join();
    // Set only after the loaders are joined, so the culling lasts as long as the loading.
    done = true;
    host.join();

    Highlights highlights;
    shown->accept(highlights);
    for (auto& list : models)
        for (auto& model : list) model->accept(highlights);
    // With no highlight group found, the loop below would pass without checking anything.
    ASSERT_FALSE(highlights.stateSets.empty());
    for (osg::StateSet* ss : highlights.stateSets) EXPECT_EQ(ss, ZTPickAnimation::getHighlightStateSet());
    EXPECT_EQ(log.count("Deprecation Alert: The knob/slider animations listed below are getting "
                        "duplicated."),
              1);
    EXPECT_EQ(log.count("    For details see: "), 1);
    // One line per model: the shown one plus 4 × 25 loaded ones gives 101.
    EXPECT_EQ(log.count("x duplication of knob animation"), 1 + 4 * 25);
}
