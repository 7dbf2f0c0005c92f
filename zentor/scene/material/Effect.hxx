// The effect: the reference-counted rendering description shared by every
// geode that draws with it. It is read from an effect property tree (an
// effect file, or a tree built in memory that inherits from one) and holds
// an ordered list of techniques, each an ordered list of passes.
//
//   osg::ref_ptr<Effect> effect = makeEffect("Effects/terrain", true, options);
//   Technique* t = effect->selectTechnique(renderInfo, "");
//
//   // a derived effect: equal trees with the same search paths share one
//   ZTSharedPtr<ZTPropertyNode> tree(new ZTPropertyNode);
//   tree->setStringValue("inherits-from", "Effects/model-default");
//   osg::ref_ptr<Effect> derived = makeEffectFromProperties(tree.get(), true, options);
//
// Effects are built on the main and the pager threads at once; one
// process-wide reentrant lock, the effect mutex, guards the effect file
// cache, every derived-effect cache and the realising of techniques.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <osg/Object>
#include <osg/RenderInfo>
#include <osg/Vec4f>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/util/UpdateOnceCallback.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {
class ZTReaderWriterOptions;
}

namespace osg {
class StateSet;
}

namespace zentor {

class DeferredPropertyListener;

class Effect : public osg::Object {
public:
    // Generator kinds of the "generate" element.
    enum Generator { NORMAL = 0, TANGENT = 1, BINORMAL = 2 };

    // The key of a derived-effect cache: the unmerged tree that asked for
    // the derived effect and the database path list it was built with.
    struct Key {
        Key() = default;
        Key(ZTPropertyNode* tree, const std::vector<std::string>& pathList) : unmerged(tree), paths(pathList) {}
        ZTSharedPtr<ZTPropertyNode> unmerged;
        std::vector<std::string> paths;

        // Equal path lists in order, and both trees null or deep-equal.
        bool operator==(const Key& rhs) const;
        struct Hash {
            std::size_t operator()(const Key& key) const;
        };
    };
    // Derived effects by key; the observers do not keep them alive.
    using Cache = std::unordered_map<Key, osg::observer_ptr<Effect>, Key::Hash>;

    // The one-shot update callback of effect geodes: binds every queued
    // deferred property listener to the model library's property root.
    // Defined beside the uniform factory, which owns the queue.
    class InitializeCallback : public UpdateOnceCallback {
    public:
        InitializeCallback();
        InitializeCallback(const InitializeCallback& rhs, const osg::CopyOp& copyop);
        void doUpdate(osg::Node* node, osg::NodeVisitor* nv) override;

    protected:
        ~InitializeCallback() override;
    };

    Effect();
    // Shares the trees, copies the techniques through the copy operation
    // (which decides whether they are cloned), starts an empty derived-effect
    // cache and names the copy "<name> clone".
    Effect(const Effect& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new Effect(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new Effect(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override { return dynamic_cast<const Effect*>(obj) != nullptr; }
    const char* libraryName() const override { return "zentor"; }
    const char* className() const override { return "Effect"; }

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(osg::State* state = nullptr) const override;

    // The first technique valid in the render info's context whose scheme is
    // exactly the scheme asked for; null when there is none (yet).
    Technique* selectTechnique(osg::RenderInfo& renderInfo, const std::string& scheme);
    // The first pass of the last technique without a scheme, or null.
    Pass* getDefaultPass();
    // The vertex attribute index generated for the kind, or -1.
    int getGeneratorAttribute(int kind) const;
    void setGenerator(int kind, int attribute) { generator[kind] = attribute; }

    // The effect's own name (its tree's "name"), distinct from the scene
    // graph object name.
    const std::string& getEffectName() const { return _name; }
    void setEffectName(const std::string& name) { _name = name; }
    ZTPath getFilePath() const { return _filePath; }
    void setFilePath(const ZTPath& path) { _filePath = path; }
    bool isRealized() const { return _isRealized.load(); }

    // Builds the techniques once (scheme fallbacks merged first), under the
    // effect mutex whoever calls; true. A builder's exception leaves the
    // effect unrealized and passes on.
    bool buildTechniques(const ZTReaderWriterOptions* options);

    // The derived-effect cache, created on first use. Guarded by the effect
    // mutex.
    Cache* getCache();

    // Queues a deferred property listener until the first update of an
    // effect geode binds it; null is ignored. The effect is not used.
    // Defined beside the uniform factory, which owns the queue.
    static void addDeferredPropertyListener(Effect* effect, DeferredPropertyListener* listener);

    std::map<int, int> generator;
    std::vector<osg::ref_ptr<Technique>> techniques;
    ZTSharedPtr<ZTPropertyNode> root;
    ZTSharedPtr<ZTPropertyNode> parametersProp;

protected:
    ~Effect() override;

private:
    std::unique_ptr<Cache> _cache;
    std::atomic<bool> _isRealized{false};
    std::string _name;
    ZTPath _filePath;
};

// The process-wide reentrant effect mutex.
std::recursive_mutex& getEffectMutex();

// Appends one technique built from a "technique" element to the effect.
void buildTechnique(Effect* effect, const ZTPropertyNode* prop, const ZTReaderWriterOptions* options);
// Appends one pass built from a "pass" element to the technique; builder
// exceptions pass on.
void buildPass(Effect* effect, Technique* technique, const ZTPropertyNode* prop,
               const ZTReaderWriterOptions* options);
// A colour from "r", "g", "b", "a" children or a three- or four-component
// vector value; (0, 0, 0, 1) for anything else (logged).
osg::Vec4f getColor(const ZTPropertyNode* prop);

// The effect of a name: the file cache's, or the file "<name>.eff" found
// beside modelPath or on the data search, read and built once. Null (with a
// failure report) when it cannot be found, read or built, or when it
// inherits from itself.
osg::ref_ptr<Effect> makeEffect(const std::string& name, bool realizeTechniques,
                                const ZTReaderWriterOptions* options, const ZTPath& modelPath = ZTPath());
// The effect of a tree, which gets default names written into it. With
// "inherits-from" the tree is merged over its parent's, and deep-equal
// trees with the same search paths share one derived effect.
osg::ref_ptr<Effect> makeEffectFromProperties(ZTPropertyNode* prop, bool realizeTechniques,
                                              const ZTReaderWriterOptions* options,
                                              const ZTPath& filePath = ZTPath());
// Fills the empty result with child merged over parent: children matched by
// name and index, the child's leaves replacing the parent's nodes.
void mergeEffectPropertyTrees(ZTPropertyNode* resultNode, const ZTPropertyNode* left,
                              const ZTPropertyNode* right);
// Empties the effect file cache and every cache registered to be emptied
// with it (the uniform cache).
void clearEffectCache();
// Registers a function that clearEffectCache calls under the effect mutex.
void addEffectCacheClearer(void (*clearer)());
// Reloads the source of every shared shader from its file; a file no
// longer found keeps the old source and is reported. Defined beside the
// shared shader table of the program builder.
void reload_shaders();
// Writes a state set's material, shading, culling, blending and rendering
// hint as effect parameters under root's "parameters"; true.
bool buildParametersFromStateSet(ZTPropertyNode* root, const osg::StateSet* ss);

} // namespace zentor
