/*
 * Supplies the client's audio as 16-bit mono frames and plays what it receives. The input sources
 * share one interface, so the caller reads a frame without knowing whether it comes from a file, a
 * function or a microphone. Playback hands sample blocks to an OpenAL source and recycles the
 * buffers that have finished playing. The input filter and the level measurement work on a single
 * frame in memory and depend on neither side.
 */
#include "iax2_audio.hxx"

#include "iax2_codec.hxx"

#include <AL/al.h>
#include <AL/alc.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace iax2 {

namespace {

class BufferInput : public AudioInput {
public:
    explicit BufferInput(std::vector<int16_t> samples) : _samples(std::move(samples)) {}
    // A partly filled last frame is padded with zeros and still counts as data. With 200 samples
    // and frames of 160, the calls give 160 samples, then 40 and 120 zeros, then false.
    bool read(int16_t* frame, int samples) override
    {
        int n = 0;
        for (; n < samples && _pos < _samples.size(); ++n) frame[n] = _samples[_pos++];
        std::fill(frame + n, frame + samples, int16_t(0));
        return n > 0;
    }

private:
    std::vector<int16_t> _samples;
    size_t _pos = 0;
};

class GeneratorInput : public AudioInput {
public:
    explicit GeneratorInput(SampleGenerator g) : _generator(std::move(g)) {}
    bool read(int16_t* frame, int samples) override
    {
        _generator(frame, samples, _position);
        // The position advances with every read, whether or not the caller uses the frame, so a
        // generated signal stays continuous from frame to frame.
        _position += static_cast<uint64_t>(samples);
        return true;
    }

private:
    SampleGenerator _generator;
    uint64_t _position = 0;
};

class CaptureInput : public AudioInput {
public:
    // Takes over the open device: capture starts here, and the destructor stops and closes it.
    explicit CaptureInput(ALCdevice* device) : _device(device) { alcCaptureStart(_device); }
    ~CaptureInput() override
    {
        alcCaptureStop(_device);
        alcCaptureCloseDevice(_device);
    }
    bool read(int16_t* frame, int samples) override
    {
        ALCint available = 0;
        alcGetIntegerv(_device, ALC_CAPTURE_SAMPLES, 1, &available);
        // Takes a whole frame or nothing. Fewer samples stay in the device for a later call,
        // because asking OpenAL for more than it has is an error.
        if (available < samples) {
            std::fill(frame, frame + samples, int16_t(0));
            return false;
        }
        alcCaptureSamples(_device, frame, samples);
        return true;
    }

private:
    ALCdevice* _device;
};

uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before the shift, since shifting a promoted int by 24 could run into
    // its sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

std::unique_ptr<AudioInput> openFileInput(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return nullptr;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const unsigned char* data = bytes.data();
    size_t size = bytes.size();
    // The size is tested first so that the comparisons stay inside the buffer. A file without both
    // marks is taken as bare samples from its first byte.
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) {
        // Walk the chunks; the format must be 16-bit PCM, mono, 8 kHz.
        bool formatOk = false;
        size_t pos = 12;
        const unsigned char* samples = nullptr;
        size_t sampleBytes = 0;
        while (pos + 8 <= size) {
            uint32_t len = le32(data + pos + 4);
            const unsigned char* body = data + pos + 8;
            size_t avail = size - pos - 8;
            // A chunk that claims more than the file holds is cut to what is there, which keeps
            // the samples within the buffer.
            if (len > avail) len = static_cast<uint32_t>(avail);
            if (std::memcmp(data + pos, "fmt ", 4) == 0 && len >= 16) {
                // Offsets within the format chunk: 0 is the coding (1 for PCM), 2 the channels, 4
                // the sample rate and 14 the bits per sample.
                formatOk = le16(body) == 1 && le16(body + 2) == 1 && le32(body + 4) == 8000 &&
                           le16(body + 14) == 16;
            } else if (std::memcmp(data + pos, "data", 4) == 0) {
                samples = body;
                sampleBytes = len;
            }
            // RIFF pads chunks to an even length, so a body of 5 bytes moves on by 8 + 5 + 1 = 14.
            pos += 8 + len + (len & 1);
        }
        if (!formatOk || !samples) {
            if (error) *error = path + ": not a 16-bit mono 8 kHz PCM WAV file";
            return nullptr;
        }
        data = samples;
        size = sampleBytes;
    }
    // An odd last byte is left out.
    std::vector<int16_t> out(size / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(le16(data + 2 * i));
    return std::make_unique<BufferInput>(std::move(out));
}

std::unique_ptr<AudioInput> makeGeneratorInput(SampleGenerator generator)
{
    return std::make_unique<GeneratorInput>(std::move(generator));
}

std::unique_ptr<AudioInput> openCaptureInput()
{
    ALCdevice* device =
        alcCaptureOpenDevice(nullptr, SampleRate, AL_FORMAT_MONO16, FrameSamples * 10);
    if (!device) return nullptr;
    return std::make_unique<CaptureInput>(device);
}

// --- playback ----------------------------------------------------------------

struct AudioOutput::Impl {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    ALuint source = 0;
    // Buffers that were generated but are not queued at the moment; play() reuses them and close()
    // deletes them.
    std::vector<ALuint> freeBuffers;
};

AudioOutput::AudioOutput() = default;

// Defined here because deleting through the unique_ptr needs the complete Impl, which the header
// only declares.
AudioOutput::~AudioOutput() { close(); }

bool AudioOutput::open(std::string* error)
{
    close();
    auto impl = std::make_unique<Impl>();
    impl->device = alcOpenDevice(nullptr);
    if (!impl->device) {
        if (error) *error = "no audio playback device";
        return false;
    }
    impl->context = alcCreateContext(impl->device, nullptr);
    if (!impl->context || !alcMakeContextCurrent(impl->context)) {
        if (impl->context) alcDestroyContext(impl->context);
        alcCloseDevice(impl->device);
        if (error) *error = "cannot create an audio context";
        return false;
    }
    alGenSources(1, &impl->source);
    // Stored only after every step has succeeded, so a failed open leaves the output closed. Impl
    // has no destructor, hence the cleanup by hand above.
    _impl = std::move(impl);
    _queued = 0;
    return true;
}

void AudioOutput::close()
{
    if (!_impl) return;
    alcMakeContextCurrent(_impl->context);
    // Stopping marks all queued buffers as processed, and only processed buffers can be unqueued.
    // Buffers still attached to a source cannot be deleted.
    alSourceStop(_impl->source);
    ALint queued = 0;
    alGetSourcei(_impl->source, AL_BUFFERS_QUEUED, &queued);
    while (queued-- > 0) {
        ALuint b;
        alSourceUnqueueBuffers(_impl->source, 1, &b);
        _impl->freeBuffers.push_back(b);
    }
    alDeleteSources(1, &_impl->source);
    if (!_impl->freeBuffers.empty())
        alDeleteBuffers(static_cast<ALsizei>(_impl->freeBuffers.size()), _impl->freeBuffers.data());
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(_impl->context);
    alcCloseDevice(_impl->device);
    _impl.reset();
}

bool AudioOutput::isOpen() const { return _impl != nullptr; }

void AudioOutput::setGain(float gain)
{
    // The gain is not remembered while closed, so it has to be set again after open().
    if (!_impl) return;
    alcMakeContextCurrent(_impl->context);
    alSourcef(_impl->source, AL_GAIN, gain);
}

void AudioOutput::play(const int16_t* samples, size_t count)
{
    if (!_impl || count == 0) return;
    alcMakeContextCurrent(_impl->context);
    ALint processed = 0;
    alGetSourcei(_impl->source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
        ALuint b;
        alSourceUnqueueBuffers(_impl->source, 1, &b);
        _impl->freeBuffers.push_back(b);
    }
    ALint queued = 0;
    alGetSourcei(_impl->source, AL_BUFFERS_QUEUED, &queued);
    if (queued > 25) return;  // more than half a second behind: drop the frame
    ALuint buffer;
    if (_impl->freeBuffers.empty()) {
        alGenBuffers(1, &buffer);
    } else {
        buffer = _impl->freeBuffers.back();
        _impl->freeBuffers.pop_back();
    }
    alBufferData(buffer, AL_FORMAT_MONO16, samples, static_cast<ALsizei>(count * 2), SampleRate);
    alSourceQueueBuffers(_impl->source, 1, &buffer);
    // Counts accepted samples only; a dropped frame returned earlier.
    _queued += count;
    ALint state = 0;
    alGetSourcei(_impl->source, AL_SOURCE_STATE, &state);
    // A source stops by itself when its queue runs dry, so it has to be started again.
    if (state != AL_PLAYING) alSourcePlay(_impl->source);
}

// --- input filter --------------------------------------------------------------

InputFilter::InputFilter() = default;

InputFilter::~InputFilter()
{
    if (_state) speex_preprocess_state_destroy(static_cast<SpeexPreprocessState*>(_state));
}

void InputFilter::setFlags(int flags)
{
    _flags = flags;
    // The speexdsp state is created on the first call and then kept, even for flags of 0;
    // process() then leaves the frame alone.
    if (!_state) _state = speex_preprocess_state_init(FrameSamples, SampleRate);
    SpeexPreprocessState* st = static_cast<SpeexPreprocessState*>(_state);
    int denoise = (flags & NoiseReduction) ? 1 : 0;
    int agc = (flags & AutoGain) ? 1 : 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &agc);
}

void InputFilter::process(int16_t* frame)
{
    if (_state && _flags)
        speex_preprocess_run(static_cast<SpeexPreprocessState*>(_state), frame);
}

double frameLevelDb(const int16_t* frame, int samples)
{
    double sum = 0;
    for (int i = 0; i < samples; ++i) sum += double(frame[i]) * frame[i];
    double rms = std::sqrt(sum / samples) / 32768.0;
    // Keeps zero away from the logarithm. A frame of constant 16384 gives 0.5 and so about -6 dB.
    // The number of samples must be positive because the sum is divided by it.
    if (rms <= 1.0e-5) return -96.0;
    return 20.0 * std::log10(rms);
}

} // namespace iax2
