// The update callback of a particle emitter built from a "particlesystem"
// element: it re-evaluates the values the element binds to properties, keeps
// a world-attached system in a geodetic frame near its emitter and copies the
// manager's wind into the fluid program. It exists only when the element
// needs it (a driven value, a condition, world attachment or program wind).
#pragma once

#include <osg/MatrixTransform>
#include <osg/NodeCallback>
#include <osg/ref_ptr>
#include <osgParticle/FluidProgram>
#include <osgParticle/ParticleSystem>
#include <osgParticle/RadialShooter>
#include <osgParticle/RandomRateCounter>

#include <zentor/props/condition.hxx>
#include <zentor/structure/ZTExpression.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTPropertyNode;

namespace zentor {

class Particles : public osg::NodeCallback {
public:
    using ExpressionPtr = ZTSharedPtr<ZTExpression<double>>;

    Particles();
    Particles(const Particles& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY);
    META_Object(zentor, Particles);

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    // which: 0 start, 1 end; component: 0 red to 3 alpha.
    void setupColorComponent(const ZTPropertyNode* node, ZTPropertyNode* modelRoot, int which,
                             int component);
    void setupCounterData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot);
    void setupShooterSpeedData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot);
    void setupStartSizeData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot);
    void setupEndSizeData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot);
    void setupLifeData(const ZTPropertyNode* node, ZTPropertyNode* modelRoot);
    void setStaticColors(const float colors[8]);
    void setStaticCounterRate(float value, float spread);
    void setCondition(const ZTPropertyNode* node, ZTPropertyNode* modelRoot);

    float shooterExtraRange = 0.0f;
    float counterExtraRange = 0.0f;
    ExpressionPtr shooterValue;
    ExpressionPtr counterValue;
    ExpressionPtr colorComponents[8];
    ExpressionPtr startSizeValue, endSizeValue, lifeValue;
    ZTSharedPtr<ZTCondition> condition;
    float staticColors[8] = {0, 0, 0, 1, 0, 0, 0, 1};
    float staticStartSize = 1.0f;
    float staticEndSize = 0.1f;
    // The static rate's value and spread.
    float counterStaticValue = 0.0f;
    float counterStaticSpread = 0.0f;
    // Whether the emitter's rate is static (neither driven nor under a
    // condition), and its range as loaded: set again at every update, so a
    // rate that disabling particles stopped comes back when they are enabled.
    bool hasStaticRate = false;
    osgParticle::rangef staticRate{0.0f, 0.0f};
    osg::ref_ptr<osgParticle::RadialShooter> shooter;
    osg::ref_ptr<osgParticle::RandomRateCounter> counter;
    osg::ref_ptr<osgParticle::ParticleSystem> particleSystem;
    osg::ref_ptr<osgParticle::FluidProgram> program;
    osg::ref_ptr<osg::MatrixTransform> particleFrame;
    bool useWind = false;

protected:
    ~Particles() override;

private:
    void moveFrame(osg::Node* emitter);
};

} // namespace zentor
