/*
 * Loads a 3D model, directly or through an XML wrapper that adds offsets, sub-models, panels,
 * particles, text, lights, effects and animations, and returns the node with its animation count.
 * The osgDB reader at the end resolves a file name and hands it to the central load function,
 * which calls itself for each sub-model. Two per-thread records, the chain of open wrappers and
 * the sub-model budget, stop cycles and runaway nesting. Order matters: sub-models and extras join
 * the top node first, then effects are built, then animations, on whatever top node the effect
 * step returned.
 */
#include <zentor/scene/model/ReaderWriterXML.hxx>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <cstdio>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Observer>
#include <osg/Switch>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/ModelEffects.hxx>
#include <zentor/scene/material/ZTLight.hxx>
#include <zentor/scene/model/ModelParticles.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/ModelWrapperPrep.hxx>
#include <zentor/scene/model/ZTText.hxx>
#include <zentor/scene/model/animation.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/NodeMasks.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

namespace {

std::string pathForm(const ZTPath& path) { return "Path \"" + path.utf8Str() + "\""; }

// Holds the node that an osgDB read returned (it stays in the registry's
// object cache) for as long as the copy the wrapper uses lives; goes with
// that copy.
class ZTDatabaseReference : public osg::Observer {
public:
    // Must be created with new and given to addObserver on the copy's node, because the object
    // deletes itself when that node goes.
    explicit ZTDatabaseReference(osg::Node* node) : _node(node) {}
    void objectDeleted(void*) override
    {
        _node = nullptr;
        // An observed node keeps only a plain pointer to its observers and does not own them, so
        // nobody else would free this one. Nothing may touch the object after this line.
        delete this;
    }

private:
    // Private, so that the class cannot be put on the stack or deleted from outside, either of
    // which would clash with the delete in objectDeleted.
    ~ZTDatabaseReference() override = default;
    osg::ref_ptr<osg::Node> _node;
};

// The wrappers being loaded on this thread, outermost first (resolved paths).
thread_local std::vector<std::string> t_wrapperChain;

// Ties an entry of the chain to a scope, so the chain is also restored when a load leaves by an
// early return or an exception. Entries must go in reverse order of their making, since the
// destructor removes whatever is last.
class WrapperChainEntry {
public:
    explicit WrapperChainEntry(const std::string& path) { t_wrapperChain.push_back(path); }
    ~WrapperChainEntry() { t_wrapperChain.pop_back(); }
    // A copy would pop the chain a second time and drop the entry of an outer wrapper.
    WrapperChainEntry(const WrapperChainEntry&) = delete;
    WrapperChainEntry& operator=(const WrapperChainEntry&) = delete;
};

// Two names for one file, through a link or a relative path, have to give the same key, or a cycle
// that goes through both names would not be seen at its first turn. The plain path serves when no
// real path can be found.
std::string chainKey(const ZTPath& path)
{
    const ZTPath real = path.realpath();
    return real.isNull() ? path.utf8Str() : real.utf8Str();
}

// Refuses a wrapper already being loaded further up, or nested too deep.
void checkWrapperChain(const ZTPath& path, const std::string& key)
{
    bool cycle = false;
    for (const std::string& active : t_wrapperChain) cycle = cycle || active == key;
    // The chain does not yet hold the wrapper being checked. When it already has kMaxWrapperDepth
    // entries, the new one would be one too many and is refused.
    const bool deep = t_wrapperChain.size() >= static_cast<std::size_t>(kMaxWrapperDepth);
    if (!cycle && !deep) return;
    // A wrapper that is both a repeat and too deep is told as a cycle.
    const std::string text = cycle ? "Model includes itself: " + path.utf8Str()
                                   : "Models nested deeper than " +
                                         std::to_string(kMaxWrapperDepth) + ": " + path.utf8Str();
    reportRefusal(Error::Misconfigured, Failure::XMLModelLoad, text, path);
    // When the refused wrapper is a sub-model, loadSubModels catches this and goes on with the
    // next one, so the outer model still loads without it.
    throw zt_exception(text, std::string(), zt_location(path), false);
}

// The sub-model loads below the top-level load running on this thread.
struct SubModelBudget {
    std::string top;  // the top-level path
    // Counts over the whole tree below the top-level load, not per wrapper: two sub-models with
    // three of their own each make eight. Sub-models that are plain model files count as well.
    int loads = 0;
    // Stays set until the next top-level load, which both keeps the report to a single one and
    // lets the loops of all outer wrappers stop early.
    bool refused = false;
};
// Each thread has its own budget, so loads running side by side neither share a limit nor reset
// one another.
thread_local SubModelBudget t_subModelBudget;

// A load with no wrapper above it starts a budget; any other counts as a
// sub-model load, refused (and reported the first time) once the budget is
// spent.
void countLoad(const ZTPath& path)
{
    SubModelBudget& budget = t_subModelBudget;
    // Works only because the caller counts before it adds its own wrapper to the chain; otherwise
    // no load would ever look like a top-level one.
    if (t_wrapperChain.empty()) {
        // The fields not named here take their defaults, so loads returns to 0 and refused to
        // false.
        budget = SubModelBudget{path.utf8Str()};
        return;
    }
    // The increment comes first, so exactly kMaxSubModelLoads loads pass and the next is the first
    // to be refused.
    if (++budget.loads <= kMaxSubModelLoads) return;
    const std::string text = "More than " + std::to_string(kMaxSubModelLoads) +
                             " sub-model loads below " + budget.top + ": refused " + path.utf8Str();
    if (!budget.refused) {
        budget.refused = true;
        reportRefusal(Error::Misconfigured, Failure::XMLModelLoad, text, path);
    }
    throw zt_exception(text, std::string(), zt_location(path), false);
}

bool subModelBudgetSpent() { return t_subModelBudget.refused; }

// Rotation by pitch (y), roll (x), heading (z) in degrees, then translation.
template <typename T>
osg::Matrixd offsetsMatrix(const ZTPropertyNode* offsets)
{
    // T sets the precision in which the offsets are read: the wrapper's own offsets use float,
    // those of a sub-model double. Missing values count as 0, so an empty offsets element gives
    // the identity matrix.
    auto value = [offsets](const char* name) -> T {
        if constexpr (std::is_same_v<T, float>)
            return offsets->getFloatValue(name, 0.0f);
        else
            return offsets->getDoubleValue(name, 0.0);
    };
    const double degToRad = DEG_TO_RAD_9_DIGITS;
    osg::Matrixd rotation;
    rotation.makeRotate(value("pitch-deg") * degToRad, osg::Vec3d(0, 1, 0),
                        value("roll-deg") * degToRad, osg::Vec3d(1, 0, 0),
                        value("heading-deg") * degToRad, osg::Vec3d(0, 0, 1));
    // OSG multiplies row vectors from the left, so the left factor acts first. With heading-deg 90
    // and x-m 5, the point (1, 0, 0) turns to (0, 1, 0) and then moves to (5, 1, 0); the other
    // order would turn the translation too.
    return rotation * osg::Matrixd::translate(value("x-m"), value("y-m"), value("z-m"));
}

osg::ref_ptr<osg::MatrixTransform> offsetsTransform(const osg::Matrixd& matrix)
{
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    // Declares that the matrix will not change after loading, which lets OSG's optimizer treat it
    // as fixed. Code that wants to move this node later must change the variance as well.
    transform->setDataVariance(osg::Object::STATIC);
    transform->setMatrix(matrix);
    return transform;
}

void readWrapperFile(const ZTPath& modelPath, ZTPropertyNode* props)
{
    try {
        readProperties(modelPath, props);
    } catch (const zt_exception& e) {
        reportFailure(Error::BadData, Failure::XMLModelLoad,
                      "Failed to load model XML:" + e.getFormattedMessage(), e.getLocation());
        ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Failed to load xml: " << e.getFormattedMessage());
        // The error is reported here, where its location is known, and still passed on, because a
        // wrapper that cannot be read leaves nothing to build.
        throw;
    }
}

// Copies the cached model for this wrapper's use and fixes the copy up;
// loaded gets the cached node itself.
osg::ref_ptr<osg::Node> readModelFile(const ZTPath& modelPath, ZTReaderWriterOptions* options,
                                      osg::ref_ptr<osg::Node>& loaded)
{
    osgDB::ReaderWriter::ReadResult result =
        osgDB::Registry::instance()->readNode(modelPath.utf8Str(), options);
    // A read that succeeds but yields something other than a node, such as an image, also ends up
    // here.
    if (!result.validNode()) {
        const std::string message = "Failed to load 3D model:" + result.message();
        reportFailure(Error::BadData, Failure::XMLModelLoad, message, modelPath);
        throw zt_io_exception(message, zt_location(modelPath, -1, -1), std::string(), false);
    }
    // Handed out so that the caller can keep the cached node alive through holdCached for as long
    // as the copy is in use.
    loaded = result.getNode();
    osg::ref_ptr<osg::Node> copy = copyModelNode(loaded.get());

    // Needs the database path that the caller sets on the options just before this call. All the
    // visitors below change only the copy, so other users of the cached node do not see one
    // wrapper's changes.
    TextureUpdateVisitor textures(options->getDatabasePathList());
    copy->accept(textures);
    UserDataCopyVisitor userData;
    copy->accept(userData);
    SetNodeMaskVisitor masks(0, nodemask::CLEARED_ON_SCENERY);
    copy->accept(masks);
    return copy;
}

// The sub-models of the wrapper, added to the top node; returns their
// animation count.
int32_t loadSubModels(ZTPropertyNode* props, ZTPropertyNode* propRoot, const ZTPath& wrapperDir,
                      ZTReaderWriterOptions* options, osg::Group* top)
{
    int32_t count = 0;
    // One bad sub-model is logged and skipped, and the others still load; its animations are then
    // missing from the count as well.
    for (const auto& model : props->getChildren("model")) {
        // The refusal was reported once; the rest are not tried.
        if (subModelBudgetSpent()) break;
        const std::string subPath = model->getStringValue("path", "");
        // The wrapper's folder is passed along so that a path can be given relative to the
        // wrapper.
        const std::string resolved = ZTModelLib::findDataFile(subPath, nullptr, wrapperDir);
        if (resolved.empty()) {
            ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Failed to load file: \"" << subPath << "\"");
            reportFailure(Error::NotFound, Failure::XMLModelLoad,
                          "Couldn't find file for submodel '" + model->getStringValue("name", "") +
                              "': " + subPath,
                          zt_location(model->getLocation()));
            continue;
        }
        if (model->getStringValue("usage") == "interior" &&
            propRoot->getStringValue("type") == "AI") {
            // The interior is not loaded here; its resolved path is left in the wrapper's
            // properties, which modelLoaded receives at the end of the load.
            props->addChild("interior-path")->setStringValue(resolved);
            continue;
        }

        std::pair<osg::ref_ptr<osg::Node>, int32_t> sub;
        try {
            ErrorReportContext context("submodel", resolved);
            // The overlay may be null, which means that the sub-model's properties are used as its
            // file gives them. Only zt_exception is caught below; any other kind ends the whole
            // load.
            sub = ztLoad3DModel_internal(ZTPath(resolved), options, model->getChild("overlay"));
        } catch (const zt_exception& e) {
            ZT_LOG(ZT_IO, ZT_DEV_ALERT,
                   "Failed to load submodel: " << e.getFormattedMessage() << "\n\tfrom:"
                                               << e.getOrigin());
            continue;
        }
        count += sub.second;
        osg::ref_ptr<osg::Node> node = sub.first;
        // The load returns no node, without throwing, for a file that does not exist or a wrapper
        // marked nopreview during a preview.
        if (!node) continue;

        if (const ZTPropertyNode* offsets = model->getChild("offsets")) {
            osg::ref_ptr<osg::MatrixTransform> transform =
                offsetsTransform(offsetsMatrix<double>(offsets));
            transform->addChild(node.get());
            // From here on node is the transform, so the name set below goes to the outermost node
            // of the sub-model, not to the one inside the offsets.
            node = transform;
        }
        // Without a name element the place of the property in the tree serves as the name, which
        // tells several unnamed sub-models apart.
        node->setName(model->getStringValue("name", model->getLocation().asString().c_str()));

        if (const ZTPropertyNode* condition = model->getChild("condition")) {
            osg::ref_ptr<osg::Switch> sw = new osg::Switch;
            // The condition reads properties below propRoot, and the callback tests it in each
            // update traversal. The switch is put outside the offsets transform, so it hides the
            // entire sub-model.
            sw->setUpdateCallback(
                new ZTSwitchUpdateCallback(ztReadCondition(propRoot, condition).get()));
            sw->addChild(node.get());
            sw->setName("submodel condition switch:" + condition->getLocation().asString());
            top->addChild(sw.get());
        } else {
            top->addChild(node.get());
        }
    }
    return count;
}

