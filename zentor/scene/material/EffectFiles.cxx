// Effect files: loading by name, single inheritance, the effect file cache
// and the derived-effect caches, and state sets turned into parameters.
#include <algorithm>
#include <list>

#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Material>
#include <osg/ShadeModel>
#include <osg/StateSet>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/TextureBuilder.hxx>
#include <zentor/scene/util/ZTDataFiles.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

namespace {

using EffectMap = std::map<std::string, osg::ref_ptr<Effect>>;

// Effects loaded from files, keyed by the name without its extension. The map holds strong
// references, so an entry lives until clearEffectCache(). Callers hold getEffectMutex().
EffectMap& effectFileCache()
{
    static EffectMap cache;
    return cache;
}

std::vector<void (*)()>& cacheClearers()
{
    // A function-local static is built on first call, so a clearer can be registered from another
    // file's static initialiser, whatever the initialisation order.
    static std::vector<void (*)()> clearers;
    return clearers;
}

// The effect names this thread is loading, outermost first: an
// "inherits-from" chain that comes back to one of them is a cycle. The
// cycle mark lasts until the outermost build call returns, so the callers
// above the cycle do not report their missing parent again.
struct LoadChain {
    std::vector<std::string> names;
    int depth = 0;
    bool cycleFound = false;
};
// Per thread, so it needs no lock, and two threads loading the same effect at once are not
// mistaken for a cycle.
thread_local LoadChain loadChain;

// Counts nested build calls on this thread. Only the step from 0 to 1 clears the cycle mark: when
// makeEffect calls makeEffectFromProperties the depth goes from 1 to 2 and the mark stays. The
// destructor restores the count on every early return.
class BuildDepth {
public:
    BuildDepth()
    {
        if (loadChain.depth++ == 0) loadChain.cycleFound = false;
    }
    ~BuildDepth() { --loadChain.depth; }
    BuildDepth(const BuildDepth&) = delete;
    BuildDepth& operator=(const BuildDepth&) = delete;
};

// Keeps a name on the chain for the lifetime of the scope. Entries nest strictly, so the
// destructor pops the name its own constructor pushed; a copy would pop one too many, hence the
// deleted copy operations.
class LoadChainEntry {
public:
    explicit LoadChainEntry(const std::string& name) { loadChain.names.push_back(name); }
    ~LoadChainEntry() { loadChain.names.pop_back(); }
    LoadChainEntry(const LoadChainEntry&) = delete;
    LoadChainEntry& operator=(const LoadChainEntry&) = delete;
};

// Names unnamed techniques, passes and texture units by their position among siblings of the same
// kind. The counters also advance past named ones: of three passes with only the second named, the
// others become 0 and 2. The tree is changed in place.
void writeDefaultNames(ZTPropertyNode* prop)
{
    int i = 0;
    for (const auto& tniq : prop->getChildren("technique")) {
        if (!tniq->hasChild("name")) tniq->setIntValue("name", i);
        int j = 0;
        for (const auto& pass : tniq->getChildren("pass")) {
            if (!pass->hasChild("name")) pass->setIntValue("name", j);
            int k = 0;
            for (const auto& unit : pass->getChildren("texture-unit")) {
                if (!unit->hasChild("name")) unit->setIntValue("name", k);
                ++k;
            }
            ++j;
        }
        ++i;
    }
}

// The search paths become part of a derived effect's key, so equal trees loaded under different
// paths are not shared. Null options count as no paths.
std::vector<std::string> databasePaths(const ZTReaderWriterOptions* options)
{
    if (!options) return {};
    const osgDB::FilePathList& list = options->getDatabasePathList();
    return std::vector<std::string>(list.begin(), list.end());
}

} // namespace

void addEffectCacheClearer(void (*clearer)())
{
    std::lock_guard<std::recursive_mutex> lock(getEffectMutex());
    // Null is ignored, and a clearer registered twice still runs once per clearing.
    if (clearer && std::find(cacheClearers().begin(), cacheClearers().end(), clearer) == cacheClearers().end())
        cacheClearers().push_back(clearer);
}

