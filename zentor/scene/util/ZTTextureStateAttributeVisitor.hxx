// A visitor base that walks the state sets of a scene graph and offers every
// texture attribute, with its texture unit, to a hook that subclasses
// override (ZTStateAttributeVisitor does the same for ordinary attributes).
//
// The state set of each drawable of a geode is offered first, then the
// geode's own, then the traversal goes on below the geode; since it reaches
// the drawables as nodes too, a drawable's state set is offered twice.
#pragma once

#include <osg/NodeVisitor>
#include <osg/StateSet>

class ZTTextureStateAttributeVisitor : public osg::NodeVisitor {
public:
    ZTTextureStateAttributeVisitor();
    ~ZTTextureStateAttributeVisitor() override;

    using osg::NodeVisitor::apply;
    void apply(osg::Geode& node) override;
    void apply(osg::Node& node) override;

    // A state set (null is skipped): its texture attribute lists.
    virtual void apply(osg::StateSet* stateSet);
    // Every texture unit's list, from unit 0 upwards.
    virtual void apply(osg::StateSet::TextureAttributeList& attrList);
    // One unit's attributes, in the list's order.
    virtual void apply(int textureUnit, osg::StateSet::AttributeList& refAttrList);
    // The hook: one texture attribute with its override value. Does nothing here.
    virtual void apply(int textureUnit, osg::StateSet::RefAttributePair& refAttr);
};
