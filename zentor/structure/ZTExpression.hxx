// Typed expression trees: the small calculator behind animations, conditions,
// input values and bindings.
//
//   ZTSharedPtr<ZTExpression<double>> e(ztReadDoubleExpression(root, config));
//   e = e->simplify();            // once: folds constant subtrees
//   double v = 0;
//   e->eval(v, nullptr);          // every frame
//
// Every node computes a value of one type T (bool, int, float or double) from
// constants, property values, variables of a binding and its operands, which
// have the same T. Nodes are reference counted and may be shared by several
// trees. eval() changes nothing, so a tree may be evaluated from several
// threads at once (except the personality node); simplify() replaces operands
// and must run alone.
//
// Arithmetic: nodes marked "in T" compute in T itself (int arithmetic wraps
// around in 32 bits); the functions (sin, sqrt, pow, ...) compute in double and
// convert back: float by rounding, int by truncation toward zero, with NaN and
// values outside the int range giving -2147483648.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include <zentor/props/props.hxx>
#include <zentor/structure/ZTInterpTable.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace zentor {
namespace expression {

// Result and variable types, in widening order.
enum Type { BOOL = 0, INT, FLOAT, DOUBLE };

template <typename T>
struct TypeTraits;
template <>
struct TypeTraits<bool> {
    static constexpr Type typeTag = BOOL;
};
template <>
struct TypeTraits<int> {
    static constexpr Type typeTag = INT;
};
template <>
struct TypeTraits<float> {
    static constexpr Type typeTag = FLOAT;
};
template <>
struct TypeTraits<double> {
    static constexpr Type typeTag = DOUBLE;
};

// A type code and a value of that type.
struct TypedValue {
    int type = DOUBLE;
    union {
        bool boolVal;
        std::int32_t intVal;
        float floatVal;
        double doubleVal;
    } val{};

    TypedValue() { val.doubleVal = 0.0; }
    explicit TypedValue(bool v) : type(BOOL) { val.boolVal = v; }
    explicit TypedValue(int v) : type(INT) { val.intVal = v; }
    explicit TypedValue(float v) : type(FLOAT) { val.floatVal = v; }
    explicit TypedValue(double v) : type(DOUBLE) { val.doubleVal = v; }

    // The payload read as T, whatever the type code says.
    template <typename T>
    T get() const
    {
        T v;
        std::memcpy(&v, &val, sizeof v);
        return v;
    }
};
using BindingValue = TypedValue;

// The variable values of one evaluation, indexed as the parser's binding
// layout numbered them.
class Binding {
public:
    virtual ~Binding() = default;
    virtual const TypedValue* getBindings() const = 0;
    virtual TypedValue* getBindings() = 0;
    virtual std::size_t getNumBindings() const = 0;
};

template <std::size_t N>
class FixedLengthBinding : public Binding {
public:
    const TypedValue* getBindings() const override { return _values; }
    TypedValue* getBindings() override { return _values; }
    std::size_t getNumBindings() const override { return N; }

private:
    TypedValue _values[N];
};

namespace detail {

// 32-bit int arithmetic that wraps instead of overflowing.
template <typename T>
T add(T a, T b) { return a + b; }
template <typename T>
T sub(T a, T b) { return a - b; }
template <typename T>
T mul(T a, T b) { return a * b; }
template <typename T>
T neg(T a) { return -a; }
template <>
inline int add(int a, int b) { return int(std::uint32_t(a) + std::uint32_t(b)); }
template <>
inline int sub(int a, int b) { return int(std::uint32_t(a) - std::uint32_t(b)); }
template <>
inline int mul(int a, int b) { return int(std::uint32_t(a) * std::uint32_t(b)); }
template <>
inline int neg(int a) { return int(0u - std::uint32_t(a)); }

// Division and remainder; for int, zero divisors give 0 and INT_MIN / -1 wraps
// to INT_MIN (its remainder is 0).
template <typename T>
T div(T a, T b) { return a / b; }
template <>
inline int div(int a, int b)
{
    if (b == 0) return 0;
    if (b == -1) return neg(a);
    return a / b;
}
template <typename T>
T mod(T a, T b);
template <>
inline int mod(int a, int b) { return (b == 0 || b == -1) ? 0 : a % b; }
template <>
inline float mod(float a, float b) { return std::fmod(a, b); }
template <>
inline double mod(double a, double b) { return std::fmod(a, b); }

// The double result of a function brought back to T.
template <typename T>
T fromDouble(double v) { return static_cast<T>(v); }
template <>
inline int fromDouble(double v)
{
    // What the processor's truncating conversion gives for values it cannot
    // represent: the "integer indefinite" -2147483648.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Gives up the pointer's reference without deleting the object: for
// functions that return new nodes for the caller to take the first reference.
template <typename T>
T* unowned(ZTSharedPtr<T>& pointer)
{
    T* raw = pointer.release();
    T::dropReference(raw);
    return raw;
}

template <typename T>
constexpr T lowest() { return std::numeric_limits<T>::lowest(); }
template <typename T>
constexpr T highest() { return std::numeric_limits<T>::max(); }

} // namespace detail
} // namespace expression

// Root of every expression node.
class Expression : public ZTReferenced {
public:
    virtual ~Expression() = default;
    virtual expression::Type getType() const = 0;
};

} // namespace zentor

