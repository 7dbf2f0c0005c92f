#include "Queries.hxx"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <sstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/bvh/BVHMovingTransform.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>
#include <zentor/bvh/BVHStaticNode.hxx>
#include <zentor/bvh/BVHTerrainTile.hxx>
#include <zentor/math/ZTBoundingBox.hxx>
#include <zentor/math/ZTMatrix4.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>

using namespace zentor;

namespace ovelev {

namespace {

// Where the contents of a scene-file page can be hit, known once it has been
// loaded (its files give the same contents each time they are read): the
// root box of each static tree, with the frames above it. A page holding
// anything else (pages of its own, moving frames, a tree of one triangle)
// has no such bound.
struct ContentBound {
    struct Box {
        std::vector<ZTMatrix4d> toLocal;  // outermost first
        ZTBoundingBox box;
    };
    bool bounded = true;
    std::vector<Box> boxes;
};

class BoundCollector : public BVHVisitor {
public:
    explicit BoundCollector(ContentBound& bound) : _bound(bound) {}
    void apply(const BVHStaticTriangle&, const BVHStaticData&) override { _bound.bounded = false; }
    void apply(const BVHStaticBinary&, const BVHStaticData&) override { _bound.bounded = false; }
    void apply(BVHTerrainTile& node) override { node.traverse(*this); }
    void apply(BVHStaticGeometry& node) override
    {
        if (!node.getStaticNode() || !node.getStaticData()) return;
        const auto* root = dynamic_cast<const BVHStaticBinary*>(node.getStaticNode());
        if (!root) {
            _bound.bounded = false;
            return;
        }
        _bound.boxes.push_back({_frames, root->getBoundingBox()});
    }
    void apply(BVHLineGeometry&) override {}
    void apply(BVHMovingTransform&) override { _bound.bounded = false; }
    void apply(BVHTransform& node) override
    {
        _frames.push_back(node.getToLocalTransform());
        node.traverse(*this);
        _frames.pop_back();
    }
    void apply(BVHPageNode&) override { _bound.bounded = false; }
    void apply(BVHGroup& node) override { node.traverse(*this); }

private:
    ContentBound& _bound;
    std::vector<ZTMatrix4d> _frames;
};

// Whether the segment comes near the box: widened by a metre and a
// thousandth of its size, far beyond the single-precision rounding of the
// traversal's own box test, so that whatever that test lets through passes.
bool nearBox(const ZTVec3<double>& start, const ZTVec3<double>& direction, const ZTVec3<double>& min,
             const ZTVec3<double>& max)
{
    double t0 = 0, t1 = 1;
    for (int i = 0; i < 3; ++i) {
        const double lo = min[i], hi = max[i];
        const double margin = 1 + 1e-3 * (hi - lo);
        const double a = lo - margin, b = hi + margin;
        const double s = start[i], d = direction[i];
        if (std::fabs(d) < 1e-12) {
            if (s < a || s > b) return false;
            continue;
        }
        double u = (a - s) / d, v = (b - s) / d;
        if (u > v) std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        if (t0 > t1) return false;
    }
    return true;
}

bool nearBox(const ZTVec3<double>& start, const ZTVec3<double>& direction, const ZTBoundingBox& box)
{
    if (box.empty()) return false;
    const ZTVec3<float>& lo = box.getMin();
    const ZTVec3<float>& hi = box.getMax();
    return nearBox(start, direction, ZTVec3<double>(lo.x(), lo.y(), lo.z()), ZTVec3<double>(hi.x(), hi.y(), hi.z()));
}

// The content bounds of the scene-file pages loaded so far, for the whole
// run, by their files and sphere: a page made again when the page above it
// is read again is another node with the same contents.
class PageBounds {
public:
    // Null when the page has not been loaded yet.
    const ContentBound* find(const BVHPageNode& node) const
    {
        const std::string k = key(node);
        if (k.empty()) return nullptr;
        const auto it = _bounds.find(k);
        return it == _bounds.end() ? nullptr : &it->second;
    }
    // What the page holds now that it is loaded: a page whose read gave
    // nothing is bounded by no box.
    void learn(BVHPageNode& node)
    {
        const std::string k = key(node);
        if (k.empty() || _bounds.count(k)) return;
        ContentBound bound;
        BoundCollector collector(bound);
        node.traverse(collector);
        if (!bound.bounded) bound.boxes.clear();
        // A few hundred bytes a tile; a run over more tiles than this starts
        // afresh rather than grow without end (a page whose bound is
        // forgotten loads as the first time).
        if (_bounds.size() >= MAX_BOUNDS) _bounds.clear();
        _bounds.emplace(k, std::move(bound));
    }

private:
    static std::string key(const BVHPageNode& node)
    {
        const auto* page = dynamic_cast<const BVHPageNodeOSG*>(&node);
        if (!page) return std::string();
        const ZTBoundingSphere sphere = page->computeBoundingSphere();
        char text[160];
        const int n = std::snprintf(text, sizeof text, "%a %a %a %a", sphere.getCenter().x(), sphere.getCenter().y(),
                                    sphere.getCenter().z(), sphere.getRadius());
        std::string k(text, n > 0 ? std::min<std::size_t>(std::size_t(n), sizeof text - 1) : 0);
        for (const std::string& name : page->getFileNames()) k += '\n' + name;
        return k;
    }

