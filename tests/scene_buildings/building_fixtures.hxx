// Fixtures of the building tests: a terrain material with building
// parameters, built without a material library, and list files written into
// a scratch directory as plain text, gzip, or with CRLF line ends.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <osg/Image>
#include <osgDB/WriteFile>

#include <tests/support/gzip_file.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/tgdb/ZTBuildingBin.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zttest {

// The reader options of the tests: the project's data tree on the search path.
inline osg::ref_ptr<zentor::ZTReaderWriterOptions> buildingOptions()
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    return options;
}

// A material from the children of a "material" element; named when a name is
// given (a library names its materials).
inline ZTSharedPtr<ZTMaterial> buildingMaterial(const std::string& children, const std::string& name = "Town",
                                                const zentor::ZTReaderWriterOptions* options = nullptr)
{
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + children + "</PropertyList>";
    readProperties(text.c_str(), static_cast<int>(text.size()), props.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> own = options ? nullptr : buildingOptions();
    ZTSharedPtr<ZTMaterial> material =
        new ZTMaterial(options ? options : own.get(), props.get(), nullptr, nullptr, nullptr, "global");
    if (!name.empty()) material->add_name(name);
    return material;
}

// A solid 32 x 32 RGB PNG.
inline bool writeSolidPng(const std::string& path, unsigned char r, unsigned char g, unsigned char b)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(32, 32, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int t = 0; t < 32; ++t)
        for (int s = 0; s < 32; ++s) {
            unsigned char* p = image->data(s, t);
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    return osgDB::writeImageFile(*image, path);
}

// Records compare bit for bit.
inline bool sameBuildings(const std::vector<zentor::BuildingInstance>& a,
                          const std::vector<zentor::BuildingInstance>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(zentor::BuildingInstance)) == 0);
}

} // namespace zttest