// Panels, particle systems, text labels and lights of the wrapper.
void loadExtras(ZTPropertyNode* props, ZTPropertyNode* propRoot, const ZTPath& wrapperPath,
                ZTPath texturePath, ZTReaderWriterOptions* options, osg::Group* top)
{
    // Without a panel loader in the options, the panel elements are passed over silently.
    if (ZTReaderWriterOptions::panel_func panelLoader = options->getPanelLoader()) {
        for (const auto& panel : props->getChildren("panel")) {
            ZT_LOG(ZT_IO, ZT_DEBUG, "Loading a panel");
            osg::ref_ptr<osg::Node> node = panelLoader(panel.get());
            if (!node) continue;
            if (panel->hasValue("name")) node->setName(panel->getStringValue("name"));
            top->addChild(node.get());
        }
    }

    // Particle systems come from the drawing part of the scene library:
    // without it (a program that only queries scenery) there are none. They
    // are no ground either way: a particle system has no primitives to
    // collect.
    if (ParticleSystemBuilder particles = particleSystemBuilder()) {
        const PropertyList systems = props->getChildren("particlesystem");
        for (std::size_t i = 0; i < systems.size(); ++i) {
            ZT_LOG(ZT_PARTICLES, ZT_DEBUG,
                   "Reading in particle " << i << " from file: " << pathForm(wrapperPath));
            // The database path is set on a copy, so that the options used by the text labels
            // further down stay as they were.
            osg::ref_ptr<ZTReaderWriterOptions> copy = new ZTReaderWriterOptions(*options);
            if (i == 0) {
                // A path with an extension is taken for a file and cut to its folder:
                // "Models/a/b.xml" becomes "Models/a". A path without one is taken for a folder
                // already.
                if (!texturePath.extension().empty()) texturePath = texturePath.dirPath();
                copy->setDatabasePath(texturePath.utf8Str());
            }
            if (osg::ref_ptr<osg::Node> node = particles(systems[i].get(), propRoot, copy.get()))
                top->addChild(node.get());
        }
    }

    for (const auto& text : props->getChildren("text"))
        if (osg::ref_ptr<osg::Node> node = ZTText::appendText(text.get(), propRoot, options))
            top->addChild(node.get());

    for (const auto& light : props->getChildren("light"))
        if (osg::ref_ptr<osg::Node> node = ZTLight::createLightNode(light.get(), propRoot, false))
            top->addChild(node.get());
}

