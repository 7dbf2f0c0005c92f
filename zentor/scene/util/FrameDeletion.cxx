/*
 * Passes an object to the registered hook or, while none is set, keeps a reference in a list that
 * lasts until static destruction.
 */
#include <zentor/scene/util/FrameDeletion.hxx>

#include <atomic>
#include <list>
#include <mutex>

#include <osg/Referenced>
#include <osg/ref_ptr>

namespace zentor {

namespace {

// Constant-initialised, so static initialisers of other source files can already store into it.
std::atomic<FrameDeletionHook> frameDeletionHook{nullptr};

} // namespace

void setFrameDeletionHook(FrameDeletionHook hook) { frameDeletionHook.store(hook); }

void scheduleFrameDeletion(osg::Referenced* object)
{
    if (FrameDeletionHook hook = frameDeletionHook.load()) {
        hook(object);
        return;
    }
    static std::mutex mutex;
    static std::list<osg::ref_ptr<osg::Referenced>> held;
    std::lock_guard<std::mutex> lock(mutex);
    held.push_back(object);
}

} // namespace zentor
