// A spinning bar drawn by the effect cull visitor at given simulation times:
// each frame shows the angle of its own time, from 0 at the first frame.
#include <gtest/gtest.h>

#include <string>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>

#include <scene_animation/animation_support.hxx>
#include <support/gl_offscreen.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>

namespace {

// A white bar from the centre to the right of the view, unlit.
osg::Geode* bar()
{
    osg::Geometry* geometry = zttest::GLOffscreen::makeQuad();
    auto* vertices = static_cast<osg::Vec3Array*>(geometry->getVertexArray());
    (*vertices)[0].set(0.1f, -0.08f, 0.0f);
    (*vertices)[1].set(0.9f, -0.08f, 0.0f);
    (*vertices)[2].set(0.9f, 0.08f, 0.0f);
    (*vertices)[3].set(0.1f, 0.08f, 0.0f);
    osg::Vec4Array* colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    geometry->setColorArray(colours, osg::Array::BIND_OVERALL);
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(geometry);
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    geode->getOrCreateStateSet()->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    return geode;
}

bool lit(const osg::Vec4ub& c) { return c.r() > 200 && c.g() > 200 && c.b() > 200; }

} // namespace

TEST(SpinGL, EachFrameShowsTheAngleOfItsOwnTimeFromZero)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();
    zentor::installEffectCullVisitor(gl.camera());

    osg::ref_ptr<osg::Group> root = zttest::namedGroup("model");
    osg::Group* fan = zttest::namedGroup("fan");
    fan->addChild(bar());
    root->addChild(fan);
    zttest::Animator animator(root.get());
    animator.props->setDoubleValue("rpm", 90);  // a quarter turn in 1/6 s
    ASSERT_TRUE(animator.animate("<type>spin</type><object-name>fan</object-name>"
                                 "<property>rpm</property><axis><z>1</z></axis>"));
    gl.setScene(root.get());

    // Probes on the bar's path, a quarter turn apart: right, up, left, down.
    const int probes[4][2] = {{54, 32}, {32, 54}, {10, 32}, {32, 10}};
    struct Frame {
        double time;
        int quarter;  // the probe the bar covers
    } const frames[] = {{0.0, 0}, {1.0 / 6, 1}, {2.0 / 6, 2}, {2.0 / 6, 2}, {0.5, 3}, {4.0 / 6, 0}};
    for (const Frame& f : frames) {
        gl.frame(f.time);
        for (int q = 0; q < 4; ++q) {
            const osg::Vec4ub c = gl.pixel(probes[q][0], probes[q][1]);
            EXPECT_EQ(lit(c), q == f.quarter)
                << "at " << f.time << " s, probe " << q << ": " << int(c.r()) << " " << int(c.g())
                << " " << int(c.b());
        }
    }
}
