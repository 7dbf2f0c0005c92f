// "pbr" animations: textures and uniforms of physically based shading.
#include <zentor/scene/model/ZTPBRAnimation.hxx>

#include <osg/Texture2D>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/ModelEffects.hxx>
#include <zentor/scene/model/ConditionNode.hxx>
#include <zentor/scene/model/ZTMaterialAnimation.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace {

// The index is the texture unit: "normalmap-texture" goes to unit 1. The fixed textures and the
// "-prop" ones both use this order, so a reordering moves both to other units.
const char* const kTextureNames[4] = {"base-color-texture", "normalmap-texture", "orm-texture",
                                      "emissive-texture"};

// When the file is not found, the searched paths are logged and the unit is left as it was. The
// search is case sensitive, so a name must match the file's spelling exactly.
void loadTextureAndApplyToStateSet(osg::StateSet* stateSet, int unit, const std::string& name,
                                   const osgDB::FilePathList& paths)
{
    const std::string file = osgDB::findFileInPath(name, paths, osgDB::CASE_SENSITIVE);
    if (file.empty()) {
        std::string searched;
        for (const std::string& path : paths) searched += "\n - " + path;
        ZT_LOG(ZT_IO, ZT_DEV_WARN,
               "PBR animation: requested texture '" << name << "' not found. Searched paths:"
                                                    << searched);
        return;
    }
    osg::ref_ptr<osg::Texture2D> texture = zentor::loadTexture2DFromFile(true, file, nullptr, true, true);
    // OVERRIDE makes this texture win over one set on the same unit by state sets further down the
    // graph, unless those are marked PROTECTED.
    stateSet->setTextureAttributeAndModes(unit, texture.get(),
                                          osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
}

// The node of the element's "property-base" below the root, or the root.
ZTPropertyNode* propertyBase(const ZTPropertyNode* config, ZTPropertyNode* root)
{
    // The node is created when it does not exist yet, so a base may be named before anything has
    // written to it.
    if (const ZTPropertyNode* p = config->getChild("property-base"))
        return root->getNode(p->getStringValue(), true);
    return root;
}

} // namespace

// Sets up just what the configuration names. Each factor's value and uniform are created together,
// so operator() can test the uniform alone before it reads the value.
ZTPBRAnimation::UpdateCallback::UpdateCallback(const osgDB::FilePathList& paths,
                                               const ZTPropertyNode* config, ZTPropertyNode* base)
    : _paths(paths)
{
    // The "-prop" child holds the path of a property, and that property holds the texture's file
    // name. "orm-texture-prop" controls unit 2. The property is created if missing, so the entry
    // has a node to read from the start.
    for (int unit = 0; unit < 4; ++unit)
        if (const ZTPropertyNode* p = config->getChild(std::string(kTextureNames[unit]) + "-prop"))
            _textures.push_back({unit, base->getNode(p->getStringValue(), true), std::string()});
    if (const ZTPropertyNode* node = config->getChild("base-color-factor")) {
        _baseColorValue = new zentor::Vec4InputValue(base, node, ZTVec4f(0, 0, 0, 1));
        _baseColor = new osg::Uniform(osg::Uniform::FLOAT_VEC4, "base_color_factor");
    }
    if (const ZTPropertyNode* node = config->getChild("metallic-factor")) {
        _metallicValue = new zentor::Value(base, node);
        _metallic = new osg::Uniform(osg::Uniform::FLOAT, "metallic_factor");
    }
    if (const ZTPropertyNode* node = config->getChild("roughness-factor")) {
        _roughnessValue = new zentor::Value(base, node);
        _roughness = new osg::Uniform(osg::Uniform::FLOAT, "roughness_factor");
    }
    if (const ZTPropertyNode* node = config->getChild("emissive-factor")) {
        _emissiveValue = new zentor::Vec3InputValue(base, node, ZTVec3f(0, 0, 0));
        _emissive = new osg::Uniform(osg::Uniform::FLOAT_VEC3, "emissive_factor");
    }
}

