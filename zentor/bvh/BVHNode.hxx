// The dynamic nodes of a bounding-volume hierarchy: every node reports a
// bounding sphere, cached until something below it changes.
#pragma once

#include <vector>

#include <zentor/math/ZTBoundingSphere.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

class BVHVisitor;

class BVHNode : public ZTReferenced {
public:
    BVHNode() = default;
    BVHNode(const BVHNode&) = delete;
    BVHNode& operator=(const BVHNode&) = delete;
    virtual ~BVHNode() = default;

    virtual void accept(BVHVisitor& visitor) = 0;

    // The cached sphere, recomputed first when dirty.
    const ZTBoundingSphere& getBoundingSphere()
    {
        if (_dirtyBound) {
            _boundingSphere = computeBoundingSphere();
            _dirtyBound = false;
        }
        return _boundingSphere;
    }
    virtual ZTBoundingSphere computeBoundingSphere() const = 0;

    // Marks this node and (through them) its ancestors dirty; a node that is
    // already dirty stops the walk, its ancestors being dirty already.
    virtual void invalidateBound();
    void invalidateParentBound();

    bool isBoundDirty() const { return _dirtyBound; }
    const std::vector<BVHNode*>& getParents() const { return _parents; }

protected:
    friend class BVHGroup;
    void addParent(BVHNode* parent);
    void removeParent(BVHNode* parent);

private:
    bool _dirtyBound = true;
    ZTBoundingSphere _boundingSphere;
    std::vector<BVHNode*> _parents;  // not owned
};

} // namespace zentor
