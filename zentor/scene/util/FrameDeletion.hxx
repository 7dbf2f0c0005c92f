// Objects that cull threads may still be reading when they are replaced (the
// old value of an atomically swapped pointer) are released only at the next
// frame. A program that draws hands them to the deletion manager
// (DeletionManager.hxx), which the drawing part of the scene library
// registers here when it is linked. Without it (a program that only queries
// scenery draws no frames) they are held until the process ends, as the
// deletion manager holds them while it is not installed on a node.
//
//   zentor::scheduleFrameDeletion(old.get());
#pragma once

namespace osg {
class Referenced;
}

namespace zentor {

using FrameDeletionHook = void (*)(osg::Referenced* object);

// Where scheduleFrameDeletion sends objects from now on; set once, before
// any object is scheduled (from a static initialiser).
void setFrameDeletionHook(FrameDeletionHook hook);

// Holds a reference to the object until the next frame (or the end of the
// process); the caller may then drop its own. Any thread.
void scheduleFrameDeletion(osg::Referenced* object);

} // namespace zentor
