// Particle systems of model files: the subtree of one "particlesystem"
// element, and the emitter's update callback.
#include <zentor/scene/model/particles.hxx>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sstream>

#include <osg/Geode>
#include <osg/Matrixd>
#include <osgDB/FileUtils>
#include <osgDB/Options>
#include <osgParticle/ConnectedParticleSystem>
#include <osgParticle/ModularEmitter>
#include <osgParticle/MultiSegmentPlacer>
#include <osgParticle/SectorPlacer>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTGeodesy.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/ParticlesGlobalManager.hxx>
#include <zentor/scene/model/animation.hxx>
#include <zentor/scene/util/GeodeticFrame.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

namespace {

// Squared distance (m²) the emitter may travel before the frame follows it.
constexpr double kFrameReanchor2 = 1.0e8;

using ExpressionPtr = Particles::ExpressionPtr;

// A driven value: an animation value read from the node, in metres, without
// bounds; logs the message when it cannot be made.
ExpressionPtr readDriven(const ZTPropertyNode* node, ZTPropertyNode* modelRoot,
                         const char* error)
{
    // Both kinds of failure, an exception and a null result, leave this null. Callers store it as
    // it is, and operator() takes a null value as "not driven" and keeps the static setting.
    ExpressionPtr value;
    try {
        value = ztReadAnimationValue(node, modelRoot, "-m", -DBL_MAX, DBL_MAX);
    } catch (const zt_exception& e) {
        // An interpolation table without entries, for one.
        ZT_LOG(ZT_GENERAL, ZT_DEV_WARN, e.getFormattedMessage());
    }
    if (!value) ZT_LOG(ZT_GENERAL, ZT_DEV_WARN, error);
    return value;
}

// In the order of the colour arrays, where the index is component + 4 * which; the names also
// build paths such as "start/color/red".
const char* const kColorNames[4] = {"red", "green", "blue", "alpha"};

// The defaults repeat those that appendParticles() uses, so the log shows the values in force; a
// default changed there has to be changed here too. The node must not be null.
void logSetup(const ZTPropertyNode* config)
{
    ZT_LOG(ZT_PARTICLES, ZT_DEBUG,
           std::boolalpha
               << "Setting up a particle system."
               << "\n  Name: " << config->getStringValue("name", "")
               << "\n  Type: " << config->getStringValue("type", "normal")
               << "\n  Attach: " << config->getStringValue("attach", "world")
               << "\n  Texture: " << config->getStringValue("texture", "")
               << "\n  Emissive: " << config->getBoolValue("emissive", true)
               << "\n  Lighting: " << config->getBoolValue("lighting", false)
               << "\n  Align: " << config->getStringValue("align", "billboard")
               << "\n  Placer: " << config->hasChild("placer")
               << "\n  Shooter: " << config->hasChild("shooter")
               << "\n  Particle: " << config->hasChild("particle")
               << "\n  Program: " << config->hasChild("program")
               << "\n    Fluid: " << config->getStringValue("program/fluid", "air")
               << "\n    Gravity: " << config->getBoolValue("program/gravity", true)
               << "\n    Wind: " << config->getBoolValue("program/wind", true));
}

} // namespace

// ---- Particles --------------------------------------------------------------------

Particles::Particles() = default;

// The copy operation reaches the osg base classes alone. The pointer members are copied as
// pointers, so a copy drives the same shooter, counter, system and frame as the original.
Particles::Particles(const Particles& other, const osg::CopyOp& op)
    : osg::Object(other, op), osg::Callback(other, op), osg::NodeCallback(other, op),
      shooterExtraRange(other.shooterExtraRange), counterExtraRange(other.counterExtraRange),
      shooterValue(other.shooterValue), counterValue(other.counterValue),
      startSizeValue(other.startSizeValue), endSizeValue(other.endSizeValue),
      lifeValue(other.lifeValue), condition(other.condition),
      staticStartSize(other.staticStartSize), staticEndSize(other.staticEndSize),
      counterStaticValue(other.counterStaticValue),
      counterStaticSpread(other.counterStaticSpread), hasStaticRate(other.hasStaticRate),
      staticRate(other.staticRate), shooter(other.shooter), counter(other.counter),
      particleSystem(other.particleSystem), program(other.program),
      particleFrame(other.particleFrame), useWind(other.useWind)
{
    // Arrays of eight, start colour then end colour; they cannot be copied by name in the
    // initialiser list.
    std::copy(other.colorComponents, other.colorComponents + 8, colorComponents);
    std::copy(other.staticColors, other.staticColors + 8, staticColors);
}

