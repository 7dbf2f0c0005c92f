#include "iax2_codec.hxx"

#include "iax2_frame.hxx"

#include <gsm.h>
#include <speex/speex.h>

namespace iax2 {

namespace {

// The largest payload the Speex decoder reads without growing its buffer
// (and saying so on standard error).
constexpr size_t MaxSpeexPayload = 2000;

// Bits per frame of a Speex submode, header included; -1 for a submode the
// mode does not have.
int speexFrameBits(const SpeexMode* mode, int submode)
{
    int bits = submode;
    speex_mode_query(mode, SPEEX_SUBMODE_BITS_PER_FRAME, &bits);
    return bits;
}

// Walks the frame headers of a narrowband payload as the decoder does
// before it decodes a frame, without decoding: false where the decoder
// would report a corrupted stream (on standard error, which the program
// keeps for its own messages). Wideband layers are skipped, as the
// narrowband decoder skips them; in-band and user requests are skipped
// with the lengths the decoder gives them.
bool speexHeadersAreSound(SpeexBits* bits, int maxFrames)
{
    for (int frame = 0; frame < maxFrames;) {
        if (speex_bits_remaining(bits) < 5) return true;
        for (int layer = 0; speex_bits_unpack_unsigned(bits, 1); ++layer) {
            if (layer == 2) return false;  // more than two wideband layers
            // The decoder skips a layer of submode 0 by stepping back onto
            // the layer's own flag, which it then counts as one layer too many.
            const int submode = int(speex_bits_unpack_unsigned(bits, 3));
            const int frameBits = speexFrameBits(&speex_wb_mode, submode);
            if (submode == 0 || frameBits < 0) return false;
            speex_bits_advance(bits, frameBits - 4);
            if (layer == 0 && speex_bits_remaining(bits) < 5) return true;
        }
        if (speex_bits_remaining(bits) < 4) return true;
        const int mode = int(speex_bits_unpack_unsigned(bits, 4));
        if (mode == 15) return true;  // the terminator
        if (mode == 14) {             // in-band request: 4 bits of id, then its data
            const unsigned id = speex_bits_unpack_unsigned(bits, 4);
            speex_bits_advance(bits, id < 2 ? 1 : id < 8 ? 4 : id < 10 ? 8 : id < 12 ? 16 : id < 14 ? 32 : 64);
        } else if (mode == 13) {      // user request: 4 bits of length in bytes
            speex_bits_advance(bits, 5 + 8 * int(speex_bits_unpack_unsigned(bits, 4)));
        } else if (mode > 8) {
            return false;
        } else {
            speex_bits_advance(bits, speexFrameBits(&speex_nb_mode, mode) - 5);
            ++frame;
        }
    }
    return true;
}

class SpeexCodec : public Codec {
public:
    explicit SpeexCodec(const SpeexSettings& s)
    {
        speex_bits_init(&_encBits);
        speex_bits_init(&_decBits);
        speex_bits_init(&_checkBits);
        _enc = speex_encoder_init(&speex_nb_mode);
        _dec = speex_decoder_init(&speex_nb_mode);
        int enh = s.decodeEnhance;
        speex_decoder_ctl(_dec, SPEEX_SET_ENH, &enh);
        int vbr = s.vbr ? 1 : 0;
        speex_encoder_ctl(_enc, SPEEX_SET_VBR, &vbr);
        if (s.quality >= 0) {
            if (vbr) {
                float q = s.quality;
                speex_encoder_ctl(_enc, SPEEX_SET_VBR_QUALITY, &q);
            } else {
                int q = static_cast<int>(s.quality);
                speex_encoder_ctl(_enc, SPEEX_SET_QUALITY, &q);
            }
        }
        if (s.bitrate > 0) {
            int b = s.bitrate;
            speex_encoder_ctl(_enc, SPEEX_SET_BITRATE, &b);
        }
        if (s.abr > 0) {
            int a = s.abr;
            speex_encoder_ctl(_enc, SPEEX_SET_ABR, &a);
        }
        int c = s.complexity;
        speex_encoder_ctl(_enc, SPEEX_SET_COMPLEXITY, &c);
    }
    ~SpeexCodec() override
    {
        speex_encoder_destroy(_enc);
        speex_decoder_destroy(_dec);
        speex_bits_destroy(&_encBits);
        speex_bits_destroy(&_decBits);
        speex_bits_destroy(&_checkBits);
    }
    uint32_t format() const override { return FormatSpeex; }
    std::string encode(const int16_t* samples) override
    {
        speex_bits_reset(&_encBits);
        speex_encode_int(_enc, const_cast<int16_t*>(samples), &_encBits);
        char out[200];
        int n = speex_bits_write(&_encBits, out, sizeof out);
        return std::string(out, static_cast<size_t>(n));
    }
    bool decode(const std::string& payload, std::vector<int16_t>& samples) override
    {
        if (payload.empty() || payload.size() > MaxSpeexPayload) return false;
        speex_bits_read_from(&_checkBits, const_cast<char*>(payload.data()),
                             static_cast<int>(payload.size()));
        if (!speexHeadersAreSound(&_checkBits, MaxFrames)) return false;
        speex_bits_read_from(&_decBits, const_cast<char*>(payload.data()),
                             static_cast<int>(payload.size()));
        bool any = false;
        // A payload holds whole frames; a few padding bits may follow the last.
        for (int guard = 0; guard < MaxFrames && speex_bits_remaining(&_decBits) >= 5; ++guard) {
            int16_t frame[FrameSamples];
            if (speex_decode_int(_dec, &_decBits, frame) != 0) break;
            samples.insert(samples.end(), frame, frame + FrameSamples);
            any = true;
        }
        return any;
    }

private:
    static constexpr int MaxFrames = 16;  // frames decoded from one payload
    SpeexBits _encBits;
    SpeexBits _decBits;
    SpeexBits _checkBits;
    void* _enc;
    void* _dec;
};

class GsmCodec : public Codec {
public:
    GsmCodec() : _enc(gsm_create()), _dec(gsm_create()) {}
    ~GsmCodec() override
    {
        gsm_destroy(_enc);
        gsm_destroy(_dec);
    }
    uint32_t format() const override { return FormatGsm; }
    std::string encode(const int16_t* samples) override
    {
        gsm_frame frame;
        gsm_encode(_enc, const_cast<gsm_signal*>(samples), frame);
        return std::string(reinterpret_cast<const char*>(frame), sizeof frame);
    }
    bool decode(const std::string& payload, std::vector<int16_t>& samples) override
    {
        if (payload.empty() || payload.size() % sizeof(gsm_frame) != 0) return false;
        for (size_t off = 0; off < payload.size(); off += sizeof(gsm_frame)) {
            gsm_signal frame[FrameSamples];
            gsm_byte* data = reinterpret_cast<gsm_byte*>(const_cast<char*>(payload.data() + off));
            if (gsm_decode(_dec, data, frame) != 0) return false;
            samples.insert(samples.end(), frame, frame + FrameSamples);
        }
        return true;
    }

private:
    gsm _enc;
    gsm _dec;
};

class UlawCodec : public Codec {
public:
    uint32_t format() const override { return FormatUlaw; }
    std::string encode(const int16_t* samples) override
    {
        std::string out(FrameSamples, '\0');
        for (int i = 0; i < FrameSamples; ++i) out[i] = char(ulawFromLinear(samples[i]));
        return out;
    }
    bool decode(const std::string& payload, std::vector<int16_t>& samples) override
    {
        for (char c : payload) samples.push_back(linearFromUlaw(static_cast<uint8_t>(c)));
        return !payload.empty();
    }
};

} // namespace

std::unique_ptr<Codec> makeCodec(uint32_t format, const SpeexSettings& speex)
{
    switch (format) {
    case FormatSpeex: return std::make_unique<SpeexCodec>(speex);
    case FormatGsm: return std::make_unique<GsmCodec>();
    case FormatUlaw: return std::make_unique<UlawCodec>();
    default: return nullptr;
    }
}

uint32_t supportedFormats() { return FormatSpeex | FormatGsm | FormatUlaw; }

uint8_t ulawFromLinear(int16_t sample)
{
    const int bias = 0x84;
    const int clip = 32635;
    int s = sample;
    int sign = (s >> 8) & 0x80;
    if (sign) s = -s;
    if (s > clip) s = clip;
    s += bias;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    int mantissa = (s >> (exponent + 3)) & 0x0f;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t linearFromUlaw(uint8_t code)
{
    code = static_cast<uint8_t>(~code);
    int sign = code & 0x80;
    int exponent = (code >> 4) & 0x07;
    int mantissa = code & 0x0f;
    int s = ((mantissa << 3) + 0x84) << exponent;
    s -= 0x84;
    return static_cast<int16_t>(sign ? -s : s);
}

} // namespace iax2
