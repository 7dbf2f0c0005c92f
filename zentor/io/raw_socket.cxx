/*
 * Wraps IPv4 addresses and POSIX sockets, with a host cache shared by the whole process.
 * IPAddress::set() answers from the cache or looks the host up on the calling thread;
 * lookupInBackground() queues it for the Resolver thread and is polled until the answer is there.
 * The resolver's mutex guards the cache and is let go during a look-up, which can take long.
 * Socket owns one descriptor, -1 when closed, which open() or setHandle() supplies and the other
 * calls work on.
 */
#include <zentor/io/raw_socket.hxx>

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/threads/ZTThread.hxx>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zentor {

namespace {

sockaddr_in* newRecord()
{
    sockaddr_in* a = new sockaddr_in;
    std::memset(a, 0, sizeof *a);
    return a;
}

// The process-wide resolver: a cache of looked-up hosts and a thread that
// serves background look-ups. A cache entry without an address is a
// background look-up that has been asked for and is not done yet.
class Resolver : public ZTThread {
public:
    static Resolver& instance()
    {
        static Resolver resolver;  // created once; stopped at process exit
        return resolver;
    }

    ~Resolver() override
    {
        {
            // stop changes under the mutex, so the thread cannot test it, miss the broadcast and
            // then sleep for good. join() has to come before the members go, because run() uses
            // them; it waits for a look-up in progress.
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            wake.broadcast();
        }
        join();
    }

    // Called without the mutex, from both the resolver thread and set(). The first usable IPv4
    // entry is copied into the record of address; on false address is as it was.
    bool lookupHost(const char* host, IPAddress* address)
    {
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        addrinfo* results = nullptr;
        int rc = ::getaddrinfo(host, nullptr, &hints, &results);
        if (rc != 0) {
            ZT_LOG(ZT_IO, ZT_WARN,
                   "getaddrinfo failed for '" << host << "' : " << gai_strerror(rc));
            return false;
        }
        bool found = false;
        for (addrinfo* r = results; r; r = r->ai_next) {
            if (r->ai_family != AF_INET) continue;
            if (r->ai_addrlen != sizeof(sockaddr_in)) {
                ZT_LOG(ZT_IO, ZT_ALERT, "mismatch in socket address sizes: got "
                                            << r->ai_addrlen << ", expected "
                                            << sizeof(sockaddr_in));
                continue;
            }
            std::memcpy(address->getAddress(), r->ai_addr, sizeof(sockaddr_in));
            found = true;
            break;
        }
        ::freeaddrinfo(results);
        return found;
    }

    // Guards stop and cache; the IPAddress methods that use the cache lock it themselves.
    std::mutex mutex;
    ZTWaitCondition wake;
    bool stop = false;
    // An object without a record is a background look-up that failed. Nothing erases entries, so a
    // stored failure is not tried again.
    std::map<std::string, std::unique_ptr<IPAddress>> cache;

private:
    Resolver() { start(); }

    void run() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            auto pending = cache.end();
            for (auto it = cache.begin(); it != cache.end(); ++it) {
                if (!it->second) {
                    pending = it;
                    break;
                }
            }
            if (pending == cache.end()) {
                wake.wait(mutex);
                continue;
            }
            // The name is copied because the lock is dropped for the look-up, and the result is
            // stored by key afterwards. A failure is stored too, as an object without a record;
            // left null, the entry would be picked again at once, without end.
            std::string host = pending->first;
            lock.unlock();
            auto result = std::make_unique<IPAddress>();
            if (!lookupHost(host.c_str(), result.get())) result->clear();
            lock.lock();
            cache[host] = std::move(result);
        }
    }
};

} // namespace

// --- IPAddress ---------------------------------------------------------------

IPAddress::IPAddress() = default;

IPAddress::IPAddress(const char* host, int port) { set(host, port); }

IPAddress::IPAddress(const IPAddress& other)
{
    if (other._addr) {
        _addr = newRecord();
        *_addr = *other._addr;
    }
}

IPAddress& IPAddress::operator=(const IPAddress& other)
{
    // clear() would delete the very record that is to be copied.
    if (this == &other) return *this;
    clear();
    if (other._addr) {
        _addr = newRecord();
        *_addr = *other._addr;
    }
    return *this;
}

IPAddress::~IPAddress() { clear(); }

