// Expression readers and the out-of-line parts of the node classes.
#include <zentor/structure/ZTExpression.hxx>

#include <cmath>
#include <locale>
#include <sstream>
#include <string>

#include <zentor/debug/logstream.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/math/ZTRandom.hxx>
#include <zentor/structure/ExpressionParser.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {
namespace expression {
namespace detail {

// The level is checked before the message is put together, so a tree evaluated every frame with
// logging off does not pay for building the string.
void logUnknownTableMode(const char* function, int mode)
{
    // Logged under the evaluating function's name, so log deltas can address it.
    if (ztlog().wouldLog(ZT_IO, ZT_ALERT, __FILE__, __LINE__, function))
        ztlog().log(ZT_IO, ZT_ALERT, __FILE__, __LINE__, function,
                    "ZTInterpTableExpression unknown mode " + std::to_string(mode));
}

} // namespace detail
} // namespace expression
} // namespace zentor

// Until the first evaluation the current scale and offset report their minimums.
ZTPersonalityScaleOffsetExpression::ZTPersonalityScaleOffsetExpression(
    ZTExpression<double>* expression, double scaleMin, double scaleMax, double offsetMin,
    double offsetMax)
    : ZTUnaryExpression<double>(expression), _currentScale(scaleMin), _scaleMin(scaleMin),
      _scaleMax(scaleMax), _currentOffset(offsetMin), _offsetMin(offsetMin), _offsetMax(offsetMax)
{
}

void ZTPersonalityScaleOffsetExpression::eval(double& value,
                                              const zentor::expression::Binding* b) const
{
    // The offset is drawn before the scale; swapping the two lines would give different results
    // from the same random sequence. If both draws were 0.5, a scale range of 1 to 3 and an offset
    // range of 10 to 20 would give 2 and 15, turning an operand of 4 into 23.
    const double offset = _offsetMin + (_offsetMax - _offsetMin) * ztRandom();
    const double scale = _scaleMin + (_scaleMax - _scaleMin) * ztRandom();
    // The two stores are independent, so another thread may read the scale of one evaluation with
    // the offset of another. The result below uses the local values and is therefore consistent in
    // itself.
    _currentOffset.store(offset, std::memory_order_relaxed);
    _currentScale.store(scale, std::memory_order_relaxed);
    value = operandValue(b) * scale + offset;
}

// ---------------------------------------------------------------------------
// Readers

template <typename T>
bool ZTReadValueFromString(const char* text, T& value)
{
    // Null text is read as empty text, which fails the extraction. The classic locale keeps the
    // point as decimal separator, whatever the global locale is.
    std::istringstream in(text ? text : "");
    in.imbue(std::locale::classic());
    // Extraction goes to a local because a failed one can overwrite its target; the caller's value
    // stays unchanged on failure. Trailing text is not an error: "2.7" read as int gives 2.
    T read{};
    in >> read;
    if (in.fail()) {
        ZT_LOG(ZT_IO, ZT_ALERT, "Cannot read string content.");
        return false;
    }
    value = read;
    return true;
}

template <typename T>
bool ZTReadValueFromString(const ZTPropertyNode* node, T& value)
{
    // A missing node fails without a log message, unlike unreadable text.
    if (!node) return false;
    return ZTReadValueFromString<T>(node->getStringValue().c_str(), value);
}

namespace {

using zentor::expression::detail::unowned;

// Pi in each value type: an int expression turns degrees and radians by 3.
static_assert(static_cast<int>(zentor::PI) == 3, "pi as an int");
static_assert(static_cast<float>(zentor::PI) == 3.14159265358979323846f, "pi rounded to float");

void readFailure(const std::string& name)
{
    ZT_LOG(ZT_IO, ZT_ALERT, "Cannot read \"" << name << "\" expression.");
}

// Builds one tree recursively, with the same T at every level. A child that cannot be read makes
// its parent fail too, so partial trees are not returned. Results are raw pointers on which no
// reference is held yet: whoever receives one must put it in a ZTSharedPtr. The root and the
// parser are borrowed and have to outlive the reader.
template <typename T>
class Reader {
public:
    Reader(ZTPropertyNode* inputRoot, zentor::expression::Parser* parser)
        : _inputRoot(inputRoot), _parser(parser)
    {
    }

