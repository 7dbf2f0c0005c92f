// Where the scene finds its data files, and the global property root through
// which effects and lights read property-bound values. Every scene folder
// uses these; they need nothing above the core library.
//
//   std::string file = ZTDataFiles::findDataFile("Textures/foo.png", options, modelDir);
//   ZTPropertyNode* props = ZTDataFiles::getPropertyRoot();
//
// The model library (ZTModelLib) offers the same calls under its own name.
#pragma once

#include <string>

#include <zentor/misc/ZTPath.hxx>

class ZTPropertyNode;

namespace osgDB {
class Options;
}

class ZTDataFiles {
public:
    // The path of a data file: the resource manager's lookup of the name
    // relative to the context directory when that path exists, else
    // osgDB::findDataFile with the options (case-sensitive); empty when
    // neither finds it. An empty name is returned as it is. Thread-safe;
    // reports and logs nothing.
    static std::string findDataFile(const std::string& name, const osgDB::Options* options = nullptr,
                                    const ZTPath& contextDir = ZTPath());
    // The same for a path and for a character string (a null string is an
    // empty name).
    static std::string findDataFile(const ZTPath& name, const osgDB::Options* options = nullptr,
                                    const ZTPath& contextDir = ZTPath());
    static std::string findDataFile(const char* name, const osgDB::Options* options = nullptr,
                                    const ZTPath& contextDir = ZTPath());

    // The property root through which effects and lights read property-bound
    // values. Not owned; null until set. Set once at start-up, before loading.
    static void setPropertyRoot(ZTPropertyNode* root);
    static ZTPropertyNode* getPropertyRoot();

    ZTDataFiles() = delete;
};
