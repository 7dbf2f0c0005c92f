/*
 * The voice client library is driven against a small IAX2 server running in the same process, and
 * results are checked at both ends: return values and globals on the client, recorded calls and
 * registrations on the server. Signalling runs in the background, so the tests poll the server's
 * records with a time limit instead of expecting them at once. Settings, connection state and call
 * numbers are globals, and the fixture sets them before a test and puts the settings back
 * afterwards.
 */
#include "ovcom_calls.hxx"
#include "iax2_peer.hxx"

#include <gtest/gtest.h>

#include <tests/support/log_recorder.hxx>

#include <cstdlib>
#include <functional>

using namespace ovcom;
using testpeer::Iax2Peer;

namespace {

class OvcomCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Selects OpenAL Soft's null output, so no sound hardware is needed. It must be set before
        // lib_init opens audio.
        setenv("ALSOFT_DRIVERS", "null", 1);
        saved = settings;
        settings.username = "pilot";
        settings.password = "s3cret";
        // peer is a member, so its socket is already bound and its port known when SetUp runs.
        settings.server = "127.0.0.1:" + std::to_string(peer.port());
        connected = false;
        callId = -1;
        registrationId = -1;
        ASSERT_TRUE(lib_init());
    }
    void TearDown() override
    {
        // The client is stopped here, while peer still exists to receive its last messages;
        // members are destroyed only after TearDown.
        lib_shutdown();
        iaxc_shutdown();
        settings = saved;
        connected = false;
    }
    Iax2Peer peer;
    Settings saved;
};

} // namespace

TEST_F(OvcomCalls, LevelsAndThresholdsAreClamped)
{
    struct Case {
        double in, out;
        float expectedIn, expectedOut;
    };
    // Exact comparison works because 0, 0.25, 0.75 and 1 have exact float values.
    const Case cases[] = {{1.5, -2.0, 1.0f, 0.0f}, {0.25, 0.75, 0.25f, 0.75f}, {-1.0, 9.0, 0.0f, 1.0f}};
    for (const Case& c : cases) {
        lib_setVolume(c.in, c.out);
        EXPECT_EQ(iaxc_input_level_get(), c.expectedIn);
        EXPECT_EQ(iaxc_output_level_get(), c.expectedOut);
    }
    struct Threshold {
        double given;
        float set;
    };
    const Threshold thresholds[] = {{-80.0, -60.0f}, {5.0, 0.0f}, {-35.0, -35.0f}};
    for (const Threshold& t : thresholds) {
        lib_setSilenceThreshold(t.given);
        EXPECT_EQ(iaxc_get_silence_threshold(), t.set) << t.given;
    }
}

TEST_F(OvcomCalls, RegistrationCallAndHangup)
{
    registrationId = lib_registration();
    ASSERT_NE(registrationId, -1);
    // accepted becomes true only after the server has checked the answer to its challenge, so this
    // wait covers the whole exchange. The emptiness test guards the index, as the first request
    // may not have arrived yet.
    ASSERT_TRUE(Iax2Peer::waitFor([&] { auto r = peer.registrations(); return !r.empty() && r[0].accepted; }, 3000));

    // No code: no call, and nothing is asked of the server.
    EXPECT_FALSE(lib_call("", 121.5));
    EXPECT_TRUE(peer.calls().empty());
    // Not connected: a hang-up does nothing.
    EXPECT_FALSE(lib_hangup());

    // The caller stores the result in connected itself; the library calls that follow depend on
    // it.
    connected = lib_call("EGKK", 118.025);
    ASSERT_TRUE(connected);
    EXPECT_NE(callId, -1);
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.activeCalls() == 1; }, 3000));
    EXPECT_EQ(peer.calls()[0].calledNumber, "0169717575118025");

    // A second call replaces the first.
    connected = lib_call("ZZZZ", 121.5);
    // Waiting for the second call to be answered makes the check on the first meaningful: by then
    // its hang-up must have been recorded.
    ASSERT_TRUE(Iax2Peer::waitFor([&] { auto c = peer.calls(); return c.size() == 2 && c[1].answered; }, 3000));
    EXPECT_TRUE(peer.calls()[0].hungUp);
    EXPECT_EQ(peer.activeCalls(), 1);

    connected = lib_hangup();
    EXPECT_FALSE(connected);
    EXPECT_EQ(callId, -1);
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.activeCalls() == 0; }, 3000));

    EXPECT_TRUE(lib_shutdown());
    // Giving up the registration is a dialogue of its own with its own challenge, so it appears as
    // a further record with release set.
    ASSERT_TRUE(Iax2Peer::waitFor([&] {
        for (const auto& r : peer.registrations())
            if (r.release && r.accepted) return true;
        return false;
    }, 3000));
    EXPECT_TRUE(lib_shutdown());  // a second shutdown is harmless
}

// The call messages come from the functions asked for, so that a log rule
// naming lib_call or lib_directCall picks them out.
TEST_F(OvcomCalls, CallMessagesAreLoggedUnderTheCallingFunction)
{
    struct Case {
        const char* function;
        std::function<bool()> call;
        const char* shown;
    };
    const Case cases[] = {
        {"ovcom::lib_call", [] { return lib_call("EGKK", 118.025); },
         "pilot:xxxxxxxx@/0169717575118025"},
        {"ovcom::lib_directCall", [] { return lib_directCall("EGKK", 118.025, "pilot:s3cret@/01"); },
         "pilot:xxxxxxxx@/01"},
    };
    const std::string server = settings.server;
    for (const Case& c : cases) {
        // A fresh recorder for each row keeps messages of the first call from satisfying the
        // checks on the second.
        zttest::LogRecorder log(ZT_GENERAL);
        settings.server = "";  // a dial string without a host cannot be called
        EXPECT_FALSE(c.call()) << c.function;
        settings.server = server;
        EXPECT_TRUE(log.has(ZT_DEBUG, c.function, "Request new call")) << c.function;
        EXPECT_TRUE(log.has(ZT_DEBUG, c.function, "           icao: EGKK")) << c.function;
        EXPECT_TRUE(log.has(ZT_DEBUG, c.function, "           freq: 118.025")) << c.function;
        // The password appears as eight x characters although "s3cret" has six, so the log does
        // not reveal its length.
        EXPECT_TRUE(log.has(ZT_ALERT, c.function, std::string("Warning: cannot call: ") + c.shown))
            << c.function;
    }
}
