// "material" animations: colours, shininess, transparency, texture and
// alpha-test threshold of the selected objects.
#include <zentor/scene/model/ZTMaterialAnimation.hxx>

#include <algorithm>

#include <osg/AlphaFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/ModelEffects.hxx>
#include <zentor/scene/material/Technique.hxx>
#include <zentor/scene/model/ConditionNode.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace {

using DoubleExpression = ZTSharedPtr<ZTExpression<double>>;

// The expression of one colour component: "<name>-prop" (a property), else
// "<name>" (a number, or an "expression" element), else the default.
DoubleExpression readComponent(const ZTPropertyNode* group, ZTPropertyNode* base,
                               const std::string& name, double defaultValue)
{
    // The element holds the path of a property relative to the base; the property is created if it
    // does not exist yet, so the animation can be loaded before anything sets it.
    if (const ZTPropertyNode* prop = group->getChild(name + "-prop"))
        return DoubleExpression(
            new ZTPropertyExpression<double>(base->getNode(prop->getStringValue(), true)));
    if (const ZTPropertyNode* value = group->getChild(name)) {
        if (const ZTPropertyNode* expression = value->getChild("expression")) {
            // An expression element that is empty or cannot be read falls through to the default
            // at the end.
            if (expression->nChildren() > 0) {
                DoubleExpression e(ZTReadExpression<double>(base, expression->getChild(0)));
                // An expression made only of constants can simplify to a constant. isConst then
                // lets the colour count as not animated, which saves the work on each update.
                if (e) return DoubleExpression(e->simplify());
            }
        } else {
            return DoubleExpression(new ZTConstExpression<double>(value->getFloatValue()));
        }
    }
    return DoubleExpression(new ZTConstExpression<double>(defaultValue));
}

// A component of -1 means "not given". Factor and offset apply to all three components alike.
struct ColorSpec {
    DoubleExpression red, green, blue, factor, offset;
    osg::Vec4f lastColor{0, 0, 0, 0};

    ColorSpec()
        : red(new ZTConstExpression<double>(-1)), green(new ZTConstExpression<double>(-1)),
          blue(new ZTConstExpression<double>(-1)), factor(new ZTConstExpression<double>(1)),
          offset(new ZTConstExpression<double>(0))
    {
    }
    ColorSpec(const ZTPropertyNode* group, ZTPropertyNode* base) : ColorSpec()
    {
        // Without the element the delegated constructor's values stay: components of -1, a factor
        // of 1 and an offset of 0, which is neither dirty nor live.
        if (!group) return;
        red = readComponent(group, base, "red", -1);
        green = readComponent(group, base, "green", -1);
        blue = readComponent(group, base, "blue", -1);
        factor = readComponent(group, base, "factor", 1);
        offset = readComponent(group, base, "offset", 0);
    }
    // True when at least one part can change, so that the colour has to be worked out again on
    // each update.
    bool dirty() const
    {
        return !red->isConst() || !green->isConst() || !blue->isConst() || !factor->isConst() ||
               !offset->isConst();
    }
    // One component that is not negative is enough to make the whole colour count as given.
    bool live() const
    {
        return red->getValue() >= 0 || green->getValue() >= 0 || blue->getValue() >= 0;
    }
    osg::Vec4f rgba()
    {
        const float f = float(factor->getValue());
        const float o = float(offset->getValue());
        auto component = [f, o](const DoubleExpression& e) {
            // Scales first, then shifts, then clamps to 0..1: a red of 0.5 with factor 1.5 and
            // offset 0.1 gives 0.85. With the default factor and offset a component left at -1
            // becomes 0, so an element with only a red part gives pure red.
            return std::max(std::min(f * float(e->getValue()) + o, 1.0f), 0.0f);
        };
        lastColor = osg::Vec4f(component(red), component(green), component(blue), 1.0f);
        return lastColor;
    }
};

struct PropSpec {
    float value, factor, offset, min, max;
    ZTSharedPtr<ZTPropertyNode> valueProp, factorProp, offsetProp;

