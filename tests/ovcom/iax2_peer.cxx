/*
 * A minimal IAX2 server on the loopback interface plays the far end of calls and registrations. A
 * background thread receives datagrams, decodes them, advances the dialogue they belong to and
 * sends the replies, while call and registration records collect what happened. A frame with
 * destination number 0 opens a dialogue, and later full frames find it by the number the server
 * gave out. One mutex guards records, dialogues and the capture file, shared by the thread and the
 * public methods. The constructor starts the thread once the socket is ready, and the destructor
 * stops it before closing the socket.
 */
#include "iax2_peer.hxx"

#include "iax2/iax2_frame.hxx"
#include <zentor/misc/md5.hxx>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

using namespace iax2;

namespace testpeer {

namespace {

// Writes datagrams as IPv4/UDP packets on 127.0.0.1 (link type: raw IP).
class PcapWriter {
public:
    explicit PcapWriter(const std::string& path)
    {
        // With an empty path, or a file that cannot be opened, _file stays null and write does
        // nothing.
        if (path.empty()) return;
        _file = std::fopen(path.c_str(), "wb");
        if (!_file) return;
        // The magic number lets a reader detect the byte order. On a little-endian machine
        // 0x00040002 is laid out as major version 2, then minor 4.
        uint32_t header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};
        std::fwrite(header, sizeof header, 1, _file);
    }
    ~PcapWriter()
    {
        if (_file) std::fclose(_file);
    }
    void write(const std::string& payload, int srcPort, int dstPort)
    {
        if (!_file) return;
        // 20 bytes of IP header and 8 of UDP, all zero at first. The UDP checksum stays zero,
        // which in IPv4 means that none was computed.
        std::string p(28, '\0');
        size_t total = 28 + payload.size();
        // Version 4 and a header of five 32-bit words.
        p[0] = 0x45;
        p[2] = char(total >> 8);
        p[3] = char(total & 0xff);
        p[8] = 64;
        p[9] = 17;
        const unsigned char lo[4] = {127, 0, 0, 1};
        std::memcpy(&p[12], lo, 4);
        std::memcpy(&p[16], lo, 4);
        // The checksum is summed over the finished header while its own field is still zero, so
        // the other IP fields must be set first. Carries are folded back in: 0x1fffe becomes
        // 0xfffe + 1 = 0xffff.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (uint32_t(uint8_t(p[i])) << 8) | uint8_t(p[i + 1]);
        while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
        uint16_t checksum = static_cast<uint16_t>(~sum);
        p[10] = char(checksum >> 8);
        p[11] = char(checksum & 0xff);
        size_t udpLen = 8 + payload.size();
        p[20] = char(srcPort >> 8);
        p[21] = char(srcPort & 0xff);
        p[22] = char(dstPort >> 8);
        p[23] = char(dstPort & 0xff);
        p[24] = char(udpLen >> 8);
        p[25] = char(udpLen & 0xff);
        p += payload;
        auto now = std::chrono::system_clock::now().time_since_epoch();
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
        // Seconds, microseconds, then stored and original length, which are equal because packets
        // are not cut.
        uint32_t rec[4] = {uint32_t(us / 1000000), uint32_t(us % 1000000), uint32_t(p.size()),
                           uint32_t(p.size())};
        std::fwrite(rec, sizeof rec, 1, _file);
        std::fwrite(p.data(), p.size(), 1, _file);
        // Flushed for each packet, so the capture is usable even if the test process dies.
        std::fflush(_file);
    }

private:
    std::FILE* _file = nullptr;
};

// State of one exchange. localNo is the number given out here and remoteNo the client's. outSeq is
// the next number to send and inSeq the next one expected; both are bytes and wrap from 255 to 0.
struct Dialogue {
    enum Kind { Call, Registration } kind = Call;
    uint16_t localNo = 0, remoteNo = 0;
    sockaddr_in peer{};
    uint8_t outSeq = 0, inSeq = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    uint32_t lastTs = 0;
    std::string challenge;
    // Index into calls or registrations, depending on kind. An index stays valid when those
    // vectors grow, where a pointer would not.
    size_t record = 0;
    bool release = false;
    bool sentVoice = false;
};

} // namespace

