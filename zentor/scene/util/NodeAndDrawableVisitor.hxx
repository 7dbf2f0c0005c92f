// A node visitor whose traversal hands the drawables of geodes to a drawable
// step (apply(osg::Drawable&), empty here) instead of visiting them as nodes.
//
//   class CountDrawables : public zentor::NodeAndDrawableVisitor {
//   public:
//       CountDrawables() : NodeAndDrawableVisitor(TRAVERSE_ALL_CHILDREN) {}
//       using NodeAndDrawableVisitor::apply;
//       void apply(osg::Drawable&) override { ++count; }
//       int count = 0;
//   };
#pragma once

#include <osg/NodeVisitor>

namespace zentor {

class NodeAndDrawableVisitor : public osg::NodeVisitor {
public:
    explicit NodeAndDrawableVisitor(osg::NodeVisitor::TraversalMode mode);
    NodeAndDrawableVisitor(osg::NodeVisitor::VisitorType type, osg::NodeVisitor::TraversalMode mode);
    ~NodeAndDrawableVisitor() override;

    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;
    // The drawable step; the base does nothing.
    void apply(osg::Drawable& drawable) override;

    // Traversal mode none: nothing. A geode (in any mode but parents): the
    // drawable step for each of its drawables, in order, and no further.
    // Otherwise the standard traversal.
    void traverse(osg::Node& node);
};

} // namespace zentor