    PropSpec(const ZTPropertyNode* node, ZTPropertyNode* base, const char* valueName,
             float defaultMax)
        : value(-1), factor(1), offset(0), min(0), max(defaultMax)
    {
        if (!node) return;
        // -1 again stands for "not given", which compute relies on.
        value = node->getFloatValue(valueName, -1);
        factor = node->getFloatValue("factor", 1);
        offset = node->getFloatValue("offset", 0);
        min = node->getFloatValue("min", 0);
        max = node->getFloatValue("max", defaultMax);
        auto prop = [node, base](const std::string& name) {
            const ZTPropertyNode* p = node->getChild(name);
            // No element gives a null pointer, which hasProperty and compute take as "use the
            // fixed number". Otherwise the property is created when needed.
            return ZTSharedPtr<ZTPropertyNode>(p ? base->getNode(p->getStringValue(), true)
                                                 : nullptr);
        };
        valueProp = prop(std::string(valueName) + "-prop");
        factorProp = prop("factor-prop");
        offsetProp = prop("offset-prop");
    }
    bool hasProperty() const { return valueProp || factorProp || offsetProp; }
    // False when the value is to be left alone.
    bool compute(float& result)
    {
        // A negative number without any property means the configuration does not ask for this
        // value, and result is left untouched.
        if (!hasProperty() && value < 0) return false;
        if (valueProp) value = valueProp->getFloatValue();
        if (offsetProp) offset = offsetProp->getFloatValue();
        if (factorProp) factor = factorProp->getFloatValue();
        // An alpha of 0.8 with factor 0.5 and offset 0.2 gives 0.6. The lower bound is applied
        // last, so min wins if it is larger than max.
        result = std::max(std::min(value * factor + offset, max), min);
        return true;
    }
};

struct MaterialSpec {
    ColorSpec ambient, diffuse, specular, emission;
    PropSpec shininess, transparency;
    bool animated;

    MaterialSpec(const ZTPropertyNode* config, ZTPropertyNode* base)
        : ambient(config->getChild("ambient"), base), diffuse(config->getChild("diffuse"), base),
          specular(config->getChild("specular"), base),
          emission(config->getChild("emission"), base),
          // The shininess is limited to 128 whatever "max" says.
          shininess(config, base, "shininess", 128),
          transparency(config->getChild("transparency"), base, "alpha", 1)
    {
        // Set after the constructor has read "max", so that no configuration gets past OpenGL's
        // upper limit for shininess.
        shininess.max = 128;
        animated = ambient.dirty() || diffuse.dirty() || specular.dirty() || emission.dirty() ||
                   shininess.hasProperty() || transparency.hasProperty();
    }

    void apply(osg::StateSet* stateSet)
    {
        auto* material =
            dynamic_cast<osg::Material*>(stateSet->getAttribute(osg::StateAttribute::MATERIAL));
        // Without a material in the state set nothing happens at all, not even the change of
        // render bin. The material has to be put in before this is called.
        if (!material) return;
        const auto face = osg::Material::FRONT_AND_BACK;
        // A colour driven by properties or expressions is written even while its components are
        // negative; a constant one only if it was given. A colour that is neither keeps what the
        // material had.
        if (ambient.dirty() || ambient.live()) material->setAmbient(face, ambient.rgba());
        if (diffuse.dirty() || diffuse.live()) material->setDiffuse(face, diffuse.rgba());
        if (specular.dirty() || specular.live()) material->setSpecular(face, specular.rgba());
        if (emission.dirty() || emission.live()) material->setEmission(face, emission.rgba());
        float value = 0;
        if (shininess.compute(value)) material->setShininess(face, value);
        if (!transparency.compute(value)) return;
        // Has to follow the colours: rgba always carries an alpha of 1, so a colour written after
        // this would make the surface opaque again.
        material->setAlpha(face, value);
        // Anything below full opacity is drawn in the transparent bin, which OSG sorts from back
        // to front; blending in another order would show wrong colours. At 1 the state set goes
        // back to the default bin.
        if (value < 1) {
            stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
            stateSet->setMode(GL_BLEND, osg::StateAttribute::ON);
        } else {
            stateSet->setRenderingHint(osg::StateSet::DEFAULT_BIN);
        }
    }
};

// Remembers the last material and the first overall colour below a node.
class MaterialDefaultsVisitor : public osg::NodeVisitor {
public:
    MaterialDefaultsVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    using osg::NodeVisitor::apply;

    void apply(osg::Node& node) override
    {
        remember(node.getStateSet());
        traverse(node);
    }

