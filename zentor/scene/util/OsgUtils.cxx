/*
 * Turns text-alignment names into osgText values by searching a table, and converts colours
 * between sRGB and linear light. The vector overloads apply the scalar ones to x, y and z
 * separately.
 */
#include <zentor/scene/util/OsgUtils.hxx>

#include <cmath>

#include <zentor/debug/logstream.hxx>

namespace zentor {
namespace osgutils {

namespace {

struct AlignmentNames {
    osgText::TextBase::AlignmentType value;
    const char* names[3];
};

// Each entry needs all three spellings: a shorter list would be padded with null pointers, and
// comparing a std::string with null is undefined.
const AlignmentNames alignmentNames[] = {
    {osgText::TextBase::LEFT_TOP, {"left-top", "LeftTop", "LEFT_TOP"}},
    {osgText::TextBase::LEFT_CENTER, {"left-center", "LeftCenter", "LEFT_CENTER"}},
    {osgText::TextBase::LEFT_BOTTOM, {"left-bottom", "LeftBottom", "LEFT_BOTTOM"}},
    {osgText::TextBase::CENTER_TOP, {"center-top", "CenterTop", "CENTER_TOP"}},
    {osgText::TextBase::CENTER_CENTER, {"center-center", "CenterCenter", "CENTER_CENTER"}},
    {osgText::TextBase::CENTER_BOTTOM, {"center-bottom", "CenterBottom", "CENTER_BOTTOM"}},
    {osgText::TextBase::RIGHT_TOP, {"right-top", "RightTop", "RIGHT_TOP"}},
    {osgText::TextBase::RIGHT_CENTER, {"right-center", "RightCenter", "RIGHT_CENTER"}},
    {osgText::TextBase::RIGHT_BOTTOM, {"right-bottom", "RightBottom", "RIGHT_BOTTOM"}},
    {osgText::TextBase::LEFT_BASE_LINE, {"left-base-line", "LeftBaseLine", "LEFT_BASE_LINE"}},
    {osgText::TextBase::CENTER_BASE_LINE, {"center-base-line", "CenterBaseLine", "CENTER_BASE_LINE"}},
    {osgText::TextBase::RIGHT_BASE_LINE, {"right-base-line", "RightBaseLine", "RIGHT_BASE_LINE"}},
    {osgText::TextBase::LEFT_BOTTOM_BASE_LINE,
     {"left-bottom-base-line", "LeftBottomBaseLine", "LEFT_BOTTOM_BASE_LINE"}},
    {osgText::TextBase::CENTER_BOTTOM_BASE_LINE,
     {"center-bottom-base-line", "CenterBottomBaseLine", "CENTER_BOTTOM_BASE_LINE"}},
    {osgText::TextBase::RIGHT_BOTTOM_BASE_LINE,
     {"right-bottom-base-line", "RightBottomBaseLine", "RIGHT_BOTTOM_BASE_LINE"}},
};

} // namespace

osgText::TextBase::AlignmentType mapAlignment(const std::string& name)
{
    for (const AlignmentNames& entry : alignmentNames)
        for (const char* candidate : entry.names)
            if (name == candidate) return entry.value;
    // "base-line" has no table entry, so it gets here too and has to be kept out of the log.
    if (name != "base-line")
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "ignoring unknown text-alignment '" << name << "'.");
    return osgText::TextBase::BASE_LINE;
}

} // namespace osgutils

float srgbToLinear(float c)
{
    // The straight part of the curve also takes negative input, so std::pow gets no negative base.
    // Nothing is clamped: 0.5 gives (0.555 / 1.055)^2.4, about 0.214, and input above 1 gives more
    // than 1.
    if (c <= 0.04045f) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

osg::Vec3f srgbToLinear(const osg::Vec3f& srgb)
{
    return osg::Vec3f(srgbToLinear(srgb.x()), srgbToLinear(srgb.y()), srgbToLinear(srgb.z()));
}

float linearToSrgb(float c)
{
    // The threshold is 0.04045 / 12.92, where srgbToLinear changes branch, and the exponent below
    // is 1 / 2.4. So 0.214 comes back as about 0.5.
    if (c <= 0.0031308f) return c * 12.92f;
    return 1.055f * std::pow(c, 0.41666666f) - 0.055f;
}

osg::Vec3f linearToSrgb(const osg::Vec3f& linear)
{
    return osg::Vec3f(linearToSrgb(linear.x()), linearToSrgb(linear.y()), linearToSrgb(linear.z()));
}

} // namespace zentor
