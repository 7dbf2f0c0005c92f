/*
 * Ties a geode to the effect that draws it. The effect is held by reference, and requests to
 * resize or release GL objects are passed on to it before the base class handles its own. Vertex
 * attributes are generated from the effect's table, so setEffect() has to come before
 * generateVertexAttributes(). A static proxy registers the class with osgDB's text format.
 */
#include <zentor/scene/material/EffectGeode.hxx>

#include <osg/Geometry>
#include <osgDB/Output>
#include <osgDB/Registry>
#include <osgUtil/TangentSpaceGenerator>

#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/mat.hxx>

namespace zentor {

EffectGeode::EffectGeode() = default;

EffectGeode::EffectGeode(const EffectGeode& rhs, const osg::CopyOp& copyop)
    : osg::Geode(rhs, copyop), _material(rhs._material)
{
    if (rhs._effect) _effect = static_cast<Effect*>(copyop(rhs._effect.get()));
}

EffectGeode::~EffectGeode() = default;

void EffectGeode::setMaterial(ZTMaterial* material) { _material = material; }

void EffectGeode::setEffect(Effect* effect)
{
    _effect = effect;
    if (effect) addUpdateCallback(new Effect::InitializeCallback);
}

void EffectGeode::resizeGLObjectBuffers(unsigned int maxSize)
{
    // The base class does not know of the effect, so its GL objects would be missed without this
    // call.
    if (_effect) _effect->resizeGLObjectBuffers(maxSize);
    osg::Geode::resizeGLObjectBuffers(maxSize);
}

void EffectGeode::releaseGLObjects(osg::State* state) const
{
    if (_effect) _effect->releaseGLObjects(state);
    osg::Geode::releaseGLObjects(state);
}

void EffectGeode::generateVertexAttributes(osg::Geometry* geometry)
{
    if (!geometry || !_effect) return;
    // The attributes the effect asks for and the geometry lacks; without
    // any, the tangent space is not worked out at all.
    auto wanted = [&](int kind) {
        // Yields -1 both when the effect does not ask for this kind and when the geometry already
        // has an array at that index, so existing data is never overwritten.
        const int attribute = _effect->getGeneratorAttribute(kind);
        return attribute != -1 && !geometry->getVertexAttribArray(attribute) ? attribute : -1;
    };
    const int tangent = wanted(Effect::TANGENT), binormal = wanted(Effect::BINORMAL), normal = wanted(Effect::NORMAL);
    if (tangent == -1 && binormal == -1 && normal == -1) return;

    osg::ref_ptr<osgUtil::TangentSpaceGenerator> generator = new osgUtil::TangentSpaceGenerator;
    generator->generate(geometry, 0);
    if (tangent != -1)
        geometry->setVertexAttribArray(tangent, generator->getTangentArray(), osg::Array::BIND_PER_VERTEX);
    // Checked again because two kinds may share an index: with tangent and binormal both at 6, the
    // tangent array was just stored there and the binormal is skipped.
    if (binormal != -1 && !geometry->getVertexAttribArray(binormal))
        geometry->setVertexAttribArray(binormal, generator->getBinormalArray(), osg::Array::BIND_PER_VERTEX);
    if (normal != -1 && !geometry->getVertexAttribArray(normal)) {
        geometry->setVertexAttribArray(normal, generator->getNormalArray(), osg::Array::BIND_PER_VERTEX);
        // The generated normals also become the geometry's ordinary normal array, replacing the
        // one it had.
        geometry->setNormalArray(generator->getNormalArray(), osg::Array::BIND_PER_VERTEX);
    }
}

namespace {

bool writeEffectGeode(const osg::Object& obj, osgDB::Output& fw)
{
    const EffectGeode& geode = static_cast<const EffectGeode&>(obj);
    if (Effect* effect = geode.getEffect()) {
        fw.indent() << "effect\n";
        fw.writeObject(*effect);
    }
    return true;
}

// The null stands in the reader's place, so this wrapper writes the effect but reads none back.
// The listed associates make osgDB write the base class data as well.
osgDB::RegisterDotOsgWrapperProxy effectGeodeProxy(new EffectGeode, "zentor::EffectGeode",
                                                   "Object Node Geode zentor::EffectGeode", nullptr,
                                                   &writeEffectGeode);

} // namespace

} // namespace zentor