struct Iax2Peer::Impl {
    PeerOptions options;
    int fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    // The receiving thread holds this while it handles a datagram, so the helpers below expect it
    // to be held and do not lock it themselves.
    mutable std::mutex mutex;
    std::vector<CallRecord> calls;
    std::vector<RegistrationRecord> registrations;
    // Keyed by localNo. Entries are not erased, and a map keeps references to them valid while
    // others are added.
    std::map<uint16_t, Dialogue> dialogues;
    // Must not be 0, which as a destination marks a frame that opens a dialogue.
    uint16_t nextNo = 100;
    long received = 0;
    PcapWriter pcap;
    int challengeCounter = 0;

    explicit Impl(const PeerOptions& o) : options(o), pcap(o.pcapPath) {}

    void send(const std::string& bytes, const sockaddr_in& to)
    {
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
        pcap.write(bytes, port, ntohs(to.sin_port));
    }

    // Milliseconds since the dialogue began, forced to rise with each call: two frames sent in
    // millisecond 5 get 5 and 6. As lastTs starts at 0, the result is at least 1.
    uint32_t ts(Dialogue& d)
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - d.start)
                      .count();
        uint32_t t = static_cast<uint32_t>(ms);
        if (t <= d.lastTs) t = d.lastTs + 1;
        d.lastTs = t;
        return t;
    }

    void sendFull(Dialogue& d, uint8_t type, uint32_t subclass, const std::string& payload,
                  uint32_t timestamp = 0)
    {
        FullFrame f;
        f.sourceCall = d.localNo;
        f.destinationCall = d.remoteNo;
        // ts starts at 1, so 0 is free to mean that no timestamp was given.
        f.timestamp = timestamp ? timestamp : ts(d);
        f.type = type;
        f.subclass = subclass;
        f.payload = payload;
        f.outSeq = d.outSeq;
        // Acknowledges what has arrived so far, so inSeq must be advanced before a reply is sent.
        f.inSeq = d.inSeq;
        // Unsequenced frames such as acknowledgements use up no number; counting them would leave
        // a gap the client waits on.
        if (!f.isUnsequenced()) ++d.outSeq;
        send(encodeFull(f), d.peer);
    }

    // Repeats the timestamp of the received frame, by which the sender recognises what is
    // acknowledged.
    void ack(Dialogue& d, const FullFrame& f) { sendFull(d, FrameIax, IaxAck, "", f.timestamp); }

    // The counter makes each challenge different, so an earlier answer does not fit a later one.
    // The first is "peer100001".
    std::string newChallenge() { return "peer" + std::to_string(100000 + ++challengeCounter); }

    IEList authIes(const std::string& challenge, const std::string& user)
    {
        IEList ies;
        ies.addU16(IeAuthMethods, AuthMd5);
        ies.add(IeChallenge, challenge);
        ies.add(IeUsername, user);
        return ies;
    }

    // Sends the three frames in a row without waiting for acknowledgements. After a challenge,
    // which used number 0, they carry 1, 2 and 3. The dialogue must be a call, since record
    // indexes calls here.
    void accept(Dialogue& d)
    {
        IEList ies;
        ies.addU32(IeFormat, options.format);
        sendFull(d, FrameIax, IaxAccept, ies.encode());
        sendFull(d, FrameControl, ControlRinging, "");
        sendFull(d, FrameControl, ControlAnswer, "");
        calls[d.record].answered = true;
    }

    void handle(const uint8_t* data, size_t n, const sockaddr_in& from)
    {
        Decoded dec = decode(data, n);
        if (dec.kind == Decoded::Mini) {
            // Mini frames carry no destination number, so the call is found by the client's own
            // number. kind is tested first because a registration's record belongs to the other
            // vector.
            for (auto& [no, d] : dialogues) {
                if (d.kind == Dialogue::Call && d.remoteNo == dec.mini.sourceCall) {
                    ++calls[d.record].voiceFrames;
                    if (options.echo) echo(d, dec.mini.payload);
                }
            }
            return;
        }
        if (dec.kind != Decoded::Full) return;
        const FullFrame& f = dec.full;
        IEList ies;
        // The result is not checked: voice payloads pass through here too, and they are no
        // information elements.
        ies.decode(reinterpret_cast<const uint8_t*>(f.payload.data()), f.payload.size());

        // The client does not know the server's number yet, so only requests that open a call or a
        // registration make sense; other frames are dropped unanswered.
        if (f.destinationCall == 0) {
            if (f.type != FrameIax ||
                (f.subclass != IaxNew && f.subclass != IaxRegReq && f.subclass != IaxRegRel))
                return;
            Dialogue d;
            d.localNo = nextNo++;
            d.remoteNo = f.sourceCall;
            d.peer = from;
            // The opening frame used up its own number: after 0, the server expects 1. The cast
            // wraps 255 to 0.
            d.inSeq = static_cast<uint8_t>(f.outSeq + 1);
            d.challenge = newChallenge();
            std::string user = ies.text(IeUsername).value_or("");
            if (f.subclass == IaxNew) {
                d.kind = Dialogue::Call;
                CallRecord r;
                r.calledNumber = ies.text(IeCalledNumber).value_or("");
                r.callingName = ies.text(IeCallingName).value_or("");
                r.callingNumber = ies.text(IeCallingNumber).value_or("");
                r.username = user;
                r.capability = ies.number(IeCapability).value_or(0);
                r.preferredFormat = ies.number(IeFormat).value_or(0);
                r.clientCallNo = f.sourceCall;
                r.serverCallNo = d.localNo;
                d.record = calls.size();
                calls.push_back(r);
                // Replies must go through the stored copy, because sending advances its outSeq; a
                // change to d would be lost. All fields of d, record included, must be set before
                // this point.
                auto& stored = dialogues[d.localNo] = d;
                if (options.authenticateCalls)
                    sendFull(stored, FrameIax, IaxAuthReq, authIes(d.challenge, user).encode());
                else
                    accept(stored);
            } else {
                d.kind = Dialogue::Registration;
                d.release = f.subclass == IaxRegRel;
                RegistrationRecord r;
                r.user = user;
                r.release = d.release;
                // Notes whether a plain password was sent, which the MD5 exchange does not need.
                r.sawPassword = ies.has(IePassword);
                d.record = registrations.size();
                registrations.push_back(r);
                auto& stored = dialogues[d.localNo] = d;
                sendFull(stored, FrameIax, IaxRegAuth, authIes(d.challenge, user).encode());
            }
            return;
        }

        auto it = dialogues.find(f.destinationCall);
        if (it == dialogues.end()) return;
        Dialogue& d = it->second;
        // Acknowledgements end here: they do not move inSeq, and answering them would start an
        // endless exchange.
        if (f.isUnsequenced()) return;
        // A frame out of turn is acknowledged but not processed. If the client repeats number 1
        // because an acknowledgement was lost, while 2 is expected, it stops repeating and nothing
        // is counted twice.
        if (f.outSeq != d.inSeq) {
            ack(d, f);
            return;
        }
        ++d.inSeq;
        if (d.kind == Dialogue::Registration) {
            RegistrationRecord& r = registrations[d.record];
            if (ies.has(IePassword)) r.sawPassword = true;
            // The answer is the MD5 hash, in hex, of the challenge followed by the password; the
            // order matters.
            std::string expected = zentor::strutils::md5Hex(d.challenge + options.password);
            bool ok = r.user == options.user && ies.text(IeMd5Result) == expected;
            IEList reply;
            reply.add(IeUsername, r.user);
            if (ok) {
                // Seconds until the client should register again.
                reply.addU16(IeRefresh, 60);
                r.accepted = true;
                sendFull(d, FrameIax, IaxRegAck, reply.encode());
            } else {
                reply.add(IeCause, "Registration refused");
                r.rejected = true;
                sendFull(d, FrameIax, IaxRegRej, reply.encode());
            }
            return;
        }
        CallRecord& r = calls[d.record];
        // No separate acknowledgement is sent for this frame; the accept or reject carries the
        // advanced inSeq and does that job.
        if (f.type == FrameIax && f.subclass == IaxAuthRep) {
            std::string expected = zentor::strutils::md5Hex(d.challenge + options.password);
            if (r.username == options.user && ies.text(IeMd5Result) == expected) {
                r.authenticated = true;
                accept(d);
            } else {
                IEList reply;
                reply.add(IeCause, "Authentication failed");
                sendFull(d, FrameIax, IaxReject, reply.encode());
            }
            return;
        }
        // Nothing else answers the remaining frames, so they need this acknowledgement or the
        // client would send them again.
        ack(d, f);
        if (f.type == FrameIax && f.subclass == IaxHangup) {
            r.hungUp = true;
        } else if (f.type == FrameVoice) {
            ++r.voiceFrames;
            if (options.echo) echo(d, f.payload);
        }
    }

    void echo(Dialogue& d, const std::string& payload)
    {
        // Voice may still arrive after a hang-up, and it is not sent back.
        if (calls[d.record].hungUp) return;
        uint32_t t = ts(d);
        if (!d.sentVoice) {
            // The first voice frame is a full one, as it must convey the format and the whole
            // timestamp. Later mini frames carry the low 16 bits only, so 0x10005 is sent as
            // 0x0005.
            sendFull(d, FrameVoice, options.format, payload, t);
            d.sentVoice = true;
        } else {
            MiniFrame m;
            m.sourceCall = d.localNo;
            m.timestamp = static_cast<uint16_t>(t & 0xffff);
            m.payload = payload;
            send(encodeMini(m), d.peer);
        }
    }

    void run()
    {
        uint8_t buffer[4096];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            // The 10 ms limit lets the loop notice stop soon even when nothing arrives.
            if (::poll(&p, 1, 10) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                   &len);
            if (n < 0) continue;
            // Taken after the wait, so callers are not held up while the line is idle. Counting,
            // capture and replies share one lock, so a reader does not see a datagram half
            // handled.
            std::lock_guard<std::mutex> lock(mutex);
            ++received;
            pcap.write(std::string(reinterpret_cast<char*>(buffer), size_t(n)), ntohs(from.sin_port),
                       port);
            handle(buffer, size_t(n), from);
        }
    }
};

