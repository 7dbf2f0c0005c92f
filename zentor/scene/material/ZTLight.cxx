// Light sources of models: the light node, its configuration from a light
// element, its per-frame refresh and the node tree that places it.
#include <zentor/scene/material/ZTLight.hxx>

#include <cmath>
#include <string>

#include <osg/Geode>
#include <osg/PolygonMode>
#include <osg/Quat>
#include <osg/Shape>
#include <osg/ShapeDrawable>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/util/ZTDataFiles.hxx>

namespace zentor {

namespace {


// Gives a source for one number that follows the property if the element has it and is a constant
// otherwise. It never returns null, which createLightNode relies on when it reads the range and
// cutoff. The name may be a path such as "attenuation/c", since it goes through getNode.
ZTSharedPtr<Value> scalarSource(ZTPropertyNode* root, const ZTPropertyNode* node,
                                const std::string& name, double defaultValue)
{
    if (const ZTPropertyNode* child = node->getNode(name))
        return new Value(root, child, defaultValue, 0.0, 1.0);
    return new Value(defaultValue);
}

// Takes two defaults because a missing colour and an incomplete one differ. Without the child the
// light gets the constant absent, for example 0.8, 0.8, 0.8, 1 for diffuse; with it, the input is
// bound to the child and receives present as its default.
template <typename Input, typename Vec>
ZTSharedPtr<Input> vectorSource(ZTPropertyNode* root, const ZTPropertyNode* node,
                                const char* name, const Vec& absent, const Vec& present)
{
    if (const ZTPropertyNode* child = node->getChild(name)) return new Input(root, child, present);
    return new Input(absent);
}

osg::Vec4 toOsg(const ZTVec4f& v) { return osg::Vec4(v[0], v[1], v[2], v[3]); }

// The rotation turning the light's -Z axis onto its direction; identity
// without a direction, or for a direction of zero length.
osg::Quat readOrientation(const ZTPropertyNode* node, const osg::Vec3& position)
{
    const ZTPropertyNode* dir = node->getChild("direction");
    if (!dir) return osg::Quat();
    // The forms are tried in a fixed order: angles, look-at point, pointing vector, plain x/y/z.
    // The first marker child found decides, and children of the other forms are then ignored. The
    // angles turn about Y, then X, then Z.
    if (dir->hasChild("pitch-deg")) {
        return osg::Quat(dir->getDoubleValue("pitch-deg", 0.0) * DEG_TO_RAD_9_DIGITS, osg::Vec3(0, 1, 0),
                         dir->getDoubleValue("roll-deg", 0.0) * DEG_TO_RAD_9_DIGITS, osg::Vec3(1, 0, 0),
                         dir->getDoubleValue("heading-deg", 0.0) * DEG_TO_RAD_9_DIGITS, osg::Vec3(0, 0, 1));
    }
    osg::Vec3 to;
    if (dir->hasChild("lookat-x-m")) {
        // The look-at point lies in the same frame as the position, so the difference is the
        // direction. A light at (0, 0, 2) looking at the origin gets (0, 0, -2), which is already
        // its own axis and needs no turning.
        to = osg::Vec3(dir->getFloatValue("lookat-x-m", 0.0f), dir->getFloatValue("lookat-y-m", 0.0f),
                       dir->getFloatValue("lookat-z-m", 0.0f)) -
             position;
    } else if (dir->hasChild("pointing_x")) {
        // A pointing vector is stored opposite to the way the light shines, hence the signs: (0,
        // 0, 1) becomes (0, 0, -1).
        to = osg::Vec3(-dir->getFloatValue("pointing_x", 0.0f), -dir->getFloatValue("pointing_y", 0.0f),
                       -dir->getFloatValue("pointing_z", 0.0f));
    } else {
        to = osg::Vec3(dir->getFloatValue("x", 0.0f), dir->getFloatValue("y", 0.0f),
                       dir->getFloatValue("z", 0.0f));
    }
    // Written as a negated comparison so that NaN is caught too; the second test catches lengths
    // that overflow. Either would otherwise put NaN into the transform's matrix.
    if (!(to.length2() > 0.0f) || !std::isfinite(to.length2())) return osg::Quat();
    osg::Quat q;
    q.makeRotate(osg::Vec3(0, 0, -1), to);
    return q;
}

osg::Vec3 readPosition(const ZTPropertyNode* node, bool animationForm)
{
    const ZTPropertyNode* pos = node->getChild("position");
    if (!pos) return osg::Vec3();
    // One plain name is enough to switch all three axes, and the "-m" names are then not read:
    // with x = 1 and y-m = 2 the position is (1, 0, 0).
    const bool plain = animationForm && (pos->hasChild("x") || pos->hasChild("y") || pos->hasChild("z"));
    const char* names[3] = {"x-m", "y-m", "z-m"};
    if (plain) {
        names[0] = "x";
        names[1] = "y";
        names[2] = "z";
    }
    return osg::Vec3(pos->getFloatValue(names[0], 0.0f), pos->getFloatValue(names[1], 0.0f),
                     pos->getFloatValue(names[2], 0.0f));
}

osg::Node* makeDebugGeode(ZTLight::Type type, double range, double cutoff, const osg::Vec4& colour)
{
    osg::ref_ptr<osg::Shape> shape;
    if (type == ZTLight::SPOT) {
        // OSG places a cone's centre a quarter of its height above the base, so this shift puts
        // the tip on the light and the base at the full range. With range 10 and cutoff 45 the
        // centre is at z = -7.5, the base at z = -10 and its radius is 10.
        shape = new osg::Cone(osg::Vec3(0.0f, 0.0f, float(-0.75 * range)),
                              float(std::tan(cutoff * DEG_TO_RAD_9_DIGITS) * range), float(range));
    } else {
        shape = new osg::Sphere(osg::Vec3(), float(range));
    }
    osg::ref_ptr<osg::ShapeDrawable> drawable = new osg::ShapeDrawable(shape.get());
    drawable->setColor(colour);
    osg::StateSet* ss = drawable->getOrCreateStateSet();
    ss->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK,
                                                  osg::PolygonMode::LINE),
                             osg::StateAttribute::ON);
    // Without lighting the wireframe shows the debug colour itself, whatever lights the scene has.
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(drawable.get());
    return geode;
}

} // namespace