using ZTDependentProperties = std::set<const ZTPropertyNode*>;

template <typename T>
class ZTExpression : public zentor::Expression {
public:
    using value_type = T;

    zentor::expression::Type getType() const override
    {
        return zentor::expression::TypeTraits<T>::typeTag;
    }
    // Writes the current value; the binding goes unchanged to every operand.
    // Nodes with nothing to compute leave the value as it was.
    virtual void eval(T& value, const zentor::expression::Binding* binding) const = 0;
    virtual bool isConst() const { return false; }
    // The node to use in place of this one: itself, or a new node. The caller
    // keeps the result in a ZTSharedPtr in place of its old reference.
    virtual ZTExpression* simplify();
    virtual zentor::expression::Type getOperandType() const { return getType(); }
    virtual void collectDependentProperties(ZTDependentProperties&) const {}

    // Evaluates into a value-initialised T.
    T getValue(const zentor::expression::Binding* binding = nullptr) const
    {
        T value = T();
        eval(value, binding);
        return value;
    }
};

template <typename T>
class ZTConstExpression : public ZTExpression<T> {
public:
    explicit ZTConstExpression(T value = T()) : _value(value) {}
    void setValue(T value) { _value = value; }
    const T& getValue() const { return _value; }
    void eval(T& value, const zentor::expression::Binding*) const override { value = _value; }
    bool isConst() const override { return true; }

private:
    T _value;
};

template <typename T>
ZTExpression<T>* ZTExpression<T>::simplify()
{
    if (!isConst()) return this;
    return new ZTConstExpression<T>(getValue(nullptr));
}

// The value of a property node (int, float or double accessor).
template <typename T>
class ZTPropertyExpression : public ZTExpression<T> {
public:
    explicit ZTPropertyExpression(ZTPropertyNode* node) : _node(node) {}
    void setPropertyNode(ZTPropertyNode* node) { _node = node; }
    ZTPropertyNode* getPropertyNode() const { return _node.get(); }
    void eval(T& value, const zentor::expression::Binding*) const override
    {
        if (_node) value = _node->getValue<T>();
    }
    void collectDependentProperties(ZTDependentProperties& props) const override
    {
        if (_node) props.insert(_node.get());
    }

private:
    ZTSharedPtr<ZTPropertyNode> _node;
};

