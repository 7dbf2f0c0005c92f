// Steps the XML model reader runs over a wrapper file's description before
// it builds the animations, and its debug printouts:
//
//   mapRemovedWrapperModel   a wrapper that no longer exists -> the AC model beside it
//   addTooltipAnimations     a "pick" animation with a tooltip per property-driven object
//   removePreviewAnimations  drops the interactive animations in preview mode
//   removeNamedNode          takes one node of a name out of a graph
//   extractAnimationEffects  "material" and chrome "shader" animations -> effect trees
//   printNodeTree, printPropertyTree   text dumps for the log
//
// Threads: models load on any thread, several at once. Only the tooltip
// steps share state (one process-wide counter): addTooltipAnimations and
// autoTooltipCount take its lock. The other steps work on what they are
// given alone.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>

namespace osg {
class Group;
class Node;
} // namespace osg

namespace zentor {

// For ".../Models/<dir>/marker.xml" or ".../Models/<dir>/ndb.xml" (exact
// names, exactly one directory below "Models"): the ".ac" file beside it.
std::optional<ZTPath> mapRemovedWrapperModel(const ZTPath& path);

// "pick", "knob", "slider" and "touch".
bool isPickAnimationType(const ZTPropertyNode* animation);

// Adds a "pick" animation with an auto-tooltip to the wrapper for every
// animation that has "property" and "object-name" children. The tooltips are
// numbered by one process-wide counter; with a limit above 0 no tooltip is
// made once the counter exceeds it. One wrapper's steps run under one lock.
void addTooltipAnimations(const ZTPath& wrapperPath, ZTPropertyNode* wrapperProps, int32_t limit);
// The counter's current value (for tests).
int32_t autoTooltipCount();

// Removes the interactive animation types from the list, keeping the order
// of the rest.
void removePreviewAnimations(PropertyList& animations);

// Removes the first direct child named `name`, else searches the child groups
// in order; one node per call. True when a node was removed.
bool removeNamedNode(osg::Group* group, const std::string& name);

// Appends effect trees for "material" animations and for chrome "shader"
// animations (which leave the animation list) to the effect list.
void extractAnimationEffects(PropertyList& animations, PropertyList& effects);

// One line per node: indent, name (its class name when empty), node mask in
// hexadecimal, " r=" and the bounding radius; children indented by "--".
std::ostream& printNodeTree(std::ostream& out, const osg::Node* node, const std::string& indent);
// One line per node: indent, display name, "=", value; children indented by
// four more blanks.
std::ostream& printPropertyTree(std::ostream& out, const ZTPropertyNode* node,
                                const std::string& indent);

} // namespace zentor
