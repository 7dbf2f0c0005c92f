// The image reader behind ModelRegistry::readImage, and its on-disk DDS
// texture cache.
//
// Once no image callback has taken a file, ModelRegistry::readImage hands it
// to ImageReader::readImage: the file is found on the data path and read with
// the osgDB plug-ins; with the texture cache on (ZTRenderFeatures) it is
// converted once into "<cache>/<h[0:2]>/<h>.cache.dds", h being the SHA-1 of
// the source's bytes, and that file is read from then on.
//
//   osgDB::ReaderWriter::ReadResult rr = zentor::ImageReader::readImage(name, options);
//
// Threads: images are read on every loading thread at once (the main
// thread, the database pager threads). readImage may be called from any of
// them; the hash cache takes its own lock for each call, and the plug-ins
// and the image processor are looked up once for all threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <osgDB/ReaderWriter>

class ZTPath;

namespace osgDB {
class ImageProcessor;
}

namespace zentor {

// Maps an absolute source path to the hash of its contents, so that a file
// is hashed at most once while it stays among the most recently used paths.
class FileHashCache {
public:
    static constexpr std::size_t CAPACITY = 100000;

    explicit FileHashCache(std::size_t capacity = CAPACITY);
    // The process-wide cache.
    static FileHashCache& instance();

    // The hash of the path (which becomes the most recently used), if known.
    std::optional<std::string> lookup(const std::string& path);
    // Enters a new path, evicting the least recently used one when full; a
    // known path keeps its hash.
    void insert(const std::string& path, const std::string& hash);
    // The first path (in byte order) whose hash is this one; empty if none.
    std::string firstPathWithHash(const std::string& hash);
    std::size_t size();

private:
    using Recency = std::list<std::string>;
    struct Entry {
        std::string hash;
        Recency::iterator position;
    };
    void evictOldest();

    std::recursive_mutex _mutex;
    std::map<std::string, Entry> _entries;
    Recency _recency; // most recently used first
    std::size_t _capacity;
};

class ImageReader {
public:
    // The largest texture width or height when the reader options carry no
    // "Zentor::MAXTEXTURESIZE" (the viewer sets it from the graphics
    // context): the size the viewer assumes when it has no context.
    static constexpr int DEFAULT_MAX_TEXTURE_SIZE = 8192;

    // Reads an image for ModelRegistry::readImage, through the texture cache
    // when it is on. Never throws for a failed cache write: the source is read.
    // An image wider or higher than the largest texture size is returned
    // smaller: without its largest mipmap levels when it has enough of them,
    // else scaled down keeping its aspect; one that cannot be made smaller (a
    // compressed image without the levels) is refused with a message.
    static osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName,
                                                     const osgDB::Options* options);
    // osgDB's image processor as fetched by the first call (may be null).
    static osgDB::ImageProcessor* imageProcessor();

    // The most bytes an image may decode into for a largest texture size
    // of `limit`: twice the bytes of the largest RGBA texture (never less
    // than for 2048). The size is read from the file's header first
    // (ImageHeader.hxx); an image beyond this is refused unread, or a DDS
    // file read from the first of its mipmap levels that fits, with an
    // alert naming the file and its dimensions. Formats whose header is not
    // read there are decoded whole, as before.
    static uint64_t decodeBudget(int limit);

    // The same check for an image in memory (an archive's entry, `shown`
    // naming it): the refusal, told once, when its header says it decodes
    // beyond the budget of the options' texture limit; empty when it may be
    // decoded. `extension` in lower case.
    static std::string refusalBeforeDecoding(const void* data, std::size_t size, const std::string& extension,
                                             const std::string& shown, const osgDB::Options* options);
    // The same for the image file at `path`, for readers that decode images
    // as data rather than textures (none is scaled down).
    static std::string refusalBeforeDecoding(const std::string& path, const osgDB::Options* options);

    // The texture cache folder made of a cache path: its text without
    // trailing '/'s, or empty when there is none or when it is the root
    // folder, judged on the real path (links followed), where no cache goes.
    static std::string textureCacheDirectory(const ZTPath& path);

private:
    ImageReader() = delete;
};

} // namespace zentor
