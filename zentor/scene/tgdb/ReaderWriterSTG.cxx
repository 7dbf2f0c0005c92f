/*
 * Turns the text lines of STG files, which name what belongs on one scenery tile, into an OSG
 * scene graph. readNode finds the files for a tile and lets _ModelBin::read sort their lines into
 * lists of entries through STGLineParser; _ModelBin::load then builds the terrain at once and
 * copies the other entries into a read callback, which builds models, signs, buildings, trees and
 * lights when the PagedLOD asks for them. Reading must come before loading, and terrain before the
 * entries given above ground, whose heights are measured on it. Hooks and token handlers are
 * shared between threads under two mutexes, the count of nested reads belongs to one thread, and
 * the chain of files being read travels in the options.
 */
#include <zentor/scene/tgdb/ReaderWriterSTG.hxx>

#include <zentor/scene/util/GeodeticFrame.hxx>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/io/ZTBinObject.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/math/ZTRandom.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/tgdb/AirportSignBuilder.hxx>
#include <zentor/scene/tgdb/LightBin.hxx>
#include <zentor/scene/tgdb/ListFileReader.hxx>
#include <zentor/scene/tgdb/ObjectInstanceBin.hxx>
#include <zentor/scene/tgdb/SceneryNumbers.hxx>
#include <zentor/scene/tgdb/TreeBin.hxx>
#include <zentor/scene/tgdb/VPBFeatureLists.hxx>
#include <zentor/scene/tgdb/VPBRasterRenderer.hxx>
#include <zentor/scene/tgdb/VPBTechnique.hxx>
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>
#include <zentor/scene/tgdb/ZTOceanTile.hxx>
#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

