// IAX2 frames (RFC 5456): full frames with information elements, mini voice
// frames, and their encoding and decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace iax2 {

constexpr int DefaultPort = 4569;
constexpr int ProtocolVersion = 2;

enum FrameType : uint8_t {
    FrameDtmfEnd = 0x01,
    FrameVoice = 0x02,
    FrameVideo = 0x03,
    FrameControl = 0x04,
    FrameNull = 0x05,
    FrameIax = 0x06,
    FrameText = 0x07,
    FrameImage = 0x08,
    FrameHtml = 0x09,
    FrameComfortNoise = 0x0a,
};

enum IaxSubclass : uint32_t {
    IaxNew = 0x01,
    IaxPing = 0x02,
    IaxPong = 0x03,
    IaxAck = 0x04,
    IaxHangup = 0x05,
    IaxReject = 0x06,
    IaxAccept = 0x07,
    IaxAuthReq = 0x08,
    IaxAuthRep = 0x09,
    IaxInval = 0x0a,
    IaxLagRq = 0x0b,
    IaxLagRp = 0x0c,
    IaxRegReq = 0x0d,
    IaxRegAuth = 0x0e,
    IaxRegAck = 0x0f,
    IaxRegRej = 0x10,
    IaxRegRel = 0x11,
    IaxVnak = 0x12,
    IaxTxcnt = 0x17,
    IaxTxacc = 0x18,
    IaxPoke = 0x1e,
    IaxUnsupport = 0x21,
    IaxCallToken = 0x28,
};

enum ControlSubclass : uint32_t {
    ControlHangup = 0x01,
    ControlRinging = 0x03,
    ControlAnswer = 0x04,
    ControlBusy = 0x05,
    ControlCongestion = 0x08,
    ControlProceeding = 0x0f,
};

enum InfoElement : uint8_t {
    IeCalledNumber = 0x01,
    IeCallingNumber = 0x02,
    IeCallingAni = 0x03,
    IeCallingName = 0x04,
    IeCalledContext = 0x05,
    IeUsername = 0x06,
    IePassword = 0x07,
    IeCapability = 0x08,
    IeFormat = 0x09,
    IeLanguage = 0x0a,
    IeVersion = 0x0b,
    IeDnid = 0x0d,
    IeAuthMethods = 0x0e,
    IeChallenge = 0x0f,
    IeMd5Result = 0x10,
    IeApparentAddr = 0x12,
    IeRefresh = 0x13,
    IeCallNo = 0x15,
    IeCause = 0x16,
    IeDateTime = 0x1f,
    IeCauseCode = 0x2a,
    IeCallToken = 0x36,
};

// Media format bits.
enum Format : uint32_t {
    FormatGsm = 0x0002,
    FormatUlaw = 0x0004,
    FormatAlaw = 0x0008,
    FormatSlinear = 0x0040,
    FormatSpeex = 0x0200,
};

enum AuthMethod : uint16_t {
    AuthPlaintext = 0x0001,
    AuthMd5 = 0x0002,
    AuthRsa = 0x0004,
};

// The information elements of a full frame, in wire order.
class IEList {
public:
    struct Element {
        uint8_t type;
        std::string data;
    };

    void add(uint8_t type, const std::string& data);  // data longer than 255 bytes is cut
    void addEmpty(uint8_t type) { add(type, std::string()); }
    void addU8(uint8_t type, uint8_t value);
    void addU16(uint8_t type, uint16_t value);
    void addU32(uint8_t type, uint32_t value);

    const std::string* find(uint8_t type) const;
    std::optional<std::string> text(uint8_t type) const;
    std::optional<uint32_t> number(uint8_t type) const;  // 1, 2 or 4 bytes, big-endian
    bool has(uint8_t type) const { return find(type) != nullptr; }

    const std::vector<Element>& elements() const { return _elements; }
    std::string encode() const;
    // False for a truncated element; the elements read so far stay.
    bool decode(const uint8_t* data, size_t length);

private:
    std::vector<Element> _elements;
};

struct FullFrame {
    uint16_t sourceCall = 0;       // 15 bits
    uint16_t destinationCall = 0;  // 15 bits
    bool retransmitted = false;
    uint32_t timestamp = 0;
    uint8_t outSeq = 0;
    uint8_t inSeq = 0;
    uint8_t type = 0;
    uint32_t subclass = 0;  // the decoded value (the C bit already applied)
    std::string payload;    // information elements or media

    // Frames that leave the sequence numbers as they are: ACK, INVAL, VNAK
    // and the transfer checks TXCNT and TXACC.
    bool isUnsequenced() const;
};

struct MiniFrame {
    uint16_t sourceCall = 0;
    uint16_t timestamp = 0;  // low 16 bits of the call's time stamp
    std::string payload;
};

std::string encodeFull(const FullFrame& frame);
std::string encodeMini(const MiniFrame& frame);

// The 7-bit subclass field: values below 0x80 as they are, powers of two
// above as their exponent with the C bit. Returns false for values that
// have no encoding.
bool encodeSubclass(uint32_t subclass, uint8_t* field);
uint32_t decodeSubclass(uint8_t field);

struct Decoded {
    enum Kind { Invalid, Full, Mini } kind = Invalid;
    FullFrame full;
    MiniFrame mini;
};

// Decodes one datagram. Meta frames and datagrams too short for their
// header are Invalid.
Decoded decode(const uint8_t* data, size_t length);

} // namespace iax2
