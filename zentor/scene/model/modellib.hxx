// The model library: the static entry point through which the system finds
// data files, reaches the global property root and loads models.
//
//   std::string file = ZTModelLib::findDataFile("Textures/foo.png", options, modelDir);
//   ZTPropertyNode* props = ZTModelLib::getPropertyRoot();
//   osg::ref_ptr<osg::Node> model = ZTModelLib::loadModel("Models/x.ac", props);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <osg/ref_ptr>

#include <zentor/misc/ZTPath.hxx>

class ZTPropertyNode;
class ZTModelData;
class ZTReaderWriterOptions;

namespace osg {
class Node;
class PagedLOD;
class ProxyNode;
} // namespace osg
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

    // Builds the scene node of a "panel" element of an XML model.
    using panel_func = osg::Node* (*)(ZTPropertyNode*);

    // One level of a paged model: its file and the viewer distances between
    // which it shows.
    struct PagedLodEntry {
        std::string file;
        float minRange;
        float maxRange;
    };
    using PagedLodList = std::vector<PagedLodEntry>;
    // The range of the single-file and file-list paged loads.
    static constexpr float kDefaultPagedRange = 92600.0f;

    // Puts the data root in front of osgDB's data file path and of the
    // database path of the registry's default options; makes props the
    // default property root of loads (released at exit). A start-up call.
    static void init(const std::string& root, ZTPropertyNode* props);
    // The panel loader handed to loads that ask for 2D panels.
    static void setPanelLoader(panel_func pf);

    // Reads through osgDB (the model registry); ".ac" and ".obj" names (any
    // case) set the options' makeEffects first. Null when the read fails.
    static osg::ref_ptr<osg::Node> loadFile(const std::string& path, ZTReaderWriterOptions* options);
    // A model read now with its own copy of the registry's default options
    // (the model's directory first on the database path); an unnamed result
    // is named "Direct loaded model "<path>"". Null when the read fails;
    // reports nothing itself.
    static osg::ref_ptr<osg::Node> loadModel(const std::string& path, ZTPropertyNode* prop_root,
                                             ZTModelData* data = nullptr, bool load2DPanels = false,
                                             bool autoTooltips = false, int32_t autoTooltipLimit = 0);
    // A proxy node that the database pager fills on first use.
    static osg::ref_ptr<osg::ProxyNode> loadDeferredModel(const std::string& path,
                                                          ZTPropertyNode* prop_root,
                                                          ZTModelData* data = nullptr);
    // A paged LOD with one child per entry, loaded and expired by distance.
    static osg::ref_ptr<osg::PagedLOD> loadPagedModel(ZTPropertyNode* prop_root, ZTModelData* data,
                                                      const PagedLodList& paths);
    // One entry (path, 0, 92600).
    static osg::ref_ptr<osg::PagedLOD> loadPagedModel(const std::string& path,
                                                      ZTPropertyNode* prop_root,
                                                      ZTModelData* data = nullptr);
    // One entry (path, 0, 92600) per path, in order.
    static osg::ref_ptr<osg::PagedLOD> loadPagedModel(const std::vector<std::string>& paths,
                                                      ZTPropertyNode* prop_root,
                                                      ZTModelData* data = nullptr);

private:
    ZTModelLib() = delete;
};