    ZTExpression<T>* read(const ZTPropertyNode* node);

private:
    ZTExpression<T>* readChild(const ZTPropertyNode* node, int position)
    {
        return read(node->getChild(position));
    }

    template <template <typename> class Node>
    ZTExpression<T>* unary(const ZTPropertyNode* node, const std::string& name)
    {
        if (node->childCount() != 1) return fail(name);
        // The local pointer takes the first reference. The new node adds its own, so the operand
        // survives when the local one goes; on a failure path the local reference is the last and
        // deletes the operand.
        ZTSharedPtr<ZTExpression<T>> operand(readChild(node, 0));
        if (!operand) return fail(name);
        return new Node<T>(operand.get());
    }

    template <template <typename> class Node>
    ZTExpression<T>* binary(const ZTPropertyNode* node, const std::string& name)
    {
        if (node->childCount() != 2) return fail(name);
        // Both children are read before either is checked, so problems in both get logged. If just
        // one fails, the other is released on return.
        ZTSharedPtr<ZTExpression<T>> first(readChild(node, 0));
        ZTSharedPtr<ZTExpression<T>> second(readChild(node, 1));
        if (!first || !second) return fail(name);
        return new Node<T>(first.get(), second.get());
    }

    template <template <typename> class Node>
    ZTExpression<T>* nary(const ZTPropertyNode* node, const std::string& name)
    {
        if (node->childCount() < 1) return fail(name);
        // Owned from the start, so that a failing child further down the list also releases the
        // node and the operands already added.
        ZTSharedPtr<Node<T>> result(new Node<T>);
        for (int i = 0, count = node->childCount(); i < count; ++i) {
            ZTExpression<T>* operand = readChild(node, i);
            // This check is needed because addOperand skips null without complaint: a sum with an
            // unreadable term would otherwise be built without that term.
            if (!operand) return fail(name);
            result->addOperand(operand);
        }
        // Returning the plain pointer while the local still owned the node would delete it on
        // exit; unowned gives up that reference and leaves the node alive.
        return unowned(result);
    }

    ZTExpression<T>* scale(const ZTPropertyNode* node, const std::string& name, T factor)
    {
        if (node->childCount() != 1) return fail(name);
        ZTSharedPtr<ZTExpression<T>> operand(readChild(node, 0));
        if (!operand) return fail(name);
        return new ZTScaleExpression<T>(operand.get(), factor);
    }

    ZTExpression<T>* value(const ZTPropertyNode* node, const std::string& name);
    ZTExpression<T>* property(const ZTPropertyNode* node, const std::string& name);
    ZTExpression<T>* clip(const ZTPropertyNode* node, const std::string& name);
    ZTExpression<T>* table(const ZTPropertyNode* node, const std::string& name);
    ZTExpression<T>* fallback(const ZTPropertyNode* node, const std::string& name);

    static ZTExpression<T>* fail(const std::string& name)
    {
        readFailure(name);
        return nullptr;
    }

