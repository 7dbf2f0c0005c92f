// Temporary directories and fixture images for the image and archive tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <osg/Image>
#include <osgDB/WriteFile>

namespace scene_test {

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/zt-scene-image-XXXXXX";
        const char* made = mkdtemp(pattern);
        _path = made ? made : "";
    }
    ~TempDir()
    {
        if (!_path.empty()) std::system(("rm -rf '" + _path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    std::string path(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

// Writes a PNG through the png plug-in.
inline bool writePng(const std::string& path, int width, int height, int components, int alpha = 255,
                     int seed = 0)
{
    return osgDB::writeImageFile(*makeRgbImage(width, height, components, alpha, seed), path);
}

} // namespace scene_test
