// Shared set-up of the texture cache tests: the render features switched to
// a fresh cache directory, the content hash as sha1sum prints it, and a look
// at what the cache directory holds.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osgDB/ReadFile>

#include <zentor/scene/model/ImageReader.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include "scene_image_support.hxx"

namespace scene_test {

// SHA-1 of a file, from the system's sha1sum.
inline std::string sha1sum(const std::string& path)
{
    std::string out;
    if (FILE* p = popen(("sha1sum '" + path + "'").c_str(), "r")) {
        char buf[64] = {0};
        // The limit of 41 counts the terminating zero, so exactly the 40 hex digits are taken and
        // the file name that sha1sum prints after them is left out. No output leaves the result
        // empty.
        if (std::fgets(buf, 41, p)) out = buf;
        pclose(p);
    }
    return out;
}

// Every regular file below dir, as paths relative to it, sorted.
inline void listFiles(const std::string& dir, const std::string& prefix, std::vector<std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened adds nothing, so a missing one reads as empty.
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Following these two entries would make the recursion circle through the same
        // directories.
        if (name == "." || name == "..") continue;
        struct stat st;
        std::string full = dir + "/" + name;
        if (stat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            listFiles(full, prefix + name + "/", out);
        else
            out.push_back(prefix + name);
    }
    closedir(d);
}

// readdir promises no order; sorting lets a test compare the list with a fixed one.
inline std::vector<std::string> filesBelow(const std::string& dir)
{
    std::vector<std::string> out;
    listFiles(dir, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

// Splits at each newline and drops it. Empty lines stay, but text after the last newline does not
// count: "a\n\nb" gives "a" and "".
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

class ImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZTRenderFeatures* rf = ZTRenderFeatures::instance();
        // Filled by position, so the order must match the fields of _saved, and it must happen
        // before the setters below overwrite the shared instance.
        _saved = {rf->getTextureCacheActive(), rf->getTextureCacheCompress(),
                  rf->getTextureCacheCompressTransparent(), rf->getMaxTextureSize(), rf->getTextureCachePath()};
        rf->setTextureCacheActive(true);
        rf->setTextureCacheCompress(true);
        rf->setTextureCacheCompressTransparent(true);
        rf->setMaxTextureSize(4096);
        rf->setTextureCachePath(ZTPath(cache.path()));
    }
    void TearDown() override
    {
        ZTRenderFeatures* rf = ZTRenderFeatures::instance();
        // The settings belong to a process-wide instance, so without this later tests would
        // inherit them, along with the path of this test's own directory.
        rf->setTextureCacheActive(_saved.active);
        rf->setTextureCacheCompress(_saved.compress);
        rf->setTextureCacheCompressTransparent(_saved.transparent);
        rf->setMaxTextureSize(_saved.maxSize);
        rf->setTextureCachePath(_saved.path);
    }

    std::string cacheFileOf(const std::string& source) const
    {
        std::string h = sha1sum(source);
        // The first two digits of the hash name the subdirectory: a hash starting 3fa9 lies in 3f/
        // under its full name.
        return cache.path(h.substr(0, 2) + "/" + h + ".cache.dds");
    }
    std::string index() const { return readFile(cache.path("cache-index.txt")); }

    static osg::ref_ptr<osg::Image> read(const std::string& path, const osgDB::Options* options = nullptr)
    {
        osgDB::ReaderWriter::ReadResult rr = zentor::ImageReader::readImage(path, options);
        // The returned ref_ptr takes its reference while rr still holds the image, so the image
        // outlives rr. A failed read gives null.
        return rr.validImage() ? rr.getImage() : nullptr;
    }

    TempDir source, cache;

private:
    struct {
        bool active, compress, transparent;
        int maxSize;
        ZTPath path;
    } _saved;
};

} // namespace scene_test
