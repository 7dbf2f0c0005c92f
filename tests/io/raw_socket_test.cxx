/*
 * Exercises the address and socket wrappers with real sockets, using the loopback interface for
 * the traffic. Sockets that receive are bound to port 0, so the system picks a free port, which is
 * read back with getsockname and handed to the sending side. Background look-ups and non-blocking
 * receives are polled in bounded loops, so a result that does not come fails a check instead of
 * hanging the run.
 */
#include <zentor/io/raw_socket.hxx>
#include <zentor/structure/exception.hxx>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using zentor::IPAddress;
using zentor::Socket;

namespace {

// A datagram socket bound to a free loopback port.
int bindLoopback(Socket& s)
{
    // EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void.
    EXPECT_TRUE(s.open(false));
    EXPECT_EQ(s.bind("127.0.0.1", 0), 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s.getHandle(), reinterpret_cast<sockaddr*>(&a), &len);
    // getsockname stores the port in network byte order.
    return ntohs(a.sin_port);
}

} // namespace

TEST(IPAddress, Set)
{
    struct Case {
        const char* host;
        bool resolved;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, true, "0.0.0.0"},
        {"", true, "0.0.0.0"},
        {"<broadcast>", true, "255.255.255.255"},
        {"127.0.0.1", true, "127.0.0.1"},
        {"localhost", true, "127.0.0.1"},
        {"no-such-host.invalid", false, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        IPAddress a;
        EXPECT_EQ(a.set(c.host, 5000), c.resolved) << (c.host ? c.host : "(null)");
        EXPECT_STREQ(a.getHost(), c.text);
        EXPECT_EQ(a.getPort(), 5000);
        EXPECT_TRUE(a.isValid());
    }
    // A second set of a cached host only changes the port.
    IPAddress a("127.0.0.1", 16661);
    IPAddress b("127.0.0.1", 1);
    EXPECT_EQ(a.getRawIp(), b.getRawIp());
    EXPECT_EQ(a.getPort(), 16661);
    EXPECT_EQ(b.getPort(), 1);
}

TEST(IPAddress, EmptyAddressAndCopies)
{
    IPAddress empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.getHost(), nullptr);
    EXPECT_EQ(empty.getPort(), 0);
    EXPECT_EQ(empty.getFamily(), 0);
    EXPECT_EQ(empty.getRawIp(), 0u);
    // Setting a port does not create the address record, so the object stays invalid.
    empty.setPort(80);
    EXPECT_FALSE(empty.isValid());
    IPAddress copy(empty);
    EXPECT_FALSE(copy.isValid());
    EXPECT_EQ(empty.getAddressLength(), 16);

    IPAddress a("127.0.0.1", 42);
    IPAddress b;
    b = a;
    // Changed after the assignment to show that the two objects do not share a record.
    a.setPort(43);
    EXPECT_EQ(b.getPort(), 42);
    EXPECT_STREQ(b.getHost(), "127.0.0.1");
    b = empty;
    EXPECT_FALSE(b.isValid());
    EXPECT_NE(empty.getAddress(), nullptr);  // created zeroed on demand
    EXPECT_TRUE(empty.isValid());
    // The record is all zero, family included: being valid only means that a record exists.
    EXPECT_EQ(empty.getFamily(), 0);
}

TEST(IPAddress, BackgroundLookup)
{
    IPAddress a;
    const char* host = "127.0.0.2";
    // The first call starts the look-up and returns false; later calls for the same host return
    // true once the result is there. The hosts used here appear in no other test of this program
    // part, as a cached name could be answered at once.
    EXPECT_FALSE(IPAddress::lookupInBackground(host, &a));
    bool done = false;
    for (int i = 0; i < 200 && !done; ++i) {
        done = IPAddress::lookupInBackground(host, &a);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done);
    EXPECT_STREQ(a.getHost(), "127.0.0.2");
    // A failed background look-up yields an empty address, and true.
    const char* bad = "background.invalid";
    // Starts as a valid address, so that being invalid afterwards is the work of the failed
    // look-up.
    IPAddress b("127.0.0.1", 1);
    EXPECT_FALSE(IPAddress::lookupInBackground(bad, &b));
    done = false;
    for (int i = 0; i < 400 && !done; ++i) {
        done = IPAddress::lookupInBackground(bad, &b);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done);
    EXPECT_FALSE(b.isValid());
    // The failed look-up stays cached: set gives an all-zero record (family
    // too) with the port, and reports the failure.
    IPAddress c;
    EXPECT_FALSE(c.set(bad, 7));
    EXPECT_EQ(c.getFamily(), 0);
    EXPECT_EQ(c.getPort(), 7);
    EXPECT_EQ(c.getRawIp(), 0u);
    EXPECT_STRNE(IPAddress::getLocalHost(), "");
}