void IPAddress::clear()
{
    delete _addr;
    _addr = nullptr;
}

bool IPAddress::set(const char* host, int port)
{
    clear();
    _addr = newRecord();
    _addr->sin_family = AF_INET;
    // Only the low 16 bits count: 70000 becomes port 4464.
    _addr->sin_port = htons(static_cast<uint16_t>(port));

    if (!host || host[0] == '\0') {
        _addr->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (std::strcmp(host, "<broadcast>") == 0) {
        ZT_LOG(ZT_IO, ZT_ALERT,
               "Use of <broadcast> to represent a socket broadcast address has been depricated.");
        ZT_LOG(ZT_IO, ZT_ALERT,
               "   Please try something like --generic=socket,broadcast,10,255.255.255.255,...");
        ZT_LOG(ZT_IO, ZT_ALERT,
               "   A directed broadcast address for a specific network may be more appropriate.");
        _addr->sin_addr.s_addr = htonl(INADDR_BROADCAST);
        return true;
    }

    Resolver& resolver = Resolver::instance();
    bool found = false;
    sockaddr_in record;
    {
        std::unique_lock<std::mutex> lock(resolver.mutex);
        auto it = resolver.cache.find(host);
        if (it != resolver.cache.end()) {
            // A background look-up still pending has no object yet: the
            // address stays 0.0.0.0 with the port. One that failed left an
            // object without a record, which gives all zeros.
            if (!it->second) return false;
            found = true;
            std::memset(&record, 0, sizeof record);
            if (it->second->_addr) record = *it->second->_addr;
        } else {
            // The lock is free while getaddrinfo() runs, so others can use the cache. Two threads
            // may then look up the same host, and the later result replaces the earlier. A failure
            // is not stored here, so the next call tries again.
            lock.unlock();
            auto result = std::make_unique<IPAddress>();
            bool ok = resolver.lookupHost(host, result.get());
            lock.lock();
            if (ok) {
                record = *result->_addr;
                resolver.cache[host] = std::move(result);
                found = true;
            }
        }
    }
    if (!found) return false;
    *_addr = record;
    _addr->sin_port = htons(static_cast<uint16_t>(port));
    // A background look-up that failed left a record of zeros, whose family is 0, and so ends here
    // with false.
    return record.sin_family == AF_INET;
}

const char* IPAddress::getHost() const
{
    if (!_addr) return nullptr;
    static char buffer[32];
    uint32_t ip = ntohl(_addr->sin_addr.s_addr);
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", (ip >> 24) & 0xff, (ip >> 16) & 0xff,
                  (ip >> 8) & 0xff, ip & 0xff);
    return buffer;
}

// In network byte order, unlike getPort(); bind() converts it before comparing ranges.
uint32_t IPAddress::getRawIp() const { return _addr ? _addr->sin_addr.s_addr : 0; }

int IPAddress::getPort() const { return _addr ? ntohs(_addr->sin_port) : 0; }

int IPAddress::getFamily() const { return _addr ? _addr->sin_family : 0; }

void IPAddress::setPort(int port)
{
    if (_addr) _addr->sin_port = htons(static_cast<uint16_t>(port));
}

// Makes a zeroed record when there is none, so that system calls have something to fill. The
// object keeps ownership, and clear(), set() or an assignment ends the pointer's life.
sockaddr_in* IPAddress::getAddress()
{
    if (!_addr) _addr = newRecord();
    return _addr;
}

const char* IPAddress::getLocalHost()
{
    static char result[32];
    char name[256];
    // The loopback address is the answer whenever a step below fails or yields no IPv4 entry.
    std::snprintf(result, sizeof result, "127.0.0.1");
    if (::gethostname(name, sizeof name - 1) != 0) return result;
    name[255] = '\0';
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &results) != 0) return result;
    for (addrinfo* r = results; r; r = r->ai_next) {
        if (r->ai_family == AF_INET && r->ai_addrlen == sizeof(sockaddr_in)) {
            const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
            ::inet_ntop(AF_INET, &a->sin_addr, result, sizeof result);
            break;
        }
    }
    ::freeaddrinfo(results);
    return result;
}