namespace zentor {

namespace {

// tokenHandlers() takes no lock of its own, so whoever touches the map must hold this mutex first.
std::mutex g_handlerMutex;
std::map<std::string, STGTokenHandler>& tokenHandlers()
{
    // Made on the first call, so a static object in another module can register a handler during
    // start-up whatever the order of initialisation.
    static std::map<std::string, STGTokenHandler> handlers;
    return handlers;
}

// The handler of a token, copied under the lock and run outside it, so a
// handler may itself register or remove handlers; empty when there is none.
STGTokenHandler tokenHandler(const std::string& token)
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    auto it = tokenHandlers().find(token);
    return it == tokenHandlers().end() ? STGTokenHandler() : it->second;
}

// Guards hooks(). Readers take a copy through getHooks and call the hooks after the lock is
// released, so a hook may call setHooks itself.
std::mutex g_hooksMutex;
ReaderWriterSTG::Hooks& hooks()
{
    static ReaderWriterSTG::Hooks h;
    return h;
}

// A PagedLOD requests a child by file name, so the deferred child needs one that is not empty. No
// file of this name is opened: DelayLoadReadFileCallback ignores the name and builds from the
// entries it holds.
const char* const DUMMY_NAME = "Dummy name - use the stored data in the read file callback";

// Gives 0 for an option that is missing or does not begin with a number. Text after the number is
// ignored: "1500 m" gives 1500.
double pluginDouble(const osgDB::Options* options, const char* key)
{
    std::istringstream in(pluginString(options, key));
    double value = 0;
    if (!(in >> value)) return 0;
    return value;
}

// A decimal integer at the start of the text (leading blanks and a sign
// allowed, the rest ignored) that fits an int.
bool leadingInt(const std::string& text, int& value)
{
    // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The int limits matter where long has 64 bits: "3000000000" converts without ERANGE there but
    // does not fit a 32-bit int. On failure the caller's value is left as it was.
    if (end == text.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    ZTPath path(dir);
    path.append(name);
    return path.utf8Str();
}

// The line's random range on the given base.
double randomRange(double base)
{
    // A draw below 0.1 doubles the base, one from 0.1 to below 0.4 gives one and a half times the
    // base, and the rest leave it: a base of 1000 becomes 2000, 1500 or 1000. This makes objects
    // of one kind appear at different distances. Each call moves the sequence seeded in
    // _ModelBin::read, so an added or dropped call changes the ranges of the lines after it.
    const double r = ztNextRandom();
    if (r < 0.1) return base * 2;
    if (r < 0.4) return base * 1.5;
    return base;
}

// Gives the options their own clone of the model data, so entries do not share one object through
// the options they were created from. Options without model data stay as they are.
void cloneModelData(ZTReaderWriterOptions& options)
{
    if (ZTModelData* data = options.getModelData()) options.setModelData(data->clone());
}

// Options for files that belong to one STG file: the folder of that file replaces the given
// database paths, so a relative name is looked up there and not in the other sceneries. The object
// cache is turned off for them, unlike for shared models.
osg::ref_ptr<ZTReaderWriterOptions> staticObjectOptions(const std::string& dir,
                                                        const osgDB::Options* options)
{
    osg::ref_ptr<ZTReaderWriterOptions> opt = ZTReaderWriterOptions::createFrom(options);
    opt->getDatabasePathList().clear();
    opt->getDatabasePathList().push_back(dir);
    opt->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    cloneModelData(*opt);
    return opt;
}

// Where shared models are searched: the root of the STG file's scenery path
// (three levels above its folder), the Kadrel root when there is one, then
// the data root (also when empty).
osgDB::FilePathList sharedSearchPaths(const std::string& dir, const osgDB::Options* options)
{
    // The order of the list is the order of the search, so a model in the file's own scenery wins
    // over one of the same name in the later roots. For a file in S/Objects/e010n50/e013n51 the
    // three steps up lead to S.
    ZTPath root(dir);
    root.append("..");
    root.append("..");
    root.append("..");
    osgDB::FilePathList paths{root.utf8Str()};
    const std::string kadrel = pluginString(options, pluginkeys::KADREL_ROOT);
    if (!kadrel.empty()) paths.push_back(kadrel);
    paths.push_back(pluginString(options, pluginkeys::OV_ROOT));
    return paths;
}

// Keeps the cache hint of the given options, so a model placed many times can come from the osgDB
// cache when that hint allows it. The search paths are the same ones NameRules::sharedModel
// checks; the two must stay in step, or a name could be judged in one folder and loaded from
// another.
osg::ref_ptr<ZTReaderWriterOptions> sharedObjectOptions(const std::string& dir,
                                                        const osgDB::Options* options)
{
    osg::ref_ptr<ZTReaderWriterOptions> opt = ZTReaderWriterOptions::createFrom(options);
    opt->getDatabasePathList() = sharedSearchPaths(dir, options);
    cloneModelData(*opt);
    return opt;
}

// The path as the chain of files being read knows it: resolved where it can
// be, as written otherwise.
std::string chainKey(const ZTPath& path)
{
    // Two spellings of one file, through a link or "..", must give the same key. Otherwise a file
    // that names itself by another path would not be found in the chain and would be read again
    // until the depth limit.
    const ZTPath real = path.resolvedForRules();
    return real.isNull() ? path.utf8Str() : real.utf8Str();
}

// Where the names of one STG file may lead. Files joined to the STG file's
// folder (terrain, lists) and the models searched there stay inside that
// folder; shared and instanced models stay inside the folders they are
// searched in (the scenery path and the data root) or inside another
// scenery path of the reader options: a scenery's Models folder is often a
// link to the Models of another scenery the user has. Links and ".." are
// judged by where they lead. A name is checked with its ".gz" twin, which
// the tile and list readers open in its place.
class NameRules {
public:
    // Keeps the options as a plain pointer, so they must outlive this object. In _ModelBin::read
    // the options are held by a reference there for as long as the parser, and with it these
    // rules, exists.
    NameRules(const ZTPath& stgPath, const std::string& dir, const osgDB::Options* options)
        : _stgPath(stgPath), _dir(dir), _options(options)
    {
        // An STG file named without a directory has an empty folder text, which stands for the
        // current directory.
        _folder.allowTree(ZTPath(dir.empty() ? "." : dir));
    }

    // Names joined to the folder: OBJECT_BASE, OBJECT and the list tokens.
    bool joined(const std::string& token, const std::string& name, const std::string& path) const
    {
        // Takes the path already joined, which is the one the entry will carry. refuse returns
        // false, so the second term both logs the refusal and gives the result.
        return allowed(_folder, path) || refuse(token, name, "the STG file's folder");
    }
    // Models named as written and searched in the STG file's folder.
    bool folderModel(const std::string& token, const std::string& name) const
    {
        // The loader is given the name as written. An absolute name would open its own path and
        // not the joined one judged on the next line, so it has to be turned away first.
        if (ZTPath(name).isAbsolute()) return refuse(token, name, "the STG file's folder");
        return allowed(_folder, joinPath(_dir, name)) || refuse(token, name, "the STG file's folder");
    }
    // Models named as written and searched in the scenery path and the data root.
    bool sharedModel(const std::string& token, const std::string& name) const
    {
        const char* where = "the scenery path and the data root";
        if (ZTPath(name).isAbsolute()) return refuse(token, name, where);
        const osgDB::FilePathList roots = sharedSearchPaths(_dir, _options);
        // The trees are collected at the first shared or instanced model and reused for the later
        // lines of the file. A file without such models does not pay for them.
        if (!_sharedReady) {
            for (const std::string& root : roots)
                if (!root.empty()) _shared.allowTree(ZTPath(root));
            // The paths of the reader options are allowed as targets but are not added to the
            // roots searched: a link may lead into another scenery, while the name is still joined
            // to the search roots alone.
            if (_options)
                for (const std::string& scenery : _options->getDatabasePathList())
                    if (!scenery.empty()) _shared.allowTree(ZTPath(scenery));
            _sharedReady = true;
        }
        // Which root will hold the model is not known yet, so the name must stay within bounds
        // under every root that is not empty. One root under which it leads outside is enough to
        // refuse it.
        for (const std::string& root : roots)
            if (!root.empty() && !allowed(_shared, joinPath(root, name))) return refuse(token, name, where);
        return true;
    }

private:
    static bool allowed(const ZTPathTrees& trees, const std::string& path)
    {
        // The twin of "a.bqx" is "a.bqx.gz", and the other way round. Both must pass, since either
        // may be a link that leads elsewhere. A path of just ".gz" has no name left to strip and
        // counts as a plain one.
        const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
        const std::string twin = gz ? path.substr(0, path.size() - 3) : path + ".gz";
        return trees.allows(ZTPath(path)) && trees.allows(ZTPath(twin));
    }
    bool refuse(const std::string& token, const std::string& name, const char* where) const
    {
        ZT_LOG_REFUSAL(ZT_TERRAIN, _stgPath,
               _stgPath << ": Refused " << token << " '" << name << "': it leads outside " << where);
        return false;
    }

    ZTPath _stgPath;
    std::string _dir;
    const osgDB::Options* _options;
    ZTPathTrees _folder;
    // Filled by the const method sharedModel on first use, hence mutable. There is no lock, so one
    // NameRules object must stay on one thread.
    mutable ZTPathTrees _shared;
    mutable bool _sharedReady = false;
};

// The material branch of the mesh tokens, empty for the others.
const char* meshMaterial(const std::string& token)
{
    static const std::map<std::string, const char*> branches = {
        {"OBJECT_BUILDING_MESH_ROUGH", "OSM_Building"},
        {"OBJECT_BUILDING_MESH_DETAILED", "OSM_Building"},
        {"OBJECT_ROAD_ROUGH", "OSM_Road"},
        {"OBJECT_ROAD_DETAILED", "OSM_Road"},
        {"OBJECT_RAILWAY_ROUGH", "OSM_Railway"},
        {"OBJECT_RAILWAY_DETAILED", "OSM_Railway"}};
    // The null pointer is what parse tests to tell mesh tokens from the rest; the pointer
    // otherwise given is to a string literal and stays valid for the life of the program.
    auto it = branches.find(token);
    return it == branches.end() ? nullptr : it->second;
}

// The tokens here must also be in the table of meshMaterial, since that is what sends a line to
// STGLineParser::model, where this test picks the detailed range.
bool isDetailedMesh(const std::string& token)
{
    return token == "OBJECT_BUILDING_MESH_DETAILED" || token == "OBJECT_ROAD_DETAILED" ||
           token == "OBJECT_RAILWAY_DETAILED";
}

void alertFailedLoad(const ZTPath& location, const std::string& token, const std::string& name)
{
    ZT_LOG(ZT_TERRAIN, ZT_ALERT, location << ": Failed to load " << token << " '" << name << "'");
}

// The STG reads of this thread, one inside the other (a terrain entry that
// names an STG file is read while the file naming it is), and what the
// outermost one has led to.
struct NestedReads {
    // How many STG reads are open on this thread right now; 0 between reads. NestedRead raises and
    // lowers it.
    int depth = 0;
    std::string outermost;
    // Reads begun below the outermost one, finished ones included. It grows until the next
    // outermost read resets it, so it measures the total work and not the depth.
    std::size_t reads = 0;
    // Set at the first refusal. It keeps later refusals silent and makes addTerrain stop trying
    // further entries all the way up to the outermost file.
    bool refused = false;
};
// A nested read runs on the thread of the read that caused it, so a count per thread needs no lock
// and tiles loading on other threads do not count against each other.
thread_local NestedReads t_nestedReads;

// One read of an STG file while it lasts: the outermost starts the count,
// every other one counts against it.
class NestedRead {
public:
    explicit NestedRead(const std::string& fileName)
    {
        NestedReads& nested = t_nestedReads;
        // Tests the depth before this read is added: 0 means that this is the outermost one. A
        // refused read has raised the depth too, and its destructor lowers it again.
        if (nested.depth++ == 0) {
            nested.outermost = fileName;
            nested.reads = 0;
            nested.refused = false;
        } else {
            ++nested.reads;
        }
    }
    // Lowers the depth but not the number of reads, so files named side by side add up.
    ~NestedRead() { --t_nestedReads.depth; }
    // A copy would lower the depth a second time when it is destroyed.
    NestedRead(const NestedRead&) = delete;
    NestedRead& operator=(const NestedRead&) = delete;

    // False, reported the first time, when the read is one too many.
    bool allowed(const std::string& fileName) const
    {
        NestedReads& nested = t_nestedReads;
        // With a limit of n, the outermost file and n files below it are read, and the next is
        // refused. The chain in chainedOptions limits depth, this limits breadth: files naming two
        // others each over ten levels would come to 2 + 4 + ... + 1024 = 2046 reads without a
        // loop.
        if (nested.reads <= ReaderWriterSTG::MAX_NESTED_READS) return true;
        if (!nested.refused)
            reportRefusal(Error::Misconfigured, Failure::LoadingBQX,
                          "More than " + std::to_string(ReaderWriterSTG::MAX_NESTED_READS) +
                              " STG files read below " + nested.outermost + ": refused " + fileName,
                          ZTPath(fileName));
        nested.refused = true;
        return false;
    }
};

// Whether reads below the STG read running on this thread were refused.
bool nestedReadsRefused() { return t_nestedReads.depth > 0 && t_nestedReads.refused; }

} // namespace

// --- helpers -----------------------------------------------------------------------

bool isAirportTerrainName(const std::string& name)
{
    // The length is tested first because compare throws when it starts past the end of the text.
    // What follows the eight characters is not looked at: "KSFO.bqx" and "KSFO.bqx.gz" both pass,
    // while "942050.bqx" fails because its fifth character is a digit.
    if (name.size() < 8 || name.compare(4, 4, ".bqx") != 0) return false;
    for (int i = 0; i < 4; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return false;
    return true;
}

// Gives the default bucket when the name is no number as a whole. "942050.stg" gives the bucket of
// index 942050, but "942050a.stg" does not, although leadingInt would accept it.
ZTBucket bucketFromFileName(const std::string& fileName)
{
    const std::string text = osgDB::getNameLessExtension(fileName);
    if (text.empty()) return ZTBucket();
    errno = 0;
    char* end = nullptr;
    const long index = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return ZTBucket();
    return ZTBucket::fromIndex(index);
}

ZTGeod bucketCenterGeod(const ZTBucket& bucket)
{
    // Rows are an eighth of a degree high, and half a row is 0.0625. Columns count within the
    // degree just for buckets narrower than one: with chunk 10, 50, width 0.5, x 1 and y 3 the
    // centre is at 10 + 0.5 + 0.25 = 10.75 and 50 + 0.375 + 0.0625 = 50.4375. A bucket 4 degrees
    // wide at chunk 8 has its centre at longitude 10.
    const double width = bucket.width_deg();
    double lon = bucket.get_chunk_lon();
    if (width < 1) lon += bucket.get_x() * width;
    lon += width / 2;
    const double lat = bucket.get_chunk_lat() + bucket.get_y() * 0.125 + 0.0625;
    return ZTGeod::fromDeg(lon, lat);
}

// Sends a line straight down through the position, from 10000 m to 1000 m below zero, and takes
// the height of the first surface it meets. A null node, or no surface on that line, gives 0,
// which leaves an above-ground offset unchanged in raiseAglEntries.
double terrainElevationAt(osg::Node* node, const ZTGeod& position)
{
    if (!node) return 0;
    const ZTGeod top = ZTGeod::fromRadM(position.getLongitudeRad(), position.getLatitudeRad(), 10000);
    const ZTGeod bottom =
        ZTGeod::fromRadM(position.getLongitudeRad(), position.getLatitudeRad(), -1000);
    const ZTVec3<double> a = ZTGeodesy::geodToCart(top), b = ZTGeodesy::geodToCart(bottom);
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(
        osg::Vec3d(a.x(), a.y(), a.z()), osg::Vec3d(b.x(), b.y(), b.z()));
    osgUtil::IntersectionVisitor visitor(intersector.get());
    node->accept(visitor);
    if (!intersector->containsIntersections()) return 0;
    // Intersections are ordered from the start of the line, which is its top, so where surfaces
    // overlap the highest one counts. The world point is earth-centred, as the terrain is, and is
    // converted back to a height.
    const osg::Vec3d hit = intersector->getFirstIntersection().getWorldIntersectPoint();
    return ZTGeodesy::cartToGeod(ZTVec3<double>(hit.x(), hit.y(), hit.z())).getElevationM();
}

// --- the bin -------------------------------------------------------------------------

namespace {

// The options the entries of an STG file are read with: the given ones with
// the file added to the chain of STG files being read. Null, after a
// failure report, when the file is in the chain already (it names itself,
// or a file that names it, and would be read without end) or the chain is
// MAX_NESTED_FILES long.
osg::ref_ptr<ZTReaderWriterOptions> chainedOptions(const ZTPath& stgPath, const osgDB::Options* given)
{
    const std::string key = chainKey(stgPath);
    // The given options may be null or plain osgDB options; the cast then gives null and the file
    // starts a new chain.
    const auto* ztGiven = dynamic_cast<const ZTReaderWriterOptions*>(given);
    std::vector<std::string> chain = ztGiven ? ztGiven->getSceneryIndexChain() : std::vector<std::string>();
    const bool again = std::find(chain.begin(), chain.end(), key) != chain.end();
    constexpr std::size_t maxNested = ReaderWriterSTG::_ModelBin::MAX_NESTED_FILES;
    // The chain holds the files above this one, so with a limit of n the files open at once are at
    // most n. A file already in the chain is reported as a repeat even when the limit is reached
    // as well.
    if (again || chain.size() >= maxNested) {
        reportRefusal(Error::Misconfigured, Failure::LoadingBQX,
                      again ? "STG file read again while it is being read: " + stgPath.utf8Str()
                            : "STG files nested deeper than " + std::to_string(maxNested) + ": " + stgPath.utf8Str(),
                      stgPath);
        return nullptr;
    }
    // The chain is a copy and goes into new options, so the given ones stay unchanged. Two files
    // named side by side do not see each other in the chain, and one file may be named twice in a
    // row without counting as a loop.
    chain.push_back(key);
    osg::ref_ptr<ZTReaderWriterOptions> options = ZTReaderWriterOptions::createFrom(given);
    options->setSceneryIndexChain(chain);
    return options;
}

// Reads the lines of one STG file into the bin: one step per kind of
// token. The order of the random range draws is part of what a tile looks
// like: one per line past the terrain lines, and a second for each
// detailed mesh.
class STGLineParser {
public:
    STGLineParser(ReaderWriterSTG::_ModelBin& bin, const ZTPath& stgPath, const osgDB::Options* options)
        : _bin(bin), _stgPath(stgPath), _dir(osgDB::getFilePath(stgPath.utf8Str())), _options(options),
          _rules(stgPath, _dir, options), _vpbActive(ZTRenderFeatures::instance()->getVPBActive()),
          _onlyAirports(pluginString(options, pluginkeys::OV_ONLY_AIRPORTS) == "ON"),
          _onlyTerrain(pluginString(options, pluginkeys::OV_ONLY_TERRAIN) == "ON")
    {
    }

    void parse(const std::string& line)
    {
        std::istringstream in(line);
        std::string token, name;
        // A blank line ends here, before the random draw, and so does not shift the ranges of the
        // lines after it.
        if (!(in >> token)) return;
        in >> name;
        const std::string path = joinPath(_dir, name);

        // Terrain lines return before the draw below. Moving the draw above this line would change
        // the ranges of the models in every file with terrain lines in front of them.
        if (token == "OBJECT_BASE" || token == "OBJECT") return terrain(token, name, path);
        if (_onlyTerrain) return;

        // Drawn before it is known whether the line needs a range: a sign, a list or an unknown
        // token uses up a draw too. Drawing it just for models would give the models after such
        // lines other ranges.
        const double range = randomRange(_bin.roughRange);
        const char* material = meshMaterial(token);
        const bool isStatic = token == "OBJECT_STATIC" || token == "OBJECT_STATIC_AGL";
        const bool isShared = token == "OBJECT_SHARED" || token == "OBJECT_SHARED_AGL";
        if (isStatic || isShared || material)
            model(token, name, in, range, material, isShared);
        else if (token == "OBJECT_SIGN" || token == "OBJECT_SIGN_AGL")
            sign(token, name, in);
        else if (token == "BUILDING_LIST" || token == "TREE_LIST")
            buildingOrTreeList(token, name, path, in);
        else if (token == "LINE_FEATURE_LIST")
            lineFeatureList(token, name, path, in);
        else if (token == "COASTLINE_LIST")
            coastlineList(token, name, path);
        else if (token == "OBJECT_LIGHT")
            light(in);
        else if (token == "LIGHT_LIST")
            lightList(token, name, path, in);
        else if (token == "OBJECT_INSTANCED")
            instancedObject(token, name, in);
        else
            otherToken(token, name, in);
    }

private:
    using Bin = ReaderWriterSTG::_ModelBin;

    // Logs a warning when the position is not in the tile the file is named for. The entry is kept
    // either way.
    void inside(double lon, double lat) const
    {
        Bin::checkInsideBucket(_stgPath, static_cast<float>(lon), static_cast<float>(lat));
    }

    void terrain(const std::string& token, const std::string& name, const std::string& path)
    {
        const bool base = token == "OBJECT_BASE";
        // With VPB active the ground does not come from these files. foundBase stays false as
        // well, so readNode goes through all the scenery paths in that mode.
        if (base && _vpbActive) return;
        if (!_rules.joined(token, name, path)) return;
        if (base) {
            ZT_LOG(ZT_TERRAIN, ZT_BULK, "    " << token << " " << name);
            // Set before the airports-only filter. A base tile that the filter drops still counts
            // as found: it keeps addTerrain from making an ocean tile in its place and ends the
            // search of further scenery paths.
            _bin.foundBase = true;
        }
        if (_onlyAirports && !isAirportTerrainName(name)) return;
        _bin.terrainList.push_back(
            ReaderWriterSTG::TerrainEntry{_stgPath, token, path, staticObjectOptions(_dir, _options)});
    }

    void model(const std::string& token, const std::string& name, std::istringstream& in, double range,
               const char* material, bool isShared)
    {
        // Shared models are searched in several roots and the others in the STG file's folder, so
        // each kind has its own rule. A refused line has still used its draw in parse, but not the
        // second one of a detailed mesh.
        if (!(isShared ? _rules.sharedModel(token, name) : _rules.folderModel(token, name))) return;
        ReaderWriterSTG::ModelEntry e;
        e.errorLocation = _stgPath;
        e.token = token;
        e.name = name;
        e.agl = token == "OBJECT_STATIC_AGL" || token == "OBJECT_SHARED_AGL";
        // Static and mesh models are read by the database pager when they come into view; shared
        // ones are read when the tile contents are built.
        e.deferred = !isShared;
        // A detailed mesh drops the range drawn in parse and draws again on the shorter detailed
        // base.
        e.range = isDetailedMesh(token) ? randomRange(_bin.detailedRange) : range;
        in >> e.lon >> e.lat >> e.elev >> e.hdg >> e.pitch >> e.roll >> e.radius;
        const bool ac = osgDB::getLowerCaseFileExtension(name) == "ac";
        e.options = isShared ? sharedObjectOptions(_dir, _options) : staticObjectOptions(_dir, _options);
        // Meshes go without the general model effects. Those in ac format get effects from the
        // named material instead, and the location set below tells where the mesh stands. Other ac
        // models get the general effects.
        if (material) {
            e.options->setMakeEffects(false);
            if (ac) {
                e.options->setMakeMaterialEffects(true);
                e.options->setMaterialName(material);
            }
            e.options->setLocation(ZTGeod::fromDeg(e.lon, e.lat));
        } else if (ac) {
            e.options->setMakeEffects(true);
        }
        // A deferred model is read long after the error context of this file has ended, so its
        // options carry the path for failure reports. Shared models are read inside a context that
        // AddModelLOD sets up itself.
        if (!isShared) e.options->setErrorContextValue("terrain-stg", _stgPath.utf8Str());
        inside(e.lon, e.lat);
        _bin.modelList.push_back(e);
    }

    // The word after the token is the sign's definition and goes to the sign builder as text. It
    // is no path, so no name rule applies to it.
    void sign(const std::string& token, const std::string& name, std::istringstream& in)
    {
        ReaderWriterSTG::SignEntry e;
        e.definition = name;
        e.agl = token == "OBJECT_SIGN_AGL";
        in >> e.lon >> e.lat >> e.elev >> e.hdg >> e.size;
        _bin.signList.push_back(e);
    }

    void buildingOrTreeList(const std::string& token, const std::string& name, const std::string& path,
                            std::istringstream& in)
    {
        if (!_rules.joined(token, name, path)) return;
        ReaderWriterSTG::ListEntry e;
        e.path = path;
        in >> e.material >> e.lon >> e.lat >> e.elev;
        // The position does two jobs later: the material is looked up there, and it is the origin
        // of the frame the buildings or trees are placed in.
        inside(e.lon, e.lat);
        (token == "BUILDING_LIST" ? _bin.buildingList : _bin.treeList).push_back(e);
    }

    void lineFeatureList(const std::string& token, const std::string& name, const std::string& path,
                         std::istringstream& in)
    {
        if (!_rules.joined(token, name, path)) return;
        ReaderWriterSTG::LineFeatureListEntry e;
        e.path = path;
        in >> e.material;
        // There is no position to check: line features are handed over for the tile's bucket as a
        // whole, as coastlines are.
        _bin.lineFeatureList.push_back(e);
    }

    void coastlineList(const std::string& token, const std::string& name, const std::string& path)
    {
        if (!_rules.joined(token, name, path)) return;
        _bin.coastlineList.push_back(ReaderWriterSTG::CoastlineListEntry{path});
    }

    // parse has already taken the word after the token as the name, so the longitude is the second
    // word after the token. The numbers follow in the order of the extraction below, ending with
    // the four kept in further.
    void light(std::istringstream& in)
    {
        ReaderWriterSTG::LightEntry e;
        in >> e.lon >> e.lat >> e.elev >> e.size >> e.intensity >> e.onPeriod >> e.red >> e.green >> e.blue >>
            e.alpha >> e.dirX >> e.dirY >> e.dirZ >> e.horizontalAngle >> e.verticalAngle >> e.further[0] >>
            e.further[1] >> e.further[2] >> e.further[3];
        inside(e.lon, e.lat);
        _bin.lightList.push_back(e);
    }

    void lightList(const std::string& token, const std::string& name, const std::string& path,
                   std::istringstream& in)
    {
        if (!_rules.joined(token, name, path)) return;
        ReaderWriterSTG::LightListEntry e;
        e.path = path;
        in >> e.lon >> e.lat >> e.elev;
        inside(e.lon, e.lat);
        // The position becomes the origin of the list: addLights uses the coordinates in the file
        // as they are in a frame at this point.
        _bin.lightListList.push_back(e);
    }

    void instancedObject(const std::string& token, const std::string& name, std::istringstream& in)
    {
        ReaderWriterSTG::InstancedObjectEntry e;
        e.stgPath = _stgPath;
        e.model = name;
        std::string list;
        in >> list >> e.effect >> e.lon >> e.lat >> e.elev;
        e.instanceListPath = joinPath(_dir, list);
        // The two names follow different rules: the model is searched in the shared roots, while
        // the list is joined to the STG file's folder. The check waits until here because the
        // list's name has to be taken from the line first.
        if (!_rules.sharedModel(token, name) || !_rules.joined(token, list, e.instanceListPath)) return;
        e.options = ZTReaderWriterOptions::createFrom(_options);
        e.options->setErrorContextValue("terrain-stg", _stgPath.utf8Str());
        inside(e.lon, e.lat);
        _bin.objectInstanceList.push_back(e);
    }

    // A token of another module's (ReaderWriterSTG::setTokenHandler), or an
    // unknown one.
    void otherToken(const std::string& token, const std::string& name, std::istringstream& in)
    {
        // A copy, so the handler stays callable when another thread removes it in the meantime. A
        // token registered with an empty handler counts as unknown.
        const STGTokenHandler handler = tokenHandler(token);
        if (!handler) {
            reportFailure(Error::Misconfigured, Failure::LoadingBQX, "Unknown STG token:" + token, _stgPath);
            return;
        }
        double lon = 0, lat = 0, elev = 0, hdg = 0;
        in >> lon >> lat >> elev >> hdg;
        std::vector<std::string> words;
        // Reading the numbers leaves the stream in a failed state when the line ends early or has
        // a word in place of a number, and the loop below would then read nothing. After "TOKEN
        // name 1 2 3 4 x y" the heading is 4 and the words are x and y.
        in.clear();
        for (std::string word; in >> word;) words.push_back(word);
        handler(token, name, ZTGeod::fromDegM(lon, lat, elev), hdg, words);
    }

    // The bin and the options are borrowed from _ModelBin::read, which must keep both until the
    // last line is parsed.
    Bin& _bin;
    const ZTPath _stgPath;
    // Must stay declared before _rules: members are initialised in the order of declaration, and
    // _rules is built from this text.
    const std::string _dir;
    const osgDB::Options* const _options;
    const NameRules _rules;
    const bool _vpbActive, _onlyAirports, _onlyTerrain;
};

} // namespace

// Adds the entries of one STG file to those already in the bin; readNode calls it several times
// for one tile. False means that the file is not there, is refused or cannot be opened, and the
// lists are then unchanged.
bool ReaderWriterSTG::_ModelBin::read(const ZTPath& absoluteFileName, const osgDB::Options* givenOptions)
{
    // Comes before the chain check so that a missing file stays silent: most combinations of
    // scenery path and suffix tried by readNode may have no file for the tile.
    if (!absoluteFileName.exists()) return false;
    // What this file's entries load carries it in the chain.
    const osg::ref_ptr<ZTReaderWriterOptions> readOptions = chainedOptions(absoluteFileName, givenOptions);
    if (!readOptions) return false;
    const osgDB::Options* options = readOptions.get();

    ListFileReader stream(absoluteFileName);
    if (!stream.isOpen()) return false;

    detailedRange = pluginDouble(options, pluginkeys::LOD_RANGE_DETAILED);
    // The rough option counts from the end of the detailed range: 1500 detailed and 5000 rough
    // give 6500. Both ranges must be set before the first line is parsed, as the parser draws its
    // random ranges from them.
    roughRange = pluginDouble(options, pluginkeys::LOD_RANGE_ROUGH) + detailedRange;

    ZT_LOG(ZT_TERRAIN, ZT_INFO, "Loading stg file " << absoluteFileName);

    const std::string fileName = osgDB::getSimpleFileName(absoluteFileName.utf8Str());
    int seed = 0;
    // The seed is the number in front of the first dot, 942050 for "942050.stg". The name is
    // tested before any line is parsed, so a refused file leaves no entries.
    if (!leadingInt(fileName.substr(0, fileName.find('.')), seed)) {
        ZT_LOG_REFUSAL(ZT_TERRAIN, absoluteFileName,
                       absoluteFileName << ": Refused: an STG file's name must begin with its tile's index");
        return false;
    }
    // Seeding by the tile's index gives a tile the same ranges each time it is loaded. Each file
    // of the tile starts the sequence again, so its ranges do not depend on the files read before
    // it.
    ztSeedRandomTables(static_cast<unsigned>(seed));

    // A read fault (a gzip stream cut short or damaged) ends the file: the
    // lines before it stay, and ListFileReader logs the fault.
    STGLineParser parser(*this, absoluteFileName, options);
    std::string line;
    while (stream.next(line)) parser.parse(line);
    return true;
}

void ReaderWriterSTG::_ModelBin::checkInsideBucket(const ZTPath& stgPath, float lon, float lat)
{
    const std::string file = stgPath.file();
    // The expected tile comes from the part before the first dot, the actual one from the
    // position. Nothing is returned, so a misplaced object changes the log and not the scene.
    const ZTBucket expected = bucketFromFileName(file.substr(0, file.find('.')));
    const ZTGeod position = ZTGeod::fromRad(lon * PI / 180, lat * PI / 180);
    const ZTBucket actual = ZTBucket::fromGeod(position);
    if (expected == actual) return;
    ZT_LOG(ZT_TERRAIN, ZT_DEV_WARN,
           stgPath << ": Object at " << lon << ", " << lat << " in incorrect bucket (" << expected
                   << ") - should be in " << actual.index_string() << " (" << actual << ")");
}

// Decides in load whether the tile needs a PagedLOD. terrainList is not asked, since addTerrain
// has put the terrain into the graph by then.
bool ReaderWriterSTG::_ModelBin::hasDeferredEntries() const
{
    return !modelList.empty() || !signList.empty() || !buildingList.empty() || !treeList.empty() ||
           !lineFeatureList.empty() || !coastlineList.empty() || !lightList.empty() ||
           !lightListList.empty() || !objectInstanceList.empty();
}

void ReaderWriterSTG::_ModelBin::addTerrain(osg::Group& terrainGroup, const ZTBucket& bucket,
                                            ZTReaderWriterOptions& options) const
{
    // Used with and without VPB; the flag tells whether the loaded nodes are registered with
    // VPBTechnique as constraints as well as added to the group.
    auto loadTerrain = [&](bool constraint) {
        for (const TerrainEntry& e : terrainList) {
            // The refusal was reported once; the rest are not tried.
            if (nestedReadsRefused()) break;
            // Lives until the end of the loop body, so a failure inside the read, nested STG files
            // included, is reported with the file that named the entry.
            ErrorReportContext context("terrain-stg", e.errorLocation.utf8Str());
            osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(e.path, e.options.get());
            if (!node) {
                alertFailedLoad(e.errorLocation, e.token, e.path);
                // One terrain file that cannot be read does not keep the others from being added.
                continue;
            }
            if (constraint) VPBTechnique::addConstraintModel(node.get());
            terrainGroup.addChild(node.get());
        }
    };

    // Line features and coastlines go to the VPB renderers under the tile's bucket and not into
    // the group. Without VPB their entries are not used.
    if (ZTRenderFeatures::instance()->getVPBActive()) {
        if (!lineFeatureList.empty()) {
            LineFeatureBinList bins;
            for (const LineFeatureListEntry& e : lineFeatureList)
                bins.push_back(new LineFeatureBin(ZTPath(e.path), e.material));
            VPBLineFeatureRenderer::addLineFeatureList(bucket, bins);
        }
        if (!coastlineList.empty()) {
            CoastlineBinList bins;
            for (const CoastlineListEntry& e : coastlineList) bins.push_back(new CoastlineBin(ZTPath(e.path)));
            VPBRasterRenderer::addCoastlineList(bucket, bins);
        }
        loadTerrain(true);
    } else if (foundBase) {
        loadTerrain(false);
    } else {
        // None of the files read had an OBJECT_BASE line, so the tile is taken to be sea. Terrain
        // from OBJECT lines is not loaded in this case.
        ZT_LOG(ZT_TERRAIN, ZT_INFO,
               "  Generating ocean tile: " << bucket.base_path() << "/" << bucket.index_string());
        // A copy of the hooks, so the function called below stays valid while another thread sets
        // new ones.
        const Hooks h = getHooks();
        osg::ref_ptr<osg::Node> ocean = h.oceanTile
                                            ? h.oceanTile(bucket, options.getMaterialLib())
                                            : osg::ref_ptr<osg::Node>(ZTOceanTile(bucket, options.getMaterialLib(), 5, 5,
                                                                                  boundingVolumesWanted(&options)));
        if (ocean) {
            ocean->setName("ZTOceanTile");
            terrainGroup.addChild(ocean.get());
        } else {
            ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Warning: failed to generate ocean tile!");
        }
    }
}

// Changes the entries in place: an offset of 3 m over ground at 120 m becomes a height of 123 m.
// It must run once per bin, since a second run would add the ground again, and before load copies
// the entries into the callback.
void ReaderWriterSTG::_ModelBin::raiseAglEntries(osg::Node* terrain)
{
    for (ModelEntry& e : modelList)
        if (e.agl) e.elev += terrainElevationAt(terrain, ZTGeod::fromDeg(e.lon, e.lat));
    for (SignEntry& e : signList)
        if (e.agl) e.elev += terrainElevationAt(terrain, ZTGeod::fromDeg(e.lon, e.lat));
}

osg::ref_ptr<osg::Node> ReaderWriterSTG::_ModelBin::load(const ZTBucket& bucket,
                                                         const osgDB::Options* opt)
{
    osg::ref_ptr<ZTReaderWriterOptions> options = ZTReaderWriterOptions::createFrom(opt);
    int expiry = 0;
    if (!leadingInt(pluginString(options.get(), pluginkeys::PAGED_LOD_EXPIRY), expiry)) expiry = 0;

    osg::ref_ptr<osg::Group> terrainGroup = new osg::Group;
    terrainGroup->setDataVariance(osg::Object::STATIC);
    terrainGroup->setName("terrain " + bucket.index_string());
    // Stays in force until load returns, so failures in terrain and ocean building are reported
    // with this tile.
    ErrorReportContext bucketContext("terrain-bucket", bucket.index_string());

    addTerrain(*terrainGroup, bucket, *options);
    raiseAglEntries(terrainGroup.get());
    // A tile with terrain alone is returned as the plain group, with no pager request to follow.
    if (!hasDeferredEntries()) return terrainGroup;

    osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
    lod->setName("pagedObjectLOD " + bucket.index_string());
    // Child 0 is the terrain, shown at any distance. It is already loaded and has no file name, so
    // the pager has nothing to fetch for it.
    lod->addChild(terrainGroup.get(), 0, FLT_MAX);
    lod->setMinimumExpiryTime(0, expiry);

    // The entries are copied because the bin is a local of readNode and is gone by the time the
    // pager asks for child 1. The terrain, line feature and coastline lists are left behind, as
    // addTerrain has dealt with them.
    osg::ref_ptr<DelayLoadReadFileCallback> callback = new DelayLoadReadFileCallback;
    _ModelBin& deferred = callback->entries;
    deferred.roughRange = roughRange;
    deferred.detailedRange = detailedRange;
    deferred.modelList = modelList;
    deferred.buildingList = buildingList;
    deferred.treeList = treeList;
    deferred.lightList = lightList;
    deferred.lightListList = lightListList;
    deferred.objectInstanceList = objectInstanceList;
    deferred.signList = signList;
    // The tile's own options are kept for building the contents later. They also keep the material
    // library reachable for addTileContents.
    callback->options = options;
    callback->bucket = bucket;
    // The callback goes into fresh options. If it were set on the options above, files read with
    // them while the contents are built would end up in the callback too.
    osg::ref_ptr<osgDB::Options> callbackOptions = new osgDB::Options;
    callbackOptions->setReadFileCallback(callback.get());
    lod->setDatabaseOptions(callbackOptions.get());

    // randomRange gives at most twice its base, so 2 * roughRange is the farthest at which a rough
    // model can show. With a rough range of 6500 the contents are requested from 13000, before the
    // first of those models is due.
    const float range = static_cast<float>(2 * roughRange);
    lod->setFileName(1, DUMMY_NAME);
    lod->setRange(1, 0, range);
    lod->setMinimumExpiryTime(1, expiry);
    // The contents are not loaded yet, so their bounds cannot be computed. The fixed centre and
    // radius let the tile be culled and its distance measured, and keep both from changing when
    // the contents arrive.
    lod->setRadius(static_cast<float>(TILE_RADIUS_M));
    lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    const ZTVec3<double> c = ZTGeodesy::geodToCart(bucketCenterGeod(bucket));
    const osg::Vec3f centre(c.x(), c.y(), c.z());
    lod->setCenter(centre);

    const std::string index = bucket.index_string();
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG,
           "Tile " << index << " PagedLOD Center: " << centre.x() << "," << centre.y() << ","
                   << centre.z());
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Tile " << index << " PagedLOD Range: " << range);
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "Tile " << index << " PagedLOD Radius: " << TILE_RADIUS_M);
    return lod;
}

