// One cull traversal without a graphics context: a cull visitor set up as a
// scene view would (render stage, state graph, viewport, projection and view
// matrices) over a scene, for tests and benchmarks of cull visitors.
// Culling only sorts drawables into render bins, so no GL is touched.
//
//   zttest::CullSetup setup;
//   setup.cull(visitor, scene);
//   EXPECT_EQ(setup.leafCount(), 3u);
//
//   setup.begin(visitor);        // or one cull callback run by hand
//   (*callback)(node, visitor);
//   setup.end(visitor);
#pragma once

#include <cstddef>

#include <osg/Node>
#include <osg/RenderInfo>
#include <osg/State>
#include <osg/Viewport>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>

namespace zttest {

struct CullSetup {
    // An orthographic view of [left, right] x [bottom, top].
    CullSetup(double left = -1.0, double right = 1.0, double bottom = -1.0, double top = 1.0)
        : projection(new osg::RefMatrix(osg::Matrix::ortho(left, right, bottom, top, -10.0, 10.0)))
    {
    }

    void cull(osgUtil::CullVisitor* cv, osg::Node* scene)
    {
        begin(cv);
        scene->accept(*cv);
        end(cv);
    }

    // The visitor made ready for a traversal, and its stacks taken down
    // after it: between the two, cull callbacks can be run by hand.
    void begin(osgUtil::CullVisitor* cv)
    {
        graph->clean();
        graph->prune();
        stage->reset();
        stage->setViewport(viewport.get());
        cv->reset();
        cv->setStateGraph(graph.get());
        cv->setRenderStage(stage.get());
        osg::RenderInfo info(state.get(), nullptr);
        cv->setRenderInfo(info);
        cv->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        cv->pushViewport(viewport.get());
        cv->pushProjectionMatrix(projection.get());
        cv->pushModelViewMatrix(view.get(), osg::Transform::ABSOLUTE_RF);
    }
    void end(osgUtil::CullVisitor* cv)
    {
        cv->popModelViewMatrix();
        cv->popProjectionMatrix();
        cv->popViewport();
    }

    // The drawables the last traversal sent to be drawn.
    std::size_t leafCount() const { return leaves(graph.get()); }

    static std::size_t leaves(const osgUtil::StateGraph* g)
    {
        std::size_t n = g->_leaves.size();
        for (const auto& child : g->_children) n += leaves(child.second.get());
        return n;
    }

    osg::ref_ptr<osg::State> state = new osg::State;
    osg::ref_ptr<osgUtil::StateGraph> graph = new osgUtil::StateGraph;
    osg::ref_ptr<osgUtil::RenderStage> stage = new osgUtil::RenderStage;
    osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 1024, 768);
    osg::ref_ptr<osg::RefMatrix> projection;
    osg::ref_ptr<osg::RefMatrix> view = new osg::RefMatrix(osg::Matrix::identity());
};

} // namespace zttest
