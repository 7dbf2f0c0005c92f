// The remote-display callback: hit points become display positions, presses
// and releases reach the first interactive image under the pick group.
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osg/observer_ptr>

#include <scene_pick/pick_support.hxx>
#include <zentor/scene/model/ZTPickAnimation.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

using zentor::ZTSceneUserData;
using namespace zttest;

namespace {

// An interactive image of 100×50 pixels that records its pointer events.
class RecordingImage : public osg::Image {
public:
    struct Event {
        int x, y, mask;
    };
    explicit RecordingImage(bool accepts = true) : _accepts(accepts)
    {
        // The size sets the limits the tests expect: columns 0 to 99 and rows 0 to 49.
        allocateImage(100, 50, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    }
    bool sendPointerEvent(int x, int y, int buttonMask) override
    {
        events.push_back({x, y, buttonMask});
        // The result tells the caller whether the image took the event; the tests' successful
        // presses rely on it being true.
        return _accepts;
    }
    std::vector<Event> events;

private:
    bool _accepts;
};

osg::StateSet* textured(osg::Image* image)
{
    // Returned without an owner, so the caller must hand it to a node or a ref_ptr at once.
    osg::StateSet* ss = new osg::StateSet;
    ss->setTextureAttribute(0, new osg::Texture2D(image));
    return ss;
}

// A pick with one vncaction over a screen whose geometry shows the image.
// The display rectangle: top-left (0, 1, 0), top-right (2, 1, 0), bottom-left (0, 0, 0).
struct Screen {
    osg::ref_ptr<osg::Group> root = namedGroup("root");
    osg::ref_ptr<RecordingImage> image = new RecordingImage;
    // Root has to be declared before the animator, which is initialised from it.
    Animator animator{root.get()};
    Screen(const std::string& extra = "")
    {
        osg::Geode* geode = new osg::Geode;
        geode->setName("screen");
        // The geometry has no vertices: no intersection is computed here, as press() fills in the
        // hit point itself. Only its state set matters, as the place where the image is found.
        osg::Geometry* geometry = new osg::Geometry;
        geometry->setStateSet(textured(image.get()));
        geode->addDrawable(geometry);
        root->addChild(geode);
        // The extra elements go in before the action, which lets a test add a condition to the
        // same pick.
        animator.animate("<type>pick</type><object-name>screen</object-name>" + extra +
                         "<vncaction><top-left><y>1</y></top-left>"
                         "<top-right><x>2</x><y>1</y></top-right><bottom-left/></vncaction>");
    }
    ZTPickCallback* callback() const
    {
        // The animation puts the pick group in the screen's place, so child 0 is that group and
        // carries the callbacks. The vncaction is the only action, so the last callback belongs to
        // it.
        ZTSceneUserData* data = ZTSceneUserData::find(root->getChild(0));
        return data ? data->getPickCallback(data->getNumPickCallbacks() - 1) : nullptr;
    }
    bool press(int button, double x, double y) const
    {
        ZTPickCallback::HitInfo hit;
        hit.local.set(x, y, 0);
        // The event stays at (0, 0) for each press, so differing results come from the local hit
        // point alone. The temporary pointer and event live until the call returns.
        return callback()->buttonPressed(button, *Pointer().at(0, 0), hit);
    }
};

} // namespace

TEST(VncCallback, HitPointsMapToDisplayPixels)
{
    struct Case {
        double x, y;
        int px, py;
    };
    // With this rectangle u = x / 2 and v = 1 - y, both clamped to 0..1. The point (1, 0.5) gives
    // u = v = 0.5 and so pixel (50, 25), while (-5, 9) is clamped to the top-left corner.
    const Case cases[] = {
        {0, 1, 0, 0},     // top-left
        {2, 1, 99, 0},    // top-right: u = 1 is the last column
        {0, 0, 0, 49},    // bottom-left: v = 1 is the last row
        {1, 0.5, 50, 25},
        {-5, 9, 0, 0},    // outside: clamped
        {7, -3, 99, 49},
    };
    for (const Case& c : cases) {
        // A new screen for each case, so the first recorded event belongs to this press.
        Screen screen;
        ASSERT_TRUE(screen.press(0, c.x, c.y));
        ASSERT_EQ(screen.image->events.size(), 1u);
        EXPECT_EQ(screen.image->events[0].x, c.px) << c.x << "," << c.y;
        EXPECT_EQ(screen.image->events[0].y, c.py) << c.x << "," << c.y;
    }
    Screen screen;
    auto* vnc = dynamic_cast<ZTPickAnimation::VncCallback*>(screen.callback());
    ASSERT_TRUE(vnc);
    EXPECT_EQ(vnc->getPriority(), 2);
    screen.press(0, 2, 1);
    // The callback keeps the position as fractions, not pixels, measured from the top-left corner:
    // x = 2, y = 1 gives (1, 0).
    EXPECT_EQ(vnc->getLastPosition(), osg::Vec2d(1, 0));
    screen.press(0, 0, 0);
    EXPECT_EQ(vnc->getLastPosition(), osg::Vec2d(0, 1));
}

TEST(VncCallback, ButtonMaskAndReleaseAtThePressedPlace)
{
    Screen screen;
    ASSERT_TRUE(screen.press(2, 1, 0.5));
    // The release gets no hit point, so its position has to come from the one stored by the press.
    screen.callback()->buttonReleased(0, *Pointer().at(0, 0), nullptr);
    ASSERT_EQ(screen.image->events.size(), 2u);
    // The mask has one bit per button: button 2 gives 1 << 2 = 4, and the release sends 0.
    EXPECT_EQ(screen.image->events[0].mask, 4);
    EXPECT_EQ(screen.image->events[1].mask, 0);
    EXPECT_EQ(screen.image->events[1].x, 50);
    EXPECT_EQ(screen.image->events[1].y, 25);
}

TEST(VncCallback, PickGroupStateIsTriedFirst)
{
    Screen screen;
    osg::ref_ptr<RecordingImage> own = new RecordingImage;
    // This state set is on the pick group, above the geometry that shows the other image, so both
    // could take the press.
    screen.root->getChild(0)->setStateSet(textured(own.get()));
    ASSERT_TRUE(screen.press(0, 1, 0.5));
    EXPECT_EQ(own->events.size(), 1u);
    EXPECT_TRUE(screen.image->events.empty());
}

TEST(VncCallback, NothingToSendOrConditionFalse)
{
    osg::ref_ptr<osg::Group> bare = namedGroup("root");
    // An empty group has no image below it, so the press has no receiver and must report false.
    bare->addChild(namedGroup("screen"));
    Animator animator(bare.get());
    animator.animate("<type>pick</type><object-name>screen</object-name><vncaction/>");
    ZTPickCallback::HitInfo hit;
    EXPECT_FALSE(ZTSceneUserData::find(bare->getChild(0))
                     ->getPickCallback(0)
                     ->buttonPressed(0, *Pointer().at(0, 0), hit));

    // The property /on is not set, so the condition is false although an image is present.
    Screen gated("<condition><property>/on</property></condition>");
    EXPECT_FALSE(gated.press(0, 1, 0.5));
    EXPECT_TRUE(gated.image->events.empty());
    auto* vnc = dynamic_cast<ZTPickAnimation::VncCallback*>(gated.callback());
    // A refused press stores nothing; an accepted one at this point would have left (0.5, 0.5).
    EXPECT_EQ(vnc->getLastPosition(), osg::Vec2d(0, 0));
}

TEST(VncCallback, PickGroupIsReleasedWithTheModel)
{
    // An observer does not keep the node alive, so it can show whether the group was destroyed.
    osg::observer_ptr<osg::Node> pickGroup;
    {
        Screen screen;
        pickGroup = screen.root->getChild(0);
    }
    // A reference cycle between the group and its callback would keep the group alive past the
    // scope and fail here.
    EXPECT_FALSE(pickGroup.valid());
}
