// The model registry: the read-file callback of the whole process.
//
// Every node and image load that goes through osgDB reaches ModelRegistry,
// installed at start-up as the osgDB registry's read-file callback. A node
// load goes to the ModelRegistryCallback registered for the file's extension
// (case-sensitive, but a wrapper's "xml" in any case), or to the default
// callback; an image load goes to the image reader with its texture cache.
// A node load that comes back, on its own thread, to a file it is reading is
// refused with a message.
//
// A ModelRegistryCallback is put together from five policies:
//
//   process     process(node, name, options) -> node       (axis rotation, texture names)
//   cache       find(name, options) -> node or null (a reference of its own);
//               addToCache(name, options, node)            (the osgDB object cache)
//   optimise    optimize(node, name, options) -> node      (osgUtil::Optimizer, effects)
//   substitute  substitute(name, options) -> name or ""    (".osg" twin, tile archives)
//   BVH         buildBVH(name, node)                       (bounding-volume trees)
//
// and registered for an extension by a static ModelRegistryCallbackProxy:
//
//   ModelRegistryCallbackProxy<ModelRegistryCallback<DefaultProcessPolicy, NoCachePolicy,
//       NoOptimizePolicy, NoSubstitutePolicy, BuildGroupBVHPolicy>> g_bqxCallback("bqx");
//
// The maps are filled during static initialisation and only read afterwards;
// the callbacks hold constant data only, so loads on several threads share
// them without a lock.
#pragma once

#include <map>
#include <string>

#include <osg/Node>
#include <osg/ref_ptr>
#include <osgDB/FileNameUtils>
#include <osgDB/Options>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>

namespace osgTerrain {
class TerrainTechnique;
}

namespace zentor {

class ZTReaderWriterOptions;

// ---- the error boundary of a read entry ------------------------------------
//
// Every read that osgDB or the database pager starts enters the library
// through one of three read-file callbacks: ModelRegistry::readNode, the
// tile details (ZTTileDetailsCallback) and the deferred STG contents
// (ReaderWriterSTG's DelayLoadReadFileCallback). Nothing may escape them: an
// exception thrown into the pager's thread ends the program. Each runs its
// body through guardedRead, which turns whatever the body throws, of any
// type, into a failed ReadResult and one failure report, and reports a
// result without a node the same way.
//
//   const ReadFailureReport report{Failure::ThreeDModelLoad, "Failed to load 3D model:", fileName};
//   return guardedRead(report, [&] { return readNodeUnguarded(fileName, options); });

// How an entry reports a read that failed. The texts are the entry's own
// messages; the failure's location is the file name (line and column -1).
struct ReadFailureReport {
    FailureType type;
    // Put before the exception's message, or the result's, in the report.
    const char* prefix;
    const std::string& fileName;
    // With a text, std::bad_alloc is reported as out of memory with this text
    // alone and gives INSUFFICIENT_MEMORY_TO_LOAD; without, it is reported
    // like any other exception.
    const char* outOfMemoryText = nullptr;
    // A zt_throwable is reported at its own location instead of the file's.
    bool thrownLocation = false;
};

// Alerts that reading the file ran out of memory and the read failed
// (the program goes on without it). Never throws.
void alertOutOfMemory(const std::string& fileName) noexcept;

namespace registry_detail {
// The result of the exception being handled, after its report: the
// message of a zt_throwable or std::exception, "unknown exception" for any
// other type. Called only inside a catch block; never throws.
osgDB::ReaderWriter::ReadResult failedReadResult(const ReadFailureReport& report) noexcept;
// Reports a result without a node: the prefix and the result's message.
void reportFailedResult(const ReadFailureReport& report,
                        const osgDB::ReaderWriter::ReadResult& result) noexcept;
} // namespace registry_detail

// Runs the read and gives its result; nothing it throws gets past. A result
// without a node, thrown or returned, has been reported once.
template <typename Read>
osgDB::ReaderWriter::ReadResult guardedRead(const ReadFailureReport& report, Read&& read) noexcept
{
    using Result = osgDB::ReaderWriter::ReadResult;
    Result result(Result::FILE_NOT_HANDLED);
    try {
        result = read();
        if (result.validNode()) return result;
    } catch (...) {
        return registry_detail::failedReadResult(report);
    }
    registry_detail::reportFailedResult(report, result);
    return result;
}

class ModelRegistry : public osgDB::ReadFileCallback {
public:
    // The one registry, made on first use (thread-safe); released at exit.
    static ModelRegistry* instance();