Particles::~Particles() = default;

void Particles::setupColorComponent(const ZTPropertyNode* node, ZTPropertyNode* modelRoot,
                                    int which, int component)
{
    // Indices out of range are ignored, which keeps the slot computed below within 0 to 7.
    if (which < 0 || which > 1 || component < 0 || component > 3) return;
    // The start colour fills slots 0 to 3 and the end colour 4 to 7: green of the end colour is 1
    // + 4 * 1 = 5.
    colorComponents[component + 4 * which] =
        readDriven(node, modelRoot, "Particles: color property error!\n");
}

void Particles::setupCounterData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot)
{
    counterValue = readDriven(node, modelRoot, "counter property error!\n");
    // Added to the upper end of the driven rate at each update; it has no effect when the value
    // could not be read.
    counterExtraRange = node->getFloatValue("extrarange", 0.0f);
}

void Particles::setupShooterSpeedData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot)
{
    shooterValue = readDriven(node, modelRoot, "Particles: shooter property error!\n");
    shooterExtraRange = node->getFloatValue("extrarange", 0.0f);
}

void Particles::setupStartSizeData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot)
{
    startSizeValue = readDriven(node, modelRoot, "Particles: startSizeValue error!\n");
}

void Particles::setupEndSizeData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot)
{
    endSizeValue = readDriven(node, modelRoot, "Particles: endSizeValue error!\n");
}

void Particles::setupLifeData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot)
{
    lifeValue = readDriven(node, modelRoot, "Particles: lifeValue error!\n");
}

// Takes the start RGBA, then the end RGBA. operator() overwrites the driven slots in place and
// passes the full eight on, so the undriven ones must hold their configured values first.
void Particles::setStaticColors(const float colors[8])
{
    std::copy(colors, colors + 8, staticColors);
}

void Particles::setStaticCounterRate(float value, float spread)
{
    counterStaticValue = value;
    counterStaticSpread = spread;
}

void Particles::setCondition(const ZTPropertyNode* node, ZTPropertyNode* modelRoot)
{
    try {
        // The condition is kept as an object and tested at each update, so emission follows the
        // properties as they change.
        condition = ztReadCondition(modelRoot, node);
    } catch (const zt_exception& e) {
        // A condition that cannot be read never holds: nothing is emitted.
        ZT_LOG(ZT_PARTICLES, ZT_DEV_WARN,
               "Particles: unreadable condition: " << e.getFormattedMessage());
        // A null condition would count as "no condition" in operator() and let the particles flow,
        // hence a constant false one.
        condition = new ZTConstantCondition(false);
    }
}

