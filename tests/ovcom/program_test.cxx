// Runs the built ovcom against the test IAX2 peer on loopback.
#include "iax2_peer.hxx"
#include "ovcom_stations.hxx"

#include <zentor/math/ZTGeodesy.hxx>
#include <gtest/gtest.h>

#include <tests/support/read_file.hxx>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable; the Program constructor copies the
// child's environment from it.
extern char** environ;

using testpeer::Iax2Peer;
using zttest::readFile;

namespace {

// Port 0 in the zeroed address makes the kernel pick an unused port, which getsockname() then
// reads back. The socket is closed before the return so that the program under test can bind the
// port itself.
int freeUdpPort()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The address holds the port in network byte order.
    return ntohs(a.sin_port);
}

// Opens a new socket for each datagram and sends the bytes by length, so NULs inside them go out
// too. UDP gives the sender no sign of arrival, which is why callers repeat the call until they
// see an effect.
void sendDatagram(int port, const std::string& bytes)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}

// One run of the program with its standard streams in files.
class Program {
public:
    // Starts the program at once and does not wait for it. The settings in env go ahead of the
    // inherited ones, and a failed start leaves _pid at -1.
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        // The process id keeps parallel test processes apart, and the counter keeps several runs
        // within one process apart, so no two share an output file.
        static int counter = 0;
        std::string base = std::string(ZT_BINARY_DIR) + "/ovcom_run_" + std::to_string(getpid()) +
                           "_" + std::to_string(++counter);
        _out = base + ".out";
        _err = base + ".err";
        std::vector<std::string> argStrings = {OVCOM_PROGRAM};
        // The path of the program stays first, as argv[0].
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        // The first setting of a name wins: the test's own, then the defaults.
        std::vector<std::string> envStrings = env;
        envStrings.push_back("ALSOFT_DRIVERS=null");
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            // rfind() with position 0 tests for a prefix. Inherited OVCOM_ settings are left out
            // so that the shell running the tests cannot change the outcome, for example by
            // supplying a password.
            if (v.rfind("ALSOFT_DRIVERS=", 0) != 0 && v.rfind("OVCOM_", 0) != 0) envStrings.push_back(v);
        }
        std::vector<char*> argv, envp;
        // The arrays point into the strings, so argStrings and envStrings must stay unchanged from
        // here until posix_spawn() has returned. Both arrays end with a null pointer, as the call
        // requires.
        for (auto& s : argStrings) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        for (auto& s : envStrings) envp.push_back(&s[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // O_TRUNC empties a file left over from an earlier run under the same name.
        posix_spawn_file_actions_addopen(&actions, 1, _out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, _err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn() reports failure through its return value and does not search PATH, so
        // argv[0] has to be a usable path.
        if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        // The status check keeps the signal from going to a process id that has already been
        // reaped and may belong to another process by now. The waitpid() after the kill leaves no
        // zombie behind.
        if (_pid > 0 && _status == NotDone) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        std::remove(_out.c_str());
        std::remove(_err.c_str());
    }

    // The exit status, or -1 when the program is still running after the
    // timeout (it is then killed).
    int wait(int timeoutMs)
    {
        // A child can be reaped only once, so later calls answer from the stored status.
        if (_status != NotDone) return _status;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            // WNOHANG returns at once while the child is alive, which lets the loop keep to its
            // deadline.
            if (::waitpid(_pid, &st, WNOHANG) == _pid) {
                // Death by a signal is reported the way a shell does it: signal 11 gives 139,
                // which cannot be taken for the expected 0 or 1.
                _status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return _status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        // Storing the result also tells the destructor that there is nothing left to kill.
        _status = -1;
        return -1;
    }
    void signal(int sig) { ::kill(_pid, sig); }
    // The file is read anew on each call, so the text can be polled while the program is still
    // writing.
    std::string out() const { return readFile(_out); }
    std::string err() const { return readFile(_err); }
    bool running() const { return _pid > 0 && _status == NotDone; }
    pid_t pid() const { return _pid; }
    bool stderrHas(const std::string& text) const { return err().find(text) != std::string::npos; }

private:
    // Lies outside the values that wait() stores, which are -1 and the non-negative exit codes.
    enum { NotDone = -1000 };
    pid_t _pid = -1;
    // Changed only by wait(); running() answers from this value.
    int _status = NotDone;
    std::string _out, _err;
};

// Stops a running program with a signal; returns the milliseconds it took.
long stopWith(Program& p, int sig, int* status)
{
    // The steady clock is not moved by changes of the system time. The result includes up to one 5
    // ms polling pause of wait(), and the status is -1 if the program needed more than 5 seconds.
    auto start = std::chrono::steady_clock::now();
    p.signal(sig);
    *status = p.wait(5000);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

// A voice server that knows the built-in anonymous account.
testpeer::PeerOptions anonymousServer()
{
    // Used by the tests that start the program without --username, in which case it calls as
    // guest.
    testpeer::PeerOptions o;
    o.user = "guest";
    o.password = "mizlu";
    return o;
}

std::string serverOf(const Iax2Peer& peer) { return "--server=127.0.0.1:" + std::to_string(peer.port()); }

} // namespace

TEST(OvcomProgram, HelpAndVersion)
{
    // The additional --port shows that --help wins over other options: the program prints the text
    // and ends with 0.
    Program help({"--help", "--port=1"});
    ASSERT_EQ(help.wait(5000), 0);
    std::string out = help.out();
    EXPECT_EQ(out.rfind("OVCom ", 0), 0u) << out;
    // Pins the length of the help text, so adding or removing a line there means changing this
    // number.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 33);
    EXPECT_EQ(help.err(), "");

    Program version({"--version"});
    ASSERT_EQ(version.wait(5000), 0);
    // Standard output gets a bare newline; the version text itself goes to standard error.
    EXPECT_EQ(version.out(), "\n");
    EXPECT_TRUE(version.stderrHas(" compiled ")) << version.err();
    EXPECT_FALSE(version.stderrHas("For help usage"));
}

TEST(OvcomProgram, StartUpFailures)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* message;
    };
    // The last case sets ALSOFT_DRIVERS itself. Its setting comes before the default "null" driver
    // in the environment and therefore wins, leaving the program without an audio driver.
    const Case cases[] = {
        {{"--host=no-such-host.invalid"}, {}, "Cannot resolve the host 'no-such-host.invalid'"},
        {{"--frequency=120.5", "--airport=K@1"}, {}, "Invalid airport code 'K@1'"},
        {{"--frequency=910"}, {"ALSOFT_DRIVERS=no-such-driver"}, "Error: cannot initialize IAXClient !"},
    };
    for (const Case& c : cases) {
        Program p(c.args, c.env);
        // A program that kept running would give -1 here, so the check also proves that it ended
        // by itself.
        EXPECT_EQ(p.wait(5000), 1) << c.message;
        EXPECT_TRUE(p.stderrHas(c.message)) << p.err();
    }
}

