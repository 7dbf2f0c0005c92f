/*
 * Puts effects on loaded models and prepares copies of cached ones. applyModelEffects and
 * instantiateMaterialEffects both end in instantiateEffects, which takes names and defaults out of
 * the effect trees and then sends a MakeEffectVisitor over the scene graph; the visitor keeps the
 * tree in force in one member while it descends. The copy side is separate: copyModelNode shares
 * state and drawables with its source, so TextureUpdateVisitor clones a state set before changing
 * a texture in it, and UserDataCopyVisitor replaces the user data node by node.
 */
#include <zentor/scene/material/ModelEffects.hxx>

#include <osg/CopyOp>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <map>

#include <osg/Geometry>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/util/CopyOp.hxx>
#include <zentor/scene/util/SplicingVisitor.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace zentor {

namespace {

// The effect tree a model inherits from when no tree of its own is the
// default: a single "inherits-from".
class DefaultEffect : public osg::Referenced {
public:
    explicit DefaultEffect(const std::string& name) : _effect(new ZTPropertyNode)
    {
        _effect->getNode("inherits-from", true)->setStringValue(name);
    }
    // The DefaultEffect keeps its own reference to the tree, and both functions that use one hold
    // it until the traversal has ended.
    ZTPropertyNode* getEffect() const { return _effect.get(); }

protected:
    ~DefaultEffect() override = default;

private:
    ZTSharedPtr<ZTPropertyNode> _effect;
};

class MakeEffectVisitor : public SplicingVisitor {
public:
    using EffectMap = std::map<std::string, ZTSharedPtr<ZTPropertyNode>>;

    explicit MakeEffectVisitor(const ZTReaderWriterOptions* options) : _options(options) {}

    using SplicingVisitor::apply;

    // Effect trees are scoped by group: a mapped name switches _currentEffectParent for the
    // subtree, and the old tree comes back afterwards so that siblings are not affected. With a
    // mapped group "wing" inside a mapped group "body", geodes below "wing" get its tree and the
    // other geodes of "body" get the tree of "body".
    void apply(osg::Group& node) override
    {
        ZTSharedPtr<ZTPropertyNode> savedDefault;
        bool restore = false;
        if (!node.getName().empty()) {
            auto it = _effectMap.find(node.getName());
            if (it != _effectMap.end()) {
                savedDefault = _currentEffectParent;
                _currentEffectParent = it->second;
                restore = true;
            }
        }
        SplicingVisitor::apply(node);
        if (ZTSceneUserData* userData = ZTSceneUserData::find(&node)) {
            osg::Node* standIn = findCopy(&node);
            if (standIn && standIn != &node)
                standIn->setUserData(new ZTSceneUserData(*userData, osg::CopyOp::SHALLOW_COPY));
        }
        if (restore) _currentEffectParent = savedDefault;
    }

    void apply(osg::Geode& geode) override
    {
        // A geode reached through a second parent reuses the first result. Its effect is therefore
        // decided by the tree in force on the first visit, even when the second path runs below a
        // differently named group.
        if (pushResult(findCopy(&geode))) return;
        osg::StateSet* ss = geode.getStateSet();
        // Without a state set there are no values to turn into parameters, so the geode stays as
        // it is, whatever tree is in force.
        if (!ss) {
            pushResult(&geode);
            return;
        }
        ZTSharedPtr<ZTPropertyNode> ssRoot = new ZTPropertyNode;
        buildParametersFromStateSet(ssRoot.get(), ss);
        // The merge goes into a fresh root because _currentEffectParent serves many geodes and
        // must not collect the parameters of one of them.
        ZTSharedPtr<ZTPropertyNode> effectRoot = new ZTPropertyNode;
        mergeEffectPropertyTrees(effectRoot.get(), ssRoot.get(), _currentEffectParent.get());
        osg::ref_ptr<Effect> effect = makeEffectFromProperties(effectRoot.get(), true, _options.get(), _modelPath);

        osg::ref_ptr<EffectGeode> eg = dynamic_cast<EffectGeode*>(&geode);
        if (eg.valid()) {
            eg->setEffect(effect.get());
        } else {
            eg = new EffectGeode;
            eg->setEffect(effect.get());
            if (ZTSceneUserData* userData = ZTSceneUserData::find(&geode))
                eg->setUserData(new ZTSceneUserData(*userData, osg::CopyOp::SHALLOW_COPY));
            // The drawables are shared with the old geode, not copied. The old state set is not
            // carried over: its values reach the new geode only as parameters of the effect.
            for (unsigned int i = 0; i < geode.getNumDrawables(); ++i) {
                osg::Drawable* drawable = geode.getDrawable(i);
                eg->addDrawable(drawable);
                if (auto* geometry = dynamic_cast<osg::Geometry*>(drawable)) eg->generateVertexAttributes(geometry);
            }
        }
        pushResult(eg.get());
        // Recording the pair is what lets the findCopy test at the top catch later visits, also
        // when eg and geode are the same object.
        recordCopy(&geode, eg.get());
    }

