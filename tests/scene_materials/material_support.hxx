// Helpers of the material tests: the data tree's library, library files
// written for one test, and log searches.
#pragma once

#include <fstream>
#include <string>

#include <osg/ref_ptr>

#include <support/log_recorder.hxx>
#include <support/temp_dir.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/structure/exception.hxx>

namespace mattest {

inline std::string dataMaterials() { return std::string(ZT_DATA_DIR) + "/Materials/default/materials.xml"; }

// The library files of these tests, in a folder of this test process: CTest
// runs the tests side by side, each in a process of its own, and other
// programs' tests write library files of the same names.
inline const zttest::TempDir& libraryDir()
{
    static const zttest::TempDir dir{"zt-material-libraries"};
    return dir;
}

// Writes a library file: regions and mapping as given.
inline std::string writeLibrary(const std::string& name, const std::string& body)
{
    return libraryDir().write(name, "<?xml version=\"1.0\"?>\n<PropertyList>\n" + body + "\n</PropertyList>\n");
}

// A library read from the file with the data tree as its root.
inline ZTSharedPtr<ZTMaterialLib> load(const std::string& file, ZTPropertyNode* root)
{
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    lib->load(ZTPath(ZT_DATA_DIR), ZTPath(file), root);
    return lib;
}

inline osg::ref_ptr<zentor::ZTReaderWriterOptions> dataOptions(ZTPropertyNode* root)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    options->getDatabasePathList().push_back(ZT_TEST_DATA_DIR);
    options->setPropertyRoot(root);
    return options;
}

inline int countContaining(zttest::LogRecorder& log, const std::string& text)
{
    int n = 0;
    for (const auto& e : log.entries())
        if (e.message.find(text) != std::string::npos) ++n;
    return n;
}

inline bool hasExact(zttest::LogRecorder& log, int priority, const std::string& text)
{
    for (const auto& e : log.entries())
        if (e.priority == priority && e.message == text) return true;
    return false;
}

} // namespace mattest
