// The triangles of a terrain tile's surface, material by material, and the
// two point generators that place its random details on them: evenly spread
// points for surface lights, and tree points (random with slope-dependent
// density, or on a plantation grid), both thinned by the material's object
// mask.
#pragma once

#include <vector>

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Texture2D>
#include <osg/Vec2f>
#include <osg/Vec3f>
#include <osg/ref_ptr>

#include <zentor/math/ZTRandom.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

#include <zentor/scene/material/mat.hxx>

namespace zentor {

// One effect geode of a tile. Each record draws from its own generator,
// seeded with 123 when the record is made, so a tile places the same details
// each time it is built.
class ZTSurfaceTriangles {
public:
    // More points than this from one call are left out, with one warning:
    // a tiny coverage on a large tile would otherwise fill all memory.
    static constexpr std::size_t MAX_POINTS = 1u << 20;

    ZTSurfaceTriangles();

    ZTMtState randomState;
    ZTSharedPtr<ZTMaterial> material;  // may be null
    std::vector<osg::ref_ptr<osg::Geometry>> geometries;

    // Of the first geometry: its first primitive set read as a triangle
    // list (0 without geometry or primitive set).
    unsigned numTriangles() const;
    // The positions and unit 0 texture coordinates of a triangle.
    void triangleAt(unsigned i, osg::Vec3f& a, osg::Vec3f& b, osg::Vec3f& c, osg::Vec2f& ta,
                    osg::Vec2f& tb, osg::Vec2f& tc) const;

    // About one point per `coverage` square metres, `offset` metres above the
    // surface; the mask's blue keeps them.
    void scatterSurfacePoints(float coverage, float offset, osg::Texture2D* mask,
                              std::vector<osg::Vec3f>& points);
    // Whether scatterSurfacePoints(coverage, offset, mask, points) would
    // give any point, with the warning it would give, for a read that has
    // no use for the points: without a mask image the generator is drawn
    // until the first point only (the rest of its draws are left undone;
    // nothing may draw from it afterwards), with one the points are made.
    bool anySurfacePoints(float coverage, float offset, osg::Texture2D* mask);
    // Trees: `woodCoverage` square metres per tree, thinned on slopes between
    // the two angles' cosines, or on a plantation grid; the mask's green keeps
    // them. Each point's unit surface normal goes to `normals`.
    void scatterTreePoints(float woodCoverage, osg::Texture2D* mask, float density, float cosMaxDensity,
                           float cosZeroDensity, bool plantation, std::vector<osg::Vec3f>& points,
                           std::vector<osg::Vec3f>& normals);

    // The texture set of the record: the first vertex's x rounded down (0
    // without float triples); the tile geometry chose the geode's effect by
    // the same number, so mask and texture belong to the same set.
    int textureSetIndex() const;

    // The next random number, in [0, 1).
    double random();

private:
    // No triangle of the first geometry has more area (infinite when that
    // cannot be told); the geometry must be there.
    double largestArea() const;
    // Barycentric weights of a uniformly random point of a triangle.
    void randomWeights(float& a, float& b, float& c);
    bool full(const std::vector<osg::Vec3f>& points, bool& warned) const;
};

using ZTSurfaceTrianglesList = std::vector<ZTSurfaceTriangles>;

// The mask pixel of (u, v) (wrapped to the image's size, also for negative
// coordinates); null image components read 0.
osg::Vec4 maskPixel(const osg::Image* image, double u, double v);

// Gathers one record per effect geode, in traversal order.
class GetNodeTriangles : public osg::NodeVisitor {
public:
    explicit GetNodeTriangles(ZTSurfaceTrianglesList& list);
    void apply(osg::Node& node) override;

private:
    ZTSurfaceTrianglesList& _list;
};

} // namespace zentor
