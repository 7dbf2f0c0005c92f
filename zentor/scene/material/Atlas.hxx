// The landclass texture atlas of a material cache: the textures of every
// landclass material as the layers of one 2D texture array, and each
// material's shading values as one element of a set of uniform arrays, so a
// terrain tile shades all its landclasses from one state set.
//
//   osg::ref_ptr<zentor::Atlas> atlas = new zentor::Atlas(options);
//   atlas->addMaterial(landclass, water, sea, material);
//   stateSet->setTextureAttributeAndModes(unit, atlas->getTextureArray());
//   atlas->addUniforms(stateSet);
//
// Built under the material library's atlas lock, then only read.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <osg/Referenced>
#include <osg/StateSet>
#include <osg/Texture2DArray>
#include <osg/Uniform>
#include <osg/ref_ptr>

#include <zentor/scene/material/mat.hxx>


namespace zentor {

class ZTReaderWriterOptions;

class Atlas : public osg::Referenced {
public:
    // Elements of every uniform array.
    static constexpr unsigned int MAX_MATERIALS = 64;
    // Texture slots of a material's first texture set.
    static constexpr unsigned int MAX_TEXTURES = 22;
    // Every layer's width and height.
    static constexpr int LAYER_SIZE = 2048;

    explicit Atlas(osg::ref_ptr<const ZTReaderWriterOptions> options);

    void addMaterial(int landclass, bool water, bool sea, ZTSharedPtr<ZTMaterial> material);
    // The ten uniforms, ON; the texture array is the caller's to bind.
    void addUniforms(osg::StateSet* stateSet) const;

    osg::Texture2DArray* getTextureArray() const { return _textureArray.get(); }
    // 0 for a landclass never added.
    unsigned int getIndex(int landclass) const;
    bool isWater(int landclass) const;
    bool isSea(int landclass) const;
    ZTMaterial* getMaterial(unsigned int index) const;

    unsigned int getLayerCount() const { return _imageIndex; }
    unsigned int getMaterialCount() const { return _materialIndex; }
    int getInternalFormat() const { return _internalFormat; }

    osg::Uniform* getTextureLookup1() const { return _textureLookup1.get(); }
    osg::Uniform* getTextureLookup2() const { return _textureLookup2.get(); }
    osg::Uniform* getDimensions() const { return _dimensions.get(); }
    osg::Uniform* getAmbient() const { return _ambient.get(); }
    osg::Uniform* getDiffuse() const { return _diffuse.get(); }
    osg::Uniform* getSpecular() const { return _specular.get(); }
    osg::Uniform* getShoreAtlasIndex() const { return _shoreAtlasIndex.get(); }
    osg::Uniform* getMaterialParams1() const { return _materialParams1.get(); }
    osg::Uniform* getMaterialParams2() const { return _materialParams2.get(); }
    osg::Uniform* getMaterialParams3() const { return _materialParams3.get(); }

protected:
    ~Atlas() override;

private:
    // Stores the image as the layer; one of another size is stored as a
    // scaled copy, so the image itself is left as other loads see it.
    void storeLayer(osg::Image* image, unsigned int layer);
    void checkFormat(const osg::Image* image) const;

    std::map<int, unsigned int> _index;
    osg::ref_ptr<osg::Texture2DArray> _textureArray;
    int _internalFormat = 6407;
    osg::ref_ptr<const ZTReaderWriterOptions> _options;
    osg::ref_ptr<osg::Uniform> _textureLookup1, _textureLookup2, _dimensions, _ambient, _diffuse, _specular,
        _shoreAtlasIndex, _materialParams1, _materialParams2, _materialParams3;
    unsigned int _imageIndex = 0;
    unsigned int _materialIndex = 0;
    std::map<int, bool> _waterAtlas;
    std::map<int, bool> _seaAtlas;
    std::map<std::string, unsigned int> _textureMap;
    std::map<unsigned int, ZTSharedPtr<ZTMaterial>> _materialLookup;
};

} // namespace zentor
