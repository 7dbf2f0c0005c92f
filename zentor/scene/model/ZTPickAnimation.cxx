// Pick, knob, slider and touch animations, their pick callbacks and the
// remote-display callback.
#include <zentor/scene/model/ZTPickAnimation.hxx>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <sstream>

#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Material>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/Texture>
#include <osg/Uniform>
#include <osgGA/GUIEventAdapter>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectGeode.hxx>
#include <zentor/scene/material/StateAttributeFactory.hxx>
#include <zentor/scene/model/ZTTransformNodes.hxx>
#include <zentor/scene/util/ZTSceneUserData.hxx>
#include <zentor/structure/exception.hxx>

using zentor::ZTSceneUserData;

namespace {

// Makes named model objects answer to buttons, drags, touches and hover, and moves knobs and
// sliders by a value. ZTPickAnimation::apply() walks the model bottom up and wraps matching
// objects in pick groups, which subclasses supply through createPickGroup() and equip through
// attachPickCallbacks(). A press stores the state that later updates, moves and the release work
// from, and the callbacks turn these events into fired bindings. Knob and slider bindings do not
// turn or shift the object themselves: an update callback reads the animation's value and sets the
// transform. The VNC callback instead converts a hit point to image coordinates and sends a
// pointer event to a texture's image.
constexpr unsigned kHighlightMask = 0x40;
constexpr int kShiftMask = osgGA::GUIEventAdapter::MODKEY_SHIFT;  // both Shift keys
constexpr int kAltMask = osgGA::GUIEventAdapter::MODKEY_ALT;      // both Alt keys

bool conditionHolds(const ZTSharedPtr<ZTCondition>& condition)
{
    // A missing condition counts as one that holds, so callers need no null check of their own.
    return !condition || condition->test();
}

// The repeats of a held button: every update when the interval is not
// positive, else once per whole interval that `elapsed` (the time since the
// press, which sets it to minus one interval) runs past, keeping the rest.
template <typename Fire>
void fireRepeats(double& elapsed, double interval, double dt, Fire fire)
{
    // Handled before the loop, because subtracting zero or a negative interval would never bring
    // elapsed down and the loop could run forever.
    if (interval <= 0) {
        fire();
        return;
    }
    elapsed += dt;
    // With an interval of 0.1 a press leaves elapsed at -0.1, so the first repeat waits a little
    // over 0.2 seconds and later ones follow 0.1 apart. A slow frame catches up: from -0.1, a dt
    // of 0.45 gives 0.35, which fires three times and keeps 0.05.
    while (elapsed > interval) {
        elapsed -= interval;
        fire();
    }
}

// The "binding" children of the element's child `name`; empty without it.
ZTBindingList readBindings(const ZTPropertyNode* element, const char* name, ZTPropertyNode* root)
{
    const ZTPropertyNode* child = element ? element->getChild(name) : nullptr;
    if (!child) return {};
    return ztReadBindingList(child->getChildren("binding"), root);
}

ZTSharedPtr<ZTPropertyNode> positionNode(double x, double y)
{
    ZTSharedPtr<ZTPropertyNode> node(new ZTPropertyNode);
    node->setDoubleValue("x", x);
    node->setDoubleValue("y", y);
    return node;
}

// The knob and slider value: degrees or metres, read and simplified.
ZTSharedPtr<ZTExpression<double>> readControlValue(const ZTPropertyNode* config,
                                                   ZTPropertyNode* root, const char* suffix)
{
    ZTSharedPtr<ZTExpression<double>> value(
        ztReadAnimationValue(config, root, suffix, -DBL_MAX, DBL_MAX));
    // Throwing here means a knob or slider that was constructed has a value, so
    // isDuplicationHarmless() and the update callbacks use it without a null check.
    if (!value) throw zt_format_exception("Invalid knob or slider expression", "value");
    // Simplified at load so that a value which reduces to a constant can be recognised by
    // isConst() in isDuplicationHarmless().
    value = value->simplify();
    return value;
}

// Set when the deprecation lines have been written by any load.
std::atomic_flag deprecationWritten = ATOMIC_FLAG_INIT;

} // namespace

// ---------------------------------------------------------------------------

ZTPickAnimation::ZTPickAnimation(ZTAnimationData& data) : ZTAnimation(data)
{
    // The condition is fetched once and shared with the callbacks. The two name lists are working
    // copies: apply() erases entries as it finds objects.
    _condition = getCondition();
    for (const auto& child : config()->getChildren("object-name"))
        _objectNames.push_back(child->getStringValue());
    for (const auto& child : config()->getChildren("proxy-name"))
        _proxyNames.push_back(child->getStringValue());
}

void ZTPickAnimation::apply(osg::Node* node)
{
    if (node) node->accept(*this);
}

const char* ZTPickAnimation::duplicationHelpAddress()
{
    return "README.md, section \"Knob and slider duplication\"";
}

