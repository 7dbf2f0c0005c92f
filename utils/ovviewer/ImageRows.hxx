// The rows of a captured picture as 8-bit RGB, the form the video encoder
// and the screenshots take.
#pragma once

#include <vector>

#include <osg/Image>

namespace ovviewer {

// Row `row` of an 8-bit RGB, RGBA, BGR or BGRA image as RGB triples: the
// image's own bytes when they are RGB already, else `scratch` filled with
// them (an alpha channel dropped). Null for any other format or type.
const unsigned char* rgbRow(const osg::Image& image, int row, std::vector<unsigned char>& scratch);

} // namespace ovviewer
