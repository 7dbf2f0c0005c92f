/*
 * Checks the reader options that the viewer hands to its scene loaders. createReaderWriterOptions
 * combines the data root, the scenery path list, the material library and the property tree, and
 * the settings are read back as text through pluginString.
 */
#include <gtest/gtest.h>

#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include <utils/ovviewer/ReaderOptions.hxx>

namespace {

using zentor::pluginString;
namespace keys = zentor::pluginkeys;

TEST(ViewerReaderOptions, SceneryTilesFindTheirFoldersAndRanges)
{
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    // Only the rough range is set, so the detailed one must still fall back to 1500.
    props->setFloatValue("sim/rendering/static-lod/rough", 5000);
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    // The scenery argument is a list, split at the colon into two database paths.
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
        ovviewer::createReaderWriterOptions(ZTPath("/data"), ZTPath("/s1:/s2"), lib.get(), props.get());
    EXPECT_EQ(options->getScenerySuffixes(), (std::vector<std::string>{"Terrain", "Objects"}));
    EXPECT_EQ(pluginString(options.get(), keys::LOD_RANGE_ROUGH), "5000");
    EXPECT_EQ(pluginString(options.get(), keys::LOD_RANGE_DETAILED), "1500");
    EXPECT_EQ(pluginString(options.get(), keys::OV_ROOT), "/data");
    EXPECT_EQ(pluginString(options.get(), keys::BOUNDINGVOLUMES), "OFF");
    // No context is current here.
    EXPECT_EQ(pluginString(options.get(), keys::MAXTEXTURESIZE), "8192");
    const osgDB::FilePathList& paths = options->getDatabasePathList();
    // The scenery folders are checked from the end, as other entries may stand before them. The
    // size check keeps the index from wrapping below zero.
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[paths.size() - 2], "/s1");
    EXPECT_EQ(paths.back(), "/s2");
    EXPECT_EQ(options->getMaterialLib(), lib.get());
    EXPECT_EQ(options->getPropertyRoot(), props.get());
    // The terrain switch stays off in the viewer.
    EXPECT_FALSE(ZTRenderFeatures::instance()->getVPBActive());
}

TEST(ViewerReaderOptions, DefaultRangesWithoutSettings)
{
    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    // The material library may be null, and an empty tree gives the default ranges.
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options =
        ovviewer::createReaderWriterOptions(ZTPath("/data"), ZTPath("/data/Scenery"), nullptr, props.get());
    EXPECT_EQ(pluginString(options.get(), keys::LOD_RANGE_ROUGH), "9000");
    EXPECT_EQ(pluginString(options.get(), keys::LOD_RANGE_DETAILED), "1500");
}

} // namespace
