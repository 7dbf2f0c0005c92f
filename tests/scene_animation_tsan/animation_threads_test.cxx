/*
 * Runs culling, model loading and property changes at the same time on several threads, so that a
 * thread checker can observe the state they share. Four threads cull one animated scene, each with
 * its own visitor and clock, while two more repeatedly load models with an alpha-test animation
 * and the main thread alters the spin speed. All workers wait on one flag so that their work
 * overlaps. Results are compared only after every thread has been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <osg/FrameStamp>
#include <osgUtil/CullVisitor>

#include <scene_animation/animation_support.hxx>
#include <support/cull_setup.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>

// What the cull threads share is the two animated nodes, the spin callback and the property tree;
// the rest of their state is local to each thread.
TEST(AnimationThreads, CullThreadsAndAlphaTestLoads)
{
    // The scene: a spin whose speed changes, and a personality rotate.
    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    // The order of adding counts: the nodes are fetched by index below, where the animations have
    // put their transforms in the places of these groups.
    root->addChild(zttest::namedGroup("fan"));
    root->addChild(zttest::namedGroup("needle"));
    zttest::Animator animator(root.get());
    animator.props->setDoubleValue("rpm", 60);
    animator.animate("<type>spin</type><object-name>fan</object-name><property>rpm</property>"
                     "<axis><z>1</z></axis>");
    // The random factor gives this rotate a personality, so the cull threads also meet in the code
    // that works out such values.
    animator.animate("<type>rotate</type><object-name>needle</object-name><property>angle</property>"
                     "<use-personality type=\"bool\">true</use-personality>"
                     "<factor><random><min>0.5</min><max>1.5</max></random></factor>"
                     "<axis><z>1</z></axis>");
    osg::Node* spin = root->getChild(0);
    auto* callback = dynamic_cast<SpinAnimCallback*>(spin->getCullCallback());
    auto* rotate = dynamic_cast<ZTRotAnimTransform*>(root->getChild(1));
    ASSERT_TRUE(callback && rotate);
    root->getBound();  // computed once, before the cull threads read it

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&, c] {
            // A visitor and its frame stamp hold per-traversal state and must not be shared
            // between threads.
            osg::ref_ptr<zentor::EffectCullVisitor> cull = new zentor::EffectCullVisitor;
            zttest::CullSetup setup;
            osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
            cull->setFrameStamp(stamp.get());
            setup.begin(cull.get());
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                // The offset keeps the threads at slightly different times: at i = 5 thread 0 is
                // at 0.050 s and thread 3 at 0.053 s. They therefore ask the shared spin for
                // different angles instead of repeating one result.
                stamp->setSimulationTime(i * 0.01 + c * 0.001);
                // The spin's angle is worked out for its matrix, then again
                // by its callback.
                osg::Matrix s;
                spin->asTransform()->computeLocalToWorldMatrix(s, cull.get());
                (*callback)(spin, cull.get());
                osg::Matrix m;
                rotate->computeLocalToWorldMatrix(m, cull.get());
            }
            setup.end(cull.get());
        });
    // Sized before any thread starts, since the loaders hold references to its elements and
    // growing it would invalidate them. Each loader writes only its own element.
    std::vector<osg::ref_ptr<osg::Group>> models(2);
    for (auto& model : models)
        threads.emplace_back([&model, &go] {
            while (!go) std::this_thread::yield();
            // Each round replaces the model with a new one, so state is repeatedly requested and
            // released by both loaders at once.
            for (int n = 0; n < 20; ++n) {
                model = zttest::namedGroup("model");
                for (int i = 0; i < 10; ++i) model->addChild(zttest::namedGroup("x"));
                zttest::Animator loader(model.get());
                loader.animate("<type>alpha-test</type><object-name>x</object-name>"
                               "<alpha-factor>0.01</alpha-factor>");
            }
        });
    go = true;
    // The main thread changes the speed now and then.
    for (int i = 0; i < 200; ++i) {
        // Cycles through 60, 61 and 62 so that the spin meets a changed speed while it is being
        // culled.
        animator.props->setDoubleValue("rpm", 60 + i % 3);
        std::this_thread::yield();
    }
    // Joining first makes the reads below free of races and keeps the scene and flag alive until
    // no thread uses them.
    for (auto& t : threads) t.join();
    // Pointers are compared, not contents: equal alpha-test settings loaded on different threads
    // end up in one shared state set.
    EXPECT_EQ(models[0]->getChild(0)->getStateSet(), models[1]->getChild(0)->getStateSet());
    EXPECT_TRUE(callback->getReferenceValues());
}
