// The footprint of one VirtualPlanetBuilder terrain tile as four vertical
// side planes in model (earth-centred) coordinates, for cutting line
// features down to the part that concerns the tile.
#pragma once

#include <vector>

#include <osg/Vec3d>

namespace osgTerrain {
class Locator;
}

namespace zentor {

class TileBounds {
public:
    // The tile's corners from the locator's local unit square; `up` is the
    // tile's (unit) up direction.
    TileBounds(const osgTerrain::Locator* locator, const osg::Vec3d& up);

    // The runs of points inside the tile, each with the outside point before
    // and after it (no crossing points are computed).
    virtual std::vector<osg::Vec3d> clipToTile(std::vector<osg::Vec3d> points) const;
    // Strictly inside all four sides.
    virtual bool insideTile(const osg::Vec3d& point) const;
    // Where the segment from an inside to an outside point leaves the tile.
    virtual osg::Vec3d getTileIntersection(const osg::Vec3d& inside, const osg::Vec3d& outside) const;
    // The crossing of the line through start and end with a plane; `end`
    // when the line nearly runs along the plane.
    virtual osg::Vec3d getPlaneIntersection(const osg::Vec3d& start, const osg::Vec3d& end,
                                            const osg::Vec3d& normal,
                                            const osg::Vec3d& planePoint) const;

private:
    struct Side {
        osg::Vec3d normal, point;
    };
    // Rounded to single precision, as the inside test compares it.
    static float valueOf(const Side& side, const osg::Vec3d& p);

    osg::Vec3d _bottomLeft, _bottomRight, _topLeft, _topRight;
    Side _sides[4]; // bottom, right, top, left
};

} // namespace zentor
