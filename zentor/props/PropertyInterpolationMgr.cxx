/*
 * Keeps a list with one entry per property being interpolated and advances these entries on each
 * update. The interpolate overloads end in the one that takes an interpolator: the others build it
 * through createInterpolator, as one step or as a linked chain, and a null there means stop.
 * Property writes inside update can call back into interpolate, so the two share _updating,
 * _changes and _retired: the first makes interpolate park what it releases, the second tells
 * update that its position in the list may be stale.
 */
#include <zentor/props/PropertyInterpolationMgr.hxx>

#include <algorithm>

#include <zentor/debug/logstream.hxx>

namespace zentor {

PropertyInterpolationMgr::PropertyInterpolationMgr()
{
    addInterpolatorFactory<NumericInterpolator>("numeric");
    for (std::size_t i = 0; i < easing_function_count; ++i)
        addEasingFunction(easing_functions[i].name, easing_functions[i].function);
}

PropertyInterpolationMgr::~PropertyInterpolationMgr()
{
    // Another manager may have been installed since, so only this one's own registration is
    // removed.
    if (ZTPropertyNode::getInterpolationMgr() == this) ZTPropertyNode::setInterpolationMgr(nullptr);
}

void PropertyInterpolationMgr::addInterpolatorFactory(const std::string& type,
                                                      InterpolatorFactory factory)
{
    if (_interpolator_factories.count(type))
        ZT_LOG(ZT_GENERAL, ZT_WARN,
               "PropertyInterpolationMgr: replace existing factor for type " << type);
    _interpolator_factories[type] = std::move(factory);
}

void PropertyInterpolationMgr::addEasingFunction(const std::string& name, EasingFunction function)
{
    if (_easing_functions.count(name))
        ZT_LOG(ZT_GENERAL, ZT_WARN,
               "PropertyInterpolationMgr: replace existing easing function " << name);
    _easing_functions[name] = function;
}

PropertyInterpolator* PropertyInterpolationMgr::createInterpolator(const std::string& type,
                                                                   const ZTPropertyNode& target,
                                                                   double duration,
                                                                   const std::string& easing)
{
    const auto factory = _interpolator_factories.find(type);
    if (factory == _interpolator_factories.end()) {
        ZT_LOG(ZT_GENERAL, ZT_WARN,
               "PropertyInterpolationMgr: no factory found for type '" << type << "'");
        return nullptr;
    }
    const auto easingFunction = _easing_functions.find(easing);
    if (easingFunction == _easing_functions.end()) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "PropertyInterpolationMgr: no such easing '" << easing << "'");
        return nullptr;
    }
    // Type and easing are both checked before the factory runs, so an unknown name allocates
    // nothing. The caller gets a raw pointer, which interpolate wraps in a counted one.
    PropertyInterpolator* interp = factory->second();
    if (!interp) return nullptr;
    interp->reset(target);
    interp->setType(type);
    interp->setDuration(duration);
    interp->setEasingFunction(easingFunction->second);
    return interp;
}

std::vector<PropertyInterpolationMgr::Entry>::iterator
PropertyInterpolationMgr::find(const ZTPropertyNode* prop)
{
    return std::find_if(_interpolators.begin(), _interpolators.end(),
                        [prop](const Entry& e) { return e.property.get() == prop; });
}

bool PropertyInterpolationMgr::interpolate(ZTPropertyNode* prop, PropertyInterpolator* interp)
{
    ZTSharedPtr<PropertyInterpolator> held(interp); // released here when not kept
    if (!prop) return false;
    const auto entry = find(prop);
    if (entry != _interpolators.end() && _updating) {
        // Keep the running chain alive until the update that may be inside
        // it has finished.
        _retired.push_back(*entry);
        // setNext(nullptr) below detaches the second step from the first, so it needs a reference
        // of its own; later steps hang on it.
        if (PropertyInterpolator* next = entry->interpolator->getNext())
            _retired.push_back(Entry{entry->property, next});
    }
    ++_changes;
    if (held) {
        if (entry == _interpolators.end()) {
            _interpolators.push_back(Entry{PropertyHold(prop), held});
        } else {
            // The entry keeps its place and its pass stamp, so a replacement for a property
            // already advanced in this pass waits for the next update.
            entry->interpolator->setNext(nullptr);
            entry->interpolator = held;
        }
    } else if (entry != _interpolators.end()) {
        _interpolators.erase(entry);
    }
    return true;
}

