// Copies of loaded models: new nodes over shared geometry and state, and
// scene user data of their own.
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Texture2D>
#include <osgDB/WriteFile>

#include <cstdlib>
#include <string>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/scene/material/ModelEffects.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

#include <tests/support/temp_dir.hxx>

namespace {

using zentor::ZTSceneUserData;

// Checks by pointer comparison what a copied model shares with its source and what it owns. The
// tests build a small group of geodes, copy or visit it, and compare source and result: an equal
// address means sharing, a different one a new object. For user data the order is copy first, then
// UserDataCopyVisitor over the copy, with the source looked at again last. The livery tests run
// TextureUpdateVisitor against PNG files that the fixture writes to a scratch directory before the
// test body starts.
osg::ref_ptr<osg::Geode> geodeWithState()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::Geometry);
    geode->getOrCreateStateSet();
    return geode;
}

TEST(CopyModelNode, CopiesNodesAndSharesDrawablesAndState)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->addChild(geodeWithState());
    group->addChild(geodeWithState());
    osg::ref_ptr<osg::Node> copy = zentor::copyModelNode(group.get());
    ASSERT_TRUE(copy);
    osg::Group* copyGroup = copy->asGroup();
    ASSERT_NE(copyGroup, group.get());
    ASSERT_EQ(copyGroup->getNumChildren(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        osg::Geode* original = group->getChild(i)->asGeode();
        osg::Geode* copied = copyGroup->getChild(i)->asGeode();
        ASSERT_TRUE(copied);
        EXPECT_NE(copied, original);
        EXPECT_EQ(copied->getDrawable(0), original->getDrawable(0));
        EXPECT_EQ(copied->getStateSet(), original->getStateSet());
    }
    // A null model gives a null copy, so a failed load can be handed on without a check before the
    // call.
    EXPECT_FALSE(zentor::copyModelNode(nullptr));
}

TEST(UserDataCopyVisitor, GivesTheCopyItsOwnRecordWithoutVelocity)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    osg::ref_ptr<osg::Geode> geode = geodeWithState();
    group->addChild(geode);
    ZTSceneUserData* data = ZTSceneUserData::getOrCreate(geode.get());
    // The test holds its own reference to the tree, so the address compared below stays valid
    // whatever the two records do with theirs.
    ZTSharedPtr<zentor::BVHNode> tree = new zentor::BVHGroup;
    data->setBVHNode(tree.get());
    data->setVelocity(new ZTSceneUserData::Velocity);

    osg::ref_ptr<osg::Node> copy = zentor::copyModelNode(group.get());
    zentor::UserDataCopyVisitor visitor;
    copy->accept(visitor);

    osg::Node* copiedGeode = copy->asGroup()->getChild(0);
    ZTSceneUserData* copied = ZTSceneUserData::find(copiedGeode);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, data);
    EXPECT_EQ(copied->getBVHNode(), tree.get());
    // The tree pointer is carried over but the velocity is not: the copy's record starts without
    // one, although the source had it set above.
    EXPECT_EQ(copied->getVelocity(), nullptr);
    // The cached model keeps its record as it was.
    EXPECT_EQ(ZTSceneUserData::find(geode.get()), data);
    // This would fail if the velocity had been cleared on a record that copy and source still
    // shared.
    EXPECT_NE(data->getVelocity(), nullptr);
}

// A scratch directory with two PNG files of one name in two folders.
class LiveryDirs : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"/base", "/livery"}) {
            // dir + 1 skips the leading slash, so "/base" makes the directory "base". The slash is
            // kept for the line below, where it joins the root and the folder name.
            _scratch.mkdir(dir + 1);
            osg::ref_ptr<osg::Image> image = new osg::Image;
            image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
            ASSERT_TRUE(osgDB::writeImageFile(*image, _root + dir + "/skin.png"));
        }
    }

    osg::ref_ptr<osg::Texture2D> baseTexture()
    {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
        // The texture carries the path but not the pixels of that file. The path is what decides
        // the outcome: base/skin.png is expected to become livery/skin.png.
        image->setFileName(_root + "/base/skin.png");
        return new osg::Texture2D(image.get());
    }

    // Declared before _root on purpose: members are initialised in declaration order, and _root
    // reads the path from _scratch.
    const zttest::TempDir _scratch{"zt-livery"};
    const std::string _root = _scratch.path();
};

TEST_F(LiveryDirs, TextureUpdateClonesSharedStateForEachHolder)
{
    osg::ref_ptr<osg::StateSet> shared = new osg::StateSet;
    osg::ref_ptr<osg::Texture2D> texture = baseTexture();
    shared->setTextureAttribute(0, texture);
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (int i = 0; i < 2; ++i) {
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->setStateSet(shared);
        group->addChild(geode);
    }
    zentor::TextureUpdateVisitor visitor({_root + "/livery"});
    group->accept(visitor);

    std::vector<osg::StateSet*> seen;
    for (unsigned i = 0; i < 2; ++i) {
        osg::StateSet* ss = group->getChild(i)->getStateSet();
        ASSERT_NE(ss, shared.get());
        auto* replaced = dynamic_cast<osg::Texture2D*>(
            ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        ASSERT_TRUE(replaced && replaced->getImage());
        EXPECT_NE(replaced, texture.get());
        EXPECT_EQ(replaced->getImage()->getFileName(), _root + "/livery/skin.png");
        seen.push_back(ss);
    }
    // Both geodes began with one state set and end with two different clones, neither of them the
    // shared one.
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(shared->getTextureAttribute(0, osg::StateAttribute::TEXTURE), texture.get());
}

TEST_F(LiveryDirs, TextureUpdateLeavesTexturesWithoutLiveryAlone)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::StateSet> own = geode->getOrCreateStateSet();
    own->setTextureAttribute(0, baseTexture());
    // Not on the path, and found at its own place.
    for (const std::string& dir : {_root + "/nowhere", _root + "/base"}) {
        zentor::TextureUpdateVisitor visitor({dir});
        geode->accept(visitor);
        // The same state set pointer shows that no clone was made, which is stronger than finding
        // the texture unchanged.
        EXPECT_EQ(geode->getStateSet(), own.get()) << dir;
    }
}

} // namespace
