// The animation framework: the factory, the common elements, the matching of
// named objects and the group animation.
#include <zentor/scene/model/animation.hxx>

#include <algorithm>
#include <mutex>

#include <osg/CopyOp>
#include <osg/Geode>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/model/AnimationClasses.hxx>
#include <zentor/scene/model/ZTMaterialAnimation.hxx>
#include <zentor/scene/model/ZTPBRAnimation.hxx>
#include <zentor/scene/model/ZTShaderAnimation.hxx>

#include <zentor/scene/model/ZTInteractionAnimation.hxx>
#include <zentor/scene/model/ZTPickAnimation.hxx>
#include <zentor/scene/model/ZTTrackToAnimation.hxx>

// The pointer leads into lineSegments itself and is valid only while that entry stays there; null
// means the name is unknown.
const ZTLineSegment* ZTAnimationData::findLineSegment(const std::string& name) const
{
    auto it = lineSegments.find(name);
    return it == lineSegments.end() ? nullptr : &it->second;
}

namespace {

// The animation object lives only for this call, and its destructor reports objects that were not
// found. The result is true even then: it says that the type was known, not that anything matched.
template <typename T>
bool applyAnimation(ZTAnimationData& data)
{
    T animation(data);
    animation.apply(data.node);
    return true;
}

using Factory = bool (*)(ZTAnimationData&);

// Built once, on first use. Several types may share a class, and "null", "none" and "" all make a
// plain group.
const std::map<std::string, Factory>& animationTypes()
{
    static const std::map<std::string, Factory> types = {
        {"rotate", applyAnimation<ZTRotateAnimation>},
        {"spin", applyAnimation<ZTRotateAnimation>},
        {"scale", applyAnimation<ZTScaleAnimation>},
        {"translate", applyAnimation<ZTTranslateAnimation>},
        {"alpha-test", applyAnimation<ZTAlphaTestAnimation>},
        {"billboard", applyAnimation<ZTBillboardAnimation>},
        {"blend", applyAnimation<ZTBlendAnimation>},
        {"dist-scale", applyAnimation<ZTDistScaleAnimation>},
        {"flash", applyAnimation<ZTFlashAnimation>},
        {"light", applyAnimation<ZTLightAnimation>},
        {"material", applyAnimation<ZTMaterialAnimation>},
        {"pbr", applyAnimation<ZTPBRAnimation>},
        {"shader", applyAnimation<ZTShaderAnimation>},
        {"noshadow", applyAnimation<ZTShadowAnimation>},
        {"range", applyAnimation<ZTRangeAnimation>},
        {"select", applyAnimation<ZTSelectAnimation>},
        {"textranslate", applyAnimation<ZTTexTransformAnimation>},
        {"texrotate", applyAnimation<ZTTexTransformAnimation>},
        {"textrapezoid", applyAnimation<ZTTexTransformAnimation>},
        {"texmultiple", applyAnimation<ZTTexTransformAnimation>},
        {"timed", applyAnimation<ZTTimedAnimation>},
        {"pick", applyAnimation<ZTPickAnimation>},
        {"knob", applyAnimation<ZTKnobAnimation>},
        {"slider", applyAnimation<ZTSliderAnimation>},
        {"touch", applyAnimation<ZTTouchAnimation>},
        {"interaction", applyAnimation<ZTInteractionAnimation>},
        {"locked-track", applyAnimation<ZTTrackToAnimation>},
        {"null", applyAnimation<ZTGroupAnimation>},
        {"none", applyAnimation<ZTGroupAnimation>},
        {"", applyAnimation<ZTGroupAnimation>},
    };
    return types;
}

} // namespace

// A missing type reads as "none" and so makes a group, while an unknown type returns false and
// leaves the scene untouched.
bool ZTAnimation::animate(ZTAnimationData& data)
{
    if (!data.configNode) return false;
    const std::string type = data.configNode->getStringValue("type", "none");
    const auto& types = animationTypes();
    auto it = types.find(type);
    if (it == types.end()) return false;
    return it->second(data);
}