    void apply(osg::Geode& geode) override
    {
        auto* effectGeode = dynamic_cast<zentor::EffectGeode*>(&geode);
        // An effect geode draws with the passes of its effect, so the materials are looked for in
        // the passes and not in its own state set.
        if (effectGeode && effectGeode->getEffect()) {
            for (const auto& technique : effectGeode->getEffect()->techniques)
                if (technique)
                    for (const auto& pass : technique->passes) remember(pass.get());
        } else {
            remember(geode.getStateSet());
        }
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            osg::Geometry* geometry = geode.getDrawable(i) ? geode.getDrawable(i)->asGeometry()
                                                           : nullptr;
            // Only a colour that holds for the whole geometry can stand in for a material colour;
            // per-vertex colours have no single value to take.
            if (!geometry || geometry->getColorBinding() != osg::Geometry::BIND_OVERALL) continue;
            remember(geometry->getStateSet());
            const osg::Array* colors = geometry->getColorArray();
            if (auto* c4 = dynamic_cast<const osg::Vec4Array*>(colors)) {
                if (!c4->empty()) {
                    color = (*c4)[0];
                    // The first usable overall colour ends the scan of this geode, so the state
                    // sets of its later geometries are not looked at.
                    return;
                }
            } else if (auto* c3 = dynamic_cast<const osg::Vec3Array*>(colors)) {
                if (!c3->empty()) {
                    color = osg::Vec4f((*c3)[0], 1.0f);
                    return;
                }
            }
        }
    }

    osg::ref_ptr<osg::Material> material;
    // A negative red marks "no colour found"; createAnimationGroup tests for it.
    osg::Vec4f color{-1, -1, -1, -1};

private:
    void remember(osg::StateSet* stateSet)
    {
        if (!stateSet) return;
        if (auto* m = dynamic_cast<osg::Material*>(stateSet->getAttribute(osg::StateAttribute::MATERIAL)))
            material = m;
    }
};

// Sets the texture of unit 0, with override; false when the file is not on
// the list.
bool setTexture(osg::StateSet* stateSet, const std::string& name, const osgDB::FilePathList& paths,
                bool transparentWhenTranslucent)
{
    const std::string file = osgDB::findFileInPath(name, paths, osgDB::CASE_SENSITIVE);
    // The state set has not been touched up to here, so a missing file changes nothing in it.
    if (file.empty()) return false;
    osg::ref_ptr<osg::Texture2D> texture = zentor::loadTexture2DFromFile(true, file, nullptr, true, true);
    // With override the texture beats the ones that the objects below set for unit 0.
    stateSet->setTextureAttribute(0, texture.get(), osg::StateAttribute::OVERRIDE);
    stateSet->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::ON);
    // The pixels are examined only on request. The update callback does not ask for it, so
    // changing the texture at run time leaves the render bin as it is.
    if (transparentWhenTranslucent && texture->getImage() && texture->getImage()->isImageTranslucent()) {
        stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
        stateSet->setMode(GL_BLEND, osg::StateAttribute::ON);
    }
    return true;
}

class UpdateCallback : public osg::NodeCallback {
public:
    // Keeps a specification of its own, because the one in createAnimationGroup ends with that
    // call.
    UpdateCallback(const osgDB::FilePathList& paths, const ZTPropertyNode* config,
                   ZTPropertyNode* base)
        : _spec(config, base), _paths(paths)
    {
        if (const ZTPropertyNode* p = config->getChild("texture-prop"))
            _textureProp = base->getNode(p->getStringValue(), true);
        if (const ZTPropertyNode* p = config->getChild("threshold-prop"))
            _thresholdProp = base->getNode(p->getStringValue(), true);
    }

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        osg::StateSet* stateSet = node->getStateSet();
        if (!stateSet) {
            // The next state set this node gets may hold a fresh material, so fixed values must be
            // written again.
            _initialised = false;
            // Every way out of this method has to traverse, or the update callbacks below this
            // node would no longer run.
            traverse(node, nv);
            return;
        }
        if (_textureProp) {
            const std::string name = _textureProp->getStringValue();
            // The remembered name starts empty, so an empty property leaves the texture from the
            // configuration in place until a name is set.
            if (name != _textureName) {
                // Remembered before the search, so a missing file is looked for and reported once
                // per change of name and not on each update.
                _textureName = name;
                // The old texture goes before the new one is searched, so when the file is missing
                // the group has no texture of its own and the objects show theirs.
                while (stateSet->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                    stateSet->removeTextureAttribute(0, osg::StateAttribute::TEXTURE);
                if (!setTexture(stateSet, name, _paths, false)) {
                    std::string searched;
                    for (const std::string& path : _paths) searched += "\n - " + path;
                    ZT_LOG(ZT_IO, ZT_DEV_WARN,
                           "texture animation: requested texture : "
                               << name << " not found. Searched paths:" << searched);
                }
            }
        }
        if (_thresholdProp)
            if (auto* alphaFunc = dynamic_cast<osg::AlphaFunc*>(
                    stateSet->getAttribute(osg::StateAttribute::ALPHAFUNC)))
                alphaFunc->setReferenceValue(_thresholdProp->getFloatValue());
        // Fixed values are written on the first update only, animated ones on each.
        if (_spec.animated || !_initialised) _spec.apply(stateSet);
        _initialised = true;
        traverse(node, nv);
    }

private:
    ZTSharedPtr<ZTPropertyNode> _textureProp;
    ZTSharedPtr<ZTPropertyNode> _thresholdProp;
    std::string _textureName;
    MaterialSpec _spec;
    osgDB::FilePathList _paths;
    bool _initialised = false;
};

