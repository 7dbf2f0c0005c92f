/*
 * Builds trees of conditions from property nodes and evaluates them against the live property
 * tree. Reading starts at ztReadCondition, which treats the children as one "and" list;
 * ztReadConditionElement picks a reader by element name, and the list readers call it again for
 * nested elements. Testing runs down the same tree: lists ask their members, and comparisons
 * refresh their expression operands, then pass two nodes and an optional precision to
 * ztCompareNodes. The readers return plain pointers, while the lists and operands hold their parts
 * by reference.
 */
#include <zentor/props/condition.hxx>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/structure/exception.hxx>

// --- per-thread flag ---------------------------------------------------------

namespace {
// Each thread has its own flag, and it starts out true in every new thread whatever the others
// have set.
thread_local bool threadFlag = true;
}

bool ztThreadFlag() { return threadFlag; }
void ztClearThreadFlag() { threadFlag = false; }
void ztSetThreadFlag() { threadFlag = true; }

// --- conditions --------------------------------------------------------------

ZTPropertyCondition::ZTPropertyCondition(ZTPropertyNode* propRoot, const char* propName)
    : _node(propRoot->getNode(propName, true))
{
}

// Stops at the first member that fails, so later members are not evaluated. An empty list holds.
bool ZTAndCondition::test() const
{
    for (const auto& condition : _conditions)
        if (!condition->test()) return false;
    return true;
}

// Stops at the first member that holds. An empty list does not hold.
bool ZTOrCondition::test() const
{
    for (const auto& condition : _conditions)
        if (condition->test()) return true;
    return false;
}

// Asks every member, including those that test() may skip, since any of them can decide the result
// once other values change.
void ZTConditionList::collectDependentProperties(ZTDependentProperties& props) const
{
    for (const auto& condition : _conditions) condition->collectDependentProperties(props);
}

ZTComparisonCondition::ZTComparisonCondition(Type type, bool reverse)
    : _type(type), _reverse(reverse)
{
}

// Stores the expression's current result in the operand's own node, so the comparison deals with
// nodes only. Property and value operands have no expression and are left alone.
void ZTComparisonCondition::Operand::update() const
{
    if (expression && node) node->setDoubleValue(expression->getValue(nullptr));
}

// For an expression the properties it reads are reported, not the node that holds its result: that
// node changes only when test() runs.
void ZTComparisonCondition::Operand::collect(ZTDependentProperties& props) const
{
    if (expression)
        expression->collectDependentProperties(props);
    else if (node)
        props.insert(node.get());
}

bool ZTComparisonCondition::test() const
{
    // Without both operands the result is false, even for a reversed comparison. A missing
    // precision is allowed.
    if (!_left.node || !_right.node) return false;
    _left.update();
    _right.update();
    _precision.update();
    const int result = ztCompareNodes(_left.node.get(), _right.node.get(), _precision.node.get());
    // Nothing is less, greater or equal to NaN: only "not-equals" holds.
    if (result == UNORDERED) return _type == EQUALS && _reverse;
    // The reverse flag negates the match. "less-than-equals" is stored as GREATER_THAN reversed: 3
    // against 5 gives LESS_THAN, no match, so true; 7 against 5 gives GREATER_THAN, a match, so
    // false.
    return (result == _type) != _reverse;
}

void ZTComparisonCondition::collectDependentProperties(ZTDependentProperties& props) const
{
    _left.collect(props);
    _right.collect(props);
    _precision.collect(props);
}

namespace {

// Binds the operand to a node of the tree, creating it if needed. The old expression must go, or
// the next update() would write its result into that property.
void setProperty(ZTSharedPtr<ZTPropertyNode>& node, ZTSharedPtr<ZTExpression<double>>& expression,
                 ZTPropertyNode* propRoot, const char* propName)
{
    node = propRoot->getNode(propName, true);
    expression.reset();
}

// Gives the operand a node of its own, constructed from the given one, and drops any expression
// that would overwrite it.
void setValue(ZTSharedPtr<ZTPropertyNode>& node, ZTSharedPtr<ZTExpression<double>>& expression,
              const ZTPropertyNode* value)
{
    node = new ZTPropertyNode(*value);
    expression.reset();
}

// Always makes a new node for the result. Reusing the old one could let update() write into a real
// property bound earlier by setProperty.
void setExpression(ZTSharedPtr<ZTPropertyNode>& node,
                   ZTSharedPtr<ZTExpression<double>>& expression, ZTExpression<double>* e)
{
    node = new ZTPropertyNode;
    expression = e;
}

} // namespace

