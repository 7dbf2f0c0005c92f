// The load policies of the model registry, the format-specific ones, and the
// load chains of the formats that osgDB's plug-ins read: which extension gets
// which policy set.
#include <zentor/scene/model/ModelRegistry.hxx>

#include <atomic>
#include <map>

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osg/Timer>
#include <osgDB/FileNameUtils>
#include <osgTerrain/Terrain>
#include <osgUtil/Optimizer>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/ModelEffects.hxx>
#include <zentor/scene/model/BoundingVolumeBuildVisitor.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/NodeAndDrawableVisitor.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/scene/util/ZTTextureStateAttributeVisitor.hxx>

namespace zentor {

namespace {
std::string quoted(const std::string& text) { return "\"" + text + "\""; }
} // namespace

// ---- shared pieces of the load chain ---------------------------------------

namespace registry_detail {

// Bounding volumes are on by default: null options give true, and so does a missing key, for which
// osgDB returns an empty string. The comparison is exact, so "OFF" turns them off and "off" does
// not.
bool buildsBoundingVolumes(const osgDB::Options* options)
{
    return !options || options->getPluginStringData("Zentor::BOUNDINGVOLUMES") != "OFF";
}

// The folder that holds the file is taken as the archive: "a/b/t.osgb" becomes "a/b.zip/t.osgb".
// Without a folder the file name serves for both parts, so "t.osgb" becomes "t.osgb.zip/t.osgb". A
// name with ".zip" anywhere in it comes back unchanged, which keeps a second call from nesting
// archives.
std::string archivePathFor(const std::string& fileName)
{
    if (fileName.find(".zip") != std::string::npos) return fileName;
    const auto slash = fileName.rfind('/');
    if (slash == std::string::npos) return fileName + ".zip/" + fileName;
    return fileName.substr(0, slash) + ".zip/" + fileName.substr(slash + 1);
}

std::string archiveLookupMessage(const std::string& fileName, const std::string& archivePath)
{
    return "Looking for file " + fileName + " in archive path Path " + quoted(archivePath);
}

// Puts the real template arguments into a function name, taking them from GCC's pretty function
// text. "ns::Reader<P, C>::load" together with "... [with P = A; C = B]" gives "ns::Reader<A,
// B>::load".
std::string spelledFunctionName(const char* qualifiedName, const char* pretty)
{
    std::string name = qualifiedName;
    const std::string text = pretty;
    const auto with = text.rfind("[with ");
    const auto open = name.find('<');
    const auto close = name.rfind(">::");
    // The name stays as it is when it shows no template arguments or when the text has no "[with "
    // part; Clang, for one, writes its bindings without that word.
    if (with == std::string::npos || open == std::string::npos || close == std::string::npos ||
        close < open)
        return name;
    // "[with A = x; B = y]": the bindings of the template parameters.
    std::map<std::string, std::string> bindings;
    // Six is the length of "[with ", so the list starts at the first parameter name.
    std::string list = text.substr(with + 6);
    // The closing bracket has to go, or it would end up in the type of the last binding.
    if (!list.empty() && list.back() == ']') list.pop_back();
    for (std::string::size_type pos = 0; pos < list.size();) {
        auto end = list.find("; ", pos);
        if (end == std::string::npos) end = list.size();
        const std::string binding = list.substr(pos, end - pos);
        const auto eq = binding.find(" = ");
        if (eq != std::string::npos) bindings[binding.substr(0, eq)] = binding.substr(eq + 3);
        // Steps over the two characters of the separator. After the last piece this lands beyond
        // the end of the text, which ends the loop.
        pos = end + 2;
    }
    std::string args;
    const std::string params = name.substr(open + 1, close - open - 1);
    for (std::string::size_type pos = 0; pos <= params.size();) {
        auto end = params.find(", ", pos);
        if (end == std::string::npos) end = params.size();
        const std::string param = params.substr(pos, end - pos);
        // A parameter without a binding keeps its own spelling, so a partly matched list still
        // gives a readable name.
        const auto bound = bindings.find(param);
        if (!args.empty()) args += ", ";
        args += bound == bindings.end() ? param : bound->second;
        pos = end + 2;
    }
    // The first piece keeps the '<', and the last one starts at the ">::" and so brings the
    // function name with it.
    return name.substr(0, open + 1) + args + name.substr(close);
}

osgDB::ReaderWriter::ReadResult readFromArchive(const std::string& archivePath,
                                                const osgDB::Options* options)
{
    // The options are const and may be in use by other loads, so the cache hint is changed on a
    // copy.
    osg::ref_ptr<osgDB::Options> copy =
        options ? options->cloneOptions() : new osgDB::Options;
    // With this hint osgDB keeps the opened archive, so the next file from the same zip need not
    // open it again. CACHE_ALL already includes archives; another hint is replaced, not added to.
    if (copy->getObjectCacheHint() != osgDB::Options::CACHE_ALL)
        copy->setObjectCacheHint(osgDB::Options::CACHE_ARCHIVES);
    // The Implementation call goes past the read callback of the osgDB registry, so this read does
    // not start the callback's load chain over again.
    return osgDB::Registry::instance()->readNodeImplementation(archivePath, copy.get());
}

} // namespace registry_detail

// ---- process ----------------------------------------------------------------

namespace {

// Gives unnamed 2D textures with an image the image's file name.
class TextureNameVisitor : public NodeAndDrawableVisitor {
public:
    // All children are visited, so textures below switched-off children and in each LOD level get
    // their names too.
    TextureNameVisitor() : NodeAndDrawableVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}

