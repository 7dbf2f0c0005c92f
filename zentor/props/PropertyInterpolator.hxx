// One running step of a property interpolation, with its duration, easing and
// optional successor; NumericInterpolator moves numbers.
#pragma once

#include <string>

#include <zentor/props/easing_functions.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

class PropertyInterpolator : public ZTReferenced {
public:
    virtual ~PropertyInterpolator();

    // Takes the target value from the node.
    virtual void setTarget(const ZTPropertyNode& target) = 0;
    // Captures the starting state from the property.
    virtual void init(const ZTPropertyNode& property) = 0;
    // Writes the value at the eased progress.
    virtual void write(ZTPropertyNode& property, double t) = 0;

    // Restarts the step (position 0) towards a new target.
    void reset(const ZTPropertyNode& target);
    // Null means linear.
    void setEasingFunction(EasingFunction easing);

    // Advances by dt (in units of the duration) and writes the property.
    // Returns the surplus: how far past the end of the step the time went,
    // in units of this step's duration (not positive while it runs). A step
    // of zero duration ends at once, writes its target and hands on the
    // whole dt (0 included).
    double update(ZTPropertyNode& property, double dt);

    const std::string& getType() const { return _type; }
    void setType(const std::string& type) { _type = type; }
    double getDuration() const { return _duration; }
    void setDuration(double duration) { _duration = duration; }
    double getPosition() const { return _cur_t; }
    PropertyInterpolator* getNext() const { return _next.get(); }
    void setNext(PropertyInterpolator* next) { _next = next; }
    // Whether the last update ended the step.
    bool isDone() const { return _done; }

protected:
    std::string _type;
    EasingFunction _easing = &easing::linear;
    ZTSharedPtr<PropertyInterpolator> _next;
    double _duration = 1.0;
    double _cur_t = 0.0;
    bool _done = false;
};

class NumericInterpolator : public PropertyInterpolator {
public:
    void setTarget(const ZTPropertyNode& target) override;
    void init(const ZTPropertyNode& property) override;
    void write(ZTPropertyNode& property, double t) override;

protected:
    double _end = 0.0;
    double _diff = 0.0;
};

} // namespace zentor
