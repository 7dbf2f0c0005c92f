// A small static tree to cast segments at: one triangle in the z = 0 plane
// around the origin (x and y within 10), with a material or without one.
#pragma once

#include <zentor/bvh/BVHMaterial.hxx>
#include <zentor/bvh/BVHStaticGeometry.hxx>

namespace zttest {

inline ZTSharedPtr<zentor::BVHNode> bvhGround(const ZTSharedPtr<const zentor::BVHMaterial>& material = nullptr)
{
    using namespace zentor;
    ZTSharedPtr<BVHStaticData> data(new BVHStaticData);
    if (material) data->addMaterial(material);
    data->addVertex(ZTVec3<float>(-10, -10, 0));
    data->addVertex(ZTVec3<float>(10, -10, 0));
    data->addVertex(ZTVec3<float>(0, 10, 0));
    ZTSharedPtr<const BVHStaticNode> tri(new BVHStaticTriangle(0, ZTVec3<unsigned>(0, 1, 2)));
    return ZTSharedPtr<BVHNode>(new BVHStaticGeometry(tri, data));
}

} // namespace zttest
