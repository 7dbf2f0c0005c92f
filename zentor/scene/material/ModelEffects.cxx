#include <zentor/scene/material/ModelEffects.hxx>

#include <osg/CopyOp>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <zentor/scene/util/CopyOp.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>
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
    const CopyOp copyOp(osg::CopyOp::CopyFlags(0x7FFFFC03));
    return static_cast<osg::Node*>(model->clone(copyOp));
}

TextureUpdateVisitor::TextureUpdateVisitor(const osgDB::FilePathList& pathList)
    : NodeAndDrawableVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), _pathList(pathList)
{
}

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

osg::ref_ptr<osg::Texture2D> TextureUpdateVisitor::textureReplace(const osg::StateAttribute* attr) const
{
    auto* texture = dynamic_cast<const osg::Texture2D*>(attr);
    if (!texture) return nullptr;
    const osg::Image* image = texture->getImage();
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
    if (ZTSceneUserData* data = ZTSceneUserData::find(&node)) {
        osg::ref_ptr<ZTSceneUserData> copy = new ZTSceneUserData(*data, osg::CopyOp::DEEP_COPY_ALL);
        copy->setVelocity(nullptr);
        node.setUserData(copy.get());
    }
    traverse(node);
}

} // namespace zentor
