/*
 * Loads an image for the renderer, if possible through an on-disk texture cache of DDS files named
 * by a hash of the source's content. readImage finds the source and checks its header against a
 * decode budget. It then reuses or builds the cache file, reads that or the source, and shrinks
 * the result to the texture limit. The header check must come before any decoding, the cache build
 * included. Hashes are kept per path in FileHashCache, a mutex-guarded least-recently-used store.
 * Cache files reach their final name only by rename, and a failed cache step falls back to the
 * source.
 */
#include <zentor/scene/model/ImageReader.hxx>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <osg/Texture>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ImageProcessor>
#include <osgDB/Registry>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/io/ztfile.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/scene/material/mipmap.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ImageHeader.hxx>
#include <zentor/scene/util/ImageUtils.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

// ---- file hash cache ---------------------------------------------------------------

FileHashCache::FileHashCache(std::size_t capacity) : _capacity(capacity) {}

// One store serves the whole process; the language makes the first construction of the local
// static thread-safe.
FileHashCache& FileHashCache::instance()
{
    static FileHashCache cache;
    return cache;
}

// A hit also counts as a use: the path moves to the front of _recency, so it is evicted later. The
// hash is returned by value, since the entry may be evicted once the lock is released.
std::optional<std::string> FileHashCache::lookup(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto it = _entries.find(path);
    if (it == _entries.end()) return std::nullopt;
    // splice relinks the list node without copying it, so the iterator stored in the entry stays
    // valid.
    _recency.splice(_recency.begin(), _recency, it->second.position);
    return it->second.hash;
}

// Drops the path at the back of _recency, the one unused for longest; does nothing when empty.
// insert calls this while already holding _mutex, which works only because the mutex is recursive.
void FileHashCache::evictOldest()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_recency.empty()) return;
    // The map entry goes first because its key is read from the list node that pop_back destroys.
    _entries.erase(_recency.back());
    _recency.pop_back();
}

// Keeps _entries and _recency in step, one list node per map entry. With capacity 3 and a, b, c
// inserted in that order, a lookup of a followed by an insert of d evicts b.
void FileHashCache::insert(const std::string& path, const std::string& hash)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // A path already known keeps its old hash and its place in the recency order; only lookup
    // moves it.
    if (_entries.count(path)) return;
    if (_entries.size() >= _capacity) evictOldest();
    // The path must be pushed before the entry is made, because the entry stores begin() as its
    // own position.
    _recency.push_front(path);
    _entries.emplace(path, Entry{hash, _recency.begin()});
}

// Scans the entries one by one, so the cost grows with the store. It does not touch the recency
// order, and returns an empty string when no path has the hash.
std::string FileHashCache::firstPathWithHash(const std::string& hash)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    for (const auto& e : _entries)
        if (e.second.hash == hash) return e.first;
    return {};
}

std::size_t FileHashCache::size()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _entries.size();
}

// ---- image reader --------------------------------------------------------------------------

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

// Averaging in all four settings. Used for mipmaps when no compressor is present and for those
// readImage adds itself.
const effect::MipmapControl AVERAGE(effect::MIPMAP_AVERAGE, effect::MIPMAP_AVERAGE, effect::MIPMAP_AVERAGE,
                                    effect::MIPMAP_AVERAGE);

// v & (v - 1) clears the lowest set bit, so it is zero only for a single bit: 8 & 7 is 0, but 12 &
// 11 is 8. The test v > 0 keeps zero out.
bool isPOT(int v) { return v > 0 && (v & (v - 1)) == 0; }

std::string hex(int64_t value)
{
    std::ostringstream os;
    os << std::hex << value;
    return os.str();
}

// A name of our own beside the cache file, ending in ".dds" so the DDS
// writer takes it; renamed over the cache file once complete.
std::string temporaryName(const std::string& cacheFileName)
{
    // The process id separates processes sharing the cache directory, and the counter separates
    // calls within one process, even on the same thread.
    static std::atomic<unsigned> counter{0};
    std::ostringstream os;
    os << cacheFileName << "." << getpid() << "-" << std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000
       << "-" << counter++ << ".tmp.dds";
    return os.str();
}

