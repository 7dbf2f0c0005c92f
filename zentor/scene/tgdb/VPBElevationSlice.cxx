/*
 * Cuts the geometry under a node with a plane through two points and reduces the cut to one height
 * profile. The osgUtil visitor collects polylines, whose vertices become Points of horizontal
 * distance and height, and a LineConstructor links them into segments held in an ordered set.
 * Pruning passes rewrite overlapping segments in that set, relying on its order by starting point,
 * and copyPoints then reads it from front to back into the result. Points are reference counted,
 * so neighbouring segments can share an end and one can be replaced without losing it for the
 * other.
 */
#include <zentor/scene/tgdb/VPBElevationSlice.hxx>

#include <cmath>
#include <iterator>

#include <osg/Plane>
#include <osg/Polytope>
#include <osgUtil/PlaneIntersector>

namespace zentor {

namespace VPBElevationSliceUtils {

namespace {

bool within(double x, double lo, double hi) { return x >= lo && x <= hi; }

} // namespace

// ---- Segment ----

Segment::Segment(Point* a, Point* b)
{
    // Ordering the ends here lets the other methods assume that _p1 is never farther out than _p2,
    // even for a polyline running back towards the start: points at 8 and then 5 give a segment
    // from 5 to 8.
    if (*a < *b) {
        _p1 = a;
        _p2 = b;
    } else {
        _p1 = b;
        _p2 = a;
    }
}

// Compares coordinates, not pointers, first at the start and then at the end. The set therefore
// keeps only one of two segments with equal coordinates, even when their Point objects differ;
// position plays no part.
bool Segment::operator<(const Segment& rhs) const
{
    if (*_p1 < *rhs._p1) return true;
    if (*rhs._p1 < *_p1) return false;
    return *_p2 < *rhs._p2;
}

Segment::Classification Segment::compare(const Segment& rhs) const
{
    const Point &l1 = *_p1, &l2 = *_p2, &r1 = *rhs._p1, &r2 = *rhs._p2;
    if (l1.distance == r1.distance && l1.height == r1.height && l2.distance == r2.distance &&
        l2.height == r2.height)
        return IDENTICAL;
    // Tested before the ranges, because a tiny excess would otherwise count as an overlap: an end
    // at 10.0005 and a start at 10 with equal heights are JOINED.
    if (std::fabs(l2.distance - r1.distance) < 0.001 && std::fabs(l2.height - r1.height) < 0.001)
        return JOINED;
    // Meeting at one distance with different heights is a step, not an overlap: an end at (10, 5)
    // and a start at (10, 8) are SEPARATE.
    if (l2.distance == r1.distance || l1.distance > r2.distance || r1.distance > l2.distance)
        return SEPARATE;
    // Two segments over exactly the same range would pass this test and the next; since this one
    // comes first, they are ENCLOSING.
    if (within(r1.distance, l1.distance, l2.distance) && within(r2.distance, l1.distance, l2.distance))
        return ENCLOSING;
    if (within(l1.distance, r1.distance, r2.distance) && within(l2.distance, r1.distance, r2.distance))
        return ENCLOSED;
    if (within(r1.distance, l1.distance, l2.distance) || within(r2.distance, l1.distance, l2.distance) ||
        within(l1.distance, r1.distance, r2.distance) || within(l2.distance, r1.distance, r2.distance))
        return OVERLAPPING;
    return UNCLASSIFIED;
}

// Interpolates without clamping, so a distance outside the segment follows its line onwards. From
// (0, 10) to (10, 20), distance 4 gives 14. A zero span can't be divided by, so the start's height
// is used.
double Segment::heightAt(double distance) const
{
    const double span = _p2->distance - _p1->distance;
    if (span == 0) return _p1->height;
    return _p1->height + (_p2->height - _p1->height) * (distance - _p1->distance) / span;
}

osg::ref_ptr<Point> Segment::createPoint(double distance) const
{
    // At either end the existing Point is handed back, so a piece cut there keeps the exact
    // coordinates and shares the object.
    if (distance == _p1->distance) return _p1;
    if (distance == _p2->distance) return _p2;
    const double r = (distance - _p1->distance) / (_p2->distance - _p1->distance);
    return new Point(distance, _p1->height + (_p2->height - _p1->height) * r,
                     _p1->position + (_p2->position - _p1->position) * r);
}

// Solves for r, the fraction along this segment where the two lines meet. q is the cross product
// of their directions, zero for parallel lines, which yield the end point. For (0, 0)-(10, 10)
// against (0, 10)-(10, 0), q is 200 and r is 100 / 200, giving (5, 5).
osg::ref_ptr<Point> Segment::createIntersectionPoint(const Segment& rhs) const
{
    const Point &s1 = *_p1, &s2 = *_p2, &t1 = *rhs._p1, &t2 = *rhs._p2;
    const double q = (t2.distance - t1.distance) * (s2.height - s1.height) -
                     (t2.height - t1.height) * (s2.distance - s1.distance);
    if (q == 0) return _p2;
    const double r = ((t2.distance - t1.distance) * (t1.height - s1.height) -
                      (t2.height - t1.height) * (t1.distance - s1.distance)) /
                     q;
    // Clamps to this segment only; whether the crossing also lies within rhs isn't checked here,
    // so callers compare heights at both ends of the shared range first.
    if (r < 0) return _p1;
    if (r > 1) return _p2;
    return new Point(s1.distance + (s2.distance - s1.distance) * r, s1.height + (s2.height - s1.height) * r,
                     s1.position + (s2.position - s1.position) * r);
}

// ---- LineConstructor ----

void LineConstructor::add(Point* point)
{
    if (_previous && _previous->distance != point->distance) {
        const double gradient =
            std::fabs((point->height - _previous->height) / (point->distance - _previous->distance));
        if (gradient < 100) _segments.insert(Segment(_previous.get(), point));
    }
    // Kept even when no segment was made, so the line resumes beyond a steep step: a rise of 150
    // over a distance of 1 is left out and the next segment starts at its top.
    _previous = point;
}

// Counts the unbroken run of overlaps after s. The first JOINED or SEPARATE neighbour ends it, so
// the total measures progress between passes and isn't a full count of overlapping pairs.
unsigned LineConstructor::numOverlapping(SegmentSet::const_iterator s) const
{
    unsigned n = 0;
    for (auto r = std::next(s); r != _segments.end(); ++r) {
        const Segment::Classification c = s->compare(*r);
        if (c != Segment::OVERLAPPING && c != Segment::ENCLOSING && c != Segment::ENCLOSED) break;
        ++n;
    }
    return n;
}

unsigned LineConstructor::totalNumOverlapping() const
{
    unsigned total = 0;
    for (auto s = _segments.begin(); s != _segments.end(); ++s) total += numOverlapping(s);
    return total;
}

// Walks the set with L, compares it with the segments R behind it and replaces pairs in place
// until the two no longer overlap. Erasing a segment invalidates iterators to it, so a branch that
// erases must set L and R anew before looping. After a false return the set is still usable but
// only partly pruned.
bool LineConstructor::pruneOverlappingSegments()
{
    using Iterator = SegmentSet::iterator;
    SegmentSet& set = _segments;
    // Each case either moves on or replaces segments by pieces of them;
    // inputs whose pieces would never settle are given up on.
    std::size_t budget = 1000 + 64 * set.size();

    auto at = [&set](const Segment& s) {
        Iterator it = set.lower_bound(s);
        return it;
    };
    Iterator L = set.begin();
    while (L != set.end()) {
        Iterator R = std::next(L);
        if (R == set.end()) break;
        while (L != set.end() && R != set.end()) {
            const Segment::Classification c = L->compare(*R);
            if (c != Segment::OVERLAPPING && c != Segment::ENCLOSING && c != Segment::ENCLOSED) break;
            if (budget-- == 0) return false;

            // Copies, not references into the set: their ref_ptrs keep the four points alive after
            // L or R is erased.
            const Segment l = *L, r = *R;
            Point &l1 = *l.p1(), &l2 = *l.p2(), &r1 = *r.p1(), &r2 = *r.p2();
            auto continueFrom = [&](const Segment& s) {
                L = at(s);
                R = L == set.end() ? set.end() : std::next(L);
            };

            if (c == Segment::OVERLAPPING) {
                // The trimming below relies on l starting first and r ending last.
                if (!(within(r1.distance, l1.distance, l2.distance) &&
                      within(l2.distance, r1.distance, r2.distance))) {
                    ++R;
                    continue;
                }
                const double gd = l2.distance - r1.distance, gh = l2.height - r1.height;
                // The sum is a squared length, so ends up to about 0.032 apart are snapped
                // together. Gaps of 0.02 both ways give 0.0008, and r is rebuilt to start at l2;
                // gaps of 0.03 give 0.0018 and are left.
                if (gd * gd + gh * gh < 0.001) {
                    const Segment joined(&l2, &r2);
                    set.insert(joined);
                    set.erase(r);
                    L = set.find(l);
                    R = set.find(joined);
                    if (L == set.end()) break;
                    if (R == set.end()) R = std::next(L);
                    continue;
                }
                // u is how far r's start lies above l, and e how far r lies above l's end; equal
                // signs mean one line is on top over the whole shared range.
                const double u = r1.height - l.heightAt(r1.distance);
                const double e = r.heightAt(l2.distance) - l2.height;
                if (u * e < 0) {
                    const osg::ref_ptr<Point> x = l.createIntersectionPoint(r);
                    const Segment first(&l1, l.createPoint(r2.distance).get());
                    set.erase(r);
                    set.erase(l);
                    set.insert(first);
                    set.insert(Segment(&r1, x.get()));
                    set.insert(Segment(&l2, x.get()));
                    set.insert(Segment(&l2, r.createPoint(l2.distance).get()));
                    continueFrom(first);
                } else if (u <= 0 && e <= 0) {
                    // l is on top, so r keeps only what sticks out behind it: with l (0, 10)-(10,
                    // 10) and r (5, 5)-(15, 5), r becomes (10, 5)-(15, 5).
                    set.erase(r);
                    set.insert(Segment(r.createPoint(l2.distance).get(), &r2));
                    L = set.find(l);
                    R = L == set.end() ? set.end() : std::next(L);
                } else if (u >= 0 && e >= 0) {
                    // r is on top, so l ends where r begins: l (0, 5)-(10, 5) under r (5, 10)-(15,
                    // 10) becomes (0, 5)-(5, 5).
                    const Segment first(&l1, l.createPoint(r1.distance).get());
                    set.erase(l);
                    set.insert(first);
                    continueFrom(first);
                } else {
                    ++R;
                }
            } else if (c == Segment::ENCLOSING) {
                const double a = r1.height - l.heightAt(r1.distance);
                const double b = r2.height - l.heightAt(r2.distance);
                const bool startsInside = r1.distance - l1.distance >= 0.001;
                const bool endsInside = l2.distance - r2.distance >= 0.001;
                // An r on or below l adds nothing to the upper envelope; the tolerance also drops
                // one that runs along l with a slight difference in height.
                if (a <= 0.001 && b <= 0.001) {
                    set.erase(r);
                    R = std::next(L);
                } else if (a >= 0 && b >= 0) {
                    // r lies above the middle of l, which is split around it: l (0, 5)-(10, 5) and
                    // r (3, 8)-(6, 8) leave (0, 5)-(3, 5) and (6, 5)-(10, 5) beside r.
                    if (startsInside && endsInside) {
                        const Segment first(&l1, l.createPoint(r1.distance).get());
                        set.erase(l);
                        set.insert(first);
                        set.insert(Segment(l.createPoint(r2.distance).get(), &l2));
                        continueFrom(first);
                    } else if (startsInside) {
                        const Segment first(&l1, l.createPoint(r1.distance).get());
                        set.insert(first);
                        set.erase(l);
                        continueFrom(first);
                    } else if (endsInside) {
                        // Fetched before the erase, which invalidates L. With l (0, 5)-(10, 5) and
                        // r (0, 8)-(6, 8), the rest (6, 5)-(10, 5) goes back into the set and the
                        // walk continues from r.
                        const Iterator following = std::next(L);
                        set.erase(L);
                        set.insert(Segment(l.createPoint(r2.distance).get(), &l2));
                        L = following;
                        R = L == set.end() ? set.end() : std::next(L);
                    } else {
                        // r covers l's whole range from above, so nothing of l remains.
                        const Iterator following = std::next(L);
                        set.erase(L);
                        L = following;
                        R = L == set.end() ? set.end() : std::next(L);
                    }
                } else if (a * b < 0) {
                    // The lines cross, and the higher one is kept on each side of x. For l (0,
                    // 0)-(10, 10) and r (2, 4)-(8, 6), a is 2, b is -2 and x is (5, 5), so the
                    // pieces are (0, 0)-(2, 2), (2, 4)-(5, 5) and (5, 5)-(10, 10).
                    const osg::ref_ptr<Point> x = l.createIntersectionPoint(r);
                    std::vector<Segment> pieces;
                    if (a >= 0) {
                        if (startsInside) pieces.emplace_back(&l1, l.createPoint(r1.distance).get());
                        pieces.emplace_back(&r1, x.get());
                        pieces.emplace_back(x.get(), &l2);
                    } else {
                        pieces.emplace_back(&l1, x.get());
                        pieces.emplace_back(x.get(), &r2);
                        if (endsInside) pieces.emplace_back(l.createPoint(r2.distance).get(), &l2);
                    }
                    set.erase(l);
                    set.erase(r);
                    for (const Segment& s : pieces) set.insert(s);
                    continueFrom(pieces.front());
                } else {
                    ++R;
                }
            } else { // ENCLOSED
                // As L precedes R in the set, both start at the same distance here and r reaches
                // farther. a and b are now l's heights above r, the reverse of the enclosing case.
                const double a = l1.height - r.heightAt(l1.distance);
                const double b = l2.height - r.heightAt(l2.distance);
                if (a <= 0.001 && b <= 0.001) {
                    set.erase(L);
                    L = set.find(r);
                    R = L == set.end() ? set.end() : std::next(L);
                } else if (a >= 0 && b >= 0) {
                    // l rises from the shared start, so r keeps only the part behind it: l (0,
                    // 0)-(5, 5) and r (0, 0)-(10, 0) leave (5, 0)-(10, 0).
                    set.insert(Segment(&l2, r.createPoint(l2.distance).get()));
                    set.erase(r);
                    L = set.find(l);
                    R = L == set.end() ? set.end() : std::next(L);
                } else if (a * b < 0) {
                    const osg::ref_ptr<Point> x = l.createIntersectionPoint(r);
                    const bool endsTogether = r2.distance - l2.distance <= 0.001;
                    std::vector<Segment> pieces;
                    if (a < 0) {
                        pieces.emplace_back(&l1, x.get());
                        pieces.emplace_back(x.get(), &r2);
                    } else {
                        pieces.emplace_back(&r1, x.get());
                        pieces.emplace_back(x.get(), &l2);
                        if (!endsTogether) pieces.emplace_back(r.createPoint(l2.distance).get(), &r2);
                    }
                    set.erase(l);
                    set.erase(r);
                    for (const Segment& s : pieces) set.insert(s);
                    continueFrom(pieces.front());
                } else {
                    ++R;
                }
            }
        }
        // A branch above may have left L at the end, which must not be incremented.
        if (L == set.end()) break;
        ++L;
    }
    return true;
}

void LineConstructor::copyPoints(std::vector<osg::Vec3d>& points) const
{
    if (_segments.empty()) return;
    auto it = _segments.begin();
    points.push_back(it->p1()->position);
    points.push_back(it->p2()->position);
    for (auto previous = it++; it != _segments.end(); previous = it++) {
        const Point &end = *previous->p2(), &start = *it->p1();
        // A shared end is written once: (0, 0)-(5, 5) and (5, 5)-(9, 1) give three positions,
        // whereas a gap or step between segments gives four.
        if (std::fabs(end.distance - start.distance) < 0.001 && std::fabs(end.height - start.height) < 0.001) {
            points.push_back(it->p2()->position);
        } else {
            points.push_back(it->p1()->position);
            points.push_back(it->p2()->position);
        }
    }
}

} // namespace VPBElevationSliceUtils

// ---- VPBElevationSlice ----

VPBElevationSlice::VPBElevationSlice(const osg::Vec3d& start, const osg::Vec3d& end, const osg::Vec3d& up)
    : _start(start), _end(end), _up(up), _visitor(nullptr, nullptr)
{
}

void VPBElevationSlice::computeIntersections(osg::Node* node, std::uint32_t traversalMask)
{
    using namespace VPBElevationSliceUtils;
    _points.clear();
    // A slice of no length has no plane to cut with.
    if (!node || _start == _end) return;

    osg::Vec3d normal = (_end - _start) ^ _up;
    if (normal.length() > 0) normal.normalize();
    const osg::Plane plane(normal, _start);

    // These point inwards along the line, so the polytope keeps what lies between the two ends.
    // For a line along +x with up +z, the normal is -y, startSide +x and endSide -x.
    osg::Vec3d startSide = _up ^ normal, endSide = normal ^ _up;
    if (startSide.length() > 0) startSide.normalize();
    if (endSide.length() > 0) endSide.normalize();
    osg::Polytope boundary;
    boundary.add(osg::Plane(startSide, _start));
    boundary.add(osg::Plane(endSide, _end));

    osg::ref_ptr<osgUtil::PlaneIntersector> intersector = new osgUtil::PlaneIntersector(plane, boundary);
    _visitor.reset();
    _visitor.setTraversalMask(traversalMask);
    _visitor.setIntersector(intersector.get());
    node->accept(_visitor);

    LineConstructor constructor;
    // Taken by copy, because the points and the matrix are changed in the loop.
    for (osgUtil::PlaneIntersector::Intersection intersection : intersector->getIntersections()) {
        if (intersection.matrix.valid()) {
            for (osg::Vec3d& p : intersection.polyline) p = p * (*intersection.matrix);
            intersection.matrix = nullptr;
        }
        for (const osg::Vec3d& p : intersection.polyline) {
            // Distance uses x and y only and height is z, whatever _up holds: with the start at
            // the origin, (3, 4, 50) becomes distance 5, height 50.
            const double dx = p.x() - _start.x(), dy = p.y() - _start.y();
            osg::ref_ptr<Point> point = new Point(std::sqrt(dx * dx + dy * dy), p.z(), p);
            constructor.add(point.get());
        }
        // Without this, the last point of one polyline would be linked to the first of the next.
        constructor.endPolyline();
    }

    unsigned total = constructor.totalNumOverlapping();
    // A bounded number of passes: each either settles the overlaps or is
    // repeated while it still changes their count.
    for (int pass = 0; total != 0 && pass < 100; ++pass) {
        // Giving up only ends the passes; copyPoints still runs on the segments as they then
        // stand.
        if (!constructor.pruneOverlappingSegments()) break;
        const unsigned now = constructor.totalNumOverlapping();
        if (now == total) break;
        total = now;
    }
    constructor.copyPoints(_points);
}

std::vector<osg::Vec3d> computeElevationSlice(osg::Node* node, const osg::Vec3d& start, const osg::Vec3d& end,
                                              const osg::Vec3d& up, std::uint32_t traversalMask)
{
    VPBElevationSlice slice(start, end, up);
    slice.computeIntersections(node, traversalMask);
    return slice.getIntersections();
}

} // namespace zentor
