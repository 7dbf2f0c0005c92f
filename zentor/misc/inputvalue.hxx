// Input values: numbers that model elements take from their XML description.
// A value is a constant, a property, a property whose path is held in another
// property, or an expression, optionally scaled, offset, clamped, wrapped
// into a period and made positive:
//
//   <intensity>
//     <property>/systems/electrical/outputs/landing-light</property>
//     <scale>0.04</scale>
//     <min>0</min> <max>1</max>
//   </intensity>
//
//   ZTSharedPtr<zentor::Value> v(new zentor::Value(root, config->getChild("intensity")));
//   double now = v->get_value();
//
// Read once, evaluated on demand on the thread that updates the scene.
#pragma once

#include <zentor/math/ZTVec3.hxx>
#include <zentor/math/ZTVec4.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/ZTExpression.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {

class PeriodicalValue;

class Value : public ZTPropertyChangeListener, public ZTReferenced {
public:
    explicit Value(double value = 0.0) : _value(value) {}
    Value(ZTPropertyNode* root, const ZTPropertyNode* node, double defaultValue = 0.0,
          double defaultOffset = 0.0, double defaultScale = 1.0);
    ~Value() override;

    double get_value() const;

    // Resolves the property again when the property holding its path changes.
    void valueChanged(ZTPropertyNode* node) override;

    const ZTCondition* getCondition() const { return _condition.get(); }
    ZTPropertyNode* getProperty() const { return _property.get(); }

private:
    friend void ztReadValue(Value& value, ZTPropertyNode* root, const ZTPropertyNode* node,
                            double defaultValue, double defaultOffset, double defaultScale);
    void resolvePath();

    double _value;
    bool _abs = false;
    ZTSharedPtr<ZTPropertyNode> _property;
    ZTSharedPtr<Value> _offset;
    ZTSharedPtr<Value> _scale;
    ZTSharedPtr<Value> _min;
    ZTSharedPtr<Value> _max;
    ZTSharedPtr<PeriodicalValue> _periodical;
    ZTSharedPtr<ZTCondition> _condition;
    ZTSharedPtr<ZTExpression<double>> _expression;
    ZTSharedPtr<ZTPropertyNode> _pathNode;
    ZTSharedPtr<ZTPropertyNode> _root;
};

// Reads the description into the value (see Value).
void ztReadValue(Value& value, ZTPropertyNode* root, const ZTPropertyNode* node,
                 double defaultValue = 0.0, double defaultOffset = 0.0, double defaultScale = 1.0);

// A wrapping interval [min, max); incomplete without both ends.
class PeriodicalValue : public ZTReferenced {
public:
    PeriodicalValue(ZTPropertyNode* root, const ZTPropertyNode* node);
    bool isComplete() const { return _min && _max; }
    // Wraps the value into the interval (the interval's minimum for an empty one).
    double normalize(double value) const;

private:
    ZTSharedPtr<Value> _min;
    ZTSharedPtr<Value> _max;
};

// Colours: the components under "r"/"red", "g"/"green", "b"/"blue" (and
// "a"/"alpha"), each an input value; missing ones keep their default.
template <typename Vec, int N>
class VecInputValue : public ZTReferenced {
public:
    explicit VecInputValue(const Vec& value = Vec());
    VecInputValue(ZTPropertyNode* root, const ZTPropertyNode* node, const Vec& defaultValue = Vec());
    Vec get_value() const;

private:
    ZTSharedPtr<Value> _values[N];
};

using Vec3InputValue = VecInputValue<ZTVec3f, 3>;
using Vec4InputValue = VecInputValue<ZTVec4f, 4>;
extern template class VecInputValue<ZTVec3f, 3>;
extern template class VecInputValue<ZTVec4f, 4>;

} // namespace zentor
