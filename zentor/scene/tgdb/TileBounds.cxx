/*
 * Cuts lines of model-space points against the side planes that the constructor builds from a
 * tile's corners. Each plane keeps an outward normal and one corner, and valueOf is negative on
 * its inner side. insideTile asks for that on all four sides, and both clipToTile and
 * getTileIntersection rest on its answer.
 */
#include <zentor/scene/tgdb/TileBounds.hxx>

#include <cmath>

#include <osgTerrain/Locator>

#include <zentor/debug/logstream.hxx>

namespace zentor {

TileBounds::TileBounds(const osgTerrain::Locator* locator, const osg::Vec3d& up)
{
    if (locator) {
        locator->convertLocalToModel(osg::Vec3d(0, 0, 0), _bottomLeft);
        locator->convertLocalToModel(osg::Vec3d(1, 0, 0), _bottomRight);
        locator->convertLocalToModel(osg::Vec3d(0, 1, 0), _topLeft);
        locator->convertLocalToModel(osg::Vec3d(1, 1, 0), _topRight);
    }
    // The corners are taken anticlockwise seen from above, so each edge crossed with up points
    // outward: (1,0,0) ^ (0,0,1) is (0,-1,0) for the bottom. Without a locator the normals are
    // zero and no point counts as inside.
    _sides[0] = {(_bottomRight - _bottomLeft) ^ up, _bottomLeft};
    _sides[1] = {(_topRight - _bottomRight) ^ up, _bottomRight};
    _sides[2] = {(_topLeft - _topRight) ^ up, _topRight};
    _sides[3] = {(_bottomLeft - _topLeft) ^ up, _topLeft};
}

float TileBounds::valueOf(const Side& side, const osg::Vec3d& p)
{
    return static_cast<float>((p - side.point) * side.normal);
}

bool TileBounds::insideTile(const osg::Vec3d& point) const
{
    for (const Side& side : _sides)
        if (!(valueOf(side, point) < 0)) return false;
    return true;
}

std::vector<osg::Vec3d> TileBounds::clipToTile(std::vector<osg::Vec3d> points) const
{
    std::vector<osg::Vec3d> result;
    if (points.empty()) return result;
    bool previousInside = false;
    osg::Vec3d previous = points.front();
    for (const osg::Vec3d& point : points) {
        if (insideTile(point)) {
            // With A and B inside, O1 O2 A B O3 O4 becomes O2 A B O3.
            if (!previousInside) result.push_back(previous);
            result.push_back(point);
            previousInside = true;
        } else if (previousInside) {
            result.push_back(point);
            previousInside = false;
        }
        previous = point;
    }
    return result;
}

osg::Vec3d TileBounds::getPlaneIntersection(const osg::Vec3d& start, const osg::Vec3d& end,
                                            const osg::Vec3d& normal,
                                            const osg::Vec3d& planePoint) const
{
    const osg::Vec3d d = end - start;
    const double q = d * normal;
    if (std::fabs(q) < 0.01) return end;
    const float t = static_cast<float>(((planePoint - start) * normal) / q);
    return start + d * static_cast<double>(t);
}

osg::Vec3d TileBounds::getTileIntersection(const osg::Vec3d& inside, const osg::Vec3d& outside) const
{
    if (!insideTile(inside)) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Invalid VPB Tile intersection - \"inside\" point not inside!");
        return inside;
    }
    if (insideTile(outside)) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Invalid VPB Tile intersection - \"outside\" point not outside!");
        return outside;
    }
    osg::Vec3d end = outside;
    // Each crossing becomes the new end, so later sides test the shortened segment and the result
    // is the crossing nearest to the inside point.
    for (const Side& side : _sides)
        if (!(valueOf(side, end) < 0)) end = getPlaneIntersection(inside, end, side.normal, side.point);
    return end;
}

} // namespace zentor