// Appends one line to the cache index, whole or not at all: under an
// exclusive lock (other threads and processes append too), a write that
// fails part way (a full disk) is cut off again, and a line left without its
// end by an earlier run is ended first, so no two lines ever join. The
// failure is logged; the cache file itself stays usable.
bool appendIndexLine(const std::string& indexPath, const std::string& line)
{
    // Logs the reason, closes the descriptor if there is one and yields false for the caller to
    // return. The line must end in a newline, which the message leaves off. The error is passed in
    // as a value because later calls may change errno.
    auto fail = [&](int fd, const char* what, int error) {
        ZT_LOG(ZT_IO, ZT_DEV_WARN, "Cannot " << what << " texture cache index " << indexPath << ": "
                                              << std::strerror(error) << "; no index line for "
                                              << line.substr(0, line.size() - 1));
        if (fd >= 0) ::close(fd);
        return false;
    };
    // O_RDWR rather than write-only, because the last byte is read back below; O_APPEND puts each
    // write at the current end of the file.
    const int fd = ::open(indexPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(-1, "open", errno);
    // Where the file system has no locks the line goes in all the same.
    ::flock(fd, LOCK_EX);
    // The size is taken after the lock, so that it serves both to find the last byte and as the
    // length to cut back to if the write fails.
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(fd, "examine", errno);
    std::string text = line;
    // Starts as a newline so that an empty file, or a failed pread, adds no extra line break.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.insert(0, 1, '\n');
    size_t written = 0;
    int error = 0;
    // write may take only part of the text, so the loop goes on from what was written. An
    // interrupted call is tried again, and a call that writes nothing without an error is reported
    // as a full disk.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    if (error) {
        if (written > 0 && ::ftruncate(fd, st.st_size) != 0)
            ZT_LOG(ZT_IO, ZT_DEV_WARN, "Cannot cut a partial line from texture cache index " << indexPath << ": "
                                                                                            << std::strerror(errno));
        return fail(fd, "append to", error);
    }
    // Closing also releases the lock. The failure is reported with -1 so that the descriptor is
    // not closed a second time.
    if (::close(fd) != 0) return fail(-1, "close", errno);
    return true;
}

// The folder a path leads to once its links are followed: the real path of
// its longest part that is there, then the parts not yet made, their ".."
// taken as text (the cache makes them as plain folders).
std::string realFolder(const std::string& dir)
{
    // Parts are taken off the end until realpath succeeds. For "/data/new/../tex" where only
    // "/data" exists, missing collects "tex", "..", "new"; put back in reverse they give
    // "/data/new", then "/data", then "/data/tex".
    std::string there = dir;
    std::vector<std::string> missing;
    char resolved[PATH_MAX];
    while (!::realpath(there.empty() ? "." : there.c_str(), resolved)) {
        const std::size_t slash = there.find_last_of('/');
        // Only a part that does not exist is worth shortening. Other errors, such as a denied
        // folder, or having nothing left to take off, return the path as it was given.
        if (errno != ENOENT || there.empty() || there == "/") return dir;
        missing.push_back(slash == std::string::npos ? there : there.substr(slash + 1));
        // A slash at position 0 is kept, so "/x" shortens to "/" and not to an empty string, which
        // would mean the current directory.
        there = slash == std::string::npos ? std::string() : there.substr(0, slash == 0 ? 1 : slash);
    }
    std::string real = resolved;
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
        if (part->empty() || *part == ".") continue;
        if (*part == "..") {
            const std::size_t slash = real.find_last_of('/');
            // The same care for the root: ".." directly below it, or at it, leaves "/".
            real.resize(slash == 0 ? 1 : slash);
        } else {
            real += (real == "/" ? "" : "/") + *part;
        }
    }
    return real;
}

