/*
 * Collects the surface triangles of a scene graph and scatters random points for objects and trees
 * on them. GetNodeTriangles makes one record per EffectGeode; the scatter methods then walk the
 * first primitive set of the record's first geometry through a TriangleReader and append to the
 * caller's lists. All chance comes from the record's own generator, so the number and order of
 * draws decide the outcome, and an added or dropped draw shifts the points that follow.
 * numTriangles() must be checked before a reader is built, since it guards against missing
 * geometry.
 */
#include <zentor/scene/tgdb/ZTSurfaceTriangles.hxx>

#include <algorithm>
#include <cmath>
#include <limits>

#include <osg/PrimitiveSet>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/tgdb/SceneryNumbers.hxx>

namespace zentor {

namespace {

// The smallest normal float. Triangles with an area up to this count as degenerate and are passed
// over, which also keeps the normal's length fit for division.
constexpr float FLOAT_MIN = 1.1754944e-38f;
// Grid cells looked at by one plantation call, at most.
constexpr double MAX_GRID_CELLS = 16.0 * ZTSurfaceTriangles::MAX_POINTS;

// floor(x) mod n in [0, n), for any finite x.
int wrapIndex(double x, int n)
{
    if (!std::isfinite(x) || n <= 0) return 0;
    // Reduced before the conversion, because a large coordinate would not fit an int. A negative
    // remainder is moved up by n below.
    const double cell = std::fmod(std::trunc(x), static_cast<double>(n));
    int i = static_cast<int>(cell);
    if (i < 0) i += n;
    return std::min(std::max(i, 0), n - 1);
}

} // namespace

// Repeats the image in both directions: u = 1.25 on a width of 256 gives 320, which wraps to pixel
// 64. Without usable pixels the result is zero in all channels, which as a chance of keeping a
// point rejects it.
osg::Vec4 maskPixel(const osg::Image* image, double u, double v)
{
    if (!image || image->s() <= 0 || image->t() <= 0 || !image->data()) return osg::Vec4();
    const int w = image->s(), h = image->t();
    return image->getColor(wrapIndex(u * w, w), wrapIndex(v * h, h));
}

// Each record starts from the same seed, so the same calls in the same order give the same points
// every time.
ZTSurfaceTriangles::ZTSurfaceTriangles() { ztMtInit(&randomState, RANDOM_DETAILS_SEED); }

double ZTSurfaceTriangles::random()
{
    // The generator includes 1; the placements want [0, 1).
    return nextUnit(&randomState);
}

// Takes the whole part of the first vertex's x as the index, so the same geometry yields the same
// set each time. Missing, empty or non-finite data gives 0.
int ZTSurfaceTriangles::textureSetIndex() const
{
    if (geometries.empty() || !geometries.front()) return 0;
    const auto* v = dynamic_cast<const osg::Vec3Array*>(geometries.front()->getVertexArray());
    if (!v || v->empty() || !std::isfinite((*v)[0].x())) return 0;
    // Negative numbers stay negative: the material reduces every set index
    // the same way, for its effects and for its masks.
    const double x = std::floor(double((*v)[0].x()));
    // Clamped as a double first, since converting a value beyond the range of int is undefined.
    return static_cast<int>(std::max(-2147483648.0, std::min(2147483647.0, x)));
}

// A result above zero assures the other methods that the first geometry, its vertex array and its
// first primitive set exist. Leftover indices that make no full triangle are dropped by the
// division.
unsigned ZTSurfaceTriangles::numTriangles() const
{
    if (geometries.empty() || !geometries.front()) return 0;
    const osg::Geometry& g = *geometries.front();
    if (g.getNumPrimitiveSets() == 0 || !g.getVertexArray()) return 0;
    return g.getPrimitiveSet(0)->getNumIndices() / 3;
}

namespace {

// The triangles of a record's first geometry, its arrays and index list
// looked up once: what triangleAt reads, for many triangles.
class TriangleReader {
public:
    // Needs a geometry with at least one primitive set. The reader keeps plain pointers into the
    // arrays, so it may live only as long as the geometry stays unchanged. An array of another
    // type is left null and its values read as zero.
    explicit TriangleReader(const osg::Geometry& g) : _p(*g.getPrimitiveSet(0))
    {
        // The array's type names its class: no cast to look it up.
        const osg::Array* va = g.getVertexArray();
        const osg::Array* ta0 = g.getTexCoordArray(0);
        if (va && va->getType() == osg::Array::Vec3ArrayType) _v = static_cast<const osg::Vec3Array*>(va);
        if (ta0 && ta0->getType() == osg::Array::Vec2ArrayType) _t = static_cast<const osg::Vec2Array*>(ta0);
        switch (_p.getType()) {
        case osg::PrimitiveSet::DrawElementsUShortPrimitiveType: {
            const auto& e = static_cast<const osg::DrawElementsUShort&>(_p);
            // An empty list has no first element to point at; the pointer then stays null.
            if (!e.empty()) _short = &e.front();
            break;
        }
        case osg::PrimitiveSet::DrawElementsUIntPrimitiveType: {
            const auto& e = static_cast<const osg::DrawElementsUInt&>(_p);
            if (!e.empty()) _long = &e.front();
            break;
        }
        default:
            break;
        }
    }

