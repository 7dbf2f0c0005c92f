#pragma once

#include <osg/Vec3f>
#include <osg/Vec4f>

#include <vector>

namespace zentor {

// A light of a tile's point-light groups.
struct PointLight {
    osg::Vec3f position;
    osg::Vec4f color; // RGBA
};
using PointLightList = std::vector<PointLight>;

// A light that shines towards its normal.
struct DirectionalLight {
    osg::Vec3f position;
    osg::Vec3f normal;
    osg::Vec4f color; // RGBA
};
using DirectionalLightList = std::vector<DirectionalLight>;

} // namespace zentor
