#include "iaxclient.hxx"

#include "iax2_audio.hxx"
#include "iax2_codec.hxx"
#include "iax2_frame.hxx"
#include <zentor/misc/md5.hxx>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace iax2;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RetransmitFirstMs = 400;
constexpr int RetransmitTries = 4;
constexpr int DefaultRefresh = 60;  // seconds
constexpr int PingSeconds = 20;     // keep-alive of an answered call

struct DialString {
    std::string user, password, host, number, context;
    int port = DefaultPort;
};

// [user[:password]@]host[:port][/number[@context]]. The password may hold
// '@' and '/': the host part starts after the last '@' before the number.
bool parseDialString(const std::string& text, DialString& out)
{
    std::string rest = text;
    size_t at = std::string::npos;
    size_t slash = rest.rfind('/');
    std::string hostPart;
    if (slash != std::string::npos) {
        std::string tail = rest.substr(slash + 1);
        size_t ctx = tail.find('@');
        out.number = tail.substr(0, ctx);
        if (ctx != std::string::npos) out.context = tail.substr(ctx + 1);
        rest = rest.substr(0, slash);
    }
    at = rest.rfind('@');
    if (at != std::string::npos) {
        std::string cred = rest.substr(0, at);
        size_t colon = cred.find(':');
        out.user = cred.substr(0, colon);
        if (colon != std::string::npos) out.password = cred.substr(colon + 1);
        hostPart = rest.substr(at + 1);
    } else {
        hostPart = rest;
    }
    size_t colon = hostPart.rfind(':');
    if (colon != std::string::npos) {
        std::string port = hostPart.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        out.port = std::stoi(port);
        if (out.port <= 0 || out.port > 65535) return false;
        hostPart = hostPart.substr(0, colon);
    }
    out.host = hostPart;
    return !out.host.empty();
}

