// Call control of the voice client over the IAX2 client: initialisation,
// registration, calls, levels, shutdown, the event callback and the dial
// strings the voice server understands.
#pragma once

#include "iax2/iaxclient.hxx"
#include "ovcom_options.hxx"

#include <atomic>
#include <string>

namespace ovcom {

// Process-wide values: the settings (fixed by the option parser before any
// other work), the caller number, the stop flag and the IAX2 state.
extern Settings settings;
extern std::string callerIdNumber;
extern std::atomic<bool> running;
extern std::atomic<bool> connected;
extern std::atomic<int> callId;
extern std::atomic<int> registrationId;

// "01" (or "99" to record an ATIS message), the code's four characters as
// two-digit character codes, the frequency in kHz; 16 digits at most.
// Empty for a code that is not 2 to 4 letters and digits or a frequency
// that is negative or absurdly large.
std::string getDialNumber(double frequency, const std::string& icao, bool atis);
// username:password@server/number, or the empty text with the dial number.
std::string getDialString(double frequency, const std::string& icao, bool atis);
// The dial string as it may be shown: the password as "xxxxxxxx".
std::string maskedDialString(const std::string& dialNumber);

bool lib_init();
int lib_registration();
bool lib_call(const std::string& icao, double frequency);
bool lib_directCall(const std::string& icao, double frequency, const std::string& dialString);
bool lib_hangup();
void lib_setCallerId(const std::string& name);
void lib_setSilenceThreshold(double threshold);
void lib_setVolume(double input, double output);
bool lib_shutdown();
int iaxc_callback(iaxc_event event);

} // namespace ovcom
