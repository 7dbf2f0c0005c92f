/*
 * Turns the "technique" and "pass" elements of an effect tree into Technique and Pass objects,
 * once per effect, and answers the draw-time questions about them. buildTechniques takes the
 * effect mutex, has the scheme fallbacks merged, then calls buildTechnique per element, which
 * calls buildPass, which hands each child to the PassAttributeBuilder registered under its name.
 * The realized flag is what lets later callers skip the lock. Key and its hash serve the
 * derived-effect cache, and the wrappers at the end write effects as .osg text.
 */
#include <zentor/scene/material/Effect.hxx>

#include <boost/functional/hash.hpp>

#include <osgDB/Output>
#include <osgDB/Registry>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/EffectSchemeSingleton.hxx>
#include <zentor/scene/material/TechniquePredParser.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

// Being function-local, the mutex exists from the first call on, even one made by a static
// initialiser. It is recursive so that a thread already holding it can enter buildTechniques.
std::recursive_mutex& getEffectMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// --- Effect::Key ----------------------------------------------------------------

bool Effect::Key::operator==(const Key& rhs) const
{
    // The cheap path comparison goes first, since the tree comparison has to walk both trees.
    if (paths != rhs.paths) return false;
    // With at least one tree null, the keys match only if both are, so the dereference below never
    // meets a null.
    if (!unmerged || !rhs.unmerged) return !unmerged && !rhs.unmerged;
    return unmerged->equals(*rhs.unmerged);
}

// Must stay in step with operator==: keys that compare equal have to hash equal, or the cache
// misses them. Paths are combined in sequence because their order counts there too. A null tree
// adds nothing, so a key with neither tree nor paths hashes to 0.
std::size_t Effect::Key::Hash::operator()(const Key& key) const
{
    std::size_t seed = 0;
    if (key.unmerged) boost::hash_combine(seed, hashPropertyTree(key.unmerged.get()));
    for (const std::string& path : key.paths) boost::hash_combine(seed, boost::hash_range(path.begin(), path.end()));
    return seed;
}

// --- Effect ---------------------------------------------------------------------

Effect::Effect() = default;

// The realized flag travels with the techniques: a copy of a realized effect does not build them
// again, while a copy of an unrealized one builds its own from the shared root. The flag is loaded
// explicitly because an atomic cannot be copied.
Effect::Effect(const Effect& rhs, const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop),
      generator(rhs.generator),
      root(rhs.root),
      parametersProp(rhs.parametersProp),
      _isRealized(rhs._isRealized.load()),
      _name(rhs._name + " clone"),
      _filePath(rhs._filePath)
{
    // The cast picks the copy operation's overload for plain objects, whose result is then cast
    // back to Technique.
    for (const auto& technique : rhs.techniques)
        techniques.push_back(static_cast<Technique*>(copyop(static_cast<const osg::Object*>(technique.get()))));
}

Effect::~Effect() = default;

Effect::Cache* Effect::getCache()
{
    // No lock is taken here, so the caller must hold the effect mutex for this call and while
    // using the returned cache.
    if (!_cache) _cache.reset(new Cache);
    return _cache.get();
}

void Effect::resizeGLObjectBuffers(unsigned int maxSize)
{
    for (const auto& technique : techniques)
        if (technique) technique->resizeGLObjectBuffers(maxSize);
}

void Effect::releaseGLObjects(osg::State* state) const
{
    for (const auto& technique : techniques)
        if (technique) technique->releaseGLObjects(state);
}

// List order is the preference order. Validity is asked before the scheme is compared, so
// techniques of other schemes met on the way are checked as well.
Technique* Effect::selectTechnique(osg::RenderInfo& renderInfo, const std::string& scheme)
{
    for (const auto& technique : techniques) {
        if (!technique) continue;
        if (technique->checkValid(renderInfo) == Technique::StatusValid && technique->getScheme() == scheme)
            return technique.get();
    }
    return nullptr;
}

// Searches from the back and stops at the first technique without a scheme, even if it has no
// passes. With schemes "", "", "shadow" the second technique decides; if it is empty the result is
// null and the first is not tried.
Pass* Effect::getDefaultPass()
{
    for (auto it = techniques.rbegin(); it != techniques.rend(); ++it) {
        if (!*it || !(*it)->getScheme().empty()) continue;
        return (*it)->passes.empty() ? nullptr : (*it)->passes.front().get();
    }
    return nullptr;
}

int Effect::getGeneratorAttribute(int kind) const
{
    auto it = generator.find(kind);
    // -1 marks absence because 0 is a usable attribute index.
    return it == generator.end() ? -1 : it->second;
}

bool Effect::buildTechniques(const ZTReaderWriterOptions* options)
{
    // The usual case once built: no lock is needed, because the flag is set only after the
    // techniques are complete.
    if (_isRealized.load()) return true;
    // Whoever realises, realises once: equal trees built under different
    // callers' locks share one derived effect.
    std::lock_guard<std::recursive_mutex> lock(getEffectMutex());
    // Another thread may have finished the build while this one waited for the lock; without this
    // second look the techniques would be appended twice.
    if (_isRealized.load()) return true;
    ErrorReportContext context("effect", _name);
    EffectSchemeSingleton::instance()->mergeSchemesFallbacks(this, options);
    if (root) {
        for (const auto& tniqProp : root->getChildren("technique"))
            buildTechnique(this, tniqProp.get(), options);
    }
    // Stored last, so a thread that reads true without the lock also sees the finished list. An
    // effect without a root ends up realized with no techniques.
    _isRealized.store(true);
    return true;
}

// --- Building techniques and passes --------------------------------------------

