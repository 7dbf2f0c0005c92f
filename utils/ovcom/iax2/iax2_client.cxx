/*
 * Runs the client side of IAX2 calls and registrations over one UDP socket. Each turn of iterate()
 * takes waiting datagrams, routes them to the session they belong to, runs the timers, sends a
 * voice frame when one is due and finally reports events. Sessions carry the sequence numbers, the
 * frames awaiting acknowledgement and the state of one exchange; registrations outlive them and
 * start new ones. Shared state is changed under the mutex, while events are only queued there and
 * reach the callback after it is released. A handler that removes its session must not touch it
 * afterwards.
 */
#include "iax2_client.hxx"

#include <zentor/misc/md5.hxx>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace iax2 {

namespace {

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Length of the well-formed UTF-8 sequence at text[i]: 1 to 4, with
// `printable` false for a control character (C0, DEL, and the C1 controls
// U+0080 to U+009F); 1 and not printable for a byte that starts no
// well-formed sequence (stray or missing continuation bytes, overlong forms,
// surrogates).
size_t sequenceAt(const std::string& text, size_t i, bool& printable)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    printable = false;
    if (b < 0x80) {
        printable = b >= 0x20 && b != 0x7f;
        return 1;
    }
    size_t length;
    // The narrower limits shut out values that UTF-8 forbids. After 0xe0 a second byte below 0xa0
    // would be an overlong form, and after 0xed one above 0x9f would be a surrogate; 0xf0 and 0xf4
    // do the same for overlong forms and for values past U+10FFFF.
    unsigned char low = 0x80, high = 0xbf;  // range of the second byte
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        if (b == 0xe0) low = 0xa0;
        if (b == 0xed) high = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        if (b == 0xf0) low = 0x90;
        if (b == 0xf4) high = 0x8f;
    } else {
        return 1;
    }
    // A sequence cut off by the end of the text counts as a single bad byte, and this test also
    // keeps the reads below within the string.
    if (i + length > text.size()) return 1;
    if (byte(i + 1) < low || byte(i + 1) > high) return 1;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 1;
    printable = !(b == 0xc2 && byte(i + 1) <= 0x9f);
    return length;
}

// Printable text of at most IAXC_EVENT_BUFSIZ - 1 bytes from peer data, fit
// for a terminal: every control character and every byte that is not part
// of well-formed UTF-8 becomes a blank, so no escape sequence gets through.
void copyText(char* dest, const std::string& src)
{
    size_t n = 0;
    for (size_t i = 0; i < src.size();) {
        bool printable;
        const size_t length = sequenceAt(src, i, printable);
        const size_t shown = printable ? length : 1;
        // Stops before a character that does not fit whole, so a multi-byte sequence is never cut
        // and one byte remains for the terminator. For example, an escape byte before "[2J"
        // becomes a blank and the rest stays as harmless text.
        if (n + shown >= IAXC_EVENT_BUFSIZ) break;
        if (printable)
            src.copy(dest + n, length, i);
        else
            dest[n] = ' ';
        n += shown;
        i += length;
    }
    dest[n] = '\0';
}

} // namespace

Client::~Client()
{
    // The worker tests the flag between turns, so the join waits for the current turn to finish.
    // It must not be called from the worker itself, for instance from the callback, since a thread
    // cannot join itself.
    running = false;
    if (thread.joinable()) thread.join();
}

// Only queues the event. The queue is swapped out under the mutex, so the caller must hold it.
void Client::postText(int type, int callNo, const std::string& text)
{
    iaxc_event e;
    std::memset(&e, 0, sizeof e);
    e.type = IAXC_EVENT_TEXT;
    e.ev.text.type = type;
    e.ev.text.callNo = callNo;
    copyText(e.ev.text.message, text);
    events.push_back(e);
}

