// Switching animations: level of detail by eye distance, selection by a
// condition, objects taking turns, and shadow casting by a condition.
#include <zentor/scene/model/AnimationClasses.hxx>

#include <algorithm>
#include <cfloat>

#include <osg/FrameStamp>
#include <osg/LOD>
#include <osg/Switch>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTRandom.hxx>
#include <zentor/scene/model/ConditionNode.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>

namespace {

// A property scaled and offset, or null without a property path.
ZTDoubleExpressionPtr readRange(const ZTPropertyNode* config, ZTPropertyNode* root,
                                const std::string& which)
{
    // An empty result means the bound has no expression, and the callers then fall back to the
    // fixed number from the config.
    const std::string property = config->getStringValue(which + "-property", "");
    if (property.empty()) return {};
    ZTDoubleExpressionPtr value(
        ztReadFactorOffset(config, new ZTPropertyExpression<double>(root ? root->getNode(property, true) : nullptr),
                           which + "-factor", which + "-offset"));
    value = value->simplify();
    return value;
}

} // namespace

ZTRangeAnimation::ZTRangeAnimation(ZTAnimationData& data) : ZTAnimation(data)
{
    _condition = getCondition();
    _minRange = readRange(config(), modelRoot(), "min");
    _maxRange = readRange(config(), modelRoot(), "max");
    // The factor is multiplied into the fixed bound once, here: min-m 100 with min-factor 2 gives
    // 200. The offset is read only for a bound driven by a property.
    _initialMin = config()->getDoubleValue("min-m", 0.0) * config()->getDoubleValue("min-factor", 1.0);
    _initialMax = config()->getDoubleValue("max-m", double(FLT_MAX)) *
                  config()->getDoubleValue("max-factor", 1.0);
}

osg::Group* ZTRangeAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::Group* group = new osg::Group;
    group->setName(getName());
    zentor::ZTSceneUserData::getOrCreate(group)->setLocation(config()->getLocation());
    // The LOD goes between the parent and the returned group, so everything later put into the
    // group shares the single range of LOD child 0.
    osg::LOD* lod = new osg::LOD;
    lod->setName("lod:" + getName());
    parent.addChild(lod);
    lod->addChild(group, float(_initialMin), float(_initialMax));
    // The distance runs from the eye to the centre of the bounding sphere, so it follows the
    // objects placed below and needs no centre from the config.
    lod->setCenterMode(osg::LOD::USE_BOUNDING_SPHERE_CENTER);
    lod->setRangeMode(osg::LOD::DISTANCE_FROM_EYE_POINT);
    // Without expressions and without a condition the range set above can never change, so no
    // per-frame callback is installed.
    if (_minRange || _maxRange || _condition)
        lod->setUpdateCallback(new UpdateCallback(_condition.get(), _minRange.get(),
                                                  _maxRange.get(), _initialMin, _initialMax));
    return group;
}

ZTRangeAnimation::UpdateCallback::UpdateCallback(ZTCondition* condition,
                                                 ZTExpression<double>* minRange,
                                                 ZTExpression<double>* maxRange, double initialMin,
                                                 double initialMax)
    : _condition(condition), _minRange(minRange), _maxRange(maxRange), _initialMin(initialMin),
      _initialMax(initialMax)
{
    setName("ZTRangeAnimation::UpdateCallback");
}

void ZTRangeAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (auto* lod = dynamic_cast<osg::LOD*>(node)) {
        // The condition switches the distance limit, not the object: while it is false the range
        // is opened to 0..FLT_MAX and the object shows at any distance in it.
        if (!_condition || _condition->test()) {
            // Each bound falls back on its own, so a fixed minimum can go with a maximum taken
            // from a property.
            const double min = _minRange ? _minRange->getValue() : _initialMin;
            const double max = _maxRange ? _maxRange->getValue() : _initialMax;
            lod->setRange(0, float(min), float(max));
        } else {
            lod->setRange(0, 0, FLT_MAX);
        }
    }
    // An update callback has to continue the traversal itself; without this call the callbacks of
    // the nodes below would not run.
    traverse(node, nv);
}

// ---------------------------------------------------------------------------

osg::Group* ZTSelectAnimation::createAnimationGroup(osg::Group& parent)
{
    ZTSharedPtr<ZTCondition> condition = getCondition();
    osg::Group* group = new osg::Group;
    if (!condition) return group;  // attached to nothing: the objects leave the model
    zentor::ConditionNode* node = new zentor::ConditionNode;
    node->setName("condition:" + getName());
    node->setCondition(condition.get());
    group->setName(getName());
    // The objects go into the group, not directly under the condition node, so the node has one
    // child that stands for the whole selection.
    node->addChild(group);
    parent.addChild(node);
    return group;
}

// ---------------------------------------------------------------------------

osg::Group* ZTTimedAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::Switch* sw = new osg::Switch;
    // The callback reads the durations while it is being constructed. The switch itself is
    // returned, so each object added to it becomes one branch, numbered by its child position.
    sw->setUpdateCallback(new UpdateCallback(config()));
    parent.addChild(sw);
    return sw;
}