    void apply(osg::Node& node) override
    {
        nameTextures(node.getStateSet());
        traverse(node);
    }

    void apply(osg::Drawable& drawable) override { nameTextures(drawable.getStateSet()); }

private:
    static void nameTextures(osg::StateSet* stateSet)
    {
        if (!stateSet) return;
        const auto units = stateSet->getTextureAttributeList().size();
        for (unsigned int unit = 0; unit < units; ++unit) {
            // The cast gives null for an empty unit and for a texture that is not 2D, and both are
            // passed over. A name that came with the file is kept.
            auto* texture = dynamic_cast<osg::Texture2D*>(
                stateSet->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
            if (texture && texture->getName().empty() && texture->getImage())
                texture->setName(texture->getImage()->getFileName());
        }
    }
};

// +Y up (AC, IVE) becomes +Z up: a point (x, y, z) becomes (x, -z, y).
osg::ref_ptr<osg::Node> rotateYUpToZUp(osg::Node* node)
{
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    // Static variance tells the optimiser that this transform may be flattened into the vertices
    // below it.
    transform->setDataVariance(osg::Object::STATIC);
    // OSG multiplies row vectors from the left, so each row is the image of one axis: (1, 2, 3)
    // becomes (1, -3, 2).
    transform->setMatrix(osg::Matrix(1, 0, 0, 0,
                                     0, 0, 1, 0,
                                     0, -1, 0, 0,
                                     0, 0, 0, 1));
    transform->addChild(node);
    // The optimiser cannot take away the node it is handed, so the transform needs a parent to be
    // replaced in. Group and transform are both unnamed with one child, which is just what unwrap
    // strips off later; giving either a name would stop that.
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(transform.get());
    return root;
}

class ACProcessPolicy {
public:
    explicit ACProcessPolicy(const std::string&) {}
    osg::ref_ptr<osg::Node> process(osg::Node* node, const std::string&, const osgDB::Options*)
    {
        return rotateYUpToZUp(node);
    }
};

class IVEProcessPolicy : public ACProcessPolicy {
public:
    using ACProcessPolicy::ACProcessPolicy;
};

// Nothing is turned here because osgDB's OBJ reader already turns models to Z up, unless its
// noRotation option is given. A second turn would lay the model on its side.
class OBJProcessPolicy {
public:
    explicit OBJProcessPolicy(const std::string&) {}
    osg::ref_ptr<osg::Node> process(osg::Node* node, const std::string&, const osgDB::Options*)
    {
        return node;
    }
};

} // namespace

DefaultProcessPolicy::DefaultProcessPolicy(const std::string&) {}

// Textures are named in place, and the node that comes back is the one passed in.
osg::ref_ptr<osg::Node> DefaultProcessPolicy::process(osg::Node* node, const std::string&,
                                                      const osgDB::Options*)
{
    TextureNameVisitor visitor;
    node->accept(visitor);
    return node;
}

// ---- cache ------------------------------------------------------------------

std::string modelCacheKey(const std::string& fileName, const osgDB::Options* options)
{
    // The cast also gives null for null options, so a load without options and one with plain
    // osgDB options share the plain file name as their key.
    auto zopts = dynamic_cast<const ZTReaderWriterOptions*>(options);
    if (!zopts || (!zopts->getMakeEffects() && !zopts->getMakeMaterialEffects()))
        return fileName;
    // The effect step makes different models of one file; '\n' appears in no
    // file name, so no key of an effect load equals a plain name.
    std::string key = fileName;
    // When both flags are set the material wins, as it does in applyEffects. The two must agree,
    // or a model would be stored under the key of the other kind. For "a.ac" with material "grass"
    // and default effect "d" the key is "a.ac", "material:grass" and "default:d", joined by line
    // breaks.
    key += zopts->getMakeMaterialEffects() ? "\nmaterial:" + zopts->getMaterialName()
                                           : std::string("\neffects");
    key += "\ndefault:" + zopts->getDefaultEffect();
    return key;
}

DefaultCachePolicy::DefaultCachePolicy(const std::string&) {}

// Null options count like CACHE_NONE: nothing is looked up and the result is null. A null result
// stands for a miss.
osg::ref_ptr<osg::Node> DefaultCachePolicy::find(const std::string& fileName, const osgDB::Options* options)
{
    osg::ref_ptr<osg::Node> node;
    if (options && options->getObjectCacheHint() != osgDB::Options::CACHE_NONE) {
        // A reference of our own: the cache may let go of its entry any time.
        osg::ref_ptr<osg::Object> object =
            osgDB::Registry::instance()->getRefFromObjectCache(modelCacheKey(fileName, options));
        // An object of another type under this key casts to null and so counts as a miss too.
        node = dynamic_cast<osg::Node*>(object.get());
    }
    if (node) {
        ZT_LOG(ZT_IO, ZT_BULK, "Got cached model " << quoted(fileName));
    } else {
        ZT_LOG(ZT_IO, ZT_BULK, "Reading model " << quoted(fileName));
    }
    return node;
}

// Builds the key just as find does, so plain and effect loads of one file do not replace each
// other. The cache hint is not looked at here; the caller decides whether a model is kept.
void DefaultCachePolicy::addToCache(const std::string& fileName, const osgDB::Options* options,
                                    osg::Node* node)
{
    osgDB::Registry::instance()->addEntryToObjectCache(modelCacheKey(fileName, options), node, 0.0);
}

// ---- optimise ---------------------------------------------------------------

namespace {

// Static data variance for state sets and for the image textures in them.
class ZTTexDataVarianceVisitor : public ZTTextureStateAttributeVisitor {
public:
    using ZTTextureStateAttributeVisitor::apply;

