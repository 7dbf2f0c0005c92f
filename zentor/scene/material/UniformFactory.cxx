/*
 * Hands out shared uniforms and connects their values to properties. getUniform reduces a request
 * to a key, returns the cached uniform on a hit, and otherwise makes one whose value setValue sets
 * or binds. Listeners for live properties are queued by addListener until updateListeners has a
 * property root to activate them with, after which they are kept for good. Cache and queue have
 * separate mutexes; where both are needed, the cache's is taken first.
 */
#include <zentor/scene/material/UniformFactory.hxx>

#include <osg/Vec3f>
#include <osg/Vec4f>

#include <zentor/debug/logstream.hxx>
#include <zentor/scene/material/DeferredPropertyListener.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/EffectParameters.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

using IntSetter = bool (osg::Uniform::*)(int);
using FloatSetter = bool (osg::Uniform::*)(float);
using BoolSetter = bool (osg::Uniform::*)(bool);
using Vec3Setter = bool (osg::Uniform::*)(const osg::Vec3f&);
using Vec4Setter = bool (osg::Uniform::*)(const osg::Vec4f&);

// The value text of the cache key.
std::string valueText(const Effect* effect, const ZTPropertyNode* valueProp, const std::string& name,
                      const ZTReaderWriterOptions* options)
{
    if (!valueProp) return "0";
    // A plain value is keyed by its text, not its number: the strings "1" and "1.0" make two
    // uniforms.
    if (valueProp->nChildren() == 0) return valueProp->getStringValue();
    const ZTPropertyNode* prop = resolveEffectNode(effect, valueProp);
    if (!prop) {
        ZT_LOG(ZT_GL, ZT_DEBUG,
               "Invalid parameter " << valueProp->getName() << " for uniform " << name << " in Effect ");
        return "0";
    }
    // A parameter with children refers to a property, so the path is the key. Uniforms bound to
    // one property are shared whatever it holds at the moment.
    if (prop->nChildren() > 0) return resolveGlobalPropertyPath(prop, options);
    return prop->getStringValue();
}

void setValue(osg::Uniform* uniform, osg::Uniform::Type type, Effect* effect,
              const ZTPropertyNode* valueProp, const ZTReaderWriterOptions* options)
{
    // Samplers and images are bound as int because their value is a unit number. The casts in the
    // cases pick one overload of osg::Uniform::set, whose bare address would be ambiguous.
    switch (type) {
    case osg::Uniform::INT:
    case osg::Uniform::SAMPLER_1D:
    case osg::Uniform::SAMPLER_2D:
    case osg::Uniform::SAMPLER_3D:
    case osg::Uniform::SAMPLER_CUBE:
    case osg::Uniform::SAMPLER_1D_SHADOW:
    case osg::Uniform::SAMPLER_2D_SHADOW:
    case osg::Uniform::IMAGE_1D:
    case osg::Uniform::IMAGE_2D:
    case osg::Uniform::IMAGE_3D:
        bindParameterValue<int>(effect, valueProp, uniform, static_cast<IntSetter>(&osg::Uniform::set),
                                options);
        break;
    case osg::Uniform::FLOAT:
        bindParameterValue<float>(effect, valueProp, uniform,
                                  static_cast<FloatSetter>(&osg::Uniform::set), options);
        break;
    case osg::Uniform::BOOL:
        bindParameterValue<bool>(effect, valueProp, uniform, static_cast<BoolSetter>(&osg::Uniform::set),
                                 options);
        break;
    case osg::Uniform::FLOAT_VEC3:
        bindParameterVector<osg::Vec3f>(effect, valueProp, uniform,
                                        static_cast<Vec3Setter>(&osg::Uniform::set), {"x", "y", "z"},
                                        options);
        break;
    case osg::Uniform::FLOAT_VEC4:
        bindParameterVector<osg::Vec4f>(effect, valueProp, uniform,
                                        static_cast<Vec4Setter>(&osg::Uniform::set),
                                        {"x", "y", "z", "w"}, options);
        break;
    default:
        ZT_LOG(ZT_ALL, ZT_ALERT, "UNKNOWN Uniform type '" << static_cast<int>(type) << "'");
        break;
    }
}

void resetUniformCache() { UniformFactoryImpl::instance().reset(); }

// The uniform cache is emptied together with the effect cache.
struct RegisterCacheClearer {
    // Runs during static initialisation and stores only a function pointer; the factory itself is
    // not created until someone calls instance().
    RegisterCacheClearer() { addEffectCacheClearer(&resetUniformCache); }
} registerCacheClearer;

} // namespace

