// Scratch folders, files and fixture images for the image and archive tests.
#pragma once

#include <fstream>
#include <string>

#include <osg/Image>
#include <osgDB/WriteFile>

#include <zentor/scene/material/mipmap.hxx>

#include <tests/support/read_file.hxx>
#include <tests/support/temp_dir.hxx>

namespace scene_test {

// The shared scratch folder and file reader, under the names these tests
// use (dir.path("x.png") is dir.file("x.png")).
using zttest::TempDir;
using zttest::readFile;

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A width x height image with 3 (RGB) or 4 (RGBA) components; pixels vary
// with their position, and alpha (when present) is `alpha`.
inline osg::ref_ptr<osg::Image> makeRgbImage(int width, int height, int components, int alpha = 255,
                                             int seed = 0)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, components == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, 1);
    image->setInternalTextureFormat(components == 4 ? GL_RGBA8 : GL_RGB8);
    for (int t = 0; t < height; ++t)
        for (int s = 0; s < width; ++s) {
            unsigned char* p = image->data(s, t);
            p[0] = (unsigned char)(s * 7 + seed);
            p[1] = (unsigned char)(t * 5);
            p[2] = (unsigned char)(s ^ t);
            if (components == 4) p[3] = (unsigned char)alpha;
        }
    return image;
}

// The image with its whole mipmap chain, every level an average.
inline osg::ref_ptr<osg::Image> withMipmaps(osg::Image* image)
{
    using namespace zentor::effect;
    return computeMipmap(image, MipmapControl(MIPMAP_AVERAGE, MIPMAP_AVERAGE, MIPMAP_AVERAGE, MIPMAP_AVERAGE));
}

// Writes a PNG through the png plug-in.
inline bool writePng(const std::string& path, int width, int height, int components, int alpha = 255,
                     int seed = 0)
{
    return osgDB::writeImageFile(*makeRgbImage(width, height, components, alpha, seed), path);
}

} // namespace scene_test