// Overlays left on right, writing into resultNode. Children pair up by name and index, so
// technique[1] only ever merges with technique[1]. With left holding shininess 5 and right holding
// shininess 1 and ambient, the result has shininess 5 and right's ambient. Neither input is
// changed.
void mergeEffectPropertyTrees(ZTPropertyNode* resultNode, const ZTPropertyNode* left, const ZTPropertyNode* right)
{
    // A left node without children ends the recursion and wins outright: whatever right has below
    // this point is dropped.
    if (left->nChildren() == 0) {
        copyProperties(left, resultNode);
        return;
    }
    resultNode->setAttributes(right->getAttributes());
    std::list<const ZTPropertyNode*> leftChildren;
    for (int i = 0; i < left->nChildren(); ++i) leftChildren.push_back(left->getChild(i));
    for (int i = 0; i < right->nChildren(); ++i) {
        const ZTPropertyNode* rightChild = right->getChild(i);
        auto it = std::find_if(leftChildren.begin(), leftChildren.end(), [rightChild](const ZTPropertyNode* c) {
            return c->getName() == rightChild->getName() && c->getIndex() == rightChild->getIndex();
        });
        ZTPropertyNode* out = resultNode->getChild(rightChild->getName(), rightChild->getIndex(), true);
        if (it == leftChildren.end()) {
            copyProperties(rightChild, out);
        } else {
            mergeEffectPropertyTrees(out, *it, rightChild);
            // Taking out each matched child leaves only those that right lacks, which the last
            // loop appends. The result thus keeps right's order, with left's additions at the end.
            leftChildren.erase(it);
        }
    }
    for (const auto& c : leftChildren)
        copyProperties(c, resultNode->getChild(c->getName(), c->getIndex(), true));
}

// Returns the effect for a name: from the file cache if present, else by finding, reading and
// building its file. Each failure is reported here or in the nested build and gives null, and a
// failed load is not cached, so a later call tries again.
osg::ref_ptr<Effect> makeEffect(const std::string& name, bool realizeTechniques, const ZTReaderWriterOptions* options,
                                const ZTPath& modelPath)
{
    BuildDepth depth;
    osg::ref_ptr<Effect> cached;
    {
        // The lock covers only the lookup. Reading files and building techniques below happen
        // outside this scope, so they do not hold it up for other threads.
        std::lock_guard<std::recursive_mutex> lock(getEffectMutex());
        auto it = effectFileCache().find(name);
        if (it != effectFileCache().end() && it->second.valid()) cached = it->second;
    }
    if (cached) {
        // An effect first loaded as somebody's parent is cached without techniques, so they are
        // built when a caller first asks for them.
        if (realizeTechniques && !cached->isRealized()) {
            try {
                cached->buildTechniques(options);
            } catch (const effect::BuilderException& e) {
                reportFailure(Error::Misconfigured, Failure::ShaderEffect,
                              "Failed to build technique:" + e.getFormattedMessage(), cached->getFilePath());
                return nullptr;
            }
        }
        return cached;
    }

    // If A inherits from B and B from A, the chain holds A and B when A is asked for again, and
    // the report reads "A -> B -> A". Without this check the two loads would recurse until the
    // stack ran out.
    if (std::find(loadChain.names.begin(), loadChain.names.end(), name) != loadChain.names.end()) {
        std::string chain;
        for (const std::string& n : loadChain.names) chain += n + " -> ";
        reportFailure(Error::BadData, Failure::ShaderEffect, "Effect inherits from itself: " + chain + name,
                      modelPath);
        loadChain.cycleFound = true;
        return nullptr;
    }
    // Must come after the search above, which would otherwise find the name just added and report
    // every load as a cycle.
    LoadChainEntry entry(name);

    const std::string effectFileName = name + ".eff";
    const std::string modelDir = modelPath.dir();
    const std::string absFileName = ZTDataFiles::findDataFile(effectFileName, options, ZTPath(modelDir));
    if (absFileName.empty()) {
        reportFailure(Error::NotFound, Failure::ShaderEffect, "Couldn't find Effect:" + effectFileName, zt_location());
        return nullptr;
    }
    ZTSharedPtr<ZTPropertyNode> effectProps(new ZTPropertyNode);
    try {
        readProperties(ZTPath(absFileName), effectProps.get(), 0, true);
    } catch (const zt_io_exception& e) {
        reportFailure(Error::BadData, Failure::ShaderEffect, e.getFormattedMessage(), e.getLocation());
        return nullptr;
    }
    osg::ref_ptr<Effect> result = makeEffectFromProperties(effectProps.get(), realizeTechniques, options,
                                                           ZTPath(absFileName));
    if (!result) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(getEffectMutex());
    // Another thread may have stored the same name while this one was loading. The first valid
    // entry wins and this result is dropped, so callers share one effect; an entry holding null is
    // overwritten.
    auto inserted = effectFileCache().emplace(name, result);
    if (!inserted.second) {
        if (inserted.first->second.valid()) return inserted.first->second;
        inserted.first->second = result;
    }
    return result;
}