void ZTPickAnimation::apply(osg::Group& group)
{
    // Once the names are used up, the remaining groups are not searched.
    if (_objectNames.empty() && _proxyNames.empty()) return;
    // Going down first wraps nested objects before the ones around them, and keeps this visit from
    // entering the groups that the loop below adds.
    traverse(group);
    const bool harmless = isDuplicationHarmless();
    // Wrapping removes child i and appends its wrapper at the end, so counting down leaves the
    // indices still to come unchanged. With children a, knob, b, step 1 gives a, b, wrapper, and
    // step 0 still finds a.
    for (int i = int(group.getNumChildren()) - 1; i >= 0; --i) {
        if (unsigned(i) >= group.getNumChildren()) continue;
        osg::ref_ptr<osg::Node> child = group.getChild(unsigned(i));
        const std::string name = child->getName();
        if (name.empty()) continue;
        auto listed = std::find(_objectNames.begin(), _objectNames.end(), name);
        if (listed != _objectNames.end()) {
            // A harmless animation uses up the name, so one list entry wraps one object. Otherwise
            // the name stays listed and later matches are wrapped too. A group shared by two
            // parents is visited twice, and the second visit finds the pick group that took over
            // the name and wraps it again. The count reports this once per name, at the second
            // match.
            if (harmless) {
                _objectNames.erase(listed);
            } else if (++_duplicateCount[name] == 2) {
                std::vector<std::string> lines;
                reportDuplication(child.get(), name, lines);
                for (const std::string& line : lines) ZT_LOG(ZT_GENERAL, ZT_DEV_ALERT, line);
            }
            wrapObject(group, child.get());
            continue;
        }
        auto proxy = std::find(_proxyNames.begin(), _proxyNames.end(), name);
        if (proxy != _proxyNames.end()) {
            _proxyNames.erase(proxy);
            wrapProxy(group, child.get());
        }
    }
}

// Leaves the object below a new pick group, normally twice: under a plain render group for
// ordinary drawing and under a highlight group that draws its outline. Both hang below the pick
// group, so when that is a transform they move together.
void ZTPickAnimation::wrapObject(osg::Group& group, osg::Node* node)
{
    // Keeps the object alive while it changes parents.
    osg::ref_ptr<osg::Node> keep(node);
    install(*node);
    osg::Group* pickGroup = createPickGroup(group);
    // The name moves to the pick group, so a later search by name finds the whole wrapper with its
    // transform and callbacks, not the bare object inside.
    pickGroup->setName(node->getName());
    node->setName("");
    const ZTSourceLocation location = config()->getLocation();
    // With "visible" false the object hangs under the highlight group alone, so only traversals
    // whose mask contains the highlight bit reach it.
    if (config()->getBoolValue("visible", true)) {
        osg::Group* render = new osg::Group;
        render->setName("pick render group");
        ZTSceneUserData::getOrCreate(render)->setLocation(location);
        render->addChild(node);
        pickGroup->addChild(render);
    }
    osg::Group* highlight = new osg::Group;
    highlight->setName("pick highlight group");
    ZTSceneUserData::getOrCreate(highlight)->setLocation(location);
    // OSG enters a node only when its mask shares a bit with the traversal's mask, so the outline
    // appears just in traversals that include this bit.
    highlight->setNodeMask(kHighlightMask);
    highlight->setStateSet(getHighlightStateSet());
    pickGroup->addChild(highlight);
    attachPickCallbacks(ZTSceneUserData::getOrCreate(pickGroup), pickGroup);
    highlight->addChild(node);
    group.removeChild(node);
}

// A proxy gets the highlight branch and the pick callbacks but no render group, so ordinary
// drawing without the highlight bit leaves it out. It hangs in a plain group even for knobs and
// sliders, keeps its own name, and is not passed to install().
void ZTPickAnimation::wrapProxy(osg::Group& group, osg::Node* node)
{
    osg::ref_ptr<osg::Node> keep(node);
    osg::Group* proxy = new osg::Group;
    group.addChild(proxy);
    proxy->setStateSet(getHighlightStateSet());
    proxy->setNodeMask(kHighlightMask);
    attachPickCallbacks(ZTSceneUserData::getOrCreate(proxy), proxy);
    proxy->addChild(node);
    group.removeChild(node);
}

