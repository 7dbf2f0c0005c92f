#include <zentor/scene/model/ImageReader.hxx>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <osg/Texture>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ImageProcessor>
#include <osgDB/Registry>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/io/ztfile.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/scene/material/mipmap.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ImageUtils.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

// ---- file hash cache ---------------------------------------------------------------

FileHashCache::FileHashCache(std::size_t capacity) : _capacity(capacity) {}

FileHashCache& FileHashCache::instance()
{
    static FileHashCache cache;
    return cache;
}

std::optional<std::string> FileHashCache::lookup(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto it = _entries.find(path);
    if (it == _entries.end()) return std::nullopt;
    _recency.splice(_recency.begin(), _recency, it->second.position);
    return it->second.hash;
}

void FileHashCache::evictOldest()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_recency.empty()) return;
    _entries.erase(_recency.back());
    _recency.pop_back();
}

void FileHashCache::insert(const std::string& path, const std::string& hash)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_entries.count(path)) return;
    if (_entries.size() >= _capacity) evictOldest();
    _recency.push_front(path);
    _entries.emplace(path, Entry{hash, _recency.begin()});
}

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

const effect::MipmapControl AVERAGE(effect::MIPMAP_AVERAGE, effect::MIPMAP_AVERAGE, effect::MIPMAP_AVERAGE,
                                    effect::MIPMAP_AVERAGE);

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
    static std::atomic<unsigned> counter{0};
    std::ostringstream os;
    os << cacheFileName << "." << getpid() << "-" << std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000
       << "-" << counter++ << ".tmp.dds";
    return os.str();
}

struct CacheSettings {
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
    ReadResult source = osgDB::Registry::instance()->readImageImplementation(absFileName, options);
    if (!source.validImage()) return false;
    osg::ref_ptr<osg::Image> image = source.getImage();

    const bool translucent = image->isImageTranslucent();
    bool toCache = translucent ? settings.convertTransparent : settings.convertOpaque;
    bool normalizedTexture = false;
    int width = image->s(), height = image->t();

    const unsigned int bits = image->getPixelSizeInBits();
    if (bits <= 16) {
        ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Ignoring " << absFileName
                                        << " for inclusion into the texture cache because pixel density too low at "
                                        << bits << " bits per pixel");
        toCache = false;
    }
    if (zopt) {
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
    if (width < 4 || height < 4) {
        ZT_LOG(ZT_IO, ZT_DEV_WARN, absFileName << " too small " << width << "," << height);
        return false;
    }

    std::string temporary;
    try {
        // osgDB loads a plug-in on first use; threads that race to that first
        // use can see a write fail, so the DDS plug-in is loaded once first.
        static std::once_flag ddsLoaded;
        std::call_once(ddsLoaded, [] { osgDB::Registry::instance()->getReaderWriterForExtension("dds"); });
        ZTPath(cacheFileName).create_dir(0755);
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
            ZT_LOG(ZT_IO, ZT_DEBUG, "Creating " << int(format) << " for " << absFileName);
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
        const bool renamed = written.success() && std::rename(temporary.c_str(), cacheFileName.c_str()) == 0;
        if (!renamed) {
            std::remove(temporary.c_str());
            ZT_LOG(ZT_IO, ZT_DEV_WARN, "Cannot write texture cache file " << cacheFileName << " for " << absFileName
                                           << (written.success() ? ": rename failed" : ": " + written.message()));
            return false;
        }
        if (FILE* index = std::fopen((settings.cacheDir + "/cache-index.txt").c_str(), "a")) {
            std::fprintf(index, "%s, %s\n", absFileName.c_str(), cacheFileName.c_str());
            std::fclose(index);
        }
        return true;
    } catch (...) {
        if (!temporary.empty()) std::remove(temporary.c_str());
        ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Exception processing " << absFileName << " may be corrupted");
        return false;
    }
}

bool loaded(const ReadResult& rr)
{
    return rr.status() == ReadResult::FILE_LOADED || rr.status() == ReadResult::FILE_LOADED_FROM_CACHE;
}

} // namespace

osgDB::ImageProcessor* ImageReader::imageProcessor()
{
    static osg::ref_ptr<osgDB::ImageProcessor> processor;
    static std::once_flag once;
    std::call_once(once, [] { processor = osgDB::Registry::instance()->getImageProcessor(); });
    return processor.get();
}

ReadResult ImageReader::readImage(const std::string& fileName, const osgDB::Options* options)
{
    ZTRenderFeatures* features = ZTRenderFeatures::instance();
    CacheSettings settings;
    settings.maxSize = std::max(features->getMaxTextureSize(), 2048);
    const bool cacheWanted = features->getTextureCacheActive();
    settings.convertOpaque = features->getTextureCacheCompress();
    settings.convertTransparent = features->getTextureCacheCompressTransparent();
    settings.cacheDir = features->getTextureCachePath().utf8Str();
    imageProcessor();

    const std::string extension = osgDB::getFileExtension(fileName);
    std::string absFileName = ZTModelLib::findDataFile(fileName, options, ZTPath());
    const std::string originalFileName = absFileName;
    if (!osgDB::fileExists(absFileName)) {
        ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Cannot find image file \"" << fileName << "\"");
        return ReadResult::FILE_NOT_FOUND;
    }

    const ZTReaderWriterOptions* zopt = dynamic_cast<const ZTReaderWriterOptions*>(options);
    const int hint = zopt ? zopt->getLoadOriginHint() : 0;
    const bool useCache =
        cacheWanted && !(zopt && hint >= 3 && hint <= 5) && extension != "dds" && extension != "gz";

    ErrorReportContext errorContext(std::map<std::string, std::string>{});
    if (zopt && zopt->getModelData()) errorContext.addFromMap(zopt->getModelData()->errorContext());

    // No cache file without a cache directory (it would land under "/") or
    // without a hash (every such source would share "//.cache.dds").
    std::string cacheFileName;
    if (useCache && !settings.cacheDir.empty()) {
        const std::string relative = osgDB::getPathRelative(osgDB::getPathRoot(absFileName), absFileName);
        cacheFileName = settings.cacheDir + "/" + relative;
        if (osgDB::fileExists(absFileName)) {
            FileHashCache& hashes = FileHashCache::instance();
            std::string hash;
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
                cacheFileName = settings.cacheDir + "/" + hash.substr(0, 2) + "/" + hash + ".cache.dds";
            } else {
                cacheFileName.clear();
            }
        } else {
            cacheFileName += "." + hex(ZTPath(absFileName).modTime()) + ".cache.dds";
        }
    }

    if (useCache && !cacheFileName.empty()) {
        if (osgDB::fileExists(cacheFileName) ||
            buildCacheFile(absFileName, cacheFileName, options, zopt, settings))
            absFileName = cacheFileName;
    }

    auto read = [&](const std::string& path, ReadResult& result) {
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
            result = ReadResult(image.get(), result.status());
        }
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
    ZT_LOG(ZT_IO, ZT_DEV_WARN, "Image loading failed:" << result.message());
    return result;
}

} // namespace zentor