// Builds the effects, then every animation; returns the top node the
// animations were built on and adds the list's length to count.
osg::ref_ptr<osg::Node> buildEffectsAndAnimations(ZTPropertyNode* props, ZTPropertyNode* propRoot,
                                                  const ZTPath& wrapperPath,
                                                  const ZTPath& modelPath, bool preview,
                                                  ZTReaderWriterOptions* options,
                                                  osg::ref_ptr<osg::Node> top, int32_t& count)
{
    PropertyList effects = props->getChildren("effect");
    PropertyList animations = props->getChildren("animation");
    if (preview) removePreviewAnimations(animations);
    // Gets both lists before either is used: instantiateEffects reads one and the loop below the
    // other, so what this call changes in them takes effect only in this order.
    extractAnimationEffects(animations, effects);

    top = instantiateEffects(top.get(), effects, options, wrapperPath);

    ZTAnimationData data;
    // Taken after the effect step, since an animation built on the old top node could act on a
    // node that is no longer in the result.
    data.node = top.get();
    data.modelRoot = propRoot;
    data.options = options;
    data.path = wrapperPath.utf8Str();
    for (std::size_t i = 0; i < animations.size(); ++i) {
        ZTPropertyNode* animation = animations[i].get();
        // An animation marked nopreview is not built in a preview, and the objects it names are
        // removed from the model.
        if (preview && animation->hasChild("nopreview")) {
            for (const auto& name : animation->getChildren("object-name"))
                removeNamedNode(top->asGroup(), name->getStringValue());
            continue;
        }
        data.configNode = animation;
        data.index = static_cast<int32_t>(i);
        // Each animation is tried on its own: one that fails is reported, and the rest are still
        // built.
        try {
            ZTAnimation::animate(data);
        } catch (const zt_exception& e) {
            reportFailure(Error::Misconfigured, Failure::XMLModelLoad,
                          "Couldn't load animation " + animation->getNameString() + ":" +
                              e.getFormattedMessage(),
                          modelPath);
        } catch (const std::exception& e) {
            reportFailure(Error::Misconfigured, Failure::XMLModelLoad,
                          "Couldn't load animation " + animation->getNameString() + ":" + e.what(),
                          modelPath);
        }
    }
    // Counts list entries, not successes: with five animations of which one failed and one was
    // skipped for the preview, 5 is added.
    count += static_cast<int32_t>(animations.size());
    return top;
}