    // The corners of triangle i: their indices and positions.
    struct Corners {
        unsigned i0, i1, i2;
        osg::Vec3f a, b, c;
    };
    // i must be below numTriangles(): the index pointers are read without a bounds check.
    inline __attribute__((always_inline)) Corners corners(unsigned i) const
    {
        Corners t;
        t.i0 = index(3 * i);
        t.i1 = index(3 * i + 1);
        t.i2 = index(3 * i + 2);
        t.a = vertex(t.i0);
        t.b = vertex(t.i1);
        t.c = vertex(t.i2);
        return t;
    }
    // Their unit 0 texture coordinates.
    void texCoords(const Corners& t, osg::Vec2f& ta, osg::Vec2f& tb, osg::Vec2f& tc) const
    {
        ta = tex(t.i0);
        tb = tex(t.i1);
        tc = tex(t.i2);
    }

private:
    unsigned index(unsigned k) const
    {
        if (_short) return _short[k];
        if (_long) return _long[k];
        return _p.index(k);
    }
    // An index beyond the array gives the origin instead of a read past its end; largestArea()
    // counts on this.
    osg::Vec3f vertex(unsigned k) const { return _v && k < _v->size() ? (*_v)[k] : osg::Vec3f(); }
    osg::Vec2f tex(unsigned k) const { return _t && k < _t->size() ? (*_t)[k] : osg::Vec2f(); }