// The cache directory as its text, without trailing '/'s; empty when there
// is none or when it is the root folder, where no cache goes.
std::string cacheDirectory(const ZTPath& path)
{
    // The loop takes off one ending at a time because removing one can expose another: "/tex/./"
    // becomes "/tex/.", then "/tex". A lone "/" is left for the root check below.
    std::string dir = path.utf8Str();
    for (;;) {
        if (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        else if (dir.size() >= 2 && dir.compare(dir.size() - 2, 2, "/.") == 0)
            dir.resize(dir.size() == 2 ? 1 : dir.size() - 2); // "/." is "/"
        else
            break;
    }
    if (dir.empty()) return dir;
    // The links are followed only for this comparison; the caller gets the path as text, not the
    // resolved one.
    if (realFolder(dir) != "/") return dir;
    // Said once for each path set.
    static std::mutex mutex;
    // Holds only the last path warned about, so going to another root path and back warns again.
    // The mutex guards it across loading threads.
    static std::string warned;
    std::lock_guard<std::mutex> lock(mutex);
    if (warned != path.utf8Str()) {
        warned = path.utf8Str();
        ZT_LOG(ZT_IO, ZT_ALERT,
               "Texture cache path \"" << warned << "\" is the root folder: the texture cache is off");
    }
    return {};
}

// The cache settings readImage takes from the render features once per load, so one conversion
// works with one consistent set.
struct CacheSettings {
    // Limit for the sides of cached textures, at least 2048. It is separate from the TextureLimit
    // that comes from the reader options.
    int maxSize;
    bool convertOpaque, convertTransparent;
    std::string cacheDir;
};

// Converts the source into the cache file. True when the file was written
// (and renamed into place) and its index line appended.
bool buildCacheFile(const std::string& absFileName, const std::string& cacheFileName,
                    const osgDB::Options* options, const ZTReaderWriterOptions* zopt,
                    const CacheSettings& settings)
{
    // This decodes the source in full, so the caller must have passed it through
    // checkBeforeDecoding first.
    ReadResult source = osgDB::Registry::instance()->readImageImplementation(absFileName, options);
    if (!source.validImage()) return false;
    osg::ref_ptr<osg::Image> image = source.getImage();

    // Translucency decides both whether this image may be cached, as the two kinds have their own
    // switches, and which compressed format it gets.
    const bool translucent = image->isImageTranslucent();
    bool toCache = translucent ? settings.convertTransparent : settings.convertOpaque;
    bool normalizedTexture = false;
    int width = image->s(), height = image->t();

    const unsigned int bits = image->getPixelSizeInBits();
    // Images of 16 bits per pixel or less are not converted; readImage then reads the source
    // itself.
    if (bits <= 16) {
        ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Ignoring " << absFileName
                                        << " for inclusion into the texture cache because pixel density too low at "
                                        << bits << " bits per pixel");
        toCache = false;
    }
    if (zopt) {
        // Hint 1 keeps a translucent image out of the cache, while hint 2 stores it as DXT5
        // instead of DXT3. An opaque image with hint 1 is only logged and still goes by its own
        // switch.
        const int hint = zopt->getLoadOriginHint();
        if (translucent && hint == 2) normalizedTexture = true;
        if (translucent && hint == 1) {
            ZT_LOG(ZT_IO, ZT_DEBUG, "From effects transparent " << absFileName << " will generate mipmap only");
            return false;
        }
        if (!translucent && hint == 1)
            ZT_LOG(ZT_IO, ZT_DEBUG, "From effects " << absFileName << " will generate mipmap only");
    }
    if (!toCache) return false;

    // The sides are first brought to powers of two and then divided down to the limit; the pixels
    // are resampled once, at the end.
    bool resize = false;
    std::string note;
    if (!isPOT(width)) {
        width = nextPowerOfTwo(width);
        resize = true;
        note += " not POT: resized width to " + std::to_string(width);
    }
    if (!isPOT(height)) {
        height = nextPowerOfTwo(height);
        resize = true;
        note += " not POT: resized height to " + std::to_string(height);
    }
    if (!note.empty()) ZT_LOG(ZT_IO, ZT_DEV_WARN, note << " " << absFileName);
    if (height > settings.maxSize) {
        ZT_LOG(ZT_IO, ZT_DEV_WARN, "Image texture too high (max " << settings.maxSize << ") " << width << ","
                                                                   << height << " " << absFileName);
        // Both sides are divided by the same factor to keep the proportions. With a limit of 2048,
        // an image 8192 wide and 4096 high is halved to 4096x2048 here; the width step below
        // halves it again to 2048x1024.
        int factor = height / settings.maxSize;
        height /= factor;
        width /= factor;
        resize = true;
    }
    if (width > settings.maxSize) {
        ZT_LOG(ZT_IO, ZT_DEV_WARN, "Image texture too wide (max " << settings.maxSize << ") " << width << ","
                                                                   << height << " " << absFileName);
        int factor = width / settings.maxSize;
        height /= factor;
        width /= factor;
        resize = true;
    }
    if (resize) {
        osg::ref_ptr<osg::Image> resized;
        if (ImageUtils::resizeImage(image.get(), width, height, resized, 0, true)) image = resized;
    }
    // S3TC stores pixels in blocks of 4x4, so anything smaller gets no cache file.
    if (width < 4 || height < 4) {
        ZT_LOG(ZT_IO, ZT_DEV_WARN, absFileName << " too small " << width << "," << height);
        return false;
    }

    // Stays empty until a name is chosen, which tells the handler below whether there may be a
    // temporary file to remove.
    std::string temporary;
    try {
        // osgDB loads a plug-in on first use; threads that race to that first
        // use can see a write fail, so the DDS plug-in is loaded once first.
        static std::once_flag ddsLoaded;
        std::call_once(ddsLoaded, [] { osgDB::Registry::instance()->getReaderWriterForExtension("dds"); });
        ZTPath(cacheFileName).create_dir(0755);
        // The caller's options are shared and const, so the DDS flag is added to a clone, after
        // any option string already there.
        osg::ref_ptr<osgDB::Options> writeOptions =
            options ? options->cloneOptions(osg::CopyOp()) : new osgDB::Options;
        std::string optionString = writeOptions->getOptionString();
        if (!optionString.empty()) optionString += " ";
        writeOptions->setOptionString(optionString + "ddsNoAutoFlipWrite");

        osg::Texture::InternalFormatMode format =
            normalizedTexture ? osg::Texture::USE_S3TC_DXT5_COMPRESSION
            : translucent     ? osg::Texture::USE_S3TC_DXT3_COMPRESSION
                              : osg::Texture::USE_S3TC_DXT1_COMPRESSION;
        if (osgDB::ImageProcessor* processor = ImageReader::imageProcessor()) {
            // The source may be the image the object cache hands to every
            // other load of the file: the compressor works on a copy.
            if (image.get() == source.getImage()) image = new osg::Image(*image, osg::CopyOp::DEEP_COPY_ALL);
            ZT_LOG(ZT_IO, ZT_DEBUG, "Creating " << int(format) << " for " << absFileName);
            // Works in place on the image. The two true arguments ask for mipmaps and for
            // power-of-two sides.
            processor->compress(*image, format, true, true, osgDB::ImageProcessor::USE_CPU,
                                osgDB::ImageProcessor::PRODUCTION);
            ZT_LOG(ZT_IO, ZT_DEBUG, "-- finished creating DDS: " << cacheFileName);
        } else {
            ZT_LOG(ZT_IO, ZT_DEBUG,
                   "Texture compression plugin (osg_nvtt) not available; storing uncompressed image: " << absFileName);
            image = effect::computeMipmap(image.get(), AVERAGE);
        }

        // Readers on other threads or in later runs see either no cache file
        // or a complete one.
        temporary = temporaryName(cacheFileName);
        osgDB::ReaderWriter::WriteResult written =
            osgDB::Registry::instance()->writeImage(*image, temporary, writeOptions.get());
        // The temporary file lies in the same folder as its target, so rename replaces the name in
        // one step instead of copying data.
        const bool renamed = written.success() && std::rename(temporary.c_str(), cacheFileName.c_str()) == 0;
        if (!renamed) {
            std::remove(temporary.c_str());
            ZT_LOG(ZT_IO, ZT_DEV_WARN, "Cannot write texture cache file " << cacheFileName << " for " << absFileName
                                           << (written.success() ? ": rename failed" : ": " + written.message()));
            return false;
        }
        // The result is not used: by now the cache file is in place, so a failed index line does
        // not make the conversion fail.
        appendIndexLine(settings.cacheDir + "/cache-index.txt", absFileName + ", " + cacheFileName + "\n");
        return true;
    } catch (...) {
        if (!temporary.empty()) std::remove(temporary.c_str());
        ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Exception processing " << absFileName << " may be corrupted");
        return false;
    }
}