void writeDebugOutfile(osg::Node* node, const std::string& name)
{
    std::string target;
    if (!debugOutfileTarget(name, target)) {
        ZT_LOG(ZT_IO, ZT_DEV_ALERT,
               "debug-outfile skipped: \"" << name
                                           << "\" is not a relative name inside the current directory");
        return;
    }
    static std::atomic<unsigned> serial{0};
    const std::string dir = osgDB::getFilePath(target);
    // The temporary file lies in the target's folder, since rename works only within one file
    // system. It keeps the full file name at its end because osgDB picks the writer by extension:
    // "out/a.osgt" is written as something like "out/.zt-tmp-812-1-a.osgt". The process id and the
    // serial number keep writers from sharing a file.
    const std::string temp = (dir.empty() ? std::string() : dir + "/") + ".zt-tmp-" +
                             std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" +
                             osgDB::getSimpleFileName(target);
    const bool written = osgDB::writeNodeFile(*node, temp, osgDB::Registry::instance()->getOptions());
    // The rename puts the finished file in place in one step, so a reader sees the old content or
    // the new, never half of it. On failure an existing target keeps its old content.
    if (!written || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        ZT_LOG(ZT_IO, ZT_DEV_ALERT, "debug-outfile: could not write \"" << name << "\"");
    }
}

} // namespace