// The bits of the colours a material tracks from the vertex colour.
unsigned trackedBits(osg::Material::ColorMode mode)
{
    switch (mode) {
    case osg::Material::AMBIENT: return 2;
    case osg::Material::DIFFUSE: return 1;
    case osg::Material::SPECULAR: return 4;
    case osg::Material::EMISSION: return 8;
    case osg::Material::AMBIENT_AND_DIFFUSE: return 3;
    default: return 0;
    }
}

} // namespace

osgDB::FilePathList ztAnimationTexturePaths(const ZTAnimationData& data)
{
    osgDB::FilePathList paths;
    // The folder of the file itself comes first, so a texture beside it wins over one of the same
    // name on the database path.
    paths.push_back(osgDB::getFilePath(data.path));
    if (data.options)
        paths.insert(paths.end(), data.options->getDatabasePathList().begin(),
                     data.options->getDatabasePathList().end());
    return paths;
}

ZTMaterialAnimation::ZTMaterialAnimation(ZTAnimationData& data)
    : ZTAnimation(data), _texturePathList(ztAnimationTexturePaths(data))
{
    // The element only causes this message; the rest of the animation is still set up.
    if (config()->hasChild("global"))
        ZT_LOG(ZT_IO, ZT_DEV_ALERT,
               data.path << ": Use of <global> in material animation is no longer supported.");
}

ZTMaterialAnimation::~ZTMaterialAnimation() = default;

// Gathers the look of the object before it is animated. createAnimationGroup starts from these
// values, so objects have to be installed before the group is made.
void ZTMaterialAnimation::install(osg::Node& node)
{
    ZTAnimation::install(node);
    MaterialDefaultsVisitor defaults;
    node.accept(defaults);
    if (defaults.material)
        _defaultMaterial =
            static_cast<osg::Material*>(defaults.material->clone(osg::CopyOp::SHALLOW_COPY));
    _defaultColor = defaults.color;
}

