// The process-wide uniform factory: one shared osg::Uniform per distinct
// (name, type, value, effect name) asked for by the passes of all effects,
// and the first-in first-out queue of deferred property listeners that wait
// for a property root.
//
//   osg::ref_ptr<osg::Uniform> u = UniformFactoryImpl::instance().getUniform(
//       effect, "ov_diffuse", osg::Uniform::FLOAT_VEC4, valueProp, options);
//   ...first update of an effect geode:
//   UniformFactoryImpl::instance().updateListeners(ZTDataFiles::getPropertyRoot());
//
// The uniform cache and the listener queue each have a mutex of their own:
// getUniform queues listeners while it holds the cache's, and binding the
// queue never holds either while listeners are activated.
//
// Threads: every call may come from any thread (effects are built on the
// loading threads, listeners bound on the update thread).
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <osg/Uniform>
#include <osg/ref_ptr>

class ZTPropertyNode;

namespace zentor {

class ZTReaderWriterOptions;

class Effect;
class DeferredPropertyListener;

struct UniformCacheKey {
    std::string name;
    int type = 0;
    // The literal value, the absolute property path of a bound value, or "0".
    std::string value;
    std::string effectName;

    bool operator<(const UniformCacheKey& rhs) const
    {
        return std::tie(name, type, value, effectName) <
               std::tie(rhs.name, rhs.type, rhs.value, rhs.effectName);
    }
};

class UniformFactoryImpl {
public:
    // Created on first use; lives until the process ends.
    static UniformFactoryImpl& instance();

    // The shared uniform of that name and type carrying the value of
    // valueProp (a constant, an effect parameter or a live property); never
    // null. Its value is set only when it is made. BuilderException when the
    // value cannot be bound (a relative property without a property root, a
    // vector reference without component paths): nothing is cached then.
    osg::ref_ptr<osg::Uniform> getUniform(Effect* effect, const std::string& name,
                                          osg::Uniform::Type type,
                                          const ZTPropertyNode* valueProp,
                                          const ZTReaderWriterOptions* options);

    // Queues a listener until the next updateListeners; null is ignored. The
    // factory owns the listener from here on.
    void addListener(DeferredPropertyListener* listener);

    // Takes every queued listener and activates each, in queue order, with
    // the root. Listeners queued meanwhile wait for the next call. Without a
    // root the queue is kept as it is.
    void updateListeners(ZTPropertyNode* root);

    // Empties the uniform cache (with the effect cache).
    void reset();

    std::size_t queuedListeners() const;
    std::size_t cachedUniforms() const;

private:
    UniformFactoryImpl() = default;

    mutable std::mutex _mutex;
    std::map<UniformCacheKey, osg::ref_ptr<osg::Uniform>> _uniforms;

    mutable std::mutex _listenerMutex;
    std::deque<DeferredPropertyListener*> _queue;
    // Activated listeners stay bound for the rest of the run.
    std::vector<std::unique_ptr<DeferredPropertyListener>> _bound;
};

} // namespace zentor
