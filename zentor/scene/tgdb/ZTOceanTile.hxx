// The open sea shown in place of a scenery tile that has no terrain: a small
// mesh following the WGS84 ellipsoid at elevation 0 over the tile, with an
// apron along the four edges that hangs 150 m down and reaches 40 m outward,
// drawn with the material "Ocean". The mesh is built in a frame at the
// tile's centre (z up) and placed by the returned transform, which already
// carries its bounding-volume tree for ground queries unless none is wanted.
//
//   osg::ref_ptr<osg::MatrixTransform> sea = ZTOceanTile(bucket, matlib, 5, 5);
#pragma once

#include <vector>

#include <osg/Array>
#include <osg/MatrixTransform>
#include <osg/PrimitiveSet>
#include <osg/Quat>
#include <osg/ref_ptr>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/math/ZTGeod.hxx>

class ZTMaterialLib;

namespace zentor {

// The builder of one ocean mesh. Vertex layout, with L = lonPoints: the
// bottom apron of column j at j; row i starts at L + i (L + 2) with its left
// apron, then its grid points (i, 0 .. L-1), then its right apron; the top
// apron of column j at L + latPoints (L + 2) + j.
class OceanMesh {
public:
    OceanMesh(int latPoints, int lonPoints);

    int latPoints() const { return _latPoints; }
    int lonPoints() const { return _lonPoints; }
    int vertexCount() const { return _vertexCount; }

    int gridIndex(int i, int j) const { return _lonPoints + i * (_lonPoints + 2) + 1 + j; }
    int leftApronIndex(int i) const { return _lonPoints + i * (_lonPoints + 2); }
    int rightApronIndex(int i) const { return _lonPoints + i * (_lonPoints + 2) + _lonPoints + 1; }
    int bottomApronIndex(int j) const { return j; }
    int topApronIndex(int j) const { return _lonPoints + _latPoints * (_lonPoints + 2) + j; }

    // The grid over the rectangle (degrees) in the frame whose origin is the
    // earth-centred point `center` and whose orientation maps earth-centred
    // vectors by the quaternion (w; x, y, z) as the tile frame does; then the
    // texture coordinates (scale: repetitions per km) and the aprons.
    void build(double centerLonDeg, double centerLatDeg, double widthDeg, double heightDeg,
               const osg::Vec3d& center, const osg::Quat& orientation, double textureSize);

    osg::Vec3Array* vertices() const { return _vertices.get(); }
    osg::Vec3Array* normals() const { return _normals.get(); }
    osg::Vec2Array* texCoords() const { return _texCoords.get(); }
    const std::vector<ZTGeod>& geodPoints() const { return _geod; }

    // The apron vertex at `target` beside edge point (a, b), whose
    // neighbour towards the inside is (c, d).
    void computeApronPoint(int a, int b, int c, int d, int target);

private:
    void computeGrid(double centerLonDeg, double centerLatDeg, double widthDeg, double heightDeg,
                     const osg::Vec3d& center, const osg::Quat& orientation);
    const osg::Vec3f& gridVertex(int i, int j) const { return (*_vertices)[gridIndex(i, j)]; }

    int _latPoints, _lonPoints, _vertexCount;
    std::vector<ZTGeod> _geod;
    std::vector<osg::Vec3f> _gridNormals;
    std::vector<osg::Vec3d> _gridLocal;
    osg::ref_ptr<osg::Vec3Array> _vertices;
    osg::ref_ptr<osg::Vec3Array> _normals;
    osg::ref_ptr<osg::Vec2Array> _texCoords;
    double _textureSize = 1000;
};

// 6 (latPoints lonPoints + latPoints + lonPoints - 3) triangle indices: the
// bottom apron strip, the rows with their side aprons, the top apron strip.
void fillOceanIndices(int latPoints, int lonPoints, osg::DrawElementsUShort& indices);

// The ocean transform "Ocean" of the tile, with latPoints x lonPoints grid
// points (at least 2 each, at most 65536 vertices; null otherwise). Without
// the material "Ocean" at the tile's centre (or without a library) logs
// "Ack! unknown use material name = Ocean" and draws without an effect with
// 1000 m texture repetitions. Without `boundingVolumes` the transform
// carries no bounding-volume tree (as loaded models carry none when the
// reader options turn them off).
osg::ref_ptr<osg::MatrixTransform> ZTOceanTile(const ZTBucket& bucket, ZTMaterialLib* matlib, int latPoints,
                                               int lonPoints, bool boundingVolumes = true);

} // namespace zentor