TEST(OvcomProgram, PilotCallsTheSpecialChannelAndStopsOnSigint)
{
    // The peer has to exist first, because its port goes into the program's arguments.
    Iax2Peer peer;
    int port = freeUdpPort();
    Program p({serverOf(peer), "--port=" + std::to_string(port), "--username=pilot", "--debug"},
              {"OVCOM_PASSWORD=s3cret"});
    // Registered with the password from the environment.
    ASSERT_TRUE(Iax2Peer::waitFor([&] {
        // One copy serves both checks, so the test for emptiness and the index look at the same
        // list.
        auto r = peer.registrations();
        return !r.empty() && r[0].accepted;
    }, 5000)) << p.err();
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return p.stderrHas("Loading airports information..."); }, 5000));

    ASSERT_TRUE(Iax2Peer::waitFor([&] {
        // Sent again on each poll, since a datagram that arrives before the program listens is
        // lost. The pilot loop ignores equal texts, so the repeats do not add calls, and exactly
        // one is expected below.
        sendDatagram(port, "COM1_FRQ=121.500,LAT=47.0,LON=8.0,ALT=3000,PTT=0,OUTPUT_VOL=1");
        return peer.activeCalls() == 1;
    }, 5000)) << p.err();
    auto calls = peer.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The number is 01, then the airport code as decimal ASCII, then the frequency in kHz: Z is
    // 90, so ZZZZ on 121.500 gives 01 90909090 121500.
    EXPECT_EQ(calls[0].calledNumber, "0190909090121500");
    EXPECT_EQ(calls[0].callingNumber.rfind("OVCOM-", 0), 0u);
    EXPECT_TRUE(calls[0].authenticated);

    int status = 0;
    long ms = stopWith(p, SIGINT, &status);
    EXPECT_EQ(status, 0) << p.err();
    EXPECT_LT(ms, 2000);
    // Checked once without waiting: the hang-up has to reach the peer before the program exits.
    EXPECT_EQ(peer.activeCalls(), 0);
    EXPECT_TRUE(peer.calls()[0].hungUp);
    std::string err = p.err();
    EXPECT_NE(err.find("Exiting OVCom"), std::string::npos) << err;
    EXPECT_NE(err.find("You can close the terminal now"), std::string::npos) << err;
    EXPECT_NE(err.find("Connecting ZZZZ on 121.5 MHz"), std::string::npos) << err;
    // The mask is eight characters long while the password has six, so the log does not give away
    // its length either.
    EXPECT_NE(err.find("password: xxxxxxxx"), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    // The release of the registration may be seen by the peer only after the program has ended,
    // hence the wait.
    ASSERT_TRUE(Iax2Peer::waitFor([&] {
        for (const auto& r : peer.registrations())
            if (r.release && r.accepted) return true;
        return false;
    }, 2000));
}

