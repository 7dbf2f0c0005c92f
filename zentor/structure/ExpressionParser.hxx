// The open expression language: element names mapped to parse functions,
// registered at start-up, with typed variables and mixed operand types.
//
//   <and>
//     <less><value type="int">3</value><value type="double">3.5</value></less>
//     <equal><value type="bool">true</value><value type="int">1</value></equal>
//   </and>
//
//   zentor::expression::ExpressionParser parser;
//   ZTSharedPtr<zentor::Expression> e(parser.parseChild(node));
//   zentor::expression::TypedValue v = zentor::expression::evaluate(e.get(), nullptr);
//
// Comparisons bring their operands to the widest operand type (bool < int <
// float < double) by wrapping the narrower ones in conversions. Elements are
// registered with ExpParserRegistrar objects; the first registration of a name
// wins. Errors are ParseErrors.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <zentor/structure/ZTExpression.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {
namespace expression {

class ParseError : public zt_exception {
public:
    explicit ParseError(const std::string& message) : zt_exception(message, std::string(), zt_location(), true) {}
};

// The named variables of one parser; indexes count up from 0 in order of addition.
class BindingLayout {
public:
    struct Entry {
        Entry() = default;
        Entry(const std::string& name, int type, int index) : name(name), type(type), index(index) {}
        std::string name;
        int type = DOUBLE;
        int index = -1;
    };

    // The index of the variable; an existing name keeps its index and type.
    int addBinding(const std::string& name, Type type);
    bool findBinding(const std::string& name, Entry& result) const;
    const std::vector<Entry>& entries() const { return _bindings; }

private:
    std::vector<Entry> _bindings;
};

using ExpressionList = std::vector<ZTSharedPtr<Expression>>;

class Parser {
public:
    // Returns a new node (the caller takes the first reference) or null.
    using exp_parser = Expression* (*)(const ZTPropertyNode* exp, Parser* parser);
    using ParserMap = std::map<std::string, exp_parser>;

    virtual ~Parser() = default;
    virtual ParserMap& getParserMap() = 0;

    // Parses the node by its own name; ParseError "unknown expression <name>"
    // for a name that is not registered.
    Expression* parseChild(const ZTPropertyNode* exp);
    // Parses every child into the list, null results included.
    bool parseChildren(const ZTPropertyNode* exp, ExpressionList& operands);
    void parseChild(const ZTPropertyNode* exp, ExpressionList& operands)
    {
        parseChildren(exp, operands);
    }

    // Registers in the process-wide table; a name already there is kept.
    static void addExpParser(const std::string& token, exp_parser parsefn);

    BindingLayout& getBindingLayout() { return _bindingLayout; }
    const BindingLayout& getBindingLayout() const { return _bindingLayout; }

private:
    BindingLayout _bindingLayout;
};

// The parser of expression bindings and technique predicates: every
// registered element.
class ExpressionParser : public Parser {
public:
    ParserMap& getParserMap() override { return ParserMapSingleton(); }
    static ParserMap& ParserMapSingleton();
};

struct ExpParserRegistrar {
    ExpParserRegistrar(const std::string& token, Parser::exp_parser parsefn)
    {
        Parser::addExpParser(token, parsefn);
    }
};

// Replaces each operand narrower than the widest (at least minType) by a
// conversion to it; returns the common type.
Type unifyOperandTypes(ExpressionList& operands, Type minType = BOOL);

// Comparisons of the operand type over the operands in order; null for a type
// code outside 0..3.
Expression* makeEqualTo(int type, const ExpressionList& operands);
Expression* makeLess(int type, const ExpressionList& operands);
Expression* makeLessEqual(int type, const ExpressionList& operands);

// Evaluates by the expression's own type; ParseError "invalid type." for others.
TypedValue evaluate(const Expression* expression, const Binding* binding);

} // namespace expression