// The config node must not be null; animate checks that before any class is built.
ZTAnimation::ZTAnimation(ZTAnimationData& data)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), _data(&data),
      _configNode(data.configNode), _modelRoot(data.modelRoot)
{
    _name = _configNode->getStringValue("name", "");
    _enableHot = _configNode->getBoolValue("enable-hot", true);
    // An unnamed animation gets its type and its place in the configuration as a name, such as
    // "rotate:" and the location, so _name is never empty afterwards.
    if (_name.empty()) {
        std::string type = _configNode->getStringValue("type", "");
        if (type.empty()) type = "group";
        _name = type + ":" + _configNode->getLocation().asString();
    }
    for (const auto& child : _configNode->getChildren("object-name"))
        _objectNames.push_back(child->getStringValue());
}

// Reports only when object names were given and none of them matched; a single match is enough to
// stay silent. Reads _data, so the data must outlive the animation.
ZTAnimation::~ZTAnimation()
{
    if (_found || _objectNames.empty()) return;
    std::string names;
    for (const std::string& n : _objectNames) {
        if (!names.empty()) names += ", ";
        names += "'" + n + "'";
    }
    zentor::reportFailure(zentor::Error::Misconfigured, zentor::Failure::XMLModelLoad,
                          "Could not find at least one of the following object for animation:" +
                              names,
                          ZTPath(_data->path));
    ZT_LOG(ZT_IO, ZT_DEV_ALERT,
           "Could not find at least one of the following objects for animation: "
               << names << " in file: " << _data->path);
}

// With object names the whole subtree is searched. Without them only a group's direct children are
// taken, through a list holding one empty name, which installMatching reads as matching every
// child.
void ZTAnimation::apply(osg::Node* node)
{
    if (!node) return;
    if (!_objectNames.empty()) {
        node->accept(*this);
        return;
    }
    if (osg::Group* group = node->asGroup()) {
        installMatching(*group, std::vector<std::string>(1));
        return;
    }
    ZT_LOG(ZT_GENERAL, ZT_WARN,
           "Animation '" << _name
                         << "' does not specify any object-name and is not a group node, skipping");
}

void ZTAnimation::apply(osg::Group& group)
{
    // Children come first, so the walk does not descend into an animation group that
    // installMatching adds to this group.
    traverse(group);
    installMatching(group, _objectNames);
}

// Compares addresses, so a node shared by several parents is installed once. The references held
// in _installedNodes keep an address from being reused by another node.
bool ZTAnimation::isInstalled(const osg::Node* node) const
{
    return std::any_of(_installedNodes.begin(), _installedNodes.end(),
                       [node](const osg::ref_ptr<osg::Node>& n) { return n.get() == node; });
}

// Installs each matching child and moves it into the animation group, if there is one. For
// children a, b, c that all match, with the new group G appended, the list goes from a, b, c, G to
// a, b, G, then a, G, then G, which holds c, b, a.
void ZTAnimation::installMatching(osg::Group& group, const std::vector<std::string>& names)
{
    // Held here too: a group attached to nothing (a select without a
    // condition) is released, with the objects moved into it, at the end.
    osg::ref_ptr<osg::Group> animationGroup;
    for (const std::string& name : names) {
        // Runs backwards because removing child i shifts only those after it, which are already
        // done.
        for (int i = int(group.getNumChildren()) - 1; i >= 0; --i) {
            // The reference keeps the child alive while it changes parents.
            osg::ref_ptr<osg::Node> child = group.getChild(unsigned(i));
            // Without the first test an empty name would match the new group and add it to itself.
            if (child == animationGroup || isInstalled(child.get())) continue;
            if (!name.empty() && child->getName() != name) continue;
            install(*child);
            // While createAnimationGroup returns null it is called again for the next match, and
            // the children stay where they are.
            if (!animationGroup) {
                animationGroup = createAnimationGroup(group);
                if (animationGroup && !_name.empty()) animationGroup->setName(_name);
            }
            if (animationGroup) {
                animationGroup->addChild(child.get());
                // Removing by index takes out this very slot even if the child is listed twice.
                // The search by pointer serves when createAnimationGroup has changed the order.
                if (unsigned(i) < group.getNumChildren() && group.getChild(unsigned(i)) == child)
                    group.removeChild(unsigned(i));
                else
                    group.removeChild(child.get());
            }
            _installedNodes.push_back(child);
        }
    }
}

