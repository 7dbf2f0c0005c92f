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
#include <zentor/scene/util/ZTDataFiles.hxx>

class ZTPropertyNode;
class ZTModelData;
namespace zentor {
class ZTReaderWriterOptions;
}

namespace osg {
class Node;
class PagedLOD;
class ProxyNode;
} // namespace osg
namespace osgDB {
class Options;
}

// The data-file lookup and the property root are ZTDataFiles' calls,
// reachable as ZTModelLib::findDataFile and so on.
class ZTModelLib : public ZTDataFiles {
public:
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
    static osg::ref_ptr<osg::Node> loadFile(const std::string& path, zentor::ZTReaderWriterOptions* options);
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