void ZTComparisonCondition::setLeftProperty(ZTPropertyNode* propRoot, const char* propName)
{
    setProperty(_left.node, _left.expression, propRoot, propName);
}
void ZTComparisonCondition::setRightProperty(ZTPropertyNode* propRoot, const char* propName)
{
    setProperty(_right.node, _right.expression, propRoot, propName);
}
void ZTComparisonCondition::setPrecisionProperty(ZTPropertyNode* propRoot, const char* propName)
{
    setProperty(_precision.node, _precision.expression, propRoot, propName);
}
void ZTComparisonCondition::setLeftValue(const ZTPropertyNode* value)
{
    setValue(_left.node, _left.expression, value);
}
void ZTComparisonCondition::setRightValue(const ZTPropertyNode* value)
{
    setValue(_right.node, _right.expression, value);
}
void ZTComparisonCondition::setPrecisionValue(const ZTPropertyNode* value)
{
    setValue(_precision.node, _precision.expression, value);
}
void ZTComparisonCondition::setLeftDExpression(ZTExpression<double>* expression)
{
    setExpression(_left.node, _left.expression, expression);
}
void ZTComparisonCondition::setRightDExpression(ZTExpression<double>* expression)
{
    setExpression(_right.node, _right.expression, expression);
}
void ZTComparisonCondition::setPrecisionDExpression(ZTExpression<double>* expression)
{
    setExpression(_precision.node, _precision.expression, expression);
}

// --- comparing ---------------------------------------------------------------

namespace {

// Both ends of the band count as equal: with tolerance 2, a difference of 2 is EQUALS and 3 is
// GREATER_THAN.
template <typename T>
int compareWithTolerance(T d, T tolerance)
{
    if (d < -tolerance) return ZTComparisonCondition::LESS_THAN;
    if (d > tolerance) return ZTComparisonCondition::GREATER_THAN;
    return ZTComparisonCondition::EQUALS;
}

// Integers compare through their exact 64-bit difference, so that extreme
// values never wrap around into the wrong order.
int compareIntegers(std::int64_t left, std::int64_t right, std::int64_t precision)
{
    // The precision is the full width of the band, so half of it lies on each side. The division
    // drops the remainder: precision 5 gives tolerance 2, and precision 1 demands exact equality.
    return compareWithTolerance<std::int64_t>(left - right, std::llabs(precision / 2));
}

template <typename T>
int compareFloating(T left, T right, T precision)
{
    if (std::isnan(left) || std::isnan(right)) return ZTComparisonCondition::UNORDERED;
    // Comes before the tolerance check, so identical values are equal even when the precision is
    // NaN.
    if (left == right) return ZTComparisonCondition::EQUALS; // infinities too
    // Half the precision on each side, and its sign does not matter. Precision 0.5 gives 0.25:
    // 1.25 against 1.0 is EQUALS, 1.5 against 1.0 is GREATER_THAN.
    const T tolerance = std::fabs(precision * T(0.5));
    if (std::isnan(tolerance)) return ZTComparisonCondition::UNORDERED;
    const T d = left - right;
    if (-tolerance > d) return ZTComparisonCondition::LESS_THAN;
    if (d > tolerance) return ZTComparisonCondition::GREATER_THAN;
    return ZTComparisonCondition::EQUALS;
}

} // namespace

