#include <zentor/scene/material/ModelEffects.hxx>

#include <osg/CopyOp>

#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace zentor {

osg::ref_ptr<osg::Node> instantiateEffects(osg::Node* modelGroup, PropertyList&,
                                           const ZTReaderWriterOptions*, const ZTPath&)
{
    // Effects arrive with the effect system; until then the model keeps its
    // own state sets.
    return modelGroup;
}

osg::ref_ptr<osg::Node> applyModelEffects(osg::Node* modelGroup, PropertyList effectProps,
                                          const ZTReaderWriterOptions* options,
                                          const ZTPath& modelPath)
{
    return instantiateEffects(modelGroup, effectProps, options, modelPath);
}

osg::ref_ptr<osg::Node> instantiateMaterialEffects(osg::Node* modelGroup,
                                                   const ZTReaderWriterOptions*, const ZTPath&)
{
    // Material effects arrive with the material library's effects.
    return modelGroup;
}

osg::ref_ptr<osg::Node> copyModelNode(osg::Node* model)
{
    if (!model) return nullptr;
    // DEEP_COPY_ALL without drawables, state sets, state attributes,
    // textures, images, arrays, primitives and shapes.
    const osg::CopyOp copyOp(osg::CopyOp::CopyFlags(0x7FFFFC03));
    return static_cast<osg::Node*>(model->clone(copyOp));
}

UserDataCopyVisitor::UserDataCopyVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

void UserDataCopyVisitor::apply(osg::Node& node)
{
    if (ZTSceneUserData* data = ZTSceneUserData::find(&node)) {
        osg::ref_ptr<ZTSceneUserData> copy = new ZTSceneUserData(*data, osg::CopyOp::DEEP_COPY_ALL);
        copy->setVelocity(nullptr);
        node.setUserData(copy.get());
    }
    traverse(node);
}

} // namespace zentor
