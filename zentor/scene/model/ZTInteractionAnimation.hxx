// "interaction": the lines of the named objects become catapult tracks or
// arresting wires in the objects' bounding-volume trees, for ground queries.
#pragma once

#include <vector>

#include <osg/Matrixd>
#include <osg/NodeVisitor>
#include <osg/Vec3f>

#include <zentor/scene/model/animation.hxx>

class ZTInteractionAnimation : public ZTAnimation {
public:
    explicit ZTInteractionAnimation(ZTAnimationData& data);
    void install(osg::Node& node) override;

    // Collects every line segment drawn below a node, in the node's parent
    // frame (transforms at and below the node apply). Each segment starts at
    // its endpoint with the larger x (the second one on a tie).
    class LineCollector : public osg::NodeVisitor {
    public:
        struct Segment {
            osg::Vec3f start;
            osg::Vec3f direction;
        };

        LineCollector();
        void apply(osg::Transform& transform) override;
        void apply(osg::Geode& geode) override;
        void apply(osg::Node& node) override;
        using osg::NodeVisitor::apply;

        void addLine(const osg::Vec3f& a, const osg::Vec3f& b);
        // Puts the segments, as lines of the given type, into the node's
        // bounding-volume tree (keeping the tree it had as the first child).
        void buildBVH(osg::Node* node, int type) const;
        const std::vector<Segment>& getSegments() const { return _segments; }

        struct LinePrimitiveFunctor;

    private:
        osg::Matrixd _matrix;
        std::vector<Segment> _segments;
    };
};