// Meant to be called repeatedly: false while the look-up is queued or running, true once it is
// over. True does not mean success: after a failure address has no record and getFamily() is 0.
// The caller's port goes in afterwards with setPort(), which works only when there is a record.
bool IPAddress::lookupInBackground(const char* host, IPAddress* address)
{
    Resolver& resolver = Resolver::instance();
    std::unique_lock<std::mutex> lock(resolver.mutex);
    auto it = resolver.cache.find(host);
    if (it == resolver.cache.end()) {
        resolver.cache.emplace(host, nullptr);
        resolver.wake.broadcast();
        return false;
    }
    if (!it->second) return false;
    sockaddr_in record;
    bool has = it->second->_addr != nullptr;
    if (has) record = *it->second->_addr;
    lock.unlock();
    address->clear();
    if (has) *address->getAddress() = record;
    return true;
}

// --- Socket ------------------------------------------------------------------

Socket::Socket() = default;

Socket::~Socket() { close(); }

// Takes over the descriptor: the one held before is closed here, and the new one at close() or
// destruction.
void Socket::setHandle(int handle)
{
    close();
    _handle = handle;
}

bool Socket::open(bool stream)
{
    close();
    _handle = ::socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
    // SO_REUSEADDR lets a restarted server bind its port while old connections linger in
    // TIME_WAIT.
    if (_handle != -1 && stream) {
        int one = 1;
        ::setsockopt(_handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    return _handle != -1;
}

void Socket::close()
{
    if (_handle != -1) {
        ::close(_handle);
        _handle = -1;
    }
}

int Socket::bind(const char* host, int port)
{
    // A null host means every interface, as "" does in set(), and the log lines need a pointer
    // they can print.
    if (!host) host = "";
    IPAddress addr;
    if (!addr.set(host, port)) {
        // Binding every interface in place of an unknown host would expose
        // the port to the whole network.
        ZT_LOG(ZT_IO, ZT_ALERT,
               "bind(" << host << ":" << port << ") failed: the host does not resolve");
        return -1;
    }
    uint32_t ip = ntohl(addr.getRawIp());
    if (ip >= 0xE0000000u && ip <= 0xEFFFFFFFu) {
        IPAddress any(nullptr, port);
        if (::bind(_handle, reinterpret_cast<sockaddr*>(any.getAddress()), sizeof(sockaddr_in)) <
            0) {
            int e = errno;
            ZT_LOG(ZT_IO, ZT_ALERT,
                   "bind(any:" << port << ") failed. Errno " << e << " (" << zentor::strutils::errorString(e)
                               << ")");
            return -1;
        }
        ip_mreq mreq;
        mreq.imr_multiaddr.s_addr = addr.getRawIp();
        mreq.imr_interface.s_addr = htonl(INADDR_ANY);
        if (::setsockopt(_handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
            int e = errno;
            ZT_LOG(ZT_IO, ZT_ALERT,
                   "setsockopt(IP_ADD_MEMBERSHIP) failed. Errno " << e << " (" << zentor::strutils::errorString(e)
                                                                  << ")");
            return -1;
        }
        return 0;
    }
    if (::bind(_handle, reinterpret_cast<sockaddr*>(addr.getAddress()), sizeof(sockaddr_in)) < 0) {
        int e = errno;
        ZT_LOG(ZT_IO, ZT_ALERT,
               "bind(" << host << ":" << port << ") failed. Errno " << e << " ("
                       << zentor::strutils::errorString(e) << ")");
        return -1;
    }
    return 0;
}

int Socket::listen(int backlog) { return ::listen(_handle, backlog); }

// Returns the bare descriptor, or -1; the caller must close it or pass it to another Socket's
// setHandle().
int Socket::accept(IPAddress* peer)
{
    if (!peer) return ::accept(_handle, nullptr, nullptr);
    socklen_t len = sizeof(sockaddr_in);
    return ::accept(_handle, reinterpret_cast<sockaddr*>(peer->getAddress()), &len);
}

int Socket::connect(const char* host, int port)
{
    IPAddress addr;
    addr.set(host, port);
    return connect(&addr);
}

int Socket::connect(IPAddress* address)
{
    return ::connect(_handle, reinterpret_cast<sockaddr*>(address->getAddress()),
                     sizeof(sockaddr_in));
}

int Socket::send(const void* bytes, int length, int flags)
{
    return static_cast<int>(::send(_handle, bytes, static_cast<size_t>(length), flags));
}

int Socket::sendto(const void* bytes, int length, int flags, IPAddress* address)
{
    return static_cast<int>(::sendto(_handle, bytes, static_cast<size_t>(length), flags,
                                     reinterpret_cast<sockaddr*>(address->getAddress()),
                                     sizeof(sockaddr_in)));
}

int Socket::recv(void* buffer, int length, int flags)
{
    return static_cast<int>(::recv(_handle, buffer, static_cast<size_t>(length), flags));
}

int Socket::recvfrom(void* buffer, int length, int flags, IPAddress* from)
{
    socklen_t len = sizeof(sockaddr_in);
    return static_cast<int>(::recvfrom(_handle, buffer, static_cast<size_t>(length), flags,
                                       reinterpret_cast<sockaddr*>(from->getAddress()), &len));
}

int Socket::setBlocking(bool blocking)
{
    int flags = ::fcntl(_handle, F_GETFL, 0);
    if (flags < 0) return flags;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(_handle, F_SETFL, flags);
}

int Socket::setBroadcast(bool enable)
{
    int value = enable ? 1 : 0;
    int rc = ::setsockopt(_handle, SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
    if (rc != 0) throw zt_exception("Socket::setBroadcast failed");
    return rc;
}

// Cuts both null-terminated lists down, in place, to the sockets that are ready and returns their
// number, -2 on timeout or -1 on failure; both of those leave the lists empty. With nothing to
// watch it returns 0 and leaves the lists as they were. The timeout is in milliseconds.
int Socket::select(Socket** readers, Socket** writers, int timeout)
{
    enum { MaxHandles = 64 };
    fd_set readSet, writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    int maxHandle = -1;
    int counts[2] = {0, 0};
    Socket** lists[2] = {readers, writers};
    fd_set* sets[2] = {&readSet, &writeSet};
    for (int l = 0; l < 2; ++l) {
        if (!lists[l]) continue;
        for (int i = 0; lists[l][i]; ++i) {
            int h = lists[l][i]->_handle;
            // FD_SET on a handle outside the set's range would write beyond it. A socket left out
            // for its handle, or for coming after the first 64 of a list, has no bit and so drops
            // out below.
            if (h < 0 || h >= FD_SETSIZE || FD_ISSET(h, sets[l])) continue;
            if (counts[l] == MaxHandles) break;
            FD_SET(h, sets[l]);
            ++counts[l];
            if (h > maxHandle) maxHandle = h;
        }
    }
    if (counts[0] == 0 && counts[1] == 0) return 0;

    timeval tv;
    tv.tv_sec = timeout / 1000;
    // A timeout of 1500 becomes 1 second and 500000 microseconds.
    tv.tv_usec = (timeout % 1000) * 1000;
    int rc = ::select(maxHandle + 1, &readSet, &writeSet, nullptr, &tv);

    int ready = 0;
    for (int l = 0; l < 2; ++l) {
        if (!lists[l]) continue;
        int k = 0;
        for (int i = 0; lists[l][i]; ++i) {
            int h = lists[l][i]->_handle;
            // rc is tested first because the sets say nothing reliable after a failed select(). Of
            // three readers with the first and third ready, those two move to the front, followed
            // by null; k never passes i. A socket ready in both lists counts twice.
            if (rc > 0 && h >= 0 && h < FD_SETSIZE && FD_ISSET(h, sets[l])) {
                FD_CLR(h, sets[l]);  // a socket listed twice counts once
                lists[l][k++] = lists[l][i];
            }
        }
        lists[l][k] = nullptr;
        ready += k;
    }
    if (rc == 0) return -2;
    if (rc < 0) return -1;
    return ready;
}

void Socket::initSockets()
{
    // POSIX sockets need no start-up.
}

// Reads errno and resets it to 0, so a second call returns false, and errorNumber() must be asked
// before this one. The log call may change errno, hence the copy in e.
bool Socket::isNonBlockingError()
{
    int e = errno;
    if (e == 0) return false;
    errno = 0;
    ZT_LOG(ZT_IO, ZT_WARN, "isNonBlockingError: WSAGetLastError():" << e);
    return e == EWOULDBLOCK || e == EAGAIN || e == EINPROGRESS || e == EALREADY;
}

int Socket::errorNumber() { return errno; }

} // namespace zentor