// Runs at each update of the emitter: it reads the driven values and writes them to the shooter,
// counter, particle template, frame and program. Each part is skipped when its object is missing,
// so a partly filled callback works.
void Particles::operator()(osg::Node* node, osg::NodeVisitor*)
{
    ParticlesGlobalManager* manager = ParticlesGlobalManager::instance();
    if (particleSystem) particleSystem->setFrozen(manager->isFrozen());

    if (shooterValue && shooter) {
        // Evaluated twice on purpose of range: an expression with random parts is redrawn at each
        // evaluation, so the two ends can differ. A steady value of 5 with an extrarange of 2
        // gives speeds from 5 to 7.
        const float first = float(shooterValue->getValue());
        const float second = float(shooterValue->getValue());
        shooter->setInitialSpeedRange(second, first + shooterExtraRange);
    }

    if (counter) {
        // The sources are tried in order: driven value, the static rate of a conditional system,
        // the remembered rate. The rate is written anew at each update because the shut-off below
        // overwrites it with zero.
        if (counterValue) {
            const float first = float(counterValue->getValue());
            const float second = float(counterValue->getValue());
            counter->setRateRange(second, first + counterExtraRange);
        } else if (condition) {
            counter->setRateRange(counterStaticValue, counterStaticValue + counterStaticSpread);
        } else if (hasStaticRate) {
            counter->setRateRange(staticRate);
        }
        // Must follow the choice above, so that disabled particles or a failed condition win over
        // whichever rate was set.
        if (!manager->isEnabled() || (condition && !condition->test()))
            counter->setRateRange(0.0f, 0.0f);
    }

    if (particleSystem) {
        // A reference to the system's own template, so the changes below apply to particles
        // emitted from now on; living ones keep the values they were created with.
        osgParticle::Particle& particle = particleSystem->getDefaultParticleTemplate();
        bool colorDriven = false;
        for (int i = 0; i < 8; ++i)
            if (colorComponents[i]) {
                // Driven components are stored among the static ones because the range needs both
                // colours complete, even if a single component is driven.
                staticColors[i] = float(colorComponents[i]->getValue());
                colorDriven = true;
            }
        if (colorDriven)
            particle.setColorRange(osgParticle::rangev4(
                osg::Vec4(staticColors[0], staticColors[1], staticColors[2], staticColors[3]),
                osg::Vec4(staticColors[4], staticColors[5], staticColors[6], staticColors[7])));
        if (startSizeValue) staticStartSize = float(startSizeValue->getValue());
        if (endSizeValue) staticEndSize = float(endSizeValue->getValue());
        // The range takes both ends, so the undriven one comes from its stored size: a start
        // driven to 2 with no end size configured gives 2 to 0.1.
        if (startSizeValue || endSizeValue)
            particle.setSizeRange(osgParticle::rangef(staticStartSize, staticEndSize));
        if (lifeValue) particle.setLifeTime(lifeValue->getValue());
    }

    // A locally attached system has no frame, and its particles simply follow the model.
    if (particleFrame) moveFrame(node);

    // Passed on at each update so that the program follows the manager's current wind. Without
    // useWind the zero wind given at setup stays.
    if (program && useWind) program->setWind(manager->getWindVector());
}

// Once the emitter is more than 10 km from the frame's origin, the frame is
// put at the emitter's position (local z up) and the live particles are
// carried into it, so they keep their place in the world.
void Particles::moveFrame(osg::Node* emitter)
{
    if (!emitter) return;
    // There is one matrix for each path from a root to the emitter; an emitter reached by several
    // paths is placed by the first.
    const osg::MatrixList worlds = emitter->getWorldMatrices();
    if (worlds.empty()) return;
    const osg::Vec3d position = worlds.front().getTrans();
    const osg::Matrixd old = particleFrame->getMatrix();
    // Squared lengths avoid a root: 6 km one way and 8 km across is 3.6e7 + 6.4e7 = 1.0e8, just
    // not enough to move. A new frame is the identity, with its origin at the Earth's centre, so
    // an emitter near the surface moves it at the first update.
    if ((position - old.getTrans()).length2() <= kFrameReanchor2) return;

    const ZTGeod geod =
        ZTGeodesy::cartToGeod(ZTVec3<double>(position.x(), position.y(), position.z()));
    // Particle positions are single precision. About 6.4 million metres from the Earth's centre a
    // float has steps of half a metre; near a local origin the steps are far finer.
    const osg::Matrixd frame = makeGeodeticFrame(geod);
    // With osg's row vectors this reads left to right: old local to world, then world to new
    // local. If the origin moves 12000 m along x with the axes unchanged, a particle at x = 11000
    // becomes x = -1000, the same place in the world.
    const osg::Matrixd delta = old * osg::Matrixd::inverse(frame);
    particleFrame->setMatrix(frame);
    if (!particleSystem) return;
    // The draw of the previous frame may still read the particles.
    osgParticle::ParticleSystem::ScopedWriteLock lock(*particleSystem->getReadWriteMutex());
    if (particleSystem->areAllParticlesDead()) return;
    // The count includes dead particles whose slots await reuse, so each one is tested before it
    // is carried over.
    for (int i = 0; i < particleSystem->numParticles(); ++i) {
        osgParticle::Particle* particle = particleSystem->getParticle(i);
        // Velocity is turned along with position; otherwise particles would change direction
        // wherever the new frame's axes differ from the old.
        if (particle->isAlive()) particle->transformPositionVelocity(delta);
    }
}