    void apply(int, osg::StateSet::RefAttributePair& attr) override
    {
        auto* texture = dynamic_cast<osg::Texture*>(attr.first.get());
        // A texture that reads from a pbuffer, is marked dynamic or has no image may get its
        // contents at run time, so its variance is left alone.
        if (texture && !texture->getReadPBuffer() &&
            texture->getDataVariance() != osg::Object::DYNAMIC && texture->getImage(0))
            texture->setDataVariance(osg::Object::STATIC);
    }

    void apply(osg::StateSet* stateSet) override
    {
        if (!stateSet) return;
        // The state set becomes static whatever it was before, unlike a dynamic texture in it,
        // which keeps its mark.
        stateSet->setDataVariance(osg::Object::STATIC);
        ZTTextureStateAttributeVisitor::apply(stateSet);
    }
};

// The configured compression for image textures of at least 32 x 32 pixels.
class ZTTexCompressionVisitor : public ZTTextureStateAttributeVisitor {
public:
    using ZTTextureStateAttributeVisitor::apply;

    void apply(int, osg::StateSet::RefAttributePair& attr) override
    {
        auto* texture = dynamic_cast<osg::Texture2D*>(attr.first.get());
        if (!texture || texture->getReadPBuffer() ||
            texture->getDataVariance() == osg::Object::DYNAMIC)
            return;
        const osg::Image* image = texture->getImage();
        // Both sides must reach 32: an image of 64 x 16 stays uncompressed, as does a texture
        // without an image.
        if (image && image->s() >= 32 && image->t() >= 32)
            ZTRenderFeatures::instance()->applyTextureCompression(texture);
    }
};

// The last top-most node of type T; does not descend into one it found, nor
// into paged LODs.
template <class T>
class FindTopMostNodeOfTypeVisitor : public osg::NodeVisitor {
public:
    // Children that are switched off are not searched.
    FindTopMostNodeOfTypeVisitor() : osg::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}

