#include <zentor/scene/util/UpdateOnceCallback.hxx>

#include <osg/Node>
#include <osg/NodeVisitor>

namespace zentor {

void UpdateOnceCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // Removing ourselves from the node may drop the node's reference, the
    // last one: hold our own until the call is done.
    osg::ref_ptr<UpdateOnceCallback> self(this);
    doUpdate(node, nv);
    if (node) node->removeUpdateCallback(this);
}

void UpdateOnceCallback::doUpdate(osg::Node* node, osg::NodeVisitor* nv)
{
    traverse(node, nv);
}

} // namespace zentor