bool resolveHost(const std::string& host, int port, sockaddr_in& out)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    std::memcpy(&out, res->ai_addr, sizeof out);
    out.sin_port = htons(static_cast<uint16_t>(port));
    ::freeaddrinfo(res);
    return true;
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Printable text of at most IAXC_EVENT_BUFSIZ - 1 bytes from peer data.
void copyText(char* dest, const std::string& src)
{
    size_t n = 0;
    for (char c : src) {
        if (n + 1 >= IAXC_EVENT_BUFSIZ) break;
        unsigned char u = static_cast<unsigned char>(c);
        dest[n++] = (u < 0x20 || u == 0x7f) ? ' ' : c;
    }
    dest[n] = '\0';
}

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
    int preferredPort = 0;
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

    ~Client()
    {
        running = false;
        if (thread.joinable()) thread.join();
    }

    // --- events (queued under the lock, delivered without it) -------------

    void postText(int type, int callNo, const std::string& text)
    {
        iaxc_event e;
        std::memset(&e, 0, sizeof e);
        e.type = IAXC_EVENT_TEXT;
        e.ev.text.type = type;
        e.ev.text.callNo = callNo;
        copyText(e.ev.text.message, text);
        events.push_back(e);
    }

    void postState(const Session& s, int state)
    {
        iaxc_event e;
        std::memset(&e, 0, sizeof e);
        e.type = IAXC_EVENT_STATE;
        e.ev.call.callNo = s.slot;
        e.ev.call.state = state;
        e.ev.call.format = static_cast<int>(s.format);
        copyText(e.ev.call.remote, s.number);
        events.push_back(e);
    }

    void postRegistration(int id, int reply)
    {
        iaxc_event e;
        std::memset(&e, 0, sizeof e);
        e.type = IAXC_EVENT_REGISTRATION;
        e.ev.reg.id = id;
        e.ev.reg.reply = reply;
        events.push_back(e);
    }

    void deliverEvents()
    {
        std::deque<iaxc_event> batch;
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch.swap(events);
        }
        std::lock_guard<std::mutex> lock(callbackMutex);
        for (const iaxc_event& e : batch)
            if (callback) callback(e);
    }

    // --- sending ------------------------------------------------------------

    void sendRaw(const std::string& bytes, const sockaddr_in& to)
    {
        if (fd < 0) return;
        sendFn(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }

    uint32_t timestampFor(Session& s)
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.start);
        uint32_t ts = static_cast<uint32_t>(ms.count());
        if (ts <= s.lastTimestamp) ts = s.lastTimestamp + 1;
        s.lastTimestamp = ts;
        return ts;
    }

    // Without a time stamp the frame takes the call's clock; replies that
    // echo a frame (ACK, PONG, LAGRP) give that frame's, even when it is 0.
    void sendFull(Session& s, uint8_t type, uint32_t subclass, const std::string& payload,
                  std::optional<uint32_t> timestamp = std::nullopt)
    {
        FullFrame f;
        f.sourceCall = s.localNo;
        f.destinationCall = s.remoteNo;
        f.timestamp = timestamp ? *timestamp : timestampFor(s);
        f.type = type;
        f.subclass = subclass;
        f.payload = payload;
        f.inSeq = s.inSeq;
        f.outSeq = s.outSeq;
        bool sequenced = !f.isUnsequenced();
        if (sequenced) ++s.outSeq;
        std::string bytes = encodeFull(f);
        sendRaw(bytes, s.peer);
        if (sequenced)
            s.pending.push_back({bytes, f.outSeq, 1,
                                 Clock::now() + std::chrono::milliseconds(RetransmitFirstMs),
                                 RetransmitFirstMs});
    }

    void sendIax(Session& s, uint32_t subclass, const IEList& ies = IEList())
    {
        sendFull(s, FrameIax, subclass, ies.encode());
    }

    void sendAck(Session& s, const FullFrame& acked)
    {
        sendFull(s, FrameIax, IaxAck, std::string(), acked.timestamp);
    }

    // --- sessions -------------------------------------------------------------

    uint16_t allocateCallNo()
    {
        for (;;) {
            uint16_t n = nextCallNo;
            nextCallNo = static_cast<uint16_t>(nextCallNo % 0x7fff + 1);
            bool used = false;
            for (auto& s : sessions) used = used || s->localNo == n;
            if (!used) return n;
        }
    }

    Session& newSession(Session::Kind kind, const sockaddr_in& peer)
    {
        auto s = std::make_unique<Session>();
        s->kind = kind;
        s->localNo = allocateCallNo();
        s->peer = peer;
        sessions.push_back(std::move(s));
        return *sessions.back();
    }

    Session* callInSlot(int slot)
    {
        for (auto& s : sessions)
            if (s->kind == Session::Call && s->slot == slot && s->state != Session::Closing)
                return s.get();
        return nullptr;
    }

    Registration* registration(int id)
    {
        for (auto& r : registrations)
            if (r.id == id) return &r;
        return nullptr;
    }

    void removeSession(Session* s)
    {
        sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                      [s](const std::unique_ptr<Session>& p) { return p.get() == s; }),
                       sessions.end());
    }

    // Ends a call from this side: HANGUP, kept until the server acknowledges.
    void hangup(Session& s, const char* cause)
    {
        IEList ies;
        ies.add(IeCause, cause);
        ies.addU8(IeCauseCode, 16);  // normal clearing
        s.pending.clear();
        sendIax(s, IaxHangup, ies);
        s.state = Session::Closing;
        postState(s, IAXC_CALL_STATE_FREE);
    }

    void sendNew(Session& s)
    {
        IEList ies;
        ies.addU16(IeVersion, ProtocolVersion);
        if (!s.callToken.empty() || s.kind == Session::Call) ies.add(IeCallToken, s.callToken);
        ies.add(IeCalledNumber, s.number);
        if (!s.context.empty()) ies.add(IeCalledContext, s.context);
        ies.add(IeCallingNumber, callerNumber);
        ies.add(IeCallingName, callerName);
        if (!s.user.empty()) ies.add(IeUsername, s.user);
        uint32_t allowed = allowedFormats & supportedFormats();
        uint32_t preferred = (preferredFormat & allowed) ? preferredFormat : allowed;
        ies.addU32(IeFormat, preferred);
        ies.addU32(IeCapability, allowed);
        sendIax(s, IaxNew, ies);
    }

    void sendRegRequest(Session& s, const Registration& r, const std::string& md5)
    {
        IEList ies;
        ies.add(IeUsername, r.user);
        if (!md5.empty()) ies.add(IeMd5Result, md5);
        if (s.kind == Session::Register) ies.addU16(IeRefresh, static_cast<uint16_t>(r.refresh));
        sendIax(s, s.kind == Session::Register ? IaxRegReq : IaxRegRel, ies);
    }

    void startRegistration(Registration& r, Session::Kind kind)
    {
        Session& s = newSession(kind, r.server);
        s.slot = r.id;
        s.user = r.user;
        s.password = r.password;
        r.active = kind == Session::Register;
        sendRegRequest(s, r, std::string());
    }

    // --- receiving ------------------------------------------------------------

    Session* sessionFor(uint16_t localNo, const sockaddr_in& from)
    {
        for (auto& s : sessions)
            if (s->localNo == localNo && sameAddress(s->peer, from)) return s.get();
        return nullptr;
    }

    void acknowledgeUpTo(Session& s, uint8_t inSeq)
    {
        // Frames with sequence numbers before the peer's next expected one
        // have arrived (modulo 256, within half the window).
        s.pending.erase(std::remove_if(s.pending.begin(), s.pending.end(),
                                       [inSeq](const Pending& p) {
                                           return static_cast<uint8_t>(inSeq - p.outSeq - 1) < 128;
                                       }),
                        s.pending.end());
    }

    void handleDatagram(const uint8_t* data, size_t length, const sockaddr_in& from)
    {
        Decoded d = decode(data, length);
        if (d.kind == Decoded::Full) {
            handleFull(d.full, from);
        } else if (d.kind == Decoded::Mini) {
            for (auto& s : sessions) {
                if (s->kind == Session::Call && s->state == Session::Up &&
                    s->remoteNo == d.mini.sourceCall && sameAddress(s->peer, from)) {
                    playVoice(*s, d.mini.payload);
                    return;
                }
            }
            ++framesDropped;
        } else {
            ++framesDropped;
        }
    }

    void handleFull(const FullFrame& f, const sockaddr_in& from)
    {
        Session* s = sessionFor(f.destinationCall, from);
        if (!s) {
            ++framesDropped;  // unknown call or unexpected sender
            return;
        }
        if (s->remoteNo == 0 && f.sourceCall != 0) s->remoteNo = f.sourceCall;
        if (f.sourceCall != s->remoteNo &&
            !(f.type == FrameIax && f.subclass == IaxCallToken)) {
            ++framesDropped;
            return;
        }
        acknowledgeUpTo(*s, f.inSeq);
        if (f.isUnsequenced()) {
            if (f.subclass == IaxVnak) {
                // The peer missed frames: send everything not yet acknowledged.
                for (Pending& p : s->pending) {
                    p.bytes[2] = char(static_cast<uint8_t>(p.bytes[2]) | 0x80);
                    sendRaw(p.bytes, s->peer);
                }
            }
            if (s->state == Session::Closing && s->pending.empty()) removeSession(s);
            return;
        }
        if (f.type == FrameIax && f.subclass == IaxCallToken) {
            handleCallToken(*s, f);
            return;
        }
        if (f.outSeq != s->inSeq) {
            // A retransmission of a frame already taken: acknowledge it again.
            // A frame from beyond a gap: ask for everything from the gap on.
            if (static_cast<uint8_t>(s->inSeq - f.outSeq) < 128)
                sendAck(*s, f);
            else
                sendFull(*s, FrameIax, IaxVnak, std::string());
            return;
        }
        ++s->inSeq;
        if (s->state == Session::Closing) {
            sendAck(*s, f);
            return;
        }
        if (s->kind == Session::Call)
            handleCallFrame(*s, f);
        else
            handleRegistrationFrame(*s, f);
    }

    void handleCallToken(Session& s, const FullFrame& f)
    {
        IEList ies;
        if (!ies.decode(reinterpret_cast<const uint8_t*>(f.payload.data()), f.payload.size()))
            return;
        auto token = ies.text(IeCallToken);
        if (!token || s.state != Session::Waiting || !s.callToken.empty()) return;
        s.callToken = *token;
        s.pending.clear();
        s.outSeq = s.inSeq = 0;
        s.remoteNo = 0;
        sendNew(s);
    }

    std::string md5For(const IEList& ies, const std::string& password, bool* ok)
    {
        auto methods = ies.number(IeAuthMethods);
        auto challenge = ies.text(IeChallenge);
        *ok = methods && (*methods & AuthMd5) && challenge;
        return *ok ? zentor::strutils::md5Hex(*challenge + password) : std::string();
    }

    void handleCallFrame(Session& s, const FullFrame& f)
    {
        IEList ies;
        bool iesOk = f.type != FrameIax ||
                     ies.decode(reinterpret_cast<const uint8_t*>(f.payload.data()), f.payload.size());
        if (f.type == FrameIax) {
            switch (f.subclass) {
            case IaxAuthReq: {
                bool ok = false;
                std::string md5 = md5For(ies, s.password, &ok);
                if (!iesOk || !ok || s.authenticated) {
                    postText(IAXC_TEXT_TYPE_STATUS, s.slot,
                             "Call refused: the server asks for an unsupported authentication");
                    hangup(s, "Unsupported authentication");
                    return;
                }
                s.authenticated = true;
                IEList reply;
                reply.add(IeMd5Result, md5);
                sendIax(s, IaxAuthRep, reply);
                return;
            }
            case IaxAccept: {
                sendAck(s, f);
                auto format = ies.number(IeFormat);
                uint32_t fmt = format ? *format : 0;
                s.codec = (fmt & allowedFormats) ? makeCodec(fmt, speex) : nullptr;
                if (!s.codec) {
                    postText(IAXC_TEXT_TYPE_STATUS, s.slot, "Call refused: no common voice format");
                    hangup(s, "No common format");
                    return;
                }
                s.format = fmt;
                s.state = Session::Linked;
                postState(s, IAXC_CALL_STATE_ACTIVE | IAXC_CALL_STATE_OUTGOING);
                return;
            }
            case IaxHangup:
            case IaxReject: {
                sendAck(s, f);
                auto cause = ies.text(IeCause);
                postText(IAXC_TEXT_TYPE_STATUS, s.slot,
                         std::string(f.subclass == IaxHangup ? "Call disconnected by remote"
                                                             : "Call rejected by remote") +
                             (cause ? ": " + *cause : std::string()));
                postState(s, IAXC_CALL_STATE_FREE);
                removeSession(&s);
                return;
            }
            case IaxPing:
            case IaxLagRq:
                sendFull(s, FrameIax, f.subclass == IaxPing ? IaxPong : IaxLagRp, std::string(),
                         f.timestamp);
                return;
            default:
                sendAck(s, f);
                return;
            }
        }
        sendAck(s, f);
        if (f.type == FrameControl) {
            if (f.subclass == ControlAnswer && s.state != Session::Waiting) {
                s.state = Session::Up;
                s.nextPing = Clock::now() + std::chrono::seconds(PingSeconds);
                postState(s, IAXC_CALL_STATE_ACTIVE | IAXC_CALL_STATE_OUTGOING |
                                 IAXC_CALL_STATE_COMPLETE);
            } else if (f.subclass == ControlRinging && !s.ringing) {
                s.ringing = true;
                postState(s, IAXC_CALL_STATE_ACTIVE | IAXC_CALL_STATE_OUTGOING |
                                 IAXC_CALL_STATE_RINGING);
            } else if (f.subclass == ControlHangup || f.subclass == ControlBusy ||
                       f.subclass == ControlCongestion) {
                postText(IAXC_TEXT_TYPE_STATUS, s.slot, "Call ended by remote");
                postState(s, IAXC_CALL_STATE_FREE);
                removeSession(&s);
            }
        } else if (f.type == FrameText) {
            postText(IAXC_TEXT_TYPE_IAX, s.slot, f.payload.substr(0, f.payload.find('\0')));
        } else if (f.type == FrameVoice && s.state == Session::Up) {
            if (f.subclass != s.format && (f.subclass & allowedFormats)) {
                auto codec = makeCodec(f.subclass, speex);
                if (codec) {
                    s.codec = std::move(codec);
                    s.format = f.subclass;
                }
            }
            if (f.subclass == s.format) playVoice(s, f.payload);
        }
    }

    void handleRegistrationFrame(Session& s, const FullFrame& f)
    {
        IEList ies;
        bool iesOk = f.type != FrameIax ||
                     ies.decode(reinterpret_cast<const uint8_t*>(f.payload.data()), f.payload.size());
        Registration* r = registration(s.slot);
        if (f.type != FrameIax) {
            sendAck(s, f);
            return;
        }
        switch (f.subclass) {
        case IaxRegAuth: {
            bool ok = false;
            std::string md5 = md5For(ies, s.password, &ok);
            if (!iesOk || !ok || s.authenticated) {
                postText(IAXC_TEXT_TYPE_STATUS, -1,
                         "Registration refused: the server asks for an unsupported authentication");
                if (r && s.kind == Session::Register) {
                    r->active = false;
                    postRegistration(r->id, IAXC_REGISTRATION_REPLY_REJ);
                }
                removeSession(&s);
                return;
            }
            s.authenticated = true;
            Registration copy;
            copy.user = s.user;
            copy.refresh = r ? r->refresh : DefaultRefresh;
            sendRegRequest(s, copy, md5);
            return;
        }
        case IaxRegAck: {
            sendAck(s, f);
            if (s.kind == Session::Register && r) {
                auto refresh = ies.number(IeRefresh);
                if (refresh && *refresh >= 10 && *refresh <= 65535)
                    r->refresh = static_cast<int>(*refresh);
                r->active = false;
                r->due = Clock::now() + std::chrono::seconds(r->refresh * 3 / 4);
                postRegistration(r->id, IAXC_REGISTRATION_REPLY_ACK);
            }
            removeSession(&s);
            return;
        }
        case IaxRegRej: {
            sendAck(s, f);
            if (s.kind == Session::Register && r) {
                auto cause = ies.text(IeCause);
                postText(IAXC_TEXT_TYPE_STATUS, -1,
                         "Registration rejected" + (cause ? ": " + *cause : std::string()));
                int id = r->id;
                postRegistration(id, IAXC_REGISTRATION_REPLY_REJ);
                registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                                   [id](const Registration& x) { return x.id == id; }),
                                    registrations.end());
            }
            removeSession(&s);
            return;
        }
        default:
            sendAck(s, f);
            return;
        }
    }

    void playVoice(Session& s, const std::string& payload)
    {
        if (!s.codec) return;
        std::vector<int16_t> samples;
        if (!s.codec->decode(payload, samples)) {
            ++framesDropped;
            return;
        }
        output.setGain(outputLevel);
        if (outputLevel > 0.0f) output.play(samples.data(), samples.size());
    }

    // --- timers -----------------------------------------------------------------

    void runTimers()
    {
        auto now = Clock::now();
        for (size_t i = 0; i < sessions.size();) {
            Session& s = *sessions[i];
            bool expired = false;
            for (Pending& p : s.pending) {
                if (p.due > now) continue;
                if (p.tries >= RetransmitTries) {
                    expired = true;
                    break;
                }
                // Mark as retransmitted: the R bit is the top bit of byte 2.
                p.bytes[2] = char(static_cast<uint8_t>(p.bytes[2]) | 0x80);
                sendRaw(p.bytes, s.peer);
                ++p.tries;
                p.delayMs *= 2;
                p.due = now + std::chrono::milliseconds(p.delayMs);
            }
            if (s.state == Session::Closing && s.pending.empty()) expired = true;
            if (!expired && s.state == Session::Up && s.nextPing <= now) {
                // A server that stopped answering shows as an unacknowledged PING.
                sendIax(s, IaxPing);
                s.nextPing = now + std::chrono::seconds(PingSeconds);
            }
            if (expired) {
                if (s.state != Session::Closing) {
                    if (s.kind == Session::Call) {
                        postText(IAXC_TEXT_TYPE_STATUS, s.slot, "Call timed out");
                        postState(s, IAXC_CALL_STATE_FREE);
                    } else if (s.kind == Session::Register) {
                        if (Registration* r = registration(s.slot)) {
                            r->active = false;
                            r->due = now + std::chrono::seconds(r->refresh);
                            postRegistration(r->id, IAXC_REGISTRATION_REPLY_TIMEOUT);
                        }
                    }
                }
                sessions.erase(sessions.begin() + static_cast<long>(i));
                continue;
            }
            ++i;
        }
        for (Registration& r : registrations)
            if (!r.active && r.due <= now) startRegistration(r, Session::Register);
    }

    void audioTick()
    {
        auto now = Clock::now();
        if (now < nextAudioTick) return;
        nextAudioTick += std::chrono::milliseconds(20);
        if (nextAudioTick < now) nextAudioTick = now + std::chrono::milliseconds(20);

        Session* call = nullptr;
        for (auto& s : sessions)
            if (s->kind == Session::Call && s->state == Session::Up && s->codec) call = s.get();
        int16_t frame[FrameSamples];
        bool have = input && input->read(frame, FrameSamples);
        if (!call || !have || inputLevel <= 0.0f) return;
        for (int16_t& v : frame) {
            float x = v * inputLevel;
            v = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, x)));
        }
        filter.process(frame);
        if (frameLevelDb(frame, FrameSamples) <= silenceThreshold) return;

        Session& s = *call;
        std::string payload = s.codec->encode(frame);
        uint32_t ts = timestampFor(s);
        uint16_t high = static_cast<uint16_t>(ts >> 16);
        if (!s.fullVoiceSent || high != s.lastVoiceHigh) {
            sendFull(s, FrameVoice, s.format, payload, ts);
            s.fullVoiceSent = true;
            s.lastVoiceHigh = high;
        } else {
            MiniFrame m;
            m.sourceCall = s.localNo;
            m.timestamp = static_cast<uint16_t>(ts & 0xffff);
            m.payload = payload;
            sendRaw(encodeMini(m), s.peer);
        }
        ++voiceFramesSent;
    }

    void poll(int timeoutMs)
    {
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return;
        uint8_t buffer[4096];
        for (int i = 0; i < 64; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvFn(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            if (static_cast<size_t>(n) > sizeof buffer || len != sizeof from ||
                from.sin_family != AF_INET) {
                ++framesDropped;  // over-long or not IPv4
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            handleDatagram(buffer, static_cast<size_t>(n), from);
        }
    }

    void iterate()
    {
        poll(5);
        {
            std::lock_guard<std::mutex> lock(mutex);
            runTimers();
            audioTick();
        }
        deliverEvents();
    }

    void threadBody()
    {
        while (running) iterate();
    }
};

Client& client()
{
    static Client c;
    return c;
}

} // namespace