// ---- appendParticles -----------------------------------------------------------------

osg::ref_ptr<osg::Group> ParticlesGlobalManager::appendParticles(const ZTPropertyNode* configNode,
                                                                 ZTPropertyNode* modelRoot,
                                                                 const osgDB::Options* options)
{
    ZTSharedPtr<ZTPropertyNode> empty;
    if (!configNode) {
        empty = new ZTPropertyNode;
        configNode = empty.get();
    }
    logSetup(configNode);

    osg::ref_ptr<Particles> callback;
    // Makes the callback at the first request and returns the same one afterwards, so a system
    // with nothing to do per update gets none. World attachment, a driven value, a condition and a
    // program with wind each ask for it.
    auto needCallback = [&callback]() -> Particles* {
        if (!callback) callback = new Particles;
        return callback.get();
    };

    // The system and its emitter.
    osg::ref_ptr<osgParticle::ParticleSystem> system;
    // Any other type gives the connected kind, which draws its particles joined as a trail.
    if (configNode->getStringValue("type", "normal") == "normal")
        system = new osgParticle::ParticleSystem;
    else
        system = new osgParticle::ConnectedParticleSystem;
    // A new modular emitter brings its own point placer, radial shooter and random rate counter;
    // the sections below replace the ones that the element configures.
    osg::ref_ptr<osgParticle::ModularEmitter> emitter = new osgParticle::ModularEmitter;
    emitter->setParticleSystem(system.get());

    // The align transform: rotate, then move.
    const osg::Matrixd rotation = osg::Matrixd::rotate(
        configNode->getDoubleValue("offsets/pitch-deg", 0.0) * DEG_TO_RAD_9_DIGITS, osg::Vec3d(0, 1, 0),
        configNode->getDoubleValue("offsets/roll-deg", 0.0) * DEG_TO_RAD_9_DIGITS, osg::Vec3d(1, 0, 0),
        configNode->getDoubleValue("offsets/heading-deg", 0.0) * DEG_TO_RAD_9_DIGITS, osg::Vec3d(0, 0, 1));
    const osg::Matrixd translation = osg::Matrixd::translate(
        configNode->getDoubleValue("offsets/x-m", 0.0), configNode->getDoubleValue("offsets/y-m", 0.0),
        configNode->getDoubleValue("offsets/z-m", 0.0));
    // The left matrix acts first, so the offsets are not turned by the angles: a heading of 90
    // degrees with x-m 2 puts the emitter at (2, 0, 0), not at (0, 2, 0).
    osg::ref_ptr<osg::MatrixTransform> align = new osg::MatrixTransform(rotation * translation);
    align->setName("particle align");
    align->addChild(emitter.get());
    // The configured name replaces the general one; an empty name leaves that in place.
    const std::string name = configNode->getStringValue("name", "");
    if (!name.empty()) align->setName(name);

    // Attachment.
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(system.get());
    osg::ref_ptr<osg::MatrixTransform> frame;
    // Drawn below the align transform, living particles move with the model. Any other value
    // counts as "world": they are drawn in a separate frame and stay behind when the model moves
    // on.
    if (configNode->getStringValue("attach", "world") == "local") {
        align->addChild(geode.get());
    } else {
        frame = new osg::MatrixTransform;
        // The callback keeps hold of the frame because moveFrame() has to shift it as the emitter
        // travels.
        needCallback()->particleFrame = frame;
        frame->addChild(geode.get());
    }

    // Drawing.
    std::string texture;
    if (configNode->hasChild("texture")) {
        // Gives the conditional expression below a list to refer to when there are no options.
        static const osgDB::FilePathList noPaths;
        // A file that is not found gives an empty name, which leaves the system untextured.
        texture = osgDB::findFileInPath(configNode->getStringValue("texture", ""),
                                        options ? options->getDatabasePathList() : noPaths,
                                        osgDB::CASE_SENSITIVE);
    }
    system->setDefaultAttributes(texture, configNode->getBoolValue("emissive", true),
                                 configNode->getBoolValue("lighting", false), 0);
    if (configNode->getStringValue("align", "billboard") == "fixed")
        system->setParticleAlignment(osgParticle::ParticleSystem::FIXED);

    // Placer.
    if (const ZTPropertyNode* placerNode = configNode->getChild("placer")) {
        // "point", or a type not handled below, leaves the emitter's own point placer.
        const std::string type = placerNode->getStringValue("type", "point");
        if (type == "sector") {
            osg::ref_ptr<osgParticle::SectorPlacer> placer = new osgParticle::SectorPlacer;
            placer->setRadiusRange(placerNode->getFloatValue("radius-min-m", 0.0f),
                                   placerNode->getFloatValue("radius-max-m", 1.0f));
            placer->setPhiRange(float(placerNode->getDoubleValue("phi-min-deg", 0.0) * DEG_TO_RAD_9_DIGITS),
                                float(placerNode->getDoubleValue("phi-max-deg", 360.0) * DEG_TO_RAD_9_DIGITS));
            emitter->setPlacer(placer.get());
        } else if (type == "segments") {
            // The vertices form one connected line, so their order decides its shape; sorting by
            // index makes that order explicit, and equal indices keep their order.
            PropertyList vertices = placerNode->getChildren("vertex");
            std::stable_sort(vertices.begin(), vertices.end(),
                             [](const ZTSharedPtr<ZTPropertyNode>& a,
                                const ZTSharedPtr<ZTPropertyNode>& b) {
                                 return a->getIndex() < b->getIndex();
                             });
            // A line needs two ends. With fewer the emitter keeps its point placer and still
            // emits.
            if (vertices.size() < 2) {
                ZT_LOG(ZT_PARTICLES, ZT_ALERT,
                       "Detected particle system using segment(s) with less than 2 vertices\n");
            } else {
                osg::ref_ptr<osgParticle::MultiSegmentPlacer> placer =
                    new osgParticle::MultiSegmentPlacer;
                for (const auto& vertex : vertices)
                    placer->addVertex(vertex->getFloatValue("x-m", 0.0f),
                                      vertex->getFloatValue("y-m", 0.0f),
                                      vertex->getFloatValue("z-m", 0.0f));
                emitter->setPlacer(placer.get());
            }
        }
    }

    // Shooter.
    if (const ZTPropertyNode* shooterNode = configNode->getChild("shooter")) {
        osg::ref_ptr<osgParticle::RadialShooter> shooter = new osgParticle::RadialShooter;
        emitter->setShooter(shooter.get());
        shooter->setThetaRange(float(shooterNode->getDoubleValue("theta-min-deg", 0.0) * DEG_TO_RAD_9_DIGITS),
                               float(shooterNode->getDoubleValue("theta-max-deg", 360.0) * DEG_TO_RAD_9_DIGITS));
        shooter->setPhiRange(float(shooterNode->getDoubleValue("phi-min-deg", 0.0) * DEG_TO_RAD_9_DIGITS),
                             float(shooterNode->getDoubleValue("phi-max-deg", 360.0) * DEG_TO_RAD_9_DIGITS));
        // The pattern used from here on: a "value" child makes the entry constant, an entry
        // without one is driven by the callback, and a missing entry keeps the default.
        if (const ZTPropertyNode* speed = shooterNode->getChild("speed-mps")) {
            if (speed->hasChild("value")) {
                const float value = speed->getFloatValue("value", 0.0f);
                const float spread = speed->getFloatValue("spread", 0.0f);
                // The spread goes both ways: 10 with a spread of 2 gives speeds from 8 to 12.
                shooter->setInitialSpeedRange(value - spread, value + spread);
            } else {
                needCallback()->setupShooterSpeedData(speed, modelRoot);
            }
        }
        if (const ZTPropertyNode* rotation = shooterNode->getChild("rotation-speed")) {
            // Missing entries count as zero, so a spin about one axis needs just that axis's two
            // entries.
            auto radians = [rotation](const char* name) {
                return float(rotation->getDoubleValue(name, 0.0) * DEG_TO_RAD_9_DIGITS);
            };
            shooter->setInitialRotationalSpeedRange(
                osg::Vec3(radians("x-min-deg-sec"), radians("y-min-deg-sec"), radians("z-min-deg-sec")),
                osg::Vec3(radians("x-max-deg-sec"), radians("y-max-deg-sec"), radians("z-max-deg-sec")));
        }
    }

    // Counter.
    float staticValue = 0.0f, staticSpread = 0.0f;
    const ZTPropertyNode* conditionNode = configNode->getChild("condition");
    // A condition alone also calls for a counter, since setting the rate to zero is how the
    // callback stops emission.
    if (configNode->hasChild("counter") || conditionNode) {
        osg::ref_ptr<osgParticle::RandomRateCounter> counter = new osgParticle::RandomRateCounter;
        // One particle per second stands until a rate replaces it, and also remains when the
        // "counter" element gives none.
        counter->setRateRange(1.0f, 1.0f);
        emitter->setCounter(counter.get());
        if (const ZTPropertyNode* rate = configNode->getNode("counter/particles-per-sec")) {
            if (rate->hasChild("value")) {
                staticValue = rate->getFloatValue("value", 0.0f);
                staticSpread = rate->getFloatValue("spread", 0.0f);
                // 50 with a spread of 10 gives 40 to 60 particles per second.
                counter->setRateRange(staticValue - staticSpread, staticValue + staticSpread);
            } else {
                needCallback()->setupCounterData(rate, modelRoot);
            }
        }
        if (conditionNode) {
            needCallback()->setCondition(conditionNode, modelRoot);
            // The direct use of callback is valid because needCallback() on the line above has
            // made it.
            callback->setStaticCounterRate(staticValue, staticSpread);
        }
    }

    // Particle template: without a "particle" child it takes the defaults
    // of its entries all the same.
    ZTSharedPtr<ZTPropertyNode> noParticle;
    const ZTPropertyNode* particleNode = configNode->getChild("particle");
    if (!particleNode) {
        noParticle = new ZTPropertyNode;
        particleNode = noParticle.get();
    }
    {
        // Opaque black at both ends: a component left out of the element keeps its entry here,
        // alpha being 1.
        float colors[8] = {0, 0, 0, 1, 0, 0, 0, 1};
        const char* const ends[2] = {"start", "end"};
        for (int which = 0; which < 2; ++which)
            for (int component = 0; component < 4; ++component) {
                // Gives paths such as "end/color/alpha", relative to the particle element.
                const std::string path =
                    std::string(ends[which]) + "/color/" + kColorNames[component];
                // A driven component also keeps its default in the array; that shows until the
                // first update writes the driven value.
                const ZTPropertyNode* node = particleNode->getNode(path);
                if (!node) continue;
                if (node->hasChild("value"))
                    colors[component + 4 * which] = node->getFloatValue("value", 0.0f);
                else
                    needCallback()->setupColorComponent(node, modelRoot, which, component);
            }
        // Start size, then end size: by default particles shrink from 1 to 0.1 over their life.
        float sizes[2] = {1.0f, 0.1f};
        for (int which = 0; which < 2; ++which) {
            const ZTPropertyNode* node = particleNode->getNode(std::string(ends[which]) + "/size");
            if (!node) continue;
            if (node->hasChild("value"))
                sizes[which] = node->getFloatValue("value", 0.0f);
            else if (which == 0)
                needCallback()->setupStartSizeData(node, modelRoot);
            else
                needCallback()->setupEndSizeData(node, modelRoot);
        }
        double life = 5.0;
        if (const ZTPropertyNode* node = particleNode->getChild("life-sec")) {
            if (node->hasChild("value"))
                life = node->getDoubleValue("value", 0.0);
            else
                needCallback()->setupLifeData(node, modelRoot);
        }

        // Edited as a copy, so settings that have no entry here, such as a missing radius, keep
        // the system's values when it is written back.
        osgParticle::Particle particle = system->getDefaultParticleTemplate();
        particle.setColorRange(osgParticle::rangev4(osg::Vec4(colors[0], colors[1], colors[2], colors[3]),
                                                    osg::Vec4(colors[4], colors[5], colors[6], colors[7])));
        particle.setSizeRange(osgParticle::rangef(sizes[0], sizes[1]));
        particle.setLifeTime(life);
        if (particleNode->hasChild("radius-m"))
            particle.setRadius(particleNode->getFloatValue("radius-m", 0.0f));
        if (particleNode->hasChild("mass-kg")) {
            const float mass = particleNode->getFloatValue("mass-kg", 0.0f);
            // The programs divide by the mass.
            if (mass > 0.0f && std::isfinite(mass))
                particle.setMass(mass);
            else
                ZT_LOG(ZT_PARTICLES, ZT_DEV_WARN,
                       "Particles: ignoring mass-kg " << mass << ": it must be positive");
        }
        system->setDefaultParticleTemplate(particle);
        // The callback may still be missing here and be made below for the wind. It then has no
        // driven colour or size, the cases that read these stored values.
        if (callback) {
            callback->setStaticColors(colors);
            callback->staticStartSize = sizes[0];
            callback->staticEndSize = sizes[1];
        }
    }

    // Fluid program.
    if (const ZTPropertyNode* programNode = configNode->getChild("program")) {
        osg::ref_ptr<osgParticle::FluidProgram> program = new osgParticle::FluidProgram;
        // The fluid presets also set normal gravity, so the gravity choice has to come after them
        // or "gravity" false would be undone.
        if (programNode->getStringValue("fluid", "air") == "air")
            program->setFluidToAir();
        else
            program->setFluidToWater();
        if (programNode->getBoolValue("gravity", true))
            program->setToGravity(1.0f);
        else
            program->setAcceleration(osg::Vec3(0, 0, 0));
        // Wind is off unless asked for by the callback: with wind on, operator() supplies the
        // vector at each update, and with it off the vector is fixed at zero here.
        if (programNode->getBoolValue("wind", true))
            needCallback()->useWind = true;
        else
            program->setWind(osg::Vec3(0, 0, 0));
        // The program has to be in the scene graph to be traversed, and it sits beside the emitter
        // so that both work under the same transform.
        align->addChild(program.get());
        program->setParticleSystem(system.get());
        // The callback may exist for other reasons while wind is off; useWind then keeps it from
        // touching the program's zero wind.
        if (callback) callback->program = program;
    }

    if (callback) {
        ZT_LOG(ZT_PARTICLES, ZT_DEBUG, "Setting up particle system user data and callback.");
        // Without a "shooter" or "counter" child these pick up the emitter's own defaults. A cast
        // that fails gives null, which operator() skips.
        callback->shooter = dynamic_cast<osgParticle::RadialShooter*>(emitter->getShooter());
        callback->counter = dynamic_cast<osgParticle::RandomRateCounter*>(emitter->getCounter());
        callback->particleSystem = system;
        // A static rate is remembered, so that the rate comes back when
        // particles are enabled again after being switched off.
        callback->setStaticCounterRate(staticValue, staticSpread);
        // Driven and conditional rates have their own source in operator(). A driven rate that
        // could not be read ends up here without a condition and keeps the 1 to 1 range set when
        // the counter was made.
        if (callback->counter && !callback->counterValue && !callback->condition) {
            callback->hasStaticRate = true;
            callback->staticRate = callback->counter->getRateRange();
        }
        // From here the emitter holds the callback, which therefore lives as long as the emitter
        // does.
        emitter->setUpdateCallback(callback.get());
    }

    // A world frame is not a child of the align transform, so it is not part of the returned
    // subtree and has to be handed over for registration separately.
    if (frame)
        scheduleWorldRegistration(align.get(), system.get(), frame.get());
    else
        scheduleLocalRegistration(align.get(), system.get());
    // The caller gets the emitter and any program below one transform; the drawn geode is in there
    // too when the attachment is local.
    return align;
}

} // namespace zentor