void Client::postState(Session& s, int state)
{
    // The summary of dropped frames goes out before the FREE event, while the slot still belongs
    // to this call; resetting the count keeps it from being reported twice.
    if (state == IAXC_CALL_STATE_FREE && s.voiceDropped > 0) {
        postText(IAXC_TEXT_TYPE_STATUS, s.slot,
                 "Dropped " + std::to_string(s.voiceDropped) + " voice frames that did not decode");
        s.voiceDropped = 0;
    }
    iaxc_event e;
    std::memset(&e, 0, sizeof e);
    e.type = IAXC_EVENT_STATE;
    e.ev.call.callNo = s.slot;
    e.ev.call.state = state;
    e.ev.call.format = static_cast<int>(s.format);
    copyText(e.ev.call.remote, s.number);
    events.push_back(e);
}

void Client::postRegistration(int id, int reply)
{
    iaxc_event e;
    std::memset(&e, 0, sizeof e);
    e.type = IAXC_EVENT_REGISTRATION;
    e.ev.reg.id = id;
    e.ev.reg.reply = reply;
    events.push_back(e);
}

void Client::deliverEvents()
{
    // Takes the whole queue under the mutex and calls back without it, so a callback may use
    // functions that lock it. The second mutex is held for the whole batch, so nothing may lock it
    // again from inside the callback.
    std::deque<iaxc_event> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        batch.swap(events);
    }
    std::lock_guard<std::mutex> lock(callbackMutex);
    for (const iaxc_event& e : batch)
        if (callback) callback(e);
}

void Client::sendRaw(const std::string& bytes, const sockaddr_in& to)
{
    // The result of the send is not looked at: a failed one counts as a lost datagram. A sequenced
    // full frame goes out again from runTimers, a mini frame does not.
    if (fd < 0) return;
    sendFn(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

uint32_t Client::timestampFor(Session& s)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.start);
    uint32_t ts = static_cast<uint32_t>(ms.count());
    // Keeps the timestamps of a session strictly increasing: two frames in millisecond 500 get 500
    // and 501.
    if (ts <= s.lastTimestamp) ts = s.lastTimestamp + 1;
    s.lastTimestamp = ts;
    return ts;
}

void Client::sendFull(Session& s, uint8_t type, uint32_t subclass, const std::string& payload,
                      std::optional<uint32_t> timestamp)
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
    // The frame takes the current outgoing number and only then is the counter raised; unsequenced
    // frames use up no number. Sequenced ones are kept in encoded form, so a repeat has the same
    // number and timestamp as the first.
    bool sequenced = !f.isUnsequenced();
    if (sequenced) ++s.outSeq;
    std::string bytes = encodeFull(f);
    sendRaw(bytes, s.peer);
    if (sequenced)
        s.pending.push_back({bytes, f.outSeq, 1,
                             Clock::now() + std::chrono::milliseconds(RetransmitFirstMs),
                             RetransmitFirstMs});
}

void Client::sendIax(Session& s, uint32_t subclass, const IEList& ies)
{
    sendFull(s, FrameIax, subclass, ies.encode());
}

void Client::sendAck(Session& s, const FullFrame& acked)
{
    // Returns the timestamp of the acknowledged frame. The acknowledgement also carries s.inSeq,
    // so that counter must already be past the frame when this is called.
    sendFull(s, FrameIax, IaxAck, std::string(), acked.timestamp);
}

uint16_t Client::allocateCallNo()
{
    for (;;) {
        uint16_t n = nextCallNo;
        // Runs through 1 to 32767 and back to 1: 32767 % 32767 + 1 is 1. Zero is never produced,
        // as it stands for a call number not yet known.
        nextCallNo = static_cast<uint16_t>(nextCallNo % 0x7fff + 1);
        bool used = false;
        for (auto& s : sessions) used = used || s->localNo == n;
        if (!used) return n;
    }
}

Session& Client::newSession(Session::Kind kind, const sockaddr_in& peer)
{
    auto s = std::make_unique<Session>();
    s->kind = kind;
    s->localNo = allocateCallNo();
    s->peer = peer;
    sessions.push_back(std::move(s));
    // The session lives on the heap, so the reference stays good when the vector grows, until the
    // session is removed.
    return *sessions.back();
}

