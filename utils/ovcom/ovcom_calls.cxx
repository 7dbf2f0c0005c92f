/*
 * Turns a frequency and an airport code into a dial string and drives the IAX2 client with it.
 * lib_init starts the client and comes before the calls, levels and hang-up. lib_call builds its
 * dial string here, lib_directCall takes a finished one, and both go through redial, which ends
 * the old call first. Neither stores its result in connected: their callers do that, and
 * lib_hangup reads the flag to learn whether there is a call to end.
 */
#include "ovcom_calls.hxx"

#include <zentor/debug/logstream.hxx>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace ovcom {

Settings settings;
std::string callerIdNumber;
// Atomic because the signal thread can run lib_shutdown while the main thread is dialling or in
// its loop. In callId and registrationId, -1 stands for none.
std::atomic<bool> running{true};
std::atomic<bool> connected{false};
std::atomic<int> callId{-1};
std::atomic<int> registrationId{-1};

namespace {

// An empty number gives an empty string, which redial takes as nothing to dial. A longer result
// keeps its first 255 characters, so a cut falls on the end of the text.
std::string dialStringWith(const std::string& password, const std::string& number)
{
    if (number.empty()) return std::string();
    std::string s = settings.username + ":" + password + "@" + settings.server + "/" + number;
    return s.size() > 255 ? s.substr(0, 255) : s;
}

} // namespace

// For 120.5 MHz and KSFO without ATIS, the codes 75 83 70 79 and 120500 kHz give 0175837079120500.
std::string getDialNumber(double frequency, const std::string& icao, bool atis)
{
    if (icao.empty()) return std::string();
    if (!isValidAirportCode(icao)) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "Not dialling the airport code '" << icao
                                                                      << "': 2 to 4 letters and digits expected");
        return std::string();
    }
    // The added half makes the later cast to int round to the nearest kHz. The test is written so
    // that NaN fails it too, and its upper limit keeps the value within an int.
    double khz = frequency * 1000.0 + 0.5;
    if (!(khz >= 0.0 && khz < 2.0e9)) {
        ZT_LOG(ZT_GENERAL, ZT_WARN, "Not dialling the frequency " << frequency << " MHz");
        return std::string();
    }
    // Short codes are filled with spaces on the left: LA is coded as 32 32 76 65. The check above
    // allows 4 characters at most, so the subtraction cannot wrap.
    std::string code = std::string(4 - icao.size(), ' ') + icao;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%06d", atis ? 99 : 1,
                  static_cast<unsigned char>(code[0]), static_cast<unsigned char>(code[1]),
                  static_cast<unsigned char>(code[2]), static_cast<unsigned char>(code[3]),
                  static_cast<int>(khz));
    // From 1000 MHz up the kHz part has seven digits or more, and the surplus at the end is
    // dropped.
    return std::string(buf).substr(0, 16);
}

std::string getDialString(double frequency, const std::string& icao, bool atis)
{
    return dialStringWith(settings.password, getDialNumber(frequency, icao, atis));
}

std::string maskedDialString(const std::string& dialNumber)
{
    return dialStringWith("xxxxxxxx", dialNumber);
}

bool lib_init()
{
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Initializing IAX library");
    iaxc_set_networking(::sendto, ::recvfrom);
    if (iaxc_initialize(4) != 0) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "Error: cannot initialize IAXClient !\nHINT: Have you checked the mic and speakers ?");
        return false;
    }
    iaxc_set_callerid(settings.callsign.c_str(), callerIdNumber.c_str());
    iaxc_set_formats(512, 516);
    iaxc_set_speex_settings(1, 5.0f, 0, 1, 0, 3);
    iaxc_set_filters(IAXC_FILTER_DENOISE | IAXC_FILTER_AGC);
    // The callback is in place before the processing thread starts, so no event from that thread
    // can come too early for it.
    iaxc_set_event_callback(iaxc_callback);
    iaxc_start_processing_thread();
    // Goes through the setter so that an option value outside -60 to 0 is limited as well.
    lib_setSilenceThreshold(settings.silenceThreshold);
    return true;
}

