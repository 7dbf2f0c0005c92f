/*
 * Breaks a drawable's primitive sets into single points, lines and triangles and hands them to the
 * subclass's add functions. A vertex array, or a run of vertex calls, fills one list in double
 * precision; a draw call then names positions in that list, and decompose turns its mode and count
 * into primitives. Positions outside the list are dropped before a subclass sees them. The list
 * must be in place before the draw call. The generation counter moves with every change to it, so
 * subclasses can tell when their per-vertex data no longer fits.
 */
#include <zentor/scene/bvh/PrimitiveCollector.hxx>

#include <algorithm>
#include <limits>
#include <utility>

#include <osg/Geometry>
#include <osg/Vec2>
#include <osg/Vec2d>
#include <osg/Vec3>
#include <osg/Vec3d>
#include <osg/Vec4>
#include <osg/Vec4d>

namespace zentor {

namespace {

const char* const kSkirtName = "ZTSkirt";

ZTVec3<double> convert(const osg::Vec2& v) { return ZTVec3<double>(v[0], v[1], 0); }
ZTVec3<double> convert(const osg::Vec3& v) { return ZTVec3<double>(v[0], v[1], v[2]); }
ZTVec3<double> convert(const osg::Vec4& v)
{
    // Homogeneous coordinates are divided out, in double to lose fewer digits: (2, 4, 6, 2) gives
    // (1, 2, 3).
    const double w = v[3];
    return ZTVec3<double>(v[0] / w, v[1] / w, v[2] / w);
}
ZTVec3<double> convert(const osg::Vec2d& v) { return ZTVec3<double>(v[0], v[1], 0); }
ZTVec3<double> convert(const osg::Vec3d& v) { return ZTVec3<double>(v[0], v[1], v[2]); }
ZTVec3<double> convert(const osg::Vec4d& v) { return ZTVec3<double>(v[0] / v[3], v[1] / v[3], v[2] / v[3]); }

template <typename V>
void fill(std::vector<ZTVec3<double>>& out, unsigned count, const V* vertices)
{
    out.clear();
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i) out.push_back(convert(vertices[i]));
}

} // namespace

PrimitiveCollector::~PrimitiveCollector() = default;

// Replaces the name the set had: the name itself is the mark.
void PrimitiveCollector::markAsSkirt(osg::PrimitiveSet& primitives) { primitives.setName(kSkirtName); }

bool PrimitiveCollector::isSkirt(const osg::PrimitiveSet& primitives) { return primitives.getName() == kSkirtName; }

// Stops searching at the first marked set. Without one, or when the drawable is no Geometry, the
// drawable's own accept does the whole job; otherwise the vertices are loaded here and the
// unmarked sets accepted one after another.
void PrimitiveCollector::collect(const osg::Drawable& drawable)
{
    const osg::Geometry* geometry = drawable.asGeometry();
    bool skirts = false;
    if (geometry)
        for (unsigned i = 0; i < geometry->getNumPrimitiveSets() && !skirts; ++i)
            skirts = geometry->getPrimitiveSet(i) && isSkirt(*geometry->getPrimitiveSet(i));
    if (!skirts) {
        drawable.accept(*this);
        return;
    }
    // What Geometry::accept does, one primitive set at a time.
    const osg::Array* vertices = geometry->getVertexArray();
    // Geometry whose positions live only in generic attribute 0 is read from there.
    if (!vertices && geometry->getNumVertexAttribArrays() > 0) vertices = geometry->getVertexAttribArray(0);
    if (!vertices || vertices->getNumElements() == 0) return;
    const unsigned n = vertices->getNumElements();
    const void* data = vertices->getDataPointer();
    switch (vertices->getType()) {
    case osg::Array::Vec2ArrayType:
        setVertexArray(n, static_cast<const osg::Vec2*>(data));
        break;
    case osg::Array::Vec3ArrayType:
        setVertexArray(n, static_cast<const osg::Vec3*>(data));
        break;
    case osg::Array::Vec4ArrayType:
        setVertexArray(n, static_cast<const osg::Vec4*>(data));
        break;
    case osg::Array::Vec2dArrayType:
        setVertexArray(n, static_cast<const osg::Vec2d*>(data));
        break;
    case osg::Array::Vec3dArrayType:
        setVertexArray(n, static_cast<const osg::Vec3d*>(data));
        break;
    case osg::Array::Vec4dArrayType:
        setVertexArray(n, static_cast<const osg::Vec4d*>(data));
        break;
    // Other element types have no convert overload, so nothing of the drawable is collected.
    default:
        return;
    }
    for (unsigned i = 0; i < geometry->getNumPrimitiveSets(); ++i) {
        const osg::PrimitiveSet* primitives = geometry->getPrimitiveSet(i);
        if (primitives && !isSkirt(*primitives)) primitives->accept(*this);
    }
}

