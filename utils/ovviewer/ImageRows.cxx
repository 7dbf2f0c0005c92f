/*
 * Picks channel count and order from the pixel format, then hands out the image's own row or one
 * repacked into the caller's buffer; the pointer holds only until the image or that buffer
 * changes.
 */
#include "ImageRows.hxx"

#include <osg/GL>

namespace ovviewer {

const unsigned char* rgbRow(const osg::Image& image, int row, std::vector<unsigned char>& scratch)
{
    int components = 0;
    bool swap = false;
    switch (image.getPixelFormat()) {
    case GL_RGB: components = 3; break;
    case GL_RGBA: components = 4; break;
    case GL_BGR: components = 3; swap = true; break;
    case GL_BGRA: components = 4; swap = true; break;
    default: break;
    }
    if (components == 0 || image.getDataType() != GL_UNSIGNED_BYTE || row < 0 || row >= image.t()) return nullptr;
    const unsigned char* source = image.data(0, row);
    if (components == 3 && !swap) return source;
    const int width = image.s();
    scratch.resize(std::size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        // A BGRA pixel 10, 20, 30, 255 is stored as 30, 20, 10.
        const unsigned char* pixel = source + std::size_t(x) * components;
        scratch[3 * x] = swap ? pixel[2] : pixel[0];
        scratch[3 * x + 1] = pixel[1];
        scratch[3 * x + 2] = swap ? pixel[0] : pixel[2];
    }
    return scratch.data();
}

} // namespace ovviewer