ZTPBRAnimation::UpdateCallback::~UpdateCallback() = default;

// Runs in the update traversal of the group made by createAnimationGroup and changes that group's
// state set, the one that already carries the fixed textures.
void ZTPBRAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    osg::StateSet* stateSet = node->getOrCreateStateSet();
    if (!_uniformsAdded) {
        // The uniforms are attached on the first run only; later runs just set new values on the
        // same objects. A factor that is not configured left its pointer null and is passed over.
        for (osg::Uniform* u : {_baseColor.get(), _metallic.get(), _roughness.get(), _emissive.get()})
            if (u) stateSet->addUniform(u, osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
        _uniformsAdded = true;
    }
    if (_baseColor) {
        const ZTVec4f c = _baseColorValue->get_value();
        _baseColor->set(osg::Vec4f(c[0], c[1], c[2], c[3]));
    }
    if (_metallic) _metallic->set(float(_metallicValue->get_value()));
    if (_roughness) _roughness->set(float(_roughnessValue->get_value()));
    if (_emissive) {
        const ZTVec3f c = _emissiveValue->get_value();
        _emissive->set(osg::Vec3f(c[0], c[1], c[2]));
    }
    for (TextureEntry& entry : _textures) {
        const std::string name = entry.property->getStringValue();
        if (name == entry.current) continue;
        // Stored before the load is tried, so a name that cannot be found is reported once per
        // change and not on every frame.
        entry.current = name;
        // The old texture goes first, including a fixed one from createAnimationGroup. If the new
        // file is missing, the unit is therefore left without a texture rather than with the
        // previous one.
        while (stateSet->getTextureAttribute(unsigned(entry.unit), osg::StateAttribute::TEXTURE))
            stateSet->removeTextureAttribute(unsigned(entry.unit), osg::StateAttribute::TEXTURE);
        loadTextureAndApplyToStateSet(stateSet, entry.unit, name, _paths);
    }
    // A node callback has to continue the traversal itself; without this call the update callbacks
    // below the group would not run.
    traverse(node, nv);
}

ZTPBRAnimation::ZTPBRAnimation(ZTAnimationData& data)
    : ZTAnimation(data), _texturePathList(ztAnimationTexturePaths(data))
{
}

ZTPBRAnimation::~ZTPBRAnimation() = default;

// Returns the group that takes the animated nodes: the PBR group itself, or a plain group below it
// when there is a condition. The raw pointer stays valid after the local references end because
// the result is already linked below the parent.
osg::Group* ZTPBRAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("PBR animation group");
    zentor::ZTSceneUserData::getOrCreate(group.get())->setLocation(config()->getLocation());

    osg::StateSet* stateSet = group->getOrCreateStateSet();
    for (int unit = 0; unit < 4; ++unit)
        if (const ZTPropertyNode* texture = config()->getChild(kTextureNames[unit]))
            loadTextureAndApplyToStateSet(stateSet, unit, texture->getStringValue(), _texturePathList);

    ZTPropertyNode* base = propertyBase(config(), modelRoot());
    // The update callback changes this state set while the scene runs. DYNAMIC tells OSG to finish
    // drawing with it before the next frame's update when drawing is threaded.
    stateSet->setDataVariance(osg::Object::DYNAMIC);
    group->setUpdateCallback(new UpdateCallback(_texturePathList, config(), base));

    ZTSharedPtr<ZTCondition> condition = getCondition();
    if (!condition) {
        parent.addChild(group.get());
        return group.get();
    }
    // The model group becomes a child of both the PBR group and the condition node. Its content
    // can thus be reached with the PBR state and without it, and exists only once.
    osg::ref_ptr<zentor::ConditionNode> conditionNode = new zentor::ConditionNode;
    conditionNode->setCondition(condition.get());
    osg::ref_ptr<osg::Group> modelGroup = new osg::Group;
    group->addChild(modelGroup.get());
    conditionNode->addChild(group.get());
    conditionNode->addChild(modelGroup.get());
    parent.addChild(conditionNode.get());
    return modelGroup.get();
}
