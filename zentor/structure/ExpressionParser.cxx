/*
 * Builds typed expression nodes from property trees through one process-wide table of element
 * names and parse functions. parseChild looks up a node's name, and the function it finds may call
 * back into the parser for the children, so the recursion follows the tree. Comparisons first
 * bring their operands to a common type and then choose the template instance for that run-time
 * type. The table is shared by all ExpressionParser objects, while the variable layout belongs to
 * a single parser.
 */
#include <zentor/structure/ExpressionParser.hxx>

#include <zentor/props/props.hxx>

namespace zentor {
namespace expression {

// Entries are never removed, so an index stays equal to the entry's position. Adding "setting",
// "x" and "setting" again returns 0, 1 and 0.
int BindingLayout::addBinding(const std::string& name, Type type)
{
    for (const Entry& entry : _bindings)
        if (entry.name == name) return entry.index;
    const int index = static_cast<int>(_bindings.size());
    _bindings.emplace_back(name, type, index);
    return index;
}

bool BindingLayout::findBinding(const std::string& name, Entry& result) const
{
    for (const Entry& entry : _bindings) {
        if (entry.name != name) continue;
        result = entry;
        return true;
    }
    // The result argument is left as it was, so callers must test the return value first.
    return false;
}

Parser::ParserMap& ExpressionParser::ParserMapSingleton()
{
    // Built on first use, so registrars in other source files can run before this file's own
    // statics are initialised.
    static ParserMap map;
    return map;
}

void Parser::addExpParser(const std::string& token, exp_parser parsefn)
{
    // emplace keeps an existing entry. Between registrars in different source files, the winner
    // depends on the order of static initialisation.
    ExpressionParser::ParserMapSingleton().emplace(token, parsefn);
}

Expression* Parser::parseChild(const ZTPropertyNode* exp)
{
    const ParserMap& map = getParserMap();
    const auto found = map.find(exp->getName());
    if (found == map.end()) throw ParseError("unknown expression " + exp->getName());
    return found->second(exp, this);
}

bool Parser::parseChildren(const ZTPropertyNode* exp, ExpressionList& operands)
{
    // Collecting in a local list leaves the caller's list unchanged if a child throws, and
    // releases the children parsed so far.
    ExpressionList parsed;
    for (int i = 0, count = exp->childCount(); i < count; ++i)
        parsed.emplace_back(parseChild(exp->getChild(i)));
    operands.insert(operands.end(), parsed.begin(), parsed.end());
    return true;
}

namespace {

// An unchecked cast: the caller must already know from getType() that the node yields T.
template <typename T>
ZTExpression<T>* as(Expression* e)
{
    return static_cast<ZTExpression<T>*>(e);
}

// Meant for operands narrower than T. A double is already the widest type, so it falls to the
// default and comes back unwrapped.
template <typename T>
Expression* convertTo(Expression* operand)
{
    switch (operand->getType()) {
    case BOOL: return new ConvertExpression<T, bool>(as<bool>(operand));
    case INT: return new ConvertExpression<T, int>(as<int>(operand));
    case FLOAT: return new ConvertExpression<T, float>(as<float>(operand));
    default: return operand;
    }
}

template <template <typename> class Node, typename OpType>
Expression* fillPredicate(const ExpressionList& operands)
{
    // The smart pointer frees the partly filled node if an operand is rejected below.
    ZTSharedPtr<Node<OpType>> node(new Node<OpType>);
    for (const auto& operand : operands) {
        // The make functions can be called with lists that were never unified, so the type is
        // checked here; a null operand fails the cast too.
        auto* typed = dynamic_cast<ZTExpression<OpType>*>(operand.get());
        if (!typed) throw ParseError("comparison operand of another type");
        node->addOperand(typed);
    }
    return detail::unowned(node);
}

template <template <typename> class Node>
Expression* makePredicate(int type, const ExpressionList& operands)
{
    switch (type) {
    case BOOL: return fillPredicate<Node, bool>(operands);
    case INT: return fillPredicate<Node, int>(operands);
    case FLOAT: return fillPredicate<Node, float>(operands);
    case DOUBLE: return fillPredicate<Node, double>(operands);
    default: return nullptr;
    }
}

// A null operand comes from a parse function that returned null, such as parseValue for a property
// type it does not handle.
void checkOperands(const ZTPropertyNode* exp, const ExpressionList& operands)
{
    if (operands.empty()) throw ParseError("no operands in " + exp->getName() + " expression");
    for (const auto& operand : operands)
        if (!operand) throw ParseError("unsupported operand in " + exp->getName() + " expression");
}

template <class Node>
Expression* parseLogical(const ZTPropertyNode* exp, Parser* parser)
{
    ExpressionList operands;
    parser->parseChildren(exp, operands);
    // Nothing is converted here: an int value of 1 is refused. An element without children passes,
    // and then "and" yields true and "or" false.
    for (const auto& operand : operands)
        if (!operand || operand->getType() != BOOL)
            throw ParseError("non boolean operand to logical expression");
    Node* node = new Node;
    for (const auto& operand : operands) node->addOperand(as<bool>(operand.get()));
    return node;
}

// For int 3 and double 3.5 under "less", the common type is DOUBLE; the 3 gets wrapped in a
// conversion, Make builds a LessExpression<double>, and 3.0 < 3.5 gives true.
template <Expression* (*Make)(int, const ExpressionList&)>
Expression* parseComparison(const ZTPropertyNode* exp, Parser* parser)
{
    ExpressionList operands;
    parser->parseChildren(exp, operands);
    checkOperands(exp, operands);
    const Type common = unifyOperandTypes(operands, BOOL);
    return Make(common, operands);
}

Expression* parseValue(const ZTPropertyNode* exp, Parser*)
{
    switch (exp->getType()) {
    case ZTPropertyType::BOOL: return new ZTConstExpression<bool>(exp->getBoolValue());
    case ZTPropertyType::INT: return new ZTConstExpression<int>(exp->getIntValue());
    case ZTPropertyType::FLOAT: return new ZTConstExpression<float>(exp->getFloatValue());
    case ZTPropertyType::DOUBLE: return new ZTConstExpression<double>(exp->getDoubleValue());
    default: return nullptr;
    }
}

// The table holds plain function pointers, which carry no state, so the node class or make
// function is fixed as a template argument.
ExpParserRegistrar andRegistrar("and", parseLogical<AndExpression>);
ExpParserRegistrar orRegistrar("or", parseLogical<OrExpression>);
ExpParserRegistrar equalRegistrar("equal", parseComparison<makeEqualTo>);
ExpParserRegistrar lessRegistrar("less", parseComparison<makeLess>);
ExpParserRegistrar leRegistrar("less-equal", parseComparison<makeLessEqual>);
ExpParserRegistrar valueRegistrar("value", parseValue);

} // namespace

Type unifyOperandTypes(ExpressionList& operands, Type minType)
{
    Type common = minType;
    // Relies on the type codes rising from BOOL through INT and FLOAT to DOUBLE.
    for (const auto& operand : operands)
        if (operand && operand->getType() > common) common = operand->getType();
    for (auto& operand : operands) {
        if (!operand || operand->getType() == common) continue;
        switch (common) {
        // The conversion takes its own reference to the old operand before the assignment drops
        // the list's.
        case INT: operand = convertTo<int>(operand.get()); break;
        case FLOAT: operand = convertTo<float>(operand.get()); break;
        case DOUBLE: operand = convertTo<double>(operand.get()); break;
        default: break;
        }
    }
    return common;
}

Expression* makeEqualTo(int type, const ExpressionList& operands)
{
    return makePredicate<EqualToExpression>(type, operands);
}
Expression* makeLess(int type, const ExpressionList& operands)
{
    return makePredicate<LessExpression>(type, operands);
}
Expression* makeLessEqual(int type, const ExpressionList& operands)
{
    return makePredicate<LessEqualExpression>(type, operands);
}

// The static casts rest on getType() matching the node's real class. The binding may be null if no
// variable is read.
TypedValue evaluate(const Expression* expression, const Binding* binding)
{
    switch (expression->getType()) {
    case BOOL: return TypedValue(static_cast<const ZTExpression<bool>*>(expression)->getValue(binding));
    case INT: return TypedValue(static_cast<const ZTExpression<int>*>(expression)->getValue(binding));
    case FLOAT:
        return TypedValue(static_cast<const ZTExpression<float>*>(expression)->getValue(binding));
    case DOUBLE:
        return TypedValue(static_cast<const ZTExpression<double>*>(expression)->getValue(binding));
    default: throw ParseError("invalid type.");
    }
}

} // namespace expression

// Operands after the first false are not evaluated, so a variable missing from the binding throws
// only if its operand is reached.
void AndExpression::eval(bool& value, const expression::Binding* b) const
{
    for (std::size_t i = 0, n = getNumOperands(); i < n; ++i) {
        if (!operandValue(i, b)) {
            value = false;
            return;
        }
    }
    value = true;
}

void OrExpression::eval(bool& value, const expression::Binding* b) const
{
    for (std::size_t i = 0, n = getNumOperands(); i < n; ++i) {
        if (operandValue(i, b)) {
            value = true;
            return;
        }
    }
    value = false;
}

// The header's extern declarations give these constants external linkage; a namespace-scope const
// would otherwise be local to this file.
const std::array<std::string, 2> colorNamesRed = {"r", "red"};
const std::array<std::string, 2> colorNamesGreen = {"g", "green"};
const std::array<std::string, 2> colorNamesBlue = {"b", "blue"};
const std::array<std::string, 2> colorNamesAlpha = {"a", "alpha"};

} // namespace zentor