// --- deferred contents ------------------------------------------------------------------

ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::~DelayLoadReadFileCallback() = default;

// Runs when the pager requests child 1 of the tile, often on another thread and after load has
// returned, so it sets up its own error context. Both arguments are ignored, as the callback holds
// all it needs. guardedRead gets the texts with which a failure or a lack of memory is reported.
osgDB::ReaderWriter::ReadResult ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::readNode(
    const std::string&, const osgDB::Options*)
{
    ErrorReportContext bucketContext("terrain-bucket", bucket.index_string());
    const std::string stgName = bucket.index_string() + ".stg";
    const ReadFailureReport report{Failure::LoadingBQX, "Failed to load STG tile contents:", stgName,
                                   "Out of memory loading STG tile contents", true};
    return guardedRead(report, [this] { return readContents(); });
}

osgDB::ReaderWriter::ReadResult ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::readContents()
{
    // The hooks in force for the whole read, taken once.
    const Hooks h = getHooks();
    osg::ref_ptr<osg::Group> root = new osg::Group;
    // Models are added before the hook is asked, so deferredContents replaces the signs, lists,
    // lights and instanced objects but not the models.
    addModels(*root, h);
    root->setName("STG-group-A " + bucket.index_string());
    root->setDataVariance(osg::Object::STATIC);

    if (h.deferredContents)
        h.deferredContents(*root, entries);
    else
        addTileContents(*root, h);
    return ReadResult(root.get(), ReadResult::FILE_LOADED);
}

void ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::addModels(osg::Group& root, const Hooks& h) const
{
    // The models spread over a quad tree of depth 2: 2 x 2 groups of 2 x 2
    // leaf LODs each, made as models arrive.
    osg::ref_ptr<osg::Group> quads[2][2];
    for (auto& row : quads)
        for (auto& q : row) {
            q = new osg::Group;
            root.addChild(q.get());
        }
    osg::ref_ptr<osg::LOD> leaves[4][4];

    // The tree divides the x and y of earth-centred coordinates, not longitude and latitude. That
    // is enough to group neighbours, and the models themselves are placed by AddModelLOD from the
    // full position.
    auto cart = [](const ModelEntry& e) {
        const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(e.lon, e.lat, e.elev));
        return osg::Vec2f(static_cast<float>(c.x()), static_cast<float>(c.y()));
    };
    // Starts inside out, so the first model sets both corners. The bounds need a pass of their
    // own, since a cell depends on all the models.
    osg::Vec2f lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    for (const ModelEntry& e : entries.modelList) {
        const osg::Vec2f p = cart(e);
        lo.set(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()));
        hi.set(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()));
    }
    // Clamped before the conversion: a position beyond single precision
    // gives an infinite or undefined fraction.
    auto cell = [](float v, float min, float max) {
        // With one model, or with all of them at the same coordinate, there is no extent to divide
        // by and they share cell 0.
        if (max == min) return 0;
        // For a range of 0 to 100, a value of 60 gives 2.4 and so cell 2. The maximum gives
        // exactly 4 and falls into cell 3 with its neighbours.
        const float f = (v - min) * 4 / (max - min);
        // Written as a negation so that a fraction that is not a number lands in cell 0 as well.
        if (!(f > 0)) return 0;
        if (f >= 3) return 3;
        return static_cast<int>(f);
    };
    const AddModelLOD addModel{&h};
    for (const ModelEntry& e : entries.modelList) {
        const osg::Vec2f p = cart(e);
        const int column = cell(p.x(), lo.x(), hi.x()), row = cell(p.y(), lo.y(), hi.y());
        // A reference to the slot, so the LOD made below is kept for the next model of the same
        // cell.
        osg::ref_ptr<osg::LOD>& leaf = leaves[row][column];
        if (!leaf) {
            leaf = new osg::LOD;
            // Two leaf rows and two leaf columns share a group: the leaf at row 3, column 1 goes
            // into quads[1][0].
            quads[row / 2][column / 2]->addChild(leaf.get());
        }
        addModel(leaf.get(), e);
    }
}