TEST(OvcomProgram, PilotFollowsTheRangeOfTheClosestStation)
{
    // A station whose channel has no other station within 250 nm, so the
    // closest one is known without the program's help.
    ovcom::StationMap map = ovcom::getAirportsData();
    // Points into map, which therefore has to outlive it and stay unchanged.
    const ovcom::Airport* chosen = nullptr;
    for (auto it = map.begin(); it != map.end() && !chosen; ++it) {
        const ovcom::Airport& a = it->second;
        // Special channels are answered by ZZZZ and would hide the station. The code must have
        // four characters so that it fills eight digits of the dialled number and the frequency
        // starts at index 10.
        if (ovcom::isSpecialChannel(it->first) || a.frequency < 118.0 || a.frequency > 136.975 ||
            std::fabs(a.latitude) > 60.0 || a.icao.size() != 4)
            continue;
        bool alone = true;
        // The map is keyed by channel, so this range holds the stations that could compete with a.
        auto range = map.equal_range(it->first);
        for (auto o = range.first; o != range.second && alone; ++o)
            if (&o->second != &a &&
                ovcom::ellipsoidDistanceNm(a.longitude, a.latitude, o->second.longitude, o->second.latitude) < 250.0)
                alone = false;
        if (alone) chosen = &a;
    }
    ASSERT_NE(chosen, nullptr);
    ZTGeod station = ZTGeod::fromDeg(chosen->longitude, chosen->latitude);
    // Bearing 0 is due north and 1852 is the length of a nautical mile in metres. At 1000 ft the
    // range is about 38.9 nm, so 30 nm is inside and 45 nm outside. Another station at least 250
    // nm away stays more than 200 nm from both points.
    ZTGeod at30 = ZTGeodesy::direct(station, 0.0, 30 * 1852.0);
    ZTGeod at45 = ZTGeodesy::direct(station, 0.0, 45 * 1852.0);
    double lat30 = at30.getLatitudeDeg(), lon30 = at30.getLongitudeDeg();
    double lat45 = at45.getLatitudeDeg(), lon45 = at45.getLongitudeDeg();
    char frequency[32];
    std::snprintf(frequency, sizeof frequency, "%.3f", chosen->frequency);
    // The altitude is the same in both datagrams, so only the position can change the result.
    auto datagram = [&](double lat, double lon) {
        char d[256];
        std::snprintf(d, sizeof d, "COM1_FRQ=%s,LAT=%.6f,LON=%.6f,ALT=1000", frequency, lat, lon);
        return std::string(d);
    };

    Iax2Peer peer(anonymousServer());
    int port = freeUdpPort();
    Program p({serverOf(peer), "--port=" + std::to_string(port)});
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return p.stderrHas("Loading airports information..."); }, 5000));
    ASSERT_TRUE(Iax2Peer::waitFor([&] {
        sendDatagram(port, datagram(lat30, lon30));
        return peer.activeCalls() == 1;
    }, 5000)) << chosen->icao << "\n" << p.err();
    std::string number = peer.calls()[0].calledNumber;
    char expected[32];
    // Adding 0.5 rounds to the nearest kHz; plain truncation could turn 118.025 into 118024 when
    // the product falls just short.
    std::snprintf(expected, sizeof expected, "%06d", static_cast<int>(chosen->frequency * 1000 + 0.5));
    EXPECT_EQ(number.substr(10), expected);
    EXPECT_EQ(number.substr(0, 2), "01");
    EXPECT_TRUE(peer.registrations().empty());  // default user: no registration

    // Sent once only: the call above has shown that the program is listening.
    sendDatagram(port, datagram(lat45, lon45));
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.activeCalls() == 0; }, 5000)) << p.err();
    // The line is logged after the hang-up went out and reaches the file
    // through the log stream's worker: wait for it rather than read once.
    EXPECT_TRUE(Iax2Peer::waitFor([&] { return p.stderrHas("(out of range)"); }, 5000)) << p.err();

    int status = 0;
    stopWith(p, SIGTERM, &status);
    EXPECT_EQ(status, 0);
}