// Tells two cases apart by walking up along the first parents and counting nodes with several
// parents. The lines are only gathered here; apply() writes them to the log.
void ZTPickAnimation::reportDuplication(osg::Node* node, const std::string& name,
                                        std::vector<std::string>& lines) const
{
    const std::string type = config()->getStringValue("type", "");
    int shared = 0;
    for (osg::Node* n = node; n; n = n->getNumParents() ? n->getParent(0) : nullptr)
        if (n->getNumParents() > 1) ++shared;
    // Without a shared node on the way up, the matches are separate objects that carry the same
    // name, and a single line says so.
    if (node->getNumParents() == 0 || shared == 0) {
        lines.push_back("Warning: " + type + " animation applies to multiple distinct objects named \"" +
                        name + "\".");
        return;
    }
    // The flag is shared by all loads in the process, so this heading is given once while the
    // lines for each object still follow.
    if (!deprecationWritten.test_and_set()) {
        lines.push_back("Deprecation Alert: The knob/slider animations listed below are getting "
                        "duplicated.");
        lines.push_back("    This will be fixed in a future version. Please apply workarounds to "
                        "ensure compatibility.");
        lines.push_back(std::string("    For details see: ") + duplicationHelpAddress());
    }
    std::ostringstream warning;
    // Each shared level counts as a doubling: one gives 2x, three give 8x. The cap at 62 keeps the
    // shift within a signed 64-bit number.
    warning << "Warning: " << (1LL << std::min(shared, 62)) << "x duplication of " << type
            << " animation on object \"" << name << "\" is deprecated behaviour (see above)";
    lines.push_back(warning.str());
    lines.push_back("    Animation node at: " + config()->getLocation().asString());
    for (osg::Node* n = node; n; n = n->getNumParents() ? n->getParent(0) : nullptr) {
        if (n->getNumParents() <= 1) continue;
        // The first parent with a valid source location names the place. If none has one, the
        // parents are listed by name so the node can still be found.
        const ZTSourceLocation* where = nullptr;
        for (unsigned k = 0; k < n->getNumParents() && !where; ++k) {
            const ZTSceneUserData* data = ZTSceneUserData::find(n->getParent(k));
            if (data && data->getLocation().isValid()) where = &data->getLocation();
        }
        if (where) {
            lines.push_back("    Duplicated due to: " + where->asString());
        } else {
            lines.push_back("    Duplicated scene node '" + n->getName() + "' at unknown location");
            for (unsigned k = 0; k < n->getNumParents(); ++k)
                lines.push_back("        parent " + std::to_string(k) + " named '" +
                                n->getParent(k)->getName() + "'");
        }
    }
}

// The caller gets a plain pointer, which stays valid because the parent already holds the group.
// Overrides have to add their group to the parent as well, since wrapObject() does not.
osg::Group* ZTPickAnimation::createPickGroup(osg::Group& parent)
{
    osg::Group* group = new osg::Group;
    parent.addChild(group);
    return group;
}

void ZTPickAnimation::attachPickCallbacks(ZTSceneUserData* userData, osg::Group* pickGroup)
{
    PickCallback* last = nullptr;
    for (const auto& action : config()->getChildren("action")) {
        last = new PickCallback(action.get(), modelRoot(), _condition);
        userData->addPickCallback(last);
    }
    if (const ZTPropertyNode* hovered = config()->getChild("hovered")) {
        // Hover bindings belong to the last action's callback. Without an action, one is built
        // from an empty element: its button set is empty, so it refuses every press and serves
        // hovering only.
        if (!last) {
            ZTSharedPtr<ZTPropertyNode> empty(new ZTPropertyNode);
            last = new PickCallback(empty.get(), modelRoot(), _condition);
            userData->addPickCallback(last);
        }
        if (conditionHolds(last->getCondition()))
            last->setHoverBindings(ztReadBindingList(hovered->getChildren("binding"), modelRoot()));
    }
    // These callbacks get the pick group because they later search below it for the image that
    // takes the pointer event.
    for (const auto& vnc : config()->getChildren("vncaction"))
        userData->addPickCallback(new VncCallback(vnc.get(), modelRoot(), pickGroup, _condition));
}

// A plain pick wrapper does not move its object, so one wrap per listed name is enough. Knobs and
// sliders override this.
bool ZTPickAnimation::isDuplicationHarmless() const { return true; }

osg::StateSet* ZTPickAnimation::getHighlightStateSet()
{
    static std::mutex mutex;
    static osg::ref_ptr<osg::StateSet> stateSet;
    // The state set is built once and shared by the highlight groups and proxies, so a change to
    // it shows on all of them. The lock covers both the test and the building, so parallel loads
    // cannot build it twice.
    std::lock_guard<std::mutex> lock(mutex);
    if (stateSet) return stateSet.get();
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    // A white texture leaves the colour unchanged when multiplied in, so the object's own texture
    // does not tint the outline. PROTECTED stops an override further up from replacing it.
    ss->setTextureAttributeAndModes(0, zentor::StateAttributeFactory::instance()->whiteTexture2D(),
                                    osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE |
                                        osg::StateAttribute::PROTECTED);
    // The negative offset pulls the lines towards the viewer, so they do not flicker against the
    // object's own surface at the same depth. It acts on polygons drawn as lines only with the
    // line offset mode that follows.
    ss->setAttribute(new osg::PolygonOffset(-1, -1), osg::StateAttribute::OVERRIDE);
    ss->setMode(GL_POLYGON_OFFSET_LINE, osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    ss->setAttribute(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE),
                     osg::StateAttribute::OVERRIDE);
    osg::Material* material = new osg::Material;
    // With colour mode off, vertex colours cannot replace the material. The yellow comes from
    // emission alone, since ambient, diffuse and specular are black, so the outline looks the same
    // in any lighting.
    material->setColorMode(osg::Material::OFF);
    material->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
    material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 0.95f));
    material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 0, 1));
    material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 0));
    ss->setAttribute(material, osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED);
    osg::Uniform* colorMode = new osg::Uniform("colorMode", 0);
    colorMode->setDataVariance(osg::Object::STATIC);
    ss->addUniform(colorMode, osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    stateSet = ss;
    return stateSet.get();
}

