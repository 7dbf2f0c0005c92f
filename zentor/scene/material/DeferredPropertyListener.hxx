// Listeners that keep effect state in step with live properties.
//
// Effects are built on loader threads long before they meet a property root,
// so the listeners are made in a deferred form: they hold the property paths
// and are queued in the uniform factory (Effect::addDeferredPropertyListener);
// the first update of an effect geode binds every queued listener to the
// model library's property root (UniformFactoryImpl::updateListeners).
//
//   using Listener = effect::ScalarChangeListener<float, osg::Uniform>;
//   UniformFactoryImpl::instance().addListener(
//       new Listener(uniform, &osg::Uniform::set, "/sim/time/elapsed-sec"));
//   ...update traversal: UniformFactoryImpl::instance().updateListeners(root);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTVec3.hxx>
#include <zentor/math/ZTVec4.hxx>
#include <zentor/props/AtomicChangeListener.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {

// A listener whose binding to the property tree is completed later.
class DeferredPropertyListener {
public:
    // Binds the listener to the tree under root. The base does nothing.
    virtual void activate(ZTPropertyNode* root);
    virtual ~DeferredPropertyListener();
};

namespace effect {

// How a double-precision property vector maps onto the single-precision
// vector a scene-graph setter takes.
template <typename V>
struct VectorTraits;

template <>
struct VectorTraits<ZTVec3<double>> {
    static constexpr int size = 3;
    using Single = osg::Vec3f;
};

template <>
struct VectorTraits<ZTVec4<double>> {
    static constexpr int size = 4;
    using Single = osg::Vec4f;
};

template <typename V>
typename VectorTraits<V>::Single toSingle(const V& value)
{
    typename VectorTraits<V>::Single result;
    for (int i = 0; i < VectorTraits<V>::size; ++i) result[i] = static_cast<float>(value[i]);
    return result;
}

// A setter of a scene-graph object bound to its object: applying the functor
// with a value calls the setter on the receiver, which it holds a reference to.
template <typename T, typename Receiver, typename Setter>
class OSGFunctor {
public:
    using value_type = T;

    OSGFunctor(Receiver* receiver, Setter setter) : _receiver(receiver), _setter(setter) {}
    void operator()(const T& value) const { ((*_receiver).*_setter)(value); }
    Receiver* receiver() const { return _receiver.get(); }

private:
    osg::ref_ptr<Receiver> _receiver;
    Setter _setter;
};

template <typename T, typename Receiver, typename Setter>
OSGFunctor<T, Receiver, Setter> makeOSGFunctor(Receiver* receiver, Setter setter)
{
    return OSGFunctor<T, Receiver, Setter>(receiver, setter);
}

// Follows one scalar property (int, float or bool) with a setter of the
// receiver. Pending until activated: then registered on the node at its path
// (created when missing), with an initial notification.
template <typename T, typename Receiver, typename Setter = bool (Receiver::*)(T)>
class ScalarChangeListener : public ZTPropertyChangeListener, public DeferredPropertyListener {
public:
    ScalarChangeListener(Receiver* receiver, Setter setter, const std::string& propName)
        : _receiver(receiver), _setter(setter), _propName(new std::string(propName))
    {
        ZT_LOG(ZT_GL, ZT_DEBUG, "Creating ScalarChangeListener for " << *_propName);
    }

    void valueChanged(ZTPropertyNode* node) override
    {
        ((*_receiver).*_setter)(node->getValue<T>());
    }

    void activate(ZTPropertyNode* root) override
    {
        if (!_propName) return;
        ZT_LOG(ZT_GL, ZT_DEBUG, "Adding change listener to " << *_propName);
        ZTPropertyNode* node = root ? root->getNode(*_propName, true) : nullptr;
        _propName.reset();
        if (node) node->addChangeListener(this, true);
    }

    bool isPending() const { return _propName != nullptr; }
    Receiver* receiver() const { return _receiver.get(); }

private:
    osg::ref_ptr<Receiver> _receiver;
    Setter _setter;
    std::unique_ptr<std::string> _propName;
};

} // namespace effect

// The bound form of a vector listener: watches one node per component and,
// at each flush of the atomic listeners after a change, applies all
// components at once.
template <typename V, typename Func>
class ExtendedPropListener : public AtomicChangeListener {
public:
    static constexpr int size = effect::VectorTraits<V>::size;

    ExtendedPropListener(ZTPropertyNode* parent, const std::vector<std::string>& paths,
                         const Func& func)
        : AtomicChangeListener(parent, paths), _func(func)
    {
    }

    // Sets the receiver from the current component values.
    void apply()
    {
        const std::vector<ZTPropertyNode*>& nodes = watched();
        if (nodes.size() < static_cast<std::size_t>(size)) throw zt_exception("");
        V value;
        for (int i = 0; i < size; ++i) value[i] = nodes[i] ? nodes[i]->getDoubleValue() : 0.0;
        _func(effect::toSingle(value));
    }

protected:
    void valuesChanged() override { apply(); }

private:
    Func _func;
};

namespace effect {

// Follows a three- or four-component vector held in one property per
// component. Pending until activated: then an ExtendedPropListener over the
// component paths carries the binding.
template <typename V, typename Func>
class EffectExtendedPropListener : public DeferredPropertyListener {
public:
    EffectExtendedPropListener(const Func& func, const std::vector<std::string>& paths)
        : _paths(new std::vector<std::string>(paths)), _func(func)
    {
    }

    void activate(ZTPropertyNode* root) override
    {
        if (!_paths || !root) return;
        ZTPropertyNode* parent = _prefix ? root->getNode(*_prefix, true) : root;
        ZTSharedPtr<ExtendedPropListener<V, Func>> listener =
            new ExtendedPropListener<V, Func>(parent, *_paths, _func);
        listener->apply();
        _bound = listener;
        _prefix.reset();
        _paths.reset();
    }

    bool isPending() const { return _paths != nullptr; }
    ExtendedPropListener<V, Func>* bound() const { return _bound.get(); }

private:
    std::unique_ptr<std::string> _prefix;
    std::unique_ptr<std::vector<std::string>> _paths;
    ZTSharedPtr<ExtendedPropListener<V, Func>> _bound;
    Func _func;
};

} // namespace effect
} // namespace zentor
