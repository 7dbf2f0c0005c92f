// Frames of an off-screen viewer until the effects of its scene have
// settled: the first frame that meets a technique with a predicate only
// queues its validation (the effect draws with a later technique
// meanwhile), so a test that checks what an effect draws waits for every
// effect geode's effect to have its technique decided in the context.
//
//   ASSERT_TRUE(zttest::frameUntilEffectsSettled(gl));
//   gl.frame();
//   EXPECT_EQ(gl.centre(), red);
//
// frameUntilMetEffectsSettled waits only for the effects in view.
#pragma once

#include <osg/NodeVisitor>
#include <osgViewer/Viewer>

#include <support/gl_offscreen.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/Technique.hxx>

namespace zttest {

// A technique's status in the context as the cull sees it: one always valid
// is valid, one without a predicate invalid, without either being stored.
inline int techniqueStatus(zentor::Technique& technique, unsigned contextId)
{
    if (technique.getAlwaysValid()) return zentor::Technique::StatusValid;
    if (!technique.getPredicate()) return zentor::Technique::StatusInvalid;
    return technique.currentValidity(contextId);
}

// Whether every effect under the node draws with the technique it will
// keep in the context: a valid one comes before any still unevaluated or
// pending (invalid ones are passed over). With onlyMet, only the effects a
// cull has met count (a technique with a predicate is no longer unevaluated
// there), and at least one must have been met: a tile's materials that stay
// out of view are never met, and would never settle.
inline bool effectsSettled(osg::Node* node, unsigned contextId, bool onlyMet = false)
{
    struct Check : public osg::NodeVisitor {
        Check(unsigned id, bool met) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), contextId(id), onlyMet(met) {}
        void apply(osg::Geode& geode) override
        {
            auto* effectGeode = dynamic_cast<zentor::EffectGeode*>(&geode);
            zentor::Effect* effect = effectGeode ? effectGeode->getEffect() : nullptr;
            if (!effect) return;
            if (onlyMet) {
                bool seen = false;
                for (const auto& technique : effect->techniques)
                    if (technique->getPredicate() && !technique->getAlwaysValid() &&
                        technique->currentValidity(contextId) != zentor::Technique::StatusUnevaluated)
                        seen = true;
                if (!seen) return;
                ++met;
            }
            for (const auto& technique : effect->techniques) {
                const int status = techniqueStatus(*technique, contextId);
                if (status == zentor::Technique::StatusValid) return;
                if (status != zentor::Technique::StatusInvalid) {
                    settled = false;
                    return;
                }
            }
        }
        using osg::NodeVisitor::apply;
        unsigned contextId;
        bool onlyMet;
        unsigned met = 0;
        bool settled = true;
    } check(contextId, onlyMet);
    if (node) node->accept(check);
    return check.settled && (!onlyMet || check.met > 0);
}

// Frames at the simulation time until the scene's effects have settled
// (at least one frame; validations run after a frame's draw, so the next
// frame is the first drawn with the settled techniques); false when they
// have not after maxFrames frames, a bound that only keeps a broken test
// from hanging.
inline bool frameUntilEffectsSettled(GLOffscreen& gl, double simulationTime = USE_REFERENCE_TIME,
                                     int maxFrames = 1000, bool onlyMet = false)
{
    const unsigned contextId = gl.context()->getState()->getContextID();
    for (int i = 0; i < maxFrames; ++i) {
        gl.frame(simulationTime);
        if (effectsSettled(gl.viewer().getSceneData(), contextId, onlyMet)) return true;
    }
    return false;
}

// The same for the effects the frames' culls have met (see effectsSettled):
// for a scene only part of which is in view.
inline bool frameUntilMetEffectsSettled(GLOffscreen& gl, int maxFrames = 1000)
{
    return frameUntilEffectsSettled(gl, USE_REFERENCE_TIME, maxFrames, true);
}

} // namespace zttest