    EffectMap& getEffectMap() { return _effectMap; }
    void setDefaultEffect(ZTPropertyNode* effect) { _currentEffectParent = effect; }
    void setModelPath(const ZTPath& path) { _modelPath = path; }

private:
    EffectMap _effectMap;
    ZTSharedPtr<ZTPropertyNode> _currentEffectParent;
    osg::ref_ptr<const ZTReaderWriterOptions> _options;
    ZTPath _modelPath;
};

} // namespace

osg::ref_ptr<osg::Node> instantiateEffects(osg::Node* modelGroup, PropertyList& effectProps,
                                           const ZTReaderWriterOptions* options,
                                           const ZTPath& modelPath)
{
    if (!modelGroup) return nullptr;
    ZTSharedPtr<ZTPropertyNode> defaultEffectPropRoot;
    MakeEffectVisitor visitor(options);
    MakeEffectVisitor::EffectMap& emap = visitor.getEffectMap();
    // Duplicates are settled differently for names and defaults: emplace keeps the first tree that
    // lists an object name, while the last tree with a true "default" wins. If trees 0 and 2 both
    // list "wing" and both are defaults, "wing" gets tree 0 and everything unnamed gets tree 2.
    for (const auto& effectProp : effectProps) {
        const PropertyList objectNames = effectProp->getChildren("object-name");
        if (const ZTPropertyNode* defaultNode = effectProp->getChild("default"))
            if (defaultNode->getBoolValue()) defaultEffectPropRoot = effectProp;
        for (const auto& objectName : objectNames) emap.emplace(objectName->getStringValue(), effectProp);
        // Both kinds of children are bookkeeping and must be gone before the trees are merged into
        // effects, but only after they were read above. A second call with the same trees finds
        // neither names nor defaults.
        effectProp->removeChild("default");
        effectProp->removeChildren("object-name");
    }
    osg::ref_ptr<DefaultEffect> defaultEffect;
    if (!defaultEffectPropRoot) {
        // Without options the model default effect serves.
        defaultEffect = new DefaultEffect(options ? options->getDefaultEffect()
                                                  : std::string(ZTReaderWriterOptions::DEFAULT_EFFECT));
        defaultEffectPropRoot = defaultEffect->getEffect();
    }
    // The default has to be in place before accept, since geodes that are not below a mapped group
    // take it as their parent tree.
    visitor.setDefaultEffect(defaultEffectPropRoot.get());
    visitor.setModelPath(modelPath);
    modelGroup->accept(visitor);
    osg::ref_ptr<osg::Node> result = visitor.getResult();
    // When the visitor hands back nothing, the caller still gets a usable root, the model itself.
    return result.valid() ? result : osg::ref_ptr<osg::Node>(modelGroup);
}

// The list is taken by value, but its entries point to the caller's trees, so those still lose
// their bookkeeping children.
osg::ref_ptr<osg::Node> applyModelEffects(osg::Node* modelGroup, PropertyList effectProps,
                                          const ZTReaderWriterOptions* options,
                                          const ZTPath& modelPath)
{
    return instantiateEffects(modelGroup, effectProps, options, modelPath);
}