    void apply(osg::Node& node) override
    {
        // OSG's apply overloads for the other node types end up in this one, so it sees them all.
        // A match further on replaces an earlier one, which makes the last match the result.
        if (T* found = dynamic_cast<T*>(&node)) {
            _found = found;
            return;
        }
        // The children of a paged LOD come and go with the pager, so a node found there could not
        // be relied on.
        if (dynamic_cast<osg::PagedLOD*>(&node)) return;
        traverse(node);
    }

    T* found() const { return _found; }

private:
    // Not owned: the pointer is good only while the searched graph is alive.
    T* _found = nullptr;
};

// A group without a name and with one child gives way to the child, twice
// at most.
osg::Node* unwrap(osg::Node* node)
{
    // Two levels are enough for the group and the transform that rotateYUpToZUp adds. asGroup also
    // answers for transforms, so an unnamed one with a single child is dropped along with its
    // matrix; a transform that still matters has to be flattened first or carry a name.
    for (int level = 0; level < 2 && node; ++level) {
        osg::Group* group = node->asGroup();
        if (!group || !group->getName().empty() || group->getNumChildren() != 1) break;
        node = group->getChild(0);
    }
    return node;
}

// The effect step of the AC, IVE and OSG optimise policies.
osg::ref_ptr<osg::Node> applyEffects(osg::Node* node, const osgDB::Options* options)
{
    auto zopts = dynamic_cast<const ZTReaderWriterOptions*>(options);
    // Plain osgDB options carry no effect settings, so the model goes back as it is.
    if (!zopts) return node;
    if (zopts->getMakeMaterialEffects())
        return instantiateMaterialEffects(node, zopts, ZTPath());
    if (zopts->getMakeEffects())
        return applyModelEffects(node, {}, zopts, ZTPath());
    return node;
}

// The optimiser's result, unwrapped and given its effects.
osg::ref_ptr<osg::Node> finishModel(osg::Node* node, const osgDB::Options* options)
{
    osg::ref_ptr<osg::Node> keep = node; // unwrapping drops the wrapping groups
    return applyEffects(unwrap(node), options);
}

class ACOptimizePolicy : public OptimizeModelPolicy {
public:
    using OptimizeModelPolicy::OptimizeModelPolicy;
    osg::ref_ptr<osg::Node> optimize(osg::Node* node, const std::string& fileName,
                                     const osgDB::Options* opt)
    {
        // The optimiser runs first, so the effects are made for the state sets it leaves behind,
        // and unwrap meets a transform that has already been flattened.
        osg::ref_ptr<osg::Node> optimized = OptimizeModelPolicy::optimize(node, fileName, opt);
        return finishModel(optimized.get(), opt);
    }
};

class IVEOptimizePolicy : public ACOptimizePolicy {
public:
    using ACOptimizePolicy::ACOptimizePolicy;
};

// Atomic because loading threads may read it while another thread sets it. While it is null,
// terrain keeps the technique prototype it was read with.
std::atomic<TerrainTechniqueMaker> terrainTechniqueMaker{nullptr};

class OSGOptimizePolicy : public OptimizeModelPolicy {
public:
    using OptimizeModelPolicy::OptimizeModelPolicy;
    osg::ref_ptr<osg::Node> optimize(osg::Node* node, const std::string& fileName,
                                     const osgDB::Options* opt)
    {
        // The technique maker and applyEffects get this type even when the caller passed plain
        // osgDB options.
        osg::ref_ptr<ZTReaderWriterOptions> copy = ZTReaderWriterOptions::createFrom(opt);
        osg::ref_ptr<osg::Node> optimized = node;
        // The mark counts anywhere in the path, folders included. This branch skips the whole base
        // optimize, so the passes for data variance and texture compression do not run on tiles
        // either.
        if (fileName.find("tq_") != std::string::npos) {
            // A tile database: its terrain gets our technique; the optimiser
            // would only take the tiles apart.
            FindTopMostNodeOfTypeVisitor<osgTerrain::Terrain> finder;
            node->accept(finder);
            if (osgTerrain::Terrain* terrain = finder.found()) {
                const auto features = ZTRenderFeatures::instance();
                terrain->setSampleRatio(features->getTerrainSampleRatio());
                terrain->setVerticalScale(features->getTerrainVerticalScale());
                // Loaded once into a local, so that the null test and the call use the same
                // pointer even if another thread changes it in between.
                if (const TerrainTechniqueMaker make = terrainTechniqueMaker.load())
                    terrain->setTerrainTechniquePrototype(make(copy.get(), fileName));
            }
        } else {
            optimized = OptimizeModelPolicy::optimize(node, fileName, opt);
        }
        // For a tile database the group and the transform from rotateYUpToZUp are still in place
        // here, as no optimiser has run. unwrap takes off both, so the tiles stay in the axes they
        // were read in.
        return finishModel(optimized.get(), copy.get());
    }
};

} // namespace

