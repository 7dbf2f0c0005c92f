// The radio-state datagrams from the simulator and the pilot loop that
// follows them: radio and frequency selection, push-to-talk, levels, and
// the call of the selected frequency as the aircraft comes into or goes out
// of range.
#pragma once

#include "ovcom_stations.hxx"

#include <atomic>
#include <cstddef>
#include <string>

namespace ovcom {

struct Settings;

constexpr std::size_t maxDatagramBytes = 1025;

// The radio state of a datagram; every field starts zeroed.
struct RadioState {
    int ptt = 0;
    double lat = 0.0;
    double lon = 0.0;
    double alt = 0.0;  // feet
    float com1 = 0.0f;  // MHz
    float com2 = 0.0f;
    float outputVol = 0.0f;
    float silenceThd = 0.0f;
    std::string callsign;
};

// Applies "KEY=value,KEY=value,..." to the state: unknown keys and pairs
// without "=" are skipped, a value ends at a second "=", numbers read as C
// atoi/atof do.
void parseRadioState(const std::string& text, RadioState& state);

// What the loop asks of the call control.
class RadioLink {
public:
    virtual ~RadioLink() = default;
    virtual void setVolume(double input, double output) = 0;
    virtual void setSilenceThreshold(double threshold) = 0;
    virtual void setCallerId(const std::string& name) = 0;
    virtual bool call(const std::string& icao, double frequency) = 0;
    virtual bool hangup() = 0;
};

// The link over lib_setVolume, lib_call and the other call-control functions.
RadioLink& callControlLink();

class PilotLoop {
public:
    PilotLoop(const StationMap& stations, RadioLink& link, std::atomic<bool>& connected,
              DistanceFunction distance = ellipsoidDistanceNm);

    // One received datagram (its bytes as received; the text ends at the
    // first NUL). A datagram equal to the previous one changes nothing.
    void handleDatagram(const std::string& bytes);

    int selectedRadio() const { return _selectedRadio; }
    double selectedFrequency() const { return _selectedFrequency; }
    const std::string& currentAirport() const { return _currentAirport; }
    int currentChannel() const { return _finder.currentChannel; }
    const RadioState& current() const { return _current; }

private:
    void checkSelection();
    void checkPosition();
    void connect();
    void disconnect();

    StationFinder _finder;
    RadioLink& _link;
    std::atomic<bool>& _connected;
    RadioState _current, _previous, _lastChecked;
    int _selectedRadio = 0;
    double _selectedFrequency = -1.0;
    double _previousSelectedFrequency = -1.0;
    bool _speaking = false;
    std::string _currentAirport;
    std::string _previousText;
};

// Receives datagrams on settings.host:settings.port until running is false.
// Returns false without looping when the host does not resolve.
bool runPilotLoop(const Settings& settings, std::atomic<bool>& running);

} // namespace ovcom
