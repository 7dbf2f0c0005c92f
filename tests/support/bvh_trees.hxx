// The bounding-volume trees hung on a loaded scene, and segment casts
// through them in world coordinates.
#pragma once

#include <vector>

#include <osg/Matrixd>
#include <osg/NodeVisitor>
#include <osg/Transform>

#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHNode.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace zttest {

using zentor::BVHLineSegmentVisitor;
using zentor::BVHNode;
using zentor::ZTSceneUserData;

// Every node that carries a tree, with its local-to-world matrix.
class TreeCollector : public osg::NodeVisitor {
public:
    // Visits all children, also those that a switch or level of detail would leave out.
    TreeCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    struct Tree {
        // Not owned: the scene must outlive the collected list.
        BVHNode* node;
        osg::Matrixd toWorld;
    };
    std::vector<Tree> trees;

    void apply(osg::Node& node) override
    {
        // The path ends at this node, so the matrix of a transform that carries a tree itself is
        // included. A node with two parents is collected once for each path.
        if (ZTSceneUserData* data = ZTSceneUserData::find(&node))
            if (data->getBVHNode()) trees.push_back({data->getBVHNode(), osg::computeLocalToWorld(getNodePath())});
        traverse(node);
    }
};

struct Hit {
    bool hit = false;
    osg::Vec3d point;
};

inline Hit castThroughTrees(const std::vector<TreeCollector::Tree>& trees, const osg::Vec3d& start, const osg::Vec3d& end)
{
    Hit nearest;
    for (const TreeCollector::Tree& tree : trees) {
        // Each tree is tested in its own coordinates: for one moved by 5 along x, a start at x = 7
        // becomes 2, and a hit at 2 goes back to 7.
        const osg::Matrixd toLocal = osg::Matrixd::inverse(tree.toWorld);
        const osg::Vec3d s = start * toLocal, e = end * toLocal;
        BVHLineSegmentVisitor visitor(ZTVec3<double>(s.x(), s.y(), s.z()), ZTVec3<double>(e.x(), e.y(), e.z()));
        tree.node->accept(visitor);
        if (!visitor.hasHit()) continue;
        const ZTVec3<double> p = visitor.getPoint();
        const osg::Vec3d world = osg::Vec3d(p.x(), p.y(), p.z()) * tree.toWorld;
        // Distances are compared in world coordinates, since trees may be scaled differently. On a
        // tie the earlier tree stays.
        if (!nearest.hit || (world - start).length2() < (nearest.point - start).length2()) nearest = {true, world};
    }
    return nearest;
}

} // namespace zttest
