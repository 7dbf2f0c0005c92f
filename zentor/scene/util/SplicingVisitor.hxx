// Rebuilds a scene graph copy-on-write. A subclass replaces some nodes; the
// visitor copies only the groups on the paths from those nodes up to the
// root (shallow copies with the new children), shares every untouched
// subgraph between the old and the new graph and keeps shared nodes shared:
// a node reached through several parents is handled once.
//
//   class ReplaceGeodes : public zentor::SplicingVisitor {
//   public:
//       using SplicingVisitor::apply;
//       void apply(osg::Geode& geode) override {
//           if (pushResult(findCopy(&geode))) return;   // seen before
//           pushReplacement(&geode, makeReplacement(geode));
//       }
//   };
//   ReplaceGeodes splicer;
//   root->accept(splicer);
//   osg::ref_ptr<osg::Node> result = splicer.getResult();
//
// A visitor serves one splice on one thread; make a new one for each.
#pragma once

#include <map>
#include <vector>

#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>

namespace zentor {

class SplicingVisitor : public osg::NodeVisitor {
public:
    using NodeList = std::vector<osg::ref_ptr<osg::Node>>;
    using NodeMap = std::map<osg::ref_ptr<osg::Node>, osg::ref_ptr<osg::Node>>;

    SplicingVisitor();
    ~SplicingVisitor() override;

    // Drops every list of the result stack (the record of copies stays).
    void reset() override;

    using osg::NodeVisitor::apply;
    // A leaf is its own result.
    void apply(osg::Node& node) override;
    // A group's result is a recorded one, or the group itself when all its
    // children's results are its children, else a shallow copy of it with
    // those results as children.
    void apply(osg::Group& node) override;

    // Runs the standard traversal below the node into a new list of results
    // and returns that list.
    NodeList traverse(osg::Node& node);

    // The group itself when the list holds exactly its children in order,
    // else copy().
    static osg::Group* copyIfNeeded(osg::Group& node, const NodeList& children);
    // A shallow copy of the group whose children are the nodes of the list.
    static osg::Group* copy(osg::Group& node, const NodeList& children);

    // The recorded result of the node, or null.
    osg::Node* findCopy(osg::Node* node);
    // Appends a non-null node to the current results; returns its argument.
    osg::Node* pushResult(osg::Node* node);
    // Appends the replacement (unless null) and records it for the old node
    // unless that already has a result; returns the replacement.
    osg::Node* pushReplacement(osg::Node* oldNode, osg::Node* replacement);
    // The result for a group: copyIfNeeded(oldNode, children) when newNode
    // is oldNode, else newNode with the children added. Appended and
    // recorded as by pushReplacement.
    osg::Group* recordNewNode(osg::Group* oldNode, osg::Group* newNode, const NodeList& children);
    // Records the copy for the node unless it has a result; true if recorded.
    bool recordCopy(osg::Node* from, osg::Node* to);

    // The result of the splice: null when nothing was pushed at the top, the
    // one node, or a new group holding all of them.
    osg::Node* getResult();
    // The results pushed at the top level.
    const NodeList& getResults() const;

protected:
    std::vector<NodeList> _childStack;
    NodeMap _visited;
};

} // namespace zentor
