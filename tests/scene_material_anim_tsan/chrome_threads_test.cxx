// Four threads load models with chrome shader and material animations while
// the host adds each finished model to the common root, then updates and
// culls it: every chrome state set exists once per texture.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <osg/Texture2D>

#include <scene_animation/animation_support.hxx>
#include <support/cull_setup.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/model/ZTShaderAnimation.hxx>
#include <zentor/scene/util/ZTUpdateVisitor.hxx>

namespace {

// Loaders build small models, put the animations on them and hand each over through a queue
// guarded by a mutex. The main thread alone owns the common root: each round it takes what has
// arrived, attaches it, then runs the update and cull traversals outside the lock. Once the
// loaders are done and the queue is drained, it joins them and compares state set pointers, since
// sharing means identity and not equal content.
struct Loaded {
    osg::ref_ptr<osg::Group> model;
    ZTSharedPtr<ZTPropertyNode> props;
};

// The state sets of the chrome animations' groups below a node.
void collectChrome(osg::Node* node, std::vector<osg::StateSet*>& out)
{
    // Nodes that aren't groups end the recursion. The collected pointers are bare and hold only
    // while the tree keeps its state sets.
    osg::Group* group = node->asGroup();
    if (!group) return;
    if (group->getName() == "chrome-anim") out.push_back(group->getStateSet());
    for (unsigned i = 0; i < group->getNumChildren(); ++i) collectChrome(group->getChild(i), out);
}

TEST(ChromeThreads, LoadsWhileAHostCulls)
{
    constexpr int kLoaders = 4;
    constexpr int kModels = 25;
    osg::ref_ptr<osg::Texture2D> textures[2] = {new osg::Texture2D, new osg::Texture2D};

    std::mutex queueMutex;
    std::vector<Loaded> queue;
    // Starts at the full count before any thread exists, so zero can only mean that all loaders
    // have finished.
    std::atomic<int> running{kLoaders};
    // Held, so the cache keeps them.
    std::vector<std::vector<osg::ref_ptr<osg::StateSet>>> seen(kLoaders);
    std::vector<std::thread> loaders;
    for (int t = 0; t < kLoaders; ++t)
        loaders.emplace_back([&, t] {
            for (int n = 0; n < kModels; ++n) {
                Loaded loaded;
                loaded.model = zttest::namedGroup("model");
                for (const char* name : {"chrome", "lamp", "trim"})
                    loaded.model->addChild(zttest::namedGroup(name));
                zttest::Animator animator(loaded.model.get());
                // The animator ends with this iteration, so the property tree travels with the
                // model whose animations refer to it.
                loaded.props = animator.props;
                animator.animate("<type>shader</type><name>chrome-anim</name><shader>chrome</shader>"
                                 "<object-name>chrome</object-name>");
                animator.animate("<type>material</type><object-name>lamp</object-name>"
                                 "<emission><red-prop>lamp/red</red-prop></emission>");
                animator.animate("<type>material</type><object-name>trim</object-name>"
                                 "<diffuse><green>0.5</green></diffuse>");
                // Each loader appends only to its own list, and the outer vector was sized
                // beforehand, so no lock is needed.
                seen[t].push_back(ZTShaderAnimation::getChromeStateSet(textures[n % 2].get()));
                std::lock_guard<std::mutex> lock(queueMutex);
                queue.push_back(std::move(loaded));
            }
            --running;
        });

    osg::ref_ptr<osg::Group> root = zttest::namedGroup("root");
    std::vector<ZTSharedPtr<ZTPropertyNode>> props;
    osg::ref_ptr<zentor::EffectCullVisitor> cull = new zentor::EffectCullVisitor;
    zttest::CullSetup setup;
    zentor::ZTUpdateVisitor update;
    update.setLight(osg::Vec4f(1, 1, 1, 1), osg::Vec3f(0.2f, 0.2f, 0.2f));
    int frames = 0;
    for (;;) {
        // Read before the queue is emptied. Read afterwards, it could turn zero just after a last
        // push that the swap had missed, and the loop would end with that model still queued.
        const bool last = running == 0;
        std::vector<Loaded> arrived;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            arrived.swap(queue);
        }
        for (Loaded& loaded : arrived) {
            root->addChild(loaded.model.get());
            props.push_back(loaded.props);
        }
        root->accept(update);
        setup.cull(cull.get(), root.get());
        ++frames;
        if (last && arrived.empty()) break;
        std::this_thread::yield();
    }
    for (std::thread& t : loaders) t.join();

    ASSERT_EQ(root->getNumChildren(), unsigned(kLoaders * kModels));
    EXPECT_GT(frames, 0);
    std::vector<osg::StateSet*> chrome;
    collectChrome(root.get(), chrome);
    ASSERT_EQ(chrome.size(), std::size_t(kLoaders * kModels));
    osg::ref_ptr<osg::StateSet> untextured = ZTShaderAnimation::getChromeStateSet(nullptr);
    for (osg::StateSet* ss : chrome) EXPECT_EQ(ss, untextured.get());
    // Loads alternate between the textures: seen[2][7] must equal seen[0][1], as 7 is odd.
    for (int t = 0; t < kLoaders; ++t)
        for (int n = 0; n < kModels; ++n)
            EXPECT_EQ(seen[t][std::size_t(n)], seen[0][std::size_t(n % 2)]) << t << " " << n;
    // Rules out a cache that ignores the texture, which would pass the loop above.
    EXPECT_NE(seen[0][0], seen[0][1]);
    EXPECT_EQ(seen[0][0], ZTShaderAnimation::getChromeStateSet(textures[0].get()));
}

} // namespace
