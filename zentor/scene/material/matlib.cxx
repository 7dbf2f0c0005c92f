#include <zentor/scene/material/matlib.hxx>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/exception.hxx>

ZTMaterialLib::ZTMaterialLib() = default;

ZTMaterialLib::~ZTMaterialLib()
{
    ZT_LOG(ZT_TERRAIN, ZT_DEBUG, "ZTMaterialLib::~ZTMaterialLib() size=" << _materialNames);
}

bool ZTMaterialLib::load(const ZTPath& dataRoot, const ZTPath& materialFile, ZTPropertyNode* propRoot)
{
    (void)dataRoot;
    (void)propRoot;
    ZT_LOG(ZT_INPUT, ZT_INFO, "Reading materials from " << materialFile);

    ZTSharedPtr<ZTPropertyNode> materials = new ZTPropertyNode;
    try {
        readProperties(materialFile, materials.get());
    } catch (const zt_exception& e) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "Error reading materials: " << e.getMessage());
        throw;
    }
    return true;
}

std::string ZTMaterialLib::landclassName(int32_t landclass)
{
    return "TQ30_" + std::to_string(landclass);
}

ZTMaterial* ZTMaterialLib::materialOfNode(const osg::Node* node)
{
    // Effects carry no material record yet, so no node has a material.
    (void)node;
    return nullptr;
}