// ---------------------------------------------------------------------------

ZTPickAnimation::PickCallback::PickCallback(const ZTPropertyNode* action,
                                            ZTPropertyNode* modelRoot,
                                            const ZTSharedPtr<ZTCondition>& condition)
    : ZTPickCallback(1), _condition(condition)
{
    _bindings = ztReadBindingList(action->getChildren("binding"), modelRoot);
    _upBindings = readBindings(action, "mod-up", modelRoot);
    // Without a "button" child the set stays empty and buttonPressed() accepts nothing.
    for (const auto& button : action->getChildren("button")) _buttons.insert(button->getIntValue());
    _repeatable = action->getBoolValue("repeatable", false);
    _repeatInterval = action->getDoubleValue("interval-sec", 0.1);
    if (action->hasChild("cursor")) _cursor = action->getStringValue("cursor", "");
}

// The condition, the button and at least one enabled binding must all agree before anything
// happens, so a refused press changes no state. An accepted press fires at once, and repeats come
// from update().
bool ZTPickAnimation::PickCallback::buttonPressed(int button, const osgGA::GUIEventAdapter&,
                                                  const HitInfo&)
{
    if (!conditionHolds(_condition)) return false;
    if (_buttons.find(button) == _buttons.end()) return false;
    if (!ztAnyBindingEnabled(_bindings)) return false;
    ztFireBindingList(_bindings);
    // Starting one interval below zero gives a held button a longer pause before its first repeat
    // than between later ones.
    _repeatTime = -_repeatInterval;
    return true;
}

void ZTPickAnimation::PickCallback::update(double dt, int)
{
    // Tested at each update, so repeats stop while the condition fails and the waiting time does
    // not advance either.
    if (!conditionHolds(_condition) || !_repeatable) return;
    fireRepeats(_repeatTime, _repeatInterval, dt, [this] { ztFireBindingList(_bindings); });
}

void ZTPickAnimation::PickCallback::buttonReleased(int, const osgGA::GUIEventAdapter&,
                                                   const HitInfo*)
{
    // Fires for the release of whichever button was accepted, and only if the condition still
    // holds at that moment.
    if (conditionHolds(_condition)) ztFireBindingList(_upBindings);
}

bool ZTPickAnimation::PickCallback::hover(const osg::Vec2d& windowPos, const HitInfo&)
{
    if (!conditionHolds(_condition) || !ztAnyBindingEnabled(_hoverBindings)) return false;
    // The window position travels with the bindings as "x" and "y", so they can depend on where
    // the pointer is.
    ZTSharedPtr<ZTPropertyNode> params = positionNode(windowPos.x(), windowPos.y());
    ztFireBindingList(_hoverBindings, params.get());
    return true;
}

// ---------------------------------------------------------------------------

ZTPickAnimation::VncCallback::VncCallback(const ZTPropertyNode* vncAction, ZTPropertyNode*,
                                          osg::Group* node,
                                          const ZTSharedPtr<ZTCondition>& condition)
    : ZTPickCallback(2), _condition(condition), _node(node)
{
    ZT_LOG(ZT_IO, ZT_DEBUG, "Configuring VNC callback");
    auto corner = [vncAction](const char* name) {
        return osg::Vec3d(vncAction->getDoubleValue(std::string(name) + "/x", 0.0),
                          vncAction->getDoubleValue(std::string(name) + "/y", 0.0),
                          vncAction->getDoubleValue(std::string(name) + "/z", 0.0));
    };
    // Three corners describe the screen: an origin and two edges leading right and down. The
    // squared edge lengths are kept so that a press can be projected with one division per edge.
    _topLeft = corner("top-left");
    _rightEdge = corner("top-right") - _topLeft;
    _downEdge = corner("bottom-left") - _topLeft;
    _rightLength2 = _rightEdge.length2();
    _downLength2 = _downEdge.length2();
}

namespace {

// Below 0 or not a number: 0; above 1: 1.
double clampUnit(double value)
{
    // Written as a negated test so that NaN also gives 0. An edge of zero length leads to 0/0,
    // which is NaN.
    if (!(value >= 0)) return 0;
    return value > 1 ? 1 : value;
}

} // namespace

