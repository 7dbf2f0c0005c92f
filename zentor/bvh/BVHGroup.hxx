#pragma once

#include <vector>

#include <zentor/bvh/BVHNode.hxx>

namespace zentor {

// A node with children in insertion order; its sphere holds theirs.
class BVHGroup : public BVHNode {
public:
    BVHGroup() = default;
    ~BVHGroup() override;

    void accept(BVHVisitor& visitor) override;
    ZTBoundingSphere computeBoundingSphere() const override;

    // Nothing for null, a child already present, or the group itself or one
    // of its ancestors (no cycles).
    void addChild(const ZTSharedPtr<BVHNode>& child);
    // Nothing for null or a node that is no child.
    void removeChild(const ZTSharedPtr<BVHNode>& child);
    void clear();

    unsigned getNumChildren() const { return static_cast<unsigned>(_children.size()); }
    const ZTSharedPtr<BVHNode>& getChild(unsigned i) const { return _children[i]; }

    // Visits every child.
    void traverse(BVHVisitor& visitor);

private:
    std::vector<ZTSharedPtr<BVHNode>> _children;
};

// A group node with a placement in its parent's frame; its visitors apply the
// transform themselves.
class BVHTransform : public BVHGroup {
public:
    void accept(BVHVisitor& visitor) override;
};

// A group whose children are paged in and out on demand.
class BVHPageNode : public BVHGroup {
public:
    void accept(BVHVisitor& visitor) override;
};

} // namespace zentor