    ZTPropertyNode* _inputRoot;
    zentor::expression::Parser* _parser;
};

template <typename T>
ZTExpression<T>* Reader<T>::value(const ZTPropertyNode* node, const std::string& name)
{
    T v{};
    // Text that does not convert fails the whole expression instead of standing in as zero.
    if (!ZTReadValueFromString<T>(node, v)) return fail(name);
    return new ZTConstExpression<T>(v);
}

template <typename T>
ZTExpression<T>* Reader<T>::property(const ZTPropertyNode* node, const std::string& name)
{
    if (!_inputRoot) {
        ZT_LOG(ZT_IO, ZT_ALERT,
               "Cannot read \"" << name << "\" expression.\nNo inputRoot argument given!");
        return nullptr;
    }
    ZTPropertyNode* target = nullptr;
    try {
        // The true flag creates a missing node, so an expression can refer to a property that is
        // set only later.
        target = _inputRoot->getNode(node->getStringValue(), true);
    } catch (const zt_exception& e) {
        ZT_LOG(ZT_IO, ZT_ALERT, "Cannot read \"" << name << "\" expression: " << e.getMessage());
        return nullptr;
    }
    if (!target) return fail(name);
    return new ZTPropertyExpression<T>(target);
}

template <typename T>
ZTExpression<T>* Reader<T>::clip(const ZTPropertyNode* node, const std::string& name)
{
    if (node->childCount() != 3) return fail(name);
    // Each limit starts at the extreme of T, so an unreadable one leaves its side open. With both
    // sides open, simplify() can replace the clip node by its operand.
    T clipMin = zentor::expression::detail::lowest<T>();
    T clipMax = zentor::expression::detail::highest<T>();
    if (const ZTPropertyNode* min = node->getChild("clipMin", 0)) {
        T v{};
        if (ZTReadValueFromString<T>(min, v)) clipMin = v;
    }
    if (const ZTPropertyNode* max = node->getChild("clipMax", 0)) {
        T v{};
        if (ZTReadValueFromString<T>(max, v)) clipMax = v;
    }
    // The operand may stand at any position: the first child that reads as an expression is taken.
    // With clipMin, clipMax and property in that order, the two limits normally give null and the
    // property is used.
    for (int i = 0, count = node->childCount(); i < count; ++i) {
        ZTSharedPtr<ZTExpression<T>> operand(readChild(node, i));
        if (operand) return new ZTClipExpression<T>(operand.get(), clipMin, clipMax);
    }
    return fail(name);
}

template <typename T>
ZTExpression<T>* Reader<T>::table(const ZTPropertyNode* node, const std::string& name)
{
    // The table is built from the same element that holds the mode and the input.
    ZTSharedPtr<ZTInterpTable> interpTable(new ZTInterpTable(node));
    int mode = 0;
    const ZTPropertyNode* input = nullptr;
    // Any child not named "entry" or "mode" counts as the input, and the last such child wins. A
    // mode other than "nearest" means interpolation.
    for (int i = 0, count = node->childCount(); i < count; ++i) {
        const ZTPropertyNode* child = node->getChild(i);
        if (child->getName() == "entry") continue;
        if (child->getName() == "mode")
            mode = child->getStringValue() == "nearest" ? 1 : 0;
        else
            input = child;
    }
    if (!input) {
        ZT_LOG(ZT_IO, ZT_ALERT, "Cannot read \"" << name << "\" expression: no input found");
        return nullptr;
    }
    ZT_LOG(ZT_IO, ZT_DEV_WARN,
           "Table input node " << input->getPath() << " = '" << input->getStringValue()
                               << "'  Root: " << (_inputRoot ? _inputRoot->getPath() : ""));
    ZTSharedPtr<ZTExpression<T>> operand(read(input));
    if (!operand) return fail(name);
    return new ZTInterpTableExpression<T>(operand.get(), interpTable.get(), mode);
}

template <typename T>
ZTExpression<T>* Reader<T>::fallback(const ZTPropertyNode* node, const std::string& name)
{
    // A name unknown to the parser, or the lack of a parser, gives null without a message here;
    // the enclosing element then reports its own failure. This also lets clip try its limit
    // elements as operands quietly.
    if (!_parser) return nullptr;
    const auto& map = _parser->getParserMap();
    if (map.find(name) == map.end()) return nullptr;
    ZTSharedPtr<zentor::Expression> parsed(_parser->parseChild(node));
    if (!parsed) {
        ZT_LOG(ZT_IO, ZT_ALERT, "Cannot parse \"" << name << "\" expression.");
        return nullptr;
    }
    // The cast does not convert values: the parsed node must itself have result type T, so a
    // double expression is refused where a float one is wanted.
    ZTSharedPtr<ZTExpression<T>> typed(dynamic_cast<ZTExpression<T>*>(parsed.get()));
    if (!typed) {
        ZT_LOG(ZT_IO, ZT_ALERT,
               "Cannot convert \"" << name << "\" expression to required return type");
        return nullptr;
    }
    // The order matters. With parsed released first, typed holds the local reference that unowned
    // then gives up without deleting; if parsed still held one, its destructor could delete the
    // node being returned.
    parsed.reset();
    return unowned(typed);
}

// Dispatches on the element name. The built-in names are compared first, so a parser entry with
// the same name is not reached. The helpers chosen here call back into this method for each child,
// which makes the recursion follow the nesting of the elements.
template <typename T>
ZTExpression<T>* Reader<T>::read(const ZTPropertyNode* node)
{
    if (!node) {
        ZT_LOG(ZT_IO, ZT_ALERT, "No expression given");
        return nullptr;
    }
    const std::string& name = node->getName();
    constexpr T pi = static_cast<T>(zentor::PI);

    if (name == "value") return value(node, name);
    if (name == "property") return property(node, name);
    if (name == "abs" || name == "fabs") return unary<ZTAbsExpression>(node, name);
    if (name == "sqr") return unary<ZTSqrExpression>(node, name);
    if (name == "clip") return clip(node, name);
    // Takes exactly two children, whereas "sum", "difference", "prod", "min" and "max" accept one
    // or more.
    if (name == "div") return binary<ZTDivExpression>(node, name);
    if (name == "mod") return binary<ZTModExpression>(node, name);
    if (name == "sum") return nary<ZTSumExpression>(node, name);
    if (name == "difference" || name == "dif") return nary<ZTDifferenceExpression>(node, name);
    if (name == "prod" || name == "product") return nary<ZTProductExpression>(node, name);
    if (name == "min") return nary<ZTMinExpression>(node, name);
    if (name == "max") return nary<ZTMaxExpression>(node, name);
    if (name == "table") return table(node, name);
    if (name == "acos") return unary<ZTACosExpression>(node, name);
    if (name == "asin") return unary<ZTASinExpression>(node, name);
    if (name == "atan") return unary<ZTATanExpression>(node, name);
    if (name == "ceil") return unary<ZTCeilExpression>(node, name);
    if (name == "cos") return unary<ZTCosExpression>(node, name);
    if (name == "cosh") return unary<ZTCoshExpression>(node, name);
    if (name == "exp") return unary<ZTExpExpression>(node, name);
    if (name == "floor") return unary<ZTFloorExpression>(node, name);
    if (name == "log") return unary<ZTLogExpression>(node, name);
    if (name == "log10") return unary<ZTLog10Expression>(node, name);
    if (name == "sin") return unary<ZTSinExpression>(node, name);
    if (name == "sinh") return unary<ZTSinhExpression>(node, name);
    if (name == "sqrt") return unary<ZTSqrtExpression>(node, name);
    if (name == "tan") return unary<ZTTanExpression>(node, name);
    if (name == "tanh") return unary<ZTTanhExpression>(node, name);
    if (name == "deg2rad") return scale(node, name, T(pi / T(180)));
    if (name == "rad2deg") return scale(node, name, T(T(180) / pi));
    // Child order matters for both two-operand functions here: atan2 takes the ordinate first, and
    // pow the base first, so children 2 and 3 give 8.
    if (name == "atan2") return binary<ZTAtan2Expression>(node, name);
    if (name == "pow") return binary<ZTPowExpression>(node, name);
    return fallback(node, name);
}

} // namespace

