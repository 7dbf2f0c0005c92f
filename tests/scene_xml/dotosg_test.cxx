// The .osg text wrapper of the scene user data.
#include <sstream>

#include <gtest/gtest.h>

#include <osg/Group>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace {

// The writer is found by file extension, so the osg plugin has to be loadable. Without it the
// check fails here and an empty string goes back, in which the test's search for the block fails
// too.
std::string osgText(osg::Node& node)
{
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osg");
    EXPECT_NE(rw, nullptr);
    if (!rw) return {};
    std::ostringstream out;
    EXPECT_TRUE(rw->writeNode(node, out).success());
    return out.str();
}

} // namespace

TEST(SceneUserDataDotOsg, EmptyAndBVHUserDataBlocks)
{
    osg::ref_ptr<osg::Group> node = new osg::Group;
    zentor::ZTSceneUserData::getOrCreate(node.get());
    const std::string empty = osgText(*node);
    const auto at = empty.find("zentor::ZTSceneUserData {");
    ASSERT_NE(at, std::string::npos) << empty;
    // The block ends at the first closing brace after its start, which holds as long as it nests
    // no braces. The cut keeps other parts of the node out of the searches.
    const auto close = empty.find('}', at);
    const std::string block = empty.substr(at, close - at);
    EXPECT_EQ(block.find("hasBVH"), std::string::npos) << block;
    EXPECT_EQ(block.find("num_pickCallbacks"), std::string::npos) << block;

    zentor::ZTSceneUserData::getOrCreate(node.get())->setBVHNode(new zentor::BVHGroup);
    EXPECT_NE(osgText(*node).find("hasBVH true"), std::string::npos);
}