// The largest texture size the renderer can use, from the reader options.
struct TextureLimit {
    int size;
    // False when DEFAULT_MAX_TEXTURE_SIZE was used; it affects only the wording of messages.
    bool given;
};

// The whole option text must be a positive number that fits an int: "4096" is taken, while
// "4096px", "0" and an empty text give the default.
TextureLimit textureLimit(const osgDB::Options* options)
{
    if (options) {
        const std::string text = options->getPluginStringData(pluginkeys::MAXTEXTURESIZE);
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old value would
        // spoil the test below.
        errno = 0;
        const long size = std::strtol(text.c_str(), &end, 10);
        if (!text.empty() && *end == '\0' && errno == 0 && size > 0 && size <= INT_MAX) return {int(size), true};
    }
    return {ImageReader::DEFAULT_MAX_TEXTURE_SIZE, false};
}

// The image from mipmap level `level` down: the same pixels, no scaling.
osg::ref_ptr<osg::Image> fromLevel(const osg::Image* image, unsigned int level)
{
    const size_t offset = image->getMipmapOffset(level);
    const size_t total = image->getTotalSizeInBytesIncludingMipmaps();
    if (offset == 0 || offset >= total) return nullptr;
    unsigned char* data = new unsigned char[total - offset];
    std::memcpy(data, image->data() + offset, total - offset);
    osg::ref_ptr<osg::Image> out = new osg::Image;
    out->setImage(std::max(1, image->s() >> level), std::max(1, image->t() >> level), 1,
                  image->getInternalTextureFormat(), image->getPixelFormat(), image->getDataType(), data,
                  osg::Image::USE_NEW_DELETE, image->getPacking());
    // Offsets are counted from the new start. For a 1024x1024 image of 4 bytes per pixel cut at
    // level 1, the offset is 4194304, so old level 2 moves from 5242880 to 1048576.
    osg::Image::MipmapDataType offsets;
    for (unsigned int l = level + 1; l < image->getNumMipmapLevels(); ++l)
        offsets.push_back(image->getMipmapOffset(l) - unsigned(offset));
    out->setMipmapLevels(offsets);
    out->setFileName(image->getFileName());
    out->setOrigin(image->getOrigin());
    return out;
}

