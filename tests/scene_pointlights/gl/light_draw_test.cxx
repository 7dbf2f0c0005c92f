// Steady lights drawn through the surface-light effects under the default
// orthographic test view (looking down -z): points take the effect's size,
// and a directional light's triangle shows only to the side it faces.
#include <gtest/gtest.h>

#include <string>

#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/pt_lights.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include "light_gl_fixture.hxx"

using namespace zentor;

namespace {

class LightDraw : public zttest::LightGLTest {
protected:
    void draw(osg::Geometry* geometry, Effect* effect)
    {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->setEffect(effect);
        geode->addDrawable(geometry);
        gl.setScene(geode.get());
        gl.frame();
        gl.frame();
    }
};

bool lit(const osg::Vec4ub& p) { return p.g() > 150; }

} // namespace

TEST_F(LightDraw, PointsTakeTheEffectSize)
{
    // Lights spread out, so the list has an extent the cull traversal keeps.
    const PointLightList lights = {{osg::Vec3f(0, 0, 0), osg::Vec4f(0, 1, 0, 1)},
                                   {osg::Vec3f(0.5f, 0.5f, 0), osg::Vec4f(0, 1, 0, 1)},
                                   {osg::Vec3f(-0.5f, 0.5f, 0), osg::Vec4f(0, 1, 0, 1)}};
    osg::ref_ptr<Effect> effect = makeSurfaceLightEffect(9.0f, osg::Vec3f(1, 0, 0), 1.0f, 9.0f, false, options.get());
    draw(makePointLightGeometry(lights, 1, 0.0f).get(), effect.get());
    EXPECT_TRUE(lit(gl.pixel(32, 32)));
    EXPECT_TRUE(lit(gl.pixel(35, 32)));
    EXPECT_TRUE(lit(gl.pixel(32, 29)));
    EXPECT_FALSE(lit(gl.pixel(38, 32)));
    EXPECT_FALSE(lit(gl.pixel(32, 26)));
    EXPECT_TRUE(lit(gl.pixel(48, 48)));

    // The maximum size caps the point; every second light is left out.
    osg::ref_ptr<Effect> small = makeSurfaceLightEffect(9.0f, osg::Vec3f(1, 0, 0), 1.0f, 3.0f, false, options.get());
    draw(makePointLightGeometry(lights, 2, 0.0f).get(), small.get());
    EXPECT_TRUE(lit(gl.pixel(32, 32)));
    EXPECT_FALSE(lit(gl.pixel(35, 32)));
    EXPECT_FALSE(lit(gl.pixel(48, 48)));
    EXPECT_TRUE(lit(gl.pixel(16, 48)));
}

TEST_F(LightDraw, DirectionalTrianglesShowToTheirSideOnly)
{
    ASSERT_TRUE(ZTRenderFeatures::instance()->getLightsAsTriangles());
    osg::ref_ptr<Effect> effect = makeSurfaceLightEffect(4.0f, osg::Vec3f(1, 0, 0), 1.0f, 4.0f, true, options.get());
    // Facing the viewer: the triangle spreads from the light to (-1, 0)
    // and (0, -1), fading as it goes.
    draw(makeDirectionalLightGeometry({{osg::Vec3f(0, 0, 0), osg::Vec3f(0, 0, 1), osg::Vec4f(0, 1, 0, 1)}}).get(),
         effect.get());
    const osg::Vec4ub near = gl.pixel(29, 29), far = gl.pixel(18, 18);
    EXPECT_TRUE(lit(near)) << int(near.g());
    EXPECT_LT(far.g(), near.g());
    EXPECT_FALSE(lit(gl.pixel(40, 40))); // the other quadrant stays dark

    // Facing away: culled.
    draw(makeDirectionalLightGeometry({{osg::Vec3f(0, 0, 0), osg::Vec3f(0, 0, -1), osg::Vec4f(0, 1, 0, 1)}}).get(),
         effect.get());
    EXPECT_FALSE(lit(gl.pixel(29, 29)));
    EXPECT_FALSE(lit(gl.pixel(29, 34)));
}
