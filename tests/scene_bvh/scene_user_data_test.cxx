/*
 * The tests exercise the record that hangs on an osg node as its user data: finding or creating
 * it, its list of pick callbacks, cloning, and its text form. Ownership is checked from outside,
 * through a counter of live callbacks, reference counts and observer pointers. The text test fills
 * a record from a table of cases and compares the output of writeText() character for character.
 */
#include <zentor/scene/util/ZTSceneUserData.hxx>

#include <gtest/gtest.h>

#include <osg/Group>
#include <osg/observer_ptr>
#include <osgDB/Output>

#include <sstream>
#include <string>

#include <zentor/bvh/BVHGroup.hxx>

using namespace zentor;

namespace {

// Keeps a count of live callbacks in an int owned by the test, so that a release can be seen
// without touching the object. The int must outlive the callbacks that point to it.
class CountedCallback : public ZTPickCallback {
public:
    explicit CountedCallback(int* alive) : _alive(alive) { ++*_alive; }
    ~CountedCallback() override { --*_alive; }

private:
    int* _alive;
};

// Writes the record as the .osg writer would, at one indentation step.
std::string text(const ZTSceneUserData& data)
{
    std::ostringstream out;
    osgDB::Output fw;
    // osgDB::Output is a file stream, and the rdbuf() of a file stream takes no argument and hides
    // the one that sets a buffer, hence the qualified call. The text then lands in out, which is
    // declared first and so outlives fw.
    fw.std::ostream::rdbuf(out.rdbuf());
    fw.setIndentStep(2);
    // One step of two spaces, which is why the expected texts start with two spaces and their
    // nested lines with four.
    fw.moveIn();
    EXPECT_TRUE(ZTSceneUserData::writeText(data, fw));
    fw.flush();
    return out.str();
}

} // namespace

TEST(ZTSceneUserData, FindAndGetOrCreate)
{
    // The casts pick the overload, as a bare nullptr would fit both. A null node is allowed and
    // gives null.
    EXPECT_EQ(ZTSceneUserData::find(static_cast<osg::Node*>(nullptr)), nullptr);
    EXPECT_EQ(ZTSceneUserData::find(static_cast<const osg::Node*>(nullptr)), nullptr);

    osg::ref_ptr<osg::Group> node = new osg::Group;
    EXPECT_EQ(ZTSceneUserData::find(node.get()), nullptr);

    // User data of another type is no scene user data, and is replaced.
    osg::ref_ptr<osg::Group> other = new osg::Group;
    osg::observer_ptr<osg::Group> watch(other.get());
    node->setUserData(other.get());
    // From here the node is the sole owner of the foreign object, so the observer turns invalid as
    // soon as getOrCreate() puts a record in its place.
    other = nullptr;
    EXPECT_EQ(ZTSceneUserData::find(node.get()), nullptr);
    ZTSceneUserData* data = ZTSceneUserData::getOrCreate(node.get());
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(watch.valid()) << "the replaced user data is released";
    EXPECT_EQ(node->getUserData(), data);
    EXPECT_EQ(data->getBVHNode(), nullptr);
    EXPECT_EQ(data->getVelocity(), nullptr);
    EXPECT_EQ(data->getNumPickCallbacks(), 0u);
    EXPECT_FALSE(data->getLocation().isValid());

    EXPECT_EQ(ZTSceneUserData::getOrCreate(node.get()), data) << "an existing record is kept";
    EXPECT_EQ(ZTSceneUserData::find(node.get()), data);
    const osg::Node* constNode = node.get();
    EXPECT_EQ(ZTSceneUserData::find(constNode), data);

    EXPECT_STREQ(data->libraryName(), "zentor");
    EXPECT_STREQ(data->className(), "ZTSceneUserData");
    osg::ref_ptr<osg::Object> empty = data->cloneType();
    EXPECT_TRUE(data->isSameKindAs(empty.get()));
    EXPECT_FALSE(data->isSameKindAs(node.get()));
}

TEST(ZTSceneUserData, PickCallbacks)
{
    int alive = 0;
    {
        osg::ref_ptr<ZTSceneUserData> data = new ZTSceneUserData;
        // The callbacks start without an owner and are first held by the record's list. The plain
        // pointers a and b are good only while that list keeps them.
        ZTPickCallback* a = new CountedCallback(&alive);
        ZTPickCallback* b = new CountedCallback(&alive);
        data->addPickCallback(a);
        // A null callback is ignored and takes no slot: the count is 2 afterwards, and b has index
        // 1.
        data->addPickCallback(nullptr);
        data->addPickCallback(b);
        ASSERT_EQ(data->getNumPickCallbacks(), 2u);
        EXPECT_EQ(data->getPickCallback(0), a);
        EXPECT_EQ(data->getPickCallback(1), b);
        EXPECT_EQ(data->getPickCallback(2), nullptr) << "an index equal to the count";

        // The list holds the only reference to b, so the new reference has to be taken before the
        // old list is let go. Afterwards a is gone and b lives on, which leaves one alive.
        data->setPickCallback(b);  // b is held by the list it replaces
        ASSERT_EQ(data->getNumPickCallbacks(), 1u);
        EXPECT_EQ(data->getPickCallback(0), b);
        EXPECT_EQ(alive, 1);

        // Setting null clears the list and does not store an empty entry.
        data->setPickCallback(nullptr);
        EXPECT_EQ(data->getNumPickCallbacks(), 0u);
        EXPECT_EQ(alive, 0);

        // Left in the record on purpose, so that the end of the scope has something to release.
        data->addPickCallback(new CountedCallback(&alive));
    }
    EXPECT_EQ(alive, 0) << "the record releases its callbacks";
}