    static constexpr std::size_t MAX_BOUNDS = 65536;
    std::map<std::string, ContentBound> _bounds;
};

// Loads a page node when the segment reaches its sphere and may reach its
// contents. Where the contents are not known yet and the page has a box
// they are expected in (a tile of the paged earth in its bucket), a segment
// that misses the box reads the page once only to learn where its contents
// lie, without keeping them: a tile's ground can reach beyond its bucket (an
// ocean tile's apron, an airport or a coast across the edge). Every bound
// is one the traversal itself would test, so a point's answer never depends
// on which pages earlier queries happened to load.
class Visitor : public BVHLineSegmentVisitor {
public:
    Visitor(const ZTVec3<double>& start, const ZTVec3<double>& end, BVHPager& pager, PageBounds& bounds)
        : BVHLineSegmentVisitor(start, end), _pager(pager), _bounds(bounds)
    {
    }
    // A page is loaded, and kept from expiring, only by a segment that
    // reaches its own sphere: one that only passes its group's sphere could
    // not hit anything in it. Nor could a segment that misses the contents
    // the page had when it was read before.
    void apply(BVHPageNode& node) override
    {
        if (!intersects(node.getBoundingSphere())) return;
        if (!node.getRequested()) {
            const ContentBound* known = _bounds.find(node);
            if (!known && !reachesContentBox(node)) {
                learnByReading(node);
                known = _bounds.find(node);
            }
            if (known && !reaches(*known)) return;
            _pager.use(node);
            _bounds.learn(node);
        } else {
            _pager.use(node);
        }
        BVHLineSegmentVisitor::apply(node);
    }

private:
    // The current segment comes near the page's content box, or the page
    // has none.
    bool reachesContentBox(const BVHPageNode& node) const
    {
        const auto* page = dynamic_cast<const BVHPageNodeOSG*>(&node);
        const BVHPageNodeOSG::ContentBox* box = page ? page->getContentBox() : nullptr;
        return !box || nearBox(box->toLocal.xformPt(getStart()), box->toLocal.xformVec(getDirection()), box->min,
                               box->max);
    }

    // Reads an idle page, learns its bound and clears it again; the pager
    // never sees it.
    void learnByReading(BVHPageNode& node)
    {
        const ZTSharedPtr<BVHPageRequest> request = node.newRequest();
        if (!request) return;
        request->load();
        request->insert();
        _bounds.learn(node);
        node.clear();
    }

