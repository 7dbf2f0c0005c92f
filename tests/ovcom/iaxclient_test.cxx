/*
 * Runs the IAX client against servers on loopback and compares what each side saw. The client
 * reports through one callback, which appends to a global list under a mutex; test bodies poll
 * that list, or the peer's own records, because replies arrive asynchronously. The fixture empties
 * the list and installs the callback and a synthetic tone, then each test creates its server and
 * calls start(), and teardown shuts the client down. Most tests let Iax2Peer handle the protocol,
 * while two use HandServer to choose sequence numbers and time stamps themselves. The first
 * session is also captured and decoded with tshark.
 */
#include "iax2/iax2_audio.hxx"
#include "iax2/iax2_frame.hxx"
#include "iax2/iaxclient.hxx"
#include "iax2_peer.hxx"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testpeer::Iax2Peer;
using testpeer::PeerOptions;

namespace {

// Held for each access to the list, since the callback may run on the client's processing thread
// while a test body reads.
std::mutex eventMutex;
std::vector<iaxc_event> events;

int recordEvent(iaxc_event e)
{
    std::lock_guard<std::mutex> lock(eventMutex);
    events.push_back(e);
    return 1;
}

// Searches the whole history since SetUp, so a match means "happened at some point", not "is so
// now". A registration reply must be equal, but a call state is a bit mask: state 6 matches value
// 2, because extra bits are ignored.
bool sawEvent(int type, int value)
{
    std::lock_guard<std::mutex> lock(eventMutex);
    for (const iaxc_event& e : events) {
        if (e.type != type) continue;
        if (type == IAXC_EVENT_REGISTRATION && e.ev.reg.reply == value) return true;
        if (type == IAXC_EVENT_STATE && (e.ev.call.state & value) == value) return true;
    }
    return false;
}

// Returns a copy in order of arrival, so callers can loop over it without holding the mutex and
// without blocking the callback.
std::vector<std::string> texts()
{
    std::lock_guard<std::mutex> lock(eventMutex);
    std::vector<std::string> out;
    for (const iaxc_event& e : events)
        if (e.type == IAXC_EVENT_TEXT) out.push_back(e.ev.text.message);
    return out;
}

// Gives only the command's standard output, unless the command itself redirects standard error.
// The exit status is dropped, and a failed popen looks like a command that printed nothing, so
// callers need a check that expects some output.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class IaxClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Selects OpenAL Soft's null backend, so the tests need no sound device. It has to be in
        // the environment before start() brings up audio.
        setenv("ALSOFT_DRIVERS", "null", 1);
        {
            // The list is global and outlives a test; without this, sawEvent() could be satisfied
            // by an event from the test before.
            std::lock_guard<std::mutex> lock(eventMutex);
            events.clear();
        }
        // Installed before start(), so that events raised during start-up are recorded too.
        iaxc_set_event_callback(recordEvent);
        // A 440 Hz tone at 8000 samples per second. The phase comes from the running position, not
        // from the frame's own index, so consecutive frames join without a click. A peak of 6000
        // out of 32767 is well clear of the silence threshold set in start().
        iaxc_set_audio_input(iax2::makeGeneratorInput([](int16_t* f, int n, uint64_t pos) {
            for (int i = 0; i < n; ++i)
                f[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * double(pos + i) / 8000));
        }));
    }
    // Runs after the test body's locals are gone, so the client may outlive its peer for a moment.
    // It also runs after a failed assertion, and in the first test it is a second shutdown.
    void TearDown() override { iaxc_shutdown(); }

    // The argument limits how many calls can exist at once; with 1, a second call is refused. A
    // failed ASSERT here returns from this helper only, not from the test that called it.
    void start(int appearances)
    {
        ASSERT_EQ(iaxc_initialize(appearances), 0);
        iaxc_set_formats(iax2::FormatSpeex, iax2::FormatSpeex | iax2::FormatUlaw);
        iaxc_set_silence_threshold(-40.0f);
        iaxc_start_processing_thread();
    }

    static std::string server(const Iax2Peer& peer) { return "127.0.0.1:" + std::to_string(peer.port()); }
};

} // namespace

