// The terrain profile between two points: the geometry under a node cut by
// the vertical plane through them, turned into (distance, height) segments,
// overlaps between pieces of geometry pruned to the upper envelope, and the
// profile's points returned in model coordinates from the first point on.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include <osg/Node>
#include <osg/Referenced>
#include <osg/Vec3d>
#include <osg/ref_ptr>
#include <osgUtil/IntersectionVisitor>

namespace zentor {

// The profile from start to end (parent coordinates of the node) over the
// geometry the node holds now: no file is read. Empty when start and end
// coincide or nothing lies between them.
std::vector<osg::Vec3d> computeElevationSlice(osg::Node* node, const osg::Vec3d& start,
                                              const osg::Vec3d& end, const osg::Vec3d& up,
                                              std::uint32_t traversalMask = 0xffffffffu);

namespace VPBElevationSliceUtils {

struct DistanceHeightXYZ {
    double distance = 0;
    double height = 0;
    osg::Vec3d position;
};

class Point : public osg::Referenced, public DistanceHeightXYZ {
public:
    Point(double d, double h, const osg::Vec3d& p)
    {
        distance = d;
        height = h;
        position = p;
    }
    bool operator==(const Point& rhs) const { return distance == rhs.distance && height == rhs.height; }
    bool operator<(const Point& rhs) const
    {
        if (distance != rhs.distance) return distance < rhs.distance;
        return height < rhs.height;
    }
};

class Segment {
public:
    enum Classification {
        UNCLASSIFIED = 0,
        IDENTICAL = 1,
        SEPARATE = 2,
        JOINED = 3,
        OVERLAPPING = 4,
        ENCLOSING = 5,
        ENCLOSED = 6
    };

    // p1 is the one that comes first in point order (the second argument
    // when they are equal).
    Segment(Point* a, Point* b);

    bool operator<(const Segment& rhs) const;
    bool operator==(const Segment& rhs) const { return *_p1 == *rhs._p1 && *_p2 == *rhs._p2; }

    // How a segment that follows this one in the set lies against it.
    Classification compare(const Segment& rhs) const;
    // The crossing of the two lines in the (distance, height) plane, kept on
    // this segment.
    osg::ref_ptr<Point> createIntersectionPoint(const Segment& rhs) const;
    // The point of this segment's line at the distance.
    osg::ref_ptr<Point> createPoint(double distance) const;
    // The height of this segment's line at the distance.
    double heightAt(double distance) const;

    Point* p1() const { return _p1.get(); }
    Point* p2() const { return _p2.get(); }

private:
    osg::ref_ptr<Point> _p1, _p2;
};

class LineConstructor {
public:
    using SegmentSet = std::set<Segment>;

    // The next point of the polyline being read: with the previous one it
    // makes a segment unless the step is vertical or steeper than 100:1.
    void add(Point* point);
    void endPolyline() { _previous = nullptr; }
    void insert(const Segment& segment) { _segments.insert(segment); }

    // One pruning pass; false when it gave up on an input that would not
    // settle.
    bool pruneOverlappingSegments();
    unsigned numOverlapping(SegmentSet::const_iterator s) const;
    unsigned totalNumOverlapping() const;
    void copyPoints(std::vector<osg::Vec3d>& points) const;

    const SegmentSet& segments() const { return _segments; }
    SegmentSet& segments() { return _segments; }

private:
    SegmentSet _segments;
    osg::ref_ptr<Point> _previous;
};

} // namespace VPBElevationSliceUtils

class VPBElevationSlice {
public:
    VPBElevationSlice(const osg::Vec3d& start, const osg::Vec3d& end, const osg::Vec3d& up);
    void computeIntersections(osg::Node* node, std::uint32_t traversalMask);
    const std::vector<osg::Vec3d>& getIntersections() const { return _points; }

private:
    osg::Vec3d _start, _end, _up;
    std::vector<osg::Vec3d> _points;
    osgUtil::IntersectionVisitor _visitor;
};

} // namespace zentor
