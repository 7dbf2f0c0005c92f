// Surface records for the random-detail tests: plain triangle lists in the
// first geometry, texture coordinates of a hundredth of the position.
#pragma once

#include <cmath>
#include <vector>

#include <osg/Geometry>

#include <zentor/scene/tgdb/ZTSurfaceTriangles.hxx>

namespace zttest {

// A record whose first geometry holds the triangles, as a plain list.
inline zentor::ZTSurfaceTriangles record(const std::vector<osg::Vec3f>& corners)
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array(corners.begin(), corners.end());
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    for (const osg::Vec3f& p : corners) t->push_back(osg::Vec2f(p.x() / 100, p.y() / 100));
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(v.get());
    g->setTexCoordArray(0, t.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, v->size()));
    zentor::ZTSurfaceTriangles r;
    r.geometries.push_back(g);
    return r;
}

// n copies of one flat right triangle of the given area.
inline std::vector<osg::Vec3f> flatTriangles(float area, int n = 1)
{
    const float side = std::sqrt(2 * area);
    std::vector<osg::Vec3f> corners;
    for (int i = 0; i < n; ++i) {
        corners.push_back({0, 0, 0});
        corners.push_back({side, 0, 0});
        corners.push_back({0, side, 0});
    }
    return corners;
}

} // namespace zttest
