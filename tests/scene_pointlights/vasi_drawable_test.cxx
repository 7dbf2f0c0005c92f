// The VASI/PAPI drawable without a context: tilted beams, colours by
// angle, bounds and copies.
#include <gtest/gtest.h>

#include <cmath>

#include <osg/StateSet>

#include <zentor/scene/tgdb/ZTVasiDrawable.hxx>

namespace {

// Builds ZTVasiDrawable objects with no graphics context and compares what they hold with values
// worked out by hand. Lights go in through addLight, which derives the beam and its axes, and come
// back through getLights; colorForAngle and the bounding box are read from the drawable itself.
// The tests share only these two colours and expectNear, and each makes its own drawable, so they
// can run in any order.
const osg::Vec4f red(1, 0, 0, 1), white(1, 1, 1, 1);

// Compares by component with an absolute tolerance, so it suits values of about unit size; a
// failure names the component, 0 to 2.
void expectNear(const osg::Vec3f& got, const osg::Vec3f& want)
{
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << "component " << i;
}

} // namespace

TEST(VasiDrawable, TiltedBeamAndAxes)
{
    osg::ref_ptr<ZTVasiDrawable> vasi = new ZTVasiDrawable(red, white);
    const float theta = 3.0f;
    // The normal is neither level nor of unit length on purpose. Only its direction across up
    // counts: (5, 0, 0.4) flattens to (1, 0, 0), which is then raised by 3 degrees to (cos 3, 0,
    // sin 3).
    vasi->addLight(osg::Vec3f(1, 2, 3), osg::Vec3f(5, 0, 0.4f), osg::Vec3f(0, 0, 1), theta);
    ASSERT_EQ(vasi->getLights().size(), 1u);
    const ZTVasiDrawable::VasiLight& l = vasi->getLights()[0];
    const float c = std::cos(osg::DegreesToRadians(theta)), s = std::sin(osg::DegreesToRadians(theta));
    expectNear(l.position, osg::Vec3f(1, 2, 3));
    expectNear(l.normal, osg::Vec3f(c, 0, s));
    // Horizontal is up x normal, and the beam's up is normal x horizontal, so the three axes are
    // at right angles; swapping either product would flip a sign here.
    expectNear(l.horizontal, osg::Vec3f(0, 1, 0));
    expectNear(l.up, osg::Vec3f(-s, 0, c));

    // Facing -y with a tilted up vector: the beam stays a unit vector at
    // the angle above the plane across up.
    const osg::Vec3f up = osg::Vec3f(0.1f, 0.0f, 1.0f) / std::sqrt(1.01f);
    vasi->addLight(osg::Vec3f(0, 0, 0), osg::Vec3f(0, -1, 0), up, 2.5f);
    // A new reference is taken after the second addLight, and the first is not read again once the
    // list has grown.
    const ZTVasiDrawable::VasiLight& m = vasi->getLights()[1];
    EXPECT_NEAR(m.normal.length(), 1.0f, 1e-6f);
    // For unit vectors the dot product with up is the sine of the angle above the plane across up.
    EXPECT_NEAR(std::asin(m.normal * up), osg::DegreesToRadians(2.5), 1e-5);
}

TEST(VasiDrawable, LightWithoutAngleKeepsItsNormal)
{
    osg::ref_ptr<ZTVasiDrawable> vasi = new ZTVasiDrawable(red, white);
    vasi->addLight(osg::Vec3f(0, 0, 0), osg::Vec3f(2, 0, 0), osg::Vec3f(0, 0, 1));
    expectNear(vasi->getLights()[0].normal, osg::Vec3f(2, 0, 0)); // not normalised
    // The axes do have unit length, although the normal they come from is 2 long.
    expectNear(vasi->getLights()[0].horizontal, osg::Vec3f(0, 1, 0));
    expectNear(vasi->getLights()[0].up, osg::Vec3f(0, 0, 1));

    // A normal along up: no horizontal or beam-up axis.
    vasi->addLight(osg::Vec3f(0, 0, 0), osg::Vec3f(0, 0, 3), osg::Vec3f(0, 0, 1));
    expectNear(vasi->getLights()[1].horizontal, osg::Vec3f(0, 0, 0));
    expectNear(vasi->getLights()[1].up, osg::Vec3f(0, 0, 0));
}

