/*
 * Builds numbers from property-tree descriptions and works them out afresh at each get_value call.
 * ztReadValue picks one source, an expression, a property or a constant, and nests further Values
 * for scale, offset and limits, so each of these can itself be live. get_value reads the source
 * and applies the modifiers in a fixed order, with PeriodicalValue doing the wrapping. When the
 * property's path is itself held in a property, the Value listens to that node and looks its
 * target up again on a change. VecInputValue bundles one Value per colour component.
 */
#include <zentor/misc/inputvalue.hxx>

#include <cfloat>
#include <cmath>
#include <locale>
#include <sstream>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>

namespace zentor {
namespace {

// A number at the start of the text (white space skipped, the rest ignored).
bool leadingNumber(const std::string& text, double& value)
{
    std::istringstream in(text);
    // The classic locale fixes '.' as the decimal point, whatever the program's global locale
    // says.
    in.imbue(std::locale::classic());
    double read = 0.0;
    in >> read;
    if (in.fail()) return false;
    value = read;
    return true;
}

const char* const componentNames[4][2] = {{"r", "red"}, {"g", "green"}, {"b", "blue"},
                                          {"a", "alpha"}};

ZTSharedPtr<Value> readComponent(ZTPropertyNode* root, const ZTPropertyNode* node, int component,
                                 double defaultValue)
{
    if (node) {
        // The short name is tried first, so "r" wins when both "r" and "red" are present.
        for (const char* name : componentNames[component]) {
            if (const ZTPropertyNode* child = node->getChild(name))
                return new Value(root, child, defaultValue, 0.0, 1.0);
        }
    }
    return new Value(defaultValue);
}

} // namespace

// Reading

Value::Value(ZTPropertyNode* root, const ZTPropertyNode* node, double defaultValue,
             double defaultOffset, double defaultScale)
    : _value(defaultValue)
{
    ztReadValue(*this, root, node, defaultValue, defaultOffset, defaultScale);
}

Value::~Value()
{
    // The path node can outlive this object and would otherwise go on notifying a destroyed
    // listener.
    if (_pathNode) _pathNode->removeChangeListener(this);
}

void ztReadValue(Value& value, ZTPropertyNode* root, const ZTPropertyNode* node,
                 double defaultValue, double defaultOffset, double defaultScale)
{
    value._value = defaultValue;
    value._property.reset();
    value._offset.reset();
    value._scale.reset();
    value._min.reset();
    value._max.reset();
    value._periodical.reset();
    if (!node) return;

    // The condition is only stored for getCondition(); get_value does not consult it.
    if (const ZTPropertyNode* n = node->getChild("condition")) value._condition = ztReadCondition(root, n);
    // Scale and offset must be read before the property below, whose seeding evaluates them. The
    // default serves only when the element is there but supplies no value; without the element no
    // scaling takes place.
    if (const ZTPropertyNode* n = node->getChild("scale"))
        value._scale = new Value(root, n, defaultScale, 0.0, 1.0);
    if (const ZTPropertyNode* n = node->getChild("offset"))
        value._offset = new Value(root, n, defaultOffset, 0.0, 1.0);
    if (const ZTPropertyNode* n = node->getChild("max")) value._max = new Value(root, n, 0.0, 0.0, 1.0);
    if (const ZTPropertyNode* n = node->getChild("min")) value._min = new Value(root, n, 0.0, 0.0, 1.0);
    if (const ZTPropertyNode* n = node->getChild("abs")) value._abs = n->getBoolValue();
    if (const ZTPropertyNode* n = node->getChild("period")) value._periodical = new PeriodicalValue(root, n);
    const ZTPropertyNode* valueNode = node->getChild("value");
    if (valueNode) value._value = valueNode->getDoubleValue();

    // The first source found wins, in the order expression, property-path, property, prop, value,
    // plain text. Each branch returns, so later ones are not read.
    if (const ZTPropertyNode* n = node->getChild("expression")) {
        value._expression = ztReadDoubleExpression(root, n->childCount() > 0 ? n->getChild(0) : nullptr);
        return;
    }
    // Without a root there is no tree to take properties from.
    auto nodeAt = [root](const std::string& path) -> ZTPropertyNode* {
        return root ? root->getNode(strutils::strip(path), true) : nullptr;
    };
    if (const ZTPropertyNode* n = node->getChild("property-path")) {
        value._root = root;
        value._pathNode = nodeAt(n->getStringValue());
        // Without a path node the value stays the constant set above.
        if (!value._pathNode) return;
        value._pathNode->addChangeListener(&value, false);
        value.resolvePath();
        return;
    }
    const ZTPropertyNode* prop = node->getChild("property");
    if (!prop) prop = node->getChild("prop");
    if (prop) {
        value._property = nodeAt(prop->getStringValue());
        if (valueNode && value._property) {
            // Seed the property so that it reads back as the given value.
            const double s = value._scale ? value._scale->get_value() : 1.0;
            const double o = value._offset ? value._offset->get_value() : 0.0;
            // This inverts the scale and offset of get_value: for value 10, scale 2 and offset 4
            // it stores 3, and 3 * 2 + 4 reads back as 10. A zero scale cannot be inverted, so 0
            // is stored. Limits and period are left out of the calculation.
            value._property->setDoubleValue(s != 0.0 ? (value._value - o) / s : 0.0);
        }
        return;
    }
    if (valueNode) return;

    const std::string text = node->getStringValue();
    if (text.empty()) return;
    double number = 0.0;
    // Plain text is a constant if it starts with a number, else a property path: "0.5" against
    // "/controls/lighting".
    if (leadingNumber(text, number)) value._value = number;
    else value._property = nodeAt(text);
}

void Value::resolvePath()
{
    const std::string path = strutils::strip(_pathNode->getStringValue());
    // With no property, get_value falls back to the constant _value, so an empty path or a failed
    // lookup still yields a number.
    if (path.empty()) _property.reset();
    else _property = _root ? _root->getNode(path, false) : nullptr;
}

void Value::valueChanged(ZTPropertyNode* node)
{
    if (node == _pathNode.get()) resolvePath();
}

// Evaluation

double Value::get_value() const
{
    double value;
    if (_expression) {
        value = 0.0;
        _expression->eval(value, nullptr);
        if (std::isnan(value))
            ZT_LOG(ZT_GENERAL, ZT_DEV_ALERT, "Value: read NaN from expression");
    } else if (_property) {
        value = _property->getDoubleValue();
        if (std::isnan(value))
            ZT_LOG(ZT_GENERAL, ZT_DEV_ALERT, "Value: read NaN from:" << _property->getPath());
    } else {
        value = _value;
        if (std::isnan(value)) ZT_LOG(ZT_GENERAL, ZT_DEV_ALERT, "Value: value is NaN.");
    }

    // Scaling comes before the offset, and the limits apply to the result of both. With scale 0.04
    // and a maximum of 1, a property at 28 gives 1.12 and is held at 1.
    if (_scale) value *= _scale->get_value();
    if (_offset) value += _offset->get_value();
    // A NaN is logged above but not replaced: comparisons with it are false, so neither limit
    // takes hold.
    if (_min) {
        const double m = _min->get_value();
        if (m > value) value = m;
    }
    // Tested after the minimum, so the maximum wins if the two cross.
    if (_max) {
        const double m = _max->get_value();
        if (m < value) value = m;
    }
    if (_periodical) value = _periodical->normalize(value);
    // The sign goes last, after the wrapping: with a period of -180 to 180, 190 wraps to -170 and
    // comes out as 170.
    return _abs ? std::fabs(value) : value;
}

// Periods

PeriodicalValue::PeriodicalValue(ZTPropertyNode* root, const ZTPropertyNode* node)
{
    const ZTPropertyNode* minNode = node->getChild("min");
    const ZTPropertyNode* maxNode = node->getChild("max");
    // Both ends are set or neither is, so with one tag missing normalize returns its input
    // unchanged.
    if (minNode && maxNode) {
        _min = new Value(root, minNode, 0.0, 0.0, 1.0);
        _max = new Value(root, maxNode, 0.0, 0.0, 1.0);
    } else {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "periodical defined, but no <min> and/or <max> tag. Period ignored.");
    }
}