int lib_registration()
{
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Request registration");
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "           username: " << settings.username);
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "           password: xxxxxxxx");
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "           server:   " << settings.server);
    int id = iaxc_register(settings.username.c_str(), settings.password.c_str(),
                           settings.server.c_str());
    if (id == -1)
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "Warning: cannot register '" << settings.username << "' at '" << settings.server);
    return id;
}

namespace {

// Ends any call, pauses, and dials, keeping the call number (-1 when the
// call failed) in callId; false, with nothing dialled, for an empty dial
// string. The callers log the request and the failure under their own
// names, so that log rules for those names apply.
bool redial(const std::string& dialString)
{
    lib_hangup();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (dialString.empty()) return false;
    callId = iaxc_call(dialString.c_str());
    return true;
}

} // namespace

bool lib_call(const std::string& icao, double frequency)
{
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Request new call");
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "           icao: " << icao);
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "           freq: " << frequency);
    std::string number = getDialNumber(frequency, icao, false);
    // An empty number, from a rejected code or frequency, still ends the current call, because
    // redial hangs up before it looks at the string.
    if (!redial(dialStringWith(settings.password, number))) return false;
    if (callId != -1) return true;
    ZT_LOG(ZT_GENERAL, ZT_ALERT, "Warning: cannot call: " << maskedDialString(number));
    return false;
}

// The code and the frequency serve only the log here; what is dialled is dialString alone.
bool lib_directCall(const std::string& icao, double frequency, const std::string& dialString)
{
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Request new call");
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "           icao: " << icao);
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "           freq: " << frequency);
    if (!redial(dialString)) return false;
    if (callId != -1) return true;
    // Shown with whatever stands between the user name's ':' and the host's
    // '@' masked.
    std::string shown = dialString;
    std::string prefix = settings.username + ":" + settings.password + "@";
    if (shown.compare(0, prefix.size(), prefix) == 0)
        shown = settings.username + ":xxxxxxxx@" + shown.substr(prefix.size());
    ZT_LOG(ZT_GENERAL, ZT_ALERT, "Warning: cannot call: " << shown);
    return false;
}

// Returns false in every case, and PilotLoop::disconnect stores that as the new connected state.
// The flag is not cleared here, so it has to keep its old value until this has run, or the call
// would not be ended.
bool lib_hangup()
{
    if (connected) {
        ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Request hangup");
        iaxc_dump_all_calls();
        callId = -1;
    }
    return false;
}

void lib_setCallerId(const std::string& name)
{
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Set caller ID=" << name);
    iaxc_set_callerid(name.c_str(), callerIdNumber.c_str());
}

void lib_setSilenceThreshold(double threshold)
{
    // Limits the level to -60 to 0 dB: -80 becomes -60, 5 becomes 0 and -35 stays. NaN counts as
    // -60.
    double t = std::min(0.0, std::max(-60.0, threshold));
    if (std::isnan(threshold)) t = -60.0;
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Set silence threshold=" << t);
    iaxc_set_silence_threshold(static_cast<float>(t));
}

void lib_setVolume(double input, double output)
{
    // Both levels are limited to 0 to 1, and NaN counts as 0, which is silence.
    double in = std::min(1.0, std::max(0.0, input));
    double out = std::min(1.0, std::max(0.0, output));
    if (std::isnan(input)) in = 0.0;
    if (std::isnan(output)) out = 0.0;
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Set volume input=" << in << " , output=" << out);
    iaxc_input_level_set(static_cast<float>(in));
    iaxc_output_level_set(static_cast<float>(out));
}

bool lib_shutdown()
{
    ZT_LOG(ZT_GENERAL, ZT_DEBUG, "Shutdown IAX library");
    lib_hangup();
    // The id is -1 when main did not register or the registration failed, and then there is
    // nothing to withdraw.
    if (registrationId != -1) iaxc_unregister(registrationId);
    return true;
}

// Only status and IAX text messages reach the log; the result is 1 for every event, logged or not.
int iaxc_callback(iaxc_event event)
{
    if (event.type == IAXC_EVENT_TEXT &&
        (event.ev.text.type == IAXC_TEXT_TYPE_STATUS || event.ev.text.type == IAXC_TEXT_TYPE_IAX))
        ZT_LOG(ZT_GENERAL, ZT_INFO, "Message: " << event.ev.text.message);
    return 1;
}

} // namespace ovcom