    const osg::PrimitiveSet& _p;
    const osg::Vec3Array* _v = nullptr;
    const osg::Vec2Array* _t = nullptr;
    const GLushort* _short = nullptr;
    const GLuint* _long = nullptr;
};

} // namespace

// Sets up a reader for a single triangle. The loops below keep one reader for all triangles
// instead.
void ZTSurfaceTriangles::triangleAt(unsigned i, osg::Vec3f& a, osg::Vec3f& b, osg::Vec3f& c, osg::Vec2f& ta,
                                    osg::Vec2f& tb, osg::Vec2f& tc) const
{
    const TriangleReader triangles(*geometries.front());
    const TriangleReader::Corners t = triangles.corners(i);
    a = t.a;
    b = t.b;
    c = t.c;
    triangles.texCoords(t, ta, tb, tc);
}

// Gives barycentric weights spread evenly over a triangle. Two draws cover a square, and the half
// beyond a + b = 1 is folded back: 0.7 and 0.6 become 0.3 and 0.4, leaving c = 0.3. It takes
// exactly two draws each time.
void ZTSurfaceTriangles::randomWeights(float& a, float& b, float& c)
{
    a = static_cast<float>(random());
    b = static_cast<float>(random());
    if (a + b > 1) {
        a = 1 - a;
        b = 1 - b;
    }
    c = 1 - a - b;
}

// Checks the cap on the whole list, including points that were there before the call. The caller's
// flag limits the warning to one per scatter call.
bool ZTSurfaceTriangles::full(const std::vector<osg::Vec3f>& points, bool& warned) const
{
    if (points.size() < MAX_POINTS) return false;
    if (!warned)
        ZT_LOG(ZT_TERRAIN, ZT_WARN,
               "More than " << MAX_POINTS << " random points on one surface; the rest are left out");
    warned = true;
    return true;
}

void ZTSurfaceTriangles::scatterSurfacePoints(float coverage, float offset, osg::Texture2D* mask,
                                              std::vector<osg::Vec3f>& points)
{
    if (!(coverage > 0) || !std::isfinite(coverage)) return;
    const osg::Image* image = mask ? mask->getImage() : nullptr;
    bool warned = false;
    const unsigned n = numTriangles();
    if (n == 0) return;
    const TriangleReader triangles(*geometries.front());
    for (unsigned i = 0; i < n; ++i) {
        const TriangleReader::Corners t = triangles.corners(i);
        const osg::Vec3f &A = t.a, &B = t.b, &C = t.c;
        const osg::Vec3f normal = (B - A) ^ (C - A);
        const float length = normal.length();
        const float area = 0.5f * length;
        // Skipped before the draw; anySurfacePoints must skip the same triangles to stay in step
        // with the generator.
        if (area <= FLOAT_MIN) continue;
        double num = random() * coverage + area;
        if (!(coverage < num)) continue;
        // The unit normal times the offset, so the points float at that distance from the surface.
        const osg::Vec3f lift = normal * (offset / length);
        // The coordinates serve the mask only.
        osg::Vec2f tA, tB, tC;
        if (image) triangles.texCoords(t, tA, tB, tC);
        while (coverage < num) {
            if (full(points, warned)) return;
            float a, b, c;
            randomWeights(a, b, c);
            const osg::Vec3f p = A * a + B * b + C * c + lift;
            bool keep = true;
            if (image) {
                const osg::Vec2f uv = tA * a + tB * b + tC * c;
                // The blue channel is the chance of keeping the point. The draw is made after the
                // two for the weights, and a rejected point still uses up its share of the area.
                keep = random() < maskPixel(image, uv.x(), uv.y()).b();
            }
            if (keep) points.push_back(p);
            num -= coverage;
        }
    }
}

double ZTSurfaceTriangles::largestArea() const
{
    // A triangle's area is the length of its area vector, whose components
    // are the areas of its shadows on the planes of the axes: each at most
    // half the box's side there. Corners beyond the vertices read the
    // origin, which the box takes in.
    const auto* v = dynamic_cast<const osg::Vec3Array*>(geometries.front()->getVertexArray());
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    if (v)
        for (const osg::Vec3f& p : *v)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], double(p[k]));
                hi[k] = std::max(hi[k], double(p[k]));
            }
    const double a = hi[0] - lo[0], b = hi[1] - lo[1], c = hi[2] - lo[2];
    // Beyond a billion metres the areas themselves could overflow.
    if (!(a < 1e9 && b < 1e9 && c < 1e9)) return std::numeric_limits<double>::infinity();
    // A flat box of 100 by 100 gives 0.5 * 10000 = 5000, the most that a triangle within it can
    // cover.
    return 0.5 * std::sqrt(a * a * b * b + b * b * c * c + a * a * c * c);
}

