/*
 * Turns elapsed time into progress from 0 to 1, eases it and has the subclass write the resulting
 * value. reset, and through it setTarget, has to run before the first update, which calls init
 * while progress is still zero; the start value is therefore read when a step begins, not when it
 * is created.
 */
#include <zentor/props/PropertyInterpolator.hxx>

#include <cmath>

namespace zentor {

PropertyInterpolator::~PropertyInterpolator() = default;

void PropertyInterpolator::reset(const ZTPropertyNode& target)
{
    _cur_t = 0.0;
    setTarget(target);
}

void PropertyInterpolator::setEasingFunction(EasingFunction easing)
{
    _easing = easing ? easing : &easing::linear;
}

double PropertyInterpolator::update(ZTPropertyNode& property, double dt)
{
    if (_cur_t == 0.0) init(property);

    double surplus;
    double t;
    if (!(_duration > 0.0)) {
        // No time to spend: the step is over at once (dt / 0 would be
        // infinite, or not a number at a time step of 0).
        _cur_t = 1.0;
        t = 1.0;
        surplus = dt > 0.0 ? dt : 0.0;
    } else {
        _cur_t += dt / _duration;
        surplus = _cur_t - 1.0;
        if (surplus > 0.0) _cur_t = 1.0;
        t = _cur_t > 1.0 ? 1.0 : _cur_t;
    }

    write(property, _easing(t));

    _done = _cur_t == 1.0 && (surplus > 0.0 || !(_duration > 0.0));
    if (_cur_t == 1.0) _cur_t = 0.0;
    return surplus;
}

void NumericInterpolator::setTarget(const ZTPropertyNode& target)
{
    _end = target.getDoubleValue();
}

void NumericInterpolator::init(const ZTPropertyNode& property)
{
    // An untyped property has no value to start from, so the difference is 0 and the first write
    // gives the target.
    const double start =
        property.getType() == props::NONE ? _end : property.getDoubleValue();
    _diff = _end - start;
}

void NumericInterpolator::write(ZTPropertyNode& property, double t)
{
    // From 10 to 20 at t 0.25 this gives 12.5, which the integer branch rounds up to 13; at t 1 it
    // is exactly _end.
    const double value = _end - (1.0 - t) * _diff;
    const ZTPropertyType type = property.getType();
    if (type == props::INT || type == props::LONG)
        property.setLongValue(static_cast<long>(std::floor(value + 0.5)));
    else
        property.setDoubleValue(value);
}

} // namespace zentor