void setTerrainTechniqueMaker(TerrainTechniqueMaker maker)
{
    terrainTechniqueMaker.store(maker);
}

OptimizeModelPolicy::OptimizeModelPolicy(const std::string&) : _osgOptions(kDefaultOptions) {}

osg::ref_ptr<osg::Node> OptimizeModelPolicy::optimize(osg::Node* node, const std::string& fileName,
                                         const osgDB::Options*)
{
    osgUtil::Optimizer optimizer;
    const osg::Timer_t start = osg::Timer::instance()->tick();
    // The optimiser decides by data variance what it may change, so it has to see the variance the
    // file came with. The visitor that marks things static therefore runs after it.
    optimizer.optimize(node, _osgOptions);
    const double seconds = osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick());
    ZT_LOG(ZT_IO, ZT_DEBUG, "Optimization of " << fileName << " took " << seconds);

    ZTTexDataVarianceVisitor dataVariance;
    node->accept(dataVariance);
    ZTTexCompressionVisitor compression;
    node->accept(compression);
    return node;
}

// ---- substitute ---------------------------------------------------------------

std::string OSGSubstitutePolicy::substitute(const std::string& name, const osgDB::Options* options)
{
    // Only the last extension is exchanged: "Models/a.b.ac" is looked up as "Models/a.b.osg".
    return ZTModelLib::findDataFile(osgDB::getNameLessExtension(name) + ".osg", options);
}