// Builds a one-entry tree list around the material's effect name and passes it on. A material that
// is not in the cache is reported, yet the model still gets effects, from the fallback tree.
osg::ref_ptr<osg::Node> instantiateMaterialEffects(osg::Node* modelGroup,
                                                   const ZTReaderWriterOptions* options,
                                                   const ZTPath& modelPath)
{
    ZTSharedPtr<ZTPropertyNode> effect;
    osg::ref_ptr<DefaultEffect> fallback;
    if (options && options->getMaterialLib()) {
        osg::ref_ptr<ZTMaterialCache> matcache =
            options->getMaterialLib()->generateMatCacheAtGeod(options->getLocation(), options);
        if (ZTMaterial* mat = matcache->find(options->getMaterialName())) {
            effect = new ZTPropertyNode;
            effect->getNode("inherits-from", true)->setStringValue(mat->get_effect_name());
        } else {
            fallback = new DefaultEffect("Effects/model-default");
            effect = fallback->getEffect();
            ZT_LOG(ZT_TERRAIN, ZT_ALERT, "Unable to get effect for " << options->getMaterialName());
            reportFailure(Error::NotFound, Failure::ShaderEffect,
                          "Unable to get effect for material:" + options->getMaterialName(), zt_location());
        }
    } else {
        fallback = new DefaultEffect("Effects/model-default");
        effect = fallback->getEffect();
    }
    // Marking the tree as default makes instantiateEffects choose it over the default effect of
    // the options; the mark is removed there before any merge.
    effect->getNode("default", true)->setBoolValue(true);
    PropertyList effectProps;
    effectProps.push_back(effect);
    return instantiateEffects(modelGroup, effectProps, options, modelPath);
}

osg::ref_ptr<osg::Texture2D> loadTexture2DFromFile(bool staticTexture, const std::string& path,
                                                   const osgDB::Options* options, bool wrapS, bool wrapT)
{
    osg::ref_ptr<osg::Image> image =
        osgDB::readRefImageFile(path, options ? options : osgDB::Registry::instance()->getOptions());
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    texture->setImage(image.get());
    texture->setMaxAnisotropy(static_cast<float>(ZTRenderFeatures::getTextureAnisotropy()));
    if (staticTexture) texture->setDataVariance(osg::Object::STATIC);
    texture->setWrap(osg::Texture::WRAP_S, wrapS ? osg::Texture::REPEAT : osg::Texture::CLAMP);
    texture->setWrap(osg::Texture::WRAP_T, wrapT ? osg::Texture::REPEAT : osg::Texture::CLAMP);
    // The smaller side decides: a 64 by 16 image is left uncompressed, a 64 by 32 one is handed to
    // the compression setup. A failed load skips the test and returns a texture without an image.
    if (image.valid() && std::min(image->s(), image->t()) >= 32)
        ZTRenderFeatures::instance()->applyTextureCompression(texture.get());
    return texture;
}

osg::ref_ptr<osg::Node> copyModelNode(osg::Node* model)
{
    if (!model) return nullptr;
    // DEEP_COPY_ALL without drawables, state sets, state attributes,
    // textures, images, arrays, primitives and shapes.
    const CopyOp copyOp(osg::CopyOp::CopyFlags(0x7FFFFC03));
    // The mask is 0x7FFFFFFF with bits 2 to 9 (0x3FC) cleared, one bit for each kind of object
    // that stays shared. The new node has no owner until the returned ref_ptr takes it.
    return static_cast<osg::Node*>(model->clone(copyOp));
}

TextureUpdateVisitor::TextureUpdateVisitor(const osgDB::FilePathList& pathList)
    : NodeAndDrawableVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), _pathList(pathList)
{
}