    // The first registration for an extension stays in force.
    void registerImageCallback(const std::string& extension, osgDB::ReadFileCallback* callback);
    void registerNodeCallback(const std::string& extension, osgDB::ReadFileCallback* callback);

    // Never throw: a failure of the reader, of the effect step or of hashing
    // becomes the result's error and is reported like any failed load.
    osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName,
                                              const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName,
                                             const osgDB::Options* options) override;

    // The callback that serves an extension (null when there is none); the
    // default callback serves every extension without one.
    osgDB::ReadFileCallback* getNodeCallback(const std::string& extension) const;
    osgDB::ReadFileCallback* getDefaultCallback() const { return _defaultCallback.get(); }

    ModelRegistry();

protected:
    ~ModelRegistry() override;

private:
    osgDB::ReaderWriter::ReadResult readNodeUnguarded(const std::string& fileName,
                                                      const osgDB::Options* options);

    using CallbackMap = std::map<std::string, osg::ref_ptr<osgDB::ReadFileCallback>>;
    CallbackMap _imageCallbacks;
    CallbackMap _nodeCallbacks;
    osg::ref_ptr<osgDB::ReadFileCallback> _defaultCallback;
};

// A read-file callback for reader options: sends every load back through the
// osgDB registry's installed callback (the model registry), or runs osgDB's
// own implementation when none is installed.
class OptionsReadFileCallback : public osgDB::ReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult openArchive(const std::string& filename,
                                                osgDB::ReaderWriter::ArchiveStatus status,
                                                unsigned int indexBlockSizeHint,
                                                const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readObject(const std::string& filename,
                                               const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readImage(const std::string& filename,
                                              const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readHeightField(const std::string& filename,
                                                    const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readNode(const std::string& filename,
                                             const osgDB::Options* options) override;
    osgDB::ReaderWriter::ReadResult readShader(const std::string& filename,
                                               const osgDB::Options* options) override;

protected:
    ~OptionsReadFileCallback() override;
};

// ---- policies -------------------------------------------------------------

// Names the textures that have none after their image's file name.
class DefaultProcessPolicy {
public:
    explicit DefaultProcessPolicy(const std::string& extension);
    osg::ref_ptr<osg::Node> process(osg::Node* node, const std::string& filename,
                       const osgDB::Options* options);
};

class NoCachePolicy {
public:
    explicit NoCachePolicy(const std::string&) {}
    osg::ref_ptr<osg::Node> find(const std::string&, const osgDB::Options*) { return nullptr; }
    void addToCache(const std::string&, const osgDB::Options*, osg::Node*) {}
};

// The osgDB object cache, keyed by the name and the options that change what
// the effect step makes of a model (see modelCacheKey).
class DefaultCachePolicy {
public:
    explicit DefaultCachePolicy(const std::string& extension);
    osg::ref_ptr<osg::Node> find(const std::string& fileName, const osgDB::Options* options);
    void addToCache(const std::string& fileName, const osgDB::Options* options, osg::Node* node);
};

// The object cache key of a model: the name, and for reader options that
// make effects the effect switches, the material name and the default effect.
std::string modelCacheKey(const std::string& fileName, const osgDB::Options* options);

class NoOptimizePolicy {
public:
    explicit NoOptimizePolicy(const std::string&) {}
    osg::ref_ptr<osg::Node> optimize(osg::Node* node, const std::string&, const osgDB::Options*)
    {
        return node;
    }
};

// osgUtil::Optimizer with the stored option bits, then static data variance
// and texture compression for the model's textures.
class OptimizeModelPolicy {
public:
    // FLATTEN_STATIC_TRANSFORMS | SHARE_DUPLICATE_STATE | MERGE_GEOMETRY | INDEX_MESH
    static constexpr unsigned int kDefaultOptions = 0x40031;

    explicit OptimizeModelPolicy(const std::string& extension);
    osg::ref_ptr<osg::Node> optimize(osg::Node* node, const std::string& fileName,
                        const osgDB::Options* options);
    unsigned int getOptimizerOptions() const { return _osgOptions; }

protected:
    unsigned int _osgOptions;
};

class NoSubstitutePolicy {
public:
    explicit NoSubstitutePolicy(const std::string&) {}
    std::string substitute(const std::string&, const osgDB::Options*) { return {}; }
};

// The ".osg" file of the same name, when the data path has one.
class OSGSubstitutePolicy {
public:
    explicit OSGSubstitutePolicy(const std::string&) {}
    std::string substitute(const std::string& name, const osgDB::Options* options);
};

// ....zip/<tile>_root_L0_X0_Y0/<file> of a tq_ tile database is read as
// ....zip/<file>.
class ArchiveSubstitutePolicy {
public:
    explicit ArchiveSubstitutePolicy(const std::string&) {}
    std::string substitute(const std::string& name, const osgDB::Options* options);
};

class BuildLeafBVHPolicy {
public:
    explicit BuildLeafBVHPolicy(const std::string&) {}
    void buildBVH(const std::string& fileName, osg::Node* node);
};

class BuildGroupBVHPolicy {
public:
    explicit BuildGroupBVHPolicy(const std::string&) {}
    void buildBVH(const std::string& fileName, osg::Node* node);
};

class NoBuildBVHPolicy {
public:
    explicit NoBuildBVHPolicy(const std::string&) {}
    void buildBVH(const std::string& fileName, osg::Node* node);
};

// ---- the load chain -------------------------------------------------------

namespace registry_detail {
// True unless the options' "Zentor::BOUNDINGVOLUMES" is exactly "OFF".
bool buildsBoundingVolumes(const osgDB::Options* options);
// Where a missing file is looked for: the name itself when it names a ".zip"
// already, else Models/Foo/bar.ac -> Models/Foo.zip/bar.ac.
std::string archivePathFor(const std::string& fileName);
// The archive attempt of loadUsingReaderWriter, after the message has been
// logged: reads the archive path through osgDB with archive caching.
osgDB::ReaderWriter::ReadResult readFromArchive(const std::string& archivePath,
                                                const osgDB::Options* options);
// Builds the message "Looking for file ... in archive path ...".
std::string archiveLookupMessage(const std::string& fileName, const std::string& archivePath);
// The qualified name of a member of a class template instance with the
// template arguments spelled out: "zentor::ModelRegistryCallback<P>::f"
// with P = zentor::DefaultProcessPolicy gives
// "zentor::ModelRegistryCallback<zentor::DefaultProcessPolicy>::f".
// `pretty` is the compiler's __PRETTY_FUNCTION__.
std::string spelledFunctionName(const char* qualifiedName, const char* pretty);
} // namespace registry_detail

template <typename ProcessPolicy, typename CachePolicy, typename OptimizePolicy,
          typename SubstitutePolicy, typename BVHPolicy>
class ModelRegistryCallback : public osgDB::ReadFileCallback {
public:
    explicit ModelRegistryCallback(const std::string& extension)
        : _processPolicy(extension), _cachePolicy(extension), _optimizePolicy(extension),
          _substitutePolicy(extension), _bvhPolicy(extension)
    {
    }

    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName,
                                             const osgDB::Options* opt) override
    {
        using Result = osgDB::ReaderWriter::ReadResult;
        if (osg::ref_ptr<osg::Node> cached = _cachePolicy.find(fileName, opt))
            return Result(cached.get(), Result::FILE_LOADED);

        osg::ref_ptr<osg::Node> optimizedNode;
        const std::string otherFileName = _substitutePolicy.substitute(fileName, opt);
        if (!otherFileName.empty()) {
            Result res = loadUsingReaderWriter(otherFileName, opt);
            if (res.validNode()) {
                osg::ref_ptr<osg::Node> processed =
                    _processPolicy.process(res.getNode(), otherFileName, opt);
                optimizedNode = _optimizePolicy.optimize(processed.get(), otherFileName, opt);
            }
        }
        if (!optimizedNode.valid()) {
            Result res = loadUsingReaderWriter(fileName, opt);
            if (!res.validNode()) return res;
            osg::ref_ptr<osg::Node> processed = _processPolicy.process(res.getNode(), fileName, opt);
            optimizedNode = _optimizePolicy.optimize(processed.get(), fileName, opt);
        }
        if (!optimizedNode.valid())
            return Result(Result::ERROR_IN_READING_FILE);
        if (registry_detail::buildsBoundingVolumes(opt))
            _bvhPolicy.buildBVH(fileName, optimizedNode.get());
        _cachePolicy.addToCache(fileName, opt, optimizedNode.get());
        return Result(optimizedNode.get(), Result::FILE_LOADED);
    }

    static osgDB::ReaderWriter::ReadResult loadUsingReaderWriter(const std::string& fileName,
                                                                 const osgDB::Options* opt)
    {
        using Result = osgDB::ReaderWriter::ReadResult;
        osgDB::Registry* registry = osgDB::Registry::instance();
        osgDB::ReaderWriter* rw =
            registry->getReaderWriterForExtension(osgDB::getFileExtension(fileName));
        if (!rw) return Result(Result::FILE_NOT_HANDLED);
        Result res = rw->readNode(fileName, opt);
        if (res.status() != Result::FILE_NOT_FOUND) return res;

        const std::string archivePath = registry_detail::archivePathFor(fileName);
        ZT_FUNCTION_NAME_DECL(qualified);
        // Lives until exit, as the log's function names must.
        static const std::string function =
            registry_detail::spelledFunctionName(qualified.text, __PRETTY_FUNCTION__);
        if (ztlog().wouldLog(ZT_IO, ZT_DEBUG, __FILE__, __LINE__, function.c_str()))
            ztlog().log(ZT_IO, ZT_DEBUG, __FILE__, __LINE__, function.c_str(),
                        registry_detail::archiveLookupMessage(fileName, archivePath));
        return registry_detail::readFromArchive(archivePath, opt);
    }

protected:
    ~ModelRegistryCallback() override = default;

    ProcessPolicy _processPolicy;
    CachePolicy _cachePolicy;
    OptimizePolicy _optimizePolicy;
    SubstitutePolicy _substitutePolicy;
    BVHPolicy _bvhPolicy;
};

// A static object of this type registers a callback for an extension.
template <typename T>
class ModelRegistryCallbackProxy {
public:
    explicit ModelRegistryCallbackProxy(const std::string& extension)
    {
        ModelRegistry::instance()->registerNodeCallback(extension, new T(extension));
    }
};

// The callback of readers that build the finished node themselves (XML and
// glTF models, the paged earth, scenery tile lists): no cache, no optimiser,
// bounding volumes at the leaves.
using PlainReadCallback = ModelRegistryCallback<DefaultProcessPolicy, NoCachePolicy, NoOptimizePolicy,
                                                NoSubstitutePolicy, BuildLeafBVHPolicy>;

// The terrain technique that tile databases ("tq_" files read as .osgb or
// .osgt) give their terrain, made for the load's options and file name. The
// terrain folder sets it when the program starts; while it is null such a
// terrain keeps the technique it was read with.
using TerrainTechniqueMaker = osgTerrain::TerrainTechnique* (*)(const ZTReaderWriterOptions* options,
                                                                 const std::string& fileName);
void setTerrainTechniqueMaker(TerrainTechniqueMaker maker);

// The callback of extensions without one of their own.
using DefaultCallback = ModelRegistryCallback<DefaultProcessPolicy, DefaultCachePolicy,
                                              OptimizeModelPolicy, OSGSubstitutePolicy,
                                              BuildLeafBVHPolicy>;

} // namespace zentor
