/*
 * Collects references under one mutex and drops them together when a frame event reaches the
 * manager. A static initialiser points the frame-deletion hook here, so objects passed to
 * scheduleFrameDeletion() join the same list. Without frame events the list only grows.
 */
#include <zentor/scene/util/DeletionManager.hxx>

#include <OpenThreads/ScopedLock>
#include <osg/Node>

#include <zentor/scene/util/FrameDeletion.hxx>

namespace zentor {

namespace {

// The code shared with programs that draw nothing schedules its objects
// through the frame-deletion hook: in a program that links this, they come
// here.
void scheduleWithTheManager(osg::Referenced* object) { DeletionManager::instance()->scheduleDeletion(object); }
// The comma expression runs the setter during static initialisation; the constant exists only to
// give that call a place to run.
[[maybe_unused]] const bool frameDeletionHookSet = (setFrameDeletionHook(scheduleWithTheManager), true);

} // namespace

DeletionManager* DeletionManager::instance()
{
    static osg::ref_ptr<DeletionManager> manager = new DeletionManager;
    return manager.get();
}

DeletionManager::~DeletionManager() = default;

void DeletionManager::scheduleDeletion(osg::Referenced* object)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    _staleObjects.push_back(object);
}

bool DeletionManager::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&, osg::Object*,
                             osg::NodeVisitor*)
{
    if (ea.getEventType() == osgGA::GUIEventAdapter::FRAME) {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
        // Objects whose last reference was in the list are destroyed here, while the mutex is
        // still held.
        _staleObjects.clear();
    }
    return false;
}

void DeletionManager::install(osg::Node* node)
{
    if (node) node->addEventCallback(instance());
}

void DeletionManager::uninstall(osg::Node* node)
{
    if (node) node->removeEventCallback(instance());
}

std::size_t DeletionManager::pendingCount()
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_mutex);
    return _staleObjects.size();
}

} // namespace zentor
