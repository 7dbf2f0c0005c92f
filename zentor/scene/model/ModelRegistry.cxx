// The model registry: per-extension node callbacks, the AC fallback of
// missing XML models, failure reports, and the process-wide start-up of the
// osgDB registry (default options, shared state, the read-file callback).
#include <zentor/scene/model/ModelRegistry.hxx>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/SharedStateManager>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/scene/model/ImageReader.hxx>
#include <zentor/scene/model/ReaderWriterXML.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

// The message of whatever a load threw.
std::string describeCurrentException()
{
    try {
        throw;
    } catch (const zt_throwable& e) {
        return e.getFormattedMessage();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Whether the name reaches into an archive ("Tiles/x.zip/a.png"): the
// image reader looks for plain files only, osgDB opens the archive.
bool namesArchiveEntry(const std::string& fileName, const osgDB::Options* options)
{
    for (const std::string& ext : osgDB::Registry::instance()->getArchiveExtensions()) {
        const auto pos = fileName.find("." + ext + "/");
        if (pos != std::string::npos &&
            !ZTModelLib::findDataFile(fileName.substr(0, pos + ext.size() + 1), options).empty())
            return true;
    }
    return false;
}

// The real path of the file a load of this name reads; the name itself
// when no file is found.
std::string fileBeingReadKey(const std::string& fileName, const osgDB::Options* options)
{
    const std::string found = osgDB::findDataFile(fileName, options, osgDB::CASE_SENSITIVE);
    if (found.empty()) return fileName;
    char* real = ::realpath(found.c_str(), nullptr);
    if (!real) return found;
    std::string key = real;
    std::free(real);
    return key;
}

// A file a node load on this thread is reading. Its real path (by name when
// no file is found) is looked up only once a load starts below it: most
// reads load nothing further (a tile, an ocean tile's index file, a page of
// the paged earth) and need no look-up at all.
struct FileRead {
    std::string name;
    osg::ref_ptr<const osgDB::Options> options;
    std::string key;
    bool keyed = false;

    const std::string& realKey()
    {
        if (!keyed) {
            key = fileBeingReadKey(name, options.get());
            keyed = true;
        }
        return key;
    }
};

// The files this thread's node loads are reading, outermost first. Each
// thread has its own: the pager threads read on their own stacks.
thread_local std::vector<FileRead> t_filesBeingRead;

// One node load on this thread while it lasts; refused when the file is
// already being read further up (it names itself, under any name, or names a
// file that names it), which would read it again without end.
class FileBeingRead {
public:
    FileBeingRead(const std::string& fileName, const osgDB::Options* options)
    {
        FileRead read{fileName, options, std::string(), false};
        if (!t_filesBeingRead.empty()) {
            const std::string& key = read.realKey();
            for (FileRead& outer : t_filesBeingRead)
                if (outer.realKey() == key) _again = true;
        }
        if (_again)
            _key = read.key;
        else
            t_filesBeingRead.push_back(std::move(read));
    }
    ~FileBeingRead()
    {
        if (!_again) t_filesBeingRead.pop_back();
    }
    FileBeingRead(const FileBeingRead&) = delete;
    FileBeingRead& operator=(const FileBeingRead&) = delete;
    bool again() const { return _again; }
    // The real path of a file read again.
    const std::string& key() const { return _key; }

private:
    std::string _key;
    bool _again = false;
};

// Start-up of the osgDB side, once per process: default options that cache
// everything, shared static state, and the registry as the read-file callback.
void installInOsgDB(ModelRegistry* registry)
{
    osgDB::Registry* osgRegistry = osgDB::Registry::instance();
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    osgRegistry->setOptions(options.get());
    // Static and unspecified textures and state sets.
    osgRegistry->getOrCreateSharedStateManager()->setShareMode(
        osgDB::SharedStateManager::SHARE_STATIC_TEXTURES |
        osgDB::SharedStateManager::SHARE_UNSPECIFIED_TEXTURES |
        osgDB::SharedStateManager::SHARE_STATIC_STATESETS |
        osgDB::SharedStateManager::SHARE_UNSPECIFIED_STATESETS);
    osgRegistry->setReadFileCallback(registry);
}

} // namespace

ModelRegistry::ModelRegistry() : _defaultCallback(new DefaultCallback("")) {}

ModelRegistry::~ModelRegistry() = default;

ModelRegistry* ModelRegistry::instance()
{
    static osg::ref_ptr<ModelRegistry> registry;
    static std::once_flag once;
    std::call_once(once, [] {
        registry = new ModelRegistry;
        installInOsgDB(registry.get());
    });
    return registry.get();
}

void ModelRegistry::registerImageCallback(const std::string& extension,
                                          osgDB::ReadFileCallback* callback)
{
    osg::ref_ptr<osgDB::ReadFileCallback> keep = callback; // released when not kept
    _imageCallbacks.emplace(extension, keep);
}

void ModelRegistry::registerNodeCallback(const std::string& extension,
                                         osgDB::ReadFileCallback* callback)
{
    osg::ref_ptr<osgDB::ReadFileCallback> keep = callback;
    _nodeCallbacks.emplace(extension, keep);
}

osgDB::ReadFileCallback* ModelRegistry::getNodeCallback(const std::string& extension) const
{
    auto it = _nodeCallbacks.find(extension);
    return it == _nodeCallbacks.end() ? nullptr : it->second.get();
}

ReadResult ModelRegistry::readImage(const std::string& fileName, const osgDB::Options* options)
{
    try {
        auto it = _imageCallbacks.find(osgDB::getFileExtension(fileName));
        if (it != _imageCallbacks.end() && it->second.valid())
            return it->second->readImage(fileName, options);
        if (namesArchiveEntry(fileName, options))
            return osgDB::Registry::instance()->readImageImplementation(fileName, options);
        return ImageReader::readImage(fileName, options);
    } catch (...) {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            alertOutOfMemory(fileName);
        } catch (...) {
        }
        try {
            const std::string message = describeCurrentException();
            reportFailure(Error::BadData, Failure::LoadingTexture,
                          "Failed to load image:" + message, zt_location(fileName));
            return ReadResult(message);
        } catch (...) {
            return ReadResult(ReadResult::ERROR_IN_READING_FILE);
        }
    }
}