UniformFactoryImpl& UniformFactoryImpl::instance()
{
    // Never destroyed: bound listeners stay registered on property nodes
    // until the process ends.
    static UniformFactoryImpl* factory = new UniformFactoryImpl;
    return *factory;
}

osg::ref_ptr<osg::Uniform> UniformFactoryImpl::getUniform(Effect* effect, const std::string& name,
                                                          osg::Uniform::Type type,
                                                          const ZTPropertyNode* valueProp,
                                                          const ZTReaderWriterOptions* options)
{
    // Held from lookup to insertion, so two threads asking for the same key cannot both build it.
    // The mutex is not recursive: nothing called from setValue may come back to getUniform, reset
    // or cachedUniforms.
    std::lock_guard<std::mutex> lock(_mutex);
    UniformCacheKey key;
    key.name = name;
    key.type = type;
    key.value = valueText(effect, valueProp, name, options);
    // The effect name is part of the key, so effects of different names do not share a uniform
    // even for equal values. Without an effect the name is empty.
    key.effectName = effect ? effect->getEffectName() : std::string();

    auto found = _uniforms.find(key);
    if (found != _uniforms.end()) return found->second;

    // The number logged is the size the cache is about to reach, 5 when it holds four, and not the
    // uniform's value.
    ZT_LOG(ZT_GL, ZT_DEBUG, "new uniform " << name << " value " << _uniforms.size() + 1);
    osg::ref_ptr<osg::Uniform> uniform = new osg::Uniform;
    uniform->setName(name);
    // The type has to be set before the value, because osg::Uniform::set refuses a value while the
    // type is undefined.
    uniform->setType(type);
    // Cached only once its value is set or bound: a value that throws leaves
    // nothing behind for the next caller to take as valid.
    if (valueProp) setValue(uniform.get(), type, effect, valueProp, options);
    _uniforms.emplace(key, uniform);
    return uniform;
}

void UniformFactoryImpl::addListener(DeferredPropertyListener* listener)
{
    if (!listener) return;
    std::lock_guard<std::mutex> lock(_listenerMutex);
    _queue.push_back(listener);
}

void UniformFactoryImpl::updateListeners(ZTPropertyNode* root)
{
    if (!root) return;
    std::deque<DeferredPropertyListener*> taken;
    {
        std::lock_guard<std::mutex> lock(_listenerMutex);
        // With nothing queued the call ends here, before any allocation.
        if (_queue.empty()) return;
        // The swap empties the queue in one step, so the lock can be dropped before activation. A
        // listener that queues another one while being activated would otherwise block on this
        // same mutex.
        taken.swap(_queue);
    }
    ZT_LOG(ZT_GL, ZT_DEBUG, "Adding " << taken.size() << " listeners for effects.");
    std::vector<std::unique_ptr<DeferredPropertyListener>> activated;
    // With the space reserved, the emplace_back calls below need not grow the vector, so each raw
    // pointer gets its owner without an allocation that might fail.
    activated.reserve(taken.size());
    for (DeferredPropertyListener* listener : taken) {
        activated.emplace_back(listener);
        try {
            // A zt_exception from one listener is logged and the rest still get their turn. The
            // failed listener is kept with the others and is not queued again.
            listener->activate(root);
        } catch (const zt_exception& e) {
            ZT_LOG(ZT_GL, ZT_ALERT, "Could not bind an effect property listener: " << e.getFormattedMessage());
        }
    }
    // Locked again only to append, as another thread may be adding its own batch to _bound.
    std::lock_guard<std::mutex> lock(_listenerMutex);
    for (auto& listener : activated) _bound.push_back(std::move(listener));
}

void UniformFactoryImpl::reset()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Drops only the cache's references: a uniform still held by a pass lives on, and a later
    // request for its key makes a new object. Queued and bound listeners are left alone.
    _uniforms.clear();
}

std::size_t UniformFactoryImpl::queuedListeners() const
{
    std::lock_guard<std::mutex> lock(_listenerMutex);
    // Counts the listeners still waiting, without those already activated.
    return _queue.size();
}

std::size_t UniformFactoryImpl::cachedUniforms() const
{
    // Shares the cache lock with getUniform, so it waits while another thread is building a
    // uniform.
    std::lock_guard<std::mutex> lock(_mutex);
    return _uniforms.size();
}

} // namespace zentor