// The left node's type alone selects the kind of comparison; the right node and the precision are
// read through the getter for that type. Swapping the operands can therefore change the outcome
// when their types differ.
int ztCompareNodes(const ZTPropertyNode* left, const ZTPropertyNode* right,
                   const ZTPropertyNode* precision)
{
    switch (left->getType()) {
    // False orders before true, and the precision is ignored.
    case ZTPropertyType::BOOL: {
        const bool l = left->getBoolValue(), r = right->getBoolValue();
        if (l == r) return ZTComparisonCondition::EQUALS;
        return l ? ZTComparisonCondition::GREATER_THAN : ZTComparisonCondition::LESS_THAN;
    }
    case ZTPropertyType::INT:
        return compareIntegers(left->getIntValue(), right->getIntValue(),
                               precision ? precision->getIntValue() : 0);
    case ZTPropertyType::LONG:
        return compareIntegers(left->getLongValue(), right->getLongValue(),
                               precision ? precision->getLongValue() : 0);
    case ZTPropertyType::FLOAT:
        return compareFloating(left->getFloatValue(), right->getFloatValue(),
                               precision ? precision->getFloatValue() : 0.0f);
    case ZTPropertyType::DOUBLE:
        return compareFloating(left->getDoubleValue(), right->getDoubleValue(),
                               precision ? precision->getDoubleValue() : 0.0);
    case ZTPropertyType::NONE:
    case ZTPropertyType::STRING:
    // Nodes without a definite type compare as text, character by character, so "10" is less than
    // "9".
    case ZTPropertyType::UNSPECIFIED: {
        std::string l = left->getStringValue(), r = right->getStringValue();
        if (precision) {
            // For text the precision is the number of leading characters compared: with 3,
            // "abcdef" equals "abcxyz". Zero makes all texts equal, and a negative number compares
            // them whole.
            const long p = precision->getLongValue();
            if (p >= 0) {
                if (l.size() > std::size_t(p)) l.resize(std::size_t(p));
                if (r.size() > std::size_t(p)) r.resize(std::size_t(p));
            }
        }
        const int c = l.compare(r);
        if (c < 0) return ZTComparisonCondition::LESS_THAN;
        if (c > 0) return ZTComparisonCondition::GREATER_THAN;
        return ZTComparisonCondition::EQUALS;
    }
    // Reached for the ALIAS, EXTENDED and vector types, which have no order here.
    default:
        throw zt_exception("condition: unrecognized node type in comparison", nullptr,
                           zt_location(), true);
    }
}

// --- reading -----------------------------------------------------------------

ZTPropertyCondition* ztReadPropertyCondition(ZTPropertyNode* propRoot, const ZTPropertyNode* node)
{
    // Blanks and line breaks around the path in the element's text would otherwise become part of
    // the property name.
    const std::string path = zentor::strutils::strip(node->getStringValue());
    return new ZTPropertyCondition(propRoot, path.c_str());
}

// Negates the first child that reads to a condition and ignores the rest. With no such child it
// returns null, and an enclosing list then leaves the element out.
ZTCondition* readNotCondition(ZTPropertyNode* propRoot, const ZTPropertyNode* node)
{
    for (int i = 0, count = node->childCount(); i < count; ++i) {
        if (ZTCondition* condition = ztReadConditionElement(propRoot, node->getChild(i)))
            return new ZTNotCondition(condition);
    }
    ZT_LOG(ZT_COCKPIT, ZT_ALERT, "empty 'not' condition");
    return nullptr;
}

namespace {

// Every child that reads to a condition, in order.
template <class List>
List* readMembers(ZTPropertyNode* propRoot, const ZTPropertyNode* node)
{
    // Held by reference while the members are read, so the list is freed if a nested element
    // throws.
    ZTSharedPtr<List> result(new List);
    for (int i = 0, count = node->childCount(); i < count; ++i)
        if (ZTCondition* condition = ztReadConditionElement(propRoot, node->getChild(i)))
            result->addCondition(condition);
    // Returning the bare pointer from result would not do: the list would be deleted with this
    // last local reference.
    return zentor::expression::detail::unowned(result);
}

// The setters of one operand of a comparison, and its element names.
struct OperandSide {
    // Names the side in error messages only.
    const char* which;
    // Put before the element name: "precision-" makes the expected names "precision-property",
    // "precision-value" and "precision-expression".
    const char* prefix;
    void (ZTComparisonCondition::*property)(ZTPropertyNode*, const char*);
    void (ZTComparisonCondition::*value)(const ZTPropertyNode*);
    void (ZTComparisonCondition::*expression)(ZTExpression<double>*);
};
using C = ZTComparisonCondition;
const OperandSide LeftSide = {"left", "", &C::setLeftProperty, &C::setLeftValue,
                              &C::setLeftDExpression};
const OperandSide RightSide = {"right", "", &C::setRightProperty, &C::setRightValue,
                               &C::setRightDExpression};
const OperandSide PrecisionSide = {"precision", "precision-", &C::setPrecisionProperty,
                                   &C::setPrecisionValue, &C::setPrecisionDExpression};

// The child's name decides whether the operand is a property path, a literal value or an
// expression. For an expression the child is just a wrapper, and its first child is the expression
// itself. Any other name throws.
void readOperand(ZTComparisonCondition* condition, ZTPropertyNode* propRoot,
                 const ZTPropertyNode* child, const OperandSide& side)
{
    const std::string prefix = side.prefix;
    const std::string& name = child->getName();
    if (name == prefix + "property")
        (condition->*side.property)(propRoot, child->getStringValue().c_str());
    else if (name == prefix + "value")
        (condition->*side.value)(child);
    else if (name == prefix + "expression")
        (condition->*side.expression)(ZTReadExpression<double>(propRoot, child->getChild(0)));
    else
        throw zt_exception(std::string("Unknown condition comparison ") + side.which + " child:" +
                           name);
}

} // namespace

