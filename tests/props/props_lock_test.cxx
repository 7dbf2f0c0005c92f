#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include <zentor/props/ZTPropertyLock.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/exception.hxx>

#include <tests/support/read_file.hxx>

#include "test_support.hxx"

extern char** environ;

namespace {

using Node = ZTPropertyNode;
namespace detail = zentor::props::detail;

// Runs this test program again with one test and extra environment, and
// returns its standard error.
std::string runChild(const std::string& test, const std::vector<std::string>& env, int* status)
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    static int serial = 0;
    const std::string errFile = testing::TempDir() + "props_lock_child." +
                                std::to_string(getpid()) + "." + std::to_string(++serial) + ".err";
    std::string filter = "--gtest_filter=" + test;
    std::vector<std::string> envStrings = env;
    envStrings.push_back("ZT_PROPS_CHILD=1");
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ZT_PROPERTY_LOCKING", 0) != 0) envStrings.push_back(*e);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string gtestOut = "--gtest_brief=1";
    char* argv[] = {exe, filter.data(), gtestOut.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    waitpid(pid, status, 0);
    const std::string text = zttest::readFile(errFile);
    std::remove(errFile.c_str());
    return text;
}

bool inChild() { return std::getenv("ZT_PROPS_CHILD") != nullptr; }

// Child side: reports the switches as the first lock object read them.
TEST(PropertyLockChild, ReportSwitches)
{
    if (!inChild()) GTEST_SKIP();
    Node node;
    node.setIntValue(1);
    std::cerr << "locking=" << detail::lockingSwitch.load() << " verbose=" << detail::verboseSwitch.load()
              << "\n";
}

struct EnvCase {
    const char* locking;
    const char* verbose;
    const char* expected;
    int unrecognised;
};

class LockEnvironment : public testing::TestWithParam<EnvCase> {};

TEST_P(LockEnvironment, SwitchesAreReadOnceAtFirstUse)
{
    if (inChild()) GTEST_SKIP();
    const EnvCase& c = GetParam();
    std::vector<std::string> env;
    if (c.locking) env.push_back(std::string("ZT_PROPERTY_LOCKING=") + c.locking);
    if (c.verbose) env.push_back(std::string("ZT_PROPERTY_LOCKING_VERBOSE=") + c.verbose);
    int status = 0;
    const std::string err = runChild("PropertyLockChild.ReportSwitches", env, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_EQ(props_test::countOf(err, " unrecognised ZT_PROPERTY_LOCKING"), c.unrecognised) << err;
    if (c.unrecognised) {
        EXPECT_NE(err.find(" unrecognised ZT_PROPERTY_LOCKING should be 0 or 1: yes\n"),
                  std::string::npos)
            << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, LockEnvironment,
                         testing::Values(EnvCase{nullptr, nullptr, "locking=1 verbose=0", 0},
                                         EnvCase{"0", nullptr, "locking=0 verbose=0", 0},
                                         EnvCase{"1", "1", "locking=1 verbose=1", 0},
                                         EnvCase{"yes", nullptr, "locking=1 verbose=0", 1}),
                         [](const testing::TestParamInfo<EnvCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST(PropertyLocks, LockObjectsGiveBackWhatTheyTook)
{
    detail::readLockEnvironment(); // what the first lock object does
    Node node;
    detail::lockingSwitch = false;
    {
        ZTPropertyLockExclusive unlocked(&node);
        EXPECT_FALSE(unlocked.held());
        detail::lockingSwitch = true;
        // The object took nothing, so nothing is given back even though
        // locking is on now; a new object can take the lock.
    }
    {
        ZTPropertyLockExclusive locked(&node);
        EXPECT_TRUE(locked.held());
        detail::lockingSwitch = false;
    }
    detail::lockingSwitch = true;
    ZTPropertyLockExclusive again(&node);
    EXPECT_TRUE(again.held());
    again.release();
    EXPECT_FALSE(again.held());
    ZTPropertyLockShared reader(&node);
    EXPECT_TRUE(reader.held());
}

TEST(PropertyLocks, EveryOperationWorksWithLockingOff)
{
    detail::readLockEnvironment(); // what the first lock object does
    detail::lockingSwitch = false;
    Node root;
    root.setDoubleValue("a/b", 2.5);
    root.getNode("c", true)->alias("/a/b", true);
    EXPECT_EQ(root.getDoubleValue("c"), 2.5);
    props_test::RecordingListener l;
    root.addChangeListener(&l);
    root.removeChild("a");
    detail::lockingSwitch = true;
    EXPECT_EQ(l.events.size(), 1u);
}

TEST(PropertyLocks, VerboseReportsContentionOnceBeforeWaiting)
{
    detail::readLockEnvironment(); // what the first lock object does
    Node root;
    Node* node = root.getNode("busy", true);
    node->setIntValue(4);
    detail::verboseSwitch = true;
    props_test::StderrCapture capture;
    EXPECT_EQ(node->getIntValue(), 4); // uncontended: no line
    std::atomic<bool> holding{false};
    std::thread writer([&] {
        ZTPropertyLockExclusive lock(node);
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    while (!holding) std::this_thread::yield();
    EXPECT_EQ(node->getIntValue(), 4); // waits for the writer
    writer.join();
    detail::verboseSwitch = false;
    const std::string text = capture.text();
    EXPECT_EQ(props_test::countOf(text, "lock contention"), 1) << text;
    std::ostringstream address;
    address << static_cast<const void*>(node);
    EXPECT_NE(text.find(":    shared lock contention &node=" + address.str() + " _name=busy\n"),
              std::string::npos)
        << text;
}

TEST(PropertyLocks, LockControlBindsTheSwitchesToNodes)
{
    detail::readLockEnvironment(); // what the first lock object does
    Node root;
    Node* active = root.getNode("locks/active", true);
    Node* verbose = root.getNode("locks/verbose", true);
    Node* timing = root.getNode("locks/timing", true);
    Node* parents = root.getNode("locks/parent-listeners", true);
    ZTPropertyLockControl(active, verbose, timing, parents);
    EXPECT_EQ(active->getType(), zentor::props::BOOL);
    EXPECT_TRUE(active->getBoolValue());
    EXPECT_FALSE(verbose->getBoolValue());
    EXPECT_FALSE(parents->getBoolValue());
    props_test::StderrCapture capture;
    parents->setBoolValue(true);
    EXPECT_TRUE(detail::parentListenersSwitch.load());
    active->setBoolValue(false);
    EXPECT_FALSE(detail::lockingSwitch.load());
    active->setBoolValue(true);
    parents->setBoolValue(false);
    timing->setBoolValue(true);
    timing->setBoolValue(false);
    const std::string text = capture.text();
    EXPECT_NE(text.find(": parent-listeners: m_out=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": active: m_out=0\n"), std::string::npos) << text;
    EXPECT_TRUE(detail::lockingSwitch.load());
    // The listeners stay registered for the life of the process; unbind them
    // from these nodes before the tree goes.
    root.removeAllChildren();
}

} // namespace

namespace {

// A tied getter that reads its own node: untie calls it with the node's
// exclusive lock held, so the read takes a lock this thread holds. The lock
// primitive refuses that; the failure must come back as one zt_exception
// naming the lock, with the node's own location, not loop on the same lock
// while it builds its report.
struct SelfReader {
    Node* node = nullptr;
    double get() const { return node->getDoubleValue(); }
};

// With and without a location of the node's own (its parent always has one).
class FailedLock : public testing::TestWithParam<bool> {};

TEST_P(FailedLock, IsReportedOnceWithTheNodesLocation)
{
    Node root;
    Node* node = root.getNode("tied", true);
    root.setLocation(ZTSourceLocation("parent.xml", 3, -1));
    const bool own = GetParam();
    if (own) node->setLocation(ZTSourceLocation("own.xml", 7, 2));
    SelfReader reader{node};
    ASSERT_TRUE(node->tie(ZTRawValueMethods<SelfReader, double>(reader, &SelfReader::get), false));
    props_test::StderrCapture capture;
    try {
        node->untie();
        ADD_FAILURE() << "no exception";
    } catch (const zt_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()).rfind("ZTPropertyLock::acquire_internal failed:", 0),
                  0u)
            << e.getMessage();
        const zt_location where = e.getLocation();
        EXPECT_EQ(std::string(where.getPath()), own ? "own.xml" : "");
        EXPECT_EQ(where.getLine(), own ? 7 : -1);
        EXPECT_EQ(where.getColumn(), own ? 2 : -1);
    }
    const std::string text = capture.text();
    EXPECT_EQ(props_test::countOf(text, " lock failed:"), 1) << text;
    EXPECT_NE(text.find("    shared lock failed: &node="), std::string::npos) << text;
    // The node is still tied and usable.
    EXPECT_TRUE(node->isTied());
    root.removeChild(node);
}

INSTANTIATE_TEST_SUITE_P(Locks, FailedLock, testing::Bool());

} // namespace