TEST(OvcomProgram, HostileDatagramsDoNotStopThePilotLoop)
{
    Iax2Peer peer(anonymousServer());
    int port = freeUdpPort();
    Program p({serverOf(peer), "--port=" + std::to_string(port)});
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return p.stderrHas("Loading airports information..."); }, 5000));
    // The third entry gives its length, 21, to keep the bytes behind the NUL: 5 of text, the NUL
    // and 15 more.
    const std::string hostile[] = {
        std::string(5000, 'A'),
        "COM1_FRQ=121.500" + std::string(1100, ','),  // too long: dropped whole, not cut
        std::string("PTT=1\0COM1_FRQ=123.45", 21),
        "COM1_FRQ",
        "COM1_FRQ=abc,LAT=1e400,LON=-1e400,ALT=nan",
        "=,==,,,=COM1_FRQ=",
        std::string(1025, '\0'),
        "CALLSIGN=\x01\x02\xff",
        "COM1_FRQ=1e38",
    };
    for (const std::string& d : hostile) sendDatagram(port, d);
    EXPECT_TRUE(Iax2Peer::waitFor(
        [&] { return p.stderrHas("Discarding a radio-state datagram of 5000 bytes"); }, 5000))
        << p.err();
    // Leaves time for a wrongly placed call to reach the peer before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(p.running());
    // Had the overlong second datagram been cut instead of dropped, its start would have tuned
    // 121.500 and dialled this number.
    EXPECT_TRUE(peer.calls().empty() || peer.calls().back().calledNumber != "0190909090121500");
    // The latest distinct state is applied.
    ASSERT_TRUE(Iax2Peer::waitFor([&] {
        // 123.450 is a special channel, so a call follows whatever position the earlier datagrams
        // left behind.
        sendDatagram(port, "COM1_FRQ=123.450,LAT=10,LON=10,ALT=0");
        return peer.activeCalls() == 1;
    }, 5000)) << p.err();
    EXPECT_EQ(peer.calls().back().calledNumber, "0190909090123450");
    int status = 0;
    stopWith(p, SIGINT, &status);
    EXPECT_EQ(status, 0);
}

TEST(OvcomProgram, TimedModesDialTheirNumbers)
{
    // An echo test with voice from a file, and an ATIS recording.
    std::string wav = std::string(ZT_BINARY_DIR) + "/ovcom_program_tone.wav";
    {
        // The inner block closes the file, so its contents are flushed before the program opens
        // it.
        std::ofstream f(wav, std::ios::binary);
        // Writes the low n bytes of v, lowest first, as WAV requires: 8000 in four bytes becomes
        // 40 1F 00 00 in hexadecimal.
        auto le = [&](uint32_t v, int n) { for (int i = 0; i < n; ++i) f.put(char((v >> (8 * i)) & 0xff)); };
        const int samples = 8000 * 3;
        // The RIFF size counts what follows it: 36 header bytes and 48000 bytes of samples, 48036
        // in all.
        f.write("RIFF", 4); le(36 + samples * 2, 4); f.write("WAVEfmt ", 8);
        // Format block: 16 bytes, PCM, one channel, 8000 samples and 16000 bytes a second, 2 bytes
        // a sample, 16 bits.
        le(16, 4); le(1, 2); le(1, 2); le(8000, 4); le(16000, 4); le(2, 2); le(16, 2);
        f.write("data", 4); le(samples * 2, 4);
        for (int i = 0; i < samples; ++i)
            le(static_cast<uint16_t>(static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * i / 8000.0))), 2);
    }
    struct Case {
        std::vector<std::string> args;
        const char* number;
        bool voice;
    };
    // Codes are dialled in capitals even when given in small letters: kpao becomes 75 80 65 79.
    // The ATIS case starts with 99 where the others have 01, and 910 without an airport uses ZZZZ.
    const Case cases[] = {
        {{"--frequency=910"}, "0190909090910000", true},
        {{"--atis=135.275", "--airport=kpao"}, "9975806579135275", false},
        {{"--frequency=121.9", "--airport=lfpg"}, "0176708071121900", false},
    };
    for (const Case& c : cases) {
        Iax2Peer peer(anonymousServer());
        std::vector<std::string> args = c.args;
        args.push_back(serverOf(peer));
        // Each case gets the tone as its input, but only the first is checked for voice reaching
        // the peer.
        Program p(args, {"OVCOM_AUDIO_INPUT=" + wav});
        ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.activeCalls() == 1; }, 5000)) << p.err();
        EXPECT_EQ(peer.calls()[0].calledNumber, c.number);
        if (c.voice) {
            EXPECT_TRUE(Iax2Peer::waitFor([&] { return peer.calls()[0].voiceFrames >= 5; }, 3000)) << p.err();
        }
        int status = 0;
        long ms = stopWith(p, SIGINT, &status);
        EXPECT_EQ(status, 0) << p.err();
        EXPECT_LT(ms, 2000);
        EXPECT_EQ(peer.activeCalls(), 0);
        EXPECT_TRUE(p.stderrHas("Exiting OVCom"));
    }
    std::remove(wav.c_str());
}

