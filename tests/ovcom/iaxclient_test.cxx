#include "iax2/iax2_audio.hxx"
#include "iax2/iax2_frame.hxx"
#include "iax2/iaxclient.hxx"
#include "iax2_peer.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using testpeer::Iax2Peer;
using testpeer::PeerOptions;

namespace {

std::mutex eventMutex;
std::vector<iaxc_event> events;

int recordEvent(iaxc_event e)
{
    std::lock_guard<std::mutex> lock(eventMutex);
    events.push_back(e);
    return 1;
}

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

std::vector<std::string> texts()
{
    std::lock_guard<std::mutex> lock(eventMutex);
    std::vector<std::string> out;
    for (const iaxc_event& e : events)
        if (e.type == IAXC_EVENT_TEXT) out.push_back(e.ev.text.message);
    return out;
}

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
        setenv("ALSOFT_DRIVERS", "null", 1);
        {
            std::lock_guard<std::mutex> lock(eventMutex);
            events.clear();
        }
        iaxc_set_event_callback(recordEvent);
        iaxc_set_audio_input(iax2::makeGeneratorInput([](int16_t* f, int n, uint64_t pos) {
            for (int i = 0; i < n; ++i)
                f[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * double(pos + i) / 8000));
        }));
    }
    void TearDown() override { iaxc_shutdown(); }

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
    std::remove(options.pcapPath.c_str());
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
        ASSERT_TRUE(Iax2Peer::waitFor([&] {
            auto r = peer.registrations();
            return r.size() == 2 && r[1].release && r[1].accepted;
        }, 3000));
        iaxc_shutdown();
    }
    // The IAX2 dissector decodes every packet without a malformed mark.
    if (std::string(TSHARK_PROGRAM).empty()) GTEST_SKIP() << "tshark is not installed";
    std::string base = std::string(TSHARK_PROGRAM) + " -n -r " + options.pcapPath +
                       " -d udp.port==" + std::to_string(peerPort) + ",iax2";
    std::string all = run(base + " 2>&1");
    std::string iax = run(base + " -Y iax2 2>/dev/null | wc -l");
    std::string total = run(base + " 2>/dev/null | wc -l");
    std::string bad = run(base + " -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null");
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
    EXPECT_EQ(iaxc_call("pilot:pw@no-such-host.invalid/01"), -1);
    EXPECT_EQ(iaxc_call("pilot:pw@127.0.0.1:99999/01"), -1);
    EXPECT_EQ(iaxc_call("/01"), -1);
    EXPECT_EQ(iaxc_register("pilot", "pw", "no-such-host.invalid"), -1);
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
    f.sourceCall = call.serverCallNo;
    f.destinationCall = call.clientCallNo;
    f.type = iax2::FrameIax;
    f.subclass = iax2::IaxHangup;
    f.outSeq = 3;
    f.inSeq = 3;
    long droppedBefore = iaxc_frames_dropped();
    for (int seq = 0; seq < 256; ++seq) {
        f.outSeq = static_cast<uint8_t>(seq);
        intruder.sendRaw(iax2::encodeFull(f), iaxc_get_local_port());
        // Paced in small bursts: a loaded machine's socket buffer would drop
        // part of one burst of 256 before the client reads it.
        if (seq % 16 == 15) {
            ASSERT_TRUE(Iax2Peer::waitFor(
                [&] { return iaxc_frames_dropped() >= droppedBefore + seq + 1; }, 3000));
        }
    }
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
    auto le = [&](uint32_t v, int n) { for (int i = 0; i < n; ++i) std::fputc((v >> (8 * i)) & 0xff, f); };
    std::fwrite("RIFF", 1, 4, f); le(36 + 8, 4); std::fwrite("WAVEfmt ", 1, 8, f);
    le(16, 4); le(1, 2); le(1, 2); le(8000, 4); le(16000, 4); le(2, 2); le(16, 2);
    std::fwrite("data", 1, 4, f); le(8, 4);
    for (int v : {1, -2, 300, -32768}) le(static_cast<uint16_t>(v), 2);
    std::fclose(f);
    std::string error;
    auto in = iax2::openFileInput(path, &error);
    ASSERT_TRUE(in) << error;
    int16_t frame[160];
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
    if (sendCount++ == 0) return static_cast<ssize_t>(length);
    return ::sendto(fd, data, length, flags, to, toLength);
}

} // namespace

TEST_F(IaxClient, LostFrameIsRetransmitted)
{
    Iax2Peer peer;
    sendCount = 0;
    iaxc_set_networking(loseFirstSend, nullptr);
    start(1);
    ASSERT_GE(iaxc_call(("pilot:s3cret@" + server(peer) + "/01").c_str()), 0);
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.activeCalls() == 1; }, 3000));
    EXPECT_EQ(peer.calls().size(), 1u);
    EXPECT_GT(sendCount, 1);
}
