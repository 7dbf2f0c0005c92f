// Turns the primitive sets of a scene-graph drawable into single points,
// lines and triangles in double precision. Subclasses decide what to do with
// them; collect(drawable) (or a drawable's accept(PrimitiveFunctor&)) drives
// the collector.
#pragma once

#include <cstddef>
#include <vector>

#include <osg/PrimitiveSet>

#include <zentor/math/ZTVec3.hxx>

namespace osg {
class Drawable;
}

namespace zentor {

class PrimitiveCollector : public osg::PrimitiveFunctor {
public:
    ~PrimitiveCollector() override;

    // A terrain mesh's skirts hang from its edges to close the seams between
    // tiles drawn at different levels: they are drawn, but they are no
    // ground. The mesh builder marks their primitive sets; collect leaves
    // them out.
    static void markAsSkirt(osg::PrimitiveSet& primitives);
    static bool isSkirt(const osg::PrimitiveSet& primitives);

    // The drawable's primitives, skirts left out.
    void collect(const osg::Drawable& drawable);

    void setVertexArray(unsigned int count, const osg::Vec2* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec3* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec4* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec2d* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec3d* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec4d* vertices) override;

    void drawArrays(GLenum mode, GLint first, GLsizei count) override;
    void drawElements(GLenum mode, GLsizei count, const GLubyte* indices) override;
    void drawElements(GLenum mode, GLsizei count, const GLushort* indices) override;
    void drawElements(GLenum mode, GLsizei count, const GLuint* indices) override;

    // Immediate-mode style: begin, vertices, end (which draws them).
    void begin(GLenum mode);
    void vertex(float x, float y);
    void vertex(float x, float y, float z);
    void vertex(float x, float y, float z, float w);
    void vertex(const osg::Vec2& v);
    void vertex(const osg::Vec3& v);
    void vertex(const osg::Vec4& v);
    void end();

    // Exchanges the vertex list and the immediate-mode state with another
    // collector, so that a visitor can put a collector aside while it fills a
    // fresh one.
    void swap(PrimitiveCollector& other) noexcept;

protected:
    // Each receives elements of the current vertex list.
    virtual void addPoint(const ZTVec3<double>& v) = 0;
    virtual void addLine(const ZTVec3<double>& v1, const ZTVec3<double>& v2) = 0;
    virtual void addTriangle(const ZTVec3<double>& v1, const ZTVec3<double>& v2,
                             const ZTVec3<double>& v3) = 0;
    // A triangle by the positions of its corners in the vertex list (each
    // below its size); hands the vertices to addTriangle unless overridden.
    virtual void addTriangleAt(unsigned i1, unsigned i2, unsigned i3);
    // Triangles by the positions of their corners, three a triangle (each
    // below the list's size), in order: what separate triangles of a
    // drawable come as. Hands each to addTriangleAt unless overridden.
    virtual void addTrianglesAt(const unsigned* corners, std::size_t triangles);

    const std::vector<ZTVec3<double>>& vertexList() const { return _vertices; }
    // Changes whenever the vertex list does: what a subclass keeps per list
    // entry is valid while it stays the same.
    unsigned vertexListGeneration() const { return _generation; }

private:
    template <typename Index>
    void decompose(GLenum mode, GLsizei count, Index index);
    void point(unsigned i);
    void line(unsigned i1, unsigned i2);
    void triangle(unsigned i1, unsigned i2, unsigned i3);
    void append(const ZTVec3<double>& v);

    std::vector<ZTVec3<double>> _vertices;
    unsigned _generation = 0;
    unsigned _mode = 0;
};

} // namespace zentor