TEST_F(IaxClient, RegistersCallsTalksHangsUpAndReleases)
{
    PeerOptions options;
    options.pcapPath = std::string(ZT_BINARY_DIR) + "/ovcom_iax2_session.pcap";
    // A capture left by an earlier run must not be able to pass the tshark checks below.
    std::remove(options.pcapPath.c_str());
    // Kept outside the block because tshark needs the port after the peer has been destroyed at
    // the closing brace.
    int peerPort;
    {
        Iax2Peer peer(options);
        peerPort = peer.port();
        start(4);
        iaxc_set_callerid("F-ELYD", "OVCOM-1.2.3");

        int reg = iaxc_register("pilot", "s3cret", server(peer).c_str());
        ASSERT_GE(reg, 0);
        ASSERT_TRUE(Iax2Peer::waitFor([] { return sawEvent(IAXC_EVENT_REGISTRATION, IAXC_REGISTRATION_REPLY_ACK); }, 3000));
        auto regs = peer.registrations();
        ASSERT_EQ(regs.size(), 1u);
        EXPECT_TRUE(regs[0].accepted);
        EXPECT_FALSE(regs[0].sawPassword);

        int call = iaxc_call(("pilot:s3cret@" + server(peer) + "/0190909090910000").c_str());
        ASSERT_GE(call, 0);
        // The list is empty until the peer has seen the call, hence the check before index 0. Once
        // ten voice frames have arrived, the fields compared below are settled.
        ASSERT_TRUE(Iax2Peer::waitFor([&] { auto c = peer.calls(); return !c.empty() && c[0].voiceFrames >= 10; }, 5000));
        EXPECT_TRUE(sawEvent(IAXC_EVENT_STATE, IAXC_CALL_STATE_COMPLETE));
        auto calls = peer.calls();
        EXPECT_EQ(calls[0].calledNumber, "0190909090910000");
        EXPECT_EQ(calls[0].callingName, "F-ELYD");
        EXPECT_EQ(calls[0].callingNumber, "OVCOM-1.2.3");
        EXPECT_EQ(calls[0].username, "pilot");
        EXPECT_TRUE(calls[0].authenticated);
        EXPECT_EQ(calls[0].preferredFormat, iax2::FormatSpeex);
        EXPECT_EQ(calls[0].capability, iax2::FormatSpeex | iax2::FormatUlaw);
        EXPECT_GT(iaxc_voice_frames_sent(), 0);
        // The echo comes back, full frame first, then mini frames.
        ASSERT_TRUE(Iax2Peer::waitFor([] { return iaxc_voice_samples_played() >= 5 * 160; }, 3000));

        iaxc_dump_all_calls();
        ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.calls()[0].hungUp; }, 3000));
        EXPECT_EQ(peer.activeCalls(), 0);

        iaxc_unregister(reg);
        // Takes one snapshot for both the size and the index. Record 0 is the registration made
        // above, record 1 its release.
        ASSERT_TRUE(Iax2Peer::waitFor([&] {
            auto r = peer.registrations();
            return r.size() == 2 && r[1].release && r[1].accepted;
        }, 3000));
        // Stops the client while the peer still exists, so whatever it sends on the way out has a
        // receiver, and the capture is finished before it is read.
        iaxc_shutdown();
    }
    // The IAX2 dissector decodes every packet without a malformed mark.
    if (std::string(TSHARK_PROGRAM).empty()) GTEST_SKIP() << "tshark is not installed";
    // The -d rule makes tshark treat this UDP port as IAX2, because the peer's port need not be
    // the one the dissector knows. With -n no names are looked up.
    std::string base = std::string(TSHARK_PROGRAM) + " -n -r " + options.pcapPath +
                       " -d udp.port==" + std::to_string(peerPort) + ",iax2";
    // Keeps standard error for the failure messages. The counting commands discard it, as a
    // warning line would be counted as a packet.
    std::string all = run(base + " 2>&1");
    std::string iax = run(base + " -Y iax2 2>/dev/null | wc -l");
    std::string total = run(base + " 2>/dev/null | wc -l");
    std::string bad = run(base + " -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null");
    // Also guards the two checks that follow: if tshark failed or the capture were empty, 0 would
    // equal 0 and the list of bad packets would be empty as well.
    EXPECT_GT(std::atoi(iax.c_str()), 20) << all;
    EXPECT_EQ(std::atoi(iax.c_str()), std::atoi(total.c_str())) << all;
    EXPECT_EQ(bad, "") << bad;
    for (const char* kind : {"NEW", "AUTHREQ", "AUTHREP", "ACCEPT", "REGREQ", "REGAUTH", "REGACK", "REGREL", "HANGUP"})
        EXPECT_NE(all.find(kind), std::string::npos) << kind << "\n" << all;
    EXPECT_NE(all.find("Mini"), std::string::npos) << all;
}