// Lower-casing makes "Model.XML" a wrapper too; the load function relies on this test alone to
// choose between parsing properties and reading a plain model.
bool isWrapperFileName(const std::string& fileName)
{
    return strutils::lowercase(osgDB::getFileExtension(fileName)) == "xml";
}

// Writes target only on success; after false it is unchanged. The folder named must already exist,
// since a path that is not there cannot be resolved.
bool debugOutfileTarget(const std::string& name, std::string& target)
{
    if (name.empty() || name[0] == '/') return false;
    std::stringstream parts(name);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..") return false;
    if (name.back() == '/') return false;

    char cwdBuffer[4096];
    if (!getcwd(cwdBuffer, sizeof cwdBuffer)) return false;
    // Given a null buffer, realpath allocates the result, which has to be released with free. The
    // current directory is resolved as well, so that both sides of the comparison below are free
    // of links.
    char* cwdReal = ::realpath(cwdBuffer, nullptr);
    if (!cwdReal) return false;
    const std::string cwd = cwdReal;
    std::free(cwdReal);

    const std::string dirName = osgDB::getFilePath(name);
    const std::string dirPath = dirName.empty() ? cwd : cwd + "/" + dirName;
    char* dirReal = ::realpath(dirPath.c_str(), nullptr);
    if (!dirReal) return false;
    const std::string dir = dirReal;
    std::free(dirReal);
    // The slash belongs to the prefix: with "/work" as the current directory, "/work/out" passes
    // but "/work2" does not, though it begins with the same letters.
    if (dir != cwd && dir.compare(0, cwd.size() + 1, cwd + "/") != 0) return false;

    const std::string file = dir + "/" + osgDB::getSimpleFileName(name);
    struct stat st;
    // lstat looks at the name itself, so a link counts as not regular and is refused even if it
    // points to a plain file. A name that does not exist yet makes lstat fail and is accepted.
    if (lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    target = file;
    return true;
}

void ZTSwitchUpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    osg::Switch* sw = node ? node->asSwitch() : nullptr;
    if (!sw) return;
    // Without a condition the children stay off.
    if (_condition && _condition->test()) {
        sw->setAllChildrenOn();
        // The callback has to continue the traversal itself. When the switch is off it does not,
        // so the update callbacks of hidden children do not run; the switch's own callback still
        // does and can turn them on again.
        traverse(node, nv);
    } else {
        sw->setAllChildrenOff();
    }
}

