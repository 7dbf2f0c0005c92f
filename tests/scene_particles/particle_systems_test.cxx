// Particle systems built from "particlesystem" elements, and the emitter's
// update callback: static and driven values, the counter under a condition
// and while particles are disabled, the world frame, placers, shooter,
// template and fluid program.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <osg/Geode>
#include <osg/Image>
#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osgDB/Options>
#include <osgDB/WriteFile>
#include <osgParticle/ConnectedParticleSystem>
#include <osgParticle/FluidProgram>
#include <osgParticle/ModularEmitter>
#include <osgParticle/MultiSegmentPlacer>
#include <osgParticle/PointPlacer>
#include <osgParticle/SectorPlacer>

#include <scene_particles/particle_host.hxx>
#include <support/log_recorder.hxx>
#include <support/temp_dir.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/scene/model/particles.hxx>
#include <zentor/scene/util/GeodeticFrame.hxx>

using zentor::Particles;
using zentor::ParticlesGlobalManager;
using zttest::particleManager;

namespace {

// Turns XML fragments into emitters through the particle manager and checks the osgParticle
// objects that result, before and after update traversals. Tests call build(), which unpacks the
// returned transform into a Built; its update() runs the emitter's callback alone, while
// host->step() runs a whole frame that starts with the manager's own update. Driven values are
// read from the fixture's property tree, so a change takes effect at the next update. Wind, the
// frozen flag and the enabling switch are kept in the manager singleton, which is replaced for
// each test.
constexpr double kDeg = 0.017453292;

// One element built, with its parts at hand.
struct Built {
    // This reference keeps the emitter alive, and through it the system and the callback. The raw
    // pointers below own nothing, so they must not be used once align and the scene have let go.
    osg::ref_ptr<osg::Group> align;
    osgParticle::ModularEmitter* emitter = nullptr;
    osgParticle::ParticleSystem* system = nullptr;
    Particles* callback = nullptr;

    // The cast is made on each call, so the result is the counter the emitter holds at that
    // moment, or null if it is of another kind.
    osgParticle::RandomRateCounter* counter() const
    {
        return dynamic_cast<osgParticle::RandomRateCounter*>(emitter->getCounter());
    }
    osgParticle::RadialShooter* shooter() const
    {
        return dynamic_cast<osgParticle::RadialShooter*>(emitter->getShooter());
    }
    const osgParticle::Particle& particle() const { return system->getDefaultParticleTemplate(); }
    // One update traversal of the emitter (its callback).
    void update() const
    {
        // The traversal starts at the emitter, below align, so the registration callback on align
        // does not run and no frame number or time is advanced.
        osgUtil::UpdateVisitor visitor;
        emitter->accept(visitor);
    }
};

class ParticleSystems : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must come before the host is made, because the host's constructor fetches the
        // manager and puts its common root into the scene.
        ParticlesGlobalManager::destroyInstance();
        host.reset(new zttest::ParticleHost);
    }
    void TearDown() override
    {
        // The host's scene holds the common root, so it is released before the manager that made
        // the root.
        host.reset();
        ParticlesGlobalManager::destroyInstance();
    }

    Built build(const std::string& body, const osgDB::Options* options = nullptr)
    {
        // The element is held here just for the length of the build; driven values are read from
        // props, which outlives it.
        ZTSharedPtr<ZTPropertyNode> config = zttest::particleElement(body);
        Built b;
        b.align = particleManager()->appendParticles(config.get(), props.get(), options);
        // A null or childless result leaves the pointers null, so a test can assert on them
        // instead of crashing here.
        if (!b.align || b.align->getNumChildren() == 0) return b;
        b.emitter = dynamic_cast<osgParticle::ModularEmitter*>(b.align->getChild(0));
        if (!b.emitter) return b;
        b.system = b.emitter->getParticleSystem();
        b.callback = dynamic_cast<Particles*>(b.emitter->getUpdateCallback());
        return b;
    }

    // Particles switched off (or on) through the enabling property and one
    // frame of the host.
    void setEnabled(bool on)
    {
        ZTPropertyNode* node = props->getNode("/sim/rendering/particles", true);
        node->setBoolValue(on);
        particleManager()->setEnableSwitch(node);
        // One frame is run so that the manager's update can read the switch before isEnabled() is
        // checked.
        host->step();
        ASSERT_EQ(particleManager()->isEnabled(), on);
    }

    ZTSharedPtr<ZTPropertyNode> props{new ZTPropertyNode};
    std::unique_ptr<zttest::ParticleHost> host;
};

void expectRange(const osgParticle::rangef& range, float min, float max, const std::string& what)
{
    EXPECT_FLOAT_EQ(range.minimum, min) << what;
    EXPECT_FLOAT_EQ(range.maximum, max) << what;
}

// The tolerance is absolute and chosen by the caller, since the vectors range from unit directions
// to positions thousands of kilometres from the origin.
void expectNear(const osg::Vec3d& a, const osg::Vec3d& b, double tolerance, const std::string& what)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance) << what;
    EXPECT_NEAR(a.y(), b.y(), tolerance) << what;
    EXPECT_NEAR(a.z(), b.z(), tolerance) << what;
}

} // namespace