// The image itself when it fits the limit, else a smaller one (see
// ImageReader::readImage); null, with the reason, when none can be made.
osg::ref_ptr<osg::Image> fitTextureLimit(osg::Image* image, const TextureLimit& limit, const std::string& path,
                                         std::string& refusal)
{
    // An image that fits comes back as the same pointer; readImage compares pointers to see
    // whether it was replaced.
    const int s = image->s(), t = image->t();
    if (s <= limit.size && t <= limit.size) return image;
    std::ostringstream what;
    what << "Image " << path << " is " << s << "x" << t << ", larger than the largest texture size " << limit.size
         << (limit.given ? "" : " (the default: the reader options give no usable Zentor::MAXTEXTURESIZE)");
    osg::ref_ptr<osg::Image> smaller;
    // Finds the first level at which both sides fit: 8192x2048 with limit 4096 gives level 1,
    // 4096x1024. The bound of 31 keeps the shift within an int. An existing mipmap level is
    // preferred because it needs no resampling.
    unsigned int level = 0;
    while ((std::max(1, s >> level) > limit.size || std::max(1, t >> level) > limit.size) && level < 31) ++level;
    if (image->r() == 1 && level < image->getNumMipmapLevels()) smaller = fromLevel(image, level);
    // Compressed pixels cannot be scaled this way, so a compressed image without a usable level is
    // refused.
    if (!smaller && !image->isCompressed()) {
        // The longer side lands on the limit and the other follows in proportion: 6000x3000 with
        // limit 4096 becomes 4096x2048. The products are 64-bit because a side times the limit can
        // exceed an int, and a very thin image keeps at least one pixel.
        const int64_t longer = std::max(s, t);
        const unsigned int w = unsigned(std::max<int64_t>(1, int64_t(s) * limit.size / longer));
        const unsigned int h = unsigned(std::max<int64_t>(1, int64_t(t) * limit.size / longer));
        smaller = ImageUtils::scaledCopy(image, w, h);
    }
    if (!smaller) {
        what << ", and cannot be made smaller: not loaded";
        refusal = what.str();
        ZT_LOG_REFUSAL(ZT_IO, path, refusal);
        return nullptr;
    }
    ZT_LOG(ZT_IO, ZT_DEV_WARN, what.str() << ": loaded as " << smaller->s() << "x" << smaller->t());
    return smaller;
}

// What the header of an image file says before it is decoded.
struct Precheck {
    enum { Decode, Reduced, Refused } what = Decode;
    osg::ref_ptr<osg::Image> image; // Reduced: what was read instead
    std::string refusal;            // Refused: why
};

// Two decimals below 10 MiB and none from there on: 1572864 bytes give "1.50 MiB", 10485760 give
// "10 MiB".
std::string mebibytes(uint64_t bytes)
{
    std::ostringstream os;
    os.setf(std::ios::fixed);
    os.precision(bytes < (uint64_t(10) << 20) ? 2 : 0);
    os << double(bytes) / double(1 << 20) << " MiB";
    return os.str();
}

// An image whose header says it decodes into more than the budget of the
// texture limit is not decoded: a plain DDS file with mipmap levels is read
// from the first level that fits the limit and the budget, anything else
// refused. `shown` names the file in the message.
// What the header says of an image beyond the budget: its name, dimensions,
// decoded size, the budget and the limit.
std::string beyondBudget(const ImageHeader& header, const std::string& shown, const TextureLimit& limit,
                         uint64_t budget)
{
    std::ostringstream what;
    what << "Image " << shown << " is " << header.width << "x" << header.height;
    if (header.depth > 1) what << "x" << header.depth;
    if (header.layers > 1) what << " (" << header.layers << " images)";
    what << ", " << mebibytes(header.decodedBytes) << " decoded, beyond the " << mebibytes(budget)
         << " the largest texture size " << limit.size
         << (limit.given ? "" : " (the default: the reader options give no usable Zentor::MAXTEXTURESIZE)")
         << " can use";
    return what.str();
}

