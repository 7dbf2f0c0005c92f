/*
 * Frames and information elements are encoded and decoded again, and key encodings are also
 * compared with literal bytes, because a round trip alone would hide an error made the same way in
 * both directions. Malformed input must be reported by the decoder's result. The codecs are lossy,
 * so they are judged by signal energy and tolerances instead of equal samples.
 */
#include "iax2/iax2_codec.hxx"
#include "iax2/iax2_frame.hxx"

#include <gtest/gtest.h>

#include <cmath>

using namespace iax2;

TEST(Iax2Frame, SubclassField)
{
    struct Case {
        uint32_t value;
        uint8_t field;
    };
    // Values below 0x80 stand for themselves. Larger ones must be powers of two and are sent as
    // 0x80 plus the exponent: 0x200 is 2 to the 9th and gives 0x89.
    const Case cases[] = {{0x01, 0x01}, {0x7f, 0x7f}, {0x80, 0x87}, {0x200, 0x89}, {0x10000, 0x90}};
    for (const Case& c : cases) {
        uint8_t f = 0;
        ASSERT_TRUE(encodeSubclass(c.value, &f)) << c.value;
        EXPECT_EQ(f, c.field) << c.value;
        EXPECT_EQ(decodeSubclass(f), c.value) << c.value;
    }
    uint8_t f;
    EXPECT_FALSE(encodeSubclass(0x81, &f));  // not a power of two
}

TEST(Iax2Frame, FullFrameRoundTripAndWireLayout)
{
    FullFrame f;
    f.sourceCall = 0x1234;
    f.destinationCall = 0x0042;
    f.retransmitted = true;
    f.timestamp = 0x01020304;
    f.outSeq = 7;
    f.inSeq = 9;
    f.type = FrameVoice;
    f.subclass = FormatSpeex;
    f.payload = "abc";
    std::string bytes = encodeFull(f);
    // Fields are big-endian. The top bit of the first byte marks a full frame, so call 0x1234
    // starts with 0x92; the top bit of the third marks a retransmission, so 0x0042 becomes 0x80
    // 0x42. The last header byte, 0x89, is Speex, 2 to the 9th.
    const unsigned char expected[] = {0x92, 0x34, 0x80, 0x42, 1, 2, 3, 4, 7, 9, 0x02, 0x89, 'a', 'b', 'c'};
    // Fatal, because the loop below indexes bytes up to the expected size.
    ASSERT_EQ(bytes.size(), sizeof expected);
    for (size_t i = 0; i < sizeof expected; ++i)
        EXPECT_EQ(static_cast<unsigned char>(bytes[i]), expected[i]) << i;
    Decoded d = decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(d.kind, Decoded::Full);
    EXPECT_EQ(d.full.sourceCall, 0x1234);
    EXPECT_EQ(d.full.destinationCall, 0x42);
    EXPECT_TRUE(d.full.retransmitted);
    EXPECT_EQ(d.full.timestamp, 0x01020304u);
    EXPECT_EQ(d.full.subclass, FormatSpeex);
    EXPECT_EQ(d.full.payload, "abc");

    MiniFrame m;
    m.sourceCall = 5;
    // A mini frame has room for just 16 bits of timestamp.
    m.timestamp = 0xbeef;
    m.payload = "xy";
    std::string mb = encodeMini(m);
    Decoded dm = decode(reinterpret_cast<const uint8_t*>(mb.data()), mb.size());
    ASSERT_EQ(dm.kind, Decoded::Mini);
    EXPECT_EQ(dm.mini.sourceCall, 5);
    EXPECT_EQ(dm.mini.timestamp, 0xbeef);
    EXPECT_EQ(dm.mini.payload, "xy");
}

