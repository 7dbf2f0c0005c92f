// Random-object groups of a material: reading, coverage limits, heading
// modes, models loaded once with an empty node for a missing file, and the
// jittered range.
#include <gtest/gtest.h>

#include <set>

#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/matmodel.hxx>

#include "material_support.hxx"

using namespace mattest;

namespace {

// The fragment is wrapped in a PropertyList root before parsing, so its elements become direct
// children of the returned node. Callers pass only the inner XML, and may pass several sibling
// elements at once.
ZTSharedPtr<ZTPropertyNode> group(const std::string& xml)
{
    ZTSharedPtr<ZTPropertyNode> node = new ZTPropertyNode;
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + xml + "</PropertyList>";
    readProperties(text.c_str(), static_cast<int>(text.size()), node.get(), 0, true);
    return node;
}

} // namespace

TEST(MatModel, GroupsObjectsAndTheirValues)
{
    zttest::LogRecorder log;
    // Four objects go in and three come out. The second has no path and is dropped, so the later
    // ones move up: index 0 is a.ac, index 1 is b.ac and index 2 is c.ac.
    ZTSharedPtr<ZTMatModelGroup> g = new ZTMatModelGroup(
        group("<object><path>a.ac</path><coverage-m2>500</coverage-m2><heading-type>Random</heading-type></object>"
              "<object><coverage-m2>5</coverage-m2></object>"
              "<object><path>b.ac</path><coverage-m2>1000</coverage-m2><spacing-m>7</spacing-m>"
              "<heading-type>billboard</heading-type></object>"
              "<object><path>c.ac</path><heading-type>mask</heading-type></object>")
            .get(),
        2000.0f);
    EXPECT_EQ(g->visible_range(), 2000.0);
    ASSERT_EQ(g->object_count(), 3u);
    EXPECT_TRUE(hasExact(log, ZT_ALERT, "No path supplied for object"));
    // Only the 500 of a.ac is reported. The 1000 of b.ac sits exactly on the limit and passes, and
    // the 5 of the object without a path is never reported.
    EXPECT_EQ(countContaining(log, "Random object coverage"), 1);
    EXPECT_TRUE(hasExact(log, ZT_ALERT, "Random object coverage 500 is too small, forcing, to 1000"));
    EXPECT_TRUE(hasExact(log, ZT_ALERT, "Unknown heading type: Random; using 'fixed' instead."));

    EXPECT_EQ(g->object_at(0)->coverage_area(), 1000.0);
    EXPECT_EQ(g->object_at(0)->heading_mode(), ZTMatModel::HEADING_FIXED);
    EXPECT_EQ(g->object_at(0)->spacing(), 20.0);
    EXPECT_EQ(g->object_at(1)->coverage_area(), 1000.0);
    EXPECT_EQ(g->object_at(1)->spacing(), 7.0);
    EXPECT_EQ(g->object_at(1)->heading_mode(), ZTMatModel::HEADING_BILLBOARD);
    EXPECT_EQ(g->object_at(2)->heading_mode(), ZTMatModel::HEADING_MASK);
    // An object that gives no coverage gets this default, just as a.ac gets the default spacing of
    // 20 above.
    EXPECT_EQ(g->object_at(2)->coverage_area(), 1000000.0);
    EXPECT_EQ(g->object_at(2)->visible_range(), 2000.0);

    // A range in the group's own tree overrides the one handed to the constructor: 300 here, not
    // 2000.
    ZTSharedPtr<ZTMatModelGroup> ranged = new ZTMatModelGroup(group("<range-m>300</range-m>").get(), 2000.0f);
    EXPECT_EQ(ranged->visible_range(), 300.0);
    EXPECT_EQ(ranged->object_count(), 0u);
}

TEST(MatModel, JitteredRange)
{
    ZTSharedPtr<ZTMatModel> m = new ZTMatModel(group("<path>x.ac</path>").get(), 100.0);
    struct Case {
        // With a base range of 100, r below 0.1 doubles it, r from 0.1 up to 0.4 gives one and a
        // half times, and the rest keeps it. The pairs 0.099/0.1 and 0.399/0.4 pin each limit to
        // the upper step.
        double r, range;
    } cases[] = {{0.0, 200}, {0.099, 200}, {0.1, 150}, {0.399, 150}, {0.4, 100}, {1.0, 100}};
    for (const Case& c : cases) EXPECT_EQ(m->jittered_range_for(c.r), c.range) << c.r;
    ZTMtState state;
    ztMtInit(&state, 7);
    for (int i = 0; i < 100; ++i) {
        const double r = m->jittered_range(&state);
        EXPECT_TRUE(r == 100 || r == 150 || r == 200);
    }
}

TEST(MatModel, ModelsLoadOnceWithAnEmptyNodeForAMissingFile)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    // Its own file: billboards change the state of the cached model.
    const std::string model = std::string(ZT_TEST_DATA_DIR) + "/scene_materials/billboard.ac";
    ZTSharedPtr<ZTMatModel> m = new ZTMatModel(
        group("<path>" + model + "</path><path>/no/such/model.ac</path><heading-type>billboard</heading-type>").get(),
        100.0);
    zttest::LogRecorder log;
    // The missing file still counts as a model. The second call must reuse the first result, or
    // the load failure would be logged twice.
    EXPECT_EQ(m->model_count(root.get()), 2u);
    EXPECT_EQ(m->model_count(root.get()), 2u);
    EXPECT_EQ(countContaining(log, "Failed to load object /no/such/model.ac"), 1);
    ZTMtState state;
    ztMtInit(&state, 3);
    // The set holds plain pointers that are dereferenced below, so the nodes must be kept alive by
    // the model object after each returned reference is dropped.
    std::set<osg::Node*> picked;
    for (int i = 0; i < 200; ++i) picked.insert(m->pick_model(root.get(), &state).get());
    EXPECT_EQ(picked.size(), 2u);
    // The loaded model is drawn as a billboard; the stand-in has no state.
    int transparent = 0;
    for (osg::Node* node : picked)
        if (node->getStateSet() && node->getStateSet()->getRenderingHint() == osg::StateSet::TRANSPARENT_BIN)
            ++transparent;
    EXPECT_EQ(transparent, 1);
}