template <typename T>
class ZTUnaryExpression : public ZTExpression<T> {
public:
    explicit ZTUnaryExpression(ZTExpression<T>* expression = nullptr) { setOperand(expression); }
    const ZTExpression<T>* getOperand() const { return _expression.get(); }
    ZTExpression<T>* getOperand() { return _expression.get(); }
    void setOperand(ZTExpression<T>* expression)
    {
        _expression = expression ? expression : new ZTConstExpression<T>(T());
    }
    bool isConst() const override { return _expression->isConst(); }
    ZTExpression<T>* simplify() override
    {
        _expression = _expression->simplify();
        return ZTExpression<T>::simplify();
    }
    void collectDependentProperties(ZTDependentProperties& props) const override
    {
        _expression->collectDependentProperties(props);
    }

protected:
    T operandValue(const zentor::expression::Binding* b) const
    {
        T v = T();
        _expression->eval(v, b);
        return v;
    }
    // The simplified operand, dropping this node.
    ZTExpression<T>* simplifiedOperand()
    {
        _expression = _expression->simplify();
        return _expression.get();
    }

private:
    ZTSharedPtr<ZTExpression<T>> _expression;
};

template <typename T>
class ZTBinaryExpression : public ZTExpression<T> {
public:
    ZTBinaryExpression(ZTExpression<T>* first = nullptr, ZTExpression<T>* second = nullptr)
    {
        setOperand(0, first);
        setOperand(1, second);
    }
    const ZTExpression<T>* getOperand(std::size_t i) const { return _expressions[i].get(); }
    ZTExpression<T>* getOperand(std::size_t i) { return _expressions[i].get(); }
    void setOperand(std::size_t i, ZTExpression<T>* expression)
    {
        _expressions[i] = expression ? expression : new ZTConstExpression<T>(T());
    }
    bool isConst() const override
    {
        return _expressions[0]->isConst() && _expressions[1]->isConst();
    }
    ZTExpression<T>* simplify() override
    {
        _expressions[0] = _expressions[0]->simplify();
        _expressions[1] = _expressions[1]->simplify();
        return ZTExpression<T>::simplify();
    }
    void collectDependentProperties(ZTDependentProperties& props) const override
    {
        _expressions[0]->collectDependentProperties(props);
        _expressions[1]->collectDependentProperties(props);
    }

protected:
    void operandValues(T& a, T& b, const zentor::expression::Binding* binding) const
    {
        a = T();
        b = T();
        _expressions[0]->eval(a, binding);
        _expressions[1]->eval(b, binding);
    }

private:
    ZTSharedPtr<ZTExpression<T>> _expressions[2];
};

namespace zentor {

// An expression over a list of operands of type OpType, with a result of type
// T: the base of the n-operand nodes (T = OpType) and of the comparisons and
// conversions of the expression language.
template <typename T, typename OpType>
class GeneralNaryExpression : public ZTExpression<T> {
public:
    GeneralNaryExpression() = default;
    GeneralNaryExpression(ZTExpression<OpType>* first, ZTExpression<OpType>* second)
    {
        addOperand(first);
        addOperand(second);
    }
    // From a range of operands (pointers or shared pointers); null ones are skipped.
    template <typename Iter, typename = std::enable_if_t<
                                 !std::is_convertible<Iter, ZTExpression<OpType>*>::value>>
    GeneralNaryExpression(Iter begin, Iter end)
    {
        for (; begin != end; ++begin) addOperand(rawPointer(*begin));
    }