// Decides from the header alone whether path may be decoded. The caller must look at what: Decode
// means nothing has been read yet, Reduced brings a finished image, and Refused brings the reason,
// already logged.
Precheck checkBeforeDecoding(const std::string& path, const std::string& shown, const TextureLimit& limit,
                             const osgDB::Options* options)
{
    Precheck out;
    const std::optional<ImageHeader> header = readImageHeader(path);
    const uint64_t budget = ImageReader::decodeBudget(limit.size);
    // A header that cannot be read counts as no objection: the file goes on to the normal decoder.
    if (!header || header->decodedBytes <= budget) return out;
    std::ostringstream what;
    what << beyondBudget(*header, shown, limit, budget);
    if (header->format == "dds" && header->plainDds) {
        // Bytes from the current level down. With levels of 1024, 256, 64 MiB and so on for
        // 16384x16384 and limit 4096, level 1 leaves about 341 MiB and is still too wide. Level 2
        // leaves about 85 MiB at 4096x4096, within the budget of 128 MiB.
        uint64_t rest = header->decodedBytes;
        for (unsigned level = 1; level < header->levelBytes.size(); ++level) {
            // Must come before the continue below, or skipped levels would still be counted.
            rest -= header->levelBytes[level - 1];
            const uint64_t s = std::max<uint64_t>(1, header->width >> level);
            const uint64_t t = std::max<uint64_t>(1, header->height >> level);
            if (s > uint64_t(limit.size) || t > uint64_t(limit.size) || rest > budget) continue;
            osgDB::ReaderWriter* dds = osgDB::Registry::instance()->getReaderWriterForExtension("dds");
            const std::optional<std::string> levels = ddsLevelsFrom(path, level);
            // Leaving the loop here, or finding no level that fits, ends in the refusal below,
            // never in a full decode.
            if (!dds || !levels) break;
            std::istringstream in(*levels);
            ReadResult rr = dds->readImage(in, options);
            if (!rr.validImage()) break;
            out.what = Precheck::Reduced;
            out.image = rr.getImage();
            ZT_LOG_REFUSAL(ZT_IO, path,
                           what.str() << ": read from mipmap level " << level << " as " << out.image->s() << "x"
                                      << out.image->t());
            return out;
        }
    }
    what << ": not loaded";
    out.what = Precheck::Refused;
    out.refusal = what.str();
    ZT_LOG_REFUSAL(ZT_IO, path, out.refusal);
    return out;
}

// Both statuses carry a result, one read from disk and one from osgDB's object cache. Callers also
// test validImage, as the status alone does not prove there is an image.
bool loaded(const ReadResult& rr)
{
    return rr.status() == ReadResult::FILE_LOADED || rr.status() == ReadResult::FILE_LOADED_FROM_CACHE;
}

} // namespace

// Grows with the square of the limit, with 2048 as the smallest side: limits up to 2048 give 32
// MiB and 4096 gives 128 MiB. The side is widened first because the result for 16384, 2 GiB, no
// longer fits a signed 32-bit int.
uint64_t ImageReader::decodeBudget(int limit)
{
    const uint64_t side = uint64_t(std::max(limit, 2048));
    return 2 * side * side * 4;
}

namespace {

// The refusal of an image its header says decodes beyond the budget of the
// options' texture limit, told once; empty when it may be decoded.
std::string refusalOf(const std::optional<ImageHeader>& header, const std::string& shown,
                      const osgDB::Options* options)
{
    // Uses the same limit and budget as checkBeforeDecoding but has no reduced form: a DDS file
    // that readImage could take from a lower level is refused here.
    const TextureLimit limit = textureLimit(options);
    const uint64_t budget = ImageReader::decodeBudget(limit.size);
    if (!header || header->decodedBytes <= budget) return std::string();
    const std::string refusal = beyondBudget(*header, shown, limit, budget) + ": not loaded";
    ZT_LOG_REFUSAL(ZT_IO, shown, refusal);
    return refusal;
}

} // namespace

// For image data already in memory; the extension is passed along because there is no file name to
// take it from. An empty string means no objection.
std::string ImageReader::refusalBeforeDecoding(const void* data, std::size_t size, const std::string& extension,
                                               const std::string& shown, const osgDB::Options* options)
{
    return refusalOf(parseImageHeader(data, size, extension), shown, options);
}

