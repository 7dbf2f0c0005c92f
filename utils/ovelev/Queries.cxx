#include "Queries.hxx"

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHLineSegmentVisitor.hxx>
#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeodesy.hxx>

using namespace zentor;

namespace ovelev {

namespace {

// Loads a page node the moment the segment reaches its sphere.
class Visitor : public BVHLineSegmentVisitor {
public:
    Visitor(const ZTVec3<double>& start, const ZTVec3<double>& end, BVHPager& pager)
        : BVHLineSegmentVisitor(start, end), _pager(pager)
    {
    }
    // A page is loaded, and kept from expiring, only by a segment that
    // reaches its own sphere: one that only passes its group's sphere could
    // not hit anything in it.
    void apply(BVHPageNode& node) override
    {
        if (!intersects(node.getBoundingSphere())) return;
        _pager.use(node);
        BVHLineSegmentVisitor::apply(node);
    }

private:
    BVHPager& _pager;
};

// Casts the segment, shifted sideways by `offset` metres; on a hit `end`
// becomes the hit point and `material` its material.
bool intersect(BVHNode& node, BVHPager& pager, const ZTVec3<double>& start, ZTVec3<double>& end,
               double offset, ZTSharedPtr<const BVHMaterial>& material)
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

    Visitor visitor(start + offset * p, end + offset * p, pager);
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

        bool hit = intersect(root, pager, start, end, 0, material);
        if (!hit) {
            double offset = 1e-5;
            while (offset <= 1.0) {
                hit = intersect(root, pager, start, end, offset, material);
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
