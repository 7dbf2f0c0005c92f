// The light source node of a model: a record of one light's kind, priority,
// colours, attenuation, spot parameters, range, colour and intensity for the
// renderer, which the effect cull visitor collects. It draws nothing itself.
//
//   osg::ref_ptr<osg::Node> node = ZTLight::createLightNode(lightElement, propRoot, false);
//   model->addChild(node);   // a transform holding the light and its debug volume
//
// The values may follow properties; they are refreshed in every update
// traversal. A copy of each element lives under "/scenery/lights" of the
// scene's property root (ZTDataFiles) while the light lives: changing a
// value there reconfigures the light. "/sim/debug/show-light-volumes" shows
// the light's reach as a wireframe volume.
#pragma once

#include <memory>

#include <osg/Callback>
#include <osg/MatrixTransform>
#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/Switch>
#include <osg/Vec3>
#include <osg/Vec4>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <zentor/misc/inputvalue.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

class ZTLight : public osg::Node {
public:
    enum Type { POINT = 0, SPOT = 1 };
    enum Priority { HIGH = 0, MEDIUM = 1, LOW = 2 };

    // With animationForm the element names of the light animation are read.
    explicit ZTLight(bool animationForm = false);
    // Shares the value sources and takes the current numbers; no transform,
    // no model root, no copy under "/scenery/lights".
    ZTLight(const ZTLight& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new ZTLight(); }
    osg::Object* clone(const osg::CopyOp& copyop) const override { return new ZTLight(*this, copyop); }
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const ZTLight*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "zentor"; }
    const char* className() const override { return "ZTLight"; }
    void accept(osg::NodeVisitor& nv) override
    {
        if (nv.validNodeMask(*this)) {
            nv.pushOntoNodePath(this);
            nv.apply(*this);
            nv.popFromNodePath();
        }
    }

    // The scene node of a "light" element (or of a light animation's
    // element, with animationForm): a transform placing the light, with the
    // debug switch as its second child.
    static osg::ref_ptr<osg::Node> createLightNode(ZTPropertyNode* configNode,
                                                   ZTPropertyNode* modelRoot, bool animationForm);

    // Reads every setting from the node; may be called again at any time.
    // The current numbers follow at the next update traversal.
    void configure(const ZTPropertyNode* node);

    // Refreshes the current numbers from the value sources.
    class UpdateCallback : public osg::NodeCallback {
    public:
        UpdateCallback() = default;
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    protected:
        ~UpdateCallback() override = default;
    };

    bool isAnimationForm() const { return _animationForm; }
    Type getLightType() const { return _type; }
    Priority getPriority() const { return _priority; }
    float getDimFactor() const { return _dimFactor; }
    float getRange() const { return _range; }
    const osg::Vec4& getAmbient() const { return _ambient; }
    const osg::Vec4& getDiffuse() const { return _diffuse; }
    const osg::Vec4& getSpecular() const { return _specular; }
    float getConstantAttenuation() const { return _constantAttenuation; }
    float getLinearAttenuation() const { return _linearAttenuation; }
    float getQuadraticAttenuation() const { return _quadraticAttenuation; }
    float getSpotExponent() const { return _spotExponent; }
    float getSpotCutoff() const { return _spotCutoff; }
    const osg::Vec3& getColor() const { return _color; }
    float getIntensity() const { return _intensity; }
    osg::MatrixTransform* getTransform() const { return _transform.get(); }
    ZTPropertyNode* getModelRoot() const { return _modelRoot.get(); }
    // The copy of the element under "/scenery/lights", or null.
    ZTPropertyNode* getSceneryCopy() const { return _sceneryCopy.get(); }

protected:
    // Removes the light's copy under "/scenery/lights".
    ~ZTLight() override;

private:
    void refresh();

    bool _animationForm;
    osg::observer_ptr<osg::MatrixTransform> _transform;
    ZTSharedPtr<ZTPropertyNode> _modelRoot;
    Type _type = POINT;
    Priority _priority = LOW;
    ZTSharedPtr<Value> _dimFactorValue;
    float _dimFactor = 1.0f;
    ZTSharedPtr<Value> _rangeValue;
    float _range = 0.0f;
    ZTSharedPtr<Vec4InputValue> _ambientValue;
    osg::Vec4 _ambient{0.05f, 0.05f, 0.05f, 1.0f};
    ZTSharedPtr<Vec4InputValue> _diffuseValue;
    osg::Vec4 _diffuse{0.8f, 0.8f, 0.8f, 1.0f};
    ZTSharedPtr<Vec4InputValue> _specularValue;
    osg::Vec4 _specular{0.05f, 0.05f, 0.05f, 1.0f};
    ZTSharedPtr<Value> _constantAttenuationValue;
    float _constantAttenuation = 1.0f;
    ZTSharedPtr<Value> _linearAttenuationValue;
    float _linearAttenuation = 0.0f;
    ZTSharedPtr<Value> _quadraticAttenuationValue;
    float _quadraticAttenuation = 0.0f;
    ZTSharedPtr<Value> _spotExponentValue;
    float _spotExponent = 0.0f;
    ZTSharedPtr<Value> _spotCutoffValue;
    float _spotCutoff = 180.0f;
    ZTSharedPtr<Vec3InputValue> _colorValue;
    osg::Vec3 _color{1.0f, 1.0f, 1.0f};
    ZTSharedPtr<Value> _intensityValue;
    float _intensity = 1.0f;

    // Owned here, so they go with the light; set by createLightNode only.
    ZTSharedPtr<ZTPropertyNode> _sceneryCopy;
    std::unique_ptr<ZTPropertyChangeListener> _configListener;
    std::unique_ptr<ZTPropertyChangeListener> _debugListener;
};

// Reconfigures its light from the "light" element above a changed value.
class ZTLightConfigListener : public ZTPropertyChangeListener {
public:
    explicit ZTLightConfigListener(ZTLight* light) : _light(light) {}
    ~ZTLightConfigListener() override = default;
    void valueChanged(ZTPropertyNode* node) override;

private:
    ZTLight* _light; // the light owns this listener
};

// Shows or hides the debug volume with the switch's property.
class ZTLightDebugListener : public ZTPropertyChangeListener {
public:
    explicit ZTLightDebugListener(osg::Switch* sw) : _switch(sw) {}
    ~ZTLightDebugListener() override = default;
    void valueChanged(ZTPropertyNode* node) override;

private:
    osg::ref_ptr<osg::Switch> _switch;
};

} // namespace zentor
