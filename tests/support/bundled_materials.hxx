// The bundled material library (data/Materials) loaded under a property root
// that the model library uses while the object lives, and the colour the
// terrain effect draws a material's texture in.
#pragma once

#include <string>

#include <osg/Image>
#include <osg/Vec4ub>
#include <osgDB/ReadFile>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>

namespace zttest {

struct BundledMaterials {
    BundledMaterials()
    {
        ZTModelLib::setPropertyRoot(root.get());
        loaded = lib->load(ZTPath(ZT_DATA_DIR), ZTPath(std::string(ZT_DATA_DIR) + "/Materials/default/materials.xml"),
                           root.get());
    }
    ~BundledMaterials() { ZTModelLib::setPropertyRoot(nullptr); }
    BundledMaterials(const BundledMaterials&) = delete;
    BundledMaterials& operator=(const BundledMaterials&) = delete;

    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    bool loaded = false;
};

// The first texel of a texture under data/Textures times the material's
// diffuse colour, opaque; black when the image does not load.
inline osg::Vec4ub texelTimesDiffuse(const std::string& texture, const ZTMaterial& material)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(std::string(ZT_DATA_DIR) + "/Textures/" + texture);
    if (!image.valid() || !image->data()) return osg::Vec4ub(0, 0, 0, 255);
    const unsigned char* rgb = image->data(0, 0);
    const osg::Vec4 diffuse = material.get_diffuse();
    return osg::Vec4ub(rgb[0] * diffuse[0], rgb[1] * diffuse[1], rgb[2] * diffuse[2], 255);
}

} // namespace zttest
