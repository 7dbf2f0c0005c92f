// A program linked like the scene programs sees every pass element and
// every texture type registered at start-up.
#include <string>

#include <gtest/gtest.h>

#include <support/run_process.hxx>

namespace {

// Runs the driver program on its own and compares everything it prints with a fixed list, so a
// registration that is missing, added or renamed fails the test.
TEST(EffectRegistrations, ProgramsSeeEveryPassElementAndTextureType)
{
    const auto r = zttest::runProcess(ZT_REGISTRY_DRIVER, {});
    ASSERT_EQ(r.status, 0) << r.err;
    // The names are in alphabetical order, passes before textures; a new registration needs its
    // line at the right place.
    const std::string expected =
        "pass alpha-test\npass alpha-to-coverage\npass blend\npass color-mask\npass cull-face\npass define\n"
        "pass depth\npass lighting\npass material\npass name\npass point\npass polygon-mode\n"
        "pass polygon-offset\npass program\npass render-bin\npass rendering-hint\npass shade-model\n"
        "pass stencil\npass texture-unit\npass uniform\npass vertex-program-point-size\n"
        "pass vertex-program-two-side\n"
        "texture 1d\ntexture 2d\ntexture 2d-array\ntexture 3d\ntexture cubemap\ntexture light-sprite\n"
        "texture noise\ntexture null-normalmap\ntexture transparent\ntexture white\n";
    EXPECT_EQ(r.out, expected);
}

} // namespace