// Builds an effect from a property tree. Without "inherits-from" the effect takes the given tree
// as its root; otherwise the parent is loaded by name and the tree is laid over the parent's.
// Equal derived effects are shared through the parent's cache. Default names are written into the
// caller's tree, and they are in place before the key is made from it.
osg::ref_ptr<Effect> makeEffectFromProperties(ZTPropertyNode* prop, bool realizeTechniques,
                                              const ZTReaderWriterOptions* options, const ZTPath& filePath)
{
    if (!prop) return nullptr;
    BuildDepth depth;
    writeDefaultNames(prop);
    if (!prop->hasChild("name")) prop->setStringValue("name", "noname");
    const std::string name = prop->getStringValue("name");
    const ZTPropertyNode* inheritProp = prop->getChild("inherits-from");

    osg::ref_ptr<Effect> effect;
    bool fresh = true; // false for a derived effect found in its parent's cache
    if (!inheritProp) {
        effect = new Effect;
        effect->setFilePath(filePath);
        effect->setEffectName(name);
        effect->root = prop;
        effect->parametersProp = prop->getChild("parameters");
    } else {
        const std::string parentName = inheritProp->getStringValue();
        // Only the parent's tree, generator table, file path and cache are used here, so its
        // techniques are not requested. Passing filePath makes the parent's file search use the
        // directory of the inheriting file.
        osg::ref_ptr<Effect> parent = makeEffect(parentName, false, options, filePath);
        if (!parent) {
            // A cycle has been reported as such already.
            if (!loadChain.cycleFound)
                reportFailure(Error::NotFound, Failure::ShaderEffect,
                              "couldn't find base effect to inherit from:" + parentName, filePath);
            return nullptr;
        }
        Effect::Key key(prop, databasePaths(options));
        {
            std::lock_guard<std::recursive_mutex> lock(getEffectMutex());
            Effect::Cache* cache = parent->getCache();
            auto it = cache->find(key);
            // The cache holds observer pointers and so does not keep derived effects alive. lock()
            // fails for one that is already gone, which leaves effect null and leads to a rebuild
            // below.
            if (it != cache->end() && it->second.lock(effect)) fresh = false;
        }
        if (!effect) {
            osg::ref_ptr<Effect> created = new Effect;
            created->setEffectName(name);
            created->setFilePath(filePath.isNull() ? parent->getFilePath() : filePath);
            ZTSharedPtr<ZTPropertyNode> merged(new ZTPropertyNode);
            // The inheriting tree is the left side, so its values override the parent's.
            mergeEffectPropertyTrees(merged.get(), prop, parent->root.get());
            created->root = merged;
            created->parametersProp = merged->getChild("parameters");
            std::lock_guard<std::recursive_mutex> lock(getEffectMutex());
            Effect::Cache* cache = parent->getCache();
            // The merge ran without the lock, so the cache is checked again by inserting. If a
            // live effect is there by now, it is used and created is discarded.
            auto inserted = cache->emplace(key, osg::observer_ptr<Effect>(created));
            if (!inserted.second && inserted.first->second.lock(effect)) {
                fresh = false; // another thread built it meanwhile
            } else {
                // The key was present but its effect had died, so the slot is reused for the new
                // one.
                if (!inserted.second) inserted.first->second = created;
                effect = created;
                effect->generator = parent->generator;
            }
        }
    }
    // A shared derived effect already has the generator table of an equal
    // tree; rewriting it would race with the effect's users.
    if (fresh) {
        if (const ZTPropertyNode* generateProp = prop->getChild("generate")) {
            // A "generate" section replaces the inherited table as a whole. If the parent sets
            // tangent and normal and this tree lists only normal, tangent is no longer generated.
            effect->generator.clear();
            // The position in this array is passed on as the generator kind, so reordering the
            // names would file attributes under the wrong kind.
            static const char* const kinds[] = {"normal", "tangent", "binormal"};
            for (int kind = 0; kind < 3; ++kind)
                if (const ZTPropertyNode* p = generateProp->getChild(kinds[kind]))
                    effect->setGenerator(kind, p->getIntValue());
        }
    }
    if (realizeTechniques) {
        try {
            effect->buildTechniques(options);
        } catch (const effect::BuilderException& e) {
            reportFailure(Error::Misconfigured, Failure::ShaderEffect,
                          "Failed to build technique:" + e.getFormattedMessage(), filePath);
            return nullptr;
        }
    }
    return effect;
}

