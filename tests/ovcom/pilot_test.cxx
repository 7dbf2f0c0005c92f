/*
 * Feeds radio-state texts to a PilotLoop and checks which call-control requests come out, without
 * a network. A Fixture joins a two-station table, a link that only records, the connected flag and
 * a distance function that counts latitude alone, so that ranges can be worked out by hand. The
 * tests drain the link's log between steps to see just the requests of the latest one. Order
 * matters inside a test, since the selected radio, the position and the call state carry over from
 * one datagram to the next.
 */
#include "ovcom_pilot.hxx"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace ovcom;

namespace {

// Records what the loop asks of the call control, one text per request.
class RecordingLink : public RadioLink {
public:
    std::vector<std::string> log;
    // Result that call() hands back. The request is logged either way, so failed attempts can be
    // counted too.
    bool callSucceeds = true;

    void setVolume(double in, double out) override { add("volume", in, out); }
    void setSilenceThreshold(double t) override { add("threshold", t); }
    void setCallerId(const std::string& name) override { log.push_back("callerid " + name); }
    bool call(const std::string& icao, double f) override
    {
        // The default stream format keeps six significant digits, so 118.150 reads "118.15" even
        // when it comes from a single-precision value.
        std::ostringstream s;
        s << "call " << icao << " " << f;
        log.push_back(s.str());
        return callSucceeds;
    }
    bool hangup() override
    {
        log.push_back("hangup");
        return false;
    }
    std::vector<std::string> take()
    {
        // The swap leaves log empty, so each take() returns only the requests made since the one
        // before.
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

private:
    template <typename... T>
    void add(const char* what, T... values)
    {
        // The fold below runs left to right and puts a space before each value: "volume", 0 and
        // 0.5 become "volume 0 0.5".
        std::ostringstream s;
        s << what;
        ((s << " " << values), ...);
        log.push_back(s.str());
    }
};

double meridianNm(double, double lat1, double, double lat2) { return std::fabs(lat1 - lat2) * 60.0; }

// Both frequencies fall on the same 10 kHz channel, 118150, so the two stations compete for it and
// the distance decides. They lie 0.6 degrees, or 36 nm, apart.
const char* const table[] = {
    "LFPG,118.150,49.00000000,002.50000000,TWR,Paris",
    "LFPO,118.155,48.40000000,002.50000000,TWR,Orly",
};

// Members are initialised in the order written, so loop stays last: its initialiser uses the three
// above it.
struct Fixture {
    StationMap stations = loadStations(table, 2);
    RecordingLink link;
    std::atomic<bool> connected{false};
    PilotLoop loop{stations, link, connected, meridianNm};
};

using Log = std::vector<std::string>;

} // namespace

TEST(RadioState, Parsing)
{
    struct Case {
        const char* text;
        int ptt;
        double lat;
        float com1;
        const char* callsign;
    };
    // Numbers are read as far as they go: " 12.25xyz" gives 12.25 and "abc" gives 0. Keys are
    // case-sensitive, and a field without a key or without '=' changes nothing.
    const Case cases[] = {
        {"PTT=1,LAT=47.5,COM1_FRQ=121.5,CALLSIGN=F-ELYD", 1, 47.5, 121.5f, "F-ELYD"},
        {"LAT= 12.25xyz,PTT=abc", 0, 12.25, 0.0f, ""},
        {"COM1_FRQ=120.5=7,LAT", 0, 0.0, 120.5f, ""},
        {"ptt=1,Lat=3,,=,=5,CALLSIGN=", 0, 0.0, 0.0f, ""},
        {"", 0, 0.0, 0.0f, ""},
    };
    for (const Case& c : cases) {
        RadioState s;
        parseRadioState(c.text, s);
        EXPECT_EQ(s.ptt, c.ptt) << c.text;
        EXPECT_DOUBLE_EQ(s.lat, c.lat) << c.text;
        EXPECT_EQ(s.com1, c.com1) << c.text;
        EXPECT_EQ(s.callsign, c.callsign) << c.text;
    }
    // Absent keys keep their values.
    RadioState s;
    parseRadioState("LAT=1,LON=2,ALT=3,COM2_FRQ=4,OUTPUT_VOL=0.5,SILENCE_THD=-20", s);
    parseRadioState("LAT=9", s);
    EXPECT_DOUBLE_EQ(s.lat, 9.0);
    EXPECT_DOUBLE_EQ(s.lon, 2.0);
    EXPECT_DOUBLE_EQ(s.alt, 3.0);
    EXPECT_EQ(s.com2, 4.0f);
    EXPECT_EQ(s.outputVol, 0.5f);
    EXPECT_EQ(s.silenceThd, -20.0f);
}

TEST(PilotLoop, EqualDatagramIsIgnored)
{
    Fixture f;
    f.loop.handleDatagram("OUTPUT_VOL=0.5");
    EXPECT_EQ(f.link.take(), Log({"volume 0 0.5"}));
    f.loop.handleDatagram("OUTPUT_VOL=0.5");
    // The explicit length of 20 keeps the bytes after the NUL: 14 of text, the NUL and 5 more.
    // Were PTT=1 read, a "volume 1 0" request would show up.
    f.loop.handleDatagram(std::string("OUTPUT_VOL=0.5\0PTT=1", 20));  // text ends at the NUL
    EXPECT_TRUE(f.link.take().empty());
    // A, B, A: all three processed.
    f.loop.handleDatagram("OUTPUT_VOL=0.7");
    f.loop.handleDatagram("OUTPUT_VOL=0.5");
    EXPECT_EQ(f.link.take(), Log({"volume 0 0.7", "volume 0 0.5"}));
    // An empty datagram at start equals the empty previous text.
    Fixture g;
    g.loop.handleDatagram("");
    EXPECT_TRUE(g.link.take().empty());
}

TEST(PilotLoop, PushToTalk)
{
    Fixture f;
    f.loop.handleDatagram("OUTPUT_VOL=0.8");
    // Drops the set-up request so that the first step starts from an empty log.
    f.link.take();
    struct Step {
        const char* datagram;
        Log expected;
    };
    // The first number is the microphone level, the second the output level. Keying gives 1 and 0;
    // releasing brings back the latest OUTPUT_VOL, here 0.6 although it arrived during speech. A
    // PTT of 5 keys just as 1 does.
    const Step steps[] = {
        {"OUTPUT_VOL=0.8,PTT=1", {"volume 1 0"}},
        // While speaking a volume change does not cut the microphone.
        {"OUTPUT_VOL=0.6,PTT=1", {}},
        {"OUTPUT_VOL=0.6,PTT=0", {"volume 0 0.6"}},
        {"OUTPUT_VOL=0.6,PTT=5", {"volume 1 0"}},
        {"OUTPUT_VOL=0.6,PTT=0", {"volume 0 0.6"}},
        {"OUTPUT_VOL=0.4,PTT=0", {"volume 0 0.4"}},
        {"OUTPUT_VOL=0.4,PTT=0,SILENCE_THD=-50", {"threshold -50"}},
        {"OUTPUT_VOL=0.4,PTT=0,SILENCE_THD=-50,CALLSIGN=F-ELYD", {"callerid F-ELYD"}},
    };
    for (const Step& s : steps) {
        f.loop.handleDatagram(s.datagram);
        EXPECT_EQ(f.link.take(), s.expected) << s.datagram;
    }
}

TEST(PilotLoop, RadioSwitching)
{
    Fixture f;
    f.loop.handleDatagram("COM1_FRQ=121.5,COM2_FRQ=123.45");
    EXPECT_EQ(f.loop.selectedRadio(), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(f.loop.selectedFrequency()), 121.5f);
    f.loop.handleDatagram("COM1_FRQ=121.5,COM2_FRQ=123.45,PTT=2");
    // PTT 2 toggles the radio when it arrives, not for as long as it is held.
    EXPECT_EQ(f.loop.selectedRadio(), 1);
    EXPECT_FLOAT_EQ(static_cast<float>(f.loop.selectedFrequency()), 123.45f);
    // Still PTT 2 with something else new: no switch back.
    f.loop.handleDatagram("COM1_FRQ=121.5,COM2_FRQ=123.45,PTT=2,OUTPUT_VOL=1");
    EXPECT_EQ(f.loop.selectedRadio(), 1);
    f.link.take();
    // COM1 changes while radio 1 is selected: nothing happens.
    f.loop.handleDatagram("COM1_FRQ=118.15,COM2_FRQ=123.45,PTT=2,OUTPUT_VOL=1");
    EXPECT_TRUE(f.link.take().empty());
    EXPECT_FLOAT_EQ(static_cast<float>(f.loop.selectedFrequency()), 123.45f);
    // PTT 0 then 2 switches back to radio 0 and its frequency.
    f.loop.handleDatagram("COM1_FRQ=118.15,COM2_FRQ=123.45,PTT=0,OUTPUT_VOL=1");
    f.loop.handleDatagram("COM1_FRQ=118.15,COM2_FRQ=123.45,PTT=2,OUTPUT_VOL=1");
    EXPECT_EQ(f.loop.selectedRadio(), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(f.loop.selectedFrequency()), 118.15f);
}

TEST(PilotLoop, SpecialChannelCallsZZZZ)
{
    Fixture f;
    f.loop.handleDatagram("COM1_FRQ=121.500,LAT=-60,LON=100,ALT=0");
    // The aircraft is far from both table stations and neither is on 121.5; the special channel is
    // called regardless.
    EXPECT_EQ(f.link.take(), Log({"call ZZZZ 121.5"}));
    EXPECT_TRUE(f.connected);
    EXPECT_EQ(f.loop.currentChannel(), 121500);
}

TEST(PilotLoop, CallFollowsRangeAndPosition)
{
    Fixture f;
    // 118.150: LFPG (49.0) is 30 nm away at 1000 ft: range 38.9 nm.
    f.loop.handleDatagram("COM1_FRQ=118.150,LAT=49.5,LON=2.5,ALT=1000");
    EXPECT_EQ(f.link.take(), Log({"call LFPG 118.15"}));
    EXPECT_TRUE(f.connected);
    // 0.049 degrees is no move; 0.051 is.
    f.loop.handleDatagram("COM1_FRQ=118.150,LAT=49.549,LON=2.5,ALT=1000");
    EXPECT_TRUE(f.link.take().empty());
    // 49.551 is about 33.1 nm from the station, still below 38.9 nm, so the check it causes
    // changes nothing.
    f.loop.handleDatagram("COM1_FRQ=118.150,LAT=49.551,LON=2.5,ALT=1000");
    EXPECT_TRUE(f.link.take().empty());  // still in range, still connected
    // 45 nm away: out of range, hung up.
    f.loop.handleDatagram("COM1_FRQ=118.150,LAT=49.75,LON=2.5,ALT=1000");
    EXPECT_EQ(f.link.take(), Log({"hangup"}));
    EXPECT_FALSE(f.connected);
    // Climbing 50 ft is a move; at 2000 ft the range is 55 nm: called again.
    f.loop.handleDatagram("COM1_FRQ=118.150,LAT=49.75,LON=2.5,ALT=1049");
    EXPECT_TRUE(f.link.take().empty());  // 49 ft: no check
    f.loop.handleDatagram("COM1_FRQ=118.150,LAT=49.75,LON=2.5,ALT=2000");
    EXPECT_EQ(f.link.take(), Log({"call LFPG 118.15"}));
    // A callsign change alone places the call again.
    f.loop.handleDatagram("COM1_FRQ=118.150,LAT=49.75,LON=2.5,ALT=2000,CALLSIGN=X");
    EXPECT_EQ(f.link.take(), Log({"callerid X", "call LFPG 118.15"}));
    // Tuning to a frequency without station hangs up.
    f.loop.handleDatagram("COM1_FRQ=119.0,LAT=49.75,LON=2.5,ALT=2000,CALLSIGN=X");
    EXPECT_EQ(f.link.take(), Log({"hangup"}));
    EXPECT_EQ(f.loop.currentAirport(), "");
}

TEST(PilotLoop, FailedCallIsRetriedAtTheNextCheck)
{
    Fixture f;
    f.link.callSucceeds = false;
    f.loop.handleDatagram("COM1_FRQ=118.150,LAT=49.1,LON=2.5,ALT=0");
    // One datagram leads to two attempts while calls fail; after a success there is no second one,
    // as the tests above show.
    EXPECT_EQ(f.link.take(), Log({"call LFPG 118.15", "call LFPG 118.15"}));
    EXPECT_FALSE(f.connected);
    f.link.callSucceeds = true;
    // 60 ft is more than the 50 ft that count as a move, which brings on the next check. The
    // station is 6 nm away, inside the 10 nm minimum range.
    f.loop.handleDatagram("COM1_FRQ=118.150,LAT=49.1,LON=2.5,ALT=60");
    EXPECT_EQ(f.link.take(), Log({"call LFPG 118.15"}));
    EXPECT_TRUE(f.connected);
}

TEST(PilotLoop, HostileDatagramsNeverBreakTheLoop)
{
    Fixture f;
    // The fixed seed gives the same sequence of numbers in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    const std::string alphabet = "PTLAONCM12_FRQ=,.-0123456789eE \x01\xff";
    const char* keys[] = {"PTT=", "LAT=", "LON=", "ALT=", "COM1_FRQ=", "COM2_FRQ=", "OUTPUT_VOL=",
                          "SILENCE_THD=", "CALLSIGN=", "=", ",", "1e308", "-1e308", "nan", "inf"};
    for (int i = 0; i < 3000; ++i) {
        std::string d;
        int parts = random() % 12;
        for (int p = 0; p < parts; ++p) {
            if (random() % 2)
                d += keys[random() % (sizeof keys / sizeof *keys)];
            else
                for (int k = random() % 8; k > 0; --k) d += alphabet[random() % alphabet.size()];
            if (random() % 20 == 0) d += '\0';
        }
        f.loop.handleDatagram(d);
    }
    // The latest distinct state is applied.
    f.loop.handleDatagram("PTT=0,LAT=49.0,LON=2.5,ALT=0,COM1_FRQ=118.15,COM2_FRQ=0,OUTPUT_VOL=1,"
                          "SILENCE_THD=-35,CALLSIGN=LAST");
    // The last datagram names all nine keys, because absent ones would keep whatever the random
    // input left behind.
    EXPECT_EQ(f.loop.current().callsign, "LAST");
    EXPECT_DOUBLE_EQ(f.loop.current().lat, 49.0);
}
