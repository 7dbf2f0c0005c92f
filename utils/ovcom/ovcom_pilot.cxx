/*
 * Follows the simulator's radio by UDP datagrams and keeps the voice call in step with it.
 * runPilotLoop receives and hands each datagram to PilotLoop, which merges it into the current
 * state and compares that with the state before. Differences become level, caller ID and frequency
 * changes. A new frequency or callsign then leads to checkSelection, and enough movement to
 * checkPosition; both ask the station finder and connect or disconnect through the RadioLink. The
 * connected flag is shared with the call control, which reads it when hanging up.
 */
#include "ovcom_pilot.hxx"

#include "ovcom_calls.hxx"

#include <zentor/debug/logstream.hxx>
#include <zentor/misc/strutils.hxx>
#include <zentor/io/raw_socket.hxx>
#include <zentor/timing/ZTTimeStamp.hxx>

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace ovcom {

// Only the fields named in the text are written; the others keep what they had, so a datagram may
// carry part of the state. "PTT=1,COM1_FRQ=120.5,X" sets two fields and skips X.
void parseRadioState(const std::string& text, RadioState& s)
{
    for (const std::string& pair : zentor::strutils::split(text, ",")) {
        std::vector<std::string> kv = zentor::strutils::split(pair, "=");
        if (kv.size() < 2) continue;
        const std::string& key = kv[0];
        const char* v = kv[1].c_str();
        if (key == "PTT") s.ptt = std::atoi(v);
        else if (key == "LAT") s.lat = std::atof(v);
        else if (key == "LON") s.lon = std::atof(v);
        else if (key == "ALT") s.alt = std::atof(v);
        else if (key == "COM1_FRQ") s.com1 = static_cast<float>(std::atof(v));
        else if (key == "COM2_FRQ") s.com2 = static_cast<float>(std::atof(v));
        else if (key == "OUTPUT_VOL") s.outputVol = static_cast<float>(std::atof(v));
        else if (key == "SILENCE_THD") s.silenceThd = static_cast<float>(std::atof(v));
        else if (key == "CALLSIGN") s.callsign = kv[1];
    }
}

namespace {

class CallControlLink : public RadioLink {
public:
    void setVolume(double input, double output) override { lib_setVolume(input, output); }
    void setSilenceThreshold(double t) override { lib_setSilenceThreshold(t); }
    void setCallerId(const std::string& name) override { lib_setCallerId(name); }
    bool call(const std::string& icao, double frequency) override { return lib_call(icao, frequency); }
    bool hangup() override { return lib_hangup(); }
};

// Moved by at least the step from the last check (the bounds count).
bool moved(double now, double last, double step) { return now <= last - step || now >= last + step; }

} // namespace

RadioLink& callControlLink()
{
    // Built on the first call and kept until the program ends, so the reference a PilotLoop holds
    // stays valid.
    static CallControlLink link;
    return link;
}

// The link and the flag are kept as references and must outlive the loop.
PilotLoop::PilotLoop(const StationMap& stations, RadioLink& link, std::atomic<bool>& connected,
                     DistanceFunction distance)
    : _finder(stations, std::move(distance)), _link(link), _connected(connected)
{
}

void PilotLoop::connect()
{
    // No hang-up is needed before this: lib_call ends the old call itself. For that it reads the
    // same flag, which must hold its old value until the call returns.
    _connected = _link.call(_currentAirport, _selectedFrequency);
    ZT_LOG(ZT_GENERAL, ZT_INFO,
           "Connecting " << _currentAirport << " on " << _selectedFrequency << " MHz");
}

void PilotLoop::disconnect()
{
    // lib_hangup answers false, which clears the flag.
    _connected = _link.hangup();
    ZT_LOG(ZT_GENERAL, ZT_INFO,
           "Disconnecting " << _currentAirport << " on " << _selectedFrequency
                            << " MHz (out of range)");
}

void PilotLoop::handleDatagram(const std::string& bytes)
{
    // Without a NUL, find gives npos and the whole text is taken.
    std::string text = bytes.substr(0, bytes.find('\0'));
    if (text == _previousText) return;

    parseRadioState(text, _current);
    // These are references, not copies, so _previous may be updated only after the last comparison
    // below.
    const RadioState& c = _current;
    const RadioState& p = _previous;

    // Acts on a change only. Value 2 switches between the radios and leaves the microphone as it
    // is, 0 listens, and any other value speaks. The state before the first datagram is all zeros,
    // so a first PTT=0 does nothing here and the volume test below sets the speaker level.
    if (c.ptt != p.ptt) {
        if (c.ptt == 2) {
            _selectedRadio = _selectedRadio == 0 ? 1 : 0;
            _selectedFrequency = _selectedRadio == 1 ? c.com2 : c.com1;
            ZT_LOG(ZT_GENERAL, ZT_INFO,
                   "Select radio " << _selectedRadio << " on " << _selectedFrequency << " MHz");
        } else if (c.ptt == 0) {
            _speaking = false;
            ZT_LOG(ZT_GENERAL, ZT_INFO, "[LISTEN] mute mic, unmute speaker");
            _link.setVolume(0.0, c.outputVol);
        } else {
            _speaking = true;
            ZT_LOG(ZT_GENERAL, ZT_INFO, "[SPEAK] unmute mic, mute speaker");
            _link.setVolume(1.0, 0.0);
        }
    }
    // A volume change while speaking must not cut the microphone: the new
    // speaker level applies from the next listen.
    if (c.outputVol != p.outputVol && !_speaking) _link.setVolume(0.0, c.outputVol);
    if (c.silenceThd != p.silenceThd) _link.setSilenceThreshold(c.silenceThd);
    // Done before checkSelection, so that the new call it makes for a changed callsign already
    // carries the new name.
    if (c.callsign != p.callsign) _link.setCallerId(c.callsign);
    // A change on the radio that is not selected is only stored; it takes effect when PTT=2
    // switches to that radio.
    if (c.com1 != p.com1 && _selectedRadio == 0) {
        _selectedFrequency = c.com1;
        ZT_LOG(ZT_GENERAL, ZT_INFO,
               "Select frequency " << _selectedFrequency << " MHz on radio " << "0");
    }
    if (c.com2 != p.com2 && _selectedRadio == 1) {
        _selectedFrequency = c.com2;
        ZT_LOG(ZT_GENERAL, ZT_INFO,
               "Select frequency " << _selectedFrequency << " MHz on radio " << "1");
    }

    if (_selectedFrequency != _previousSelectedFrequency || c.callsign != p.callsign)
        checkSelection();
    // Measured from the last check and not from the previous datagram, so slow movement adds up.
    // Climbing from 1000 ft in steps of 20 ft, 1020 and 1040 do nothing and 1060 triggers the
    // check.
    if (moved(c.lat, _lastChecked.lat, 0.05) || moved(c.lon, _lastChecked.lon, 0.05) ||
        moved(c.alt, _lastChecked.alt, 50.0))
        checkPosition();

    _previous = _current;
    _previousSelectedFrequency = _selectedFrequency;
    _previousText = text;
}

// Dials again even while connected, because the frequency or the callsign has changed and the old
// call no longer fits.
void PilotLoop::checkSelection()
{
    const RadioState& c = _current;
    // Must come before the two finder calls: both look at this channel to recognise the special
    // ones, which need no station in range.
    _finder.currentChannel = channelOf(_selectedFrequency);
    _currentAirport = _finder.getClosestAirportForFreq(_selectedFrequency, c.lat, c.lon, c.alt);
    if (_finder.isInRange(_currentAirport, c.lat, c.lon, c.alt))
        connect();
    else if (_connected)
        disconnect();
}

// Acts only when the aircraft goes into or out of range. While connected and in range the call is
// left alone, and while unconnected and in range each check tries to connect, so a failed call is
// tried again after further movement.
void PilotLoop::checkPosition()
{
    const RadioState& c = _current;
    _currentAirport = _finder.getClosestAirportForFreq(_selectedFrequency, c.lat, c.lon, c.alt);
    bool inRange = _finder.isInRange(_currentAirport, c.lat, c.lon, c.alt);
    if (_connected) {
        if (!inRange) disconnect();
    } else if (inRange) {
        connect();
    }
    // Becomes the reference point for the next movement test.
    _lastChecked = _current;
}

bool runPilotLoop(const Settings& s, std::atomic<bool>& running)
{
    zentor::Socket::initSockets();
    zentor::IPAddress local;
    if (!local.set(s.host.c_str(), s.port)) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Cannot resolve the host '" << s.host << "' to listen on");
        return false;
    }
    zentor::Socket socket;
    socket.open(false);
    socket.bind(s.host.c_str(), s.port);  // a failure is logged; the loop then idles
    // With a blocking socket the loop would not see the cleared running flag until another
    // datagram came.
    socket.setBlocking(false);
    // Starts in the listening state, which matches a RadioState with PTT 0.
    lib_setVolume(0.0, 1.0);

    // Declared before the loop object and so destroyed after it.
    StationMap stations = getAirportsData();
    PilotLoop loop(stations, callControlLink(), connected);
    ZT_LOG(ZT_GENERAL, ZT_INFO, "");

    char buffer[maxDatagramBytes + 1];
    while (running) {
        // MSG_TRUNC gives the datagram's real length, so an over-long one is
        // seen and dropped whole instead of being cut.
        int n = socket.recv(buffer, static_cast<int>(maxDatagramBytes), MSG_TRUNC);
        // Nothing waiting and a failed receive are treated alike: a short sleep, which keeps the
        // loop from using a whole processor, then another look at the flag.
        if (n < 0) {
            ZTTimeStamp::sleepFor(ZTTimeStamp(0, 1000000));
            continue;
        }
        if (static_cast<size_t>(n) > maxDatagramBytes) {
            ZT_LOG(ZT_GENERAL, ZT_WARN,
                   "Discarding a radio-state datagram of " << n << " bytes (at most "
                                                           << maxDatagramBytes << ")");
            continue;
        }
        // The length is passed on because recv puts no NUL after the data.
        loop.handleDatagram(std::string(buffer, static_cast<size_t>(n)));
    }
    socket.close();
    return true;
}

} // namespace ovcom