TEST_F(IaxClient, WrongPasswordIsRefusedAndNeverShown)
{
    Iax2Peer peer;
    start(1);
    ASSERT_GE(iaxc_register("pilot", "wrong-secret", server(peer).c_str()), 0);
    ASSERT_TRUE(Iax2Peer::waitFor([] { return sawEvent(IAXC_EVENT_REGISTRATION, IAXC_REGISTRATION_REPLY_REJ); }, 3000));
    ASSERT_GE(iaxc_call(("pilot:wrong-secret@" + server(peer) + "/01").c_str()), 0);
    ASSERT_TRUE(Iax2Peer::waitFor([] { return sawEvent(IAXC_EVENT_STATE, IAXC_CALL_STATE_FREE); }, 3000));
    // Waits for the refusal to be logged before the search below, since that message is a likely
    // place for the password to turn up.
    ASSERT_TRUE(Iax2Peer::waitFor([] {
        for (const std::string& t : texts())
            if (t.find("rejected") != std::string::npos) return true;
        return false;
    }, 3000));
    for (const std::string& t : texts()) EXPECT_EQ(t.find("wrong-secret"), std::string::npos) << t;
    EXPECT_FALSE(peer.calls()[0].answered);
}

TEST_F(IaxClient, CallFailuresReturnMinusOne)
{
    Iax2Peer peer;
    start(1);
    // The .invalid domain is reserved and never resolves, 99999 is above the highest port, 65535,
    // and the third form has no host at all.
    EXPECT_EQ(iaxc_call("pilot:pw@no-such-host.invalid/01"), -1);
    EXPECT_EQ(iaxc_call("pilot:pw@127.0.0.1:99999/01"), -1);
    EXPECT_EQ(iaxc_call("/01"), -1);
    EXPECT_EQ(iaxc_register("pilot", "pw", "no-such-host.invalid"), -1);
    // This call occupies the only appearance as soon as it is placed; the next one is refused
    // without waiting for an answer.
    ASSERT_GE(iaxc_call(("pilot:s3cret@" + server(peer) + "/01").c_str()), 0);
    EXPECT_EQ(iaxc_call(("pilot:s3cret@" + server(peer) + "/02").c_str()), -1);
    ASSERT_TRUE(Iax2Peer::waitFor([] {
        for (const std::string& t : texts())
            if (t == "No free call appearances") return true;
        return false;
    }, 2000));
}

TEST_F(IaxClient, FramesFromUnexpectedSendersAreDropped)
{
    Iax2Peer peer;
    Iax2Peer intruder;
    start(4);
    ASSERT_GE(iaxc_call(("pilot:s3cret@" + server(peer) + "/01").c_str()), 0);
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.activeCalls() == 1; }, 3000));
    testpeer::CallRecord call = peer.calls()[0];

    // A hang-up that names the right calls but comes from another address,
    // then garbage of every length.
    iax2::FullFrame f;
    // Numbers are seen from the sender: a frame from the server has the server's call number as
    // source and the client's as destination.
    f.sourceCall = call.serverCallNo;
    f.destinationCall = call.clientCallNo;
    f.type = iax2::FrameIax;
    f.subclass = iax2::IaxHangup;
    f.outSeq = 3;
    f.inSeq = 3;
    long droppedBefore = iaxc_frames_dropped();
    // Tries each of the 256 values of the 8-bit sequence number, so one of them is what the client
    // expects next. A drop is then due to the sender and not to the sequence check.
    for (int seq = 0; seq < 256; ++seq) {
        f.outSeq = static_cast<uint8_t>(seq);
        intruder.sendRaw(iax2::encodeFull(f), iaxc_get_local_port());
        // Paced in small bursts: a loaded machine's socket buffer would drop
        // part of one burst of 256 before the client reads it.
        if (seq % 16 == 15) {
            // At seq 15 the counter must have risen by 16, at seq 31 by 32, and so on.
            ASSERT_TRUE(Iax2Peer::waitFor(
                [&] { return iaxc_frames_dropped() >= droppedBefore + seq + 1; }, 3000));
        }
    }
    // Lengths 0 to 39. The top bit of the first byte marks a full frame, whose header takes 12
    // bytes, so the shorter ones end inside the header.
    for (int len = 0; len < 40; ++len) intruder.sendRaw(std::string(len, '\x80'), iaxc_get_local_port());
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return iaxc_frames_dropped() >= droppedBefore + 256; }, 3000));
    EXPECT_EQ(peer.activeCalls(), 1);
    EXPECT_FALSE(sawEvent(IAXC_EVENT_STATE, IAXC_CALL_STATE_FREE) && peer.calls()[0].hungUp);
    for (const std::string& t : texts()) EXPECT_EQ(t.find("disconnected"), std::string::npos) << t;
}