template <typename T, typename OpType>
class ConvertExpression : public GeneralNaryExpression<T, OpType> {
public:
    ConvertExpression() = default;
    explicit ConvertExpression(ZTExpression<OpType>* expression) { this->addOperand(expression); }
    // std::out_of_range without operand.
    void eval(T& value, const expression::Binding* b) const override
    {
        OpType v = OpType();
        this->operandAt(0)->eval(v, b);
        value = static_cast<T>(v);
    }
};

// (first Pred second) with exactly two operands; any other number leaves the
// value as it was. Float and double comparisons with NaN are false.
template <typename OpType, typename Pred>
class PredicateExpression : public GeneralNaryExpression<bool, OpType> {
public:
    using GeneralNaryExpression<bool, OpType>::GeneralNaryExpression;
    void eval(bool& value, const expression::Binding* b) const override
    {
        if (this->getNumOperands() != 2) return;
        const OpType first = this->operandValue(0, b);
        value = Pred()(first, this->operandValue(1, b));
    }
};

template <typename OpType>
class EqualToExpression : public PredicateExpression<OpType, std::equal_to<OpType>> {
public:
    using PredicateExpression<OpType, std::equal_to<OpType>>::PredicateExpression;
};
template <typename OpType>
class LessExpression : public PredicateExpression<OpType, std::less<OpType>> {
public:
    using PredicateExpression<OpType, std::less<OpType>>::PredicateExpression;
};
template <typename OpType>
class LessEqualExpression : public PredicateExpression<OpType, std::less_equal<OpType>> {
public:
    using PredicateExpression<OpType, std::less_equal<OpType>>::PredicateExpression;
};

// True when every operand is true, evaluated in order up to the first false.
class AndExpression : public ZTNaryExpression<bool> {
public:
    void eval(bool& value, const expression::Binding* b) const override;
};
// True at the first true operand; false without operands.
class OrExpression : public ZTNaryExpression<bool> {
public:
    void eval(bool& value, const expression::Binding* b) const override;
};

// A variable of the binding, by index. zt_range_exception when the binding is
// missing or too short.
template <typename T>
class VariableExpression : public ZTExpression<T> {
public:
    explicit VariableExpression(int index) : _index(index) {}
    int getIndex() const { return _index; }
    void eval(T& value, const expression::Binding* b) const override
    {
        if (!b || _index < 0 || static_cast<std::size_t>(_index) >= b->getNumBindings())
            throw zt_range_exception("expression variable " + std::to_string(_index) +
                                     " is not in the binding");
        value = b->getBindings()[_index].template get<T>();
    }

private:
    int _index;
};

// A property read of the predicate language (bool or float), optionally
// owning the change listener that watches the node.
template <typename T>
class PropertyExpression : public ZTExpression<T> {
public:
    explicit PropertyExpression(ZTPropertyNode* node, ZTPropertyChangeListener* listener = nullptr)
        : _node(node), _listener(listener)
    {
    }
    ~PropertyExpression() override
    {
        delete _listener;
        _node.reset();
    }
    PropertyExpression(const PropertyExpression&) = delete;
    PropertyExpression& operator=(const PropertyExpression&) = delete;
    void setPropertyListener(ZTPropertyChangeListener* listener)
    {
        delete _listener;
        _listener = listener;
    }
    ZTPropertyNode* getPropertyNode() const { return _node.get(); }
    void eval(T& value, const expression::Binding*) const override
    {
        if (_node) value = _node->getValue<T>();
    }

private:
    ZTSharedPtr<ZTPropertyNode> _node;
    ZTPropertyChangeListener* _listener;
};

// The child names the colour readers try for each component, short name first.
extern const std::array<std::string, 2> colorNamesRed;
extern const std::array<std::string, 2> colorNamesGreen;
extern const std::array<std::string, 2> colorNamesBlue;
extern const std::array<std::string, 2> colorNamesAlpha;

} // namespace zentor