// Each bin is made in the step below that builds its nodes and ends with
// that step (see _ModelBin).
void ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::addTileContents(osg::Group& root,
                                                                           const Hooks& h) const
{
    const Placer placed{h};
    // Null when there are no options. Buildings and trees then log an alert and are left out,
    // while lights and instanced objects do without the library.
    ZTMaterialLib* matlib = options ? options->getMaterialLib() : nullptr;
    addSigns(root, matlib);
    addBuildingLists(root, placed, matlib);
    addTreeLists(root, placed, matlib);
    addLights(root, placed);
    addInstancedObjects(root, placed);
}

osg::ref_ptr<osg::MatrixTransform> ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::Placer::operator()(
    const char* name, const ZTGeod& position) const
{
    // The matrix turns coordinates local to the position into earth-centred ones, so what is put
    // below this transform is placed relative to the position.
    osg::ref_ptr<osg::MatrixTransform> transform =
        new osg::MatrixTransform(hooks.geodeticFrame ? hooks.geodeticFrame(position) : makeGeodeticFrame(position));
    transform->setName(name);
    transform->setDataVariance(osg::Object::STATIC);
    return transform;
}

void ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::addSigns(osg::Group& root, ZTMaterialLib* matlib) const
{
    if (entries.signList.empty()) return;
    // One builder takes all the signs of the tile around its centre, so they end up in a single
    // group.
    AirportSignBuilder signs(matlib, bucketCenterGeod(bucket));
    for (const SignEntry& e : entries.signList)
        signs.addSign(ZTGeod::fromDegM(e.lon, e.lat, e.elev), e.hdg, e.definition, e.size);
    if (osg::Node* group = signs.getSignGroup()) root.addChild(group);
}

void ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::addBuildingLists(osg::Group& root, const Placer& placed,
                                                                            ZTMaterialLib* matlib) const
{
    if (entries.buildingList.empty()) return;
    if (!matlib) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to get materials definition for buildings");
        return;
    }
    const bool useVBOs = pluginStringIsOn(options.get(), pluginkeys::USE_VBOS);
    for (const BuildingListEntry& e : entries.buildingList) {
        ZTMaterial* material = matlib->find(e.material, ZTGeod::fromDeg(e.lon, e.lat));
        if (!material) {
            ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Building specifies unknown material: " << e.material);
            // An unknown material costs this one list, not the ones after it.
            continue;
        }
        ZTBuildingBinList bins;
        // Each list gets a bin and a transform of its own because its buildings are relative to
        // its own position.
        bins.push_back(std::make_unique<ZTBuildingBin>(ZTPath(e.path), material, useVBOs));
        osg::ref_ptr<osg::MatrixTransform> transform = placed("rotateBuildings", ZTGeod::fromDegM(e.lon, e.lat, e.elev));
        osg::ref_ptr<osg::Node> buildings = createBuildings(bins, osg::Matrixd::identity(), options.get());
        // The transform is added even when no buildings came out, and is then an empty node.
        if (buildings) transform->addChild(buildings.get());
        root.addChild(transform.get());
    }
}

void ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::addTreeLists(osg::Group& root, const Placer& placed,
                                                                        ZTMaterialLib* matlib) const
{
    if (entries.treeList.empty()) return;
    if (!matlib) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to get materials definition for trees");
        return;
    }
    for (const TreeListEntry& e : entries.treeList) {
        ZTMaterial* material = matlib->find(e.material, ZTGeod::fromDeg(e.lon, e.lat));
        if (!material) {
            ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Tree list specifies unknown material: " << e.path << " " << e.material);
            continue;
        }
        // Follows the same steps as for buildings: one bin per list, placed in a frame at the
        // list's position.
        TreeBinList forest;
        forest.emplace_back(new TreeBin(ZTPath(e.path), material));
        osg::ref_ptr<osg::MatrixTransform> transform = placed("rotateTrees", ZTGeod::fromDegM(e.lon, e.lat, e.elev));
        osg::ref_ptr<osg::Node> trees = createForest(forest, osg::Matrix::identity(), options.get(), 3);
        if (trees) transform->addChild(trees.get());
        root.addChild(transform.get());
    }
}

void ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::addLights(osg::Group& root, const Placer& placed) const
{
    if (!entries.lightList.empty()) {
        // The lights go in in earth-centred coordinates; the inverse of the
        // tile-centre frame brings them into it.
        osg::ref_ptr<osg::MatrixTransform> transform = placed("rotateLights", bucketCenterGeod(bucket));
        // Single lights of the whole tile share one bin, unlike the light lists below, which get
        // one each.
        LightBin bin;
        for (const LightEntry& e : entries.lightList) {
            const ZTVec3<double> c = ZTGeodesy::geodToCart(ZTGeod::fromDegM(e.lon, e.lat, e.elev));
            bin.insert(osg::Vec3f(c.x(), c.y(), c.z()), e.size, e.intensity, e.onPeriod,
                       osg::Vec4f(e.red, e.green, e.blue, e.alpha), osg::Vec3f(e.dirX, e.dirY, e.dirZ),
                       e.horizontalAngle, e.verticalAngle,
                       osg::Vec4f(e.further[0], e.further[1], e.further[2], e.further[3]));
        }
        // The inverse takes a light from earth-centred coordinates into the frame and the
        // transform takes it back, so it ends where its entry says. A light at the tile's centre
        // becomes the origin in between.
        transform->addChild(createLights(bin, osg::Matrixd::inverse(transform->getMatrix()), options.get()).get());
        root.addChild(transform.get());
    }
    // The identity is right here because the lights in a list file are used as relative to the
    // list's position already.
    for (const LightListEntry& e : entries.lightListList) {
        osg::ref_ptr<osg::MatrixTransform> transform = placed("rotateLights", ZTGeod::fromDegM(e.lon, e.lat, e.elev));
        const LightBin bin{ZTPath(e.path)};
        transform->addChild(createLights(bin, osg::Matrixd::identity(), options.get()).get());
        root.addChild(transform.get());
    }
}

void ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::addInstancedObjects(osg::Group& root,
                                                                               const Placer& placed) const
{
    for (const InstancedObjectEntry& e : entries.objectInstanceList) {
        osg::ref_ptr<osg::MatrixTransform> transform =
            placed("rotateInstancedObject", ZTGeod::fromDegM(e.lon, e.lat, e.elev));
        const ObjectInstanceBin bin(e.model, e.effect, e.stgPath, ZTPath(e.instanceListPath));
        // Uses the entry's own options and not the tile's: they carry the STG file's chain and its
        // path for error reports.
        osg::ref_ptr<osg::Node> node = createObjectInstances(bin, osg::Matrix::identity(), e.options);
        // Unlike buildings and trees, a list that gives no node leaves no transform behind.
        if (!node) continue;
        transform->addChild(node.get());
        root.addChild(transform.get());
    }
}