void iaxc_set_networking(iaxc_sendto_t sendFunction, iaxc_recvfrom_t receiveFunction)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.sendFn = sendFunction ? sendFunction : ::sendto;
    c.recvFn = receiveFunction ? receiveFunction : ::recvfrom;
}

void iaxc_set_preferred_source_udp_port(int port) { client().preferredPort = port; }

void iaxc_set_audio_input(std::unique_ptr<iax2::AudioInput> input)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.input = std::move(input);
}

int iaxc_initialize(int callAppearances)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.initialized || callAppearances < 1) return -1;
    std::string error;
    if (!c.output.open(&error)) return -1;
    c.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (c.fd < 0) {
        c.output.close();
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(c.preferredPort));
    if (::bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(c.fd);
        c.fd = -1;
        c.output.close();
        return -1;
    }
    if (!c.input) c.input = openCaptureInput();
    std::random_device rd;
    c.nextCallNo = static_cast<uint16_t>(rd() % 0x7fff + 1);
    c.appearances = callAppearances;
    c.initialized = true;
    return 0;
}

int iaxc_start_processing_thread()
{
    Client& c = client();
    if (c.running.exchange(true)) return -1;
    c.thread = std::thread([&c] { c.threadBody(); });
    return 0;
}

int iaxc_stop_processing_thread()
{
    Client& c = client();
    if (!c.running.exchange(false)) return -1;
    if (c.thread.joinable()) c.thread.join();
    return 0;
}

