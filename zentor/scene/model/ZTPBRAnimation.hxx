// "pbr": the inputs of physically based shading on the selected objects:
// base colour, normal map, occlusion-roughness-metallic and emissive
// textures (units 0 to 3, fixed or named by properties) and the uniforms
// "base_color_factor", "metallic_factor", "roughness_factor" and
// "emissive_factor" from input values evaluated every frame; with a
// condition only while it holds.
#pragma once

#include <string>
#include <vector>

#include <osg/NodeCallback>
#include <osg/Uniform>
#include <osgDB/FileUtils>

#include <zentor/misc/inputvalue.hxx>
#include <zentor/scene/model/animation.hxx>

class ZTPBRAnimation : public ZTAnimation {
public:
    explicit ZTPBRAnimation(ZTAnimationData& data);
    ~ZTPBRAnimation() override;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    class UpdateCallback : public osg::NodeCallback {
    public:
        UpdateCallback(const osgDB::FilePathList& paths, const ZTPropertyNode* config,
                       ZTPropertyNode* base);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    protected:
        ~UpdateCallback() override;

    private:
        struct TextureEntry {
            int unit;
            ZTSharedPtr<ZTPropertyNode> property;
            std::string current;
        };
        bool _uniformsAdded = false;
        std::vector<TextureEntry> _textures;
        osgDB::FilePathList _paths;
        osg::ref_ptr<osg::Uniform> _baseColor, _metallic, _roughness, _emissive;
        ZTSharedPtr<zentor::Vec4InputValue> _baseColorValue;
        ZTSharedPtr<zentor::Value> _metallicValue, _roughnessValue;
        ZTSharedPtr<zentor::Vec3InputValue> _emissiveValue;
    };

private:
    osgDB::FilePathList _texturePathList;
};
