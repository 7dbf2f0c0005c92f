/*
 * Edits the property tree, animation list and node graph of a model wrapper, and prints property
 * and node trees as text. addTooltipAnimations writes its new "pick" animations into the wrapper's
 * own property tree, while removePreviewAnimations and extractAnimationEffects edit the lists
 * handed to them. A list read from the wrapper before the tooltips were added therefore lacks the
 * new picks, and one read afterwards loses them again in removePreviewAnimations. The tooltip
 * counter is the one value that lasts between calls, and tooltipMutex guards it.
 */
#include <zentor/scene/model/ModelWrapperPrep.hxx>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>

#include <osg/Group>
#include <osg/Node>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/model/ZTMaterialAnimation.hxx>

namespace zentor {

namespace {

// Numbers the generated tooltips of the whole process run.
int32_t g_tooltipCounter = 0;

// A function-local static is constructed on first use, so no initialisation order matters. The
// mutex is not recursive: code that holds it, such as addTooltipAnimations, must not call
// autoTooltipCount.
std::mutex& tooltipMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string pathForm(const ZTPath& path) { return "Path \"" + path.utf8Str() + "\""; }

std::string tooltipLogText(int32_t counter, const ZTPropertyNode* target);

} // namespace

// Works on the path text and does not look at the disk. "x/Models/Airport/marker.xml" gives
// "x/Models/Airport/marker.ac"; "x/Models/marker.xml" gives nothing, because the directory above
// "Models" is then the one compared.
std::optional<ZTPath> mapRemovedWrapperModel(const ZTPath& path)
{
    if (path.extension() != "xml") return std::nullopt;
    const ZTPath dir = path.dirPath();
    if (dir.dirPath().file() != "Models") return std::nullopt;
    const std::string base = path.fileBase();
    if (base != "marker" && base != "ndb") return std::nullopt;
    return dir / (base + ".ac");
}

bool isPickAnimationType(const ZTPropertyNode* animation)
{
    // A null animation ends up with a type that matches none of the four names, so the answer is
    // false.
    const std::string type = animation ? animation->getStringValue("type") : std::string();
    return type == "pick" || type == "knob" || type == "slider" || type == "touch";
}

int32_t autoTooltipCount()
{
    std::lock_guard<std::mutex> lock(tooltipMutex());
    return g_tooltipCounter;
}

void addTooltipAnimations(const ZTPath& wrapperPath, ZTPropertyNode* wrapperProps, int32_t limit)
{
    // Held for the whole wrapper, logging included, so that raising the counter, building an id
    // from it and lowering it again cannot interleave with another model load.
    std::lock_guard<std::mutex> lock(tooltipMutex());
    // A snapshot taken before the loop, so the picks added below are not visited themselves. A
    // null wrapper gives an empty list, which keeps the loop from ever reaching
    // wrapperProps->addChild.
    const PropertyList animations =
        wrapperProps ? wrapperProps->getChildren("animation") : PropertyList();
    ZT_LOG(ZT_INPUT, ZT_BULK,
           "animations.size()=" << animations.size() << " path=" << pathForm(wrapperPath)
                                << " props=" << (wrapperProps ? wrapperProps->getPath() : std::string()));

    // Maps an object name to the pick made for it during this call; picks from earlier calls are
    // not in it.
    std::map<std::string, ZTSharedPtr<ZTPropertyNode>> tooltips;
    for (const auto& animation : animations) {
        if (animation->getStringValue("type") == "pick") continue;
        const PropertyList properties = animation->getChildren("property");
        const PropertyList objectNames = animation->getChildren("object-name");
        if (properties.empty() || objectNames.empty()) continue;
        // A limit of 0 or less means no cap. Past the cap the animation is skipped whole, so it
        // does not extend the label of an earlier pick either.
        if (limit > 0 && g_tooltipCounter > limit) continue;
        ++g_tooltipCounter;
        const std::string tooltipId = "auto-tooltip-" + std::to_string(g_tooltipCounter);

        ZTSharedPtr<ZTPropertyNode> target;
        std::string lastName;
        for (const auto& objectName : objectNames) {
            lastName = objectName->getStringValue();
            auto found = tooltips.find(lastName);
            // An object that already has a pick shares it, and the number taken above is given
            // back. With the counter at 0, a first animation on "Lever" for a/b makes
            // auto-tooltip-1 with the label "Lever: a/b=%s"; a second one on "Lever" for a/c
            // raises the counter to 2, lowers it to 1 and extends the label to "Lever: a/b=%s
            // a/c=%s".
            if (found != tooltips.end()) {
                --g_tooltipCounter;
                target = found->second;
                continue;
            }
            ZTSharedPtr<ZTPropertyNode> pick = wrapperProps->addChild("animation");
            pick->setStringValue("object-name", lastName);
            pick->setStringValue("type", "pick");
            tooltips[lastName] = pick;
            target = pick;
        }

        ZTPropertyNode* binding = target->getNode("hovered/binding", true);
        binding->setStringValue("command", "set-tooltip");
        binding->setStringValue("condition/property", "sim/animation-tooltips");
        // A shared pick keeps the id of the animation that created it.
        if (!binding->hasChild("tooltip-id")) binding->setStringValue("tooltip-id", tooltipId);

        std::string label = binding->getStringValue("label");
        if (label.empty()) label = lastName + ":";
        // Each pass adds one "property" child and one "%s", so the placeholders and the properties
        // stay equal in number and order, also when a later animation extends the label.
        for (const auto& property : properties) {
            label += " ";
            binding->addChild("property")->alias(property.get(), false);
            if (property->isAlias())
                label += property->getAliasTarget()->getPath();
            else
                label += property->getStringValue();
            label += "=%s";
        }
        binding->setStringValue("label", label);

        ZT_LOG(ZT_INPUT, ZT_BULK, tooltipLogText(g_tooltipCounter, target.get()));
    }
    // The figure is the running total of the process, not the number added to this wrapper.
    ZT_LOG(ZT_INPUT, ZT_DEBUG, "auto-tooltips: num_new_animations=" << g_tooltipCounter);
}

namespace {
// Gets the counter as an argument because its caller already holds the lock.
std::string tooltipLogText(int32_t counter, const ZTPropertyNode* target)
{
    std::ostringstream text;
    text << "have added/updated auto-tooltip." << " num_new_animations=" << counter
         << " new_animation=" << static_cast<const void*>(target) << ":\n"
         << "    " << target->getDisplayName() << "=" << target->getStringValue() << "\n";
    for (int i = 0; i < target->nChildren(); ++i)
        printPropertyTree(text, target->getChild(i), "        ");
    return text.str();
}
} // namespace

void removePreviewAnimations(PropertyList& animations)
{
    // remove_if shifts the kept entries forward in their order and erase cuts off the tail. Only
    // the list's references go; the wrapper's property tree keeps the animations.
    animations.erase(std::remove_if(animations.begin(), animations.end(),
                                    [](const ZTSharedPtr<ZTPropertyNode>& animation) {
                                        return isPickAnimationType(animation.get());
                                    }),
                     animations.end());
}

bool removeNamedNode(osg::Group* group, const std::string& name)
{
    if (!group) return false;
    const unsigned n = group->getNumChildren();
    if (n == 0) return false;
    // All direct children are compared before any subtree is searched, so a direct match wins over
    // a deeper one under an earlier child. The group's own name is not compared. Returning right
    // after the removal keeps the stored child count from being used when it is out of date.
    for (unsigned i = 0; i < n; ++i)
        if (group->getChild(i)->getName() == name) {
            group->removeChild(i);
            return true;
        }
    for (unsigned i = 0; i < n; ++i)
        if (osg::Group* child = group->getChild(i)->asGroup())
            if (removeNamedNode(child, name)) return true;
    return false;
}

void extractAnimationEffects(PropertyList& animations, PropertyList& effects)
{
    PropertyList kept;
    kept.reserve(animations.size());
    for (const auto& animation : animations) {
        ZTSharedPtr<ZTPropertyNode> effect;
        bool keep = true;
        if (const ZTPropertyNode* type = animation->getChild("type")) {
            const std::string typeName = type->getStringValue();
            if (typeName == "material") {
                // The animation also stays in the list, unlike a chrome one.
                effect = ZTMaterialAnimation::createEffectProperties(animation.get());
            } else if (typeName == "shader") {
                const ZTPropertyNode* shader = animation->getChild("shader");
                if (shader && shader->getStringValue() == "chrome") {
                    keep = false;
                    // A chrome animation without a texture yields no effect, yet it still leaves
                    // the list.
                    if (const ZTPropertyNode* texture = animation->getChild("texture")) {
                        effect = new ZTPropertyNode;
                        effect->setStringValue("inherits-from", "Effects/chrome");
                        effect->setStringValue("parameters/chrome-texture", texture->getStringValue());
                    }
                }
            }
        }
        if (effect) {
            for (const auto& objectName : animation->getChildren("object-name"))
                effect->addChild("object-name")->setStringValue(objectName->getStringValue());
            effects.push_back(effect);
        }
        if (keep) kept.push_back(animation);
    }
    // The caller's list is replaced only after the loop, which iterates over it.
    animations.swap(kept);
}

std::ostream& printNodeTree(std::ostream& out, const osg::Node* node, const std::string& indent)
{
    if (!node) return out;
    // The stream is set back to decimal after the mask, since std::hex would otherwise stick to
    // the caller's stream.
    out << indent << (node->getName().empty() ? std::string(node->className()) : node->getName())
        << " " << std::hex << node->getNodeMask() << std::dec << " r=" << node->getBound().radius()
        << "\n";
    if (const osg::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            printNodeTree(out, group->getChild(i), indent + "--");
    return out;
}

std::ostream& printPropertyTree(std::ostream& out, const ZTPropertyNode* node,
                                const std::string& indent)
{
    if (!node) return out;
    out << indent << node->getDisplayName() << "=" << node->getStringValue() << "\n";
    for (int i = 0; i < node->nChildren(); ++i)
        printPropertyTree(out, node->getChild(i), indent + "    ");
    return out;
}

} // namespace zentor