void iaxc_shutdown()
{
    Client& c = client();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.initialized) return;
        for (auto& s : c.sessions)
            if (s->kind == Session::Call && s->state != Session::Closing) c.hangup(*s, "Shutdown");
        for (Registration& r : c.registrations) c.startRegistration(r, Session::Release);
        c.registrations.clear();
    }
    // Give the server a moment to acknowledge the hang-ups and releases.
    bool threaded = c.running;
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            bool busy = false;
            for (auto& s : c.sessions) busy = busy || !s->pending.empty() || s->kind == Session::Release;
            if (!busy) break;
        }
        if (threaded)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            c.iterate();
    }
    iaxc_stop_processing_thread();
    c.deliverEvents();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.sessions.clear();
    c.input.reset();
    c.output.close();
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.events.clear();
    c.initialized = false;
    // Back to the settings of a library that was never set up.
    c.sendFn = ::sendto;
    c.recvFn = ::recvfrom;
    c.preferredPort = 0;
    c.registrations.clear();
    c.callerName = "Unknown";
    c.callerNumber.clear();
    c.preferredFormat = FormatSpeex;
    c.allowedFormats = FormatSpeex | FormatUlaw | FormatGsm;
    c.speex = SpeexSettings();
    c.silenceThreshold = -99.0f;
    c.inputLevel = c.outputLevel = 1.0f;
    c.filter.setFlags(0);
}

