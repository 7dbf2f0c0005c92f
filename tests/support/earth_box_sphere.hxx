// The sphere of a box of the paged earth from the whole ellipsoid formula at
// every sample (every 80 units and the far edges, at -1000 m and 10000 m),
// for the tests and benchmarks of the boxes' own spheres.
//
//   const osg::BoundingSpheref s = zttest::sampledEarthBoxSphere(ZTEarthBox(0, 0, 480, 480));
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <osg/BoundingBox>
#include <osg/BoundingSphere>

#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>

namespace zttest {

inline osg::BoundingSpheref sampledEarthBoxSphere(const zentor::ZTEarthBox& box)
{
    std::vector<uint32_t> xs, ys;
    for (uint32_t o = 0; o < box.width; o += 80) xs.push_back(o);
    xs.push_back(box.width);
    for (uint32_t o = 0; o < box.height; o += 80) ys.push_back(o);
    ys.push_back(box.height);
    std::vector<osg::Vec3f> points;
    osg::BoundingBoxf bounds;
    for (uint32_t dx : xs)
        for (uint32_t dy : ys)
            for (double elevation : {-1000.0, 10000.0}) {
                const ZTVec3<double> c = ZTGeodesy::geodToCart(
                    ZTGeod::fromDegM((box.lon + dx) / 8.0 - 180, (box.lat + dy) / 8.0 - 90, elevation));
                points.emplace_back(c.x(), c.y(), c.z());
                bounds.expandBy(points.back());
            }
    float radius = 0;
    for (const osg::Vec3f& p : points) radius = std::max(radius, (p - bounds.center()).length());
    return osg::BoundingSpheref(bounds.center(), radius);
}

} // namespace zttest
