// A data root of a test's own with only some of the bundled data tree's
// files (a root missing its shaders, say) and a material library of the
// regions given, loaded under a property root that the model library uses
// while the object lives; options that read with the root and the library.
// The scene graph registry's data paths are empty meanwhile, so nothing
// else supplies what the root lacks.
//
//   zttest::PartialDataRoot root({"Effects/terrain-default.eff"}, "<region>...</region>");
//   osgDB::readRefNodeFile(tile, root.options.get());
#pragma once

#include <string>
#include <vector>

#include <osg/ref_ptr>
#include <osgDB/Registry>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

#include <tests/support/temp_dir.hxx>

namespace zttest {

class PartialDataRoot {
public:
    // Files relative to the bundled data tree, copied to the same place.
    PartialDataRoot(const std::vector<std::string>& files, const std::string& regions)
        : _registryPaths(osgDB::Registry::instance()->getDataFilePathList())
    {
        osgDB::Registry::instance()->getDataFilePathList().clear();
        for (const std::string& file : files) dir.write(file, readFile(std::string(ZT_DATA_DIR) + "/" + file));
        const std::string library = dir.write("Materials/default/materials.xml",
                                              "<?xml version=\"1.0\"?>\n<PropertyList>\n" + regions +
                                                  "\n</PropertyList>\n");
        ZTModelLib::setPropertyRoot(root.get());
        lib->load(ZTPath(dir.path()), ZTPath(library), root.get());
        options->getDatabasePathList().push_back(dir.path());
        options->setPropertyRoot(root.get());
        options->setMaterialLib(lib.get());
    }
    ~PartialDataRoot()
    {
        ZTModelLib::setPropertyRoot(nullptr);
        osgDB::Registry::instance()->setDataFilePathList(_registryPaths);
    }
    PartialDataRoot(const PartialDataRoot&) = delete;
    PartialDataRoot& operator=(const PartialDataRoot&) = delete;

    TempDir dir{"zt-data-root"};
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;

private:
    osgDB::FilePathList _registryPaths;
};

// The bundled terrain effect and what it and the material library need
// besides the terrain textures, without the effect's shaders.
inline std::vector<std::string> terrainEffectFilesWithoutShaders()
{
    return {"Effects/schemes.xml",
            "Effects/terrain-default.eff",
            "Effects/model-default.eff",
            "Textures/Terrain/void.png",
            "Textures/Buildings/buildings.png",
            "Textures/Buildings/buildings-lightmap.png",
            "Textures/Buildings/buildings-normalmap.png",
            "Textures/Buildings/buildings-reflectionmap.png"};
}

} // namespace zttest
