/*
 * Builds a sea surface for one bucket as a regular grid of points on the ellipsoid, edged by a
 * sloping apron. ZTOceanTile finds the centre, the material and the frame, has OceanMesh fill the
 * vertex arrays, lets fillOceanIndices join them into triangles and hangs the geometry under a
 * transform that undoes the move into the tile frame. The index functions of OceanMesh and the
 * lambdas of fillOceanIndices encode the same vertex layout and must change together. Within the
 * mesh the grid has to be written before the aprons, which are derived from it.
 */
#include <zentor/scene/tgdb/ZTOceanTile.hxx>

#include <cmath>
#include <limits>

#include <osg/Geometry>

#include <zentor/debug/logstream.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/BoundingVolumeBuildVisitor.hxx>
#include <zentor/scene/util/NodeMasks.hxx>

namespace zentor {

namespace {

constexpr double APRON_DEPTH = 150.0;
constexpr double APRON_REACH = 40.0;
// The length of the apron's slope, about 155.2 m, by which the texture coordinates are carried on
// so that the texture keeps its scale.
const double APRON_SLANT = std::sqrt(APRON_REACH * APRON_REACH + APRON_DEPTH * APRON_DEPTH);

// Maps an earth-centred vector into the tile frame: the inverse rotation of
// the quaternion (w; u).
osg::Vec3d toTileFrame(const osg::Quat& q, const osg::Vec3d& v)
{
    // Dividing by the squared length makes the result independent of the quaternion's length, so
    // it need not be normalised; it must not be zero.
    const osg::Vec3d u(q.x(), q.y(), q.z());
    const double w = q.w();
    const double r = 2.0 / q.length2();
    return v * (r * w * w - 1) + u * (r * (u * v)) - (u ^ v) * (r * w);
}

// The orientation of the tile frame at a geodetic position (radians).
osg::Quat tileOrientation(double lon, double lat)
{
    // A turns by the longitude about z and tilts about y, and B is a half turn about x that brings
    // z to point up. At longitude 0 and latitude 0 the product is about (0.707, 0, 0.707; 0), and
    // toTileFrame then maps the outward direction (1, 0, 0) to (0, 0, 1).
    const double a = lon / 2, b = -PI / 4 - lat / 2;
    const double aw = std::cos(a) * std::cos(b), ax = -std::sin(a) * std::sin(b),
                 ay = std::cos(a) * std::sin(b), az = std::sin(a) * std::cos(b);
    const double bw = std::cos(PI / 2), bx = 1, by = 0, bz = 0;
    // Hamilton product A * B.
    const double w = aw * bw - (ax * bx + ay * by + az * bz);
    const double x = aw * bx + bw * ax + (ay * bz - az * by);
    const double y = aw * by + bw * ay + (az * bx - ax * bz);
    const double z = aw * bz + bw * az + (ax * by - ay * bx);
    return osg::Quat(x, y, z, w);
}

} // namespace

// The arrays get their full size here, so build() can write by index in whatever order suits it. 5
// x 5 points need 5 * 7 + 10 = 45 vertices.
OceanMesh::OceanMesh(int latPoints, int lonPoints)
    : _latPoints(latPoints), _lonPoints(lonPoints), _vertexCount(latPoints * (lonPoints + 2) + 2 * lonPoints),
      _vertices(new osg::Vec3Array(static_cast<unsigned>(_vertexCount))),
      _normals(new osg::Vec3Array(static_cast<unsigned>(_vertexCount))),
      _texCoords(new osg::Vec2Array(static_cast<unsigned>(_vertexCount)))
{
}

// Fills the scratch lists row by row from the south-west corner, both edges included, hence the
// divisor of points - 1 and the need for at least two points each way. A width of 0.25 degrees
// with 5 points gives steps of 0.0625.
void OceanMesh::computeGrid(double centerLonDeg, double centerLatDeg, double widthDeg, double heightDeg,
                            const osg::Vec3d& center, const osg::Quat& orientation)
{
    const double latStep = heightDeg / (_latPoints - 1), lonStep = widthDeg / (_lonPoints - 1);
    const double lat0 = centerLatDeg - heightDeg / 2, lon0 = centerLonDeg - widthDeg / 2;
    _geod.clear();
    _gridNormals.clear();
    _gridLocal.clear();
    for (int i = 0; i < _latPoints; ++i)
        for (int j = 0; j < _lonPoints; ++j) {
            const ZTGeod g = ZTGeod::fromDegM(lon0 + j * lonStep, lat0 + i * latStep, 0.0);
            _geod.push_back(g);
            const ZTVec3<double> c = ZTGeodesy::geodToCart(g);
            const osg::Vec3d p(c.x(), c.y(), c.z());
            // The centre is subtracted in double precision; earth-centred coordinates run to
            // millions of metres, where a float has steps of about half a metre.
            _gridLocal.push_back(toTileFrame(orientation, p - center));
            const double len = p.length();
            // The normal is the direction from the earth's centre, not the exact normal of the
            // ellipsoid. A point at the centre itself gets a zero normal instead of a division by
            // zero.
            _gridNormals.push_back(len > std::numeric_limits<double>::min() ? osg::Vec3f(toTileFrame(orientation, p / len))
                                                                             : osg::Vec3f());
        }
}

void OceanMesh::build(double centerLonDeg, double centerLatDeg, double widthDeg, double heightDeg,
                      const osg::Vec3d& center, const osg::Quat& orientation, double textureSize)
{
    // Stored first, because computeApronPoint divides by it.
    _textureSize = textureSize;
    computeGrid(centerLonDeg, centerLatDeg, widthDeg, heightDeg, center, orientation);

    int_list indices;
    for (int k = 0; k < _latPoints * _lonPoints; ++k) indices.push_back(k);
    // The scale is in repetitions per kilometre: a 500 m texture gives 2.
    const std::vector<ZTVec2<float>> tc = ztComputeTexCoords(centerLatDeg, _geod, indices, 1000.0 / textureSize);

    for (int i = 0; i < _latPoints; ++i)
        for (int j = 0; j < _lonPoints; ++j) {
            const int k = i * _lonPoints + j, v = gridIndex(i, j);
            (*_vertices)[v] = osg::Vec3f(_gridLocal[k]);
            (*_normals)[v] = _gridNormals[k];
            (*_texCoords)[v] = osg::Vec2f(tc[k].x(), tc[k].y());
        }

    // Each apron point names its edge point and the neighbour one step inside; the difference
    // between the two tells computeApronPoint which edge it is on.
    for (int j = 0; j < _lonPoints; ++j) computeApronPoint(0, j, 1, j, bottomApronIndex(j));
    for (int j = 0; j < _lonPoints; ++j)
        computeApronPoint(_latPoints - 1, j, _latPoints - 2, j, topApronIndex(j));
    for (int i = 0; i < _latPoints; ++i) {
        computeApronPoint(i, 0, i, 1, leftApronIndex(i));
        computeApronPoint(i, _lonPoints - 1, i, _lonPoints - 2, rightApronIndex(i));
    }
}

// Drops the edge point along its normal and pushes it outward. An equal column (b == d) means the
// bottom or top edge, otherwise it is the left or right one. dir runs along the edge, signed so
// that n ^ dir points away from the tile: on the bottom edge it points west, and up ^ west is
// south.
void OceanMesh::computeApronPoint(int a, int b, int c, int d, int target)
{
    const osg::Vec3f p = gridVertex(a, b);
    const osg::Vec3f n = (*_normals)[gridIndex(a, b)];
    const osg::Vec2f t = (*_texCoords)[gridIndex(a, b)];

    osg::Vec3f dir;
    if (b == d) {
        dir = b > 0 ? gridVertex(a, b - 1) - p : p - gridVertex(a, b + 1);
        if (a > c) dir = -dir;
    } else {
        dir = a > 0 ? p - gridVertex(a - 1, b) : gridVertex(a + 1, b) - p;
        if (b > d) dir = -dir;
    }
    // Coinciding neighbours leave dir at zero; the apron then hangs straight down instead of
    // turning into invalid numbers.
    if (dir.length() > 0) dir.normalize();

    (*_vertices)[target] = p - n * float(APRON_DEPTH) + (n ^ dir) * float(APRON_REACH);
    (*_normals)[target] = n;

    // With a 1000 m texture this is about 0.155, subtracted on the bottom and left edges and added
    // on the top and right ones, so the pattern runs on from the grid.
    const float m = static_cast<float>(APRON_SLANT / _textureSize);
    if (b == d)
        (*_texCoords)[target] = a <= c ? osg::Vec2f(t.x(), t.y() - m) : osg::Vec2f(t.x(), t.y() + m);
    else
        (*_texCoords)[target] = b <= d ? osg::Vec2f(t.x() - m, t.y()) : osg::Vec2f(t.x() + m, t.y());
}

void fillOceanIndices(int latPoints, int lonPoints, osg::DrawElementsUShort& indices)
{
    const int L = lonPoints;
    auto A = [](int j) { return j; };
    // In a row k = 0 is the left apron, 1 to L are the grid points and L + 1 is the right apron,
    // so the loop to k <= L below joins the side aprons along with the grid.
    auto R = [L](int i, int k) { return L + i * (L + 2) + k; };
    auto G = [&R](int i, int j) { return R(i, j + 1); };
    auto T = [L, latPoints](int j) { return L + latPoints * (L + 2) + j; };
    // The corners run counter-clockwise seen from above. Indices are narrowed to 16 bits, which
    // relies on the vertex limit checked in ZTOceanTile.
    auto tri = [&indices](int x, int y, int z) {
        indices.push_back(static_cast<GLushort>(x));
        indices.push_back(static_cast<GLushort>(y));
        indices.push_back(static_cast<GLushort>(z));
    };
    for (int j = 0; j + 1 < L; ++j) {
        tri(A(j), A(j + 1), G(0, j));
        tri(G(0, j), A(j + 1), G(0, j + 1));
    }
    for (int i = 0; i + 1 < latPoints; ++i)
        for (int k = 0; k <= L; ++k) {
            tri(R(i, k), R(i, k + 1), R(i + 1, k));
            tri(R(i + 1, k), R(i, k + 1), R(i + 1, k + 1));
        }
    const int top = latPoints - 1;
    for (int j = 0; j + 1 < L; ++j) {
        tri(G(top, j), G(top, j + 1), T(j));
        tri(T(j), G(top, j + 1), T(j + 1));
    }
}

osg::ref_ptr<osg::MatrixTransform> ZTOceanTile(const ZTBucket& bucket, ZTMaterialLib* matlib, int latPoints,
                                               int lonPoints, bool boundingVolumes)
{
    // Fewer than two points a side would make the grid step divide by zero, and 65536 vertices are
    // the most that 16-bit indices can address.
    if (latPoints < 2 || lonPoints < 2 || latPoints * (lonPoints + 2) + 2 * lonPoints > 65536) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "Ocean tile: " << latPoints << " x " << lonPoints << " points do not make a mesh");
        return nullptr;
    }

    const double width = bucket.get_width(), height = bucket.get_height();
    // Rows are an eighth of a degree high, so a sixteenth leads to the middle: chunk latitude 50
    // and y = 3 give 50.4375. For widths below one degree x counts columns: chunk longitude 8, x =
    // 2 and width 0.25 give 8.625. Wider tiles start at the chunk's longitude.
    const double centerLat = bucket.get_chunk_lat() + bucket.get_y() / 8.0 + 1.0 / 16.0;
    const double centerLon =
        (width >= 1.0 ? bucket.get_chunk_lon() : bucket.get_chunk_lon() + bucket.get_x() * width) + width / 2;
    const ZTGeod centerGeod = ZTGeod::fromDegM(centerLon, centerLat, 0.0);

    double textureSize = 1000.0;
    Effect* effect = nullptr;
    ZTMaterial* material = nullptr;
    // Declared outside the block so that the cache stays referenced while its material is being
    // used.
    osg::ref_ptr<ZTMaterialCache> cache;
    if (matlib) {
        cache = matlib->generateMatCacheAtGeod(centerGeod, nullptr);
        material = cache ? cache->find("Ocean") : nullptr;
    }
    if (material) {
        // A material without its texture size would give endless repetitions.
        if (material->get_xsize() > 0) textureSize = material->get_xsize();
        effect = material->get_effect();
    } else {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Ack! unknown use material name = Ocean");
    }

    const ZTVec3<double> c = ZTGeodesy::geodToCart(centerGeod);
    const osg::Vec3d center(c.x(), c.y(), c.z());
    const ZTGeod back = ZTGeodesy::cartToGeod(c);
    const osg::Quat q = tileOrientation(back.getLongitudeRad(), back.getLatitudeRad());

    OceanMesh mesh(latPoints, lonPoints);
    mesh.build(centerLon, centerLat, width, height, center, q, textureSize);

    osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
    colors->push_back(osg::Vec4(1, 1, 1, 1));

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    geometry->setVertexArray(mesh.vertices());
    geometry->setNormalArray(mesh.normals(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colors.get(), osg::Array::BIND_OVERALL);
    geometry->setTexCoordArray(0, mesh.texCoords(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::DrawElementsUShort> triangles = new osg::DrawElementsUShort(GL_TRIANGLES);
    triangles->reserve(static_cast<std::size_t>(6 * (latPoints * lonPoints + latPoints + lonPoints - 3)));
    fillOceanIndices(latPoints, lonPoints, *triangles);
    geometry->addPrimitiveSet(triangles.get());

    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setName("Ocean tile");
    geode->setEffect(effect);
    geode->setMaterial(material);
    geode->addDrawable(geometry.get());
    geode->generateVertexAttributes(geometry.get());

    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->setName("Ocean");
    // OSG applies the left factor first: rotate out of the tile frame, then move to the centre,
    // the reverse of toTileFrame(p - center).
    transform->setMatrix(osg::Matrix::rotate(q) * osg::Matrix::translate(center));
    transform->addChild(geode.get());
    transform->setNodeMask(nodemask::TERRAIN_SURFACE);

    if (boundingVolumes) {
        // Run after the matrix and the geode are in place, so the visitor meets the finished
        // subtree.
        BoundingVolumeBuildVisitor bvhBuilder(false);
        transform->accept(bvhBuilder);
    }
    return transform;
}

} // namespace zentor