ZTLight::ZTLight(bool animationForm) : _animationForm(animationForm)
{
    // A light can reach into the view while standing outside it, and this node has no geometry to
    // give it a useful bound. OSG also stops culling the nodes above it, so the cull traversal
    // still arrives here.
    setCullingActive(false);
}

ZTLight::ZTLight(const ZTLight& rhs, const osg::CopyOp& copyop)
    : osg::Node(rhs, copyop), _animationForm(rhs._animationForm), _type(rhs._type),
      _priority(rhs._priority), _dimFactorValue(rhs._dimFactorValue), _dimFactor(rhs._dimFactor),
      _rangeValue(rhs._rangeValue), _range(rhs._range), _ambientValue(rhs._ambientValue),
      _ambient(rhs._ambient), _diffuseValue(rhs._diffuseValue), _diffuse(rhs._diffuse),
      _specularValue(rhs._specularValue), _specular(rhs._specular),
      _constantAttenuationValue(rhs._constantAttenuationValue),
      _constantAttenuation(rhs._constantAttenuation),
      _linearAttenuationValue(rhs._linearAttenuationValue),
      _linearAttenuation(rhs._linearAttenuation),
      _quadraticAttenuationValue(rhs._quadraticAttenuationValue),
      _quadraticAttenuation(rhs._quadraticAttenuation), _spotExponentValue(rhs._spotExponentValue),
      _spotExponent(rhs._spotExponent), _spotCutoffValue(rhs._spotCutoffValue),
      _spotCutoff(rhs._spotCutoff), _colorValue(rhs._colorValue), _color(rhs._color),
      _intensityValue(rhs._intensityValue), _intensity(rhs._intensity)
{
}

ZTLight::~ZTLight()
{
    // The listeners go first, so removing the copy reports to nobody.
    _configListener.reset();
    _debugListener.reset();
    if (_sceneryCopy) {
        // The copy has no parent if it was already taken out of the tree. The light's own
        // reference keeps it alive during the removal.
        if (ZTPropertyNode* parent = _sceneryCopy->getParent()) parent->removeChild(_sceneryCopy.get());
    }
}