ReadResult ModelRegistry::readNode(const std::string& fileName, const osgDB::Options* options)
{
    if (fileName.empty()) return ReadResult(ReadResult::FILE_NOT_HANDLED);

    ErrorReportContext context(std::map<std::string, std::string>{});
    const ReadFailureReport report{Failure::ThreeDModelLoad, "Failed to load 3D model:", fileName};
    return guardedRead(report, [&] {
        if (auto zopts = dynamic_cast<const ZTReaderWriterOptions*>(options)) {
            if (const ZTModelData* data = zopts->getModelData())
                context.addFromMap(data->errorContext());
            context.addFromMap(zopts->getErrorContext());
        }
        return readNodeUnguarded(fileName, options);
    });
}

ReadResult ModelRegistry::readNodeUnguarded(const std::string& fileName,
                                            const osgDB::Options* options)
{
    // Logged as readNode's, which this is the body of.
    static const char* const function = "zentor::ModelRegistry::readNode";
    const FileBeingRead reading(fileName, options);
    if (reading.again()) {
        const std::string message = "Refused to read " + fileName +
                                    ": the load comes back to a file it is reading (" +
                                    reading.key() + ")";
        ztLogRefusalAt(ZT_IO, reading.key(), message, __FILE__, __LINE__, function);
        return ReadResult(message);
    }

    osgDB::ReadFileCallback* callback = getNodeCallback(osgDB::getFileExtension(fileName));
    // osgDB hands "ok.XML" to the XML reader, which reads it as the wrapper it
    // is: it takes the wrapper's chain (no cache, no optimiser), not the
    // default one. Other extensions keep their case.
    if (!callback && isWrapperFileName(fileName)) callback = getNodeCallback("xml");
    if (!callback) callback = _defaultCallback.get();
    ReadResult result = callback->readNode(fileName, options);
    if (result.validNode()) return result;

    // A missing XML model under Models/ may exist as an AC model.
    if (strutils::endsWith(fileName, ".xml") && strutils::startsWith(fileName, "Models/")) {
        osgDB::ReadFileCallback* acCallback = getNodeCallback("ac");
        if (acCallback) {
            const std::string acName = fileName.substr(0, fileName.rfind('.')) + ".ac";
            result = acCallback->readNode(acName, options);
            if (result.validNode()) {
                if (ztlog().wouldLog(ZT_IO, ZT_DEV_WARN, __FILE__, __LINE__, function))
                    ztlog().log(ZT_IO, ZT_DEV_WARN, __FILE__, __LINE__, function,
                                "Couldn't find XML model, found via .AC instead:" + acName);
                return result;
            }
        }
    }
    return result;
}

