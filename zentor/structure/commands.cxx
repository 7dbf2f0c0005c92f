/*
 * Keeps named commands in a table that owns one handler for each name. Plain functions are wrapped
 * in a handler, so lookup and execution deal with a single kind. execute() turns whatever a
 * command throws into a log entry and a false result. Calls from other threads go through the
 * queue: queuedExecute() stores the name with copied arguments, and the owner thread later takes
 * the whole batch and passes each entry to execute().
 */
#include <zentor/structure/commands.hxx>

#include <exception>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/structure/exception.hxx>

namespace {

ZTCommandMgr* commandMgrInstance = nullptr;

class FunctionHandler : public ZTCommandMgr::Handler {
public:
    explicit FunctionHandler(ZTCommandMgr::Function function) : _function(std::move(function)) {}
    bool operator()(const ZTPropertyNode* arg, ZTPropertyNode* root) override
    {
        return _function(arg, root);
    }

private:
    ZTCommandMgr::Function _function;
};

} // namespace

ZTCommandMgr::ZTCommandMgr() { commandMgrInstance = this; }

ZTCommandMgr::~ZTCommandMgr()
{
    // A manager destroyed after a newer one has registered leaves the newer one in place.
    if (commandMgrInstance == this) commandMgrInstance = nullptr;
}

// The result of new is not stored here because the constructor itself sets commandMgrInstance.
ZTCommandMgr* ZTCommandMgr::instance()
{
    // Lives until the process ends, like the programs' own managers.
    if (!commandMgrInstance) new ZTCommandMgr;
    return commandMgrInstance;
}

void ZTCommandMgr::addCommand(const std::string& name, Handler* handler)
{
    // Owned before the duplicate check, so the throw below also frees the handler.
    std::unique_ptr<Handler> owned(handler);
    if (_commands.count(name))
        throw zt_exception("duplicate command name:" + name, std::string(), zt_location(), true);
    _commands.emplace(name, std::move(owned));
}

void ZTCommandMgr::addCommand(const std::string& name, Function function)
{
    addCommand(name, new FunctionHandler(std::move(function)));
}

bool ZTCommandMgr::removeCommand(const std::string& name) { return _commands.erase(name) > 0; }

ZTCommandMgr::Handler* ZTCommandMgr::getCommand(const std::string& name) const
{
    const auto found = _commands.find(name);
    return found == _commands.end() ? nullptr : found->second.get();
}

std::vector<std::string> ZTCommandMgr::getCommandNames() const
{
    std::vector<std::string> names;
    names.reserve(_commands.size());
    for (const auto& entry : _commands) names.push_back(entry.first);
    return names;
}

bool ZTCommandMgr::execute(const std::string& name, const ZTPropertyNode* arg,
                           ZTPropertyNode* root) const
{
    Handler* command = getCommand(name);
    if (!command) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "command not found: '" << name << "'");
        return false;
    }
    // The implicit root may be unset as well; the command then receives a null root.
    if (!root) root = _implicitRoot.get();
    try {
        return (*command)(arg, root);
    } catch (const zt_exception& e) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "command '" << name << "' failed with exception\n\tmessage:" << e.getMessage()
                           << " (from " << e.getOrigin() << ")");
    } catch (const std::exception& e) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "command '" << name << "' failed with exception: " << e.what());
    } catch (...) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "command '" << name << "' failed with unknown exception.");
    }
    return false;
}

void ZTCommandMgr::queuedExecute(const std::string& name, const ZTPropertyNode* arg)
{
    ZTSharedPtr<ZTPropertyNode> copy(new ZTPropertyNode);
    // A null arg is queued as an empty node, so the queued command gets a node in either case.
    if (arg) copyProperties(arg, copy.get());
    std::lock_guard<std::mutex> lock(_queueMutex);
    _queue.push_back(Queued{name, std::move(copy)});
}

void ZTCommandMgr::executedQueuedCommands()
{
    std::vector<Queued> batch;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        // Swapping under the lock and running outside it lets a command call queuedExecute()
        // without deadlock.
        batch.swap(_queue);
    }
    for (const Queued& entry : batch) {
        if (!execute(entry.name, entry.args.get()))
            ZT_LOG(ZT_GENERAL, ZT_WARN, "queued execute of command " << entry.name << "failed");
    }
}
