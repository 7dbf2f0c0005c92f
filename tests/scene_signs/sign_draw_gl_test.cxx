// A drawn sign: seen from in front, each glyph's texture shows where its
// quad projects, and nothing is drawn above the sign.
#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/Viewport>
#include <osgDB/ReadFile>

#include <scene_signs/sign_dump.hxx>
#include <support/gl_offscreen.hxx>
#include <zentor/scene/material/EffectCullVisitor.hxx>
#include <zentor/scene/tgdb/AirportSignBuilder.hxx>
#include <zentor/scene/util/GeodeticFrame.hxx>

using namespace zentor;

namespace {

// The texel at the middle of a glyph cell of a sheet times the material's
// diffuse colour, as the terrain effect draws it.
osg::Vec4ub cellColour(const std::string& sheet, int cell, const ZTMaterial& material)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(std::string(ZT_DATA_DIR) + "/Textures/Signs/" + sheet);
    if (!image.valid() || !image->data()) return osg::Vec4ub(0, 0, 0, 0);
    const unsigned char* rgb = image->data(cell * 16 + 8, 16);
    const osg::Vec4 d = material.get_diffuse();
    return osg::Vec4ub(rgb[0] * d[0], rgb[1] * d[1], rgb[2] * d[2], 255);
}

// Within what compressing the texture to 5-6-5 bit colours can change.
void expectColour(const osg::Vec4ub& seen, const osg::Vec4ub& expected, const char* what)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(seen[c], expected[c], 6) << what << " channel " << c << ": " << int(seen[0]) << " " << int(seen[1]) << " " << int(seen[2]);
}

} // namespace

TEST(SignDraw, FrontGlyphsShowWhereTheyProject)
{
    zttest::GLOffscreen gl(128, 128);
    ASSERT_TRUE(gl.valid()) << gl.error();
    zttest::SignMaterials materials;
    installEffectCullVisitor(gl.camera());

    const ZTGeod tileCentre = ZTGeod::fromDegM(8.125, 47.0625, 400);
    const ZTGeod at = ZTGeod::fromDegM(8.1262, 47.0631, 412);
    AirportSignBuilder builder(materials.lib.get(), tileCentre);
    // X (a solid foreground cell) then Y (a blank cell), one metre each,
    // from y = -1 to 1 in sign coordinates, 0.2 to 1.2 m up.
    builder.addSign(at, 0, "XY", -1);
    osg::ref_ptr<osg::Node> group = builder.getSignGroup();
    ASSERT_TRUE(group.valid());

    // At heading 0 the front face looks south (sign x): look at it from 6 m.
    const osg::Matrixd frame = makeGeodeticFrame(at);
    auto local = [&](double x, double y, double z) { return osg::Vec3d(x, y, z) * frame; };
    const osg::Vec3d up = osg::Matrixd::transform3x3(osg::Vec3d(0, 0, 1), frame);
    gl.camera()->setViewMatrixAsLookAt(local(6, 0, 0.7), local(0, 0, 0.7), up);
    gl.camera()->setProjectionMatrixAsPerspective(40.0, 1.0, 0.5, 100.0);
    gl.camera()->setClearColor(osg::Vec4(0, 0, 1, 1));
    gl.setScene(group.get());
    gl.frame();
    gl.frame();

    const osg::Matrixd toWindow = gl.camera()->getViewMatrix() * gl.camera()->getProjectionMatrix() *
                                  gl.camera()->getViewport()->computeWindowMatrix();
    auto seen = [&](const osg::Vec3d& world) {
        const osg::Vec3d p = world * toWindow;
        return gl.pixel(static_cast<int>(p.x()), static_cast<int>(p.y()));
    };
    ZTMaterial* black = materials.lib->find("BlackSign", at);
    ASSERT_NE(black, nullptr);
    const osg::Vec4ub foreground = cellColour("black.png", 54, *black);
    const osg::Vec4ub background = cellColour("black.png", 56, *black);
    ASSERT_GT(foreground[0], 100);  // the sheet loaded
    ASSERT_LT(background[0], 60);

    expectColour(seen(local(0.1, -0.5, 0.7)), foreground, "glyph X");
    expectColour(seen(local(0.1, -0.2, 0.4)), foreground, "glyph X, low");
    expectColour(seen(local(0.1, 0.5, 0.7)), background, "glyph Y");
    expectColour(seen(local(0.1, 0.0, 2.0)), osg::Vec4ub(0, 0, 255, 255), "above the sign");
    expectColour(seen(local(0.1, 1.8, 0.7)), osg::Vec4ub(0, 0, 255, 255), "beside the sign");
}