// A new list: what a subclass kept for the old one is stale.
void PrimitiveCollector::setVertexArray(unsigned count, const osg::Vec2* v) { ++_generation; fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned count, const osg::Vec3* v) { ++_generation; fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned count, const osg::Vec4* v) { ++_generation; fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned count, const osg::Vec2d* v) { ++_generation; fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned count, const osg::Vec3d* v) { ++_generation; fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned count, const osg::Vec4d* v) { ++_generation; fill(_vertices, count, v); }

// Like line and triangle, leaves out the whole primitive when a position is at or past the list's
// end, since reading it would leave the vector.
void PrimitiveCollector::point(unsigned i)
{
    if (i < _vertices.size()) addPoint(_vertices[i]);
}

void PrimitiveCollector::line(unsigned i1, unsigned i2)
{
    const std::size_t n = _vertices.size();
    if (i1 < n && i2 < n) addLine(_vertices[i1], _vertices[i2]);
}

void PrimitiveCollector::triangle(unsigned i1, unsigned i2, unsigned i3)
{
    const std::size_t n = _vertices.size();
    if (i1 < n && i2 < n && i3 < n) addTriangleAt(i1, i2, i3);
}

// Reads the list unchecked: triangle and the GL_TRIANGLES case of decompose test the corners
// first.
void PrimitiveCollector::addTriangleAt(unsigned i1, unsigned i2, unsigned i3)
{
    addTriangle(_vertices[i1], _vertices[i2], _vertices[i3]);
}

void PrimitiveCollector::addTrianglesAt(const unsigned* corners, std::size_t triangles)
{
    for (const unsigned* end = corners + 3 * triangles; corners != end; corners += 3)
        addTriangleAt(corners[0], corners[1], corners[2]);
}

// Index maps a running number from 0 to count - 1 to a position in the vertex list, so array and
// element draws share this code. Vertices that complete no primitive are ignored: 7 vertices as
// GL_TRIANGLES give 7 / 3 = 2 triangles.
template <typename Index>
void PrimitiveCollector::decompose(GLenum mode, GLsizei count, Index i)
{
    // Adjacency and patch modes lie above GL_POLYGON and yield nothing. The count test also keeps
    // the line loop from asking for number -1.
    if (_vertices.empty() || count <= 0 || mode > GL_POLYGON) return;
    const GLsizei n = count;
    switch (mode) {
    case GL_POINTS:
        for (GLsizei k = 0; k < n; ++k) point(i(k));
        break;
    case GL_LINES:
        for (GLsizei j = 0; j < n / 2; ++j) line(i(2 * j), i(2 * j + 1));
        break;
    case GL_LINE_LOOP:
        for (GLsizei k = 0; k + 1 < n; ++k) line(i(k), i(k + 1));
        line(i(n - 1), i(0));
        break;
    case GL_LINE_STRIP:
        for (GLsizei k = 0; k + 1 < n; ++k) line(i(k), i(k + 1));
        break;
    case GL_TRIANGLES: {
        // Handed on a batch at a time.
        constexpr std::size_t BATCH = 256;
        // With 700 triangles, addTrianglesAt is called with 256, 256 and 188.
        unsigned corners[3 * BATCH];
        const std::size_t size = _vertices.size();
        std::size_t batch = 0;
        for (GLsizei j = 0; j < n / 3; ++j) {
            const unsigned a = i(3 * j), b = i(3 * j + 1), c = i(3 * j + 2);
            // Tested here because addTrianglesAt promises its overriders corners below the list's
            // size. A skipped triangle takes no place in the batch.
            if (a >= size || b >= size || c >= size) continue;
            unsigned* const at = corners + 3 * batch;
            at[0] = a;
            at[1] = b;
            at[2] = c;
            if (++batch == BATCH) {
                addTrianglesAt(corners, batch);
                batch = 0;
            }
        }
        if (batch > 0) addTrianglesAt(corners, batch);
        break;
    }
    case GL_TRIANGLE_STRIP:
        for (GLsizei k = 0; k + 2 < n; ++k) triangle(i(k), i(k + 1), i(k + 2));
        break;
    case GL_TRIANGLE_FAN:
    case GL_POLYGON:
        // All triangles share the first vertex: 5 vertices give 0-1-2, 0-2-3 and 0-3-4.
        for (GLsizei k = 1; k + 1 < n; ++k) triangle(i(0), i(k), i(k + 1));
        break;
    case GL_QUADS:
        for (GLsizei j = 0; j < n / 4; ++j) {
            const GLsizei q = 4 * j;
            triangle(i(q), i(q + 1), i(q + 2));
            triangle(i(q), i(q + 2), i(q + 3));
        }
        break;
    case GL_QUAD_STRIP:
        // Each pair of vertices after the first adds a quad: 6 vertices make 3 pairs and two
        // quads. The outline of a quad runs 0, 1, 3, 2, so the second triangle is 1-3-2 to keep
        // the winding of 0-1-2.
        for (GLsizei j = 0; j + 1 < n / 2; ++j) {
            const GLsizei q = 2 * j;
            triangle(i(q), i(q + 1), i(q + 2));
            triangle(i(q + 1), i(q + 3), i(q + 2));
        }
        break;
    default:
        break;
    }
}