TEST(OvcomProgram, RegistrationNeedsBothAccountSettings)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        size_t registrations;
    };
    // One half of the account is not enough to register. The password may come from the option or
    // from the environment.
    const Case cases[] = {
        {{"--username=pilot"}, {}, 0},
        {{"--password=s3cret"}, {}, 0},
        {{"--username=pilot", "--password=s3cret"}, {}, 1},
        {{"--username=pilot"}, {"OVCOM_PASSWORD=s3cret"}, 1},
    };
    for (const Case& c : cases) {
        testpeer::PeerOptions o;
        // The cases call with different accounts, so the peer accepts calls without checking them;
        // only the registrations matter here.
        o.authenticateCalls = false;
        Iax2Peer peer(o);
        std::vector<std::string> args = c.args;
        args.push_back("--frequency=910");
        args.push_back(serverOf(peer));
        Program p(args, c.env);
        // The call comes after the registration request.
        ASSERT_TRUE(Iax2Peer::waitFor([&] { return peer.activeCalls() == 1; }, 5000)) << p.err();
        EXPECT_EQ(peer.registrations().size(), c.registrations) << c.args[0];
        int status = 0;
        stopWith(p, SIGTERM, &status);
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(p.stderrHas("s3cret")) << p.err();
    }
}

TEST(OvcomProgram, FailedCallIsLoggedWithoutThePassword)
{
    // Names under .invalid are reserved and never resolve, so the call fails without depending on
    // the network. The password is given without a user name, and the message shows guest with the
    // mask.
    Program p({"--frequency=910", "--server=no-such-host.invalid", "--password=hunter2"});
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return p.stderrHas("Warning: cannot call: "); }, 5000)) << p.err();
    EXPECT_TRUE(p.stderrHas("Warning: cannot call: guest:xxxxxxxx@no-such-host.invalid/0190909090910000"))
        << p.err();
    int status = 0;
    // A failed call does not turn into an error status: stopping the program still gives 0.
    stopWith(p, SIGINT, &status);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(p.stderrHas("hunter2")) << p.err();
}

TEST(OvcomProgram, PortInUseLeavesThePilotLoopIdle)
{
    // This socket stays open until the end of the test, so the port remains taken and the
    // program's own bind() fails.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    Program p({"--port=" + std::to_string(port), "--server=127.0.0.1:9"});
    // The text stops before the error number, which differs between systems.
    std::string expected = "bind(127.0.0.1:" + std::to_string(port) + ") failed. Errno ";
    ASSERT_TRUE(Iax2Peer::waitFor([&] { return p.stderrHas("Loading airports information..."); }, 5000));
    // Read once without waiting, since the bind failure is expected in the log ahead of the
    // loading line.
    EXPECT_TRUE(p.stderrHas(expected)) << p.err();
    EXPECT_TRUE(p.running());
    int status = 0;
    stopWith(p, SIGINT, &status);
    EXPECT_EQ(status, 0);
    ::close(fd);
}

TEST(OvcomProgram, PasswordLeavesTheProcessList)
{
    Iax2Peer peer;
    Program p({serverOf(peer), "--port=" + std::to_string(freeUdpPort()), "--username=pilot",
               "--password=s3cret"});
    // An accepted registration shows that the program has already taken the password from its
    // arguments, so the command line can be examined now.
    ASSERT_TRUE(Iax2Peer::waitFor([&] {
        auto r = peer.registrations();
        return !r.empty() && r[0].accepted;
    }, 5000)) << p.err();
    // On Linux this file shows the argument memory of the running process, so overwriting an
    // argument in place changes what is read here.
    std::string cmdline = readFile("/proc/" + std::to_string(p.pid()) + "/cmdline");
    EXPECT_EQ(cmdline.find("s3cret"), std::string::npos);
    EXPECT_NE(cmdline.find("--password=xxxxxx"), std::string::npos);
    int status = 0;
    stopWith(p, SIGINT, &status);
    EXPECT_EQ(status, 0);
}
