// A binding that evaluates an expression and writes the result to a property.
// The expression may use the value of a slider or knob through the element
// "binding-setting".
//
//   <binding>
//     <command>expression</command>
//     <property>/controls/trim</property>
//     <expression><product><binding-setting/><value>4</value></product></expression>
//   </binding>
#pragma once

#include <cstddef>

#include <zentor/structure/ZTBinding.hxx>
#include <zentor/structure/ZTExpression.hxx>

namespace zentor {

class ExpressionBinding : public ZTAbstractBinding {
public:
    ExpressionBinding() = default;
    ExpressionBinding(ZTPropertyNode* node, ZTPropertyNode* root) { read(node, root); }
    ~ExpressionBinding() override;

    // Throws zt_exception without a "property" target or a readable expression.
    void read(ZTPropertyNode* node, ZTPropertyNode* root) override;
    void innerFire() const override;

    ZTPropertyNode* getOutput() const { return _output.get(); }
    long long getSettingIndex() const { return _settingIndex; }

private:
    ZTSharedPtr<ZTPropertyNode> _output;
    ZTSharedPtr<ZTExpression<double>> _expression;
    long long _settingIndex = -1;
    // Variables of the parser's layout: every one gets a slot when fired.
    std::size_t _layoutSize = 1;
};

} // namespace zentor
