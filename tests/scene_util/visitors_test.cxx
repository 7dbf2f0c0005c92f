/*
 * Checks scene graph visitors and helpers: which state attributes and drawables the visitors
 * offer, when scheduled nodes are released, how a one-time update callback leaves its node, and
 * how bounding boxes, alignment names and colours are converted. The recorder classes override
 * apply() to store what the base class offers, and the tests compare that sequence with pointers
 * they still hold. The DeletionManager tests share one object and expect exact pending counts, so
 * each has to leave it empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <map>
#include <vector>

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Material>
#include <osg/Texture2D>
#include <osgGA/EventQueue>
#include <osgGA/EventVisitor>
#include <osgUtil/UpdateVisitor>

#include <support/log_recorder.hxx>
#include <zentor/scene/util/DeletionManager.hxx>
#include <zentor/scene/util/NodeAndDrawableVisitor.hxx>
#include <zentor/scene/util/OsgUtils.hxx>
#include <zentor/scene/util/UpdateOnceCallback.hxx>
#include <zentor/scene/util/ZTEnlargeBoundingBox.hxx>
#include <zentor/scene/util/ZTStateAttributeVisitor.hxx>
#include <zentor/scene/util/ZTTextureStateAttributeVisitor.hxx>

namespace {

// The using line keeps the other apply() overloads of the base class visible; the one declared
// here would otherwise hide them.
class TextureRecorder : public ZTTextureStateAttributeVisitor {
public:
    using ZTTextureStateAttributeVisitor::apply;
    void apply(int unit, osg::StateSet::RefAttributePair& attr) override
    {
        // Stores a bare pointer without taking a reference, valid while the test's own ref_ptr
        // holds the attribute.
        seen.push_back({unit, attr.first.get()});
    }
    std::vector<std::pair<int, osg::StateAttribute*>> seen;
};

class AttributeRecorder : public ZTStateAttributeVisitor {
public:
    using ZTStateAttributeVisitor::apply;
    void apply(osg::StateSet::RefAttributePair& attr) override { seen.push_back(attr.first.get()); }
    std::vector<osg::StateAttribute*> seen;
};

class DrawableRecorder : public zentor::NodeAndDrawableVisitor {
public:
    explicit DrawableRecorder(TraversalMode mode) : NodeAndDrawableVisitor(mode) {}
    using NodeAndDrawableVisitor::apply;
    void apply(osg::Drawable& d) override { seen.push_back(&d); }
    void apply(osg::Group& g) override
    {
        // Notes the group, then calls the base class, without which the traversal would stop here.
        // A geode arrives here as well, since it is a Group in OSG.
        groups.push_back(&g);
        NodeAndDrawableVisitor::apply(g);
    }
    std::vector<osg::Drawable*> seen;
    std::vector<osg::Group*> groups;
};

// Supplies the action adapter that event handling asks for; requests are ignored, as there is no
// viewer to redraw.
struct NoActions : osgGA::GUIActionAdapter {
    void requestRedraw() override {}
    void requestContinuousUpdate(bool) override {}
    void requestWarpPointer(float, float) override {}
};

// Spans (0, 0, 0) to (size, 2 * size, 3 * size); the unequal sides let a bounds check notice
// swapped axes.
osg::ref_ptr<osg::Geometry> triangle(float size)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(osg::Vec3(0, 0, 0));
    v->push_back(osg::Vec3(size, 2 * size, 0));
    v->push_back(osg::Vec3(0, 0, 3 * size));
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    return g;
}

} // namespace

TEST(ZTTextureStateAttributeVisitor, OffersDrawableStateSetsTwiceAndUnitsInOrder)
{
    osg::ref_ptr<osg::Group> root = new osg::Group; // no state set: offers nothing
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Geometry> geom = triangle(1);
    osg::ref_ptr<osg::Texture2D> t0 = new osg::Texture2D, t2 = new osg::Texture2D, tg = new osg::Texture2D;
    // Set in the order 2, 0, so the expected 0, 2 shows that units are offered by number. Unit 1
    // stays empty on this geometry and gives no entry.
    geom->getOrCreateStateSet()->setTextureAttribute(2, t2.get());
    geom->getOrCreateStateSet()->setTextureAttribute(0, t0.get());
    geode->getOrCreateStateSet()->setTextureAttribute(1, tg.get());
    geode->addDrawable(geom.get());
    root->addChild(geode.get());

    TextureRecorder rec;
    root->accept(rec);
    const std::vector<std::pair<int, osg::StateAttribute*>> expected = {
        {0, t0.get()}, {2, t2.get()}, // the drawable's, through the geode
        {1, tg.get()},                // the geode's own
        {0, t0.get()}, {2, t2.get()}, // the drawable's again, reached as a node
    };
    EXPECT_EQ(rec.seen, expected);
}

TEST(ZTStateAttributeVisitor, OffersOrdinaryAttributesOnly)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Geometry> geom = triangle(1);
    osg::ref_ptr<osg::Material> material = new osg::Material;
    osg::ref_ptr<osg::BlendFunc> blend = new osg::BlendFunc;
    geom->getOrCreateStateSet()->setAttribute(material.get());
    // Must be missing from the expected list, because a state set keeps texture attributes apart
    // from the ordinary ones.
    geom->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D);
    geode->getOrCreateStateSet()->setAttribute(blend.get());
    geode->addDrawable(geom.get());

    AttributeRecorder rec;
    geode->accept(rec);
    // The material comes first through the geode, then the geode's own blend, then the material
    // again when the geometry is visited as a node.
    const std::vector<osg::StateAttribute*> expected = {material.get(), blend.get(), material.get()};
    EXPECT_EQ(rec.seen, expected);

    // Neither group has a state set, so the visitor has to cope with null ones.
    AttributeRecorder bare;
    osg::ref_ptr<osg::Group> empty = new osg::Group;
    empty->addChild(new osg::Group);
    empty->accept(bare);
    EXPECT_TRUE(bare.seen.empty());
}

TEST(NodeAndDrawableVisitor, TraversalModes)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Geometry> a = triangle(1), b = triangle(2);
    geode->addDrawable(a.get());
    geode->addDrawable(b.get());
    root->addChild(geode.get());

    struct Case {
        osg::NodeVisitor::TraversalMode mode;
        osg::Node* start;
        std::vector<osg::Drawable*> drawables;
        std::size_t groups;
    };
    // Group counts include the geode: 2 from the root, 1 from the geode. TRAVERSE_NONE calls
    // apply() for the start node only, and TRAVERSE_PARENTS goes upwards, so neither reaches a
    // drawable.
    const Case cases[] = {
        {osg::NodeVisitor::TRAVERSE_ALL_CHILDREN, root.get(), {a.get(), b.get()}, 2},
        {osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN, root.get(), {a.get(), b.get()}, 2},
        {osg::NodeVisitor::TRAVERSE_ALL_CHILDREN, geode.get(), {a.get(), b.get()}, 1},
        {osg::NodeVisitor::TRAVERSE_NONE, geode.get(), {}, 1},
        {osg::NodeVisitor::TRAVERSE_NONE, root.get(), {}, 1},
        {osg::NodeVisitor::TRAVERSE_PARENTS, geode.get(), {}, 2}, // the geode, then the root
    };
    for (const Case& c : cases) {
        // Each row needs a new recorder, as its lists only grow.
        DrawableRecorder rec(c.mode);
        c.start->accept(rec);
        EXPECT_EQ(rec.seen, c.drawables) << c.mode;
        EXPECT_EQ(rec.groups.size(), c.groups) << c.mode;
    }
}

TEST(DeletionManager, ReleasesOnFrameEventsOnly)
{
    zentor::DeletionManager* dm = zentor::DeletionManager::instance();
    EXPECT_EQ(dm, zentor::DeletionManager::instance());
    osg::ref_ptr<osg::Node> node = new osg::Node;
    // An observer_ptr holds no reference, so it can see the node die without delaying it.
    osg::observer_ptr<osg::Node> watch(node.get());
    dm->scheduleDeletion(node.get());
    // Scheduling a node again is not merged with the first request: each holds a reference. Once
    // node lets go, both pendingCount() and referenceCount() are 2.
    dm->scheduleDeletion(node.get());
    node = nullptr;
    EXPECT_EQ(dm->pendingCount(), 2u);
    EXPECT_EQ(watch->referenceCount(), 2);

    osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
    NoActions actions;
    osgGA::GUIActionAdapter* aa = &actions;
    for (osgGA::GUIEventAdapter::EventType type :
         {osgGA::GUIEventAdapter::KEYDOWN, osgGA::GUIEventAdapter::RESIZE, osgGA::GUIEventAdapter::PUSH}) {
        osg::ref_ptr<osgGA::GUIEventAdapter> ev = queue->createEvent();
        ev->setEventType(type);
        // The result is false so that other handlers still get the event; these types must not
        // release anything.
        EXPECT_FALSE(dm->handle(*ev, *aa, nullptr, nullptr));
        EXPECT_TRUE(watch.valid());
    }
    osg::ref_ptr<osgGA::GUIEventAdapter> frame = queue->createEvent();
    frame->setEventType(osgGA::GUIEventAdapter::FRAME);
    // One frame event drops both references, which deletes the node and clears the observer.
    EXPECT_FALSE(dm->handle(*frame, *aa, nullptr, nullptr));
    EXPECT_FALSE(watch.valid());
    EXPECT_EQ(dm->pendingCount(), 0u);
}

TEST(DeletionManager, SchedulesFromManyThreads)
{
    zentor::DeletionManager* dm = zentor::DeletionManager::instance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([dm] {
            // The manager receives the only reference to each new node.
            for (int i = 0; i < 500; ++i) dm->scheduleDeletion(new osg::Node);
        });
    for (std::thread& t : threads) t.join();
    // 8 threads times 500 nodes; a lost insertion would show as a smaller number, and leftovers
    // from another test as a larger one.
    EXPECT_EQ(dm->pendingCount(), 4000u);
    osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
    // Queues a FRAME event, the type that triggers the release.
    queue->frame(0.0);
    osgGA::EventQueue::Events events;
    queue->takeEvents(events);
    ASSERT_FALSE(events.empty());
    osg::ref_ptr<osg::Group> root = new osg::Group;
    // Makes the manager the event callback of root, so the event arrives through a scene traversal
    // and not by a direct call of handle().
    zentor::DeletionManager::install(root.get());
    NoActions actions;
    osgGA::EventVisitor ev;
    // osgGA passes events to a handler only if the visitor has an action adapter.
    ev.setActionAdapter(&actions);
    ev.addEvent(events.front().get());
    root->accept(ev);
    zentor::DeletionManager::uninstall(root.get());
    EXPECT_EQ(dm->pendingCount(), 0u);
}

TEST(DeletionManager, InstallAndUninstall)
{
    osg::ref_ptr<osg::Group> node = new osg::Group;
    zentor::DeletionManager::install(node.get());
    EXPECT_EQ(node->getEventCallback(), zentor::DeletionManager::instance());
    zentor::DeletionManager::uninstall(node.get());
    EXPECT_EQ(node->getEventCallback(), nullptr);
}

namespace {

class CountingOnce : public zentor::UpdateOnceCallback {
public:
    explicit CountingOnce(int* runs) : _runs(runs) {}
    void doUpdate(osg::Node* node, osg::NodeVisitor* nv) override
    {
        ++*_runs;
        UpdateOnceCallback::doUpdate(node, nv);
    }

private:
    // Points to a counter in the test, because the callback is destroyed after its run and could
    // not report the number itself.
    int* _runs;
};

class CountingCallback : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        ++runs;
        // Goes on to the next callback and to the children; leaving it out would cut both off.
        traverse(node, nv);
    }
    int runs = 0;
};

} // namespace

TEST(UpdateOnceCallback, RunsExactlyOnceAndLeavesTheOthers)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Group> child = new osg::Group;
    osg::ref_ptr<CountingCallback> below = new CountingCallback;
    child->addUpdateCallback(below.get());
    root->addChild(child.get());
    int runs = 0;
    // No ref_ptr may be kept here: the node must own the sole reference, so that removing the
    // callback destroys it and once.valid() turns false.
    osg::observer_ptr<CountingOnce> once(new CountingOnce(&runs));
    root->addUpdateCallback(once.get());
    osg::ref_ptr<CountingCallback> after = new CountingCallback;
    root->addUpdateCallback(after.get());

    osgUtil::UpdateVisitor uv;
    for (int frame = 0; frame < 3; ++frame) root->accept(uv);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(once.valid()); // the node held its only reference
    EXPECT_EQ(root->getUpdateCallback(), after.get());
    // Three runs in three frames mean that the first frame reached this callback too, although the
    // one ahead of it was removed during that pass.
    EXPECT_EQ(after->runs, 3);
    EXPECT_EQ(below->runs, 3); // the once callback went on with the traversal
}

TEST(ZTEnlargeBoundingBox, GrowsValidBoxesOnly)
{
    osg::ref_ptr<osg::Geometry> geom = triangle(1); // (0,0,0) to (1,2,3)
    geom->setComputeBoundingBoxCallback(new ZTEnlargeBoundingBox(1.0f));
    const osg::BoundingBox box = geom->getBoundingBox();
    // Each side moves outwards by 1: the minimum goes from 0 to -1, and the maximum 1, 2, 3
    // becomes 2, 3, 4.
    EXPECT_EQ(box._min, osg::Vec3(-1, -1, -1));
    EXPECT_EQ(box._max, osg::Vec3(2, 3, 4));

    // A geometry without vertices has an invalid box, and the offset of 5 must not turn it into a
    // real one.
    osg::ref_ptr<osg::Geometry> empty = new osg::Geometry;
    ZTEnlargeBoundingBox grow(5.0f);
    EXPECT_FALSE(grow.computeBound(*empty).valid());
    EXPECT_STREQ(grow.className(), "ZTEnlargeBoundingBox");
    EXPECT_STREQ(grow.libraryName(), "osg");
    ZTEnlargeBoundingBox copy(grow, osg::CopyOp::SHALLOW_COPY);
    EXPECT_EQ(copy.getOffset(), 5.0f);
    EXPECT_EQ(ZTEnlargeBoundingBox().getOffset(), 0.0f);
}

TEST(MapAlignment, NamesInThreeFormsAndTheFallback)
{
    using T = osgText::TextBase;
    struct Case {
        const char* name;
        T::AlignmentType value;
        bool logged;
    };
    // Three spellings are accepted, and case counts: "Left-top" and "lefttop" match none.
    // "base-line" and "BASE_LINE" both yield LEFT_BASE_LINE, but the first is a known name and the
    // second ends in the fallback, which only the logged column can tell apart.
    const Case cases[] = {
        {"left-top", T::LEFT_TOP, false},
        {"LeftTop", T::LEFT_TOP, false},
        {"LEFT_TOP", T::LEFT_TOP, false},
        {"center-center", T::CENTER_CENTER, false},
        {"RightBottom", T::RIGHT_BOTTOM, false},
        {"CENTER_BASE_LINE", T::CENTER_BASE_LINE, false},
        {"right-bottom-base-line", T::RIGHT_BOTTOM_BASE_LINE, false},
        {"LeftBottomBaseLine", T::LEFT_BOTTOM_BASE_LINE, false},
        {"base-line", T::LEFT_BASE_LINE, false},
        {"Left-top", T::LEFT_BASE_LINE, true},
        {"lefttop", T::LEFT_BASE_LINE, true},
        {"", T::LEFT_BASE_LINE, true},
        {"BASE_LINE", T::LEFT_BASE_LINE, true},
    };
    for (const Case& c : cases) {
        zttest::LogRecorder log(ZT_GENERAL);
        EXPECT_EQ(zentor::osgutils::mapAlignment(c.name), c.value) << c.name;
        EXPECT_EQ(log.has(ZT_ALERT, "zentor::osgutils::mapAlignment",
                          std::string("ignoring unknown text-alignment '") + c.name + "'."),
                  c.logged)
            << c.name;
        // Compares the total too, so an extra message with other text fails the row.
        EXPECT_EQ(log.entries().size(), c.logged ? 1u : 0u) << c.name;
    }
}

TEST(Srgb, BranchesAndRoundTrips)
{
    struct Case {
        float in, toLinear, toSrgb;
    };
    // srgbToLinear changes from a straight line to a power curve at 0.04045, linearToSrgb at
    // 0.0031308, and each limit is expected on the line. 0.04045 / 12.92 is about 0.0031308, so
    // the limits correspond. Taken as linear input, 0.04045 already lies on the curve.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},
        {0.04045f, 0.04045f / 12.92f, 1.055f * std::pow(0.04045f, 0.41666666f) - 0.055f},
        {0.0031308f, 0.0031308f / 12.92f, 0.0031308f * 12.92f},
        {0.5f, std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 1.055f * std::pow(0.5f, 0.41666666f) - 0.055f},
        {1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(zentor::srgbToLinear(c.in), c.toLinear) << c.in;
        EXPECT_FLOAT_EQ(zentor::linearToSrgb(c.in), c.toSrgb) << c.in;
    }
    const osg::Vec3f colour(0.2f, 0.5f, 0.9f);
    const osg::Vec3f back = zentor::linearToSrgb(zentor::srgbToLinear(colour));
    // Two rounded power steps need not give back the exact float, hence the tolerance.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], colour[i], 1e-5f);
    // The vector form must treat a channel as the scalar form does; y holds 0.5.
    EXPECT_FLOAT_EQ(zentor::srgbToLinear(colour).y(), zentor::srgbToLinear(0.5f));
}