TEST(IaxAudio, FileInput)
{
    std::string path = std::string(ZT_BINARY_DIR) + "/ovcom_input.wav";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    // Writes the low n bytes of v, lowest first, as WAV requires.
    auto le = [&](uint32_t v, int n) { for (int i = 0; i < n; ++i) std::fputc((v >> (8 * i)) & 0xff, f); };
    // The RIFF size counts what follows it: 36 bytes of headers and 8 bytes of samples.
    std::fwrite("RIFF", 1, 4, f); le(36 + 8, 4); std::fwrite("WAVEfmt ", 1, 8, f);
    // A 16-byte format chunk: PCM, one channel, 8000 samples and 16000 bytes per second, 2 bytes
    // per sample, 16 bits.
    le(16, 4); le(1, 2); le(1, 2); le(8000, 4); le(16000, 4); le(2, 2); le(16, 2);
    std::fwrite("data", 1, 4, f); le(8, 4);
    // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is written as FE FF.
    for (int v : {1, -2, 300, -32768}) le(static_cast<uint16_t>(v), 2);
    std::fclose(f);
    std::string error;
    auto in = iax2::openFileInput(path, &error);
    ASSERT_TRUE(in) << error;
    int16_t frame[160];
    // Four samples do not fill 160, yet the read succeeds and the rest is zero. Only a read that
    // starts at the end returns false.
    EXPECT_TRUE(in->read(frame, 160));
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[2], 300);
    EXPECT_EQ(frame[3], -32768);
    EXPECT_EQ(frame[4], 0);
    EXPECT_FALSE(in->read(frame, 160));  // the end: silence
    EXPECT_FALSE(iax2::openFileInput(path + ".missing", &error));
}

namespace {

std::atomic<int> sendCount{0};

// Loses the first datagram the client sends.
ssize_t loseFirstSend(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                      socklen_t toLength)
{
    // Reports the full length as sent, so the client sees no error and can notice the loss only by
    // the missing reply. The post-increment makes this true for the very first call alone.
    if (sendCount++ == 0) return static_cast<ssize_t>(length);
    return ::sendto(fd, data, length, flags, to, toLength);
}

} // namespace

TEST_F(IaxClient, LostFrameIsRetransmitted)
{
    Iax2Peer peer;
    // Reset and hook both come before start(), so the datagram that is lost is the first of this
    // test.
    sendCount = 0;
    iaxc_set_networking(loseFirstSend, nullptr);
    start(1);
    ASSERT_GE(iaxc_call(("pilot:s3cret@" + server(peer) + "/01").c_str()), 0);
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.activeCalls() == 1; }, 3000));
    // The repeated frame must not open a second call at the peer.
    EXPECT_EQ(peer.calls().size(), 1u);
    EXPECT_GT(sendCount, 1);
}