// Replaces every value source but not the current numbers, which refresh() takes over later. It
// runs once at creation and again for each change reported by ZTLightConfigListener; a null node
// changes nothing.
void ZTLight::configure(const ZTPropertyNode* node)
{
    if (!node) return;
    const char* typeName = _animationForm ? "light-type" : "type";
    // A missing or unknown type keeps the present one, so a spot light stays a spot light. The
    // priority below behaves differently: it goes back to LOW in both cases.
    if (node->hasChild(typeName)) {
        const std::string text = node->getStringValue(typeName, "");
        if (text == "point") {
            _type = POINT;
        } else if (text == "spot") {
            _type = SPOT;
        } else {
            ZT_LOG(ZT_GENERAL, ZT_ALERT, "ZTLight: Ignoring unknown light type '" << text << "'");
        }
    }

    const std::string priority = node->getStringValue("priority", "low");
    if (priority == "low") {
        _priority = LOW;
    } else if (priority == "medium") {
        _priority = MEDIUM;
    } else if (priority == "high") {
        _priority = HIGH;
    } else {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "ZTLight: Unknown priority '" << priority << "'. Using LOW priority");
        _priority = LOW;
    }

    ZTPropertyNode* root = _modelRoot.get();
    const ZTVec4f present4(0.0f, 0.0f, 0.0f, 1.0f);
    _dimFactorValue = scalarSource(root, node, "dim-factor", 1.0);
    _rangeValue = scalarSource(root, node, _animationForm ? "far-m" : "range-m", 1.0);
    _ambientValue = vectorSource<Vec4InputValue>(root, node, "ambient",
                                                 ZTVec4f(0.05f, 0.05f, 0.05f, 1.0f), present4);
    _diffuseValue = vectorSource<Vec4InputValue>(root, node, "diffuse",
                                                 ZTVec4f(0.8f, 0.8f, 0.8f, 1.0f), present4);
    _specularValue = vectorSource<Vec4InputValue>(root, node, "specular",
                                                  ZTVec4f(0.05f, 0.05f, 0.05f, 1.0f), present4);
    // The defaults 1, 0, 0 mean no loss of light with distance in the usual constant, linear and
    // quadratic formula.
    _constantAttenuationValue = scalarSource(root, node, "attenuation/c", 1.0);
    _linearAttenuationValue = scalarSource(root, node, "attenuation/l", 0.0);
    _quadraticAttenuationValue = scalarSource(root, node, "attenuation/q", 0.0);
    _spotExponentValue = scalarSource(root, node, _animationForm ? "exponent" : "spot-exponent", 0.0);
    _spotCutoffValue = scalarSource(root, node, _animationForm ? "cutoff" : "spot-cutoff", 180.0);
    _colorValue = vectorSource<Vec3InputValue>(root, node, "color", ZTVec3f(1.0f, 1.0f, 1.0f),
                                               ZTVec3f(0.0f, 0.0f, 0.0f));
    _intensityValue = scalarSource(root, node, "intensity", 1.0);

    const osg::Vec3 position = readPosition(node, _animationForm);
    // The position must be read first, because a look-at direction is measured from it.
    const osg::Quat orientation = readOrientation(node, position);
    // The transform is the light's parent, so the light merely observes it; an owning pointer
    // would form a cycle that keeps both alive. A light made without createLightNode has none and
    // is not placed.
    if (osg::ref_ptr<osg::MatrixTransform> transform = _transform.get()) {
        // OSG multiplies row vectors from the left, so the light is turned about its own origin
        // and then moved. The reverse order would swing the position around as well.
        transform->setMatrix(osg::Matrix::rotate(orientation) * osg::Matrix::translate(position));
    }
}

void ZTLight::refresh()
{
    // The dim factor must come first, since the next three lines multiply by it. Alpha is scaled
    // too: diffuse 0.8, 0.8, 0.8, 1 at factor 0.5 becomes 0.4, 0.4, 0.4, 0.5. Colour and intensity
    // are not dimmed. A light not yet configured has null sources and keeps its initial numbers.
    if (_dimFactorValue) _dimFactor = float(_dimFactorValue->get_value());
    if (_ambientValue) _ambient = toOsg(_ambientValue->get_value()) * _dimFactor;
    if (_diffuseValue) _diffuse = toOsg(_diffuseValue->get_value()) * _dimFactor;
    if (_specularValue) _specular = toOsg(_specularValue->get_value()) * _dimFactor;
    if (_rangeValue) _range = float(_rangeValue->get_value());
    if (_constantAttenuationValue) _constantAttenuation = float(_constantAttenuationValue->get_value());
    if (_linearAttenuationValue) _linearAttenuation = float(_linearAttenuationValue->get_value());
    if (_quadraticAttenuationValue)
        _quadraticAttenuation = float(_quadraticAttenuationValue->get_value());
    if (_spotExponentValue) _spotExponent = float(_spotExponentValue->get_value());
    if (_spotCutoffValue) _spotCutoff = float(_spotCutoffValue->get_value());
    if (_intensityValue) _intensity = float(_intensityValue->get_value());
    if (_colorValue) {
        const ZTVec3f c = _colorValue->get_value();
        _color = osg::Vec3(c[0], c[1], c[2]);
    }
}