void ReaderWriterSTG::_ModelBin::DelayLoadReadFileCallback::AddModelLOD::operator()(
    osg::LOD* leaf, const ModelEntry& e) const
{
    Hooks own;
    // Without given hooks the current ones are copied into own, which lives as long as the
    // reference to it. addModels passes its hooks in, so one tile does not mix two sets and the
    // lock is not taken for each model.
    const Hooks& h = hooks ? *hooks : (own = getHooks());
    osg::ref_ptr<osg::Node> node;
    if (e.deferred) {
        osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
        proxy->setName("proxyNode");
        // The proxy stands in the scene without its model, and the pager reads the file once the
        // proxy is reached in a traversal.
        proxy->setLoadingExternalReferenceMode(osg::ProxyNode::DEFER_LOADING_TO_DATABASE_PAGER);
        proxy->setFileName(0, e.name);
        proxy->setDatabaseOptions(e.options.get());
        proxy->setCenter(osg::Vec3(0, 0, 0));
        // Until the model is there its size is unknown, and without bounds the proxy would be
        // culled and not loaded. The radius from the STG line around the origin stands in, and the
        // union mode adds the real bounds after loading.
        proxy->setRadius(static_cast<float>(e.radius));
        proxy->setCenterMode(osg::ProxyNode::UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED);
        node = proxy;
    } else {
        ErrorReportContext context("terrain-stg", e.errorLocation.utf8Str());
        node = osgDB::readRefNodeFile(e.name, e.options.get());
        if (!node) {
            alertFailedLoad(e.errorLocation, e.token, e.name);
            // A shared model that cannot be read is left out; the leaf it was meant for stays in
            // the tree, even if nothing else is added to it.
            return;
        }
    }
    // Judged by the name, so it works for a proxy whose model is not loaded yet.
    if (osgDB::getLowerCaseFileExtension(e.name) == "ac") node->setNodeMask(nodemask::SCENERY_MODEL);

    const ZTGeod position = ZTGeod::fromDegM(e.lon, e.lat, e.elev);
    osg::Matrixd matrix = h.geodeticFrame ? h.geodeticFrame(position) : makeGeodeticFrame(position);
    // Each preMultRotate puts its rotation in front of those already in the matrix, so a vertex is
    // rolled first, then pitched, then turned to its heading and last moved into the frame at its
    // position. Another order of these lines would tilt models about the wrong axes.
    matrix.preMultRotate(osg::Quat(osg::DegreesToRadians(e.hdg), osg::Vec3(0, 0, 1)));
    matrix.preMultRotate(osg::Quat(osg::DegreesToRadians(e.pitch), osg::Vec3(0, 1, 0)));
    matrix.preMultRotate(osg::Quat(osg::DegreesToRadians(e.roll), osg::Vec3(1, 0, 0)));

    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(matrix);
    transform->setName("rotateStaticObject");
    transform->setDataVariance(osg::Object::STATIC);
    transform->addChild(node.get());
    // The range belongs to the model and not to the leaf, so models in one leaf appear at
    // different distances.
    leaf->addChild(transform.get(), 0, static_cast<float>(e.range));
}

// --- the reader --------------------------------------------------------------------------

ReaderWriterSTG::ReaderWriterSTG() { supportsExtension("stg", "Zentor stg database format"); }

ReaderWriterSTG::~ReaderWriterSTG() = default;

const char* ReaderWriterSTG::className() const { return "STG Database reader"; }

// Replaces the whole set at once. Tile contents built later use the hooks in force at that time,
// not those in force when the tile was loaded.
void ReaderWriterSTG::setHooks(const Hooks& h)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    hooks() = h;
}

ReaderWriterSTG::Hooks ReaderWriterSTG::getHooks()
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return hooks();
}

void ReaderWriterSTG::setTokenHandler(const std::string& token, const STGTokenHandler& handler)
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    // A second handler for the same token replaces the first.
    tokenHandlers()[token] = handler;
}

void ReaderWriterSTG::removeTokenHandler(const std::string& token)
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    // Unknown tokens are ignored. A handler already copied by otherToken may still run once after
    // this returns.
    tokenHandlers().erase(token);
}

osgDB::ReaderWriter::ReadResult ReaderWriterSTG::readNode(const std::string& fileName,
                                                          const Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;
    // Made after the extension test, so other file types are not counted, and kept to the end of
    // the function, so that files read while loading the terrain count as nested.
    const NestedRead nested(fileName);
    if (!nested.allowed(fileName)) return ReadResult::ERROR_IN_READING_FILE;
    // The tiles this read loads, those of the STG files it names included,
    // share one budget.
    const ZTTileBudget::Account tiles(fileName);

    // The tile comes from the file name, also when directories precede it.
    const std::string simpleName = osgDB::getSimpleFileName(fileName);
    const ZTBucket bucket = bucketFromFileName(simpleName);
    ErrorReportContext bucketContext("terrain-bucket", bucket.index_string());
    // One bin collects the entries of all the files found for the tile, and load turns them into a
    // single node.
    _ModelBin modelBin;

    if (simpleName != fileName) {
        // A file named with its directory is that tile's only STG file.
        ErrorReportContext context("terrain-stg", fileName);
        if (!modelBin.read(ZTPath(fileName), options)) {
            // A file that is there was refused (and told so) or could not
            // be read: that is no "file not found".
            if (!ZTPath(fileName).exists()) return ReadResult::FILE_NOT_FOUND;
            return ReadResult(fileName + ": STG file not read (refused or unreadable)");
        }
        return ReadResult(modelBin.load(bucket, options).get(), ReadResult::FILE_LOADED);
    }

    if (!options) return ReadResult::FILE_NOT_FOUND;
    const auto* ztOptions = dynamic_cast<const ZTReaderWriterOptions*>(options);
    // Without suffixes there are no folders to look in. Plain osgDB options have none, so they end
    // here too.
    if (!ztOptions || ztOptions->getScenerySuffixes().empty()) {
        ZT_LOG(ZT_TERRAIN, ZT_ALERT,
               "Loading tile " << fileName
                               << ", no scenery path suffixes were configured so giving up");
        return ReadResult::FILE_NOT_FOUND;
    }

    ZT_LOG(ZT_TERRAIN, ZT_INFO, "Loading tile " << fileName);
    const std::string basePath = bucket.base_path();
    for (const std::string& scenery : options->getDatabasePathList()) {
        ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "OSG DatabasePath: " << scenery);
        // The first scenery path with base terrain for the tile ends the search. The test stands
        // outside the suffix loop, so the other suffixes of that same scenery path are still read
        // and their objects are not lost.
        if (modelBin.foundBase) break;

        ZTPath direct(scenery);
        direct.append(basePath);
        direct.append(fileName);
        // This affects the log alone: a file found directly below the scenery path is not read.
        if (direct.exists()) {
            // Both lines of this message are misspelled ("thse", "into a an")
            // and stay so on purpose: the text is the one users and their
            // tools already search the log for.
            ZTPath example(scenery);
            example.append("Objects");
            example.append(basePath);
            example.append(fileName);
            ZT_LOG(ZT_TERRAIN, ZT_ALERT,
                   "Found scenery file " << direct << " in scenery path " << scenery << ".\n"
                   << "Scenery paths without type subdirectories are no longer supported, please "
                      "move thse files\n"
                   << "into a an appropriate subdirectory, for example:" << example);
        }
        for (const std::string& suffix : ztOptions->getScenerySuffixes()) {
            ZTPath path(scenery);
            path.append(suffix);
            path.append(basePath);
            path.append(fileName);
            ErrorReportContext context("terrain-stg", path.utf8Str());
            // The result is ignored, because a missing or refused file must not keep the files of
            // the other suffixes and scenery paths from being read.
            modelBin.read(path, options);
        }
    }
    // Reached even when no file was found. The bin is then empty, and unless VPB is active
    // addTerrain makes an ocean tile.
    return ReadResult(modelBin.load(bucket, options).get(), ReadResult::FILE_LOADED);
}

// ---- registration ----------------------------------------------------------

namespace {

// The reader of scenery tile lists, known to osgDB from start-up until exit, and the
// model registry's load chain for its extension.
const osgDB::RegisterReaderWriterProxy<ReaderWriterSTG> g_readerWriter;
const ModelRegistryCallbackProxy<PlainReadCallback> g_stgCallbackProxy("stg");

} // namespace

} // namespace zentor
