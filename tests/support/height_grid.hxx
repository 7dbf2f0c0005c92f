// A height field as one geode of triangles, for the tests and benchmarks of
// what reads terrain-like meshes (bounding-volume trees, elevation slices).
//
//   std::mt19937 rng(4);
//   std::uniform_real_distribution<float> h(0, 20);
//   osg::ref_ptr<osg::Geode> field = zttest::heightGrid(128, [&] { return h(rng); });
#pragma once

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PrimitiveSet>
#include <osg/ref_ptr>

namespace zttest {

// One geode holding one geometry of the vertices and triangles.
inline osg::ref_ptr<osg::Geode> triangleGeode(osg::Vec3Array* vertices, osg::DrawElementsUInt* triangles)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices);
    geometry->addPrimitiveSet(triangles);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// n x n cells of 10 m from the origin: (n + 1) x (n + 1) shared vertices,
// row by row along x, each at the height `height()` gives (called once per
// vertex in that order), and two triangles per cell.
template <typename Height>
osg::ref_ptr<osg::Geode> heightGrid(int n, Height&& height)
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) v->push_back(osg::Vec3(i * 10.0f, j * 10.0f, height()));
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const GLuint p = j * (n + 1) + i;
            for (GLuint q : {p, p + 1, p + n + 2, p, p + n + 2, p + n + 1}) triangles->push_back(q);
        }
    return triangleGeode(v.get(), triangles.get());
}

} // namespace zttest
