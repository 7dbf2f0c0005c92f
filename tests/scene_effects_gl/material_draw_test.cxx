// A terrain material's effect draws: a quad given Grass's effect shows the
// Grass texture's colour, and the quad's geode leads back to Grass.
#include <gtest/gtest.h>

#include <cstdlib>

#include <osg/Image>
#include <osgDB/ReadFile>

#include <support/bundled_materials.hxx>
#include <support/gl_offscreen.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/modellib.hxx>

using namespace zentor;

TEST(MaterialDraw, GrassQuadShowsTheGrassTexture)
{
    zttest::GLOffscreen gl;
    ASSERT_TRUE(gl.valid()) << gl.error();
    zttest::BundledMaterials materials;
    ZTMaterialLib* lib = materials.lib.get();
    installEffectCullVisitor(gl.camera());

    ZTMaterial* grass = lib->findAtLonLat("Grass", 0, 0);
    ASSERT_NE(grass, nullptr);
    Effect* effect = grass->get_one_effect(0);
    ASSERT_NE(effect, nullptr);
    ASSERT_FALSE(effect->techniques.empty());

    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->addDrawable(zttest::GLOffscreen::makeQuad());
    geode->setEffect(effect);
    EXPECT_EQ(ZTMaterialLib::materialOfNode(geode.get()), grass);
    gl.setScene(geode.get());

    // The terrain effect draws the texture times the material's diffuse
    // colour.
    const osg::Vec4ub expected = zttest::texelTimesDiffuse("Terrain/grass.png", *grass);
    ASSERT_GT(expected[0] + expected[1] + expected[2], 30);  // the texture loaded

    // The first frame validates the technique.
    gl.frame();
    gl.frame();
    const osg::Vec4ub seen = gl.centre();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], expected[c], 2) << c;
}