// Changes bit 0 of the node mask and leaves the others: with enable-hot 0x6 becomes 0x7, without
// it 0x7 becomes 0x6.
void ZTAnimation::install(osg::Node& node)
{
    _found = true;
    if (_enableHot)
        node.setNodeMask(node.getNodeMask() | 0x1u);
    else
        node.setNodeMask(node.getNodeMask() & ~0x1u);
}

// Null means that matched objects are not moved under a group of their own.
osg::Group* ZTAnimation::createAnimationGroup(osg::Group&) { return nullptr; }

// Reads the condition anew on each call; an empty pointer means that none is configured.
ZTSharedPtr<ZTCondition> ZTAnimation::getCondition() const
{
    const ZTPropertyNode* condition = _configNode->getChild("condition");
    if (!condition) return {};
    return ztReadCondition(_modelRoot, condition);
}

// One state set is shared by all callers and kept for the life of the program, so a caller must
// not change it. The mutex covers its creation by several loading threads.
osg::StateSet* ZTAnimation::getNormalizeStateSet()
{
    static std::mutex mutex;
    static osg::ref_ptr<osg::StateSet> normalize;
    std::lock_guard<std::mutex> lock(mutex);
    if (!normalize) {
        normalize = new osg::StateSet;
        normalize->setMode(GL_NORMALIZE, osg::StateAttribute::ON);
        normalize->setDataVariance(osg::Object::STATIC);
    }
    return normalize.get();
}

// Attached to the parent at once, which then owns the group behind the plain pointer returned.
osg::Group* ZTGroupAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::Group* group = new osg::Group;
    group->setName(getName());
    parent.addChild(group);
    return group;
}

// ---------------------------------------------------------------------------

ZTAnimation::DrawableCloneVisitor::DrawableCloneVisitor()
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
}

void ZTAnimation::DrawableCloneVisitor::apply(osg::Geode& reached)
{
    osg::ref_ptr<osg::Geode> own = &reached;
    const osg::NodePath& path = getNodePath();
    osg::Group* parent = path.size() >= 2 ? path[path.size() - 2]->asGroup() : nullptr;
    // A geode with other parents is replaced by a shallow copy under this parent only, so that the
    // new drawables do not appear under the others.
    if (parent && reached.getNumParents() > 1) {
        own = static_cast<osg::Geode*>(reached.clone(osg::CopyOp::SHALLOW_COPY));
        parent->replaceChild(&reached, own.get());
    }
    osg::Geode& geode = *own;
    // Textures stay shared, so a cloned drawable does not bring its own copy of them.
    const osg::CopyOp copy(osg::CopyOp::CopyFlags(osg::CopyOp::DEEP_COPY_ALL &
                                                  ~osg::CopyOp::DEEP_COPY_TEXTURES));
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
        osg::Drawable* drawable = geode.getDrawable(i);
        if (!drawable) continue;
        osg::ref_ptr<osg::Drawable> clone =
            static_cast<osg::Drawable*>(drawable->clone(copy));
        geode.setDrawable(i, clone.get());
    }
}

// ---------------------------------------------------------------------------

FindGroupVisitor::FindGroupVisitor(const std::string& name)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), _name(name)
{
    // An empty name is still searched for and matches the first group without a name.
    if (_name.empty()) ZT_LOG(ZT_IO, ZT_DEV_WARN, "FindGroupVisitor: empty name provided");
}

// The first match wins, and the search does not go below it. The same group reached again through
// another parent is no duplicate; a different one with the name is only logged.
void FindGroupVisitor::apply(osg::Group& group)
{
    if (group.getName() != _name) {
        traverse(group);
        return;
    }
    if (!_group)
        _group = &group;
    else if (_group != &group)
        ZT_LOG(ZT_IO, ZT_DEV_WARN, "FindGroupVisitor: name not unique '" << _name << "'");
}
