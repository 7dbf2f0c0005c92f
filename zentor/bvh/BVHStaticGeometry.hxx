#pragma once

#include <zentor/bvh/BVHNode.hxx>
#include <zentor/bvh/BVHStaticData.hxx>
#include <zentor/bvh/BVHStaticNode.hxx>

namespace zentor {

// An immutable static tree with its tables.
class BVHStaticGeometry : public BVHNode {
public:
    BVHStaticGeometry(const ZTSharedPtr<const BVHStaticNode>& root,
                      const ZTSharedPtr<const BVHStaticData>& data)
        : _root(root), _data(data)
    {
    }

    void accept(BVHVisitor& visitor) override;
    // The circumscribed sphere of the tree's box.
    ZTBoundingSphere computeBoundingSphere() const override;

    const BVHStaticNode* getStaticNode() const { return _root.get(); }
    const BVHStaticData* getStaticData() const { return _data.get(); }

private:
    ZTSharedPtr<const BVHStaticNode> _root;
    ZTSharedPtr<const BVHStaticData> _data;
};

} // namespace zentor