    expression::Type getOperandType() const override
    {
        return expression::TypeTraits<OpType>::typeTag;
    }
    std::size_t getNumOperands() const { return _expressions.size(); }
    const ZTExpression<OpType>* getOperand(std::size_t i) const { return _expressions[i].get(); }
    ZTExpression<OpType>* getOperand(std::size_t i) { return _expressions[i].get(); }
    // The index of the new operand; -1 (and nothing added) for null.
    int addOperand(ZTExpression<OpType>* expression)
    {
        if (!expression) return -1;
        _expressions.emplace_back(expression);
        return static_cast<int>(_expressions.size() - 1);
    }
    // Asked in order up to the first that is not; an empty list is constant.
    bool isConst() const override
    {
        for (const auto& e : _expressions)
            if (!e->isConst()) return false;
        return true;
    }
    ZTExpression<T>* simplify() override
    {
        for (auto& e : _expressions) e = e->simplify();
        return ZTExpression<T>::simplify();
    }
    // The operands' properties: a comparison depends on what it compares.
    void collectDependentProperties(ZTDependentProperties& props) const override
    {
        for (const auto& e : _expressions) e->collectDependentProperties(props);
    }

protected:
    OpType operandValue(std::size_t i, const expression::Binding* binding) const
    {
        OpType v = OpType();
        _expressions[i]->eval(v, binding);
        return v;
    }
    // std::out_of_range past the end.
    const ZTExpression<OpType>* operandAt(std::size_t i) const { return _expressions.at(i).get(); }

private:
    static ZTExpression<OpType>* rawPointer(ZTExpression<OpType>* p) { return p; }
    static ZTExpression<OpType>* rawPointer(const ZTSharedPtr<ZTExpression<OpType>>& p)
    {
        return p.get();
    }

    std::vector<ZTSharedPtr<ZTExpression<OpType>>> _expressions;
};

} // namespace zentor

template <typename T>
class ZTNaryExpression : public zentor::GeneralNaryExpression<T, T> {
public:
    using zentor::GeneralNaryExpression<T, T>::GeneralNaryExpression;
};

// --- one-operand nodes -------------------------------------------------------

// |v| in T; the int minimum stays itself, NaN stays NaN.
template <typename T>
class ZTAbsExpression : public ZTUnaryExpression<T> {
public:
    using ZTUnaryExpression<T>::ZTUnaryExpression;
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        const T v = this->operandValue(b);
        value = v > T(0) ? v : zentor::expression::detail::neg(v);
    }
};

template <typename T>
class ZTSqrExpression : public ZTUnaryExpression<T> {
public:
    using ZTUnaryExpression<T>::ZTUnaryExpression;
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        const T v = this->operandValue(b);
        value = zentor::expression::detail::mul(v, v);
    }
};

// The operand limited to [clipMin, clipMax]: clipMin wins when clipMin > clipMax;
// NaN passes through.
template <typename T>
class ZTClipExpression : public ZTUnaryExpression<T> {
public:
    explicit ZTClipExpression(ZTExpression<T>* expression = nullptr)
        : ZTUnaryExpression<T>(expression),
          _clipMin(zentor::expression::detail::lowest<T>()),
          _clipMax(zentor::expression::detail::highest<T>())
    {
    }
    ZTClipExpression(ZTExpression<T>* expression, T clipMin, T clipMax)
        : ZTUnaryExpression<T>(expression), _clipMin(clipMin), _clipMax(clipMax)
    {
    }
    void setClipMin(T clipMin) { _clipMin = clipMin; }
    T getClipMin() const { return _clipMin; }
    void setClipMax(T clipMax) { _clipMax = clipMax; }
    T getClipMax() const { return _clipMax; }
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        const T v = this->operandValue(b);
        const T m = (_clipMax < v) ? _clipMax : v;
        value = (_clipMin > m) ? _clipMin : m;
    }
    ZTExpression<T>* simplify() override
    {
        if (_clipMin <= zentor::expression::detail::lowest<T>() &&
            _clipMax >= zentor::expression::detail::highest<T>())
            return this->simplifiedOperand();
        return ZTUnaryExpression<T>::simplify();
    }

private:
    T _clipMin;
    T _clipMax;
};

