#pragma once

#include <zentor/props/props.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

// The ground properties of a surface.
class BVHMaterial : public ZTReferenced {
public:
    BVHMaterial() = default;
    virtual ~BVHMaterial() = default;

    // The current solidness: the solid property's value when one is set,
    // else the solid flag.
    bool get_solid() const
    {
        return _solidFromProperty && _solidProperty ? _solidProperty->getBoolValue() : _solid;
    }
    void set_solid(bool solid) { _solid = solid; }
    // A property node whose boolean value decides the solidness from now on
    // (read on every call); null goes back to the solid flag.
    void set_solid_property(const ZTSharedPtr<ZTPropertyNode>& property)
    {
        _solidProperty = property;
        _solidFromProperty = static_cast<bool>(_solidProperty);
    }
    const ZTSharedPtr<ZTPropertyNode>& get_solid_property() const { return _solidProperty; }
    bool is_solid_from_property() const { return _solidFromProperty; }

    double get_friction_factor() const { return _frictionFactor; }
    void set_friction_factor(double v) { _frictionFactor = v; }
    double get_rolling_friction() const { return _rollingFriction; }
    void set_rolling_friction(double v) { _rollingFriction = v; }
    double get_bumpiness() const { return _bumpiness; }
    void set_bumpiness(double v) { _bumpiness = v; }
    double get_load_resistance() const { return _loadResistance; }
    void set_load_resistance(double v) { _loadResistance = v; }

protected:
    bool _solid = true;
    double _frictionFactor = 1.0;
    double _rollingFriction = 0.02;
    double _bumpiness = 0.0;
    double _loadResistance = 1e30;
    ZTSharedPtr<ZTPropertyNode> _solidProperty;
    bool _solidFromProperty = false;
};

} // namespace zentor
