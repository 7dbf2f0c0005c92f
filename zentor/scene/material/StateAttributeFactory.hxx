// Process-wide shared state attributes: the standard alpha function, shade
// models, cull faces, depth settings, the standard blend function, a white
// colour array, the standard texture environment, the tiny white,
// transparent and flat-normal-map textures and the 3D noise textures.
// Each is made once, marked static, and handed to every user, so state sets
// share attributes and the scene graph can sort equal state as one.
//
//   stateSet->setAttributeAndModes(
//       zentor::StateAttributeFactory::instance()->cullFaceBack());
//
// Never change an attribute taken from here: every pass refers to the same
// object.
#pragma once

#include <map>

#include <osg/AlphaFunc>
#include <osg/Array>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Image>
#include <osg/Referenced>
#include <osg/ShadeModel>
#include <osg/StateSet>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osg/Texture3D>
#include <osg/ref_ptr>

class ZTPropertyNode;

namespace zentor {

class StateAttributeFactory : public osg::Referenced {
public:
    // Created on first call (also by a start-up initialiser, so it exists
    // before main), released at process exit.
    static StateAttributeFactory* instance();

    // The shared attributes (never null).
    osg::AlphaFunc* alphaFuncGreater() const { return _alphaFuncGreater.get(); }
    osg::ShadeModel* shadeModelSmooth() const { return _shadeModelSmooth.get(); }
    osg::ShadeModel* shadeModelFlat() const { return _shadeModelFlat.get(); }
    osg::TexEnv* texEnvModulate() const { return _texEnvModulate.get(); }
    osg::BlendFunc* blendFuncAlpha() const { return _blendFuncAlpha.get(); }
    osg::Vec4Array* whiteColorArray() const { return _whiteColorArray.get(); }
    osg::Texture2D* whiteTexture2D() const { return _whiteTexture2D.get(); }
    osg::Texture2D* transparentTexture2D() const { return _transparentTexture2D.get(); }
    osg::Texture2D* flatNormalMapTexture2D() const { return _flatNormalMapTexture2D.get(); }
    osg::CullFace* cullFaceFront() const { return _cullFaceFront.get(); }
    osg::CullFace* cullFaceBack() const { return _cullFaceBack.get(); }
    osg::Depth* depthWritesOn() const { return _depthWritesOn.get(); }
    osg::Depth* depthWritesOff() const { return _depthWritesOff.get(); }

    // The shared 3D noise texture of that size, made on first request (about
    // 4 * size^3 noise evaluations, under the noise mutex). The size is first
    // brought to the nearest power of two from 32 to 256 (logged when it
    // changes), so sizes that mean the same texture share it.
    osg::Texture3D* getNoiseTexture(int size);

    // The noise size a requested size stands for: the nearest power of two
    // from 32 to 256 (ties go up). Below 32 the finest octave would have no
    // step; above 256 the image grows past what a texture can be.
    static int noiseSize(int requested);

protected:
    StateAttributeFactory();
    ~StateAttributeFactory() override;

private:
    osg::ref_ptr<osg::AlphaFunc> _alphaFuncGreater;
    osg::ref_ptr<osg::ShadeModel> _shadeModelSmooth;
    osg::ref_ptr<osg::ShadeModel> _shadeModelFlat;
    osg::ref_ptr<osg::TexEnv> _texEnvModulate;
    osg::ref_ptr<osg::BlendFunc> _blendFuncAlpha;
    osg::ref_ptr<osg::Vec4Array> _whiteColorArray;
    osg::ref_ptr<osg::Texture2D> _whiteTexture2D;
    osg::ref_ptr<osg::Texture2D> _transparentTexture2D;
    osg::ref_ptr<osg::Texture2D> _flatNormalMapTexture2D;
    osg::ref_ptr<osg::CullFace> _cullFaceFront;
    osg::ref_ptr<osg::CullFace> _cullFaceBack;
    osg::ref_ptr<osg::Depth> _depthWritesOn;
    osg::ref_ptr<osg::Depth> _depthWritesOff;
    std::map<int, osg::ref_ptr<osg::Texture3D>> _noiseTextures;
};

// A new size^3 RGBA noise image: channel c holds octave c (frequencies 4, 8,
// 16, 32; red 0..128, green 0..64, blue 0..32, alpha 0..16), tileable. The
// size is brought into range as by StateAttributeFactory::noiseSize. Uses
// the process-wide noise tables: call it under the factory's noise mutex or
// from one thread only (getNoiseTexture does so).
osg::Image* make3DNoiseImage(int size);

// Sets a blend function, with its mode on, from the six factor nodes of a
// "blend" element (each may be null): source and destination set both the
// colour and the alpha factor, the -rgb and -alpha nodes then override
// their half. Only source "src-alpha" and destination
// "one-minus-src-alpha" share the standard blend function; otherwise a new
// one starts from those factors. A factor name not in the blend factor
// table throws effect::BuilderException. False for a null state set.
bool applyBlendFactors(osg::StateSet* stateSet, const ZTPropertyNode* source, const ZTPropertyNode* destination,
                       const ZTPropertyNode* sourceRGB, const ZTPropertyNode* destinationRGB,
                       const ZTPropertyNode* sourceAlpha, const ZTPropertyNode* destinationAlpha);

} // namespace zentor