template <typename T>
class ZTScaleExpression : public ZTUnaryExpression<T> {
public:
    explicit ZTScaleExpression(ZTExpression<T>* expression = nullptr, T scale = T(1))
        : ZTUnaryExpression<T>(expression), _scale(scale)
    {
    }
    void setScale(T scale) { _scale = scale; }
    T getScale() const { return _scale; }
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        value = zentor::expression::detail::mul(this->operandValue(b), _scale);
    }
    ZTExpression<T>* simplify() override
    {
        if (_scale == T(1)) return this->simplifiedOperand();
        return ZTUnaryExpression<T>::simplify();
    }

private:
    T _scale;
};

template <typename T>
class ZTBiasExpression : public ZTUnaryExpression<T> {
public:
    explicit ZTBiasExpression(ZTExpression<T>* expression = nullptr, T bias = T(0))
        : ZTUnaryExpression<T>(expression), _bias(bias)
    {
    }
    void setBias(T bias) { _bias = bias; }
    T getBias() const { return _bias; }
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        value = zentor::expression::detail::add(this->operandValue(b), _bias);
    }
    ZTExpression<T>* simplify() override
    {
        if (_bias == T(0)) return this->simplifiedOperand();
        return ZTUnaryExpression<T>::simplify();
    }

private:
    T _bias;
};

// Steps of `step`; within `scroll` below the next step the value slides
// linearly up to it.
template <typename T>
class ZTStepExpression : public ZTUnaryExpression<T> {
public:
    ZTStepExpression(ZTExpression<T>* expression = nullptr, T step = T(1), T scroll = T(0))
        : ZTUnaryExpression<T>(expression), _step(step), _scroll(scroll)
    {
    }
    void setStep(T step) { _step = step; }
    T getStep() const { return _step; }
    void setScroll(T scroll) { _scroll = scroll; }
    T getScroll() const { return _scroll; }
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        value = apply(this->operandValue(b));
    }

private:
    T apply(T v) const
    {
        const T tiny = std::numeric_limits<T>::min();
        if (_step <= tiny) return v;
        T base = std::floor(v / _step) * _step;
        const T r = std::fmod(v, _step);
        const T e = v <= tiny ? -r : _step - r;
        if (e > tiny && e < _scroll) base += (_scroll - e) / _scroll * _step;
        return base;
    }

    T _step;
    T _scroll;
};

// v × a random scale + a random offset, both drawn anew at each evaluation.
class ZTPersonalityScaleOffsetExpression : public ZTUnaryExpression<double> {
public:
    ZTPersonalityScaleOffsetExpression(ZTExpression<double>* expression, double scaleMin,
                                       double scaleMax, double offsetMin, double offsetMax);
    void eval(double& value, const zentor::expression::Binding* b) const override;
    bool isConst() const override { return false; }
    double getCurrentScale() const { return _currentScale.load(std::memory_order_relaxed); }
    double getCurrentOffset() const { return _currentOffset.load(std::memory_order_relaxed); }

private:
    // Stored whole from whichever thread evaluates (update or cull).
    mutable std::atomic<double> _currentScale;
    double _scaleMin;
    double _scaleMax;
    mutable std::atomic<double> _currentOffset;
    double _offsetMin;
    double _offsetMax;
};

namespace zentor {
namespace expression {
namespace detail {
void logUnknownTableMode(const char* function, int mode);
template <typename T>
constexpr const char* tableEvalName();
template <>
constexpr const char* tableEvalName<int>() { return "ZTInterpTableExpression<int>::eval"; }
template <>
constexpr const char* tableEvalName<float>() { return "ZTInterpTableExpression<float>::eval"; }
template <>
constexpr const char* tableEvalName<double>() { return "ZTInterpTableExpression<double>::eval"; }
} // namespace detail
} // namespace expression
} // namespace zentor