void PrimitiveCollector::drawArrays(GLenum mode, GLint first, GLsizei count)
{
    // A position before the start of the array names no vertex: the
    // primitives that use it are skipped like those beyond the end.
    decompose(mode, count, [first](GLsizei k) {
        // Summed in 64 bits, since first + k could overflow a GLint. With first = -1 and k = 0 the
        // result is the largest unsigned, which fails the tests against the list's size.
        const long long i = static_cast<long long>(first) + k;
        return i < 0 ? std::numeric_limits<unsigned>::max() : static_cast<unsigned>(i);
    });
}

void PrimitiveCollector::drawElements(GLenum mode, GLsizei count, const GLubyte* indices)
{
    if (!indices) return;
    decompose(mode, count, [indices](GLsizei k) { return static_cast<unsigned>(indices[k]); });
}

void PrimitiveCollector::drawElements(GLenum mode, GLsizei count, const GLushort* indices)
{
    if (!indices) return;
    decompose(mode, count, [indices](GLsizei k) { return static_cast<unsigned>(indices[k]); });
}

void PrimitiveCollector::drawElements(GLenum mode, GLsizei count, const GLuint* indices)
{
    if (!indices) return;
    decompose(mode, count, [indices](GLsizei k) { return static_cast<unsigned>(indices[k]); });
}

void PrimitiveCollector::begin(GLenum mode)
{
    // Only stored here; end draws with it. Without begin, new vertices would join whatever list
    // was there before.
    _mode = mode;
    ++_generation;
    _vertices.clear();
}

// Immediate-mode vertices change the list too.
void PrimitiveCollector::append(const ZTVec3<double>& v)
{
    ++_generation;
    _vertices.push_back(v);
}
void PrimitiveCollector::vertex(float x, float y) { append(ZTVec3<double>(x, y, 0)); }
void PrimitiveCollector::vertex(float x, float y, float z) { append(ZTVec3<double>(x, y, z)); }
void PrimitiveCollector::vertex(float x, float y, float z, float w) { append(convert(osg::Vec4(x, y, z, w))); }
void PrimitiveCollector::vertex(const osg::Vec2& v) { append(convert(v)); }
void PrimitiveCollector::vertex(const osg::Vec3& v) { append(convert(v)); }
void PrimitiveCollector::vertex(const osg::Vec4& v) { append(convert(v)); }

void PrimitiveCollector::swap(PrimitiveCollector& other) noexcept
{
    _vertices.swap(other._vertices);
    std::swap(_mode, other._mode);
    // Both lists count as new on both sides.
    const unsigned next = std::max(_generation, other._generation) + 1;
    // One above the larger number, so it differs from both old ones: 5 and 9 become 10 on both
    // sides. Merely exchanging them could give a subclass a number it has already seen with other
    // vertices.
    _generation = other._generation = next;
}

void PrimitiveCollector::end()
{
    // The vertices were gathered in drawing order, so they are drawn as an array from 0. The list
    // stays filled until it is next replaced or cleared.
    if (!_vertices.empty()) drawArrays(_mode, 0, static_cast<GLsizei>(_vertices.size()));
}

} // namespace zentor