namespace {

// A server socket on loopback driven by hand: the test reads the client's
// frames and writes its own.
class HandServer {
public:
    HandServer()
    {
        _fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0, so the system picks a free one, which getsockname reads back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        // Each receive waits at most 200 ms; 15 attempts in next() make the 3 seconds.
        timeval tv{0, 200000};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~HandServer() { ::close(_fd); }
    int port() const { return _port; }

    // The next full frame from the client that matches, within about 3 s.
    bool next(iax2::FullFrame& out, const std::function<bool(const iax2::FullFrame&)>& match)
    {
        // Each datagram uses up an attempt, and those that do not match are thrown away. Tests
        // must therefore ask for frames in the order they expect them.
        for (int i = 0; i < 15; ++i) {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            // Remembered even if the frame does not match, as send() replies to the latest sender.
            _client = from;
            iax2::Decoded d = iax2::decode(buf, static_cast<size_t>(n));
            if (d.kind == iax2::Decoded::Full && match(d.full)) {
                out = d.full;
                return true;
            }
        }
        return false;
    }
    // Needs an earlier datagram received by next(); before that there is no address to send to.
    void send(const iax2::FullFrame& f)
    {
        std::string bytes = iax2::encodeFull(f);
        ::sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&_client),
                 sizeof _client);
    }

private:
    int _fd = -1;
    int _port = 0;
    sockaddr_in _client{};
};

// Subclass numbers are reused between frame types, so the type has to match as well.
bool isIax(const iax2::FullFrame& f, uint32_t subclass)
{
    return f.type == iax2::FrameIax && f.subclass == subclass;
}

} // namespace

TEST_F(IaxClient, SequenceNumbersAndAcknowledgements)
{
    HandServer server;
    start(1);
    ASSERT_GE(iaxc_call(("pilot@127.0.0.1:" + std::to_string(server.port()) + "/01").c_str()), 0);
    iax2::FullFrame newFrame;
    ASSERT_TRUE(server.next(newFrame, [](const iax2::FullFrame& f) { return isIax(f, iax2::IaxNew); }));

    iax2::FullFrame f;
    // The server's own call number, picked by the test; the client learns it from the first frame.
    f.sourceCall = 77;
    f.destinationCall = newFrame.sourceCall;
    // The next number expected from the client: its NEW had 0, so 1 acknowledges it.
    f.inSeq = 1;
    // All frames share f, so the fields that the TXCNT frame below changes are set again each
    // time.
    auto text = [&](uint8_t outSeq, uint32_t timestamp, const std::string& message) {
        f.type = iax2::FrameText;
        f.subclass = 0;
        f.outSeq = outSeq;
        f.timestamp = timestamp;
        f.payload = message;
        server.send(f);
    };
    // Recognises an acknowledgement by its time stamp alone, which is why each text below has its
    // own.
    auto ack = [&](uint32_t timestamp) {
        iax2::FullFrame a;
        return server.next(a, [&](const iax2::FullFrame& r) {
            return isIax(r, iax2::IaxAck) && r.timestamp == timestamp;
        });
    };

    // An ACK carries the time stamp of the frame it acknowledges, 0 too.
    text(0, 0, "first");
    EXPECT_TRUE(ack(0));
    // TXCNT takes no sequence number: the next frame still has number 1.
    f.type = iax2::FrameIax;
    f.subclass = iax2::IaxTxcnt;
    // The same number as "second" below. If the client counted this frame, that text would look
    // like a duplicate and be lost.
    f.outSeq = 1;
    f.timestamp = 30;
    f.payload.clear();
    server.send(f);
    text(1, 40, "second");
    EXPECT_TRUE(ack(40));
    // A frame from beyond a gap is not taken; the client asks for the gap.
    text(5, 50, "after a gap");
    iax2::FullFrame vnak;
    ASSERT_TRUE(server.next(vnak, [](const iax2::FullFrame& r) { return isIax(r, iax2::IaxVnak); }));
    // Numbers 0 and 1 were taken, so the client names 2 as the one it waits for, although 5 has
    // arrived.
    EXPECT_EQ(vnak.inSeq, 2);
    text(2, 60, "third");
    EXPECT_TRUE(ack(60));

    ASSERT_TRUE(Iax2Peer::waitFor([] { return texts().size() >= 2; }, 2000));
    // Gives a text delivered by mistake time to show up before the final comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> got;
    // Skips the client's own messages. The comparison then proves order, no duplicates, and that
    // number 5 was never delivered.
    for (const std::string& t : texts())
        if (t == "first" || t == "second" || t == "third" || t == "after a gap") got.push_back(t);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
}

