// Smooth property changes: a subsystem that starts interpolations (or chains
// of them) on request and advances every running one on each update.
//
//   ZTSharedPtr<zentor::PropertyInterpolationMgr> mgr(new zentor::PropertyInterpolationMgr);
//   ZTPropertyNode::setInterpolationMgr(mgr.get());
//   flaps->interpolate("numeric", target, 2.0, "easeInOutSine");
//   ... mgr->update(dt) on every frame ...
//
// Used from the thread that runs the updates; no lock of its own. Each entry
// holds a reference to its property (when the node is reference counted at
// all), so a node being interpolated lives until its interpolation ends or is
// stopped; a node that nobody counts (one on the stack) stays the caller's.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <zentor/props/PropertyInterpolator.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/subsystem_mgr.hxx>

namespace zentor {

class PropertyInterpolationMgr : public ZTSubsystem {
public:
    using InterpolatorFactory = std::function<PropertyInterpolator*()>;

    PropertyInterpolationMgr();
    ~PropertyInterpolationMgr() override;

    void update(double dt) override;

    void addInterpolatorFactory(const std::string& type, InterpolatorFactory factory);
    template <class T>
    void addInterpolatorFactory(const std::string& type)
    {
        addInterpolatorFactory(type, [] { return new T; });
    }
    void addEasingFunction(const std::string& name, EasingFunction function);

    // A configured interpolator, or null for an unknown type or easing.
    PropertyInterpolator* createInterpolator(const std::string& type,
                                             const ZTPropertyNode& target, double duration,
                                             const std::string& easing);

    // Starts (or, with null, stops) the interpolation of the property; a
    // running one is replaced and its chain cut. False for a null property.
    bool interpolate(ZTPropertyNode* prop, PropertyInterpolator* interp);
    bool interpolate(ZTPropertyNode* prop, const std::string& type, const ZTPropertyNode& target,
                     double duration, const std::string& easing);
    // A chain: one step per target, in list order.
    bool interpolate(ZTPropertyNode* prop, const std::string& type, const PropertyList& values,
                     const std::vector<double>& deltas, const std::string& easing);

    // When set, its value replaces the time step of every update.
    void setTimeStepProperty(ZTPropertyNode* node) { _rt_prop = node; }

    // The number of running interpolations.
    std::size_t size() const { return _interpolators.size(); }

private:
    // A counted reference to a node that is counted already; a node with no
    // references is only pointed to, never deleted.
    class PropertyHold {
    public:
        explicit PropertyHold(ZTPropertyNode* node)
            : _node(node), _counted(ZTReferenced::referenceCount(node) > 0)
        {
            if (_counted) ZTReferenced::takeReference(_node);
        }
        PropertyHold(const PropertyHold& other) : _node(other._node), _counted(other._counted)
        {
            if (_counted) ZTReferenced::takeReference(_node);
        }
        PropertyHold& operator=(PropertyHold other) noexcept
        {
            std::swap(_node, other._node);
            std::swap(_counted, other._counted);
            return *this;
        }
        ~PropertyHold()
        {
            if (_counted && ZTReferenced::dropReference(_node) == 0) delete _node;
        }
        ZTPropertyNode* get() const { return _node; }

    private:
        ZTPropertyNode* _node;
        bool _counted;
    };

    struct Entry {
        PropertyHold property;
        ZTSharedPtr<PropertyInterpolator> interpolator;
        unsigned long pass = 0; // the update that advanced it last
    };

    std::vector<Entry>::iterator find(const ZTPropertyNode* prop);

    std::map<std::string, InterpolatorFactory> _interpolator_factories;
    std::map<std::string, EasingFunction> _easing_functions;
    std::vector<Entry> _interpolators;
    ZTSharedPtr<ZTPropertyNode> _rt_prop;
    // Changes of the list, and what changes during an update released.
    unsigned _changes = 0;
    bool _updating = false;
    unsigned long _pass = 0;
    std::vector<Entry> _retired;
};

} // namespace zentor