double PeriodicalValue::normalize(double value) const
{
    if (!isComplete()) return value;
    // The ends are evaluated at each call, so the interval can move with the properties behind it.
    const double hi = _max->get_value();
    const double lo = _min->get_value();
    const double d = hi - lo;
    // Catches an empty or reversed interval before the division by its length.
    if (d < DBL_MIN) return lo;
    // floor rounds downwards, so values below the interval wrap too: in 0 to 360, -10 gives a
    // floor of -1 and becomes 350, while 370 becomes 10.
    const double wrapped = value - std::floor((value - lo) / d) * d;
    // Rounding can land on the excluded upper end: -1e-20 in 0 to 360 wraps to exactly 360, which
    // is turned into 0.
    return (lo >= wrapped || wrapped >= hi) ? lo : wrapped;
}

// Colours

template <typename Vec, int N>
VecInputValue<Vec, N>::VecInputValue(const Vec& value)
{
    for (int i = 0; i < N; ++i) _values[i] = new Value(value[i]);
}

template <typename Vec, int N>
VecInputValue<Vec, N>::VecInputValue(ZTPropertyNode* root, const ZTPropertyNode* node,
                                     const Vec& defaultValue)
{
    // A null node is allowed and makes each component a constant with its default.
    for (int i = 0; i < N; ++i) _values[i] = readComponent(root, node, i, defaultValue[i]);
}

template <typename Vec, int N>
Vec VecInputValue<Vec, N>::get_value() const
{
    Vec result;
    for (int i = 0; i < N; ++i) result[i] = static_cast<float>(_values[i]->get_value());
    return result;
}

// The template bodies exist only here and the header declares these two instances extern, so
// another vector type needs its own line here.
template class VecInputValue<ZTVec3f, 3>;
template class VecInputValue<ZTVec4f, 4>;

} // namespace zentor
