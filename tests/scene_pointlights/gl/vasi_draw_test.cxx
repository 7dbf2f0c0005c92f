// A PAPI drawn: four lights across the approach, seen in perspective from a
// point on their axis, show red below and white above each glide path;
// from behind they show nothing. Drawn with the unit's own state set and
// through the surface-light effect, as the tile loader does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Point>
#include <osg/Viewport>

#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/tgdb/pt_lights.hxx>

#include "light_gl_fixture.hxx"

using namespace zentor;

namespace {

const osg::Vec4f kRed(1, 0, 0, 1), kWhite(1, 1, 1, 1);
const osg::Vec3f kUp(0, 0, 1);

// Four lights 2 m apart across the x axis, facing +x (towards the approach).
DirectionalLightList papiLights()
{
    DirectionalLightList lights;
    for (int i = 0; i < 4; ++i)
        lights.push_back({osg::Vec3f(0.0f, -3.0f + 2.0f * i, 0.0f), osg::Vec3f(1, 0, 0), osg::Vec4f(1, 1, 1, 1)});
    return lights;
}

std::string describe(const osg::Vec4ub& p)
{
    return std::to_string(p.r()) + "," + std::to_string(p.g()) + "," + std::to_string(p.b());
}

std::string colourName(const osg::Vec4ub& p)
{
    if (p.r() > 200 && p.g() < 60 && p.b() < 60) return "red";
    if (p.r() > 200 && p.g() > 200 && p.b() > 200) return "white";
    if (p.r() < 30 && p.g() < 30 && p.b() < 30) return "dark";
    if (p.r() > 200 && p.g() > 100 && p.g() < 156 && p.b() > 100 && p.b() < 156) return "pink"; // half red, half white
    return "other(" + describe(p) + ")";
}

class PapiDraw : public zttest::LightGLTest {
protected:
    void SetUp() override
    {
        LightGLTest::SetUp();
        if (HasFatalFailure()) return;
        gl.camera()->setProjectionMatrixAsPerspective(10.0, 1.0, 1.0, 1000.0);
    }

    // Looks at the lights' centre from the given distance along +x (or
    // -x when negative) and elevation angle; one frame.
    void lookFrom(double distance, double elevationDeg)
    {
        const osg::Vec3d eye(distance, 0.0, std::fabs(distance) * std::tan(osg::DegreesToRadians(elevationDeg)));
        gl.camera()->setViewMatrixAsLookAt(eye, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        gl.frame();
    }

    // The colour name at the projected position.
    std::string colourAt(const osg::Vec3f& position)
    {
        const osg::Matrixd toWindow = gl.camera()->getViewMatrix() * gl.camera()->getProjectionMatrix() *
                                      gl.camera()->getViewport()->computeWindowMatrix();
        const osg::Vec3d w = osg::Vec3d(position) * toWindow;
        return colourName(gl.pixel(static_cast<int>(w.x()), static_cast<int>(w.y())));
    }

    // The colour names at the projected light positions.
    std::vector<std::string> lightColours()
    {
        std::vector<std::string> names;
        for (const DirectionalLight& light : papiLights()) names.push_back(colourAt(light.position));
        return names;
    }
};

const std::vector<std::string> kRedRedWhiteWhite = {"red", "red", "white", "white"};
const std::vector<std::string> kNothing = {"dark", "dark", "dark", "dark"};

} // namespace

TEST_F(PapiDraw, OwnStateSetFromThreeDegrees)
{
    osg::ref_ptr<ZTVasiDrawable> papi = makeVasiNode(kUp, papiLights(), kRed, kWhite);
    ASSERT_TRUE(papi.valid());
    papi->getStateSet()->setAttribute(new osg::Point(7.0f));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(papi.get());
    gl.setScene(geode.get());

    lookFrom(50.0, 3.0);
    EXPECT_EQ(lightColours(), kRedRedWhiteWhite);
    // Well below every glide path: all red; well above: all white.
    lookFrom(50.0, 1.5);
    EXPECT_EQ(lightColours(), std::vector<std::string>(4, "red"));
    lookFrom(50.0, 5.0);
    EXPECT_EQ(lightColours(), std::vector<std::string>(4, "white"));
    // From behind the unit nothing shows.
    lookFrom(-50.0, 3.0);
    EXPECT_EQ(lightColours(), kNothing);
}

TEST_F(PapiDraw, ThroughTheSurfaceLightEffect)
{
    osg::ref_ptr<ZTVasiDrawable> papi = buildVasi(papiLights(), kUp, kRed, kWhite);
    ASSERT_TRUE(papi.valid());
    osg::ref_ptr<Effect> effect = makeSurfaceLightEffect(7.0f, osg::Vec3f(1, 0, 0), 7.0f, 7.0f, true, options.get());
    ASSERT_TRUE(effect.valid());
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setEffect(effect.get());
    geode->addDrawable(papi.get());
    gl.setScene(geode.get());

    lookFrom(50.0, 3.0);
    gl.frame(); // the effect's first update has run
    EXPECT_EQ(lightColours(), kRedRedWhiteWhite);
    lookFrom(-50.0, 3.0);
    EXPECT_EQ(lightColours(), kNothing);
}

TEST_F(PapiDraw, OnTheBeamBlendsAndCloseEyesSeeNothing)
{
    // One light shining along +x; one whose normal is the up vector.
    osg::ref_ptr<ZTVasiDrawable> vasi = new ZTVasiDrawable(kRed, kWhite);
    vasi->addLight(osg::Vec3f(0, 0, 0), osg::Vec3f(1, 0, 0), kUp);
    vasi->setStateSet(new osg::StateSet);
    vasi->getStateSet()->setAttribute(new osg::Point(7.0f));
    vasi->getStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(vasi.get());
    gl.setScene(geode.get());

    const struct {
        osg::Vec3d eye;
        const char* seen;
    } cases[] = {
        {{0.01, 10.0, 0.0}, "pink"},   // on the beam's plane, 1 cm in front
        {{0.0005, 10.0, 0.0}, "dark"}, // in front, but closer than 1 mm without the sideways part
        {{-0.01, 10.0, 0.0}, "dark"},  // behind
        {{10.0, 10.0, 2.0}, "white"},
        {{10.0, 10.0, -2.0}, "red"},
    };
    for (const auto& c : cases) {
        gl.camera()->setViewMatrixAsLookAt(c.eye, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        gl.frame();
        EXPECT_EQ(colourAt(osg::Vec3f(0, 0, 0)), c.seen) << c.eye.x() << " " << c.eye.y() << " " << c.eye.z();
    }

    osg::ref_ptr<ZTVasiDrawable> upright = new ZTVasiDrawable(kRed, kWhite);
    upright->addLight(osg::Vec3f(0, 0, 0), kUp, kUp);
    upright->setStateSet(vasi->getStateSet());
    geode->replaceDrawable(vasi.get(), upright.get());
    for (const osg::Vec3d& eye : {osg::Vec3d(3, 2, 10), osg::Vec3d(-1, 0, 10), osg::Vec3d(10, 0, 1)}) {
        gl.camera()->setViewMatrixAsLookAt(eye, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        gl.frame();
        EXPECT_EQ(colourAt(osg::Vec3f(0, 0, 0)), "pink") << eye.x() << " " << eye.y() << " " << eye.z();
    }
}