std::pair<osg::ref_ptr<osg::Node>, int32_t> ztLoad3DModel_internal(const ZTPath& path,
                                                                   const osgDB::Options* givenOptions,
                                                                   ZTPropertyNode* overlay)
{
    // Has to come before the chain entry is made, because countLoad knows a top-level load by the
    // empty chain.
    countLoad(path);

    // 1. The file, or the model that replaced a removed wrapper.
    ZTPath modelPath = path;
    ZTPath texturePath = path;
    if (!path.exists()) {
        const auto replacement = mapRemovedWrapperModel(path);
        if (!replacement) {
            reportFailure(Error::NotFound, Failure::XMLModelLoad,
                          "Failed to load model XML: not found", path);
            // A missing file gives an empty result instead of an exception; callers must check the
            // node.
            return {nullptr, 0};
        }
        modelPath = texturePath = *replacement;
        ZT_LOG(ZT_IO, ZT_DEV_WARN,
               "Requested model which previously used an XML wrapper:"
                   << pathForm(path) << " mapped to " << pathForm(*replacement));
    }

    // 2-5. Working options, property root, model data, wrapper properties.
    osg::ref_ptr<ZTReaderWriterOptions> options = ZTReaderWriterOptions::createFrom(givenOptions);
    // Fixed here, before modelPath moves on to the 3D model: sub-models and textures are looked
    // for from the wrapper's folder even when the model itself lies elsewhere.
    const ZTPath wrapperDir = modelPath.dirPath();
    ZTSharedPtr<ZTPropertyNode> propRoot = options->getPropertyRoot();
    // A private, empty root lets conditions and animations work when the options bring none. It
    // has no parent, so the multiplay copy further down is skipped for it.
    if (!propRoot) propRoot = new ZTPropertyNode;
    osg::ref_ptr<ZTModelData> modelData = options->getModelData();
    // Taken out of the options because these are passed on to the sub-models; only the outer load
    // is to call modelLoaded, through the pointer kept here.
    options->setModelData(nullptr);
    const bool previousAxisOrder = options->getAxisVertexOrderXYZ();
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    const bool preview = pluginStringIsOn(options.get(), pluginkeys::PREVIEW);

    osg::ref_ptr<osg::Node> model;
    // The cached node the model was copied from: held for as long as the node
    // this load returns lives (the effect step may replace the copy's root).
    osg::ref_ptr<osg::Node> cached;
    const auto holdCached = [&cached](osg::Node* node) {
        if (cached && node) node->addObserver(new ZTDatabaseReference(cached.get()));
    };
    const bool wrapper = isWrapperFileName(modelPath.utf8Str());
    const std::string chain = wrapper ? chainKey(modelPath) : std::string();
    // The check has to precede the entry below, or the wrapper would find itself in the chain and
    // be refused as a cycle.
    if (wrapper) checkWrapperChain(modelPath, chain);
    // A pointer, because only wrappers get an entry. It lives until this function returns and so
    // covers the loading of the sub-models.
    std::unique_ptr<WrapperChainEntry> chainEntry;
    if (wrapper) chainEntry = std::make_unique<WrapperChainEntry>(chain);

    // 6. The wrapper's own elements.
    if (wrapper) {
        readWrapperFile(modelPath, props.get());
        // Applied right after the file is read, so the overlay takes part in every later decision,
        // including the path of the model.
        if (overlay) copyProperties(overlay, props.get());
        if (options->getAutoTooltips())
            addTooltipAnimations(modelPath, props.get(), options->getAutoTooltipLimit());
        if (preview && props->hasChild("nopreview")) return {nullptr, 0};
        if (props->hasChild("defaults/axis-animation-vertex-order-xyz"))
            options->setAxisVertexOrderXYZ(true);
        // Checked second, so this order wins when both elements are present.
        if (props->hasChild("defaults/axis-animation-vertex-order-x"))
            options->setAxisVertexOrderXYZ(false);

        if (props->hasValue("path")) {
            const std::string value = props->getStringValue("path");
            const std::string found = ZTModelLib::findDataFile(value, nullptr, wrapperDir);
            if (found.empty()) {
                reportFailure(Error::NotFound, Failure::ThreeDModelLoad, "Model not found:" + value,
                              path);
                throw zt_io_exception("Model file not found: '" + value + "'",
                                      zt_location(path, -1, -1), std::string(), false);
            }
            modelPath = ZTPath(found);
            if (props->hasValue("texture-path")) {
                const std::string textures = props->getStringValue("texture-path");
                if (!textures.empty()) {
                    const std::string foundTextures =
                        ZTModelLib::findDataFile(textures, nullptr, wrapperDir);
                    if (foundTextures.empty()) {
                        reportFailure(Error::NotFound, Failure::LoadingTexture,
                                      "Texture file not found:" + textures, path);
                        throw zt_io_exception("Texture file not found: '" + textures + "'",
                                              zt_location(path, -1, -1), std::string(), true);
                    }
                    texturePath = ZTPath(foundTextures);
                }
            }
        } else {
            // A wrapper without a path gets an empty node in place of a model, so that the steps
            // below always have something to name and to attach.
            model = new osg::Node;
        }
        if (props->hasChild("multiplay") && propRoot->getParent())
            copyProperties(props->getChild("multiplay"), propRoot->getNode("multiplay", true));
    }
    const ZTPath& wrapperPath = path;

    // 7. The 3D model itself.
    if (!model) {
        // The options must be complete before readModelFile, which reads the file with them and
        // takes the texture folders from their database paths.
        if (!texturePath.extension().empty()) texturePath = texturePath.dirPath();
        options->setDatabasePath(texturePath.utf8Str());
        options->setPluginStringData(pluginkeys::FILE_PATH, modelPath.utf8Str());
        model = readModelFile(modelPath, options.get(), cached);
    }

    // 8-9. Name and top node.
    model->setName(modelPath.utf8Str());
    osg::ref_ptr<osg::Group> top;
    const ZTPropertyNode* offsets = props->getChild("offsets");
    if (offsets)
        top = offsetsTransform(offsetsMatrix<float>(offsets));
    else
        top = new osg::Group;
    top->addChild(model.get());

    // 10-15. Sub-models, extras, effects and animations.
    int32_t count = loadSubModels(props.get(), propRoot.get(), wrapperDir, options.get(), top.get());
    loadExtras(props.get(), propRoot.get(), wrapperPath, texturePath, options.get(), top.get());
    osg::ref_ptr<osg::Node> result = buildEffectsAndAnimations(
        props.get(), propRoot.get(), wrapperPath, modelPath, preview, options.get(), top, count);

    // 16-17.
    options->setAxisVertexOrderXYZ(previousAxisOrder);
    if (props->hasChild("debug-console") &&
        ztlog().wouldLog(ZT_GENERAL, ZT_INFO, __FILE__, __LINE__, "zentor::ztLoad3DModel_internal")) {
        std::ostringstream text;
        text << "Model " << pathForm(wrapperPath) << " properties:\n";
        printNodeTree(text, result.get(), "");
        ZT_LOG(ZT_GENERAL, ZT_INFO, text.str());
    }

    // 18. A lone child without offsets stands for the whole wrapper.
    osg::Group* resultGroup = result->asGroup();
    // A wrapper with just a model ends here and its group is dropped; with one sub-model besides,
    // there are two children and the group stays. Offsets rule this out because their matrix sits
    // in the top node and would be lost with it.
    if (!offsets && resultGroup && resultGroup->getNumChildren() < 2 &&
        resultGroup->getNumChildren() > 0) {
        // Holds the child before it is removed; otherwise the group could have the last reference
        // and the child would be deleted.
        osg::ref_ptr<osg::Node> child = resultGroup->getChild(0);
        resultGroup->removeChild(0u);
        if (modelData) modelData->modelLoaded(modelPath.utf8Str(), props.get(), child.get());
        holdCached(child.get());
        return {child, count};
    }
    if (modelData) modelData->modelLoaded(modelPath.utf8Str(), props.get(), result.get());
    if (props->hasChild("debug-outfile"))
        writeDebugOutfile(result.get(), props->getStringValue("debug-outfile"));
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Model " << pathForm(wrapperPath) << " animation count: " << count);
    // The observer must sit on the node that is really returned, which is why each of the two
    // exits makes this call for its own node.
    holdCached(result.get());
    return {result, count};
}