// The operand looked up in a table: mode 0 interpolates, 1 takes the nearest entry.
template <typename T>
class ZTInterpTableExpression : public ZTUnaryExpression<T> {
public:
    enum Mode { INTERPOLATE = 0, NEAREST = 1 };
    ZTInterpTableExpression(ZTExpression<T>* expression, const ZTInterpTable* table,
                            int mode = INTERPOLATE)
        : ZTUnaryExpression<T>(expression), _table(table), _mode(mode)
    {
    }
    void setTable(const ZTInterpTable* table) { _table = table; }
    const ZTInterpTable* getTable() const { return _table.get(); }
    void setMode(int mode) { _mode = mode; }
    int getMode() const { return _mode; }
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        if (!_table) return;
        switch (_mode) {
        case INTERPOLATE:
            value = zentor::expression::detail::fromDouble<T>(
                _table->interpolate(double(this->operandValue(b))));
            break;
        case NEAREST:
            value = zentor::expression::detail::fromDouble<T>(
                _table->nearest(double(this->operandValue(b))));
            break;
        default:
            zentor::expression::detail::logUnknownTableMode(
                zentor::expression::detail::tableEvalName<T>(), _mode);
        }
    }

private:
    ZTSharedPtr<const ZTInterpTable> _table;
    int _mode;
};

// One-operand functions computed in double.
#define ZT_DOUBLE_FUNCTION_EXPRESSION(Name, expr)                                                \
    template <typename T>                                                                          \
    class Name : public ZTUnaryExpression<T> {                                                     \
    public:                                                                                        \
        using ZTUnaryExpression<T>::ZTUnaryExpression;                                             \
        void eval(T& value, const zentor::expression::Binding* b) const override                   \
        {                                                                                          \
            const T v = this->operandValue(b);                                                     \
            value = zentor::expression::detail::fromDouble<T>(expr);                               \
        }                                                                                          \
    };

