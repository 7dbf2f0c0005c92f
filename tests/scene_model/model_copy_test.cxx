// Copies of loaded models: new nodes over shared geometry and state, and
// scene user data of their own.
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/scene/material/ModelEffects.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace {

using zentor::ZTSceneUserData;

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
    EXPECT_FALSE(zentor::copyModelNode(nullptr));
}

TEST(UserDataCopyVisitor, GivesTheCopyItsOwnRecordWithoutVelocity)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    osg::ref_ptr<osg::Geode> geode = geodeWithState();
    group->addChild(geode);
    ZTSceneUserData* data = ZTSceneUserData::getOrCreate(geode.get());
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
    EXPECT_EQ(copied->getVelocity(), nullptr);
    // The cached model keeps its record as it was.
    EXPECT_EQ(ZTSceneUserData::find(geode.get()), data);
    EXPECT_NE(data->getVelocity(), nullptr);
}

} // namespace
