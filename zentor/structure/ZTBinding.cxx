/*
 * Turns property nodes into bindings and fires them singly or as lists. Reading picks the class
 * from the node's "command" value and keeps the node itself as arguments. Firing tests the
 * condition, writes any parameters into that node and then calls innerFire, which for a command
 * binding looks up the handler and runs it. The templates in the unnamed namespace serve both list
 * types, which are unrelated vector types to the compiler. Clearing drops the argument node, after
 * which firing has no effect until the next read.
 */
#include <zentor/structure/ZTBinding.hxx>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/ExpressionBinding.hxx>
#include <zentor/structure/commands.hxx>
#include <zentor/structure/exception.hxx>

// Abstract binding

ZTAbstractBinding::ZTAbstractBinding() : _arg(new ZTPropertyNode) {}
ZTAbstractBinding::~ZTAbstractBinding() = default;

void ZTAbstractBinding::clear() { _arg.reset(); }

void ZTAbstractBinding::read(ZTPropertyNode* node, ZTPropertyNode* root)
{
    const ZTPropertyNode* conditionNode = node->getChild("condition");
    _debug = node->getBoolValue("debug", false);
    _arg = node;
    if (conditionNode) setCondition(ztReadCondition(root, conditionNode).get());
}

// A cleared binding has no arguments until it is read again; it does nothing.
bool ZTAbstractBinding::canFire() const { return _arg && test(); }

void ZTAbstractBinding::fire()
{
    if (canFire()) innerFire();
}

// The condition is tested before the copy, so a blocked firing leaves the arguments untouched.
// Copied values persist, and a later firing without parameters still passes them on.
void ZTAbstractBinding::fire(const ZTPropertyNode* params)
{
    if (!canFire()) return;
    if (params) copyProperties(params, _arg.get());
    innerFire();
}

void ZTAbstractBinding::fire(double setting)
{
    if (!canFire()) return;
    // Looked up once and kept, creating the child if it is absent, so repeated firings skip the
    // search.
    if (!_setting) _setting = _arg->getChild("setting", 0, true);
    _setting->setDoubleValue(setting);
    innerFire();
}

void ZTAbstractBinding::fire(double offset, double max)
{
    if (!canFire()) return;
    _arg->setDoubleValue("offset", offset / max);
    innerFire();
}

// Command binding

void ZTBinding::clear()
{
    ZTAbstractBinding::clear();
    _root.reset();
    _setting.reset();
}

void ZTBinding::read(ZTPropertyNode* node, ZTPropertyNode* root)
{
    ZTAbstractBinding::read(node, root);
    _command_name = node->getStringValue("command", "");
    _root = root;
    // The cached child belongs to the previous argument node; if it were kept, the next
    // fire(double) would write to a node the command no longer receives.
    _setting.reset();
}

void ZTBinding::innerFire() const
{
    // Resolved by name at each firing, so a command registered after the binding was read is still
    // found.
    ZTCommandMgr::Handler* command = ZTCommandMgr::instance()->getCommand(_command_name);
    if (!command) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "Binding: unknown command:" << _command_name << " from\n\t"
                                           << _arg->getLocation().asString());
        return;
    }
    // A zt_exception ends here, so the remaining bindings of a list still fire; other exceptions
    // reach the caller.
    try {
        if (!(*command)(_arg.get(), _root.get()))
            ZT_LOG(ZT_INPUT, ZT_ALERT, "Failed to execute command " << _command_name);
    } catch (const zt_exception& e) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "command '" << _command_name << "' failed with exception\n"
                           << "\tmessage:" << e.getMessage() << " (from " << e.getOrigin() << ")");
    }
}

// Reading and lists

ZTSharedPtr<ZTAbstractBinding> ztReadBinding(ZTPropertyNode* node, ZTPropertyNode* root)
{
    const std::string command = node->getStringValue("command", "");
    ZTSharedPtr<ZTAbstractBinding> binding;
    if (command == "expression") binding = new zentor::ExpressionBinding;
    else binding = new ZTBinding(command);
    // The shared pointer already owns the binding, so a throw from read() releases it.
    binding->read(node, root);
    return binding;
}

ZTBindingList ztReadBindingList(const PropertyList& nodes, ZTPropertyNode* root)
{
    ZTBindingList bindings;
    bindings.reserve(nodes.size());
    for (const ZTSharedPtr<ZTPropertyNode>& node : nodes)
        bindings.push_back(ztReadBinding(node.get(), root));
    return bindings;
}

namespace {

// Every list operation holds the binding it works on.
template <typename List>
void fireList(const List& bindings, const ZTPropertyNode* params)
{
    for (auto binding : bindings) {
        // Tested just before each binding's turn, so an earlier command can enable or block a
        // later one.
        if (!binding->canFire()) continue;
        if (params) copyProperties(params, binding->getArguments());
        binding->innerFire();
    }
}

template <typename List>
void fireListWithOffset(const List& bindings, double offset, double max)
{
    for (auto binding : bindings) {
        if (!binding->canFire()) continue;
        // An offset of 5 with a max of 20 passes 0.25.
        binding->getArguments()->setDoubleValue("offset", offset / max);
        binding->innerFire();
    }
}

template <typename List>
bool anyEnabled(const List& bindings)
{
    // Stops at the first condition that holds; an empty list gives false.
    for (auto binding : bindings)
        if (binding->test()) return true;
    return false;
}

template <typename List>
void clearList(const List& bindings)
{
    for (auto binding : bindings) binding->clear();
}

} // namespace

void ztFireBindingList(const ZTBindingList& b, const ZTPropertyNode* p) { fireList(b, p); }
void ztFireBindingList(const ZTCommandBindingList& b, const ZTPropertyNode* p) { fireList(b, p); }
void ztFireBindingListWithOffset(const ZTBindingList& b, double offset, double max)
{
    fireListWithOffset(b, offset, max);
}
void ztFireBindingListWithOffset(const ZTCommandBindingList& b, double offset, double max)
{
    fireListWithOffset(b, offset, max);
}
bool ztAnyBindingEnabled(const ZTBindingList& b) { return anyEnabled(b); }
bool ztAnyBindingEnabled(const ZTCommandBindingList& b) { return anyEnabled(b); }
void ztClearBindingList(const ZTBindingList& b) { clearList(b); }
void ztClearBindingList(const ZTCommandBindingList& b) { clearList(b); }
