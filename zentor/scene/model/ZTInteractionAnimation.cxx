// The interaction animation: carrier catapult lines and arresting wires.
#include <zentor/scene/model/ZTInteractionAnimation.hxx>

#include <osg/Geode>
#include <osg/TemplatePrimitiveFunctor>
#include <osg/Transform>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineGeometry.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

using zentor::ZTSceneUserData;

// Turns the lines drawn below a node into catapult or arresting-wire geometry that ground queries
// can find. install() sends a LineCollector through the node. Its transform visits keep a running
// matrix, and its geode visits feed line primitives through a functor into addLine(). buildBVH()
// then stores the gathered segments in the node's user data, so it has to run after the traversal.
ZTInteractionAnimation::ZTInteractionAnimation(ZTAnimationData& data) : ZTAnimation(data) {}

void ZTInteractionAnimation::install(osg::Node& node)
{
    ZTAnimation::install(node);
    if (!config()->hasChild("type")) return;
    const std::string type = config()->getStringValue("interaction-type", "");
    LineCollector collector;
    node.accept(collector);
    if (type == "carrier-catapult")
        collector.buildBVH(&node, zentor::BVHLineGeometry::CarrierCatapult);
    else if (type == "carrier-wire")
        collector.buildBVH(&node, zentor::BVHLineGeometry::CarrierWire);
    else
        ZT_LOG(ZT_IO, ZT_ALERT,
               "Unknown interaction animation interaction-type \"" << type << "\". Ignoring!");
}

// Hands each vertex pair of a line primitive to the collector.
struct ZTInteractionAnimation::LineCollector::LinePrimitiveFunctor {
    // Has to be set before a drawable accepts the functor, because each line callback goes through
    // this pointer. Points, triangles and quads land in the empty overloads and add nothing.
    LineCollector* collector = nullptr;
    void operator()(const osg::Vec3&, bool) {}
    void operator()(const osg::Vec3& a, const osg::Vec3& b, bool) { collector->addLine(a, b); }
    void operator()(const osg::Vec3&, const osg::Vec3&, const osg::Vec3&, bool) {}
    void operator()(const osg::Vec3&, const osg::Vec3&, const osg::Vec3&, const osg::Vec3&, bool) {}
};

ZTInteractionAnimation::LineCollector::LineCollector()
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
}

void ZTInteractionAnimation::LineCollector::apply(osg::Transform& transform)
{
    // The matrix is restored even when the transform gives none and its subtree is skipped.
    // Otherwise its siblings would be placed in the wrong frame.
    const osg::Matrixd saved = _matrix;
    if (transform.computeLocalToWorldMatrix(_matrix, this)) traverse(transform);
    _matrix = saved;
}

void ZTInteractionAnimation::LineCollector::apply(osg::Geode& geode)
{
    osg::TemplatePrimitiveFunctor<LinePrimitiveFunctor> functor;
    functor.collector = this;
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
        if (osg::Drawable* drawable = geode.getDrawable(i)) drawable->accept(functor);
}

void ZTInteractionAnimation::LineCollector::apply(osg::Node& node) { traverse(node); }

void ZTInteractionAnimation::LineCollector::addLine(const osg::Vec3f& a, const osg::Vec3f& b)
{
    const osg::Vec3f p = _matrix.preMult(a);
    const osg::Vec3f q = _matrix.preMult(b);
    // Makes the direction independent of the drawing order unless both x are equal. Endpoints with
    // x = 0 and x = 50 give a start at 50 and a direction of -50 in x, whichever was drawn first.
    if (p.x() > q.x())
        _segments.push_back({p, q - p});
    else
        _segments.push_back({q, p - q});
}

void ZTInteractionAnimation::LineCollector::buildBVH(osg::Node* node, int type) const
{
    // Returns before getOrCreate(), so a node without lines gets no user data from here.
    if (_segments.empty()) return;
    auto line = [type](const Segment& s) {
        const ZTVec3<float> start(s.start.x(), s.start.y(), s.start.z());
        const ZTVec3<float> direction(s.direction.x(), s.direction.y(), s.direction.z());
        return new zentor::BVHLineGeometry(ZTSegment(start, start + direction), type);
    };
    ZTSceneUserData* userData = ZTSceneUserData::getOrCreate(node);
    ZTSharedPtr<zentor::BVHNode> existing = userData->getBVHNode();
    // A lone segment with no earlier tree needs no group around it and becomes the tree itself.
    if (!existing && _segments.size() == 1) {
        userData->setBVHNode(line(_segments.front()));
        return;
    }
    ZTSharedPtr<zentor::BVHGroup> group = new zentor::BVHGroup;
    if (existing) group->addChild(existing);
    for (const Segment& s : _segments) group->addChild(ZTSharedPtr<zentor::BVHNode>(line(s)));
    userData->setBVHNode(group.get());
}
