#pragma once

#include <osg/Referenced>
#include <osg/ref_ptr>

namespace zentor {

// A process-wide object deriving from osg::Referenced. The first call of
// instance() creates it (safe against concurrent first calls); it lives
// until the process exits.
template <typename T>
class ReferencedSingleton : public virtual osg::Referenced {
public:
    static T* instance()
    {
        static osg::ref_ptr<T> single = new T;
        return single.get();
    }
};

} // namespace zentor