TEST_F(ParticleSystems, EmptyElement)
{
    const Built b = build("");
    ASSERT_TRUE(b.align && b.emitter && b.system);
    EXPECT_EQ(b.align->getName(), "particle align");
    EXPECT_TRUE(dynamic_cast<osg::MatrixTransform*>(b.align.get()));
    EXPECT_EQ(b.align->getNumChildren(), 1u);  // world-attached: the geode is elsewhere
    EXPECT_FALSE(dynamic_cast<osgParticle::ConnectedParticleSystem*>(b.system));
    const osgParticle::Particle& p = b.particle();
    // The two ends of a range are the start and the end of a particle's life, so equal ends mean
    // the colour stays opaque black.
    EXPECT_EQ(p.getColorRange().minimum, osg::Vec4(0, 0, 0, 1));
    EXPECT_EQ(p.getColorRange().maximum, osg::Vec4(0, 0, 0, 1));
    // The first number is the size at birth and the second the size at death: the default particle
    // shrinks from 1 to 0.1, and the range is not inverted.
    expectRange(p.getSizeRange(), 1.0f, 0.1f, "size");
    EXPECT_EQ(p.getLifeTime(), 5.0);
    EXPECT_EQ(p.getMass(), osgParticle::Particle().getMass());
    // The emitter's own placer, shooter and counter stay.
    osg::ref_ptr<osgParticle::ModularEmitter> plain = new osgParticle::ModularEmitter;
    // A new emitter supplies the expected class names, so the check follows the library's defaults
    // instead of spelling them out.
    EXPECT_STREQ(b.emitter->getPlacer()->className(), plain->getPlacer()->className());
    EXPECT_STREQ(b.emitter->getShooter()->className(), plain->getShooter()->className());
    EXPECT_STREQ(b.emitter->getCounter()->className(), plain->getCounter()->className());
    EXPECT_EQ(b.system->getParticleAlignment(), osgParticle::ParticleSystem::BILLBOARD);
    // World attachment needs the callback, with the frame holding the geode.
    ASSERT_TRUE(b.callback);
    ASSERT_TRUE(b.callback->particleFrame);
    // The frame is still at the origin because nothing has been updated yet; the first update
    // anchors it at the emitter.
    EXPECT_EQ(b.callback->particleFrame->getMatrix(), osg::Matrixd::identity());
    ASSERT_EQ(b.callback->particleFrame->getNumChildren(), 1u);
    const osg::Geode* geode = b.callback->particleFrame->getChild(0)->asGeode();
    ASSERT_TRUE(geode);
    // The geode must draw the very system that the emitter fills, though the two hang in different
    // parts of the scene.
    EXPECT_EQ(geode->getDrawable(0), b.system);
    EXPECT_EQ(b.callback->particleSystem.get(), b.system);
    // Registration hangs on align and not on the emitter, so it needs a traversal that starts at
    // align or above.
    EXPECT_STREQ(b.align->getUpdateCallback()->className(), "RegistrationCallback");
}

TEST_F(ParticleSystems, NameTypeAttachAndAlign)
{
    // An absent type counts as normal, yet an empty one gives a connected system, while an empty
    // name falls back to the default name. The attach value is compared with its case, so "Local"
    // ends up attached to the world.
    struct Case {
        std::string body;
        std::string name;
        bool connected, local, fixed;
    } cases[] = {
        {"<type>normal</type>", "particle align", false, false, false},
        {"<type>trail</type><name>exhaust</name>", "exhaust", true, false, false},
        {"<type></type><name></name>", "particle align", true, false, false},
        {"<attach>local</attach><align>fixed</align>", "particle align", false, true, true},
        {"<attach>Local</attach><align>billboard</align>", "particle align", false, false, false},
    };
    for (const Case& c : cases) {
        const Built b = build(c.body);
        ASSERT_TRUE(b.system) << c.body;
        EXPECT_EQ(b.align->getName(), c.name) << c.body;
        EXPECT_EQ(dynamic_cast<osgParticle::ConnectedParticleSystem*>(b.system) != nullptr,
                  c.connected)
            << c.body;
        EXPECT_EQ(b.system->getParticleAlignment() == osgParticle::ParticleSystem::FIXED, c.fixed)
            << c.body;
        if (c.local) {
            // With local attachment the geode sits beside the emitter, so the particles move along
            // with align and no separate frame is needed.
            ASSERT_EQ(b.align->getNumChildren(), 2u) << c.body;
            ASSERT_TRUE(b.align->getChild(1)->asGeode()) << c.body;
            EXPECT_EQ(b.align->getChild(1)->asGeode()->getDrawable(0), b.system) << c.body;
            EXPECT_FALSE(b.callback) << c.body;  // nothing needs it
        } else {
            ASSERT_TRUE(b.callback) << c.body;
            EXPECT_TRUE(b.callback->particleFrame) << c.body;
        }
    }
}

