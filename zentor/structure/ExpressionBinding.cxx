/*
 * Turns a property tree into an expression once, then evaluates it at each firing. While read
 * parses, the variables it meets are entered in the parser's layout; only the layout's size and
 * the index of "setting" outlive that local parser. innerFire builds a value array from these two
 * numbers, fills the setting's slot and hands the array to the expression. It uses the nodes and
 * the expression unchecked, so a read must have completed first.
 */
#include <zentor/structure/ExpressionBinding.hxx>

#include <algorithm>
#include <vector>

#include <zentor/debug/logstream.hxx>
#include <zentor/structure/ExpressionParser.hxx>
#include <zentor/structure/exception.hxx>

namespace zentor {
namespace {

// "binding-setting": the value handed to the binding by fire(setting).
Expression* parseBindingSetting(const ZTPropertyNode*, expression::Parser* parser)
{
    // A repeated name gets its old index back, so several of these elements in one expression
    // share one slot.
    const int index = parser->getBindingLayout().addBinding("setting", expression::DOUBLE);
    return new VariableExpression<double>(index);
}

const expression::ExpParserRegistrar bindingSettingRegistrar("binding-setting",
                                                             &parseBindingSetting);

// One value per variable of the parser's layout (at least one).
class LayoutBinding : public expression::Binding {
public:
    // An expression without variables has a layout of size 0; the spare slot keeps data() pointing
    // at a real element.
    explicit LayoutBinding(std::size_t size) : _values(std::max<std::size_t>(size, 1)) {}
    const expression::TypedValue* getBindings() const override { return _values.data(); }
    expression::TypedValue* getBindings() override { return _values.data(); }
    std::size_t getNumBindings() const override { return _values.size(); }

private:
    std::vector<expression::TypedValue> _values;
};

} // namespace

ExpressionBinding::~ExpressionBinding()
{
    _expression.reset();
    _output.reset();
}

void ExpressionBinding::read(ZTPropertyNode* node, ZTPropertyNode* root)
{
    ZTAbstractBinding::read(node, root);
    const ZTPropertyNode* expressionNode = node->getChild("expression");
    const ZTPropertyNode* propertyNode = node->getChild("property");
    if (!propertyNode)
        throw zt_exception("Expression-binding must specify a <property> target", std::string(),
                           zt_location(node->getLocation()), true);

    _setting.reset();
    ZTPropertyNode* base = root ? root : node->getRootNode();
    _output = base->getNode(propertyNode->getStringValue(), true);
    // The node is kept, not its value, so each firing reads the current setting.
    _setting = _arg->getChild("setting", 0, true);

    if (_debug) {
        ZT_LOG(ZT_GENERAL, ZT_MANDATORY_INFO, "Reading expression for binding " << node->getPath());
        ZT_LOG(ZT_GENERAL, ZT_MANDATORY_INFO, "Input from " << _setting->getPath());
        ZT_LOG(ZT_GENERAL, ZT_MANDATORY_INFO, "Output to " << _output->getPath());
    }

    expression::ExpressionParser parser;
    // Only the first child element counts; a missing or empty expression gives null and ends in
    // the throw below.
    const ZTPropertyNode* tree =
        expressionNode && expressionNode->childCount() > 0 ? expressionNode->getChild(0) : nullptr;
    _expression = tree ? ztReadDoubleExpression(_arg.get(), tree, &parser) : nullptr;
    if (!_expression)
        throw zt_exception("Failed to read expression correctly", std::string(),
                           expressionNode ? zt_location(expressionNode->getLocation())
                                          : zt_location(),
                           true);

    // Must follow the parse, which is what fills the layout.
    _layoutSize = parser.getBindingLayout().entries().size();
    expression::BindingLayout::Entry entry;
    _settingIndex =
        parser.getBindingLayout().findBinding("setting", entry) ? entry.index : -1;
}

void ExpressionBinding::innerFire() const
{
    // For the header's example with a setting of 0.5, slot 0 receives 0.5 and 0.5 · 4 = 2 is
    // written.
    LayoutBinding binding(_layoutSize);
    if (_settingIndex != -1)
        binding.getBindings()[_settingIndex] = expression::TypedValue(_setting->getDoubleValue());
    double result = 0.0;
    _expression->eval(result, &binding);
    if (_debug)
        ZT_LOG(ZT_INPUT, ZT_MANDATORY_INFO,
               "Expression result {" << _arg->getPath() << "}:" << result);
    _output->setDoubleValue(result);
}

} // namespace zentor