// Tells whether scatterSurfacePoints would add a point to an empty list from the same generator
// state, without building the list where that can be avoided. It tries a cheap bound, then the
// exact areas, then the real scatter. The generator moves on, by an amount that depends on the way
// taken.
bool ZTSurfaceTriangles::anySurfacePoints(float coverage, float offset, osg::Texture2D* mask)
{
    if (!(coverage > 0) || !std::isfinite(coverage)) return false;
    const unsigned n = numTriangles();
    if (n == 0) return false;
    // Without a mask every step of scatterSurfacePoints keeps its point: the
    // first triangle whose draw brings a step gives a point, and none of the
    // steps before it draws. A triangle takes at most 1 + area / coverage
    // steps; while all of them together stay clearly below the cap, the
    // cap's warning cannot come.
    const bool masked = mask && mask->getImage();
    // Kept so that the real scatter at the end can start from the same draws as if nothing had
    // been tried before.
    const ZTMtState before = randomState;
    bool any = false;
    double steps = 0;
    // The bound charges every triangle with the largest possible area: 1000 triangles of at most
    // 50 with coverage 100 come to 1000 * 2.5 * 1.01 + 16 = 2541 steps.
    if (!masked && n * (largestArea() / coverage + 2) * 1.01 + 16 < double(MAX_POINTS)) {
        // Far below the cap whatever the triangles: up to the first point.
        const TriangleReader triangles(*geometries.front());
        for (unsigned i = 0; i < n; ++i) {
            const TriangleReader::Corners t = triangles.corners(i);
            const float area = 0.5f * ((t.b - t.a) ^ (t.c - t.a)).length();
            // Drawn for every area scatterSurfacePoints draws for, one
            // that is no number too.
            if (!(area <= FLOAT_MIN) && coverage < random() * coverage + area) return true;
        }
        return false;
    }
    if (!masked) {
        const TriangleReader triangles(*geometries.front());
        for (unsigned i = 0; i < n && std::isfinite(steps); ++i) {
            const TriangleReader::Corners t = triangles.corners(i);
            const osg::Vec3f normal = (t.b - t.a) ^ (t.c - t.a);
            const float area = 0.5f * normal.length();
            if (area <= FLOAT_MIN) continue;
            steps += double(area) / coverage + 2;
            // Draws stop at the first hit, since the steps after it would draw weights as well;
            // the loop goes on only to add up the steps.
            if (!any) any = coverage < random() * coverage + area;
        }
        if (steps * 1.01 + 16 < double(MAX_POINTS)) return any;
    }
    randomState = before;
    std::vector<osg::Vec3f> points;
    scatterSurfacePoints(coverage, offset, mask, points);
    return !points.empty();
}