Session* Client::callInSlot(int slot)
{
    // Closing sessions are passed over, so the slot is free for a new call while the old hangup
    // still waits for its acknowledgement.
    for (auto& s : sessions)
        if (s->kind == Session::Call && s->slot == slot && s->state != Session::Closing)
            return s.get();
    return nullptr;
}

Registration* Client::registration(int id)
{
    for (auto& r : registrations)
        if (r.id == id) return &r;
    return nullptr;
}

void Client::removeSession(Session* s)
{
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [s](const std::unique_ptr<Session>& p) { return p.get() == s; }),
                   sessions.end());
}

void Client::hangup(Session& s, const char* cause)
{
    IEList ies;
    ies.add(IeCause, cause);
    ies.addU8(IeCauseCode, 16);  // normal clearing
    // Frames still waiting are given up, so only the HANGUP is repeated. The session stays in
    // state Closing until that is acknowledged or its tries run out, but the slot is reported free
    // at once.
    s.pending.clear();
    sendIax(s, IaxHangup, ies);
    s.state = Session::Closing;
    postState(s, IAXC_CALL_STATE_FREE);
}

void Client::sendNew(Session& s)
{
    IEList ies;
    ies.addU16(IeVersion, ProtocolVersion);
    // A call sends the token element even when it is empty, which tells the server that the client
    // understands call tokens. After a CALLTOKEN reply this runs again with the token filled in.
    if (!s.callToken.empty() || s.kind == Session::Call) ies.add(IeCallToken, s.callToken);
    ies.add(IeCalledNumber, s.number);
    if (!s.context.empty()) ies.add(IeCalledContext, s.context);
    ies.add(IeCallingNumber, callerNumber);
    ies.add(IeCallingName, callerName);
    if (!s.user.empty()) ies.add(IeUsername, s.user);
    uint32_t allowed = allowedFormats & supportedFormats();
    // When the preferred format is not among the allowed ones, the whole set of allowed formats is
    // offered in its place.
    uint32_t preferred = (preferredFormat & allowed) ? preferredFormat : allowed;
    ies.addU32(IeFormat, preferred);
    ies.addU32(IeCapability, allowed);
    sendIax(s, IaxNew, ies);
}

void Client::sendRegRequest(Session& s, const Registration& r, const std::string& md5)
{
    IEList ies;
    ies.add(IeUsername, r.user);
    // The first request goes without a digest; the server's challenge then leads to a second one
    // that carries it. Only a registration names a refresh time, a release does not.
    if (!md5.empty()) ies.add(IeMd5Result, md5);
    if (s.kind == Session::Register) ies.addU16(IeRefresh, static_cast<uint16_t>(r.refresh));
    sendIax(s, s.kind == Session::Register ? IaxRegReq : IaxRegRel, ies);
}

void Client::startRegistration(Registration& r, Session::Kind kind)
{
    Session& s = newSession(kind, r.server);
    // The slot of a registration session holds the registration's id, by which the handlers find
    // the entry again. User and password are copied, so the exchange can finish even after the
    // entry is gone.
    s.slot = r.id;
    s.user = r.user;
    s.password = r.password;
    // Marks the entry as busy, which keeps runTimers from starting a second request while this one
    // is open.
    r.active = kind == Session::Register;
    sendRegRequest(s, r, std::string());
}

Session* Client::sessionFor(uint16_t localNo, const sockaddr_in& from)
{
    // The call number alone is not enough: a frame from another address or port finds no session.
    for (auto& s : sessions)
        if (s->localNo == localNo && sameAddress(s->peer, from)) return s.get();
    return nullptr;
}

void Client::acknowledgeUpTo(Session& s, uint8_t inSeq)
{
    // Frames with sequence numbers before the peer's next expected one
    // have arrived (modulo 256, within half the window).
    s.pending.erase(std::remove_if(s.pending.begin(), s.pending.end(),
                                   [inSeq](const Pending& p) {
                                       // With inSeq 5, frame 4 gives 0 and is removed, while frame
                                       // 5 gives 255 and stays. Across the wrap, inSeq 1 and frame
                                       // 254 give 2, so that frame is removed too.
                                       return static_cast<uint8_t>(inSeq - p.outSeq - 1) < 128;
                                   }),
                    s.pending.end());
}