TEST(VasiDrawable, ColourForAngle)
{
    const osg::Vec4f r(1, 0, 0, 1), w(1, 1, 1, 0.5f);
    osg::ref_ptr<ZTVasiDrawable> vasi = new ZTVasiDrawable(r, w);
    // Red holds up to -0.05 and white from 0.05, with a straight blend between. At 0.025 the white
    // share is 0.075 / 0.1 = 0.75, so green is 0.75 and alpha is 1 - 0.75 * 0.5 = 0.625. White's
    // alpha of 0.5 shows that alpha is blended too.
    const struct {
        float angle;
        osg::Vec4f colour;
    } cases[] = {
        {-3.0f, r},
        {-0.05f, r},
        {0.0f, osg::Vec4f(1, 0.5f, 0.5f, 0.75f)},
        {0.025f, osg::Vec4f(1, 0.75f, 0.75f, 0.625f)},
        {0.05f, w},
        {10.0f, w},
    };
    for (const auto& c : cases) {
        const osg::Vec4f got = vasi->colorForAngle(c.angle);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.colour[i], 1e-5f) << c.angle << " component " << i;
    }
}

TEST(VasiDrawable, BoundsCloneAndIdentity)
{
    osg::ref_ptr<ZTVasiDrawable> vasi = new ZTVasiDrawable(red, white);
    EXPECT_FALSE(vasi->getUseDisplayList());
    EXPECT_FALSE(vasi->getSupportsDisplayList());
    // Reading the box while there are no lights also makes OSG keep it, so the box read after the
    // loop is right only if addLight marks the bound as out of date.
    EXPECT_FALSE(vasi->getBoundingBox().valid());
    for (int i = 0; i < 6; ++i)
        vasi->addLight(osg::Vec3f(i * 10.0f, -i * 2.0f, 0.5f), osg::Vec3f(1, 0, 0), osg::Vec3f(0, 0, 1), 3.0f);
    const osg::BoundingBox box = vasi->getBoundingBox();
    // The box reaches 1 beyond the light positions on each side: x runs from 0 to 50, y from -10
    // to 0, and z stays at 0.5.
    EXPECT_FLOAT_EQ(box.xMin(), -1.0f);
    EXPECT_FLOAT_EQ(box.xMax(), 51.0f);
    EXPECT_FLOAT_EQ(box.yMin(), -11.0f);
    EXPECT_FLOAT_EQ(box.yMax(), 1.0f);
    EXPECT_FLOAT_EQ(box.zMin(), -0.5f);
    EXPECT_FLOAT_EQ(box.zMax(), 1.5f);

    // The name and state set are given to the source first, so that their absence from the copy
    // means something: even a deep copy carries over the lights and colours but not these two.
    vasi->setName("papi");
    vasi->getOrCreateStateSet();
    osg::ref_ptr<ZTVasiDrawable> copy = static_cast<ZTVasiDrawable*>(vasi->clone(osg::CopyOp::DEEP_COPY_ALL));
    ASSERT_EQ(copy->getLights().size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(copy->getLights()[i].normal, vasi->getLights()[i].normal);
    EXPECT_EQ(copy->getRed(), red);
    EXPECT_EQ(copy->getWhite(), white);
    EXPECT_EQ(copy->getStateSet(), nullptr);
    EXPECT_TRUE(copy->getName().empty());
    EXPECT_FALSE(copy->getUseDisplayList());

    // cloneType gives a default-built drawable: no lights, and opaque red and white.
    osg::ref_ptr<osg::Object> blank = vasi->cloneType();
    ZTVasiDrawable* fresh = dynamic_cast<ZTVasiDrawable*>(blank.get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->getLights().empty());
    EXPECT_EQ(fresh->getRed(), osg::Vec4f(1, 0, 0, 1));
    EXPECT_EQ(fresh->getWhite(), osg::Vec4f(1, 1, 1, 1));
    EXPECT_TRUE(vasi->isSameKindAs(fresh));
    osg::ref_ptr<osg::StateSet> other = new osg::StateSet;
    EXPECT_FALSE(vasi->isSameKindAs(other.get()));
    EXPECT_STREQ(vasi->libraryName(), "Zentor");
    EXPECT_STREQ(vasi->className(), "ZTVasiDrawable");
}
