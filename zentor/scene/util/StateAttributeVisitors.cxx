/*
 * Walks a scene graph and hands the attributes of the state sets it meets to an overload of
 * apply() that takes one attribute pair. Control narrows step by step through the overloads: node,
 * state set, attribute list, single pair. One visitor does this for texture attributes, passing
 * the texture unit along, the other for the remaining attributes. No record of visited state sets
 * is kept, so a shared one is offered each time it is reached.
 */
#include <zentor/scene/util/ZTStateAttributeVisitor.hxx>
#include <zentor/scene/util/ZTTextureStateAttributeVisitor.hxx>

#include <osg/Drawable>
#include <osg/Geode>

namespace {

// Offers the state set of each drawable of the geode, then the geode's own.
template <class Visitor>
void offerGeodeStateSets(Visitor& visitor, osg::Geode& geode)
{
    // A drawable without a state set passes null on, which apply(osg::StateSet*) accepts.
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
        if (osg::Drawable* drawable = geode.getDrawable(i)) visitor.apply(drawable->getStateSet());
    visitor.apply(geode.getStateSet());
}

} // namespace

// Traversing all children also reaches switched-off children and every level of detail.
ZTTextureStateAttributeVisitor::ZTTextureStateAttributeVisitor()
    : osg::NodeVisitor(osg::NodeVisitor::NODE_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
}

ZTTextureStateAttributeVisitor::~ZTTextureStateAttributeVisitor() = default;

void ZTTextureStateAttributeVisitor::apply(osg::Geode& node)
{
    offerGeodeStateSets(*this, node);
    traverse(node);
}

void ZTTextureStateAttributeVisitor::apply(osg::Node& node)
{
    apply(node.getStateSet());
    traverse(node);
}

void ZTTextureStateAttributeVisitor::apply(osg::StateSet* stateSet)
{
    if (!stateSet) return;
    apply(stateSet->getTextureAttributeList());
}

void ZTTextureStateAttributeVisitor::apply(osg::StateSet::TextureAttributeList& attrList)
{
    // The index in the list is the texture unit. With attributes on units 0 and 2 only, unit 1 has
    // an empty list and leads to no further calls.
    for (std::size_t unit = 0; unit < attrList.size(); ++unit) apply(static_cast<int>(unit), attrList[unit]);
}

void ZTTextureStateAttributeVisitor::apply(int textureUnit, osg::StateSet::AttributeList& refAttrList)
{
    // The pair is passed by reference, so a change made to it lands in the state set itself, for
    // every node sharing it.
    for (auto& entry : refAttrList) apply(textureUnit, entry.second);
}

void ZTTextureStateAttributeVisitor::apply(int, osg::StateSet::RefAttributePair&) {}

ZTStateAttributeVisitor::ZTStateAttributeVisitor()
    : osg::NodeVisitor(osg::NodeVisitor::NODE_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
}

ZTStateAttributeVisitor::~ZTStateAttributeVisitor() = default;

void ZTStateAttributeVisitor::apply(osg::Geode& node)
{
    offerGeodeStateSets(*this, node);
    traverse(node);
}

void ZTStateAttributeVisitor::apply(osg::Node& node)
{
    apply(node.getStateSet());
    traverse(node);
}

void ZTStateAttributeVisitor::apply(osg::StateSet* stateSet)
{
    if (!stateSet) return;
    // This list leaves out texture attributes, which osg::StateSet keeps separately per unit.
    apply(stateSet->getAttributeList());
}

void ZTStateAttributeVisitor::apply(osg::StateSet::AttributeList& attrList)
{
    for (auto& entry : attrList) apply(entry.second);
}

void ZTStateAttributeVisitor::apply(osg::StateSet::RefAttributePair&) {}
