// A visitor base that walks the state sets of a scene graph and offers every
// ordinary state attribute to a hook that subclasses override
// (ZTTextureStateAttributeVisitor does the same for texture attributes).
//
// The state set of each drawable of a geode is offered first, then the
// geode's own, then the traversal goes on below the geode; since it reaches
// the drawables as nodes too, a drawable's state set is offered twice.
#pragma once

#include <osg/NodeVisitor>
#include <osg/StateSet>

class ZTStateAttributeVisitor : public osg::NodeVisitor {
public:
    ZTStateAttributeVisitor();
    ~ZTStateAttributeVisitor() override;

    using osg::NodeVisitor::apply;
    void apply(osg::Geode& node) override;
    void apply(osg::Node& node) override;

    // A state set (null is skipped): its attribute list.
    virtual void apply(osg::StateSet* stateSet);
    // Every entry, in the list's order.
    virtual void apply(osg::StateSet::AttributeList& attrList);
    // The hook: one attribute with its override value. Does nothing here.
    virtual void apply(osg::StateSet::RefAttributePair& refAttr);
};
