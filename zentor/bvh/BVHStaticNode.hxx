// The immutable static tree: binary nodes over triangles. Static nodes do not
// know their tables; the tables are passed down with every visit.
#pragma once

#include <utility>

#include <zentor/bvh/BVHStaticData.hxx>
#include <zentor/bvh/BVHVisitor.hxx>
#include <zentor/math/ZTBoundingBox.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

class BVHStaticNode : public ZTReferenced {
public:
    virtual ~BVHStaticNode() = default;
    virtual void accept(BVHVisitor& visitor, const BVHStaticData& data) const = 0;
};

class BVHStaticLeaf : public BVHStaticNode {
public:
    virtual ZTBoundingBox computeBoundingBox(const BVHStaticData& data) const = 0;
    virtual ZTVec3<float> computeCenter(const BVHStaticData& data) const = 0;
};

class BVHStaticTriangle : public BVHStaticLeaf {
public:
    BVHStaticTriangle(unsigned material, const ZTVec3<unsigned>& indices)
        : _indices(indices), _material(material)
    {
    }

    void accept(BVHVisitor& visitor, const BVHStaticData& data) const override
    {
        visitor.apply(*this, data);
    }
    ZTBoundingBox computeBoundingBox(const BVHStaticData& data) const override
    {
        ZTBoundingBox box;
        for (int i = 0; i < 3; ++i) box.expandBy(data.getVertex(_indices[i]));
        return box;
    }
    ZTVec3<float> computeCenter(const BVHStaticData& data) const override
    {
        const ZTVec3<float>& a = data.getVertex(_indices[0]);
        const ZTVec3<float>& b = data.getVertex(_indices[1]);
        const ZTVec3<float>& c = data.getVertex(_indices[2]);
        return a + ((b - a) + (c - a)) * 0.33333334f;
    }

    unsigned getIndex(int i) const { return _indices[i]; }
    unsigned getMaterialIndex() const { return _material; }

private:
    ZTVec3<unsigned> _indices;
    unsigned _material;
};

// An inner node: the leaves whose centre lies below the split on its axis are
// under the first child, the others under the second.
class BVHStaticBinary : public BVHStaticNode {
public:
    BVHStaticBinary(unsigned splitAxis, ZTSharedPtr<const BVHStaticNode> first,
                    ZTSharedPtr<const BVHStaticNode> second, const ZTBoundingBox& box)
        : _splitAxis(splitAxis), _first(std::move(first)), _second(std::move(second)), _box(box)
    {
    }

    void accept(BVHVisitor& visitor, const BVHStaticData& data) const override
    {
        visitor.apply(*this, data);
    }

    unsigned getSplitAxis() const { return _splitAxis; }
    const BVHStaticNode* getLeftChild() const { return _first.get(); }
    const BVHStaticNode* getRightChild() const { return _second.get(); }
    const ZTBoundingBox& getBoundingBox() const { return _box; }

    // The two children, the one on the side of a point first.
    void traverse(BVHVisitor& visitor, const BVHStaticData& data, const ZTVec3<float>& from) const
    {
        if (from[_splitAxis] < _box.getCenter()[_splitAxis]) {
            if (_first) _first->accept(visitor, data);
            if (_second) _second->accept(visitor, data);
        } else {
            if (_second) _second->accept(visitor, data);
            if (_first) _first->accept(visitor, data);
        }
    }

private:
    unsigned _splitAxis;
    ZTSharedPtr<const BVHStaticNode> _first, _second;
    ZTBoundingBox _box;
};

} // namespace zentor
