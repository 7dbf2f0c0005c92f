// Audio of the IAX2 client: 8 kHz mono 16-bit frames in and out.
//
// Playback goes to OpenAL. Input comes from the OpenAL capture device when
// there is one, else from a sound file or generated samples, else silence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace iax2 {

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Fills one frame; false when no samples are available now (the frame is
    // then silence).
    virtual bool read(int16_t* frame, int samples) = 0;
};

// Samples of a WAV file (16-bit PCM, mono, 8 kHz) or of a headerless file of
// 16-bit little-endian samples; silence after its end. Null when the file
// cannot be read or has another sample format (the reason in error).
std::unique_ptr<AudioInput> openFileInput(const std::string& path, std::string* error);

// Samples from a function given the index of the first sample of the frame.
using SampleGenerator = std::function<void(int16_t* frame, int samples, uint64_t position)>;
std::unique_ptr<AudioInput> makeGeneratorInput(SampleGenerator generator);

// The default capture device; null when there is none.
std::unique_ptr<AudioInput> openCaptureInput();

// Queued playback through OpenAL.
class AudioOutput {
public:
    AudioOutput();
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens the default playback device; false (with the reason) when there
    // is none.
    bool open(std::string* error);
    void close();
    bool isOpen() const;
    void setGain(float gain);
    void play(const int16_t* samples, size_t count);
    uint64_t samplesQueued() const { return _queued; }

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    uint64_t _queued = 0;
};

// Noise reduction and automatic gain on the input (speexdsp), and the input
// level in dB full scale.
class InputFilter {
public:
    enum { NoiseReduction = 1, AutoGain = 2 };
    InputFilter();
    ~InputFilter();
    void setFlags(int flags);
    int flags() const { return _flags; }
    void process(int16_t* frame);

private:
    void* _state = nullptr;
    int _flags = 0;
};

// Root-mean-square level of a frame in dB full scale; -96 for silence.
double frameLevelDb(const int16_t* frame, int samples);

} // namespace iax2
