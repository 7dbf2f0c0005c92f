// The start-up steps that every program drawing or querying scenery takes in
// the same way: where the data and the scenery are, the preferences of
// defaults.xml, the libraries that loads go through (resources, model
// registry, property root, terrain materials) and the reader options every
// scenery load starts from. Each program reads its own command line and adds
// its own settings to the options.
//
//   const std::string rootText = sceneDataRootText(commandLineRoot, ZT_DEFAULT_DATA_DIR);
//   const ZTPath root = ZTPath::fromLocal8Bit(rootText.c_str());
//   ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
//   readSceneDefaults(root, props.get());
//   ZTSharedPtr<ZTMaterialLib> materials = startSceneLibraries(root, rootText, props.get());
//   osg::ref_ptr<ZTReaderWriterOptions> options = sceneReaderOptions(
//       rootText, sceneSceneryPath(commandLineScenery, root), materials.get(), props.get());
//
// Start-up calls: made once, on the main thread, before any load.
#pragma once

#include <optional>
#include <string>

#include <osg/ref_ptr>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/material/MaterialUse.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTMaterialLib;
class ZTPropertyNode;

namespace zentor {

class ZTReaderWriterOptions;

// The data root as written: the command line's value when given, else
// $OV_ROOT when set (even empty), else the fallback.
std::string sceneDataRootText(const std::optional<std::string>& commandLine, const char* fallback);

// The scenery path list: the command line's value when given, else
// $OV_SCENERY when set (an empty value gives an empty path), else
// <dataRoot>/Scenery.
ZTPath sceneSceneryPath(const std::optional<std::string>& commandLine, const ZTPath& dataRoot);

// Reads <dataRoot>/defaults.xml into props. When that fails, sets
// "sim/startup/season" to "summer" and logs "Problems loading Orvane
// preferences." with a hint at OV_ROOT (class general, alert).
void readSceneDefaults(const ZTPath& dataRoot, ZTPropertyNode* props);

// Makes the data root the resource manager's base path, installs the model
// registry, makes props the scenery's property root, loads the material
// library of <dataRoot>/Materials/default/materials.xml (logging "Problems
// loading Orvane materials." when that fails: the library stays, empty or
// partly read) and starts the model library with the data root as written.
// The materials are built for the given use: a program that never draws
// asks for ZTMaterialUse::GroundQueries. Returns the material library.
ZTSharedPtr<ZTMaterialLib> startSceneLibraries(const ZTPath& dataRoot, const std::string& dataRootText,
                                               ZTPropertyNode* props,
                                               ZTMaterialUse use = ZTMaterialUse::Drawing);

// A copy of the osgDB registry's default options (default options when it
// has none) with every directory of the scenery path list appended to the
// database paths, the material library and the property root, the data root
// as written under "Zentor::OV_ROOT" and bounding volumes off.
osg::ref_ptr<ZTReaderWriterOptions> sceneReaderOptions(const std::string& dataRootText,
                                                       const ZTPath& sceneryPath, ZTMaterialLib* materialLib,
                                                       ZTPropertyNode* props);

} // namespace zentor
