#include <zentor/bvh/BVHStaticGeometryBuilder.hxx>

#include <algorithm>
#include <cmath>

namespace zentor {

namespace {

using LeafRefList = BVHStaticGeometryBuilder::LeafRefList;

bool isFinite(const ZTVec3<float>& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// Moves every leaf to the front of `below` (centre under the split value on
// the axis) or of `above`, in turn from the front of the list.
void partition(LeafRefList& list, unsigned axis, double split, LeafRefList& below, LeafRefList& above)
{
    while (!list.empty()) {
        LeafRefList& target = list.front().center[axis] < split ? below : above;
        target.splice(target.begin(), list, list.begin());
    }
}

// The leaves of `above` followed by those of `below`, back in the list.
void gather(LeafRefList& list, LeafRefList& below, LeafRefList& above)
{
    list.splice(list.end(), above);
    list.splice(list.end(), below);
}

} // namespace

BVHStaticGeometryBuilder::BVHStaticGeometryBuilder() : _staticData(new BVHStaticData) {}

BVHStaticGeometryBuilder::~BVHStaticGeometryBuilder() = default;

unsigned BVHStaticGeometryBuilder::materialIndex(const BVHMaterial* material)
{
    auto found = _materialMap.find(material);
    if (found != _materialMap.end()) return found->second;
    const unsigned index = _staticData->addMaterial(ZTSharedPtr<const BVHMaterial>(material));
    _materialMap.emplace(material, index);
    return index;
}

void BVHStaticGeometryBuilder::setCurrentMaterial(const BVHMaterial* material)
{
    _currentMaterial = material;
    _currentMaterialIndex = materialIndex(material);
}

unsigned BVHStaticGeometryBuilder::vertexIndex(const ZTVec3<float>& v)
{
    auto found = _vertexMap.find(v);
    if (found != _vertexMap.end()) return found->second;
    const unsigned index = _staticData->addVertex(v);
    _vertexMap.emplace(v, index);
    return index;
}

void BVHStaticGeometryBuilder::addTriangle(const ZTVec3<float>& v1, const ZTVec3<float>& v2,
                                           const ZTVec3<float>& v3)
{
    // A NaN would break the vertex map's order, and an infinite vertex gives
    // a box no split can divide.
    if (!isFinite(v1) || !isFinite(v2) || !isFinite(v3)) return;

    unsigned i[3] = {vertexIndex(v1), vertexIndex(v2), vertexIndex(v3)};
    std::sort(i, i + 3);
    const ZTVec3<unsigned> indices(i[0], i[1], i[2]);
    if (!_triangleSet.insert(indices).second) return;

    ZTSharedPtr<const BVHStaticLeaf> leaf(new BVHStaticTriangle(_currentMaterialIndex, indices));
    LeafRef ref;
    ref.box = leaf->computeBoundingBox(*_staticData);
    ref.center = leaf->computeCenter(*_staticData);
    ref.leaf = std::move(leaf);
    _leafRefList.push_back(std::move(ref));
}

ZTSharedPtr<const BVHStaticNode> BVHStaticGeometryBuilder::buildSubtree(LeafRefList& list) const
{
    if (list.empty()) return nullptr;
    if (list.size() == 1) {
        ZTSharedPtr<const BVHStaticNode> leaf = list.front().leaf;
        list.clear();
        return leaf;
    }

    ZTBoundingBox box;
    for (const LeafRef& ref : list) box.expandBy(ref.box);
    if (box.empty()) {
        list.clear();
        return nullptr;
    }

    const ZTVec3<float> size = box.getMax() - box.getMin();
    unsigned axis;
    if (size.x() >= size.y() && size.x() >= size.z())
        axis = 0;
    else if (size.y() >= size.z())
        axis = 1;
    else
        axis = 2;
    auto splitValue = [&box](unsigned a) {
        return static_cast<double>((box.getMin()[a] + box.getMax()[a]) * 0.5f);
    };

    LeafRefList below, above;
    partition(list, axis, splitValue(axis), below, above);
    if (below.empty() || above.empty()) {
        bool split = false;
        for (unsigned other = 0; other < 3 && !split; ++other) {
            if (other == axis) continue;
            gather(list, below, above);
            partition(list, other, splitValue(other), below, above);
            if (!below.empty() && !above.empty()) {
                axis = other;
                split = true;
            }
        }
        if (!split) {
            // Every centre on one split plane: halve the sorted list.
            gather(list, below, above);
            list.sort([axis](const LeafRef& a, const LeafRef& b) { return a.center[axis] < b.center[axis]; });
            while (!list.empty()) {
                below.splice(below.begin(), list, list.begin());
                if (list.empty()) break;
                above.splice(above.begin(), list, std::prev(list.end()));
            }
        }
    }

    ZTSharedPtr<const BVHStaticNode> first = buildSubtree(below);
    ZTSharedPtr<const BVHStaticNode> second = buildSubtree(above);
    if (!first) return second;
    if (!second) return first;
    return ZTSharedPtr<const BVHStaticNode>(new BVHStaticBinary(axis, first, second, box));
}

} // namespace zentor