// ---- the error boundary -------------------------------------------------------

void alertOutOfMemory(const std::string& fileName) noexcept
{
    try {
        ZT_LOG(ZT_IO, ZT_ALERT, "Out of memory reading " << fileName << ": the read failed, going on without it");
    } catch (...) {
        // No memory for the message either.
    }
}

namespace registry_detail {

ReadResult failedReadResult(const ReadFailureReport& report) noexcept
{
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            alertOutOfMemory(report.fileName);
            if (report.outOfMemoryText) {
                reportFailure(Error::OutOfMemory, report.type, report.outOfMemoryText,
                              zt_location(report.fileName));
                return ReadResult(ReadResult::INSUFFICIENT_MEMORY_TO_LOAD);
            }
        } catch (const zt_throwable& e) {
            if (report.thrownLocation) {
                const std::string message = e.getFormattedMessage();
                reportFailure(Error::BadData, report.type, report.prefix + message, e.getLocation());
                return ReadResult(message);
            }
        } catch (...) {
        }
        const std::string message = describeCurrentException();
        reportFailure(Error::BadData, report.type, report.prefix + message,
                      zt_location(report.fileName));
        return ReadResult(message);
    } catch (...) {
        // Out of memory again while reporting: the failure stays without a
        // report rather than leave the entry.
        return ReadResult(ReadResult::ERROR_IN_READING_FILE);
    }
}

void reportFailedResult(const ReadFailureReport& report, const ReadResult& result) noexcept
{
    try {
        reportFailure(Error::BadData, report.type, report.prefix + result.message(),
                      zt_location(report.fileName));
    } catch (...) {
    }
}

} // namespace registry_detail

// ---- OptionsReadFileCallback ------------------------------------------------

namespace {
// The callback installed in the osgDB registry, unless it is the caller.
osgDB::ReadFileCallback* installedCallback(const osgDB::ReadFileCallback* self)
{
    osgDB::ReadFileCallback* cb = osgDB::Registry::instance()->getReadFileCallback();
    return cb == self ? nullptr : cb;
}
} // namespace

OptionsReadFileCallback::~OptionsReadFileCallback() = default;

ReadResult OptionsReadFileCallback::openArchive(const std::string& filename,
                                                osgDB::ReaderWriter::ArchiveStatus status,
                                                unsigned int indexBlockSizeHint,
                                                const osgDB::Options* options)
{
    if (auto cb = installedCallback(this))
        return cb->openArchive(filename, status, indexBlockSizeHint, options);
    return osgDB::ReadFileCallback::openArchive(filename, status, indexBlockSizeHint, options);
}

#define ZT_FORWARD_READ(NAME)                                                            \
    ReadResult OptionsReadFileCallback::NAME(const std::string& filename,                \
                                             const osgDB::Options* options)              \
    {                                                                                    \
        if (auto cb = installedCallback(this)) return cb->NAME(filename, options);       \
        return osgDB::ReadFileCallback::NAME(filename, options);                         \
    }

ZT_FORWARD_READ(readObject)
ZT_FORWARD_READ(readImage)
ZT_FORWARD_READ(readHeightField)
ZT_FORWARD_READ(readNode)
ZT_FORWARD_READ(readShader)

#undef ZT_FORWARD_READ

} // namespace zentor
