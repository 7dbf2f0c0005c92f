// Small scene graph helpers: text alignment names and sRGB conversions.
#pragma once

#include <string>

#include <osg/Vec3f>
#include <osgText/TextBase>

namespace zentor {
namespace osgutils {

// The text alignment of a name, given as "left-top", "LeftTop" or
// "LEFT_TOP" (exact case), or "base-line". Any other name gives the left
// base line and is logged.
osgText::TextBase::AlignmentType mapAlignment(const std::string& name);

} // namespace osgutils

// The sRGB decoding (IEC 61966-2-1) of one component and of a colour.
float srgbToLinear(float c);
osg::Vec3f srgbToLinear(const osg::Vec3f& srgb);
// The sRGB encoding of one component and of a colour.
float linearToSrgb(float c);
osg::Vec3f linearToSrgb(const osg::Vec3f& linear);

} // namespace zentor
