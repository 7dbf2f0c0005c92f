/*
 * Implements the iaxc_ functions as a thin layer over one process-wide Client, which holds the
 * socket, audio, sessions, registrations and settings. Functions that change calls or settings
 * hold the client's mutex, while host names are resolved before it is taken so that a slow lookup
 * does not block other threads. Calls and registrations need a successful iaxc_initialize first.
 * They only start sessions; the processing thread, or iterate during an unthreaded shutdown,
 * carries them on.
 */
#include "iaxclient.hxx"

#include "iax2_client.hxx"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

using namespace iax2;

namespace {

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
    // The number part is taken off first so that the '@' before a context is not mistaken for the
    // one before the host. In user:secret@host:4570/100@ctx the tail is 100@ctx, which leaves
    // user:secret@host:4570.
    size_t slash = rest.rfind('/');
    std::string hostPart;
    if (slash != std::string::npos) {
        std::string tail = rest.substr(slash + 1);
        size_t ctx = tail.find('@');
        // Without a context ctx is npos, and substr then takes the whole tail.
        out.number = tail.substr(0, ctx);
        if (ctx != std::string::npos) out.context = tail.substr(ctx + 1);
        rest = rest.substr(0, slash);
    }
    at = rest.rfind('@');
    if (at != std::string::npos) {
        std::string cred = rest.substr(0, at);
        // Splitting at the first colon lets the password contain further colons.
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
        // Digits only, and at most five of them, so std::stoi below can neither throw nor
        // overflow; 99999 passes here and fails the range check.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        out.port = std::stoi(port);
        if (out.port <= 0 || out.port > 65535) return false;
        hostPart = hostPart.substr(0, colon);
    }
    out.host = hostPart;
    // A false result may leave out partly filled, so callers use it only on success.
    return !out.host.empty();
}

bool resolveHost(const std::string& host, int port, sockaddr_in& out)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // Asking for IPv4 only guarantees that the address copied below is a sockaddr_in. The first
    // result is taken.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    std::memcpy(&out, res->ai_addr, sizeof out);
    // The lookup was given no service name, so the port has to be filled in here.
    out.sin_port = htons(static_cast<uint16_t>(port));
    ::freeaddrinfo(res);
    return true;
}

Client& client()
{
    // Built on first use and kept until the process ends; iaxc_shutdown therefore resets its
    // fields one by one instead of destroying it.
    static Client c;
    return c;
}

} // namespace

void iaxc_set_networking(iaxc_sendto_t sendFunction, iaxc_recvfrom_t receiveFunction)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    // A null function selects the system call.
    c.sendFn = sendFunction ? sendFunction : ::sendto;
    c.recvFn = receiveFunction ? receiveFunction : ::recvfrom;
}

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
    // A second call without a shutdown in between fails and leaves the running client as it is.
    if (c.initialized || callAppearances < 1) return -1;
    std::string error;
    if (!c.output.open(&error)) return -1;
    c.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (c.fd < 0) {
        // Each failure path undoes the steps before it, so that a later attempt starts afresh.
        c.output.close();
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;  // any free port
    if (::bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(c.fd);
        c.fd = -1;
        c.output.close();
        return -1;
    }
    // An input handed over earlier through iaxc_set_audio_input is kept.
    if (!c.input) c.input = openCaptureInput();
    std::random_device rd;
    // Gives 1 to 32767: call numbers have 15 bits, and decode takes a frame starting with a zero
    // call number for a meta frame.
    c.nextCallNo = static_cast<uint16_t>(rd() % 0x7fff + 1);
    c.appearances = callAppearances;
    c.initialized = true;
    return 0;
}

int iaxc_start_processing_thread()
{
    Client& c = client();
    // Testing and setting in one atomic step means that two simultaneous callers cannot both start
    // a thread.
    if (c.running.exchange(true)) return -1;
    c.thread = std::thread([&c] { c.threadBody(); });
    return 0;
}

int iaxc_stop_processing_thread()
{
    Client& c = client();
    if (!c.running.exchange(false)) return -1;
    // Waits for threadBody to return. A thread cannot join itself, so this must not be called from
    // the event callback on the processing thread.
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
    // At most 100 rounds of 10 ms, one second in all, when the thread does the work. Without a
    // thread this loop runs iterate itself. The mutex is released before either, so that other
    // threads can take it.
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
    // The thread has to end before the sessions and the socket go away. Events still queued are
    // then delivered without the mutex held, before the queue is cleared below.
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
    // The callback has a mutex of its own, separate from the one guarding the rest of the client.
    std::lock_guard<std::mutex> lock(c.callbackMutex);
    c.callback = callback;
}

void iaxc_set_callerid(const char* name, const char* number)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    // A null name becomes empty, not the default "Unknown".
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
    // Bits other than these two are dropped.
    c.filter.setFlags(filters & (IAXC_FILTER_DENOISE | IAXC_FILTER_AGC));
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
    // Clamped to 0 to 1: 1.5 is stored as 1.
    c.inputLevel = std::max(0.0f, std::min(1.0f, level));
    return 0;
}

int iaxc_output_level_set(float level)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.outputLevel = std::max(0.0f, std::min(1.0f, level));
    // The gain is passed on to the output at once, whereas the input level is only stored.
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
    // Only host[:port] is accepted here, since the user and password come as separate arguments.
    if (!parseDialString(host, d) || !d.user.empty() || !d.number.empty()) return -1;
    sockaddr_in server{};
    if (!resolveHost(d.host, d.port, server)) return -1;
    std::lock_guard<std::mutex> lock(c.mutex);
    // Checked after the lookup and under the mutex, because a shutdown may have run in the
    // meantime.
    if (!c.initialized) return -1;
    Registration r;
    r.id = c.nextRegistrationId++;
    r.user = user;
    r.password = password;
    r.server = server;
    c.registrations.push_back(r);
    // push_back stored a copy, so the session is started on the list's element and not on the
    // local r.
    c.startRegistration(c.registrations.back(), Session::Register);
    return r.id;
}

int iaxc_unregister(int id)
{
    Client& c = client();
    std::lock_guard<std::mutex> lock(c.mutex);
    Registration* r = c.registration(id);
    if (!r) return 0;  // gone already
    // Registration attempts still under way for this id are closed before the release starts.
    for (auto& s : c.sessions)
        if (s->kind == Session::Register && s->slot == id) s->state = Session::Closing;
    // r points into the vector, so it has to be used before the erase.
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
    // The outcome is only noted here; errors are posted further down, once the mutex is held and
    // the client is known to be initialized.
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
    // Takes the lowest free slot, which is also the call number returned: with 0 and 2 in use, the
    // next call gets 1.
    int slot = -1;
    for (int i = 0; i < c.appearances && slot < 0; ++i)
        if (!c.callInSlot(i)) slot = i;
    if (slot < 0) {
        c.postText(IAXC_TEXT_TYPE_STATUS, -1, "No free call appearances");
        return -1;
    }
    // The session is filled in completely before sendNew, which is given nothing else to work
    // from.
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
    // Calls already closing are skipped, so they are not hung up twice.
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
    // The socket was bound to port 0, so only the system knows which port it got.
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
