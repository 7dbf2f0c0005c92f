// A thin object layer over IPv4 sockets, an IPv4 socket address and a
// process-wide host-name resolver with a cache and a background thread.
//
//   zentor::Socket s;
//   s.open(false);                      // datagram socket
//   if (s.bind("127.0.0.1", 16661) == 0) s.setBlocking(false);
//   int n = s.recv(buffer, sizeof buffer, 0);
#pragma once

#include <cstdint>

struct sockaddr_in;

namespace zentor {

// One IPv4 socket address, or none (the empty address).
class IPAddress {
public:
    IPAddress();
    IPAddress(const char* host, int port);
    IPAddress(const IPAddress& other);
    IPAddress& operator=(const IPAddress& other);
    ~IPAddress();

    // Resolves host (through the resolver's cache) and stores it with the
    // port. An empty host means any address, "<broadcast>" 255.255.255.255.
    // A host that does not resolve leaves 0.0.0.0 with the port and returns
    // false; every other case returns true.
    bool set(const char* host, int port);

    // Dotted decimal text in one static buffer, overwritten by the next call;
    // null for an empty address.
    const char* getHost() const;
    uint32_t getRawIp() const;  // network byte order; 0 when empty
    int getPort() const;        // host byte order; 0 when empty
    int getFamily() const;      // 0 when empty
    void setPort(int port);     // no effect on an empty address

    // The socket address record, created zeroed when the address is empty.
    sockaddr_in* getAddress();
    int getAddressLength() const { return 16; }
    bool isValid() const { return _addr != nullptr; }
    void clear();  // makes the address empty

    // The first IPv4 address of the local host name; "127.0.0.1" when it
    // cannot be found.
    static const char* getLocalHost();

    // Non-blocking look-up: false while the host is being resolved in the
    // background; true with the result (empty after a failed look-up) once
    // it is known.
    static bool lookupInBackground(const char* host, IPAddress* address);

private:
    friend class Socket;
    sockaddr_in* _addr = nullptr;
};

// One socket handle, -1 when none.
class Socket {
public:
    Socket();
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int getHandle() const { return _handle; }
    void setHandle(int handle);

    // Stream (TCP) or datagram (UDP) socket; true when the system gave a handle.
    bool open(bool stream);
    void close();

    // 0 on success, -1 on failure (logged). A multicast host binds any
    // address and joins the group. A host that does not resolve fails.
    int bind(const char* host, int port);
    int listen(int backlog);
    int accept(IPAddress* peer);
    int connect(const char* host, int port);
    int connect(IPAddress* address);
    int send(const void* bytes, int length, int flags = 0);
    int sendto(const void* bytes, int length, int flags, IPAddress* address);
    int recv(void* buffer, int length, int flags = 0);
    int recvfrom(void* buffer, int length, int flags, IPAddress* from);

    int setBlocking(bool blocking);
    int setBroadcast(bool enable);  // throws zt_exception when refused

    // Waits up to timeout ms for the sockets of the two null-terminated lists
    // (either may be null); compacts both lists to the ready sockets. Returns
    // 0 at once for two empty lists, -2 on timeout, -1 on failure, else the
    // number of ready sockets.
    static int select(Socket** readers, Socket** writers, int timeout);

    static void initSockets();
    static bool isNonBlockingError();
    static int errorNumber();

private:
    int _handle = -1;
};

} // namespace zentor
