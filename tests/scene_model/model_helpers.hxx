// Small helpers of the model loading tests: the geodes and vertices of a
// loaded model. Scratch directories are zttest::TempDir's.
#pragma once

#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/NodeVisitor>

namespace scenetest {

inline std::vector<osg::Geode*> geodesOf(osg::Node* node)
{
    struct Finder : osg::NodeVisitor {
        Finder() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override { geodes.push_back(&geode); }
        std::vector<osg::Geode*> geodes;
    } finder;
    if (node) node->accept(finder);
    return finder.geodes;
}

// Every vertex of every geometry of the model, in traversal order.
inline std::vector<osg::Vec3> verticesOf(osg::Node* node)
{
    std::vector<osg::Vec3> result;
    for (osg::Geode* geode : geodesOf(node))
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            if (auto* geometry = geode->getDrawable(i)->asGeometry())
                if (auto* va = dynamic_cast<osg::Vec3Array*>(geometry->getVertexArray()))
                    result.insert(result.end(), va->begin(), va->end());
    return result;
}

inline bool hasVertex(osg::Node* node, const osg::Vec3& v)
{
    for (const osg::Vec3& w : verticesOf(node))
        if ((w - v).length() < 1e-5f) return true;
    return false;
}

} // namespace scenetest
