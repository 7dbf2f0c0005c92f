// ovcom: joins the IAX2 voice channel of the simulator's tuned radio.
#include "iax2/iax2_audio.hxx"
#include "ovcom_calls.hxx"
#include "ovcom_pilot.hxx"

#include <zentor/debug/logstream.hxx>
#include <zentor/io/raw_socket.hxx>
#include <zentor/threads/ZTThread.hxx>
#include <zentor/timing/ZTTimeStamp.hxx>

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

using namespace ovcom;

namespace {

// Wakes the timed run when quit clears the running flag.
std::mutex waitMutex;
ZTWaitCondition waitWake;

int usage()
{
    // The qualification is needed: the function of the same name in this unnamed namespace hides
    // the one that takes a stream.
    ovcom::usage(std::cout);
    std::cout.flush();
    return 0;
}

int version()
{
    ZT_LOG(ZT_GENERAL, ZT_INFO, versionText());
    std::cout << std::endl;
    return 0;
}

// Runs on the signal thread, outside any signal context.
void quit()
{
    ZT_LOG(ZT_GENERAL, ZT_INFO, "Exiting OVCom");
    {
        // The flag changes under the mutex that timedRun holds from its test until its wait.
        // Without the lock the broadcast could fall between the two, and the wait would last its
        // full 2 seconds.
        std::lock_guard<std::mutex> lock(waitMutex);
        running = false;
        waitWake.broadcast();
    }
    lib_shutdown();
    ZT_LOG(ZT_GENERAL, ZT_INFO, "You can close the terminal now");
}

// SIGINT and SIGTERM are blocked in every thread and taken here by
// sigwait; SIGUSR2 only ends this thread.
void signalThread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR2);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR2) return;
        quit();
    }
}

// Runs the three modes that make one call and end by themselves. Levels and caller ID are set
// before the call is made, so that they hold from its start.
void timedRun(Mode mode)
{
    ZTTimeStamp start;
    // The clock starts before the call, so the pause and the dialling in redial count towards the
    // duration.
    start.stamp();
    int durationMs;
    std::string dial;
    if (mode == Mode::OBS) {
        ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Entering main loop in mode OBS (max duration: 6 hours)");
        lib_setVolume(0.0, 1.0);
        lib_setCallerId("::OBS::");
        // 6 hours x 3600 seconds x 1000 = 21600000 ms.
        durationMs = 21600000;
        dial = getDialString(settings.frequency, settings.airport, false);
    } else {
        lib_setVolume(1.0, 1.0);
        if (mode == Mode::TEST) {
            ZT_LOG(ZT_GENERAL, ZT_DEBUG,
                   "Entering main loop in mode TEST (max duration: 65 seconds)");
            // Replaces an airport given on the command line, so that the logged code matches the
            // dialled one. With 910 MHz the number is 0190909090910000.
            settings.airport = "ZZZZ";
            durationMs = 65000;
            dial = getDialString(settings.frequency, "ZZZZ", false);
        } else {
            ZT_LOG(ZT_GENERAL, ZT_DEBUG,
                   "Entering main loop in mode ATC (max duration: 45 seconds)");
            durationMs = 45000;
            // Dials the ATIS frequency, not the ordinary one, and the last argument makes the
            // number begin with 99.
            dial = getDialString(settings.atis, settings.airport, true);
        }
    }
    // The result is stored so that lib_hangup, called from lib_shutdown, knows whether there is a
    // call to end.
    connected = lib_directCall(settings.airport, settings.frequency, dial);

    // Test every 2 s; quit wakes the wait at once.
    std::lock_guard<std::mutex> lock(waitMutex);
    while (start.elapsedMSec() <= durationMs && running) waitWake.wait(waitMutex, 2000);
}

// The program's end: stop the signal thread, let the IAX2 client finish its
// hang-ups and flush the log.
int finish(std::thread& signals, int status)
{
    // The signal is blocked in that thread, so it stays pending until the next sigwait. If quit is
    // running at this moment, the join therefore waits for it to finish before the client is shut
    // down.
    pthread_kill(signals.native_handle(), SIGUSR2);
    signals.join();
    iaxc_shutdown();
    logstream::shutdown();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Block the stop signals before any thread starts, so that only the
    // signal thread takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread signals(signalThread);

    ztlog().requestConsole(true);
    ztlog().setLogLevels(ZT_ALL, ZT_INFO);
    // Set before lib_init, which hands it to the client together with the callsign.
    callerIdNumber = std::string("OVCOM-") + programVersion;

    // The order of these three matters: options are written over the environment's password, and
    // the arguments may be blanked only after the parser has copied them.
    applyEnvironment(settings);
    ParseResult parsed = parseOptions(argc, argv, settings);
    hidePasswordArguments(argc, argv);
    if (settings.debug) ztlog().setLogLevels(ZT_ALL, ZT_DEBUG);
    // From here on each return goes through finish, because the signal thread is running and
    // destroying a std::thread that was not joined ends the program abnormally.
    if (parsed.action == ParseResult::Help) return finish(signals, usage());
    if (parsed.action == ParseResult::Version) return finish(signals, version());

    Mode mode = chooseMode(settings);

    ZT_LOG(ZT_GENERAL, ZT_INFO, versionText());
    ZT_LOG(ZT_GENERAL, ZT_INFO, "For help usage, use --help");
    ZT_LOG(ZT_GENERAL, ZT_INFO,
           "Starting OVCom session as " << settings.username << ":xxxxxxxxx@" << settings.server);

    // Only these two modes dial the airport from the settings; TEST puts in its own code and PILOT
    // finds the station from the position.
    if ((mode == Mode::OBS || mode == Mode::ATC) && !isValidAirportCode(settings.airport)) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "Invalid airport code '" << settings.airport
                                        << "': 2 to 4 letters and digits expected");
        return finish(signals, 1);
    }
    // runPilotLoop resolves the host again, but its result is not used here. This early test is
    // what gives exit status 1, and it does so before the client starts.
    if (mode == Mode::PILOT) {
        zentor::IPAddress local;
        if (!local.set(settings.host.c_str(), settings.port)) {
            ZT_LOG(ZT_GENERAL, ZT_ALERT,
                   "Cannot resolve the host '" << settings.host << "' to listen on");
            return finish(signals, 1);
        }
    }

    // A file that cannot be opened costs only a warning, and the session goes on without it.
    if (const char* path = std::getenv("OVCOM_AUDIO_INPUT")) {
        std::string error;
        auto input = iax2::openFileInput(path, &error);
        if (input)
            iaxc_set_audio_input(std::move(input));
        else
            ZT_LOG(ZT_GENERAL, ZT_WARN, "Audio input: " << error);
    }
    if (!lib_init()) return finish(signals, 1);

    // Registers only when both the user name and the password differ from the defaults; otherwise
    // registrationId stays -1 and lib_shutdown has nothing to withdraw.
    if (settings.username != defaultUser && settings.password != defaultPassword)
        registrationId = lib_registration();

    // Both branches return once quit has cleared the running flag; timedRun also returns when its
    // time is up.
    if (mode == Mode::PILOT) {
        ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Entering main loop in mode PILOT");
        runPilotLoop(settings, running);
    } else {
        timedRun(mode);
    }
    lib_shutdown();
    return finish(signals, 0);
}
