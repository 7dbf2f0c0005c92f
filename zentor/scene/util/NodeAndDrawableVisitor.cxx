/*
 * Walks a scene graph so that the drawables of a geode reach apply(osg::Drawable&) directly.
 * apply(osg::Node&) goes on through the traverse() defined here, which loops over a geode's
 * drawables or falls back to the standard traversal, and that one leads back to apply() for the
 * next nodes.
 */
#include <zentor/scene/util/NodeAndDrawableVisitor.hxx>

#include <osg/Drawable>
#include <osg/Geode>

namespace zentor {

NodeAndDrawableVisitor::NodeAndDrawableVisitor(osg::NodeVisitor::TraversalMode mode) : osg::NodeVisitor(mode) {}

NodeAndDrawableVisitor::NodeAndDrawableVisitor(osg::NodeVisitor::VisitorType type,
                                               osg::NodeVisitor::TraversalMode mode)
    : osg::NodeVisitor(type, mode)
{
}

NodeAndDrawableVisitor::~NodeAndDrawableVisitor() = default;

void NodeAndDrawableVisitor::apply(osg::Node& node)
{
    traverse(node);
}

void NodeAndDrawableVisitor::apply(osg::Drawable&) {}

void NodeAndDrawableVisitor::traverse(osg::Node& node)
{
    const TraversalMode mode = getTraversalMode();
    if (mode == TRAVERSE_NONE) return;
    // On the way up to the parents a geode counts as an ordinary node.
    if (mode != TRAVERSE_PARENTS) {
        if (osg::Geode* geode = node.asGeode()) {
            for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
                if (osg::Drawable* drawable = geode->getDrawable(i)) apply(*drawable);
            return;
        }
    }
    osg::NodeVisitor::traverse(node);
}

} // namespace zentor
