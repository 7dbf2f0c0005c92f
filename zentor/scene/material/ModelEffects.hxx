// Effects on loaded models, and copies of loaded models.
//
// The model registry's effect step calls applyModelEffects (effects from the
// model's effect trees, with the options' default effect) or
// instantiateMaterialEffects (the effect of the options' material). The XML
// model reader copies cached models with copyModelNode and fixes the copy up
// with TextureUpdateVisitor and UserDataCopyVisitor.
//
// Geodes with a state set become EffectGeodes whose effect inherits from the
// default effect tree (or the tree of the nearest named ancestor group) with
// the state set's values as parameters; a geode shared by several groups is
// replaced once. The effect trees passed in lose their "default" and
// "object-name" children.
#pragma once

#include <string>
#include <vector>

#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>

#include <osg/StateSet>
#include <osgDB/Options>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/util/NodeAndDrawableVisitor.hxx>

namespace osg {
class Texture2D;
}


namespace zentor {

class ZTReaderWriterOptions;

// Builds the effects named by the trees (objects listed by their
// "object-name" children, or the default when "default" is true) and returns
// the root to use instead of modelGroup.
osg::ref_ptr<osg::Node> instantiateEffects(osg::Node* modelGroup, PropertyList& effectProps,
                                           const ZTReaderWriterOptions* options,
                                           const ZTPath& modelPath);

// instantiateEffects. Without options and without a default tree, the
// default is "Effects/model-default".
osg::ref_ptr<osg::Node> applyModelEffects(osg::Node* modelGroup, PropertyList effectProps,
                                          const ZTReaderWriterOptions* options,
                                          const ZTPath& modelPath);

// The effect of the options' material (materialName in materialLib, at
// location).
osg::ref_ptr<osg::Node> instantiateMaterialEffects(osg::Node* modelGroup,
                                                   const ZTReaderWriterOptions* options,
                                                   const ZTPath& modelPath);

// A copy of a loaded model: nodes (with their callbacks and user data) are
// new, drawables, state, textures, images, arrays, primitives and shapes are
// shared with the model.
osg::ref_ptr<osg::Node> copyModelNode(osg::Node* model);

// A 2D texture of the image file (without image when it does not load),
// wrapped with REPEAT or CLAMP, compressed as configured when both sides
// are at least 32 texels.
osg::ref_ptr<osg::Texture2D> loadTexture2DFromFile(bool staticTexture, const std::string& path,
                                                   const osgDB::Options* options, bool wrapS, bool wrapT);

// Replaces the 2D textures of a model (copy) by files of the same simple
// name found along the path list (liveries). A state set with replacements
// is cloned for the object that holds it, so other users of the state set
// keep their textures; textures not found, or found where they already are,
// stay.
class TextureUpdateVisitor : public NodeAndDrawableVisitor {
public:
    explicit TextureUpdateVisitor(const osgDB::FilePathList& pathList);
    using NodeAndDrawableVisitor::apply;
    void apply(osg::Node& node) override;
    void apply(osg::Drawable& drawable) override;

protected:
    // A new texture for the attribute, or null.
    osg::ref_ptr<osg::Texture2D> textureReplace(const osg::StateAttribute* attr) const;
    // A clone of the state set with the replacements, or null when none.
    osg::ref_ptr<osg::StateSet> cloneAndReplaceTextures(const osg::StateSet* stateSet) const;

    osgDB::FilePathList _pathList;
};

// Gives every node of a model copy its own copy of the scene user data
// (bounding-volume tree and pick callbacks shared, no velocity).
class UserDataCopyVisitor : public osg::NodeVisitor {
public:
    UserDataCopyVisitor();
    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;
};

} // namespace zentor