std::string ImageReader::refusalBeforeDecoding(const std::string& path, const osgDB::Options* options)
{
    return refusalOf(readImageHeader(path), path, options);
}

std::string ImageReader::textureCacheDirectory(const ZTPath& path) { return cacheDirectory(path); }

// Looked up once and held for the life of the process. Null when no plug-in provides a processor,
// in which case buildCacheFile stores the image uncompressed.
osgDB::ImageProcessor* ImageReader::imageProcessor()
{
    static osg::ref_ptr<osgDB::ImageProcessor> processor;
    static std::once_flag once;
    std::call_once(once, [] { processor = osgDB::Registry::instance()->getImageProcessor(); });
    return processor.get();
}

// Returns an image named after the source file even when its pixels came from the cache. Cache
// trouble is not reported to the caller; it gets an error only when the source is missing,
// refused, unreadable or too big for memory.
ReadResult ImageReader::readImage(const std::string& fileName, const osgDB::Options* options)
{
    ZTRenderFeatures* features = ZTRenderFeatures::instance();
    CacheSettings settings;
    settings.maxSize = std::max(features->getMaxTextureSize(), 2048);
    const bool cacheWanted = features->getTextureCacheActive();
    settings.convertOpaque = features->getTextureCacheCompress();
    settings.convertTransparent = features->getTextureCacheCompressTransparent();
    settings.cacheDir = cacheDirectory(features->getTextureCachePath());
    imageProcessor();

    const std::string extension = osgDB::getFileExtension(fileName);
    std::string absFileName = ZTModelLib::findDataFile(fileName, options, ZTPath());
    // absFileName may be switched to the cache file later. This keeps the source path for the
    // fallback, the messages and the name put on the image.
    const std::string originalFileName = absFileName;
    if (!osgDB::fileExists(absFileName)) {
        ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Cannot find image file \"" << fileName << "\"");
        return ReadResult::FILE_NOT_FOUND;
    }

    // Nothing is decoded, for the cache or for the caller, that the
    // renderer's texture limit cannot use.
    const TextureLimit limit = textureLimit(options);
    // Kept for the whole call: it also gates the cache build, and the read step uses it again
    // instead of examining the source twice.
    Precheck sourceCheck = checkBeforeDecoding(absFileName, originalFileName, limit, options);
    if (sourceCheck.what == Precheck::Refused) return ReadResult(sourceCheck.refusal);

    const ZTReaderWriterOptions* zopt = dynamic_cast<const ZTReaderWriterOptions*>(options);
    const int hint = zopt ? zopt->getLoadOriginHint() : 0;
    // Besides the cache file, this also decides whether mipmaps are computed for an uncompressed
    // image at the end. Load hints 3 to 5 and the extensions "dds" and "gz" are left out of both.
    const bool useCache =
        cacheWanted && !(zopt && hint >= 3 && hint <= 5) && extension != "dds" && extension != "gz";

    ErrorReportContext errorContext(std::map<std::string, std::string>{});
    if (zopt && zopt->getModelData()) errorContext.addFromMap(zopt->getModelData()->errorContext());

    // No cache file without a cache directory, in the root folder, or
    // without a hash (every such source would share "//.cache.dds").
    std::string cacheFileName;
    if (useCache && !settings.cacheDir.empty()) {
        const std::string relative = osgDB::getPathRelative(osgDB::getPathRoot(absFileName), absFileName);
        cacheFileName = settings.cacheDir + "/" + relative;
        if (osgDB::fileExists(absFileName)) {
            FileHashCache& hashes = FileHashCache::instance();
            std::string hash;
            // A known path skips reading the whole file for its hash. No lock is held between
            // lookup and insert, so two threads may both compute it; the second insert then
            // changes nothing.
            if (std::optional<std::string> known = hashes.lookup(absFileName)) {
                hash = *known;
            } else {
                try {
                    hash = ZTBinaryFile(ZTPath(absFileName)).computeHash();
                } catch (const zt_io_exception& e) {
                    ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Modelregistry::failed to compute filehash '"
                                                    << absFileName << "' " << e.getFormattedMessage());
                    hash.clear();
                }
            }
            if (!hash.empty()) {
                hashes.insert(absFileName, hash);
                const std::string other = hashes.firstPathWithHash(hash);
                if (!other.empty() && other != absFileName)
                    ZT_LOG(ZT_IO, ZT_DEBUG, " Already have " << hash << " : " << other << " not " << absFileName);
                // Named by content, so equal files at different paths share one cache file. A hash
                // starting with "ab" goes into the subfolder "ab", which spreads the files over
                // many folders.
                cacheFileName = settings.cacheDir + "/" + hash.substr(0, 2) + "/" + hash + ".cache.dds";
            } else {
                cacheFileName.clear();
            }
        } else {
            cacheFileName += "." + hex(ZTPath(absFileName).modTime()) + ".cache.dds";
        }
    }

    // A source in the Reduced state is kept out, because building its cache file would decode it
    // in full. An existing cache file is used without a build; if there is none and the build
    // fails, absFileName stays on the source.
    if (useCache && !cacheFileName.empty() && sourceCheck.what == Precheck::Decode) {
        if (osgDB::fileExists(cacheFileName) ||
            buildCacheFile(absFileName, cacheFileName, options, zopt, settings))
            absFileName = cacheFileName;
    }

    // Returns false only when memory runs out. A refusal or a failed load returns true with the
    // error in result, so that the caller can still try the source after a bad cache file.
    auto read = [&](const std::string& path, ReadResult& result) {
        // The cache file gets a check of its own: it may be larger than the options' limit, since
        // it was sized by the render features.
        const Precheck check = path == originalFileName ? sourceCheck
                                                  : checkBeforeDecoding(path, path, limit, options);
        if (check.what == Precheck::Refused) {
            result = ReadResult(check.refusal);
            return true;
        }
        if (check.what == Precheck::Reduced) {
            result = ReadResult(check.image.get(), ReadResult::FILE_LOADED);
            return true;
        }
        ZTThreadFlagGuard flag;
        try {
            result = osgDB::Registry::instance()->readImageImplementation(path, options);
        } catch (const std::bad_alloc&) {
            reportFailure(Error::OutOfMemory, Failure::ThreeDModelLoad, "Out of memory loading texture",
                          zt_location(path));
            return false;
        }
        return true;
    };
    ReadResult result;
    if (!read(absFileName, result)) return ReadResult::INSUFFICIENT_MEMORY_TO_LOAD;
    if (absFileName != originalFileName && !(loaded(result) && result.validImage())) {
        // A damaged or unreadable cache file: the source still reads.
        ZT_LOG(ZT_IO, ZT_DEV_WARN, "Cannot read texture cache file " << absFileName << "; reading " << originalFileName);
        absFileName = originalFileName;
        if (!read(absFileName, result)) return ReadResult::INSUFFICIENT_MEMORY_TO_LOAD;
    }

    if (loaded(result) && result.validImage()) {
        osg::ref_ptr<osg::Image> image = result.getImage();
        if (image->getFileName() != originalFileName) {
            // The image read may already be in the object cache, handed to
            // other loads on other threads: it is not changed, the name goes
            // on a copy of its own.
            image = new osg::Image(*image, osg::CopyOp::SHALLOW_COPY);
            image->setFileName(originalFileName);
            // Each time the image is replaced it is wrapped again with the old status, so the
            // caller still sees whether it came from the object cache.
            result = ReadResult(image.get(), result.status());
        }
        std::string refusal;
        // Runs after the renaming, so that a level cut from the image inherits the source's name.
        osg::ref_ptr<osg::Image> fitted = fitTextureLimit(image.get(), limit, originalFileName, refusal);
        if (!fitted) return ReadResult(refusal);
        if (fitted != image) {
            image = fitted;
            result = ReadResult(image.get(), result.status());
        }
        // Images that already have mipmaps, as cache files normally do, or that are compressed
        // pass through unchanged. Sides that are not powers of two only cause a warning, and the
        // image is returned without mipmaps.
        if (useCache && !image->isMipmap() && !image->isCompressed()) {
            if (ImageUtils::isPowerOfTwo(image)) {
                osg::ref_ptr<osg::Image> mipmapped = effect::computeMipmap(image.get(), AVERAGE);
                result = ReadResult(mipmapped.get(), result.status());
                ZT_LOG(ZT_IO, ZT_DEBUG, "Created zt mipmaps DDS for " << absFileName);
            } else {
                ZT_LOG(ZT_IO, ZT_DEV_WARN, "mipmapping: texture size not a power-of-two: " << image->getFileName());
            }
        }
        ZT_LOG(ZT_IO, ZT_BULK,
               (result.status() == ReadResult::FILE_LOADED_FROM_CACHE ? "Returning cached image " : "Reading image ")
                   << "\"" << result.getImage()->getFileName() << "\"");
        return result;
    }
    // Reached when the source itself gave no valid image; its result goes back as it is, with the
    // reader's status and message.
    ZT_LOG(ZT_IO, ZT_DEV_WARN, "Image loading failed:" << result.message());
    return result;
}

} // namespace zentor