// DBL_MAX in _lastTime marks that no frame has been seen yet; the first update then only records
// the time.
ZTTimedAnimation::UpdateCallback::UpdateCallback(const ZTPropertyNode* config)
    : _defaultDuration(config->getDoubleValue("duration-sec", 1.0)), _lastTime(DBL_MAX),
      _usePersonality(config->getBoolValue("use-personality", false))
{
    setName("ZTTimedAnimation::UpdateCallback");
    for (const auto& branch : config->getChildren("branch-duration-sec")) {
        const int n = branch->getIndex();
        // The index comes from the config and sets the size of the table, so the limit keeps one
        // large index from growing it without bound.
        if (n >= kMaxBranches) {
            ZT_LOG(ZT_IO, ZT_WARN,
                   "timed animation: ignoring branch-duration-sec[" << n << "], the limit is "
                                                                    << kMaxBranches);
            continue;
        }
        // Indices may have gaps. If only branch-duration-sec[3] is given, entries 0 to 2 are
        // filled with the default duration and entry 3 is then overwritten.
        growTo(std::size_t(n) + 1);
        if (const ZTPropertyNode* random = branch->getChild("random"))
            _durations[n] = {std::max(0.01, random->getDoubleValue("min", 0.0)),
                             std::max(0.01, random->getDoubleValue("max", 1.0))};
        else {
            // A fixed duration is stored as a range with equal ends, so the draw in the update
            // gives exactly v. The floor of 0.01 keeps zero or negative durations out of the
            // stepping loop.
            const double v = std::max(0.01, branch->getDoubleValue(0.0));
            _durations[n] = {v, v};
        }
    }
}

// Only adds entries at the end and never changes those present, so configured durations survive
// the call made in every update.
void ZTTimedAnimation::UpdateCallback::growTo(std::size_t n)
{
    const double d = std::max(0.01, _defaultDuration);
    while (_durations.size() < n) _durations.emplace_back(d, d);
}

void ZTTimedAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    auto* sw = dynamic_cast<osg::Switch*>(node);
    const unsigned c = sw ? sw->getNumChildren() : 0;
    // Leaving early for an empty switch also protects the modulo by c below from a zero divisor.
    if (c == 0) {
        traverse(node, nv);
        return;
    }
    // Children are added after the callback is constructed, so the table is matched to the real
    // count here, before _durations is indexed by _current.
    growTo(c);
    // Brings the index back into range if the switch has lost children: 5 with 3 children left
    // becomes 2.
    _current %= c;
    const double t = nv && nv->getFrameStamp() ? nv->getFrameStamp()->getSimulationTime() : 0.0;
    if (_lastTime != DBL_MAX) {
        double dt = t - _lastTime;
        // The factor is drawn anew on each frame. A draw of 0 gives 1.1, 0.5 gives 1 and 1 gives
        // 0.9, so equal models drift apart slowly.
        if (_usePersonality) dt *= (0.5 - ztRandom()) * 0.2 + 1;
        _accumulated += dt;
    }
    _lastTime = t;
    // Uses up the collected time branch by branch and keeps the rest. With durations of 1 second
    // and 2.5 seconds collected, it moves on two branches and leaves 0.5 for later frames.
    for (int steps = 0;; ++steps) {
        const auto& [min, max] = _durations[_current];
        const double duration = ztRandom() * (max - min) + min;
        // Written as a negated comparison so that a NaN ends the loop too.
        if (!(_accumulated > duration)) break;
        // After a large jump in time the steps are cut off here, and the remaining time is dropped
        // so that the next frame does not have to work it off.
        if (steps == kMaxStepsPerFrame) {
            _accumulated = 0;
            break;
        }
        _accumulated -= duration;
        _current = (_current + 1) % c;
    }
    // Turns all other children off. It comes before the traversal, so a visitor that follows only
    // active children enters the new branch in this frame.
    sw->setSingleChildOn(_current);
    traverse(node, nv);
}

// ---------------------------------------------------------------------------

osg::Group* ZTShadowAnimation::createAnimationGroup(osg::Group& parent)
{
    ZTSharedPtr<ZTCondition> condition = getCondition();
    osg::Group* group = new osg::Group;
    // With a condition the bit is decided again on each update; without one it is cleared once and
    // no callback is needed.
    if (condition)
        group->setUpdateCallback(new UpdateCallback(condition.get()));
    else
        group->setNodeMask(group->getNodeMask() & ~0x4u);
    parent.addChild(group);
    return group;
}

ZTShadowAnimation::UpdateCallback::UpdateCallback(ZTCondition* condition) : _condition(condition)
{
    setName("ZTShadowAnimation::UpdateCallback");
}

void ZTShadowAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // Only bit 0x4 changes. The other mask bits stay, so an update traversal that matches one of
    // them still reaches this node and can set the bit again.
    if (_condition->test())
        node->setNodeMask(node->getNodeMask() | 0x4u);
    else
        node->setNodeMask(node->getNodeMask() & ~0x4u);
    traverse(node, nv);
}