TEST(Socket, DatagramsAndNonBlockingErrors)
{
    Socket receiver, sender;
    int port = bindLoopback(receiver);
    ASSERT_EQ(receiver.setBlocking(false), 0);
    char buf[64];
    // Cleared so that the check below can see only the error of this recv.
    errno = 0;
    EXPECT_EQ(receiver.recv(buf, sizeof buf), -1);
    EXPECT_TRUE(Socket::isNonBlockingError());
    EXPECT_FALSE(Socket::isNonBlockingError());  // the error was reset

    ASSERT_TRUE(sender.open(false));
    IPAddress to("127.0.0.1", port);
    ASSERT_EQ(sender.sendto("hello", 5, 0, &to), 5);
    IPAddress from;
    int n = -1;
    // The receiver does not block, so it is polled up to 100 times with 2 ms between the tries.
    for (int i = 0; i < 100 && n < 0; ++i) {
        n = receiver.recvfrom(buf, sizeof buf, 0, &from);
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_STREQ(from.getHost(), "127.0.0.1");
    // The sender was never bound; the system gave it a port when it first sent.
    EXPECT_NE(from.getPort(), 0);
}

TEST(Socket, Bind)
{
    Socket s;
    ASSERT_TRUE(s.open(false));
    EXPECT_EQ(s.bind("no-such-host.invalid", 0), -1);  // never every interface
    Socket m;
    ASSERT_TRUE(m.open(false));
    int rc = m.bind("239.1.2.3", 0);
    // Whether a multicast group can be used depends on the machine's routes, so a failure skips
    // the test. The skip returns here, and the check of a closed socket below then does not run.
    if (rc != 0) GTEST_SKIP() << "no multicast route on this machine";
    EXPECT_EQ(rc, 0);
    Socket closed;
    EXPECT_EQ(closed.bind("127.0.0.1", 0), -1);
}

TEST(Socket, Broadcast)
{
    Socket s;
    ASSERT_TRUE(s.open(false));
    EXPECT_EQ(s.setBroadcast(true), 0);
    EXPECT_EQ(s.setBroadcast(false), 0);
    Socket closed;
    // A closed socket makes setBroadcast throw, whereas bind reports it with -1.
    EXPECT_THROW(closed.setBroadcast(true), zt_exception);
}

TEST(Socket, Select)
{
    // Having no socket to wait for gives 0, which is distinct from the -2 of a timeout below.
    EXPECT_EQ(Socket::select(nullptr, nullptr, 1000), 0);
    Socket* none[] = {nullptr};
    EXPECT_EQ(Socket::select(none, none, 1000), 0);

    Socket a, b, sender;
    int portA = bindLoopback(a);
    bindLoopback(b);
    // Each list ends with a null pointer, and a socket may be listed twice.
    Socket* readers[] = {&a, &b, &a, nullptr};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Socket::select(readers, nullptr, 50), -2);
    // Ten milliseconds less than the timeout, as slack for the timer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(readers[0], nullptr);

    ASSERT_TRUE(sender.open(false));
    IPAddress to("127.0.0.1", portA);
    sender.sendto("x", 1, 0, &to);
    // New arrays are needed because select rewrites its lists to hold just the ready sockets. Only
    // a has data, and its two entries shrink to one, so one reader and one writer make 2.
    Socket* again[] = {&b, &a, &a, nullptr};
    Socket* writers[] = {&sender, nullptr};
    EXPECT_EQ(Socket::select(again, writers, 1000), 2);
    EXPECT_EQ(again[0], &a);
    EXPECT_EQ(again[1], nullptr);
    EXPECT_EQ(writers[0], &sender);
}

TEST(Socket, StreamConnection)
{
    Socket server;
    ASSERT_TRUE(server.open(true));
    ASSERT_EQ(server.bind("127.0.0.1", 0), 0);
    ASSERT_EQ(server.listen(1), 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(server.getHandle(), reinterpret_cast<sockaddr*>(&a), &len);
    Socket client;
    ASSERT_TRUE(client.open(true));
    // The kernel completes the connection from the listen queue before accept is called, which is
    // why one thread can play both sides.
    ASSERT_EQ(client.connect("127.0.0.1", ntohs(a.sin_port)), 0);
    IPAddress peer;
    Socket accepted;
    accepted.setHandle(server.accept(&peer));
    ASSERT_NE(accepted.getHandle(), -1);
    EXPECT_STREQ(peer.getHost(), "127.0.0.1");
    EXPECT_EQ(client.send("ping", 4), 4);
    char buf[8];
    EXPECT_EQ(accepted.recv(buf, sizeof buf), 4);
    client.close();
    EXPECT_EQ(client.getHandle(), -1);
    // A result of 0 means that the peer has closed the connection.
    EXPECT_EQ(accepted.recv(buf, sizeof buf), 0);
}
