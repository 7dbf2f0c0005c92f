// The effect's two doors to the uniform factory: queueing deferred property
// listeners while passes are built, and binding them all at the first
// update of an effect geode.
#include <zentor/scene/material/Effect.hxx>

#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/UniformFactory.hxx>
#include <zentor/scene/util/ZTDataFiles.hxx>

namespace zentor {

void Effect::addDeferredPropertyListener(Effect*, DeferredPropertyListener* listener)
{
    UniformFactoryImpl::instance().addListener(listener);
}

Effect::InitializeCallback::InitializeCallback() = default;

Effect::InitializeCallback::InitializeCallback(const InitializeCallback& rhs, const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop), osg::Callback(rhs, copyop), UpdateOnceCallback(rhs, copyop)
{
}

Effect::InitializeCallback::~InitializeCallback() = default;

void Effect::InitializeCallback::doUpdate(osg::Node* node, osg::NodeVisitor* nv)
{
    EffectGeode* geode = dynamic_cast<EffectGeode*>(node);
    if (geode && geode->getEffect())
        UniformFactoryImpl::instance().updateListeners(ZTDataFiles::getPropertyRoot());
    UpdateOnceCallback::doUpdate(node, nv);
}

} // namespace zentor
