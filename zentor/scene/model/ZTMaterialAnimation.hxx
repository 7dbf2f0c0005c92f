// "material": an OpenGL material (colours, shininess, transparency) from
// constants, expressions or properties, with an optional texture (fixed or
// named by a property) and alpha-test threshold, on the selected objects;
// with a condition only while it holds.
//
//   <animation>
//     <type>material</type> <object-name>panel</object-name>
//     <diffuse><red-prop>/lights/red</red-prop><green>0.2</green></diffuse>
//     <transparency><alpha-prop>/panel/alpha</alpha-prop></transparency>
//   </animation>
#pragma once

#include <osg/Material>
#include <osg/Vec4f>
#include <osgDB/FileUtils>

#include <zentor/props/props.hxx>
#include <zentor/scene/model/animation.hxx>

class ZTMaterialAnimation : public ZTAnimation {
public:
    explicit ZTMaterialAnimation(ZTAnimationData& data);
    ~ZTMaterialAnimation() override;
    // Also takes the default material and colour from the object.
    void install(osg::Node& node) override;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    // A new effect tree for a "material" animation element: "inherits-from"
    // is "Effects/material-off" when the element has a "diffuse" or a
    // "transparency" child, else "Effects/material-diffuse".
    static ZTSharedPtr<ZTPropertyNode> createEffectProperties(const ZTPropertyNode* animProp);

    const osg::Material* getDefaultMaterial() const { return _defaultMaterial.get(); }
    const osg::Vec4f& getDefaultColor() const { return _defaultColor; }
    const osgDB::FilePathList& getTexturePathList() const { return _texturePathList; }

private:
    osg::ref_ptr<osg::Material> _defaultMaterial;
    osg::Vec4f _defaultColor{-1, -1, -1, -1};
    osgDB::FilePathList _texturePathList;
};

// The texture search list of an animation: the model file's directory, then
// the database path list of the options.
osgDB::FilePathList ztAnimationTexturePaths(const ZTAnimationData& data);