// The reader lives for this one call. The returned tree carries no reference from it, so a caller
// that ignores the result leaks the tree.
template <typename T>
ZTExpression<T>* ZTReadExpression(ZTPropertyNode* inputRoot, const ZTPropertyNode* expression,
                                  zentor::expression::Parser* parser)
{
    return Reader<T>(inputRoot, parser).read(expression);
}

ZTExpression<int>* ztReadIntExpression(ZTPropertyNode* inputRoot, const ZTPropertyNode* configNode,
                                       zentor::expression::Parser* parser)
{
    return ZTReadExpression<int>(inputRoot, configNode, parser);
}

ZTExpression<float>* ztReadFloatExpression(ZTPropertyNode* inputRoot,
                                           const ZTPropertyNode* configNode,
                                           zentor::expression::Parser* parser)
{
    return ZTReadExpression<float>(inputRoot, configNode, parser);
}

ZTExpression<double>* ztReadDoubleExpression(ZTPropertyNode* inputRoot,
                                             const ZTPropertyNode* configNode,
                                             zentor::expression::Parser* parser)
{
    return ZTReadExpression<double>(inputRoot, configNode, parser);
}

// The template bodies are defined in this source file, so other sources can link only against the
// types instantiated here. Supporting a further type takes another line below as well as a
// matching pi and string conversion.
#define ZT_INSTANTIATE_READERS(T)                                                                \
    template ZTExpression<T>* ZTReadExpression<T>(ZTPropertyNode*, const ZTPropertyNode*,          \
                                                  zentor::expression::Parser*);                    \
    template bool ZTReadValueFromString<T>(const char*, T&);                                       \
    template bool ZTReadValueFromString<T>(const ZTPropertyNode*, T&);
ZT_INSTANTIATE_READERS(int)
ZT_INSTANTIATE_READERS(float)
ZT_INSTANTIATE_READERS(double)
#undef ZT_INSTANTIATE_READERS