// The node's own state set is exchanged before the children are visited; a null answer means
// nothing to replace, and the old state set stays.
void TextureUpdateVisitor::apply(osg::Node& node)
{
    if (osg::ref_ptr<osg::StateSet> replaced = cloneAndReplaceTextures(node.getStateSet()))
        node.setStateSet(replaced.get());
    traverse(node);
}

void TextureUpdateVisitor::apply(osg::Drawable& drawable)
{
    if (osg::ref_ptr<osg::StateSet> replaced = cloneAndReplaceTextures(drawable.getStateSet()))
        drawable.setStateSet(replaced.get());
}

// Only the last path component is searched for, so "Models/Liveries/tail.png" matches any
// "tail.png" along the path list, and the first directory that has it wins.
osg::ref_ptr<osg::Texture2D> TextureUpdateVisitor::textureReplace(const osg::StateAttribute* attr) const
{
    auto* texture = dynamic_cast<const osg::Texture2D*>(attr);
    if (!texture) return nullptr;
    const osg::Image* image = texture->getImage();
    // A texture without an image is looked up by its own name; if that is empty too, there is
    // nothing to search for.
    const std::string fullFilePath = image ? image->getFileName() : texture->getName();
    const std::string fileName = osgDB::getSimpleFileName(fullFilePath);
    if (fileName.empty()) return nullptr;
    const std::string fullLiveryFile =
        osgDB::findFileInPath(fileName, _pathList, osgDB::CASE_SENSITIVE);
    if (fullLiveryFile.empty() || fullLiveryFile == fullFilePath) return nullptr;
    osg::ref_ptr<osg::Image> newImage =
        osgDB::readRefImageFile(fullLiveryFile, osgDB::Registry::instance()->getOptions());
    if (!newImage) return nullptr;
    // Everything but the image is copied deeply.
    osg::ref_ptr<osg::Texture2D> copy =
        static_cast<osg::Texture2D*>(texture->clone(CopyOp(osg::CopyOp::CopyFlags(0x7FFFFFBF))));
    // Until this call the clone still points to the old image, which other textures may be using;
    // the old image itself is not modified.
    copy->setImage(newImage.get());
    copy->setMaxAnisotropy(static_cast<float>(ZTRenderFeatures::getTextureAnisotropy()));
    return copy;
}

osg::ref_ptr<osg::StateSet> TextureUpdateVisitor::cloneAndReplaceTextures(
    const osg::StateSet* stateSet) const
{
    if (!stateSet) return nullptr;
    const auto& units = stateSet->getTextureAttributeList();
    if (units.empty()) return nullptr;
    std::vector<std::pair<unsigned int, osg::ref_ptr<osg::Texture2D>>> replacements;
    // Replacements are gathered first, so a state set is cloned only when at least one unit
    // changes. A unit without a texture gives a null attribute, which textureReplace turns into no
    // replacement.
    for (unsigned int unit = 0; unit < units.size(); ++unit) {
        const osg::StateAttribute* attr =
            stateSet->getTextureAttribute(unit, osg::StateAttribute::TEXTURE);
        if (osg::ref_ptr<osg::Texture2D> texture = textureReplace(attr))
            replacements.emplace_back(unit, texture);
    }
    if (replacements.empty()) return nullptr;
    osg::ref_ptr<osg::StateSet> clone = static_cast<osg::StateSet*>(stateSet->clone(CopyOp()));
    for (auto& [unit, texture] : replacements) clone->setTextureAttribute(unit, texture.get());
    return clone;
}

UserDataCopyVisitor::UserDataCopyVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

void UserDataCopyVisitor::apply(osg::Node& node)
{
    // Nodes without scene user data are left without any. The copy is set on the node before its
    // children are visited.
    if (ZTSceneUserData* data = ZTSceneUserData::find(&node)) {
        osg::ref_ptr<ZTSceneUserData> copy = new ZTSceneUserData(*data, osg::CopyOp::DEEP_COPY_ALL);
        copy->setVelocity(nullptr);
        node.setUserData(copy.get());
    }
    traverse(node);
}

} // namespace zentor