void ZTLight::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (ZTLight* light = dynamic_cast<ZTLight*>(node)) light->refresh();
    // Without this call the update traversal would end here, and callbacks nested behind this one
    // would not run.
    traverse(node, nv);
}

void ZTLightConfigListener::valueChanged(ZTPropertyNode* node)
{
    // The changed value may lie deep in the copy: from "attenuation/l" the climb goes through
    // "attenuation" to "light", where configure() can read the whole element.
    ZTPropertyNode* n = node;
    while (n && n->getName() != "light" && n->getParent()) n = n->getParent();
    if (n && _light) _light->configure(n);
}

void ZTLightDebugListener::valueChanged(ZTPropertyNode* node)
{
    // Child 0 is the debug volume that createLightNode adds. A null node hides it.
    if (_switch && _switch->getNumChildren() > 0) _switch->setValue(0, node && node->getBoolValue());
}

osg::ref_ptr<osg::Node> ZTLight::createLightNode(ZTPropertyNode* configNode,
                                                 ZTPropertyNode* modelRoot, bool animationForm)
{
    if (!configNode) return nullptr;
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    osg::ref_ptr<ZTLight> light = new ZTLight(animationForm);
    // Both must be set before configure(), which places the light through the transform and binds
    // its sources to the model root.
    light->_transform = transform.get();
    light->_modelRoot = modelRoot;
    transform->addChild(light.get());

    // Without a model library root there is no tree to keep the copy and the
    // debug switch in: the light is built from the element alone.
    ZTPropertyNode* libRoot = ZTDataFiles::getPropertyRoot();
    if (libRoot) {
        ZTPropertyNode* lights = libRoot->getNode("/scenery/lights", true);
        lights->setAttribute(ZTPropertyNode::PROPAGATE_DOWN, true);
        // Each light gets its own entry. The name has to remain "light", because the config
        // listener climbs until it meets it.
        ZTPropertyNode* copy = lights->addChild("light");
        // Filled before the listener is attached, so that copying does not reconfigure the light
        // value by value.
        copyProperties(configNode, copy);
        light->_sceneryCopy = copy;
        light->_configListener.reset(new ZTLightConfigListener(light.get()));
        copy->addChangeListener(light->_configListener.get(), true);
    }

    light->setUpdateCallback(new UpdateCallback);
    light->configure(configNode);

    // Read from the sources, because refresh() has not run yet and _range is still 0. The volume
    // is built once, with the size of this moment.
    const double range = light->_rangeValue->get_value();
    const double cutoff = light->_spotCutoffValue->get_value();
    const osg::Vec4 debugColour(configNode->getFloatValue("debug-color/r", 1.0f),
                                configNode->getFloatValue("debug-color/g", 0.0f),
                                configNode->getFloatValue("debug-color/b", 0.0f),
                                configNode->getFloatValue("debug-color/a", 1.0f));
    osg::ref_ptr<osg::Switch> debugSwitch = new osg::Switch;
    debugSwitch->addChild(makeDebugGeode(light->_type, range, cutoff, debugColour), false);
    if (libRoot) {
        ZTPropertyNode* show = libRoot->getNode("/sim/debug/show-light-volumes", true);
        // The first light creates the switch as off; later ones leave the setting as they find it.
        if (!show->hasValue()) show->setBoolValue(false);
        light->_debugListener.reset(new ZTLightDebugListener(debugSwitch.get()));
        show->addChangeListener(light->_debugListener.get(), true);
    }
    transform->addChild(debugSwitch.get());

    transform->setName(configNode->getStringValue("name", "light"));
    return transform;
}

} // namespace zentor