ZTAndCondition* ztReadAndConditions(ZTPropertyNode* propRoot, const ZTPropertyNode* node)
{
    return readMembers<ZTAndCondition>(propRoot, node);
}

// Operands go by position: the first child is the left side, the second the right, the third the
// precision. A "less-than" holding a property and then the value 10 tests whether the property is
// below 10.
ZTComparisonCondition* ztReadComparison(ZTPropertyNode* propRoot, const ZTPropertyNode* node,
                                        ZTComparisonCondition::Type type, bool reverse)
{
    // Owns the condition while the operands are read, since both the count check and readOperand
    // can throw.
    ZTSharedPtr<ZTComparisonCondition> condition(new ZTComparisonCondition(type, reverse));
    const int count = node->childCount();
    if (count < 2 || count > 3) throw zt_exception("condition: comparison without two or three children");
    readOperand(condition.get(), propRoot, node->getChild(0), LeftSide);
    readOperand(condition.get(), propRoot, node->getChild(1), RightSide);
    if (count == 3) readOperand(condition.get(), propRoot, node->getChild(2), PrecisionSide);
    return zentor::expression::detail::unowned(condition);
}

// Returns null for a name that is not a condition, and callers skip such children. The two "or
// equal" forms are built as the negation of the opposite strict comparison, which ztCompareNodes
// can answer with a single result.
ZTCondition* ztReadConditionElement(ZTPropertyNode* propRoot, const ZTPropertyNode* node)
{
    const std::string& name = node->getName();
    if (name == "property") return ztReadPropertyCondition(propRoot, node);
    if (name == "not") return readNotCondition(propRoot, node);
    if (name == "and") return ztReadAndConditions(propRoot, node);
    if (name == "or") return readMembers<ZTOrCondition>(propRoot, node);
    if (name == "less-than") return ztReadComparison(propRoot, node, C::LESS_THAN, false);
    if (name == "less-than-equals") return ztReadComparison(propRoot, node, C::GREATER_THAN, true);
    if (name == "greater-than") return ztReadComparison(propRoot, node, C::GREATER_THAN, false);
    if (name == "greater-than-equals") return ztReadComparison(propRoot, node, C::LESS_THAN, true);
    if (name == "equals") return ztReadComparison(propRoot, node, C::EQUALS, false);
    if (name == "not-equals") return ztReadComparison(propRoot, node, C::EQUALS, true);
    if (name == "false") return new ZTConstantCondition(false);
    if (name == "true") return new ZTConstantCondition(true);
    return nullptr;
}

// The name of the given node is not looked at; its children are joined by "and". A node without
// children is reported as misconfigured.
ZTSharedPtr<ZTCondition> ztReadCondition(ZTPropertyNode* propRoot, const ZTPropertyNode* node)
{
    if (node->childCount() > 0) return ztReadAndConditions(propRoot, node);

    const std::string value = node->getStringValue();
    // Takes the nearest known source location, from the node itself or else from its closest
    // ancestor that has one.
    const zt_location location(node);
    zentor::reportFailure(zentor::Error::Misconfigured, zentor::Failure::XMLModelLoad,
                          "ztReadCondition: condition has no children, textual value is:" + value +
                              ", condition will always be false.",
                          location);
    // Developer mode stops at the mistake with an exception; otherwise loading goes on with a
    // condition that never holds.
    if (ztlog().isDeveloperMode())
        throw zt_exception("condition with no children: textual value is:" + value,
                           "ztReadCondition", location, false);
    return new ZTConstantCondition(false);
}
