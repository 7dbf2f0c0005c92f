/*
 * Turns IAX2 frames into datagram bytes and back, with multi-byte values in network byte order.
 * The top bit of the first byte separates full frames, with a 12-byte header, from mini frames,
 * with a 4-byte one. A full frame's payload stays raw bytes here: when it holds information
 * elements, IEList::encode builds it and IEList::decode reads it. No state is kept beyond the
 * element list itself.
 */
#include "iax2_frame.hxx"

namespace iax2 {

void IEList::add(uint8_t type, const std::string& data)
{
    // The cut keeps the length within the single byte that encode writes for it.
    _elements.push_back({type, data.size() > 255 ? data.substr(0, 255) : data});
}

void IEList::addU8(uint8_t type, uint8_t value) { add(type, std::string(1, char(value))); }

void IEList::addU16(uint8_t type, uint16_t value)
{
    std::string d;
    d += char(value >> 8);
    d += char(value & 0xff);
    add(type, d);
}

void IEList::addU32(uint8_t type, uint32_t value)
{
    std::string d;
    for (int shift = 24; shift >= 0; shift -= 8) d += char((value >> shift) & 0xff);
    add(type, d);
}

const std::string* IEList::find(uint8_t type) const
{
    // With duplicates the first element wins. The pointer refers into _elements, so it holds only
    // until the list changes.
    for (const Element& e : _elements)
        if (e.type == type) return &e.data;
    return nullptr;
}

std::optional<std::string> IEList::text(uint8_t type) const
{
    const std::string* d = find(type);
    if (!d) return std::nullopt;
    return *d;
}

std::optional<uint32_t> IEList::number(uint8_t type) const
{
    const std::string* d = find(type);
    if (!d || (d->size() != 1 && d->size() != 2 && d->size() != 4)) return std::nullopt;
    uint32_t v = 0;
    // The cast stops a signed char from sign-extending over the higher bytes: 0x01 0xff gives 511.
    for (char c : *d) v = (v << 8) | static_cast<uint8_t>(c);
    return v;
}

std::string IEList::encode() const
{
    std::string out;
    for (const Element& e : _elements) {
        out += char(e.type);
        out += char(e.data.size());
        out += e.data;
    }
    return out;
}

bool IEList::decode(const uint8_t* data, size_t length)
{
    _elements.clear();
    size_t i = 0;
    while (i < length) {
        if (length - i < 2) return false;
        uint8_t type = data[i];
        size_t len = data[i + 1];
        // The subtraction cannot wrap, as at least two bytes are known to remain. With 5 bytes
        // left and len 4, 3 < 4 reports truncation.
        if (length - i - 2 < len) return false;
        _elements.push_back({type, std::string(reinterpret_cast<const char*>(data + i + 2), len)});
        i += 2 + len;
    }
    return true;
}

bool FullFrame::isUnsequenced() const
{
    // The type comes first because subclass numbers repeat between types: 4 is ACK here but
    // ControlAnswer in a control frame.
    if (type != FrameIax) return false;
    return subclass == IaxAck || subclass == IaxInval || subclass == IaxVnak ||
           subclass == IaxTxcnt || subclass == IaxTxacc;
}

bool encodeSubclass(uint32_t subclass, uint8_t* field)
{
    if (subclass < 0x80) {
        *field = static_cast<uint8_t>(subclass);
        return true;
    }
    // 0x200 matches at exponent 9 and becomes 0x89; 0xc0 matches nothing and leaves *field
    // untouched.
    for (uint8_t exp = 7; exp < 32; ++exp) {
        if (subclass == (1u << exp)) {
            *field = static_cast<uint8_t>(0x80 | exp);
            return true;
        }
    }
    return false;
}

uint32_t decodeSubclass(uint8_t field)
{
    if (field & 0x80) {
        uint8_t exp = field & 0x7f;
        // Shifting a 32-bit value by 32 or more is undefined, so such exponents give 0.
        return exp < 32 ? (1u << exp) : 0;
    }
    return field;
}

std::string encodeFull(const FullFrame& f)
{
    std::string out(12, '\0');
    uint16_t src = 0x8000 | (f.sourceCall & 0x7fff);
    uint16_t dst = (f.retransmitted ? 0x8000 : 0) | (f.destinationCall & 0x7fff);
    out[0] = char(src >> 8);
    out[1] = char(src & 0xff);
    out[2] = char(dst >> 8);
    out[3] = char(dst & 0xff);
    for (int i = 0; i < 4; ++i) out[4 + i] = char((f.timestamp >> (24 - 8 * i)) & 0xff);
    out[8] = char(f.outSeq);
    out[9] = char(f.inSeq);
    out[10] = char(f.type);
    uint8_t sub = 0;
    encodeSubclass(f.subclass, &sub);
    out[11] = char(sub);
    out += f.payload;
    return out;
}

std::string encodeMini(const MiniFrame& f)
{
    std::string out(4, '\0');
    // Clearing the top bit keeps decode from taking this for a full frame.
    out[0] = char((f.sourceCall >> 8) & 0x7f);
    out[1] = char(f.sourceCall & 0xff);
    out[2] = char(f.timestamp >> 8);
    out[3] = char(f.timestamp & 0xff);
    out += f.payload;
    return out;
}

Decoded decode(const uint8_t* d, size_t length)
{
    Decoded r;
    // r starts out Invalid and kind is set last, so a return before that reports a rejected
    // datagram.
    if (length < 4) return r;
    uint16_t first = static_cast<uint16_t>((d[0] << 8) | d[1]);
    if (first & 0x8000) {
        if (length < 12) return r;
        FullFrame& f = r.full;
        f.sourceCall = first & 0x7fff;
        uint16_t second = static_cast<uint16_t>((d[2] << 8) | d[3]);
        f.retransmitted = (second & 0x8000) != 0;
        f.destinationCall = second & 0x7fff;
        f.timestamp = (uint32_t(d[4]) << 24) | (uint32_t(d[5]) << 16) | (uint32_t(d[6]) << 8) |
                      uint32_t(d[7]);
        f.outSeq = d[8];
        f.inSeq = d[9];
        f.type = d[10];
        f.subclass = decodeSubclass(d[11]);
        f.payload.assign(reinterpret_cast<const char*>(d + 12), length - 12);
        r.kind = Decoded::Full;
        return r;
    }
    if (first == 0) return r;  // meta frame (trunk or video): not used here
    r.mini.sourceCall = first;
    r.mini.timestamp = static_cast<uint16_t>((d[2] << 8) | d[3]);
    r.mini.payload.assign(reinterpret_cast<const char*>(d + 4), length - 4);
    r.kind = Decoded::Mini;
    return r;
}

} // namespace iax2
