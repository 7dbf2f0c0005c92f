// Frames of an off-screen viewer until the effects of its scene have
// settled: the first frame that meets a technique with a predicate only
// queues its validation (the effect draws with a later technique
// meanwhile), so a test that checks what an effect draws waits for every
// effect geode's effect to have its technique decided in the context.
//
//   ASSERT_TRUE(zttest::frameUntilEffectsSettled(gl));
//   gl.frame();
//   EXPECT_EQ(gl.centre(), red);
#pragma once

#include <osg/NodeVisitor>
#include <osgViewer/Viewer>

#include <support/gl_offscreen.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Technique.hxx>

namespace zttest {

// Whether every effect under the node draws with the technique it will
// keep in the context: a valid one comes before any still unevaluated or
// pending (invalid ones are passed over).
inline bool effectsSettled(osg::Node* node, unsigned contextId)
{
    struct Check : public osg::NodeVisitor {
        explicit Check(unsigned id) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), contextId(id) {}
        void apply(osg::Geode& geode) override
        {
            auto* effectGeode = dynamic_cast<zentor::EffectGeode*>(&geode);
            zentor::Effect* effect = effectGeode ? effectGeode->getEffect() : nullptr;
            if (!effect) return;
            for (const auto& technique : effect->techniques) {
                const int status = technique->currentValidity(contextId);
                if (status == zentor::Technique::StatusValid) return;
                if (status != zentor::Technique::StatusInvalid) {
                    settled = false;
                    return;
                }
            }
        }
        using osg::NodeVisitor::apply;
        unsigned contextId;
        bool settled = true;
    } check(contextId);
    if (node) node->accept(check);
    return check.settled;
}

// Frames at the simulation time until the scene's effects have settled
// (at least one frame; validations run after a frame's draw, so the next
// frame is the first drawn with the settled techniques); false when they
// have not after maxFrames frames, a bound that only keeps a broken test
// from hanging.
inline bool frameUntilEffectsSettled(GLOffscreen& gl, double simulationTime = USE_REFERENCE_TIME,
                                     int maxFrames = 1000)
{
    const unsigned contextId = gl.context()->getState()->getContextID();
    for (int i = 0; i < maxFrames; ++i) {
        gl.frame(simulationTime);
        if (effectsSettled(gl.viewer().getSceneData(), contextId)) return true;
    }
    return false;
}

} // namespace zttest
