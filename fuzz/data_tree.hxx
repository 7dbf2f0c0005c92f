// The bundled data tree (ZT_DATA_DIR, given to every fuzz target at compile
// time) as the data root of fuzzed loads, set up as the programs set up
// theirs: the textures, shaders, parent effects, models and atlases that an
// input names are found there, so the fuzzer reaches the code that reads
// them.
//
//   static ZTSharedPtr<ZTPropertyNode> root = fuzzing::useDataTree();
//   osg::ref_ptr<ZTReaderWriterOptions> options = fuzzing::dataTreeOptions(root.get());
#pragma once

#include <osg/ref_ptr>

#include <zentor/misc/ResourceManager.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/modellib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace fuzzing {

// Once per process: the data tree as the resource manager's base path, on
// osgDB's data file path and on the database path of the registry's default
// options; a new property root as the model library's. Returns the root.
inline ZTSharedPtr<ZTPropertyNode> useDataTree()
{
    ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
    zentor::ResourceManager::instance()->addBasePath(ZTPath(ZT_DATA_DIR), 0);
    ZTModelLib::init(ZT_DATA_DIR, root.get());
    ZTModelLib::setPropertyRoot(root.get());
    return root;
}

// Reader options for one load, from the registry's default options (with
// the data tree on their database path once useDataTree ran): the property
// root and the data root plug-in string set.
inline osg::ref_ptr<zentor::ZTReaderWriterOptions> dataTreeOptions(ZTPropertyNode* root)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = zentor::ZTReaderWriterOptions::createFrom(nullptr);
    options->setPropertyRoot(root);
    options->setPluginStringData(zentor::pluginkeys::OV_ROOT, ZT_DATA_DIR);
    return options;
}

} // namespace fuzzing
