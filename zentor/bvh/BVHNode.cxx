/*
 * Keeps the two sides of each parent-child link and the dirty marks of the cached spheres in step.
 * A group holds its children by shared pointer, while a child lists its parents as plain pointers,
 * so adding, removing, clearing and destroying a group must update both. A change marks the group
 * and its ancestors dirty, and the next request for a sphere recomputes it from the children.
 */
#include <zentor/bvh/BVHNode.hxx>

#include <algorithm>

#include <zentor/bvh/BVHGroup.hxx>
#include <zentor/bvh/BVHVisitor.hxx>

namespace zentor {

void BVHNode::invalidateBound()
{
    if (_dirtyBound) return;
    invalidateParentBound();
    _dirtyBound = true;
}

void BVHNode::invalidateParentBound()
{
    for (BVHNode* parent : _parents) parent->invalidateBound();
}

void BVHNode::addParent(BVHNode* parent)
{
    if (std::find(_parents.begin(), _parents.end(), parent) == _parents.end())
        _parents.push_back(parent);
}

void BVHNode::removeParent(BVHNode* parent)
{
    auto it = std::find(_parents.begin(), _parents.end(), parent);
    if (it != _parents.end()) _parents.erase(it);
}

BVHGroup::~BVHGroup()
{
    // A child may outlive the group through another reference and would be left with a dangling
    // parent pointer.
    for (const ZTSharedPtr<BVHNode>& child : _children) child->removeParent(this);
}

void BVHGroup::accept(BVHVisitor& visitor) { visitor.apply(*this); }

ZTBoundingSphere BVHGroup::computeBoundingSphere() const
{
    ZTBoundingSphere sphere;
    // Reading a child's sphere also cleans the child, so a later change below it is not stopped
    // early on its way up to this group.
    for (const ZTSharedPtr<BVHNode>& child : _children) sphere.expandBy(child->getBoundingSphere());
    return sphere;
}

namespace {

// Whether the node is the start node or one of its ancestors.
bool isSelfOrAncestor(const BVHNode* node, const BVHNode* start)
{
    if (node == start) return true;
    for (const BVHNode* parent : start->getParents())
        if (isSelfOrAncestor(node, parent)) return true;
    return false;
}

} // namespace

void BVHGroup::addChild(const ZTSharedPtr<BVHNode>& child)
{
    if (!child || std::find(_children.begin(), _children.end(), child) != _children.end()) return;
    // A cycle would make every bound and visit recurse without end.
    if (isSelfOrAncestor(child.get(), this)) return;
    invalidateBound();
    child->addParent(this);
    _children.push_back(child);
}

void BVHGroup::removeChild(const ZTSharedPtr<BVHNode>& child)
{
    if (!child) return;
    auto it = std::find(_children.begin(), _children.end(), child);
    if (it == _children.end()) return;
    invalidateBound();
    // Unlinked before the erase, which may drop the last reference to the child.
    child->removeParent(this);
    _children.erase(it);
}

void BVHGroup::clear()
{
    for (const ZTSharedPtr<BVHNode>& child : _children) child->removeParent(this);
    _children.clear();
    invalidateBound();
}

void BVHGroup::traverse(BVHVisitor& visitor)
{
    for (const ZTSharedPtr<BVHNode>& child : _children) child->accept(visitor);
}

} // namespace zentor
