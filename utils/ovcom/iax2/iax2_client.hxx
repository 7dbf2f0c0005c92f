// The IAX2 client behind the iaxc_* functions: its sessions (calls and
// registration exchanges with the server), their retransmission timers, the
// voice path between codec and audio devices, and the queue of events for
// the callback. `mutex` guards the members, `callbackMutex` the callback;
// the running flag and the counters are atomic. iaxclient.cxx holds the one
// instance and takes the lock around every call from outside.
#pragma once

#include "iax2_audio.hxx"
#include "iax2_codec.hxx"
#include "iax2_frame.hxx"
#include "iaxclient.hxx"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace iax2 {

using Clock = std::chrono::steady_clock;

constexpr int RetransmitFirstMs = 400;
constexpr int RetransmitTries = 4;
constexpr int DefaultRefresh = 60;  // seconds
constexpr int PingSeconds = 20;     // keep-alive of an answered call

struct Pending {
    std::string bytes;
    uint8_t outSeq;
    int tries;
    Clock::time_point due;
    int delayMs;
};

// One IAX2 dialogue with the server: a call, or one registration exchange.
struct Session {
    enum Kind { Call, Register, Release } kind = Call;
    enum State { Waiting, Linked, Up, Closing } state = Waiting;
    int slot = -1;           // call appearance (calls) or registration id
    uint16_t localNo = 0;
    uint16_t remoteNo = 0;
    sockaddr_in peer{};
    uint8_t outSeq = 0;
    uint8_t inSeq = 0;
    Clock::time_point start = Clock::now();
    uint32_t lastTimestamp = 0;
    std::vector<Pending> pending;

    std::string user, password, number, context, callToken;
    bool authenticated = false;

    uint32_t format = 0;
    std::unique_ptr<Codec> codec;
    bool fullVoiceSent = false;
    uint32_t voiceTimestamp = 0;
    uint16_t lastVoiceHigh = 0;
    long voiceDropped = 0;  // voice payloads that did not decode
    bool ringing = false;
    Clock::time_point nextPing;
};

struct Registration {
    int id;
    std::string user, password;
    sockaddr_in server{};
    int refresh = DefaultRefresh;
    Clock::time_point due;  // next REGREQ
    bool active = false;    // a REGREQ exchange is running
};

class Client {
public:
    std::mutex mutex;
    iaxc_sendto_t sendFn = ::sendto;
    iaxc_recvfrom_t recvFn = ::recvfrom;
    int fd = -1;
    int appearances = 0;
    bool initialized = false;

    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<Registration> registrations;
    int nextRegistrationId = 1;
    uint16_t nextCallNo = 1;

    std::string callerName = "Unknown", callerNumber = "";
    uint32_t preferredFormat = FormatSpeex;
    uint32_t allowedFormats = FormatSpeex | FormatUlaw | FormatGsm;
    SpeexSettings speex;
    float silenceThreshold = -99.0f;
    float inputLevel = 1.0f, outputLevel = 1.0f;

    std::unique_ptr<AudioInput> input;
    AudioOutput output;
    InputFilter filter;
    Clock::time_point nextAudioTick = Clock::now();

    iaxc_event_callback_t callback = nullptr;
    std::deque<iaxc_event> events;
    std::mutex callbackMutex;

    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<long> voiceFramesSent{0};
    std::atomic<long> framesDropped{0};

    ~Client();

    // --- events (queued under the lock, delivered without it) -------------

    void postText(int type, int callNo, const std::string& text);
    // A call's state; when it ends, a status text first counts the voice
    // payloads that could not be decoded, if there were any.
    void postState(Session& s, int state);
    void postRegistration(int id, int reply);
    void deliverEvents();

    // --- sending ------------------------------------------------------------

    void sendRaw(const std::string& bytes, const sockaddr_in& to);
    uint32_t timestampFor(Session& s);

    // Without a time stamp the frame takes the call's clock; replies that
    // echo a frame (ACK, PONG, LAGRP) give that frame's, even when it is 0.
    void sendFull(Session& s, uint8_t type, uint32_t subclass, const std::string& payload,
                  std::optional<uint32_t> timestamp = std::nullopt);
    void sendIax(Session& s, uint32_t subclass, const IEList& ies = IEList());
    void sendAck(Session& s, const FullFrame& acked);

    // --- sessions -------------------------------------------------------------

    uint16_t allocateCallNo();
    Session& newSession(Session::Kind kind, const sockaddr_in& peer);
    Session* callInSlot(int slot);
    Registration* registration(int id);
    void removeSession(Session* s);

    // Ends a call from this side: HANGUP, kept until the server acknowledges.
    void hangup(Session& s, const char* cause);
    void sendNew(Session& s);
    void sendRegRequest(Session& s, const Registration& r, const std::string& md5);
    void startRegistration(Registration& r, Session::Kind kind);

    // --- receiving ------------------------------------------------------------

    Session* sessionFor(uint16_t localNo, const sockaddr_in& from);
    void acknowledgeUpTo(Session& s, uint8_t inSeq);
    void handleDatagram(const uint8_t* data, size_t length, const sockaddr_in& from);
    void handleFull(const FullFrame& f, const sockaddr_in& from);
    void handleCallToken(Session& s, const FullFrame& f);
    std::string md5For(const IEList& ies, const std::string& password, bool* ok);
    void handleCallFrame(Session& s, const FullFrame& f);
    void handleRegistrationFrame(Session& s, const FullFrame& f);
    void playVoice(Session& s, const std::string& payload);

    // --- timers -----------------------------------------------------------------

    void runTimers();
    void audioTick();
    void poll(int timeoutMs);
    void iterate();
    void threadBody();
};

} // namespace iax2