void Client::handleDatagram(const uint8_t* data, size_t length, const sockaddr_in& from)
{
    Decoded d = decode(data, length);
    if (d.kind == Decoded::Full) {
        handleFull(d.full, from);
    } else if (d.kind == Decoded::Mini) {
        // A mini frame names only the sender's call number, so it is matched against the remote
        // number and the address, and only for a call that is up. Its payload is played in the
        // order of arrival.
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

void Client::handleFull(const FullFrame& f, const sockaddr_in& from)
{
    Session* s = sessionFor(f.destinationCall, from);
    if (!s) {
        ++framesDropped;  // unknown call or unexpected sender
        return;
    }
    // The first reply tells the peer's call number, and later frames must carry the same one. A
    // CALLTOKEN is exempt, because handleCallToken forgets the number and starts again.
    if (s->remoteNo == 0 && f.sourceCall != 0) s->remoteNo = f.sourceCall;
    if (f.sourceCall != s->remoteNo &&
        !(f.type == FrameIax && f.subclass == IaxCallToken)) {
        ++framesDropped;
        return;
    }
    // Done before the sequence check, since even a repeated or early frame tells what the peer has
    // received.
    acknowledgeUpTo(*s, f.inSeq);
    if (f.isUnsequenced()) {
        if (f.subclass == IaxVnak) {
            // The peer missed frames: send everything not yet acknowledged.
            for (Pending& p : s->pending) {
                // Sets the retransmission bit but leaves tries and due time alone, so a VNAK does
                // not bring the session closer to its timeout.
                p.bytes[2] = char(static_cast<uint8_t>(p.bytes[2]) | 0x80);
                sendRaw(p.bytes, s->peer);
            }
        }
        // For a session that is closing, an empty list means the HANGUP has arrived, and nothing
        // remains to be done.
        if (s->state == Session::Closing && s->pending.empty()) removeSession(s);
        return;
    }
    // Comes before the sequence check because the token exchange restarts numbering at 0 anyway.
    if (f.type == FrameIax && f.subclass == IaxCallToken) {
        handleCallToken(*s, f);
        return;
    }
    // With 3 expected, frame 2 gives a difference of 1 and is acknowledged again; frame 5 gives
    // 254 and triggers a VNAK.
    if (f.outSeq != s->inSeq) {
        // A retransmission of a frame already taken: acknowledge it again.
        // A frame from beyond a gap: ask for everything from the gap on.
        if (static_cast<uint8_t>(s->inSeq - f.outSeq) < 128)
            sendAck(*s, f);
        else
            sendFull(*s, FrameIax, IaxVnak, std::string());
        return;
    }
    // Raised before any handler runs, so that every reply already acknowledges this frame.
    ++s->inSeq;
    // Later frames are still acknowledged so that the peer stops repeating them, but they have no
    // effect, as the slot may already be used by another call.
    if (s->state == Session::Closing) {
        sendAck(*s, f);
        return;
    }
    if (s->kind == Session::Call)
        handleCallFrame(*s, f);
    else
        handleRegistrationFrame(*s, f);
}

void Client::handleCallToken(Session& s, const FullFrame& f)
{
    IEList ies;
    if (!ies.decode(reinterpret_cast<const uint8_t*>(f.payload.data()), f.payload.size()))
        return;
    auto token = ies.text(IeCallToken);
    // Accepted only while waiting and only if no token is held yet, so a repeated CALLTOKEN does
    // not start the call again.
    if (!token || s.state != Session::Waiting || !s.callToken.empty()) return;
    s.callToken = *token;
    // The server treats the next NEW as a fresh call, so old frames, both sequence numbers and the
    // remote number are cleared before it is sent.
    s.pending.clear();
    s.outSeq = s.inSeq = 0;
    s.remoteNo = 0;
    sendNew(s);
}

std::string Client::md5For(const IEList& ies, const std::string& password, bool* ok)
{
    auto methods = ies.number(IeAuthMethods);
    auto challenge = ies.text(IeChallenge);
    *ok = methods && (*methods & AuthMd5) && challenge;
    // The digest covers the challenge followed directly by the password, so the password itself is
    // never sent.
    return *ok ? zentor::strutils::md5Hex(*challenge + password) : std::string();
}

void Client::handleCallFrame(Session& s, const FullFrame& f)
{
    IEList ies;
    // Only IAX frames carry information elements; the payload of other types is text or voice and
    // must not be decoded as such.
    bool iesOk = f.type != FrameIax ||
                 ies.decode(reinterpret_cast<const uint8_t*>(f.payload.data()), f.payload.size());
    if (f.type == FrameIax) {
        switch (f.subclass) {
        case IaxAuthReq: {
            bool ok = false;
            std::string md5 = md5For(ies, s.password, &ok);
            // A second request for authentication ends the call too, because the digest has
            // already been sent once and would not change the outcome.
            if (!iesOk || !ok || s.authenticated) {
                postText(IAXC_TEXT_TYPE_STATUS, s.slot,
                         "Call refused: the server asks for an unsupported authentication");
                hangup(s, "Unsupported authentication");
                return;
            }
            s.authenticated = true;
            IEList reply;
            reply.add(IeMd5Result, md5);
            // No separate ACK is needed, since the reply carries the new incoming sequence number.
            sendIax(s, IaxAuthRep, reply);
            return;
        }
        case IaxAccept: {
            sendAck(s, f);
            auto format = ies.number(IeFormat);
            uint32_t fmt = format ? *format : 0;
            // The server's choice must be among the allowed formats and have a codec; otherwise
            // the call is hung up. Linked means accepted but not answered, so no voice is sent
            // yet.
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
            // The event reads the session, so it must be posted before the session is removed, and
            // the function has to return right after that.
            postState(s, IAXC_CALL_STATE_FREE);
            removeSession(&s);
            return;
        }
        case IaxPing:
        case IaxLagRq:
            // The answer returns the timestamp of the request, from which the peer can tell the
            // round-trip time.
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
        // An answer counts only after an ACCEPT, because that is what chose the codec.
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
        // Takes the text up to the first null byte, or all of it when there is none.
        postText(IAXC_TEXT_TYPE_IAX, s.slot, f.payload.substr(0, f.payload.find('\0')));
    } else if (f.type == FrameVoice && s.state == Session::Up) {
        // The peer may change the format during a call. If no codec can be made, the old one stays
        // and the frame is ignored; mini frames do not name a format and are decoded with the
        // current codec.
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

void Client::handleRegistrationFrame(Session& s, const FullFrame& f)
{
    IEList ies;
    bool iesOk = f.type != FrameIax ||
                 ies.decode(reinterpret_cast<const uint8_t*>(f.payload.data()), f.payload.size());
    // May be null when the entry has been removed in the meantime, so each use below tests it.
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
        // Stands in for the entry, which may be gone; sendRegRequest reads only the user and the
        // refresh time.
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
            // A refresh time outside 10 to 65535 seconds is ignored and the old value kept. The
            // upper limit also makes it fit the 16-bit field of the next request.
            if (refresh && *refresh >= 10 && *refresh <= 65535)
                r->refresh = static_cast<int>(*refresh);
            r->active = false;
            // Renews after three quarters of the period, before the server lets it lapse: 60
            // seconds give 45.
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
            // Copied first, because r points into the vector that is about to be changed. Removing
            // the entry ends the attempts, whereas a timeout keeps it for another try.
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

void Client::playVoice(Session& s, const std::string& payload)
{
    if (!s.codec) return;
    std::vector<int16_t> samples;
    if (!s.codec->decode(payload, samples)) {
        // Quietly: a stream of bad frames would flood the log.
        ++framesDropped;
        ++s.voiceDropped;
        return;
    }
    // Set for every frame, as the output forgets its gain when it is reopened. At level 0 frames
    // are still decoded, so bad ones are counted, but they are not played.
    output.setGain(outputLevel);
    if (outputLevel > 0.0f) output.play(samples.data(), samples.size());
}

void Client::runTimers()
{
    auto now = Clock::now();
    for (size_t i = 0; i < sessions.size();) {
        Session& s = *sessions[i];
        bool expired = false;
        for (Pending& p : s.pending) {
            if (p.due > now) continue;
            // The first sending counts as a try. The delay doubles after each repeat, and the
            // session expires only when the last delay has passed as well.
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
        // An unanswered PING remains in the pending list until its tries run out, and that is how
        // a silent server ends the call.
        if (!expired && s.state == Session::Up && s.nextPing <= now) {
            // A server that stopped answering shows as an unacknowledged PING.
            sendIax(s, IaxPing);
            s.nextPing = now + std::chrono::seconds(PingSeconds);
        }
        if (expired) {
            // A closing session has already reported its end, so it disappears without another
            // event.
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
            // The erase moved the next session to index i, so i must not advance.
            continue;
        }
        ++i;
    }
    for (Registration& r : registrations)
        if (!r.active && r.due <= now) startRegistration(r, Session::Register);
}

void Client::audioTick()
{
    auto now = Clock::now();
    if (now < nextAudioTick) return;
    // Stepping from the planned time keeps an even rate of 20 ms. When due at 100 and run at 105,
    // the next tick is at 120; when run at 150, it is moved to 170, so missed frames are not sent
    // in a burst.
    nextAudioTick += std::chrono::milliseconds(20);
    if (nextAudioTick < now) nextAudioTick = now + std::chrono::milliseconds(20);

    Session* call = nullptr;
    for (auto& s : sessions)
        if (s->kind == Session::Call && s->state == Session::Up && s->codec) call = s.get();
    int16_t frame[FrameSamples];
    // Read on every tick, even without a call, so the capture device does not collect old sound
    // that would be sent when the next call starts.
    bool have = input && input->read(frame, FrameSamples);
    if (!call || !have || inputLevel <= 0.0f) return;
    for (int16_t& v : frame) {
        float x = v * inputLevel;
        // Limits the scaled sample, because converting a float beyond the range of int16_t is
        // undefined.
        v = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, x)));
    }
    filter.process(frame);
    if (frameLevelDb(frame, FrameSamples) <= silenceThreshold) return;

    Session& s = *call;
    std::string payload = s.codec->encode(frame);
    uint32_t ts = timestampFor(s);
    uint16_t high = static_cast<uint16_t>(ts >> 16);
    // A mini frame has room for the low 16 bits of the timestamp only. A full frame goes first,
    // and again whenever the high part changes, about every 65.5 seconds: timestamp 65540 has high
    // part 1 and low part 4.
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

void Client::poll(int timeoutMs)
{
    if (fd < 0) {
        // Without a socket the wait still takes its time, so the worker does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    uint8_t buffer[4096];
    // At most 64 datagrams are taken in one turn, so heavy traffic cannot hold up timers and
    // audio. MSG_DONTWAIT ends the loop once the socket is empty, and MSG_TRUNC reports the real
    // length, which reveals a datagram larger than the buffer.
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
        // Locked for each datagram and not during the wait, so other threads get the mutex in
        // between.
        std::lock_guard<std::mutex> lock(mutex);
        handleDatagram(buffer, static_cast<size_t>(n), from);
    }
}

void Client::iterate()
{
    // The wait is well below the 20 ms of an audio frame, so ticks are not missed while the
    // network is quiet. The lock below must end before deliverEvents, which takes the same mutex.
    poll(5);
    {
        std::lock_guard<std::mutex> lock(mutex);
        runTimers();
        audioTick();
    }
    deliverEvents();
}

void Client::threadBody()
{
    while (running) iterate();
}

} // namespace iax2