bool ZTPickAnimation::VncCallback::buttonPressed(int button, const osgGA::GUIEventAdapter&,
                                                 const HitInfo& hit)
{
    if (!conditionHolds(_condition)) return false;
    const osg::Vec3d& p = hit.local;
    ZT_LOG(ZT_IO, ZT_DEBUG,
           "VNC pressed " << button << ": [ " << p.x() << ", " << p.y() << ", " << p.z() << " ]");
    const osg::Vec3d d = p - _topLeft;
    // Projects the hit point onto each edge, as a fraction of its length. With a right edge of
    // (0.4, 0, 0) and a hit 0.1 to the right of the top left corner, u is 0.04 / 0.16 = 0.25.
    // Points off the screen are moved to its border.
    const double u = clampUnit((d * _rightEdge) / _rightLength2);
    const double v = clampUnit((d * _downEdge) / _downLength2);
    _lastPosition.set(u, v);
    // One bit per button: button 0 gives 1, button 2 gives 4. Numbers outside 0 to 30 give no bit,
    // since the shift would not fit a positive int.
    const int mask = (button >= 0 && button < 31) ? (1 << button) : 0;
    VncVisitor visitor(u, v, mask);
    osg::ref_ptr<osg::Group> node;
    // The callback does not keep the group alive. Locking gives a real reference for the
    // traversal, or fails if the group is gone, and then the press counts as unhandled.
    if (_node.lock(node)) node->accept(visitor);
    return visitor.wasHandled();
}

void ZTPickAnimation::VncCallback::buttonReleased(int, const osgGA::GUIEventAdapter&,
                                                  const HitInfo*)
{
    if (!conditionHolds(_condition)) return;
    ZT_LOG(ZT_IO, ZT_DEBUG, "VNC release");
    // Mask 0 means no button is down. The event goes to the place of the last press, because the
    // release does not use its own hit.
    VncVisitor visitor(_lastPosition.x(), _lastPosition.y(), 0);
    osg::ref_ptr<osg::Group> node;
    if (_node.lock(node)) node->accept(visitor);
}

VncVisitor::VncVisitor(double u, double v, int buttonMask)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), _u(u), _v(v),
      _buttonMask(buttonMask)
{
    ZT_LOG(ZT_IO, ZT_DEBUG, "VncVisitor constructor " << u << "," << v << " mask " << buttonMask);
}

// Looks for an image that accepts the event, trying the node's own state first, then its children,
// then a geode's drawables and its effect. The first acceptance sets _handled and ends the search,
// so an object below both a render and a highlight group does not get the event twice.
void VncVisitor::apply(osg::Node& node)
{
    touchStateSet(node.getStateSet());
    if (_handled) return;
    traverse(node);
    if (_handled) return;
    osg::Geode* geode = node.asGeode();
    if (!geode) return;
    for (unsigned i = geode->getNumDrawables(); i-- > 0;)
        touchStateSet(geode->getDrawable(i)->getStateSet());
    if (auto* effectGeode = dynamic_cast<zentor::EffectGeode*>(geode)) {
        for (unsigned i = 0; i < effectGeode->getNumDrawables(); ++i)
            touchStateSet(effectGeode->getDrawable(i)->getStateSet());
        // An effect keeps its textures in its passes and not in the geode's state set, so the
        // default pass is tried too.
        if (zentor::Effect* effect = effectGeode->getEffect()) touchStateSet(effect->getDefaultPass());
    }
}

void VncVisitor::touchStateSet(osg::StateSet* stateSet)
{
    // Only an image of the texture on unit 0 is asked. Without a state set, texture or image,
    // _handled stays false and the search goes on.
    if (!stateSet || _handled) return;
    auto* texture = dynamic_cast<osg::Texture*>(
        stateSet->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    if (!texture) return;
    osg::Image* image = texture->getImage(0);
    if (!image) return;
    // A hit on the far edge (u or v = 1) belongs to the last column or row.
    const int x = std::max(0, std::min(int(image->s() * _u), image->s() - 1));
    const int y = std::max(0, std::min(int(image->t() * _v), image->t() - 1));
    _handled = image->sendPointerEvent(x, y, _buttonMask);
    ZT_LOG(ZT_IO, ZT_DEBUG,
           "VncVisitor image said " << (_handled ? 1 : 0) << " to coord " << x << "," << y);
}

// ---------------------------------------------------------------------------

namespace {

// Settings shared by all knobs and sliders. They are read at each press and move, so a change also
// reaches controls that already exist.
bool wheelReversed = false;
bool verticalDragDefault = false;
double dragSensitivity = 1.0;

// The list appended n times, at most KnobSliderPickCallback::kMaxShiftBindings
// entries; sets capped when it had to stop early.
ZTBindingList repeated(const ZTBindingList& list, int n, bool& capped)
{
    ZTBindingList out;
    if (n <= 0 || list.empty()) return out;
    const std::size_t limit = KnobSliderPickCallback::kMaxShiftBindings;
    std::size_t times = std::size_t(n);
    if (list.size() * times > limit) {
        // Rounds down to whole copies, so the list is never cut in the middle. A list that is
        // longer than the limit by itself is still kept once.
        times = std::max<std::size_t>(1, limit / list.size());
        capped = true;
    }
    out.reserve(list.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), list.begin(), list.end());
    return out;
}

} // namespace

