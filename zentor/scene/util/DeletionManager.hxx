// Keeps objects alive until the next frame: an object handed to
// scheduleDeletion() from any thread is released at the next frame event the
// manager receives (when it is installed as a node's event callback), or
// when the manager itself goes at process end.
//
//   zentor::DeletionManager::instance()->scheduleDeletion(oldNode.get());
//   oldNode = nullptr;
#pragma once

#include <list>

#include <OpenThreads/Mutex>
#include <osg/ref_ptr>
#include <osgGA/GUIEventHandler>

namespace zentor {

class DeletionManager : public osgGA::GUIEventHandler {
public:
    // The process-wide manager, made on the first call.
    static DeletionManager* instance();

    // Holds a reference to the object until the next frame event.
    void scheduleDeletion(osg::Referenced* object);

    // On a frame event releases every held object. Always false, so other
    // handlers see the event too.
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa, osg::Object* object,
                osg::NodeVisitor* nv) override;
    using osgGA::GUIEventHandler::handle;

    // Adds the manager to the node's event callbacks, and removes it again.
    static void install(osg::Node* node);
    static void uninstall(osg::Node* node);

    // The number of references held.
    std::size_t pendingCount();

protected:
    DeletionManager() = default;
    ~DeletionManager() override;

private:
    OpenThreads::Mutex _mutex;
    std::list<osg::ref_ptr<osg::Referenced>> _staleObjects;
};

} // namespace zentor