Iax2Peer::Iax2Peer(const PeerOptions& options) : _impl(new Impl(options))
{
    _impl->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_impl->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The port was left 0, so the system picked a free one, and it has to be read back. Several
    // peers can thus run side by side.
    socklen_t len = sizeof a;
    ::getsockname(_impl->fd, reinterpret_cast<sockaddr*>(&a), &len);
    _impl->port = ntohs(a.sin_port);
    // Started last, because run uses fd and port without further checks. Datagrams that arrive
    // earlier wait in the bound socket.
    _impl->thread = std::thread([this] { _impl->run(); });
}

Iax2Peer::~Iax2Peer()
{
    // The order matters: the thread must have ended before the socket is closed, or it could poll
    // a closed or reused descriptor.
    _impl->stop = true;
    _impl->thread.join();
    ::close(_impl->fd);
}

// Needs no lock, as the port is set before the thread starts and does not change.
int Iax2Peer::port() const { return _impl->port; }

std::vector<CallRecord> Iax2Peer::calls() const
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    // Returns a copy made under the lock, so a test can index it freely; two calls in a row may
    // see different states.
    return _impl->calls;
}

std::vector<RegistrationRecord> Iax2Peer::registrations() const
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->registrations;
}

int Iax2Peer::activeCalls() const
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    int n = 0;
    // A call counts once it is answered and until it hangs up; one still waiting for
    // authentication does not.
    for (const CallRecord& c : _impl->calls) n += c.answered && !c.hungUp;
    return n;
}

long Iax2Peer::datagramsReceived() const
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->received;
}

void Iax2Peer::sendRaw(const std::string& bytes, int toPort)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(toPort));
    std::lock_guard<std::mutex> lock(_impl->mutex);
    // Sent from the server's own socket, so the receiver sees it as coming from the peer's port.
    // The lock keeps the capture file from being written by two threads.
    _impl->send(bytes, to);
}

// Runs the predicate on the calling thread about every 10 ms, with no lock held, so it may use the
// locking accessors.
bool Iax2Peer::waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last try after the deadline, so a timeout of 0 still tests once and a change during the
    // final sleep is not missed.
    return predicate();
}

} // namespace testpeer