// Cuts out what lies between the archive and the end of the root tile's name:
// "tq_1.zip/tq_1_root_L0_X0_Y0/t.osgb" becomes "tq_1.zip/t.osgb". The result is empty when "tq_",
// ".zip" or the marker is missing.
std::string ArchiveSubstitutePolicy::substitute(const std::string& name, const osgDB::Options*)
{
    static const std::string marker = "_root_L0_X0_Y0";
    if (name.find("tq_") == std::string::npos) return {};
    const auto zip = name.find(".zip");
    const auto root = name.find(marker);
    if (zip == std::string::npos || root == std::string::npos) return {};
    // The 4 keeps ".zip" itself; the rest starts right behind the marker, here with the slash.
    const std::string result = name.substr(0, zip + 4) + name.substr(root + marker.size());
    ZT_LOG(ZT_IO, ZT_DEBUG, "Converted path " << name << " to " << result);
    return result;
}

// ---- bounding volumes ---------------------------------------------------------

void BuildLeafBVHPolicy::buildBVH(const std::string& fileName, osg::Node* node)
{
    ZT_LOG(ZT_IO, ZT_BULK, "Building leaf attached boundingvolume tree for " << quoted(fileName) << ".");
    // This flag is the one difference in the work of the two building policies: true attaches the
    // volumes to leaves, false to groups.
    BoundingVolumeBuildVisitor visitor(true);
    node->accept(visitor);
}

void BuildGroupBVHPolicy::buildBVH(const std::string& fileName, osg::Node* node)
{
    ZT_LOG(ZT_IO, ZT_BULK, "Building group attached boundingvolume tree for " << quoted(fileName) << ".");
    BoundingVolumeBuildVisitor visitor(false);
    node->accept(visitor);
}

void NoBuildBVHPolicy::buildBVH(const std::string& fileName, osg::Node*)
{
    ZT_LOG(ZT_IO, ZT_BULK, "Omitting boundingvolume tree for " << quoted(fileName) << ".");
}

// ---- registrations --------------------------------------------------------------

// The load chains of the formats osgDB's own plug-ins read. Our readers
// register themselves and their load chains in their own files.
namespace {

using ACCallback = ModelRegistryCallback<ACProcessPolicy, DefaultCachePolicy, ACOptimizePolicy,
                                         OSGSubstitutePolicy, BuildLeafBVHPolicy>;
using IVECallback = ModelRegistryCallback<IVEProcessPolicy, DefaultCachePolicy, IVEOptimizePolicy,
                                          OSGSubstitutePolicy, BuildLeafBVHPolicy>;
using OBJCallback = ModelRegistryCallback<OBJProcessPolicy, DefaultCachePolicy, ACOptimizePolicy,
                                          OSGSubstitutePolicy, BuildLeafBVHPolicy>;
using OSGCallback = ModelRegistryCallback<IVEProcessPolicy, NoCachePolicy, OSGOptimizePolicy,
                                          ArchiveSubstitutePolicy, BuildLeafBVHPolicy>;

// These objects register their chains during static initialisation, under the extension without
// its dot.
ModelRegistryCallbackProxy<ACCallback> g_acCallbackProxy("ac");
ModelRegistryCallbackProxy<IVECallback> g_iveCallbackProxy("ive");
ModelRegistryCallbackProxy<OBJCallback> g_objCallbackProxy("obj");
// The binary and the text form of OSG's own format share one chain. It differs from the others in
// keeping no models in the object cache and in looking for a substitute inside an archive rather
// than for an ".osg" file.
ModelRegistryCallbackProxy<OSGCallback> g_osgbCallbackProxy("osgb");
ModelRegistryCallbackProxy<OSGCallback> g_osgtCallbackProxy("osgt");

} // namespace

} // namespace zentor