KnobSliderPickCallback::KnobSliderPickCallback(const ZTPropertyNode* config,
                                               ZTPropertyNode* modelRoot,
                                               const ZTSharedPtr<ZTCondition>& condition)
    : ZTPickCallback(1), _condition(condition)
{
    _repeatInterval = config->getDoubleValue("interval-sec", 0.1);
    _actionBindings = readBindings(config, "action", modelRoot);
    _increaseBindings = readBindings(config, "increase", modelRoot);
    _decreaseBindings = readBindings(config, "decrease", modelRoot);
    _releaseBindings = readBindings(config, "release", modelRoot);
    _hoverBindings = readBindings(config, "hovered", modelRoot);
    // One "shift-" element is enough to turn off automatic repetition for all three lists; those
    // not given stay empty. Without one, Shift fires the normal lists several times over, ten by
    // default.
    if (config->hasChild("shift-action") || config->hasChild("shift-increase") ||
        config->hasChild("shift-decrease")) {
        _shiftActionBindings = readBindings(config, "shift-action", modelRoot);
        _shiftIncreaseBindings = readBindings(config, "shift-increase", modelRoot);
        _shiftDecreaseBindings = readBindings(config, "shift-decrease", modelRoot);
    } else {
        const int n = config->getIntValue("shift-repeat", 10);
        bool capped = false;
        _shiftActionBindings = repeated(_actionBindings, n, capped);
        _shiftIncreaseBindings = repeated(_increaseBindings, n, capped);
        _shiftDecreaseBindings = repeated(_decreaseBindings, n, capped);
        if (capped)
            ZT_LOG(ZT_IO, ZT_DEV_WARN,
                   "shift-repeat " << n << " at " << config->getLocation().asString()
                                   << " would repeat more than " << kMaxShiftBindings
                                   << " bindings; repeating fewer times");
    }
    _dragScalePx = config->getDoubleValue("drag-scale-px", 10.0);
    const std::string drag = config->getStringValue("drag-direction", "");
    if (drag == "vertical")
        _dragDirection = DragVertical;
    else if (drag == "horizontal")
        _dragDirection = DragHorizontal;
    if (config->hasChild("cursor"))
        _cursor = config->getStringValue("cursor", "");
    else
        _cursor = verticalDrag() ? "drag-vertical" : "drag-horizontal";
}

void KnobSliderPickCallback::setWheelReversed(bool reversed) { wheelReversed = reversed; }
void KnobSliderPickCallback::setVerticalDragByDefault(bool vertical) { verticalDragDefault = vertical; }
void KnobSliderPickCallback::setDragSensitivity(double sensitivity) { dragSensitivity = sensitivity; }

// A direction given in the configuration wins over the shared default.
bool KnobSliderPickCallback::verticalDrag() const
{
    if (_dragDirection == DragDefault) return verticalDragDefault;
    return _dragDirection == DragVertical;
}

// Gives pixels from the lower left corner of the window, with y growing upwards whichever way the
// event counts. For a range of -1 to 1, an x of 0.5 and a width of 800, the result is 1.5 / 2 *
// 800 = 600. Without a graphics context the event's own range serves as the size, and an empty
// range gives 0 before any flip.
osg::Vec2d KnobSliderPickCallback::windowPosition(const osgGA::GUIEventAdapter& event)
{
    const double xRange = event.getXmax() - event.getXmin();
    const double yRange = event.getYmax() - event.getYmin();
    double width = xRange;
    double height = yRange;
    if (const osg::GraphicsContext* gc = event.getGraphicsContext())
        if (const osg::GraphicsContext::Traits* traits = gc->getTraits()) {
            width = traits->width;
            height = traits->height;
        }
    double x = xRange != 0 ? (event.getX() - event.getXmin()) / xRange * width : 0.0;
    double y = yRange != 0 ? (event.getY() - event.getYmin()) / yRange * height : 0.0;
    if (event.getMouseYOrientation() == osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS)
        y = height - y;
    return osg::Vec2d(x, y);
}

// The action bindings serve both directions and get +1 or -1 as their offset. The increase or
// decrease bindings follow them. With direction None nothing fires.
void KnobSliderPickCallback::fire(bool shift, int direction)
{
    if (!conditionHolds(_condition)) return;
    if (direction == Increase) {
        ztFireBindingListWithOffset(shift ? _shiftActionBindings : _actionBindings, 1, 1);
        ztFireBindingList(shift ? _shiftIncreaseBindings : _increaseBindings);
    } else if (direction == Decrease) {
        ztFireBindingListWithOffset(shift ? _shiftActionBindings : _actionBindings, -1, 1);
        ztFireBindingList(shift ? _shiftDecreaseBindings : _decreaseBindings);
    }
}

// Records the direction and the starting point but fires nothing yet. What follows decides:
// holding repeats through update(), moving turns the press into a drag, and a plain release fires
// one step.
bool KnobSliderPickCallback::buttonPressed(int button, const osgGA::GUIEventAdapter& event,
                                           const HitInfo&)
{
    if (!conditionHolds(_condition)) return false;
    // Cleared first so that a refused button does not leave the direction of an earlier press
    // behind.
    _direction = None;
    // Alt with button 0 acts as button 1, so a decrease is possible without a second button.
    if (button == 0 && (event.getModKeyMask() & kAltMask)) button = 1;
    const int wheelUp = wheelReversed ? 4 : 3;
    const int wheelDown = wheelReversed ? 3 : 4;
    if (button == 0 || button == wheelUp)
        _direction = Increase;
    else if (button == 1 || button == wheelDown)
        _direction = Decrease;
    else
        return false;
    _dragAnchor = windowPosition(event);
    _repeatTime = -_repeatInterval;
    _dragging = false;
    return true;
}

