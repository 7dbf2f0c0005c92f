// Test subsystems that write what happens to them into a shared journal, and
// a delegate that records the manager's announcements.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <zentor/structure/subsystem_mgr.hxx>

namespace structure_test {

using Journal = std::vector<std::string>;

// Stands in for a real subsystem: each lifecycle override appends its tag and event to a journal
// that several probes can share, so one list shows the order of calls across subsystems. Updates
// go to a list of step sizes instead, and a hook lets a test act inside them. The delegate keeps a
// list of its own, one entry before and one after each event.
class Probe : public ZTSubsystem {
public:
    explicit Probe(Journal* journal = nullptr, std::string tag = {})
        : _journal(journal), _tag(std::move(tag))
    {
    }

    void bind() override { note("bind"); }
    void init() override { note("init"); }
    void postinit() override { note("postinit"); }
    void reinit() override { note("reinit"); }
    void shutdown() override { note("shutdown"); }
    void unbind() override { note("unbind"); }
    void update(double dt) override
    {
        // Recorded before the hook runs, so the hook already finds its own step in the list.
        updates.push_back(dt);
        if (onUpdate) onUpdate(dt);
    }

    std::vector<double> updates;
    std::function<void(double)> onUpdate;

private:
    void note(const char* what)
    {
        // The journal is borrowed and must outlive the probe; without one the event leaves no
        // trace.
        if (_journal) _journal->push_back(_tag + " " + what);
    }
    Journal* _journal;
    std::string _tag;
};

class RecordingDelegate : public ZTSubsystemMgr::Delegate {
public:
    void beforeEvent(ZTSubsystem* s, int event) override
    {
        events.push_back("before " + ZTSubsystemMgr::eventName(event) + " " + s->subsystemId());
    }
    void afterEvent(ZTSubsystem* s, int event) override
    {
        events.push_back("after " + ZTSubsystemMgr::eventName(event) + " " + s->subsystemId());
    }
    Journal events;
};

} // namespace structure_test