ZTReaderWriterXML::ZTReaderWriterXML() { supportsExtension("xml", "Zentor xml database format"); }

const char* ZTReaderWriterXML::className() const { return "XML database reader"; }

// Turns the outcomes of the load into osgDB results: an unresolved name is FILE_NOT_FOUND, a load
// without a node FILE_NOT_HANDLED, and an exception an error with its message, so that standard
// exceptions do not pass through osgDB. The animation count is dropped here.
osgDB::ReaderWriter::ReadResult ZTReaderWriterXML::readNode(const std::string& fileName,
                                                            const osgDB::Options* options) const
{
    const std::string name = osgDB::findDataFile(fileName, options, osgDB::CASE_SENSITIVE);
    ErrorReportContext context("model-xml", name);
    const std::string found = ZTModelLib::findDataFile(name, nullptr, ZTPath());
    if (found.empty() || !ZTPath(found).exists()) return ReadResult::FILE_NOT_FOUND;

    std::string message;
    try {
        osg::ref_ptr<osg::Node> node = ztLoad3DModel_internal(ZTPath(found), options, nullptr).first;
        if (node) return ReadResult(node.get(), ReadResult::FILE_LOADED);
        return ReadResult::FILE_NOT_HANDLED;
    } catch (const zt_exception& e) {
        message = e.getFormattedMessage();
    } catch (const std::exception& e) {
        message = e.what();
    }
    ZT_LOG(ZT_IO, ZT_DEV_ALERT, "Failed to load model: " << message << "\n\tfrom:" << name);
    return ReadResult("Failed to load model: " + message);
}

// ---- registration ----------------------------------------------------------

namespace {

// The reader of XML models, known to osgDB from start-up until exit, and the
// model registry's load chain for its extension.
const osgDB::RegisterReaderWriterProxy<ZTReaderWriterXML> g_readerWriter;
const ModelRegistryCallbackProxy<PlainReadCallback> g_xmlCallbackProxy("xml");

} // namespace

} // namespace zentor