// Text from the server reaches the log only as printable text: terminal
// controls (C0, DEL and C1, raw or UTF-8 encoded) and bytes that are not
// UTF-8 become blanks; other UTF-8 text stays.
TEST_F(IaxClient, ServerTextsLoseTheirControlCharacters)
{
    HandServer server;
    start(1);
    ASSERT_GE(iaxc_call(("pilot@127.0.0.1:" + std::to_string(server.port()) + "/01").c_str()), 0);
    iax2::FullFrame newFrame;
    ASSERT_TRUE(server.next(newFrame, [](const iax2::FullFrame& f) { return isIax(f, iax2::IaxNew); }));

    // Literals are split after \x9b because the hex escape would swallow the digits of "31m". A
    // control character becomes one blank even when encoded in two bytes, while invalid UTF-8
    // gives one blank per byte: the three surrogate bytes become three.
    struct Case {
        const char* sent;
        const char* shown;
    } cases[] = {
        {"\x1b[2J\x1b]0;title\x07ok", " [2J ]0;title ok"},
        {"csi \x9b" "31m raw", "csi  31m raw"},
        {"csi \xc2\x9b" "31m encoded", "csi  31m encoded"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xab", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xab"},
        {"cut \xe2\x82 short, overlong \xc0\xaf, surrogate \xed\xa0\x80.",
         "cut    short, overlong   , surrogate    ."},
    };
    iax2::FullFrame f;
    f.sourceCall = 77;
    f.destinationCall = newFrame.sourceCall;
    f.inSeq = 1;
    f.type = iax2::FrameText;
    uint8_t seq = 0;
    for (const Case& c : cases) {
        // The first frame has sequence number 0 and time stamp 10, the last 4 and 50.
        f.outSeq = seq++;
        f.timestamp = 10u * seq;
        f.payload = c.sent;
        server.send(f);
    }
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return texts().size() >= std::size(cases); }, 2000));
    const auto got = texts();
    // Compares by position, so these texts must be the first ones logged.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].shown) << i;
}

// Voice that the decoder would refuse (and complain about on standard error)
// is dropped without a word; the call's end tells how much was dropped.
TEST_F(IaxClient, UndecodableVoiceIsDroppedQuietlyAndCountedOncePerCall)
{
    PeerOptions options;
    // Without the echo, the voice that reaches the client is just what the test sends, and the
    // count stays exact.
    options.echo = false;
    Iax2Peer peer(options);
    start(1);
    ASSERT_GE(iaxc_call(("pilot:s3cret@" + server(peer) + "/01").c_str()), 0);
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.activeCalls() == 1; }, 3000));
    const testpeer::CallRecord call = peer.calls()[0];

    // In 0x60 the first bit, for wideband, is clear and the next four, 1100, give mode 12. In 0xff
    // the wideband bit is set.
    const std::string payloads[] = {
        std::string(4, '\xff'),       // a wideband layer of an unknown mode
        std::string(38, '\x60'),      // narrowband mode 12, which does not exist
        std::string(2100, '\0'),      // larger than any packet the decoder takes
        std::string(),                // nothing
    };
    const long before = iaxc_frames_dropped();
    testing::internal::CaptureStderr();
    uint16_t timestamp = 100;
    for (int round = 0; round < 5; ++round)
        for (const std::string& payload : payloads) {
            iax2::MiniFrame m;
            m.sourceCall = call.serverCallNo;
            // A step of 20 ms per frame, from 120 to 500, well inside the 16 bits of a mini frame.
            m.timestamp = timestamp += 20;
            m.payload = payload;
            peer.sendRaw(iax2::encodeMini(m), iaxc_get_local_port());
        }
    // Five rounds of four payloads make 20. The result is stored and not asserted here, so that
    // the capture of standard error is ended in either case.
    const bool dropped = Iax2Peer::waitFor([&] { return iaxc_frames_dropped() >= before + 20; }, 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(dropped) << iaxc_frames_dropped() - before;

    // Ending the call triggers the report, which must come once with the total, not once per
    // frame.
    iaxc_dump_all_calls();
    ASSERT_TRUE(Iax2Peer::waitFor([] { return sawEvent(IAXC_EVENT_STATE, IAXC_CALL_STATE_FREE); }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int reports = 0;
    for (const std::string& t : texts())
        if (t.find("voice frames") != std::string::npos) {
            ++reports;
            EXPECT_EQ(t, "Dropped 20 voice frames that did not decode");
        }
    EXPECT_EQ(reports, 1);
}
