// The model library: the static entry point through which the system finds
// data files, reaches the global property root and loads models.
//
//   std::string file = ZTModelLib::findDataFile("Textures/foo.png", options, modelDir);
//   ZTPropertyNode* props = ZTModelLib::getPropertyRoot();
#pragma once

#include <string>

#include <zentor/misc/ZTPath.hxx>

class ZTPropertyNode;

namespace osgDB {
class Options;
}

class ZTModelLib {
public:
    // --- Data file lookup and the global property root (modellib_data.cxx) ---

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

    // --- Model loads (modellib.cxx) ---

private:
    ZTModelLib() = delete;
};