TEST_F(ParticleSystems, OffsetsRotateThenMove)
{
    // The second row tells the order of the steps: heading 90 turns (1, 0, 0) into (0, 1, 0), and
    // the x offset then gives (1, 1, 0). Moving first would give (2, 0, 0) and then (0, 2, 0). The
    // other rows fix the signs: positive pitch takes x to -z, and positive roll takes y to z.
    struct Case {
        std::string offsets;
        osg::Vec3d from, to;
    } cases[] = {
        {"<x-m>1</x-m><y-m>2</y-m><z-m>3</z-m>", {0, 0, 0}, {1, 2, 3}},
        {"<heading-deg>90</heading-deg><x-m>1</x-m>", {1, 0, 0}, {1, 1, 0}},
        {"<pitch-deg>90</pitch-deg>", {1, 0, 0}, {0, 0, -1}},
        {"<roll-deg>90</roll-deg><z-m>-1</z-m>", {0, 1, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Built b = build("<attach>local</attach><offsets>" + c.offsets + "</offsets>");
        const auto* align = dynamic_cast<osg::MatrixTransform*>(b.align.get());
        ASSERT_TRUE(align);
        // The vector stands on the left because OSG matrices act on row vectors.
        expectNear(c.from * align->getMatrix(), c.to, 1e-6, c.offsets);
    }
}

TEST_F(ParticleSystems, TextureFromTheDatabasePath)
{
    zttest::TempDir dir("zt-particles-texture");
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(osgDB::writeImageFile(*image, dir / "smoke.png"));
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setDatabasePath(dir.path());

    // Tells a system with no texture attribute from one whose texture has no image, so the failing
    // cases below show that no empty texture is attached.
    auto textureFile = [](const Built& b) -> std::string {
        const osg::StateSet* ss = b.system->getStateSet();
        const auto* texture = ss ? dynamic_cast<const osg::Texture2D*>(
                                       ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                                 : nullptr;
        if (!texture) return "(none)";
        return texture->getImage() ? texture->getImage()->getFileName() : "(no image)";
    };
    EXPECT_EQ(textureFile(build("<texture>smoke.png</texture>", options.get())),
              dir / "smoke.png");
    // The name must match in case as well, and the next check shows that a file is not found
    // without options to give the search path.
    EXPECT_EQ(textureFile(build("<texture>Smoke.png</texture>", options.get())), "(none)");
    EXPECT_EQ(textureFile(build("<texture>smoke.png</texture>")), "(none)");
    EXPECT_EQ(textureFile(build("", options.get())), "(none)");
}

TEST_F(ParticleSystems, Placers)
{
    {
        // Only the upper phi limit is given, so the lower one stays 0. The limits are read in
        // degrees and stored in radians, so 90 becomes about 1.5708.
        const Built b = build("<placer><type>sector</type><radius-min-m>1</radius-min-m>"
                              "<radius-max-m>2</radius-max-m><phi-max-deg>90</phi-max-deg></placer>");
        const auto* sector = dynamic_cast<osgParticle::SectorPlacer*>(b.emitter->getPlacer());
        ASSERT_TRUE(sector);
        expectRange(sector->getRadiusRange(), 1, 2, "radius");
        expectRange(sector->getPhiRange(), 0, float(90 * kDeg), "phi");
        // With no limits given, the sector is a full disc of radius 1: radius 0 to 1 and phi 0 to
        // 360 degrees.
        const Built d = build("<placer><type>sector</type></placer>");
        const auto* defaults = dynamic_cast<osgParticle::SectorPlacer*>(d.emitter->getPlacer());
        ASSERT_TRUE(defaults);
        expectRange(defaults->getRadiusRange(), 0, 1, "default radius");
        expectRange(defaults->getPhiRange(), 0, float(360 * kDeg), "default phi");
    }
    {
        // The recorder has to exist before the build, since the message is logged while the
        // element is read.
        zttest::LogRecorder log(ZT_PARTICLES);
        const Built b =
            build("<placer><type>segments</type><vertex><x-m>1</x-m></vertex></placer>");
        // One vertex makes no segment, so the emitter is left with a point placer and the build
        // still succeeds.
        EXPECT_TRUE(dynamic_cast<osgParticle::PointPlacer*>(b.emitter->getPlacer()));
        ASSERT_EQ(log.count("Detected particle system using segment(s) with less than 2 vertices\n"),
                  1);
        // The count above matches text alone; the priority can be seen only in the entries
        // themselves.
        for (const auto& e : log.entries())
            if (e.message.find("Detected") == 0) {
                EXPECT_EQ(e.priority, ZT_ALERT);
            }
    }
    {
        const Built b = build("<placer><type>segments</type>"
                              "<vertex><x-m>1</x-m><y-m>2</y-m><z-m>3</z-m></vertex>"
                              "<vertex><x-m>4</x-m></vertex></placer>");
        const auto* segments = dynamic_cast<osgParticle::MultiSegmentPlacer*>(b.emitter->getPlacer());
        ASSERT_TRUE(segments);
        ASSERT_EQ(segments->numVertices(), 2);
        EXPECT_EQ(segments->getVertex(0), osg::Vec3(1, 2, 3));
        // Coordinates left out of a vertex are 0.
        EXPECT_EQ(segments->getVertex(1), osg::Vec3(4, 0, 0));
        // Particles land on the segment between them.
        osgParticle::Particle p;
        // Placement along the segment is random, so a number of samples is taken.
        for (int i = 0; i < 20; ++i) {
            segments->place(&p);
            const osg::Vec3 q = p.getPosition();
            // Recovers the position along the segment from x, which runs from 1 to 4. The other
            // two coordinates must agree with it: at x = 2.5, t is 0.5, so y must be 1 and z 1.5.
            const float t = (q.x() - 1) / 3;
            EXPECT_GE(t, -1e-5);
            EXPECT_LE(t, 1 + 1e-5);
            EXPECT_NEAR(q.y(), 2 * (1 - t), 1e-4);
            EXPECT_NEAR(q.z(), 3 * (1 - t), 1e-4);
        }
    }
    // An unknown type is no error and gives a point placer.
    const Built other = build("<placer><type>box</type></placer>");
    EXPECT_TRUE(dynamic_cast<osgParticle::PointPlacer*>(other.emitter->getPlacer()));
}

TEST_F(ParticleSystems, ShooterStaticAndDriven)
{
    const Built b = build("<shooter><theta-min-deg>10</theta-min-deg><theta-max-deg>20</theta-max-deg>"
                          "<phi-max-deg>180</phi-max-deg>"
                          "<speed-mps><value>10</value><spread>2</spread></speed-mps>"
                          "<rotation-speed><x-min-deg-sec>90</x-min-deg-sec>"
                          "<z-max-deg-sec>180</z-max-deg-sec></rotation-speed></shooter>");
    osgParticle::RadialShooter* shooter = b.shooter();
    ASSERT_TRUE(shooter);
    expectRange(shooter->getThetaRange(), float(10 * kDeg), float(20 * kDeg), "theta");
    expectRange(shooter->getPhiRange(), 0, float(180 * kDeg), "phi");
    // A static spread reaches to both sides of the value: 10 with spread 2 gives 8 to 12.
    expectRange(shooter->getInitialSpeedRange(), 8, 12, "speed");
    const osgParticle::rangev3& spin = shooter->getInitialRotationalSpeedRange();
    // The minimum and maximum are separate vectors whose unset axes are 0, so here the x minimum
    // lies above the x maximum and the values are stored as given.
    expectNear(spin.minimum, osg::Vec3d(90 * kDeg, 0, 0), 1e-6, "spin min");
    expectNear(spin.maximum, osg::Vec3d(0, 0, 180 * kDeg), 1e-6, "spin max");

    props->setDoubleValue("/engines/thrust", 5);
    // Local attachment needs no callback by itself, so the one asserted below is there for the
    // driven speed.
    const Built d = build("<attach>local</attach><shooter><speed-mps>"
                          "<property>/engines/thrust</property><extrarange>3</extrarange>"
                          "</speed-mps></shooter>");
    ASSERT_TRUE(d.callback && d.callback->shooterValue);
    // The callback must hold the same shooter as the emitter, because an update writes the new
    // range into that object.
    EXPECT_EQ(d.callback->shooter.get(), d.shooter());
    d.update();
    // Unlike a static spread, the extra range is added on the upper side only: 5 with 3 gives 5 to
    // 8.
    expectRange(d.shooter()->getInitialSpeedRange(), 5, 8, "driven speed");
    props->setDoubleValue("/engines/thrust", 7);
    d.update();
    expectRange(d.shooter()->getInitialSpeedRange(), 7, 10, "driven speed again");
}

// The counter as loaded and after updates of the emitter, with particles on.
TEST_F(ParticleSystems, CounterRates)
{
    props->setDoubleValue("/rate", 5);
    props->setBoolValue("/on", true);
    props->setBoolValue("/off", false);
    // Loads as 10 - 2 to 10 + 2, that is 8 to 12.
    const std::string staticRate =
        "<counter><particles-per-sec><value>10</value><spread>2</spread></particles-per-sec></counter>";
    // Sets no rate at load time, so the emitter keeps 1 to 1 until the first update writes 5 to 5
    // + 3.
    const std::string drivenRate = "<counter><particles-per-sec><property>/rate</property>"
                                   "<extrarange>3</extrarange></particles-per-sec></counter>";
    // A condition changes how a static rate is applied. While it holds, an update writes the value
    // to the value plus the spread, 10 to 12, in place of the loaded 8 to 12; while it fails, the
    // rate is 0 to 0. A condition that holds over an element with no counter block also gives 0 to
    // 0, whereas an empty counter block with no condition leaves 1 to 1.
    struct Case {
        std::string body;
        float loadedMin, loadedMax, updatedMin, updatedMax;
    } cases[] = {
        {staticRate, 8, 12, 8, 12},
        {"<attach>local</attach>" + staticRate, 8, 12, 8, 12},
        {staticRate + "<condition><property>/on</property></condition>", 8, 12, 10, 12},
        {staticRate + "<condition><property>/off</property></condition>", 8, 12, 0, 0},
        {"<condition><property>/on</property></condition>", 1, 1, 0, 0},
        {"<counter/>", 1, 1, 1, 1},
        {drivenRate, 1, 1, 5, 8},
        {drivenRate + "<condition><property>/off</property></condition>", 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const Built b = build(c.body);
        ASSERT_TRUE(b.counter()) << c.body;
        expectRange(b.counter()->getRateRange(), c.loadedMin, c.loadedMax, "loaded " + c.body);
        b.update();
        // The second update must give the same rate as the first, so a callback that built on its
        // own last result would fail here.
        b.update();
        expectRange(b.counter()->getRateRange(), c.updatedMin, c.updatedMax, "updated " + c.body);
    }
    const Built driven = build(drivenRate);
    props->setDoubleValue("/rate", 20);
    driven.update();
    expectRange(driven.counter()->getRateRange(), 20, 23, "driven after a change");
}

// While particles are disabled every callback stops its emitter; enabled
// again, each gets the rate it had, a static one included.
TEST_F(ParticleSystems, DisablingStopsEmittersAndEnablingRestoresTheirRates)
{
    props->setDoubleValue("/rate", 5);
    props->setBoolValue("/on", true);
    const std::string staticRate =
        "<counter><particles-per-sec><value>10</value><spread>2</spread></particles-per-sec></counter>";
    struct Case {
        std::string body;
        float min, max;
    } cases[] = {
        {staticRate, 8, 12},
        {staticRate + "<condition><property>/on</property></condition>", 10, 12},
        {"<counter><particles-per-sec><property>/rate</property><extrarange>3</extrarange>"
         "</particles-per-sec></counter>",
         5, 8},
        {"<counter/>", 1, 1},
    };
    for (const Case& c : cases) {
        // The element has to be built while particles are enabled, as none are built otherwise.
        // This also makes the switch known to the manager before the first case.
        setEnabled(true);
        const Built b = build(c.body);
        b.update();
        expectRange(b.counter()->getRateRange(), c.min, c.max, "before " + c.body);
        setEnabled(false);
        b.update();
        expectRange(b.counter()->getRateRange(), 0, 0, "disabled " + c.body);
        setEnabled(true);
        // By now the counter reads 0 to 0 and the element is not read again, so the rate has to
        // come from what the callback kept or, for a driven one, from the property.
        b.update();
        expectRange(b.counter()->getRateRange(), c.min, c.max, "enabled again " + c.body);
    }
    // The emitter's own counter comes back too.
    const Built plain = build("");
    // Copied by value, because the disabled update overwrites the counter's own range with 0 to 0.
    const osgParticle::rangef own = plain.counter()->getRateRange();
    setEnabled(false);
    plain.update();
    expectRange(plain.counter()->getRateRange(), 0, 0, "own counter disabled");
    setEnabled(true);
    plain.update();
    expectRange(plain.counter()->getRateRange(), own.minimum, own.maximum, "own counter again");
}

TEST_F(ParticleSystems, FrozenFlagFollowsTheManager)
{
    // The default world attachment gives the emitter a callback, and that callback carries the
    // manager's flag to the system. Setting the flag has no effect on the system until the next
    // update.
    const Built b = build("");
    particleManager()->setFrozen(true);
    b.update();
    EXPECT_TRUE(b.system->isFrozen());
    particleManager()->setFrozen(false);
    b.update();
    EXPECT_FALSE(b.system->isFrozen());
}

TEST_F(ParticleSystems, ParticleTemplate)
{
    const Built b = build(
        "<attach>local</attach><particle>"
        "<start><color><red><value>0.5</value></red><green><value>0.25</value></green></color>"
        "<size><value>2</value></size></start>"
        "<end><color><alpha><value>0</value></alpha></color><size><value>6</value></size></end>"
        "<life-sec><value>12</value></life-sec><radius-m>0.3</radius-m><mass-kg>2</mass-kg>"
        "</particle>");
    const osgParticle::Particle& p = b.particle();
    // Channels that are not given keep their defaults, 0 for red, green and blue and 1 for alpha.
    // The start colour is therefore (0.5, 0.25, 0, 1), and the end colour differs from its default
    // in alpha alone.
    EXPECT_EQ(p.getColorRange().minimum, osg::Vec4(0.5f, 0.25f, 0, 1));
    EXPECT_EQ(p.getColorRange().maximum, osg::Vec4(0, 0, 0, 0));
    expectRange(p.getSizeRange(), 2, 6, "size");
    EXPECT_EQ(p.getLifeTime(), 12.0);
    EXPECT_FLOAT_EQ(p.getRadius(), 0.3f);
    EXPECT_FLOAT_EQ(p.getMass(), 2.0f);
    // The inverse is stored beside the mass and must follow it: 1 / 2 = 0.5.
    EXPECT_FLOAT_EQ(p.getMassInv(), 0.5f);
    EXPECT_FALSE(b.callback);

    // An empty block must leave the library's mass and radius in place and not write zeros over
    // them.
    const Built plain = build("<attach>local</attach><particle/>");
    EXPECT_EQ(plain.particle().getMass(), osgParticle::Particle().getMass());
    EXPECT_EQ(plain.particle().getRadius(), osgParticle::Particle().getRadius());
}

// The programs divide by the mass: one that is not positive is not taken.
TEST_F(ParticleSystems, NonPositiveMassIsIgnored)
{
    // The last value is there because a comparison with NaN is false, so a test for mass <= 0
    // would let it through.
    for (const char* mass : {"0", "-1", "nan"}) {
        zttest::LogRecorder log(ZT_PARTICLES);
        const Built b = build(std::string("<particle><mass-kg>") + mass + "</mass-kg></particle>");
        EXPECT_EQ(b.particle().getMass(), osgParticle::Particle().getMass()) << mass;
        // A mass of 0 that was taken would make the inverse infinite.
        EXPECT_TRUE(std::isfinite(b.particle().getMassInv())) << mass;
        EXPECT_EQ(log.count("Particles: ignoring mass-kg"), 1) << mass;
    }
}

TEST_F(ParticleSystems, DrivenColoursSizesAndLife)
{
    props->setDoubleValue("/red", 0.75);
    props->setDoubleValue("/size", 3);
    props->setDoubleValue("/life", 9);
    // Mixes driven and static channels in one colour, and drives only one end of the size range,
    // to show that an update of one slot leaves its neighbours alone.
    const Built b = build("<attach>local</attach><particle>"
                          "<start><color><red><property>/red</property></red>"
                          "<blue><value>0.5</value></blue></color></start>"
                          "<end><size><property>/size</property><factor>2</factor></size></end>"
                          "<life-sec><property>/life</property></life-sec></particle>");
    ASSERT_TRUE(b.callback);
    // Driven slots keep their defaults until the first update.
    EXPECT_EQ(b.particle().getColorRange().minimum, osg::Vec4(0, 0, 0.5f, 1));
    expectRange(b.particle().getSizeRange(), 1, 0.1f, "loaded size");
    EXPECT_EQ(b.particle().getLifeTime(), 5.0);
    b.update();
    // Red is now driven, while the static blue and the default alpha are written back unchanged.
    EXPECT_EQ(b.particle().getColorRange().minimum, osg::Vec4(0.75f, 0, 0.5f, 1));
    EXPECT_EQ(b.particle().getColorRange().maximum, osg::Vec4(0, 0, 0, 1));
    // The factor is applied to the property, 3 * 2 = 6, and the start size keeps its default of 1.
    expectRange(b.particle().getSizeRange(), 1, 6, "driven size");
    EXPECT_EQ(b.particle().getLifeTime(), 9.0);
    props->setDoubleValue("/red", 0.25);
    b.update();
    EXPECT_EQ(b.particle().getColorRange().minimum, osg::Vec4(0.25f, 0, 0.5f, 1));
}

TEST_F(ParticleSystems, UnreadableDrivenValuesAreLoggedAndLeftEmpty)
{
    // These messages are recorded under the general log class, not the particle class that other
    // tests listen to.
    zttest::LogRecorder log(ZT_GENERAL);
    // Each driven slot gets an expression or interpolation that cannot be read: an unknown
    // operator, or no content at all.
    const Built b = build(
        "<attach>local</attach>"
        "<counter><particles-per-sec><expression><nosuch/></expression></particles-per-sec></counter>"
        "<shooter><speed-mps><expression/></speed-mps></shooter>"
        "<particle><start><color><red><interpolation/></red></color>"
        "<size><expression><nosuch/></expression></size></start>"
        "<end><size><expression><nosuch/></expression></size></end>"
        "<life-sec><expression><nosuch/></expression></life-sec></particle>");
    // The callback is made even though every value in it turns out empty, so an update has to cope
    // with null values.
    ASSERT_TRUE(b.align && b.callback);
    EXPECT_FALSE(b.callback->counterValue);
    EXPECT_FALSE(b.callback->shooterValue);
    // Slot 0 is the red channel of the start colour.
    EXPECT_FALSE(b.callback->colorComponents[0]);
    EXPECT_FALSE(b.callback->startSizeValue);
    EXPECT_FALSE(b.callback->endSizeValue);
    EXPECT_FALSE(b.callback->lifeValue);
    for (const char* message :
         {"counter property error!\n", "Particles: shooter property error!\n",
          "Particles: color property error!\n", "Particles: startSizeValue error!\n",
          "Particles: endSizeValue error!\n", "Particles: lifeValue error!\n"})
        EXPECT_EQ(log.count(message), 1) << message;
    // Empty values are skipped on update, so the rate and the life keep the defaults they had at
    // load.
    b.update();
    expectRange(b.counter()->getRateRange(), 1, 1, "rate");
    EXPECT_EQ(b.particle().getLifeTime(), 5.0);
}

TEST_F(ParticleSystems, UnreadableConditionStopsTheEmitter)
{
    zttest::LogRecorder log(ZT_PARTICLES);
    // The comparison has one operand where it needs two, so the condition cannot be read.
    const Built b = build("<counter><particles-per-sec><value>4</value></particles-per-sec></counter>"
                          "<condition><equals><property>/a</property></equals></condition>");
    // The condition is still set, which is what stops the emitter: with none at all, the static
    // rate of 4 would go on.
    ASSERT_TRUE(b.callback && b.callback->condition);
    EXPECT_EQ(log.count("Particles: unreadable condition: "), 1);
    b.update();
    expectRange(b.counter()->getRateRange(), 0, 0, "rate");
}

TEST_F(ParticleSystems, FluidProgram)
{
    particleManager()->setWindVector(osg::Vec3f(3, 4, 0));
    // Two programs set up by the library give the expected density and viscosity, so no physical
    // constants are repeated here.
    osg::ref_ptr<osgParticle::FluidProgram> air = new osgParticle::FluidProgram;
    air->setFluidToAir();
    osg::ref_ptr<osgParticle::FluidProgram> water = new osgParticle::FluidProgram;
    water->setFluidToWater();
    // An absent fluid means air, but an unknown one such as "oil" is treated as water. Gravity and
    // wind are on unless switched off.
    struct Case {
        std::string program;
        bool water, gravity, wind;
    } cases[] = {
        {"", false, true, true},
        {"<fluid>water</fluid><gravity>false</gravity>", true, false, true},
        {"<fluid>oil</fluid><wind>false</wind>", true, true, false},
    };
    for (const Case& c : cases) {
        // With local attachment and no driven values, wind is the only reason left for a callback,
        // so its presence follows the wind flag.
        const Built b = build("<attach>local</attach><program>" + c.program + "</program>");
        ASSERT_EQ(b.align->getNumChildren(), 3u) << c.program;  // emitter, geode, program
        auto* program = dynamic_cast<osgParticle::FluidProgram*>(b.align->getChild(2));
        ASSERT_TRUE(program) << c.program;
        EXPECT_EQ(program->getParticleSystem(), b.system);
        EXPECT_EQ(program->getFluidDensity(), (c.water ? water : air)->getFluidDensity()) << c.program;
        EXPECT_EQ(program->getFluidViscosity(), (c.water ? water : air)->getFluidViscosity());
        // Gravity points down the z axis, and switching it off leaves a zero acceleration.
        EXPECT_EQ(program->getAcceleration(), c.gravity ? osg::Vec3(0, 0, -9.81f) : osg::Vec3())
            << c.program;
        EXPECT_EQ(b.callback != nullptr, c.wind) << c.program;
        if (c.wind) {
            EXPECT_TRUE(b.callback->useWind);
            EXPECT_EQ(b.callback->program.get(), program);
            // The wind is copied from the manager at each update, so the program follows a later
            // change without being built again.
            b.update();
            EXPECT_EQ(program->getWind(), osg::Vec3(3, 4, 0)) << c.program;
            particleManager()->setWindVector(osg::Vec3f(-1, 0, 0));
            b.update();
            EXPECT_EQ(program->getWind(), osg::Vec3(-1, 0, 0)) << c.program;
            // The manager outlives the loop pass, so the wind is put back for the next case, which
            // expects (3, 4, 0).
            particleManager()->setWindVector(osg::Vec3f(3, 4, 0));
        } else {
            EXPECT_EQ(program->getWind(), osg::Vec3()) << c.program;
        }
    }
}

// A world-attached emitter on a model placed 6400 km from the earth's
// centre: the particle frame follows it only once it is more than 10 km
// away, and live particles keep their place in the world.
TEST_F(ParticleSystems, WorldFrameFollowsTheEmitterPast10Km)
{
    osg::ref_ptr<osg::MatrixTransform> model = new osg::MatrixTransform;
    const osg::Vec3d start(6400e3, 0, 0);
    model->setMatrix(osg::Matrixd::translate(start));
    const Built b = build("");
    // The emitter is under the model before its first update, so the frame is first anchored at
    // the model's position and not at the origin.
    model->addChild(b.align.get());
    osg::MatrixTransform* frame = b.callback->particleFrame.get();

    // The expected anchor is a geodetic frame, turned to suit its place on the earth as well as
    // moved there, so a plain translation would not match.
    auto anchorAt = [](const osg::Vec3d& p) {
        return zentor::makeGeodeticFrame(
            ZTGeodesy::cartToGeod(ZTVec3<double>(p.x(), p.y(), p.z())));
    };
    // The visitor starts at the emitter, so its node path lacks the model above. The emitter's
    // world position has to be worked out through its parents.
    b.update();
    const osg::Matrixd first = frame->getMatrix();
    EXPECT_TRUE(first == anchorAt(start));
    expectNear(first.getTrans(), start, 1e-6, "anchored");

    // A live particle and a dead one, in the frame's coordinates.
    osgParticle::Particle* live = b.system->createParticle(nullptr);
    ASSERT_TRUE(live && live->isAlive());
    const osg::Vec3d worldPoint = start + osg::Vec3d(5, 6, 7);
    // Particles store positions relative to the frame, so the world point is taken back through
    // the inverse of the anchor.
    live->setPosition(worldPoint * osg::Matrixd::inverse(first));
    // A velocity is a direction, so only the rotation applies; the full matrix would add the 6400
    // km translation.
    live->setVelocity(osg::Matrixd::transform3x3(osg::Vec3d(1, 0, 0), osg::Matrixd::inverse(first)));

    // The distance is measured in a straight line from the last anchor along any axis. 9 km and
    // 9.9 km stay below the limit, and 11 km passes it.
    const struct {
        osg::Vec3d offset;
        bool moves;
    } moves[] = {{{0, 9e3, 0}, false}, {{0, 0, -9.9e3}, false}, {{0, 11e3, 0}, true}};
    osg::Matrixd anchor = first;
    osg::Vec3d anchorPosition = start;
    for (const auto& m : moves) {
        // The offset counts from the anchor and not from the previous position, so two short moves
        // in a row do not add up.
        const osg::Vec3d position = anchorPosition + m.offset;
        model->setMatrix(osg::Matrixd::translate(position));
        b.update();
        if (!m.moves) {
            // Equality is exact because an emitter within the limit must leave the matrix
            // untouched.
            EXPECT_TRUE(frame->getMatrix() == anchor) << m.offset.y();
            continue;
        }
        EXPECT_TRUE(frame->getMatrix() == anchorAt(position));
        anchor = frame->getMatrix();
        anchorPosition = position;
        // The particle is where it was.
        expectNear(osg::Vec3d(live->getPosition()) * anchor, worldPoint, 0.05, "particle");
        expectNear(osg::Matrixd::transform3x3(osg::Vec3d(live->getVelocity()), anchor),
                   osg::Vec3d(1, 0, 0), 1e-5, "velocity");
    }
}

TEST_F(ParticleSystems, SetupLog)
{
    zttest::LogRecorder log(ZT_PARTICLES);
    build("<name>smoke</name><type>trail</type><texture>smoke.png</texture>"
          "<emissive>false</emissive><placer/><program><fluid>water</fluid><wind>false</wind>"
          "</program>");
    const std::vector<std::string> setup = log.matching("Setting up a particle system.");
    // The whole report is a single log entry with line breaks in it, so one match is expected.
    ASSERT_EQ(setup.size(), 1u);
    // Placer is reported as true for an empty block, so these lines tell whether a block is
    // present and not what it contains. The texture name is printed as configured, and the fluid
    // lines are indented under the program with gravity at its default.
    EXPECT_EQ(setup[0],
              "Setting up a particle system.\n  Name: smoke\n  Type: trail\n  Attach: world\n"
              "  Texture: smoke.png\n  Emissive: false\n  Lighting: false\n  Align: billboard\n"
              "  Placer: true\n  Shooter: false\n  Particle: false\n  Program: true\n"
              "    Fluid: water\n    Gravity: true\n    Wind: false");
    EXPECT_EQ(log.count("Setting up particle system user data and callback."), 1);
    // Cleared so that the count of 0 below covers the second build alone; the first one, attached
    // to the world, did log the message.
    log.clear();
    build("<attach>local</attach>");
    EXPECT_EQ(log.count("Setting up particle system user data and callback."), 0);
}

// The systems register on their first update traversal: world-attached ones
// with their frame, which the next manager update puts under the root.
TEST_F(ParticleSystems, RegisteredThroughTheHost)
{
    const Built world = build("");
    const Built local = build("<attach>local</attach>");
    host->scene->addChild(world.align.get());
    host->scene->addChild(local.align.get());
    osg::Group* root = particleManager()->getCommonRoot();
    host->step();
    // Within a step the manager's update comes before the traversal. The frame registered during
    // this step therefore waits for the next one, and the root still holds just its own geode.
    EXPECT_EQ(root->getNumChildren(), 1u);
    host->step();
    // The locally attached system registers too but has no frame to add, so the count grows by one
    // and not by two.
    ASSERT_EQ(root->getNumChildren(), 2u);
    EXPECT_EQ(root->getChild(1), world.callback->particleFrame.get());
    // Registration happens once, after which the callback is gone from both transforms.
    EXPECT_FALSE(world.align->getUpdateCallback());
    EXPECT_FALSE(local.align->getUpdateCallback());
}

// Unloading a model frees its world-attached system: the root lets go of
// the frame once only it holds it.
TEST_F(ParticleSystems, UnloadedModelsLeaveNothingUnderTheRoot)
{
    // An observer does not keep the system alive, so it can tell when the system is freed.
    osg::observer_ptr<osgParticle::ParticleSystem> gone;
    osg::ref_ptr<osg::Group> model = new osg::Group;
    {
        const Built b = build("");
        gone = b.system;
        // Once this block ends, the Built and its reference are gone and the model alone holds the
        // transform.
        model->addChild(b.align.get());
    }
    const Built kept = build("");
    host->scene->addChild(model.get());
    host->scene->addChild(kept.align.get());
    osg::Group* root = particleManager()->getCommonRoot();
    host->step();
    // The first step registers both frames and the second puts them under the root, next to its
    // own geode.
    host->step();
    ASSERT_EQ(root->getNumChildren(), 3u);
    host->scene->removeChild(model.get());
    model = nullptr;
    // The frame under the root still holds the geode and with it the system, so dropping the model
    // is not enough; the manager's next update has to release the frame.
    EXPECT_TRUE(gone.valid());
    host->step();
    EXPECT_FALSE(gone.valid());
    ASSERT_EQ(root->getNumChildren(), 2u);
    EXPECT_EQ(root->getChild(0)->getName(), "common particle system geode");
    // The frame of the model that stays must survive, since its callback holds it as well as the
    // root.
    EXPECT_EQ(root->getChild(1), kept.callback->particleFrame.get());
}

// With no host (the root never prepared or updated), the frames waiting for
// the root do not keep the systems of unloaded models alive either.
TEST_F(ParticleSystems, PendingFramesOfUnloadedModelsGo)
{
    host.reset();
    // The host is dropped together with its manager, so the builds below work with a new manager
    // whose root no one prepares or updates.
    ParticlesGlobalManager::destroyInstance();
    osg::observer_ptr<osgParticle::ParticleSystem> first;
    for (int i = 0; i < 3; ++i) {
        const Built b = build("");
        if (i == 0) first = b.system;
        osgUtil::UpdateVisitor visitor;
        // The traversal starts at align, where the registration callback sits; the update() of
        // Built would pass it by.
        b.align->accept(visitor);  // registers
    }
    // The first system is checked after two more have registered. No manager update has run in
    // between, so its frame cannot have been released by one.
    EXPECT_FALSE(first.valid());
}