// The state goes on a new group above the objects and mostly uses override, so the objects' own
// state sets need no change. The node that comes back is the one to hang the objects under, and
// parent keeps it alive.
osg::Group* ZTMaterialAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(getName());
    zentor::ZTSceneUserData::getOrCreate(group.get())->setLocation(config()->getLocation());

    ZTPropertyNode* base = modelRoot();
    // Property paths are relative to the model root unless a base is named; the same base goes to
    // the update callback.
    if (const ZTPropertyNode* p = config()->getChild("property-base"))
        base = modelRoot()->getNode(p->getStringValue(), true);

    osg::StateSet* stateSet = group->getOrCreateStateSet();
    if (const ZTPropertyNode* texture = config()->getChild("texture"))
        setTexture(stateSet, texture->getStringValue(), _texturePathList, true);

    // A threshold property alone is enough: the alpha function starts at 0 and must exist, since
    // the update callback only changes one it finds here.
    if (config()->hasChild("threshold") || config()->hasChild("threshold-prop"))
        stateSet->setAttributeAndModes(
            new osg::AlphaFunc(osg::AlphaFunc::GREATER, config()->getFloatValue("threshold", 0)),
            osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);

    // One bit for each part of the material the configuration sets. With no bit set no material is
    // made, so a pure texture animation leaves the objects' materials alone.
    unsigned bits = 0;
    if (config()->hasChild("diffuse")) bits |= 1;
    if (config()->hasChild("ambient")) bits |= 2;
    if (config()->hasChild("specular")) bits |= 4;
    if (config()->hasChild("emission")) bits |= 8;
    if (config()->hasChild("shininess") || config()->hasChild("shininess-prop")) bits |= 16;
    if (config()->hasChild("transparency")) bits |= 32;

    bool animated = false;
    if (bits) {
        osg::ref_ptr<osg::Material> material = _defaultMaterial;
        if (!material) {
            material = new osg::Material;
            // A new material takes ambient and diffuse from the vertex colour, so parts that the
            // configuration leaves out still show the object's own colours.
            material->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
        }
        material->setDataVariance(osg::Object::DYNAMIC);
        // A callback copied along with the model's material could overwrite the animated values.
        material->setUpdateCallback(nullptr);
        const unsigned tracked = trackedBits(material->getColorMode());
        const auto face = osg::Material::FRONT_AND_BACK;
        // While a colour is tracked OpenGL takes it from the vertex colour and ignores the
        // material. Tracking may be switched off below, so the object's overall colour is first
        // written into the material for the parts it tracked.
        if (_defaultColor.r() >= 0) {
            if (tracked & 2) material->setAmbient(face, _defaultColor);
            if (tracked & 1) material->setDiffuse(face, _defaultColor);
        }
        // A tracked diffuse colour brings its own alpha, which would hide the animated one, so
        // transparency stops all tracking.
        if (bits & 32)
            material->setColorMode(osg::Material::OFF);
        else if (tracked & bits) {
            // Tracking goes on for the part that is not animated. If ambient and diffuse are
            // tracked (3) and only diffuse is set (1), the mode becomes AMBIENT; if only ambient
            // is set (2), it becomes DIFFUSE; with both it is off. Shininess alone (16) shares no
            // bit with 3 and leaves the mode as it was.
            if ((tracked & 1) && !(bits & 1))
                material->setColorMode(osg::Material::DIFFUSE);
            else if ((tracked & 2) && !(bits & 2))
                material->setColorMode(osg::Material::AMBIENT);
            else
                material->setColorMode(osg::Material::OFF);
        }
        // Must come before the specification is applied, which looks the material up in this state
        // set.
        stateSet->setAttribute(material.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);

        MaterialSpec spec(config(), base);
        spec.apply(stateSet);
        animated = spec.animated;
    }

    ZTSharedPtr<ZTCondition> condition = getCondition();
    if (animated || config()->hasChild("texture-prop") || config()->hasChild("threshold-prop") ||
        condition) {
        // The callback writes to this state set during updates, so it must not be marked static:
        // the optimiser could merge it with others, and a threaded viewer could still be drawing
        // from it.
        stateSet->setDataVariance(osg::Object::DYNAMIC);
        group->setUpdateCallback(new UpdateCallback(_texturePathList, config(), base));
    } else {
        stateSet->setDataVariance(osg::Object::STATIC);
    }

    if (!condition) {
        parent.addChild(group.get());
        return group.get();
    }
    const std::string location = config()->getLocation().asString();
    osg::ref_ptr<zentor::ConditionNode> conditionNode = new zentor::ConditionNode;
    conditionNode->setName("material-condition:" + location);
    conditionNode->setCondition(condition.get());
    osg::ref_ptr<osg::Group> modelGroup = new osg::Group;
    modelGroup->setName("mat-modelgroup:" + location);
    // The objects go into modelGroup, which has two parents: group, with the animated state above
    // it, and the condition node directly. They can thus be drawn with or without the animation
    // and exist only once.
    group->addChild(modelGroup.get());
    conditionNode->addChild(group.get());
    conditionNode->addChild(modelGroup.get());
    parent.addChild(conditionNode.get());
    // Returning group here instead would put the objects on the animated path alone.
    return modelGroup.get();
}

ZTSharedPtr<ZTPropertyNode> ZTMaterialAnimation::createEffectProperties(const ZTPropertyNode* animProp)
{
    ZTSharedPtr<ZTPropertyNode> effect(new ZTPropertyNode);
    // A diffuse or transparency element selects the effect without tracking, in line with the
    // colour mode set above, where those elements keep diffuse from following the vertex colour.
    // Null properties count as having neither.
    const bool off = animProp && (animProp->hasChild("diffuse") || animProp->hasChild("transparency"));
    effect->setStringValue("inherits-from", off ? "Effects/material-off" : "Effects/material-diffuse");
    return effect;
}
