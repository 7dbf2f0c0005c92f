// The process-wide table of named commands.
//
//   ZTCommandMgr::instance()->addCommand("reset", [](const ZTPropertyNode* arg,
//                                                    ZTPropertyNode* root) { ...; return true; });
//   ZTCommandMgr::instance()->execute("reset", args);
//
// A command runs on the calling thread with an argument node and a property
// root and answers success. Exceptions never leave execute(): they are logged
// and make it return false.
//
// Threads: the table (add, remove, lookup, execute) belongs to one thread,
// the one that drains the queue. Any thread may queuedExecute(); the queued
// command gets its own deep copy of the arguments and runs in arrival order
// at the owner's next executedQueuedCommands().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zentor/props/props.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTCommandMgr {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual bool operator()(const ZTPropertyNode* arg, ZTPropertyNode* root) = 0;
    };

    using Function = std::function<bool(const ZTPropertyNode* arg, ZTPropertyNode* root)>;

    // Becomes the process-wide manager.
    ZTCommandMgr();
    ZTCommandMgr(const ZTCommandMgr&) = delete;
    ZTCommandMgr& operator=(const ZTCommandMgr&) = delete;
    virtual ~ZTCommandMgr();

    // The process-wide manager, created on first use.
    static ZTCommandMgr* instance();

    // Takes ownership of the handler; a name already taken throws zt_exception
    // "duplicate command name:<name>" and keeps the first handler.
    void addCommand(const std::string& name, Handler* handler);
    void addCommand(const std::string& name, Function function);
    bool removeCommand(const std::string& name);

    virtual Handler* getCommand(const std::string& name) const;
    // Ascending byte order.
    virtual std::vector<std::string> getCommandNames() const;
    // Runs the command on this thread; without a root the implicit root is used.
    virtual bool execute(const std::string& name, const ZTPropertyNode* arg,
                         ZTPropertyNode* root = nullptr) const;

    // Any thread: queues the command with a private copy of the arguments.
    void queuedExecute(const std::string& name, const ZTPropertyNode* arg);
    // The owner thread: runs and empties the queue (commands queued meanwhile
    // wait for the next call).
    void executedQueuedCommands();

    void setImplicitRoot(ZTPropertyNode* root) { _implicitRoot = root; }

private:
    struct Queued {
        std::string name;
        ZTSharedPtr<ZTPropertyNode> args;
    };

    ZTSharedPtr<ZTPropertyNode> _implicitRoot;
    std::vector<Queued> _queue;
    std::mutex _queueMutex;
    std::map<std::string, std::unique_ptr<Handler>> _commands;
};