// acos and asin clamp to [-1, 1] in T before widening; NaN passes the clamp.
#define ZT_CLAMPED(v) double((v) < T(-1) ? T(-1) : ((v) > T(1) ? T(1) : (v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTACosExpression, std::acos(ZT_CLAMPED(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTASinExpression, std::asin(ZT_CLAMPED(v)))
#undef ZT_CLAMPED
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTATanExpression, std::atan(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTCeilExpression, std::ceil(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTCosExpression, std::cos(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTCoshExpression, std::cosh(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTExpExpression, std::exp(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTFloorExpression, std::floor(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTLogExpression, std::log(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTLog10Expression, std::log10(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTSinExpression, std::sin(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTSinhExpression, std::sinh(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTSqrtExpression, std::sqrt(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTTanExpression, std::tan(double(v)))
ZT_DOUBLE_FUNCTION_EXPRESSION(ZTTanhExpression, std::tanh(double(v)))
#undef ZT_DOUBLE_FUNCTION_EXPRESSION

// --- two-operand nodes -------------------------------------------------------

#define ZT_BINARY_EXPRESSION(Name, expr)                                                         \
    template <typename T>                                                                          \
    class Name : public ZTBinaryExpression<T> {                                                    \
    public:                                                                                        \
        using ZTBinaryExpression<T>::ZTBinaryExpression;                                           \
        void eval(T& value, const zentor::expression::Binding* binding) const override             \
        {                                                                                          \
            T a, b;                                                                                \
            this->operandValues(a, b, binding);                                                    \
            value = expr;                                                                          \
        }                                                                                          \
    };

// In T; for int the quotient truncates toward zero and a zero divisor gives 0.
ZT_BINARY_EXPRESSION(ZTDivExpression, zentor::expression::detail::div(a, b))
// Remainder with the sign of a; for int a zero divisor gives 0.
ZT_BINARY_EXPRESSION(ZTModExpression, zentor::expression::detail::mod(a, b))
ZT_BINARY_EXPRESSION(ZTPowExpression,
                     zentor::expression::detail::fromDouble<T>(std::pow(double(a), double(b))))
// a is the ordinate, b the abscissa.
ZT_BINARY_EXPRESSION(ZTAtan2Expression,
                     zentor::expression::detail::fromDouble<T>(std::atan2(double(a), double(b))))
#undef ZT_BINARY_EXPRESSION

// --- operand lists -----------------------------------------------------------

template <typename T>
class ZTSumExpression : public ZTNaryExpression<T> {
public:
    using ZTNaryExpression<T>::ZTNaryExpression;
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        T sum = T(0);
        for (std::size_t i = 0, n = this->getNumOperands(); i < n; ++i)
            sum = zentor::expression::detail::add(sum, this->operandValue(i, b));
        value = sum;
    }
};

// The first operand minus every following one; no operands give 0.
template <typename T>
class ZTDifferenceExpression : public ZTNaryExpression<T> {
public:
    using ZTNaryExpression<T>::ZTNaryExpression;
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        const std::size_t n = this->getNumOperands();
        T result = n ? this->operandValue(0, b) : T(0);
        for (std::size_t i = 1; i < n; ++i)
            result = zentor::expression::detail::sub(result, this->operandValue(i, b));
        value = result;
    }
};

template <typename T>
class ZTProductExpression : public ZTNaryExpression<T> {
public:
    using ZTNaryExpression<T>::ZTNaryExpression;
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        T product = T(1);
        for (std::size_t i = 0, n = this->getNumOperands(); i < n; ++i)
            product = zentor::expression::detail::mul(product, this->operandValue(i, b));
        value = product;
    }
};

// The first operand, then each following one that Keep does not prefer the
// current value to. No operands leave the value as it was (a folded empty
// list gives 0).
template <typename T, typename Keep>
class ZTSelectingExpression : public ZTNaryExpression<T> {
public:
    using ZTNaryExpression<T>::ZTNaryExpression;
    void eval(T& value, const zentor::expression::Binding* b) const override
    {
        const std::size_t n = this->getNumOperands();
        if (!n) return;
        T r = this->operandValue(0, b);
        for (std::size_t i = 1; i < n; ++i) {
            const T x = this->operandValue(i, b);
            r = Keep()(r, x) ? r : x;
        }
        value = r;
    }
};

template <typename T>
class ZTMinExpression : public ZTSelectingExpression<T, std::less<T>> {
public:
    using ZTSelectingExpression<T, std::less<T>>::ZTSelectingExpression;
};

template <typename T>
class ZTMaxExpression : public ZTSelectingExpression<T, std::greater<T>> {
public:
    using ZTSelectingExpression<T, std::greater<T>>::ZTSelectingExpression;
};

// --- readers -----------------------------------------------------------------

namespace zentor {
namespace expression {
class Parser;
}
} // namespace zentor

// Reads an expression tree from a property-list element by its name ("sum",
// "property", "table", ...); element names of its own table first, then those
// of the parser, when one is given. Property paths resolve from inputRoot.
// Logs and returns null when the element cannot be read; the caller takes the
// first reference.
template <typename T>
ZTExpression<T>* ZTReadExpression(ZTPropertyNode* inputRoot, const ZTPropertyNode* expression,
                                  zentor::expression::Parser* parser = nullptr);

ZTExpression<int>* ztReadIntExpression(ZTPropertyNode* inputRoot, const ZTPropertyNode* configNode,
                                       zentor::expression::Parser* parser = nullptr);
ZTExpression<float>* ztReadFloatExpression(ZTPropertyNode* inputRoot,
                                           const ZTPropertyNode* configNode,
                                           zentor::expression::Parser* parser = nullptr);
ZTExpression<double>* ztReadDoubleExpression(ZTPropertyNode* inputRoot,
                                             const ZTPropertyNode* configNode,
                                             zentor::expression::Parser* parser = nullptr);

// Reads a value of T with the standard stream extraction (leading white
// space skipped, stops at the first character that does not fit).
template <typename T>
bool ZTReadValueFromString(const char* text, T& value);
template <typename T>
bool ZTReadValueFromString(const ZTPropertyNode* node, T& value);