void buildPass(Effect* effect, Technique* tniq, const ZTPropertyNode* prop, const ZTReaderWriterOptions* options)
{
    ErrorReportContext context("effect-pass", prop->getPath());
    osg::ref_ptr<Pass> pass = new Pass;
    tniq->passes.push_back(pass);
    // Builders run in element order, and an element that occurs twice runs its builder twice. An
    // unknown name costs only that element.
    for (int i = 0; i < prop->nChildren(); ++i) {
        const ZTPropertyNode* attrProp = prop->getChild(i);
        PassAttributeBuilder* builder = PassAttributeBuilder::find(attrProp->getName());
        if (builder)
            builder->buildAttribute(effect, pass.get(), attrProp, options);
        else
            ZT_LOG(ZT_INPUT, ZT_ALERT, "skipping unknown pass attribute " << attrProp->getName());
    }
}

void buildTechnique(Effect* effect, const ZTPropertyNode* prop, const ZTReaderWriterOptions* options)
{
    ErrorReportContext context("effect-technique", prop->getPath());
    osg::ref_ptr<Technique> tniq = new Technique(false);
    effect->techniques.push_back(tniq);
    const std::string scheme = prop->getStringValue("scheme");
    tniq->setScheme(scheme);
    // An undefined scheme is only logged: the technique is still built, and selectTechnique finds
    // it when asked for exactly that text.
    if (!EffectSchemeSingleton::instance()->isValidTechniqueScheme(scheme, options))
        ZT_LOG(ZT_INPUT, ZT_ALERT, "technique scheme \"" << scheme << "\" is undefined");
    const ZTPropertyNode* predProp = prop->getChild("predicate");
    if (!predProp) {
        tniq->setAlwaysValid(true);
    } else {
        try {
            TechniquePredParser parser(tniq.get());
            // The binding has to be in the layout before parsing; the same layout then goes to
            // setPredicate with the expression.
            parser.getBindingLayout().addBinding("__contextId", expression::INT);
            if (predProp->nChildren() == 0)
                throw expression::ParseError("technique predicate has no expression");
            // Held in a shared pointer so that the tree is released if the type check below
            // throws.
            ZTSharedPtr<Expression> exp(parser.parseChild(predProp->getChild(0)));
            // The parser returns the untyped base. Only an expression yielding bool can decide
            // validity, so one yielding an int, say, is rejected here.
            auto* predicate = dynamic_cast<ZTExpression<bool>*>(exp.get());
            if (!predicate) throw expression::ParseError("technique predicate is not a boolean expression");
            tniq->setPredicate(predicate, parser.getBindingLayout());
        } catch (const expression::ParseError& e) {
            ZT_LOG(ZT_INPUT, ZT_ALERT, "parsing technique predicate " << e.getMessage());
            tniq->setAlwaysValid(false);
        } catch (const char* message) {
            // The expression readers report operand type errors as plain
            // strings: a bad predicate all the same, not a reason to lose
            // the effect or the program.
            ZT_LOG(ZT_INPUT, ZT_ALERT, "parsing technique predicate " << message);
            tniq->setAlwaysValid(false);
        }
    }
    // Outside the try block: a bad predicate affects this technique alone, whereas an exception
    // from a pass builder leaves the function.
    for (const auto& passProp : prop->getChildren("pass")) buildPass(effect, tniq.get(), passProp.get(), options);
}

// Children take precedence over a value held by the node itself. Missing components default to 0
// and alpha to 1, so a lone "r" of 0.5 gives (0.5, 0, 0, 1).
osg::Vec4f getColor(const ZTPropertyNode* prop)
{
    if (prop->nChildren() > 0) {
        return osg::Vec4f(prop->getFloatValue("r", 0.0f), prop->getFloatValue("g", 0.0f),
                          prop->getFloatValue("b", 0.0f), prop->getFloatValue("a", 1.0f));
    }
    if (prop->getType() == props::VEC4D) {
        const ZTVec4d v = prop->getValue<ZTVec4d>();
        return osg::Vec4f(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
    }
    if (prop->getType() == props::VEC3D) {
        const ZTVec3d v = prop->getValue<ZTVec3d>();
        return osg::Vec4f(float(v[0]), float(v[1]), float(v[2]), 1.0f);
    }
    ZT_LOG(ZT_INPUT, ZT_ALERT, "invalid color property " << prop->getName() << " " << prop->getStringValue());
    return osg::Vec4f(0.0f, 0.0f, 0.0f, 1.0f);
}

// --- .osg text writers -------------------------------------------------------------

namespace {

// Writes the count before the techniques themselves. The cast relies on this function being
// registered for Effect alone.
bool writeEffectText(const osg::Object& obj, osgDB::Output& fw)
{
    const Effect& effect = static_cast<const Effect&>(obj);
    fw.indent() << "techniques " << effect.techniques.size() << "\n";
    for (const auto& technique : effect.techniques) fw.writeObject(*technique);
    return true;
}

// These static objects register the wrappers while the program or library loads. The null before
// the writer is the read function, so effects and techniques are written but not read back.
osgDB::RegisterDotOsgWrapperProxy effectProxy(new Effect, "zentor::Effect", "Object zentor::Effect", nullptr,
                                              &writeEffectText);
osgDB::RegisterDotOsgWrapperProxy techniqueProxy(new Technique(false), "zentor::Technique",
                                                 "Object zentor::Technique", nullptr, &writeTechniqueText);
// Pass has neither function of its own; listing StateSet among its associates leaves the output to
// that wrapper.
osgDB::RegisterDotOsgWrapperProxy passProxy(new Pass, "zentor::Pass", "Object zentor::Pass StateSet ", nullptr,
                                            nullptr);

} // namespace

} // namespace zentor
