// The core library's user data on a scene-graph node: the bounding-volume
// tree of the node's geometry, an optional velocity, the pick callbacks and
// the model-file location the node was made from.
#pragma once

#include <cstdint>
#include <vector>

#include <osg/Object>

#include <zentor/bvh/BVHNode.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/props/ZTSourceLocation.hxx>
#include <zentor/scene/util/ZTPickCallback.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace osg {
class Node;
}
namespace osgDB {
class Output;
}

namespace zentor {

class ZTSceneUserData : public osg::Object {
public:
    // The motion of an object, shared between copies of its user data.
    struct Velocity : public ZTReferenced {
        ZTVec3<double> linear;
        ZTVec3<double> angular;
        double referenceTime = 0.0;
        std::uint32_t id = 0;
    };

    ZTSceneUserData() = default;
    // Shares the tree, the velocity and the pick callbacks whatever the copy
    // flags say; copies the location.
    ZTSceneUserData(const ZTSceneUserData& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    META_Object(zentor, ZTSceneUserData)

    // The node's user data when it is a ZTSceneUserData, else null (also for
    // a null node).
    static ZTSceneUserData* find(osg::Node* node);
    static const ZTSceneUserData* find(const osg::Node* node);
    // The node's ZTSceneUserData, made and set first when the node has none;
    // user data of another type is replaced. The node must not be null.
    static ZTSceneUserData* getOrCreate(osg::Node* node);

    BVHNode* getBVHNode() const { return _bvhNode.get(); }
    void setBVHNode(BVHNode* node) { _bvhNode = node; }

    Velocity* getVelocity() const { return _velocity.get(); }
    void setVelocity(Velocity* velocity) { _velocity = velocity; }

    unsigned getNumPickCallbacks() const { return static_cast<unsigned>(_pickCallbacks.size()); }
    // Null when the index is not below the count.
    ZTPickCallback* getPickCallback(unsigned i) const
    {
        return i < _pickCallbacks.size() ? _pickCallbacks[i].get() : nullptr;
    }
    // Appends; null is ignored.
    void addPickCallback(ZTPickCallback* callback);
    // Replaces all callbacks by this one; null leaves the list empty.
    void setPickCallback(ZTPickCallback* callback);

    const ZTSourceLocation& getLocation() const { return _location; }
    void setLocation(const ZTSourceLocation& location) { _location = location; }

    // Writes the record's fields in the .osg text format; always true.
    static bool writeText(const osg::Object& object, osgDB::Output& fw);

protected:
    ~ZTSceneUserData() override;

private:
    ZTSharedPtr<BVHNode> _bvhNode;
    ZTSharedPtr<Velocity> _velocity;
    std::vector<ZTSharedPtr<ZTPickCallback>> _pickCallbacks;
    ZTSourceLocation _location;
};

} // namespace zentor