void clearEffectCache()
{
    ZT_LOG(ZT_INPUT, ZT_DEBUG, "clearEffectCache called");
    std::lock_guard<std::recursive_mutex> lock(getEffectMutex());
    effectFileCache().clear();
    // Runs with the mutex held. It is recursive, so a clearer may lock it again on this thread.
    // Effects still referenced elsewhere outlive the clearing.
    for (auto clearer : cacheClearers()) clearer();
}

// Writes the state set's material, shading, culling, blending, hint and textures under
// "parameters", creating nodes as needed. Both pointers must be non-null. An attribute that is not
// set yields null from the casts below and is written as a default or as inactive. The result is
// always true.
bool buildParametersFromStateSet(ZTPropertyNode* effectRoot, const osg::StateSet* ss)
{
    ZTPropertyNode* paramRoot = effectRoot->getChild("parameters", 0, true);
    ZTPropertyNode* matNode = paramRoot->getChild("material", 0, true);
    const auto* mat = dynamic_cast<const osg::Material*>(ss->getAttribute(osg::StateAttribute::MATERIAL));
    if (mat) {
        const auto face = osg::Material::FRONT_AND_BACK;
        auto toVec = [](const osg::Vec4& c) { return ZTVec4d(c.r(), c.g(), c.b(), c.a()); };
        matNode->getChild("ambient", 0, true)->setValue(toVec(mat->getAmbient(face)));
        matNode->getChild("diffuse", 0, true)->setValue(toVec(mat->getDiffuse(face)));
        matNode->getChild("specular", 0, true)->setValue(toVec(mat->getSpecular(face)));
        matNode->getChild("emissive", 0, true)->setValue(toVec(mat->getEmission(face)));
        matNode->getChild("shininess", 0, true)->setFloatValue(mat->getShininess(face));
        // Fixed to diffuse; the material's own colour mode is not read.
        matNode->getChild("color-mode", 0, true)->setStringValue("diffuse");
    }
    matNode->getChild("active", 0, true)->setBoolValue(mat != nullptr);

    const auto* sm = dynamic_cast<const osg::ShadeModel*>(ss->getAttribute(osg::StateAttribute::SHADEMODEL));
    // A missing shade model counts as smooth, as does any mode other than FLAT.
    const bool flat = sm && sm->getMode() == osg::ShadeModel::FLAT;
    paramRoot->getChild("shade-model", 0, true)->setStringValue(flat ? "flat" : "smooth");

    const auto* cf = dynamic_cast<const osg::CullFace*>(ss->getAttribute(osg::StateAttribute::CULLFACE));
    std::string cullFace = "off";
    if (cf) {
        switch (cf->getMode()) {
        case osg::CullFace::FRONT: cullFace = "front"; break;
        case osg::CullFace::BACK: cullFace = "back"; break;
        case osg::CullFace::FRONT_AND_BACK: cullFace = "front-back"; break;
        default: break;
        }
    }
    paramRoot->getChild("cull-face", 0, true)->setStringValue(cullFace);
    // Two-sided only when no face is culled: a BACK cull face gives "back" and false, no cull face
    // gives "off" and true.
    paramRoot->getChild("vertex-program-two-side", 0, true)->setBoolValue(cullFace == "off");

    ZTPropertyNode* blendNode = paramRoot->getChild("blend", 0, true);
    const auto* bf = dynamic_cast<const osg::BlendFunc*>(ss->getAttribute(osg::StateAttribute::BLENDFUNC));
    if (bf) {
        blendNode->getChild("source", 0, true)
            ->setStringValue(findAttrName(blendFactorNames, static_cast<GLenum>(bf->getSource())));
        blendNode->getChild("destination", 0, true)
            ->setStringValue(findAttrName(blendFactorNames, static_cast<GLenum>(bf->getDestination())));
        blendNode->getChild("mode", 0, true)->setBoolValue(true);
    }
    // Written in both cases. Without a blend function this is the only blend value set, so source,
    // destination and mode keep whatever the tree already had.
    blendNode->getChild("active", 0, true)->setBoolValue(bf != nullptr);

    paramRoot->getChild("rendering-hint", 0, true)
        ->setStringValue(findAttrName(renderingHintNames, ss->getRenderingHint()));
    buildTextureParametersFromStateSet(paramRoot, ss);
    return true;
}

} // namespace zentor
