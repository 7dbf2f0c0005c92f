// Bindings: actions described in property lists, fired on user input. A
// command binding runs a named command of ZTCommandMgr with the binding's own
// node as arguments; an expression binding ("command" = "expression") writes
// the value of an expression to a property.
//
//   <binding>
//     <command>property-adjust</command>
//     <property>/controls/flaps</property>
//     <condition>...</condition>
//   </binding>
//
//   ZTBindingList list = ztReadBindingList(node->getChildren("binding"), root);
//   ztFireBindingList(list);
//
// Read and fired on the thread that owns the property tree; no locks of their own.
#pragma once

#include <string>
#include <vector>

#include <zentor/props/condition.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTAbstractBinding : public ZTConditional {
public:
    ZTAbstractBinding();
    ~ZTAbstractBinding() override;

    virtual void clear();
    // The node becomes the argument node: values written by firing stay in it.
    virtual void read(ZTPropertyNode* node, ZTPropertyNode* root);

    // Each fires only when the condition holds.
    void fire();
    // Copies the parameters into the argument node first.
    void fire(const ZTPropertyNode* params);
    // Sets the argument child "setting" first.
    void fire(double setting);
    // Sets the argument child "offset" to offset / max first.
    void fire(double offset, double max);

    ZTPropertyNode* getArguments() const { return _arg.get(); }
    // The condition holds and the binding has been read (not cleared).
    bool canFire() const;
    bool isDebug() const { return _debug; }

    // The action itself, without the condition.
    virtual void innerFire() const = 0;

protected:
    ZTSharedPtr<ZTPropertyNode> _arg;
    mutable ZTSharedPtr<ZTPropertyNode> _setting;
    bool _debug = false;
};

class ZTBinding : public ZTAbstractBinding {
public:
    ZTBinding() = default;
    explicit ZTBinding(const std::string& commandName) : _command_name(commandName) {}

    void clear() override;
    void read(ZTPropertyNode* node, ZTPropertyNode* root) override;
    void innerFire() const override;

    const std::string& getCommandName() const { return _command_name; }

private:
    std::string _command_name;
    ZTSharedPtr<ZTPropertyNode> _root;
};

using ZTBindingList = std::vector<ZTSharedPtr<ZTAbstractBinding>>;
using ZTCommandBindingList = std::vector<ZTSharedPtr<ZTBinding>>;

// A ZTBinding, or an expression binding when "command" is "expression".
// Read failures throw.
ZTSharedPtr<ZTAbstractBinding> ztReadBinding(ZTPropertyNode* node, ZTPropertyNode* root);
inline ZTSharedPtr<ZTAbstractBinding> ztReadBinding(const ZTSharedPtr<ZTPropertyNode>& node,
                                                    ZTPropertyNode* root)
{
    return ztReadBinding(node.get(), root);
}
ZTBindingList ztReadBindingList(const PropertyList& nodes, ZTPropertyNode* root);

void ztFireBindingList(const ZTBindingList& bindings, const ZTPropertyNode* params = nullptr);
void ztFireBindingList(const ZTCommandBindingList& bindings,
                       const ZTPropertyNode* params = nullptr);
void ztFireBindingListWithOffset(const ZTBindingList& bindings, double offset, double max);
void ztFireBindingListWithOffset(const ZTCommandBindingList& bindings, double offset, double max);
bool ztAnyBindingEnabled(const ZTBindingList& bindings);
bool ztAnyBindingEnabled(const ZTCommandBindingList& bindings);
void ztClearBindingList(const ZTBindingList& bindings);
void ztClearBindingList(const ZTCommandBindingList& bindings);
