// The off-screen test viewer itself: a plain coloured quad reads back as its
// colour in the middle and as the clear colour in the corners.
#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Material>

#include <support/gl_offscreen.hxx>

namespace {

TEST(GLOffscreen, PlainColouredQuadReadsBack)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();

    osg::ref_ptr<osg::Geometry> quad = zttest::GLOffscreen::makeQuad();
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1.0f, 0.0f, 0.0f, 1.0f));
    quad->setColorArray(colours, osg::Array::BIND_OVERALL);
    quad->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad);

    gl.setScene(geode);
    gl.frame();
    EXPECT_EQ(gl.centre(), osg::Vec4ub(255, 0, 0, 255));
    EXPECT_EQ(gl.pixel(1, 1), osg::Vec4ub(0, 0, 0, 255));
    EXPECT_EQ(gl.pixel(62, 62), osg::Vec4ub(0, 0, 0, 255));

    (*colours)[0] = osg::Vec4(0.0f, 1.0f, 0.0f, 1.0f);
    colours->dirty();
    gl.frame();
    EXPECT_EQ(gl.centre(), osg::Vec4ub(0, 255, 0, 255));
}

} // namespace