// Scatters trees over the triangles, each with the unit normal of its triangle, so points and
// normals grow together. A plantation sets them on a grid; otherwise their number follows area,
// density and slope. The mask's green channel is the chance of keeping a tree.
void ZTSurfaceTriangles::scatterTreePoints(float woodCoverage, osg::Texture2D* mask, float density,
                                           float cosMaxDensity, float cosZeroDensity, bool plantation,
                                           std::vector<osg::Vec3f>& points, std::vector<osg::Vec3f>& normals)
{
    if (!(woodCoverage > 0) || !std::isfinite(woodCoverage)) return;
    const osg::Image* image = mask ? mask->getImage() : nullptr;
    bool warned = false;
    const unsigned n = numTriangles();
    if (n == 0) return;
    const TriangleReader triangles(*geometries.front());
    for (unsigned i = 0; i < n; ++i) {
        const TriangleReader::Corners t = triangles.corners(i);
        const osg::Vec3f &A = t.a, &B = t.b, &C = t.c;
        osg::Vec2f tA, tB, tC;
        triangles.texCoords(t, tA, tB, tC);
        const osg::Vec3f normal = (B - A) ^ (C - A);
        const float length = normal.length();
        const float nz = length > FLOAT_MIN ? normal.z() / length : 0;
        // nz is the cosine of the slope angle, so a value below cosZeroDensity means too steep for
        // trees.
        if (cosZeroDensity > nz || 0.5f * length <= FLOAT_MIN) continue;
        const osg::Vec3f unit = normal / length;
        const float area = 0.5f * length;

        auto add = [&](const osg::Vec3f& p) {
            points.push_back(p);
            normals.push_back(unit);
        };

        if (plantation) {
            // A vertical triangle has no height to put a grid point at.
            if (normal.z() == 0) continue;
            // Whole units between trees: a coverage of 50 has a root of 7.07 and gives a step of
            // 8.
            const int step = static_cast<int>(std::ceil(std::sqrt(woodCoverage)));
            // The grid starts at the corner of each triangle's own box, so the grids of
            // neighbouring triangles need not line up.
            const double x0 = std::floor(std::min({A.x(), B.x(), C.x()}));
            const double y0 = std::floor(std::min({A.y(), B.y(), C.y()}));
            const double x1 = std::ceil(std::max({A.x(), B.x(), C.x()}));
            const double y1 = std::ceil(std::max({A.y(), B.y(), C.y()}));
            if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) continue;
            const double columns = std::floor((x1 - x0) / step), rows = std::floor((y1 - y0) / step);
            // Bounds the time as well as the points: cells outside the triangle are visited too,
            // but add nothing that full() could count.
            if (columns * rows > MAX_GRID_CELLS) {
                ZT_LOG(ZT_TERRAIN, ZT_WARN,
                       "A plantation grid of " << columns << " x " << rows << " cells is left out");
                continue;
            }
            // The plane's constant. The normal may keep its length here, because the division by
            // normal.z() cancels it.
            const double d = -(normal * A);
            for (int c = 0; c < static_cast<int>(columns); ++c) {
                const double x = x0 + double(c) * step;
                for (int r = 0; r < static_cast<int>(rows); ++r) {
                    const double y = y0 + double(r) * step;
                    auto edge = [x, y](const osg::Vec3f& p, const osg::Vec3f& q) {
                        return (x - p.x()) * (q.y() - p.y()) - (y - p.y()) * (q.x() - p.x());
                    };
                    const double e1 = edge(A, B), e2 = edge(B, C), e3 = edge(C, A);
                    // A point is outside when the edge signs are mixed, which works for either
                    // winding. Zero counts as inside, so a point on the edge is kept.
                    const bool negative = e1 < 0 || e2 < 0 || e3 < 0;
                    const bool positive = e1 > 0 || e2 > 0 || e3 > 0;
                    if (negative && positive) continue;
                    if (full(points, warned)) return;
                    const float z = static_cast<float>((-normal.x() * x - normal.y() * y - d) / normal.z());
                    const bool keep = !image || random() < maskPixel(image, x, y).g();
                    if (keep) add(osg::Vec3f(static_cast<float>(x), static_cast<float>(y), z));
                }
            }
            continue;
        }

        // Falls evenly from 1 to 0 between the two limits: with 0.8 and 0.6, an nz of 0.7 gives
        // 0.5. The divisor is positive, since this branch needs cosMaxDensity > nz and nz is at
        // least cosZeroDensity.
        const float slope = cosMaxDensity > nz ? (nz - cosZeroDensity) / (cosMaxDensity - cosZeroDensity) : 1.0f;
        // The draw rounds the count up or down by chance. Density 2, slope 0.5, area 320 and
        // coverage 100 give 4 * 0.5 * 3.2 = 6.4, so a draw of 0.6 or more makes 7 trees and a
        // smaller one 6.
        const double expected = random() + double(density) * density * slope * area / woodCoverage;
        if (!std::isfinite(expected)) continue;
        // Limited before the conversion to long, which a huge count would overflow.
        const double count = std::min(expected, double(MAX_POINTS));
        for (long k = 0; k < static_cast<long>(count); ++k) {
            if (full(points, warned)) return;
            float a, b, c;
            randomWeights(a, b, c);
            const osg::Vec3f p = A * a + B * b + C * c;
            bool keep = true;
            if (image) {
                const osg::Vec2f uv = tA * a + tB * b + tC * c;
                keep = random() < maskPixel(image, uv.x(), uv.y()).g();
            }
            if (keep) add(p);
        }
    }
}

// Visits all children, whatever a switch or level of detail would select. The list is held by
// reference and must outlive the visitor.
GetNodeTriangles::GetNodeTriangles(ZTSurfaceTrianglesList& list)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), _list(list)
{
}

// An EffectGeode without any geometry still gets a record; numTriangles() is 0 for it, so the
// scatter methods add nothing.
void GetNodeTriangles::apply(osg::Node& node)
{
    if (auto* geode = dynamic_cast<EffectGeode*>(&node)) {
        ZTSurfaceTriangles record;
        record.material = geode->getMaterial();
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            if (osg::Geometry* g = geode->getDrawable(i)->asGeometry()) record.geometries.push_back(g);
        _list.push_back(std::move(record));
    }
    traverse(node);
}

} // namespace zentor