TEST(ZTSceneUserData, CopiesShareWhatTheyHold)
{
    int alive = 0;
    osg::ref_ptr<ZTSceneUserData> data = new ZTSceneUserData;
    ZTSharedPtr<BVHNode> tree(new BVHGroup);
    ZTSharedPtr<ZTSceneUserData::Velocity> velocity(new ZTSceneUserData::Velocity);
    data->setBVHNode(tree.get());
    // Setting the node it already holds must neither free it nor count it twice: the total stays
    // at 2, one for the local pointer and one for the record.
    data->setBVHNode(tree.get());  // the same node again
    data->setVelocity(velocity.get());
    data->addPickCallback(new CountedCallback(&alive));
    data->setLocation(ZTSourceLocation("Models/a.xml", 3, 7));
    data->setName("named");
    EXPECT_EQ(ZTReferenced::referenceCount(tree.get()), 2u);

    // Even a deep copy shares the tree, the velocity and the callbacks. The third reference to the
    // tree is the copy's, and it goes away at the end of each round.
    for (const osg::CopyOp& copyop : {osg::CopyOp(osg::CopyOp::SHALLOW_COPY), osg::CopyOp(osg::CopyOp::DEEP_COPY_ALL)}) {
        osg::ref_ptr<ZTSceneUserData> copy =
            dynamic_cast<ZTSceneUserData*>(data->clone(copyop));
        ASSERT_TRUE(copy.valid());
        EXPECT_EQ(copy->getBVHNode(), tree.get());
        EXPECT_EQ(copy->getVelocity(), velocity.get());
        ASSERT_EQ(copy->getNumPickCallbacks(), 1u);
        EXPECT_EQ(copy->getPickCallback(0), data->getPickCallback(0));
        EXPECT_EQ(copy->getLocation().getFileName(), data->getLocation().getFileName())
            << "the path string is shared";
        EXPECT_EQ(copy->getLocation().getLine(), 3);
        EXPECT_EQ(copy->getLocation().getColumn(), 7);
        EXPECT_EQ(copy->getName(), "named");
        EXPECT_EQ(ZTReferenced::referenceCount(tree.get()), 3u);
    }
    EXPECT_EQ(ZTReferenced::referenceCount(tree.get()), 2u);
    EXPECT_EQ(alive, 1);
    // Dropping the record gives back its references: the local pointers are then the sole owners
    // of tree and velocity, and the callback, which had no other owner, is destroyed.
    data = nullptr;
    EXPECT_EQ(ZTReferenced::referenceCount(tree.get()), 1u);
    EXPECT_EQ(ZTReferenced::referenceCount(velocity.get()), 1u);
    EXPECT_EQ(alive, 0);
}

TEST(ZTSceneUserData, WriteText)
{
    struct Case {
        const char* name;
        bool callbacks, tree, velocity;
        ZTSourceLocation location;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing set", false, false, false, ZTSourceLocation(), ""},
        {"path only", false, false, false, ZTSourceLocation("a.xml", -1, -1),
         "  location {\n    path \"a.xml\"\n  }\n"},
        {"line, no column", false, false, false, ZTSourceLocation("a.xml", 0, -1),
         "  location {\n    path \"a.xml\"\n    line 0\n  }\n"},
        {"everything", true, true, true, ZTSourceLocation("Models/b c.ac", 12, 4),
         "  num_pickCallbacks 2\n"
         "  hasBVH true\n"
         "  velocity {\n"
         "    linear [ 1.5, -2, 0 ]\n"
         "    angular [ 0, 0, 0.25 ]\n"
         "    referenceTime 3.125\n"
         "    id 4294967295\n"
         "  }\n"
         "  location {\n"
         "    path \"Models/b c.ac\"\n"
         "    line 12\n"
         "    column 4\n"
         "  }\n"},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<ZTSceneUserData> data = new ZTSceneUserData;
        if (c.callbacks) {
            data->addPickCallback(new ZTPickCallback);
            data->addPickCallback(new ZTPickCallback);
        }
        if (c.tree) data->setBVHNode(new BVHGroup);
        if (c.velocity) {
            ZTSceneUserData::Velocity* v = new ZTSceneUserData::Velocity;
            // The fractions are exact in binary, so they print without rounding. The id is the
            // largest 32-bit unsigned value and would come out as -1 if it were written as signed.
            v->linear = ZTVec3<double>(1.5, -2, 0);
            v->angular = ZTVec3<double>(0, 0, 0.25);
            v->referenceTime = 3.125;
            v->id = 4294967295u;
            data->setVelocity(v);
        }
        data->setLocation(c.location);
        EXPECT_EQ(text(*data), c.expected) << c.name;
    }
}
