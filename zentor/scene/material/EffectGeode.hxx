// The scene-graph leaf that draws through an effect: a geode whose drawables
// (its children, in order) are culled and drawn by a technique of its
// effect, picked per graphics context by the effect cull visitor.
//
//   osg::ref_ptr<EffectGeode> geode = new EffectGeode;
//   geode->setEffect(effect);                 // binds queued listeners on the first update
//   geode->generateVertexAttributes(geometry); // tangents etc. the effect asks for
//   geode->addDrawable(geometry);
#pragma once

#include <osg/Geode>
#include <osg/ref_ptr>

#include <zentor/structure/ZTSharedPtr.hxx>

namespace osg {
class Geometry;
}

class ZTMaterial;

namespace zentor {

class Effect;

class EffectGeode : public osg::Geode {
public:
    EffectGeode();
    // The effect goes through the copy operation (shared unless it copies
    // state sets deeply); the material is shared.
    EffectGeode(const EffectGeode& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(zentor, EffectGeode);

    Effect* getEffect() const { return _effect.get(); }
    // Stores the effect; a non-null effect adds one more
    // Effect::InitializeCallback to the update callbacks.
    void setEffect(Effect* effect);

    // The terrain material the geode was built for, may be null. It is what
    // ground queries report for the geode's triangles: effects are shared
    // between materials whose effect trees are equal, and a material whose
    // effect could not be built has none. The geode holds a reference, so
    // the material lives as long as the geode.
    ZTMaterial* getMaterial() const { return _material.get(); }
    void setMaterial(ZTMaterial* material);

    // Adds the tangent, binormal and normal arrays that the effect's
    // generator table asks for, at its attribute indices, where the geometry
    // has no array yet. Nothing for a null geometry or without an effect.
    void generateVertexAttributes(osg::Geometry* geometry);

    // The drawables, in order (the geode's children).
    const osg::NodeList& getDrawableList() const { return _children; }

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(osg::State* state = nullptr) const override;

protected:
    ~EffectGeode() override;

private:
    osg::ref_ptr<Effect> _effect;
    ZTSharedPtr<ZTMaterial> _material;
};

} // namespace zentor