    // The current segment comes near one of the boxes, taken into each
    // box's frame as the traversal takes it.
    bool reaches(const ContentBound& bound) const
    {
        if (!bound.bounded) return true;
        for (const ContentBound::Box& b : bound.boxes) {
            ZTVec3<double> start = getStart(), direction = getDirection();
            for (const ZTMatrix4d& toLocal : b.toLocal) {
                start = toLocal.xformPt(start);
                direction = toLocal.xformVec(direction);
            }
            if (nearBox(start, direction, b.box)) return true;
        }
        return false;
    }

    BVHPager& _pager;
    PageBounds& _bounds;
};

// Casts the segment, shifted sideways by `offset` metres; on a hit `end`
// becomes the hit point and `material` its material.
bool intersect(BVHNode& node, BVHPager& pager, PageBounds& bounds, const ZTVec3<double>& start,
               ZTVec3<double>& end, double offset, ZTSharedPtr<const BVHMaterial>& material)
{
    const ZTVec3<double> v = start - end;
    ZTVec3<double> p(0, 0, 0);
    const double ax = std::fabs(v.x()), ay = std::fabs(v.y()), az = std::fabs(v.z());
    if (ax > ay && ax > az) {
        const double q = v.y() / v.x();
        p = ZTVec3<double>(q, -1, 0) / std::sqrt(1 + q * q);
    } else if (ay > az) {
        const double q = v.z() / v.y();
        p = ZTVec3<double>(0, q, -1) / std::sqrt(1 + q * q);
    } else if (az > std::numeric_limits<double>::min()) {
        const double q = v.x() / v.z();
        p = ZTVec3<double>(-1, 0, q) / std::sqrt(1 + q * q);
    }

    Visitor visitor(start + offset * p, end + offset * p, pager, bounds);
    node.accept(visitor);
    if (visitor.empty()) return false;
    end = visitor.getPoint();
    material = visitor.getMaterial();
    return true;
}

// Skips white space; false at the end of the input (a query boundary).
bool queryFollows(std::istream& in)
{
    in >> std::ws;
    return in.good() && in.peek() != std::char_traits<char>::eof();
}

} // namespace

int answerQueries(std::istream& in, std::ostream& out, std::ostream& err, BVHNode& root,
                  BVHPager& pager, unsigned expiry, bool printSolidness)
{
    PageBounds bounds;
    while (queryFollows(in)) {
        pager.setUseStamp(pager.getUseStamp() + 1);
        pager.update(expiry);

        std::string id;
        double lon = 0, lat = 0;
        in >> id >> lon >> lat;
        if (in.fail()) return 1;
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');

        const ZTVec3<double> start = ZTGeodesy::geodToCart(
            ZTGeod::fromRadM(lon * zentor::DEG_TO_RAD, lat * zentor::DEG_TO_RAD, 10000));
        ZTVec3<double> end = ZTGeodesy::geodToCart(
            ZTGeod::fromRadM(lon * zentor::DEG_TO_RAD, lat * zentor::DEG_TO_RAD, -1000));
        ZTSharedPtr<const BVHMaterial> material;

        bool hit = intersect(root, pager, bounds, start, end, 0, material);
        if (!hit) {
            double offset = 1e-5;
            while (offset <= 1.0) {
                hit = intersect(root, pager, bounds, start, end, offset, material);
                offset += offset;
                if (hit) break;
            }
            if (offset > 1e-5)
                err << "Found hole of minimum diameter " << offset << "m at lon = " << lon
                    << "deg lat = " << lat << "deg" << std::endl;
        }

        std::ostringstream answer;
        answer << id << ": ";
        if (hit) {
            double elevation = ZTGeodesy::cartToGeod(end).getElevationM();
            // A height that rounds to zero is "0.000", never "-0.000".
            if (std::fabs(elevation) < 0.0005) elevation = 0;
            answer << std::fixed << std::setprecision(3) << elevation;
            if (printSolidness) answer << (material && material->get_solid() ? " solid" : " -");
        } else {
            answer << "-1000";
        }
        out << answer.str() << std::endl;
    }
    return 0;
}

} // namespace ovelev