void iaxc_set_event_callback(iaxc_event_callback_t callback)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.callbackMutex);
    c.callback = callback;
}

void iaxc_set_callerid(const char* name, const char* number)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.callerName = name ? name : "";
    c.callerNumber = number ? number : "";
}

void iaxc_set_formats(int preferred, int allowed)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.preferredFormat = static_cast<uint32_t>(preferred);
    c.allowedFormats = static_cast<uint32_t>(allowed);
}

void iaxc_set_speex_settings(int decodeEnhance, float quality, int bitrate, int vbr, int abr,
                             int complexity)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.speex = SpeexSettings{decodeEnhance, quality, bitrate, vbr, abr, complexity};
}

void iaxc_set_filters(int filters)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.filter.setFlags(filters & (IAXC_FILTER_DENOISE | IAXC_FILTER_AGC));
}

int iaxc_get_filters()
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.filter.flags();
}

void iaxc_set_silence_threshold(float thresholdDb)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.silenceThreshold = thresholdDb;
}

float iaxc_get_silence_threshold()
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.silenceThreshold;
}

int iaxc_input_level_set(float level)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.inputLevel = std::max(0.0f, std::min(1.0f, level));
    return 0;
}

int iaxc_output_level_set(float level)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.outputLevel = std::max(0.0f, std::min(1.0f, level));
    c.output.setGain(c.outputLevel);
    return 0;
}