void KnobSliderPickCallback::update(double dt, int keyModState)
{
    // A drag takes over from the repeats; otherwise holding the button while dragging would add
    // steps of its own.
    if (_dragging) return;
    const bool shift = (keyModState & kShiftMask) != 0;
    fireRepeats(_repeatTime, _repeatInterval, dt, [this, shift] { fire(shift, _direction); });
}

void KnobSliderPickCallback::buttonReleased(int keyModState, const osgGA::GUIEventAdapter&,
                                            const HitInfo*)
{
    if (!conditionHolds(_condition)) return;
    // A short click gets its single step here. After a drag the steps have already been fired by
    // mouseMoved(), so only the release bindings remain.
    if (!_dragging) fire((keyModState & kShiftMask) != 0, _direction);
    ztFireBindingList(_releaseBindings);
}

void KnobSliderPickCallback::mouseMoved(const osgGA::GUIEventAdapter& event, const HitInfo*)
{
    if (!conditionHolds(_condition)) return;
    _pointerPos = windowPosition(event);
    const osg::Vec2d d = _pointerPos - _dragAnchor;
    if (!_dragging) {
        // Small jitters still count as a click. A move of (2, 0) has a squared length of 4 and is
        // ignored, while (1, 2) reaches 5 and starts the drag, which then lasts until the next
        // press.
        if (d.length2() < 5) return;
        _dragging = true;
    }
    // Right or up is positive. With the default scale of 10 pixels and a sensitivity of 1, a move
    // of 10 pixels gives exactly one step.
    const double delta = (verticalDrag() ? d.y() : d.x()) * dragSensitivity / _dragScalePx;
    if (std::fabs(delta) >= 1) {
        fire((event.getModKeyMask() & kShiftMask) != 0, delta > 0 ? Increase : Decrease);
        // The anchor moves only after a step, so slow movements add up until they reach one. A
        // jump of 25 pixels gives 2.5 but fires once, and the remainder is dropped because the
        // anchor goes to the pointer.
        _dragAnchor = _pointerPos;
    }
}

bool KnobSliderPickCallback::hover(const osg::Vec2d& windowPos, const HitInfo&)
{
    if (!conditionHolds(_condition) || _hoverBindings.empty()) return false;
    ZTSharedPtr<ZTPropertyNode> params = positionNode(windowPos.x(), windowPos.y());
    ztFireBindingList(_hoverBindings, params.get());
    return true;
}

// ---------------------------------------------------------------------------

TouchPickCallback::TouchPickCallback(const ZTPropertyNode* action, ZTPropertyNode* modelRoot)
    : ZTPickCallback(1)
{
    _bindings = ztReadBindingList(action->getChildren("binding"), modelRoot);
    _upBindings = readBindings(action, "mod-up", modelRoot);
    for (const auto& touch : action->getChildren("touch")) _touchIds.insert(touch->getIntValue());
    if (action->hasChild("cursor")) _cursor = action->getStringValue("cursor", "");
    _repeatable = action->getBoolValue("repeatable", false);
    _repeatInterval = action->getDoubleValue("interval-sec", 0.1);
}

// The touch number takes the place of the button, and the bindings receive the hit's texture
// coordinates as "x" and "y" instead of a window position.
bool TouchPickCallback::buttonPressed(int touchId, const osgGA::GUIEventAdapter&,
                                      const HitInfo& hit)
{
    if (_touchIds.find(touchId) == _touchIds.end() || !ztAnyBindingEnabled(_bindings))
        return false;
    ZTSharedPtr<ZTPropertyNode> params = positionNode(hit.uv.x(), hit.uv.y());
    _repeatTime = -_repeatInterval;
    ztFireBindingList(_bindings, params.get());
    return true;
}

void TouchPickCallback::update(double dt, int)
{
    if (!_repeatable) return;
    fireRepeats(_repeatTime, _repeatInterval, dt, [this] { ztFireBindingList(_bindings); });
}

void TouchPickCallback::buttonReleased(int, const osgGA::GUIEventAdapter&, const HitInfo* hit)
{
    // The release may happen off the object, without a hit. The bindings still fire then, with an
    // empty parameter node that has no "x" or "y".
    ZTSharedPtr<ZTPropertyNode> params(new ZTPropertyNode);
    if (hit) {
        params->setDoubleValue("x", hit->uv.x());
        params->setDoubleValue("y", hit->uv.y());
    }
    ztFireBindingList(_upBindings, params.get());
}

