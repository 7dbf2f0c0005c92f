// Fixtures of the tree and light bin tests: the list files of
// tests/data/scene_trees with their gzip and CRLF copies, and a data folder
// holding 32x32 PNG tree textures (written here with OSG's png writer) for
// the forest materials of tests/data/scene_trees/materials.xml.
#pragma once

#include <string>

#include <osg/Image>
#include <osg/Vec4ub>
#include <osgDB/WriteFile>

#include <support/read_file.hxx>
#include <support/temp_dir.hxx>
#include <support/gzip_file.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zttest {

inline std::string treeData(const std::string& name)
{
    return std::string(ZT_TEST_DATA_DIR) + "/scene_trees/" + name;
}

// A size x size RGBA texture of one colour.
inline bool writeTexture(const std::string& path, const osg::Vec4ub& colour, int size = 32)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int t = 0; t < size; ++t)
        for (int s = 0; s < size; ++s) {
            unsigned char* p = image->data(s, t);
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
            p[3] = colour[3];
        }
    return osgDB::writeImageFile(*image, path);
}

// A data folder with the tree textures (a green and a yellow one), the
// forest materials loaded from it, and reader options that find the
// project's effects and shaders.
struct ForestData {
    ForestData()
    {
        dir.mkdir("Textures");
        dir.mkdir("Textures/Trees");
        dir.mkdir("Textures/Terrain");
        texturesWritten = writeTexture(dir / "Textures/Trees/mixed-forest.png", osg::Vec4ub(0, 200, 0, 255)) &&
                          writeTexture(dir / "Textures/Trees/orchard.png", osg::Vec4ub(220, 220, 0, 255)) &&
                          writeTexture(dir / "Textures/Terrain/forest-floor.png", osg::Vec4ub(90, 60, 30, 255));
        ZTModelLib::setPropertyRoot(root.get());
        loaded = texturesWritten && lib->load(ZTPath(dir.path()), ZTPath(treeData("materials.xml")), root.get());
        options = new zentor::ZTReaderWriterOptions;
        options->getDatabasePathList().push_back(ZT_DATA_DIR);
        options->getDatabasePathList().push_back(dir.path());
        options->setPropertyRoot(root.get());
        options->setMaterialLib(lib.get());
    }
    ~ForestData() { ZTModelLib::setPropertyRoot(nullptr); }
    ForestData(const ForestData&) = delete;
    ForestData& operator=(const ForestData&) = delete;

    ZTMaterial* material(const std::string& name) { return lib->find(name, ZTGeod::fromDeg(8.0, 47.0)); }

    TempDir dir{"zt-forest"};
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options;
    bool texturesWritten = false;
    bool loaded = false;
};

} // namespace zttest