TEST(Iax2Frame, MalformedInputIsRejected)
{
    struct Case {
        std::string bytes;
        Decoded::Kind kind;
    };
    // Explicit lengths are needed because the bytes contain zeros. A full header takes 12 bytes,
    // so 11 is one too few. A mini header takes four, and an empty payload after it is accepted.
    const Case cases[] = {
        {"", Decoded::Invalid},
        {std::string("\x80\x01\x00", 3), Decoded::Invalid},
        {std::string("\x80\x01\x00\x00\x00\x00\x00\x00\x00\x00\x06", 11), Decoded::Invalid},
        {std::string("\x00\x00\x00\x01xx", 6), Decoded::Invalid},  // meta frame
        {std::string("\x00\x05\x00\x01", 4), Decoded::Mini},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()).kind, c.kind);

    IEList ies;
    // The length byte promises five bytes but two follow; the next array ends before its length
    // byte.
    const uint8_t truncated[] = {IeUsername, 5, 'a', 'b'};
    EXPECT_FALSE(ies.decode(truncated, sizeof truncated));
    const uint8_t lonely[] = {IeUsername};
    EXPECT_FALSE(ies.decode(lonely, sizeof lonely));
}

TEST(Iax2Frame, InformationElements)
{
    IEList out;
    out.addU16(IeVersion, 2);
    out.add(IeUsername, "pilot");
    out.addU32(IeFormat, FormatSpeex);
    // An element without data still counts as present, which has() must tell from a missing one.
    out.addEmpty(IeCallToken);
    out.add(IeCalledNumber, std::string(300, '1'));  // cut to 255
    std::string bytes = out.encode();
    IEList in;
    ASSERT_TRUE(in.decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(in.number(IeVersion), 2u);
    EXPECT_EQ(in.text(IeUsername), "pilot");
    EXPECT_EQ(in.number(IeFormat), FormatSpeex);
    EXPECT_TRUE(in.has(IeCallToken));
    // The length field is a single byte, so 255 is the longest value that can be sent.
    EXPECT_EQ(in.text(IeCalledNumber)->size(), 255u);
    EXPECT_FALSE(in.number(IeUsername).has_value());  // five bytes are no number
    EXPECT_FALSE(in.has(IeChallenge));
}

TEST(Iax2Codec, EveryFormatCarriesATone)
{
    SpeexSettings speex;
    // Encoder and decoder are separate objects, like the two ends of a call, so neither can lean
    // on state left by the other.
    for (uint32_t format : {FormatSpeex, FormatGsm, FormatUlaw}) {
        auto enc = makeCodec(format, speex);
        auto dec = makeCodec(format, speex);
        ASSERT_TRUE(enc && dec) << format;
        std::vector<int16_t> in, out;
        for (int frame = 0; frame < 25; ++frame) {
            int16_t samples[FrameSamples];
            // The sample index runs on across frames, so the tone has no phase jump at frame
            // borders.
            for (int i = 0; i < FrameSamples; ++i)
                samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (frame * FrameSamples + i) / 8000.0));
            in.insert(in.end(), samples, samples + FrameSamples);
            std::string payload = enc->encode(samples);
            ASSERT_FALSE(payload.empty());
            ASSERT_TRUE(dec->decode(payload, out)) << format;
        }
        // decode appends to out, so the totals must agree; the energy loop also relies on this
        // when it indexes both.
        ASSERT_EQ(out.size(), in.size()) << format;
        // Energy of the last half second survives the codec.
        double ein = 0, eout = 0;
        // Skips the first half, where a codec may still be settling. Energy is compared because a
        // codec delay would spoil a comparison sample by sample.
        for (size_t i = in.size() / 2; i < in.size(); ++i) {
            ein += double(in[i]) * in[i];
            eout += double(out[i]) * out[i];
        }
        // A quarter to four times the energy means half to double the amplitude.
        EXPECT_GT(eout, ein * 0.25) << format;
        EXPECT_LT(eout, ein * 4.0) << format;
        std::vector<int16_t> junk;
        EXPECT_FALSE(dec->decode("", junk)) << format;
    }
    EXPECT_EQ(makeCodec(FormatAlaw, speex), nullptr);
    for (int v : {-32768, -1000, -1, 0, 1, 1000, 32767}) {
        int back = linearFromUlaw(ulawFromLinear(static_cast<int16_t>(v)));
        // The tolerance grows with the value, as mu-law steps do: 70 at 1000 and about 2294 at
        // 32767, with 8 as the least near zero.
        EXPECT_NEAR(back, v, std::max(8.0, std::abs(v) * 0.07)) << v;
    }
}