bool PropertyInterpolationMgr::interpolate(ZTPropertyNode* prop, const std::string& type,
                                           const ZTPropertyNode& target, double duration,
                                           const std::string& easing)
{
    // An unknown type or easing arrives as null and stops whatever runs on prop; the result is
    // false only for a null prop.
    return interpolate(prop, createInterpolator(type, target, duration, easing));
}

bool PropertyInterpolationMgr::interpolate(ZTPropertyNode* prop, const std::string& type,
                                           const PropertyList& values,
                                           const std::vector<double>& deltas,
                                           const std::string& easing)
{
    if (values.size() != deltas.size())
        ZT_LOG(ZT_GENERAL, ZT_WARN, "interpolate: sizes do not match");
    // The shorter list decides: three values with two deltas make two steps, and an empty list
    // stops the property's interpolation.
    const std::size_t count = std::min(values.size(), deltas.size());

    ZTSharedPtr<PropertyInterpolator> first;
    PropertyInterpolator* last = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        PropertyInterpolator* step = createInterpolator(type, *values[i], deltas[i], easing);
        if (!step) {
            // Type and easing are shared, so this happens at the first step.
            first.reset();
            break;
        }
        if (last) last->setNext(step);
        else first = step;
        last = step;
    }
    return interpolate(prop, first.get());
}

void PropertyInterpolationMgr::update(double dt)
{
    if (_rt_prop) dt = _rt_prop->getDoubleValue();

    // Listeners of the properties may start or stop interpolations while we
    // write: what they release is retired until the end of the update, so
    // the raw pointers below stay valid. Every entry is stamped when its turn
    // comes, so after a change of the list the walk starts over and skips
    // the stamped ones: each running interpolation advances once, and one
    // started meanwhile (also at the end of the list) runs in this update.
    _updating = true;
    // New entries carry stamp 0 and _pass is raised before use, so they count as not yet advanced.
    const unsigned long pass = ++_pass;
    for (std::size_t i = 0; i < _interpolators.size();) {
        if (_interpolators[i].pass == pass) {
            ++i;
            continue;
        }
        _interpolators[i].pass = pass;
        ZTPropertyNode* prop = _interpolators[i].property.get();
        PropertyInterpolator* const started = _interpolators[i].interpolator.get();
        PropertyInterpolator* interp = started;
        const unsigned changes = _changes;
        double s = dt;
        bool finished = false;
        // A positive remainder goes to the next step within this update: with two steps of
        // duration 1 and a dt of 1.25, the first returns 0.25 and the second starts with it. A
        // step without duration reports done, so the chain moves on even at a dt of 0.
        while (true) {
            s = interp->update(*prop, s);
            if (s <= 0.0 && !interp->isDone()) break;
            PropertyInterpolator* next = interp->getNext();
            if (!next) {
                finished = true;
                break;
            }
            interp = next;
        }

        std::vector<Entry>::iterator entry = _interpolators.begin() + static_cast<std::ptrdiff_t>(i);
        if (changes != _changes) {
            // Insertion or erasure may have moved the entries, so the position is looked up again
            // by property.
            entry = find(prop);
            // Stopped or replaced meanwhile: what stands now is left alone.
            const bool untouched = entry != _interpolators.end() &&
                                   entry->interpolator.get() == started;
            if (!untouched) {
                i = 0;
                continue;
            }
            i = 0; // the list moved: walk it again from the start
        } else {
            ++i;
        }
        if (finished) {
            _interpolators.erase(entry);
            // Erasing entry 2 moves entry 3 into its place, so i goes back from 3 to 2; after a
            // restart it is 0 already.
            if (i > 0) --i;
        } else if (interp != started) {
            // Steps already completed are let go here, and the next update begins at the step
            // reached.
            entry->interpolator = interp;
        }
    }
    // Reset before clearing, so that an interpolate call made during the releases does not append
    // to the vector being cleared.
    _updating = false;
    _retired.clear();
}

} // namespace zentor
