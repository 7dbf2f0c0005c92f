// A small IAX2 voice server for the tests, on 127.0.0.1: registration with
// an MD5 challenge, calls with an MD5 challenge, accept, answer, hang-up and
// voice frames (echoed back). It can record every datagram in a pcap file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testpeer {

struct PeerOptions {
    std::string user = "pilot";
    std::string password = "s3cret";
    bool authenticateCalls = true;
    uint32_t format = 0x200;  // Speex
    bool echo = true;
    std::string pcapPath;  // empty: no capture
};

struct CallRecord {
    std::string calledNumber;
    std::string callingName;
    std::string callingNumber;
    std::string username;
    uint32_t capability = 0;
    uint32_t preferredFormat = 0;
    bool authenticated = false;
    bool answered = false;
    bool hungUp = false;
    int voiceFrames = 0;
    uint16_t clientCallNo = 0;  // the client's call number
    uint16_t serverCallNo = 0;  // this peer's call number
};

struct RegistrationRecord {
    std::string user;
    bool release = false;  // REGREL rather than REGREQ
    bool accepted = false;
    bool rejected = false;
    bool sawPassword = false;  // a PASSWORD element (plain text) was sent
};

class Iax2Peer {
public:
    explicit Iax2Peer(const PeerOptions& options = PeerOptions());
    ~Iax2Peer();
    Iax2Peer(const Iax2Peer&) = delete;
    Iax2Peer& operator=(const Iax2Peer&) = delete;

    int port() const;
    std::vector<CallRecord> calls() const;
    std::vector<RegistrationRecord> registrations() const;
    int activeCalls() const;  // answered and not hung up
    long datagramsReceived() const;

    // Sends a datagram from the server's socket (to test hostile input).
    void sendRaw(const std::string& bytes, int toPort);

    // Polls the predicate every 10 ms for up to timeoutMs.
    static bool waitFor(const std::function<bool()>& predicate, int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace testpeer
