// Voice codecs of the IAX2 client: Speex (narrow band), GSM 06.10 and G.711
// mu-law, each on 20 ms frames of 160 samples at 8 kHz.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace iax2 {

constexpr int SampleRate = 8000;
constexpr int FrameSamples = 160;  // 20 ms

struct SpeexSettings {
    int decodeEnhance = 1;
    float quality = 5.0f;  // 0 to 10; negative: the codec's default
    int bitrate = 0;       // bits per second; 0: not set
    int vbr = 1;
    int abr = 0;  // average bit rate in bits per second; 0: off
    int complexity = 3;
};

class Codec {
public:
    virtual ~Codec() = default;
    virtual uint32_t format() const = 0;
    // One frame of FrameSamples samples to the payload of one voice frame.
    virtual std::string encode(const int16_t* samples) = 0;
    // A voice frame's payload (one or more codec frames) to samples; false
    // for a payload that does not decode (the samples read so far stay).
    virtual bool decode(const std::string& payload, std::vector<int16_t>& samples) = 0;
};

// A codec for one format bit; null for formats this client does not speak.
std::unique_ptr<Codec> makeCodec(uint32_t format, const SpeexSettings& speex);

// The format bits this client can encode and decode.
uint32_t supportedFormats();

uint8_t ulawFromLinear(int16_t sample);
int16_t linearFromUlaw(uint8_t code);

} // namespace iax2
