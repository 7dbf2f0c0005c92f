// A node update callback that does its work once and then takes itself off
// the node. Subclasses put the one-time work into doUpdate().
//
//   node->addUpdateCallback(new MyInitCallback);   // MyInitCallback : UpdateOnceCallback
#pragma once

#include <osg/NodeCallback>

namespace zentor {

class UpdateOnceCallback : public osg::NodeCallback {
public:
    UpdateOnceCallback() = default;
    UpdateOnceCallback(const UpdateOnceCallback& other, const osg::CopyOp& copyop)
        : osg::Object(other, copyop), osg::Callback(other, copyop), osg::NodeCallback(other, copyop)
    {
    }
    META_Object(zentor, UpdateOnceCallback);

    // Runs doUpdate, then removes this callback from the node's update
    // callbacks; the callback may be destroyed at the very end of the call.
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    // The one-time work. The base continues the update traversal.
    virtual void doUpdate(osg::Node* node, osg::NodeVisitor* nv);
};

} // namespace zentor