float iaxc_input_level_get()
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.inputLevel;
}

float iaxc_output_level_get()
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.outputLevel;
}

int iaxc_register(const char* user, const char* password, const char* host)
{
    Client& c = client();
    if (!user || !password || !host) return -1;
    DialString d;
    if (!parseDialString(host, d) || !d.user.empty() || !d.number.empty()) return -1;
    sockaddr_in server{};
    if (!resolveHost(d.host, d.port, server)) return -1;
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.initialized) return -1;
    Registration r;
    r.id = c.nextRegistrationId++;
    r.user = user;
    r.password = password;
    r.server = server;
    c.registrations.push_back(r);
    c.startRegistration(c.registrations.back(), Session::Register);
    return r.id;
}

int iaxc_unregister(int id)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    Registration* r = c.registration(id);
    if (!r) return 0;  // gone already
    for (auto& s : c.sessions)
        if (s->kind == Session::Register && s->slot == id) s->state = Session::Closing;
    c.startRegistration(*r, Session::Release);
    c.registrations.erase(std::remove_if(c.registrations.begin(), c.registrations.end(),
                                         [id](const Registration& x) { return x.id == id; }),
                          c.registrations.end());
    return 0;
}

int iaxc_call(const char* dialString)
{
    Client& c = client();
    DialString d;
    bool parsed = dialString && parseDialString(dialString, d);
    sockaddr_in peer{};
    bool resolved = parsed && resolveHost(d.host, d.port, peer);
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.initialized) return -1;
    if (!parsed) {
        c.postText(IAXC_TEXT_TYPE_ERROR, -1, "Bad dial string");
        return -1;
    }
    if (!resolved) {
        c.postText(IAXC_TEXT_TYPE_ERROR, -1, "Unable to resolve the host " + d.host);
        return -1;
    }
    int slot = -1;
    for (int i = 0; i < c.appearances && slot < 0; ++i)
        if (!c.callInSlot(i)) slot = i;
    if (slot < 0) {
        c.postText(IAXC_TEXT_TYPE_STATUS, -1, "No free call appearances");
        return -1;
    }
    Session& s = c.newSession(Session::Call, peer);
    s.slot = slot;
    s.user = d.user;
    s.password = d.password;
    s.number = d.number;
    s.context = d.context;
    c.sendNew(s);
    c.postState(s, IAXC_CALL_STATE_ACTIVE | IAXC_CALL_STATE_OUTGOING);
    return slot;
}

void iaxc_dump_all_calls()
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (auto& s : c.sessions)
        if (s->kind == Session::Call && s->state != Session::Closing) c.hangup(*s, "Dumped Call");
}

int iaxc_get_local_port()
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.fd < 0) return 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(c.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.sin_port);
}

long iaxc_voice_frames_sent() { return client().voiceFramesSent; }

long iaxc_voice_samples_played()
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    return static_cast<long>(c.output.samplesQueued());
}

long iaxc_frames_dropped() { return client().framesDropped; }