bool TouchPickCallback::hover(const osg::Vec2d&, const HitInfo& hit)
{
    if (!ztAnyBindingEnabled(_hoverBindings)) return false;
    ZTSharedPtr<ZTPropertyNode> params = positionNode(hit.uv.x(), hit.uv.y());
    ztFireBindingList(_hoverBindings, params.get());
    return true;
}

// ---------------------------------------------------------------------------

ZTKnobSliderAnimation::ZTKnobSliderAnimation(ZTAnimationData& data, const char* valueSuffix) : ZTPickAnimation(data)
{
    // Centre and axis are read before any object is wrapped, because createPickGroup() copies them
    // into each transform. The suffix picks the unit of the value: "-deg" for knobs, "-m" for
    // sliders.
    readRotationCenterAndAxis(data.node, _center, _axis, data, "center", "axis");
    _value = readControlValue(config(), modelRoot(), valueSuffix);
}

void ZTKnobSliderAnimation::attachPickCallbacks(ZTSceneUserData* userData, osg::Group*)
{
    // One callback covers both directions, the wheel and dragging, so no separate "action"
    // callbacks are made as for a plain pick.
    userData->setPickCallback(new KnobSliderPickCallback(config(), modelRoot(), _condition));
}

// Nested wrappers add up their motion: two knob transforms at 30 degrees turn the object by 60.
// Without an axis, or with a constant value of 0, there is nothing to add up, so apply() may stop
// at the first match.
bool ZTKnobSliderAnimation::isDuplicationHarmless() const
{
    return _axis == osg::Vec3d() || (_value->isConst() && _value->getValue() == 0);
}

ZTKnobAnimation::ZTKnobAnimation(ZTAnimationData& data) : ZTKnobSliderAnimation(data, "-deg") {}

// The transform itself serves as the pick group, so the drawn object and its highlight turn
// together. The parent takes ownership.
osg::Group* ZTKnobAnimation::createPickGroup(osg::Group& parent)
{
    ZTRotateTransform* transform = new ZTRotateTransform;
    // The callback shares the animation's value and condition, so several wrapped objects follow
    // the same expression.
    transform->setUpdateCallback(new UpdateCallback(_value, _condition));
    transform->setCenter(_center);
    transform->setAxis(_axis);
    parent.addChild(transform);
    return transform;
}

ZTKnobAnimation::UpdateCallback::UpdateCallback(const ZTSharedPtr<ZTExpression<double>>& value,
                                                const ZTSharedPtr<ZTCondition>& condition)
    : _value(value), _condition(condition)
{
    setName("ZTKnobAnimation::UpdateCallback");
}

void ZTKnobAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // While the condition fails, the knob keeps the angle it was last given.
    if (!conditionHolds(_condition)) return;
    // The value is in degrees and the transform takes radians, so 90 becomes about 1.571.
    if (auto* transform = dynamic_cast<ZTRotateTransform*>(node))
        transform->setAngle(_value->getValue() * zentor::PI / 180);
    traverse(node, nv);
}

ZTSliderAnimation::ZTSliderAnimation(ZTAnimationData& data) : ZTKnobSliderAnimation(data, "-m") {}

// Like the knob, but the value is a distance in metres along the axis, so no centre is needed and
// the value is passed on without conversion.
osg::Group* ZTSliderAnimation::createPickGroup(osg::Group& parent)
{
    ZTTranslateTransform* transform = new ZTTranslateTransform;
    transform->setUpdateCallback(new UpdateCallback(_value));
    transform->setAxis(_axis);
    parent.addChild(transform);
    return transform;
}

ZTSliderAnimation::UpdateCallback::UpdateCallback(const ZTSharedPtr<ZTExpression<double>>& value)
    : _value(value)
{
    setName("ZTSliderAnimation::UpdateCallback");
}

void ZTSliderAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (auto* transform = dynamic_cast<ZTTranslateTransform*>(node))
        transform->setValue(_value->getValue());
    traverse(node, nv);
}

ZTTouchAnimation::ZTTouchAnimation(ZTAnimationData& data) : ZTPickAnimation(data) {}

osg::Group* ZTTouchAnimation::createPickGroup(osg::Group& parent)
{
    ZTRotateTransform* transform = new ZTRotateTransform;
    parent.addChild(transform);
    return transform;
}

void ZTTouchAnimation::attachPickCallbacks(ZTSceneUserData* userData, osg::Group*)
{
    TouchPickCallback* last = nullptr;
    for (const auto& action : config()->getChildren("action")) {
        last = new TouchPickCallback(action.get(), modelRoot());
        userData->addPickCallback(last);
    }
    if (const ZTPropertyNode* hovered = config()->getChild("hovered")) {
        // As for a plain pick, hovering without an action needs a callback of its own. Built from
        // an empty element, it lists no touch numbers and so accepts no touch.
        if (!last) {
            ZTSharedPtr<ZTPropertyNode> empty(new ZTPropertyNode);
            last = new TouchPickCallback(empty.get(), modelRoot());
            userData->addPickCallback(last);
        }
        last->setHoverBindings(ztReadBindingList(hovered->getChildren("binding"), modelRoot()));
    }
}
