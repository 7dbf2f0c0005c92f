#pragma once

#include <list>
#include <vector>

#include <zentor/bvh/BVHNode.hxx>
#include <zentor/math/ZTMatrix4.hxx>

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

// A group whose children live in a frame of their own: the to-world matrix
// maps child coordinates to the outer ones, the to-local matrix back.
class BVHTransform : public BVHGroup {
public:
    BVHTransform() = default;
    ~BVHTransform() override;

    void accept(BVHVisitor& visitor) override;
    // The children's sphere in the outer coordinates.
    ZTBoundingSphere computeBoundingSphere() const override;

    // Sets one matrix and the other to its inverse. A singular matrix has no
    // inverse: it changes nothing and gives false.
    bool setToWorldTransform(const ZTMatrix4d& toWorld);
    bool setToLocalTransform(const ZTMatrix4d& toLocal);
    // Copies the matrices and scales of another transform.
    void setTransform(const BVHTransform& transform);

    const ZTMatrix4d& getToWorldTransform() const { return _toWorld; }
    const ZTMatrix4d& getToLocalTransform() const { return _toLocal; }
    // The largest length of a unit axis' image under the matrix.
    double getToWorldScale() const { return _toWorldScale; }
    double getToLocalScale() const { return _toLocalScale; }

    ZTVec3<double> ptToWorld(const ZTVec3<double>& p) const { return _toWorld.xformPt(p); }
    ZTVec3<double> vecToWorld(const ZTVec3<double>& v) const { return _toWorld.xformVec(v); }
    ZTVec3<double> ptToLocal(const ZTVec3<double>& p) const { return _toLocal.xformPt(p); }
    ZTVec3<double> vecToLocal(const ZTVec3<double>& v) const { return _toLocal.xformVec(v); }

private:
    ZTMatrix4d _toWorld, _toLocal;
    double _toWorldScale = 1.0, _toLocalScale = 1.0;
};

class BVHPageNode;
class BVHPageRequest;
class BVHPager;

// The used list of a pager, least recently used node first.
using BVHPageNodeList = std::list<ZTSharedPtr<BVHPageNode>>;

// A group whose children are loaded when a traversal needs them and dropped
// when none has for a while. Its bound must not depend on the children, which
// come and go. The pager alone reads and writes the paging fields, on the
// thread that traverses the tree.
class BVHPageNode : public BVHGroup {
public:
    BVHPageNode() = default;
    ~BVHPageNode() override;

    void accept(BVHVisitor& visitor) override;
    ZTBoundingSphere computeBoundingSphere() const override = 0;
    void invalidateBound() override = 0;

    // A new request to load the children, or null when there is nothing to
    // load.
    virtual ZTSharedPtr<BVHPageRequest> newRequest() = 0;

    // The pager's use stamp at the last use (0 before the first).
    unsigned getUseStamp() const { return _useStamp; }
    // Whether the pager has requested the children and not yet expired them.
    bool getRequested() const { return _requested; }
    // Counts the expiries: a request made before the last expiry is stale.
    unsigned getRequestGeneration() const { return _requestGeneration; }

private:
    friend class BVHPager;
    BVHPageNodeList::iterator _pagerEntry;  // valid while requested
    unsigned _useStamp = 0;
    bool _requested = false;
    unsigned _requestGeneration = 0;
};

} // namespace zentor
