/*
 * Reads and writes BQX terrain tiles, dumps them as text and computes ground texture coordinates.
 * Reading runs read_bin through a Reader, which bounds each size before allocating for it; index
 * groups go through read_object and readIndices into parallel group lists, and every vertex,
 * normal, colour and texture index is checked once the whole tile is in. Writing first checks that
 * the group lists agree, picks version 7 or 10, and sends runs of alike groups through a Writer
 * into a temporary file that replaces the tile. A per-thread account limits what all tiles of one
 * STG read may build.
 */
#include <zentor/io/ZTBinObject.hxx>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zentor/bucket/ZTBucket.hxx>
#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/io/lowlevel.hxx>
#include <zentor/math/ZTConstants.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/structure/reserve_more.hxx>

namespace {

// The values are the type bytes stored in the file, so they cannot be renumbered. The four group
// types must stay next to each other, because read_bin recognises them by the range POINTS to
// TRIANGLE_FANS. An object with a type byte not named here is read past and dropped.
enum ObjectType {
    BOUNDING_SPHERE = 0,
    VERTEX_LIST = 1,
    NORMAL_LIST = 2,
    TEXCOORD_LIST = 3,
    COLOR_LIST = 4,
    VA_FLOAT_LIST = 5,
    VA_INTEGER_LIST = 6,
    POINTS = 9,
    TRIANGLES = 10,
    TRIANGLE_STRIPS = 11,
    TRIANGLE_FANS = 12
};

// Stored in the file as the byte in front of a property. read_object also demands the right size:
// INDEX_TYPES must have 1 byte and VERTEX_ATTRIBUTE_TYPES 4. With another size the property is
// dropped silently and the mask keeps the value it had.
enum PropertyType { MATERIAL = 0, INDEX_TYPES = 1, VERTEX_ATTRIBUTE_TYPES = 2 };

// Applies to reading only: read_object keeps this many bytes of a longer name and discards the
// rest, while write_objects stores a name in full.
constexpr uint32_t MAX_MATERIAL_NAME = 255;

// Reads a little-endian value of the file from any position. The copy through memcpy is needed
// because p is often not aligned for T, as with an index in the middle of a tuple. The bytes 34 12
// give the uint16_t 0x1234 on either kind of machine; a big-endian one swaps them first.
template <typename T>
T load(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    unsigned char* b = reinterpret_cast<unsigned char*>(&v);
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
#endif
    return v;
}

// The counterpart of load: appends the value in little-endian order, so the bytes of a tile don't
// depend on the machine that wrote it.
template <typename T>
void store(std::string& out, T v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    unsigned char* b = reinterpret_cast<unsigned char*>(&v);
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
#endif
    out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// v &= v - 1 clears the lowest set bit, so the loop runs once per set bit: 0x09 becomes 0x08, then
// 0, which gives 2.
int bitCount(uint32_t v)
{
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

// The attribute list selected by attribute mask bit k (lists 0-3 by bits
// 0x001-0x008, lists 4-7 by bits 0x100-0x800).
constexpr uint32_t attributeBit(int list) { return list < 4 ? 1u << list : 0x100u << (list - 4); }

// Used for messages about groups only; every value but the first three group types yields "fan",
// so it must not be asked about list types.
const char* typeName(int type)
{
    switch (type) {
    case POINTS: return "point";
    case TRIANGLES: return "triangle";
    case TRIANGLE_STRIPS: return "strip";
    default: return "fan";
    }
}

[[noreturn]] void malformedTile(const std::string& path, const std::string& what)
{
    throw zt_io_exception("Bad BQX data in " + path + ": " + what, zt_location(path), std::string(),
                          false);
}

// Splits one element into index lists. Bits that select no list still take
// their slot in a tuple; they sit after the lists.
void readIndices(const char* data, uint32_t nbytes, unsigned idxMask, uint32_t attrMask,
                 int indexSize, int_list& vs, int_list& ns, int_list& cs, tci_list& tcs,
                 vai_list& vas)
{
    // An element is a row of tuples with one index per mask bit. With an index mask of 0x09, no
    // attributes and 2-byte indices there are 2 slots and 4 bytes per tuple, so 14 bytes hold 3
    // tuples and the last 2 bytes are ignored. At least one bit must be set, or the division below
    // is by zero; read_object refuses an empty index mask before it calls this.
    const int slots = bitCount(idxMask & 0xFF) + bitCount(attrMask);
    const uint32_t tupleBytes = static_cast<uint32_t>(slots * indexSize);
    const uint32_t count = nbytes / tupleBytes;

    // The order in which lists are entered is the order of the slots within a tuple: vertices,
    // normals, colours, the four texture coordinate lists, then the attribute lists. write_objects
    // enters them in the same order, and the two must change together. Sixteen places are enough,
    // as at most 3 + 4 + 8 = 15 lists can be selected.
    int_list* lists[16];
    int nlists = 0;
    if (idxMask & ZT_IDX_VERTICES) lists[nlists++] = &vs;
    if (idxMask & ZT_IDX_NORMALS) lists[nlists++] = &ns;
    if (idxMask & ZT_IDX_COLORS) lists[nlists++] = &cs;
    for (int k = 0; k < 4; ++k)
        if (idxMask & (ZT_IDX_TEXCOORDS_0 << k)) lists[nlists++] = &tcs[k];
    for (int k = 0; k < 8; ++k)
        if (attrMask & attributeBit(k)) lists[nlists++] = &vas[k];
    // Each list takes its slot of every tuple, in one pass over the tuples.
    for (int i = 0; i < nlists; ++i) {
        // List i starts i slots into the first tuple and then steps a whole tuple at a time. With
        // 2 slots of 2 bytes, list 0 reads the offsets 0, 4, 8 and list 1 the offsets 2, 6, 10.
        int_list& list = *lists[i];
        const std::size_t start = list.size();
        list.resize(start + count);
        int32_t* out = list.data() + start;
        const char* q = data + i * indexSize;
        // 16-bit indices are read as unsigned, so 65535 stays 65535. 32-bit ones are taken as
        // signed and can come out negative, which checkIndices later refuses for the lists it
        // covers.
        if (indexSize == 2)
            for (uint32_t t = 0; t < count; ++t, q += tupleBytes) out[t] = static_cast<int32_t>(load<uint16_t>(q));
        else
            for (uint32_t t = 0; t < count; ++t, q += tupleBytes) out[t] = load<int32_t>(q);
    }
}

} // namespace

// Reads one file; owns the handle and the file descriptor under it.
//
// Every count and byte count is checked, before anything is allocated for
// it, against the most bytes the tile can still hold: the rest of a plain
// file; for a gzip file what its stream can still inflate to (deflate packs
// at most 1032 bytes into one). Neither may go beyond MAX_TILE_BYTES. The
// trailer's length is no bound: a tile cut short or followed by other bytes
// has none, and the check at the end tells those apart.
class ZTBinObject::Reader {
public:
    // The most bytes deflate inflates one byte to.
    static constexpr int64_t MAX_DEFLATE_RATIO = 1032;

    // The file is opened once: zlib reads a duplicate of `raw`, which stays
    // for the file's size and its last bytes.
    Reader(gzFile fd, int raw, const std::string& path)
        : _fd(fd), _rawFd(raw), _path(path), _plain(gzdirect(fd) != 0), _limit(ZTTileBudget::tileLimit())
    {
        // A file that is not a regular one has size 0 here, so its bound is 0 and the first
        // positive count passed to expectRoom is refused. For a gzip file of 1000 bytes the bound
        // is 1,032,000 bytes, unless MAX_TILE_BYTES is smaller; _capped remembers which of the two
        // applies, for the wording of the error.
        const int64_t size = fileSize();
        const int64_t most = _plain ? size : size * MAX_DEFLATE_RATIO;
        _capped = most > MAX_TILE_BYTES;
        _bound = std::min(most, MAX_TILE_BYTES);
    }
    ~Reader()
    {
        // gzclose also closes the duplicate descriptor that zlib reads from, so only the raw one
        // is left to close.
        gzclose(_fd);
        ::close(_rawFd);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Set by read_bin from the header before any count is read; readCount and the index size in
    // read_object depend on it.
    uint16_t version = 0;
    // Group elements of all geometry objects read so far.
    int64_t groupElements = 0;
    // What the tile builds by what was read so far (ZTTileBudget).
    int64_t built = 0;

    // Counts `count` entries of `each` bytes against the tile's budget,
    // before they are read: beyond it the tile is refused.
    void charge(int64_t count, int64_t each)
    {
        // Dividing what is left instead of multiplying the count keeps the comparison from
        // overflowing. With a limit of 100, 40 built and 16 bytes each, 60 / 16 allows 3 entries:
        // 3 bring the sum to 88, 4 are refused. refuse() ends in a throw, so the addition below
        // happens only within the limit. `each` must be positive, as it divides.
        if (count <= 0) return;
        if (count > (_limit - built) / each) ZTTileBudget::refuse(_path, built + count * each);
        built += count * each;
    }

    // Refuses `count` items of at least `itemBytes` bytes each that cannot
    // fit in the bytes the tile can still hold.
    void expectRoom(int64_t count, int64_t itemBytes, const char* what) const
    {
        // A zero or negative count passes, since the loops that run over such a count do nothing.
        // The room is measured in inflated bytes, as gztell gives the position in the inflated
        // stream, and is held at 0 once the position is past the bound. With 1000 bytes left and
        // items of at least 5 bytes, 200 items pass and 201 do not.
        if (count <= 0) return;
        const int64_t room = std::max<int64_t>(_bound - static_cast<int64_t>(gztell(_fd)), 0);
        if (count <= room / itemBytes) return;
        if (_capped)
            malformed(std::to_string(count) + " " + what + " would take the tile beyond the " +
                      std::to_string(MAX_TILE_BYTES) + " bytes a tile may hold");
        malformed(std::to_string(count) + " " + what + " cannot fit in the " + (_plain ? "" : "at most ") +
                  std::to_string(room) + " bytes left");
    }

    // A count: signed 16 bits below version 7, unsigned 16 bits up to 9, then
    // 32 bits (signed for the object count, unsigned for the others).
    int64_t readCount(bool signedWide = false)
    {
        // A negative count is possible here and, with signedWide, from version 10 on. Callers
        // clamp it to 0 where they add it up, and their loops then don't run.
        if (version < 7) {
            int16_t v;
            ztReadShort(_fd, &v);
            return v;
        }
        if (version < 10) {
            uint16_t v;
            ztReadUShort(_fd, &v);
            return v;
        }
        uint32_t v;
        ztReadUInt(_fd, &v);
        return signedWide ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<int64_t>(v);
    }

    unsigned char readByte()
    {
        char c;
        ztReadChar(_fd, &c);
        // The cast gives 0 to 255 even where char is signed; otherwise a type byte of 200 would
        // come out as -56.
        return static_cast<unsigned char>(c);
    }

    uint32_t readUInt()
    {
        uint32_t v;
        ztReadUInt(_fd, &v);
        return v;
    }

    // n bytes into the buffer.
    const char* readBytes(uint32_t n)
    {
        // A count beyond the buffer's own limit is the buffer's error.
        if (n <= ztSimpleBuffer::MAX_SIZE) expectRoom(n, 1, "bytes of a block");
        // The pointer returned is good only until the next readBytes, or until discard runs,
        // because both write into the same buffer and growing it frees the old memory. Whatever is
        // needed from a block must be copied out first.
        _buffer.resize(n);
        ztReadBytes(_fd, static_cast<int>(n), _buffer.get_ptr());
        return _buffer.get_ptr();
    }

    // A byte count followed by that many bytes, into the buffer.
    uint32_t readBlock()
    {
        const uint32_t n = readUInt();
        readBytes(n);
        return n;
    }

    // The byte count of a block whose bytes follow: checked against the
    // room the tile has left before anything is decided about them.
    uint32_t readBlockSize()
    {
        const uint32_t n = readUInt();
        if (n > ztSimpleBuffer::MAX_SIZE) _buffer.resize(n);  // the buffer's own error
        expectRoom(n, 1, "bytes of a block");
        return n;
    }

    // n bytes read and dropped, through a small part of the buffer.
    void discard(uint32_t n)
    {
        // Only raises the buffer's own error for an oversized count; the buffer never grows for
        // bytes that are dropped.
        if (n > ztSimpleBuffer::MAX_SIZE) _buffer.resize(n);
        expectRoom(n, 1, "bytes of a block");
        // The bytes go through the buffer in pieces of at most 32768, so a block of 100000 bytes
        // takes four reads: three full ones and one of 1696. Whatever readBytes left in the buffer
        // is overwritten.
        const uint32_t piece = std::min<uint32_t>(_buffer.get_size(), 32768);
        while (n > 0) {
            const uint32_t now = std::min(n, piece);
            ztReadBytes(_fd, static_cast<int>(now), _buffer.get_ptr());
            n -= now;
        }
    }

    void skipProperties(int64_t count)
    {
        // Each property is a type byte, a byte count and that many bytes. Only group objects use
        // their properties, so for the other objects they are read past to reach the elements.
        for (int64_t i = 0; i < count; ++i) {
            readByte();
            discard(readUInt());
        }
    }

    const char* data() const { return _buffer.get_ptr(); }

    [[noreturn]] void malformed(const std::string& what) const { malformedTile(_path, what); }

    // The size of the file opened (0 when it is not a plain file).
    int64_t fileSize() const
    {
        // Asks the open descriptor rather than the path, so the answer is about the file being
        // read even if another one has since been renamed over it.
        struct stat st;
        return fstat(_rawFd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    }

    // A compressed tile must end with the gzip trailer (its check value and
    // length) and nothing after it: a tile cut short or with bytes appended
    // was not written whole. zlib checks the trailer only when the stream is
    // read to its end, and skips bytes after it; they are found by the
    // trailer's length field, which must close the file. Plain tiles are
    // taken as they are.
    void expectStreamEnd()
    {
        if (gzdirect(_fd)) return;
        char rest[4096];
        int n;
        // Reads past the objects to the end of the stream, because only there does zlib compare
        // the check value. The bytes themselves are dropped.
        while ((n = gzread(_fd, rest, sizeof rest)) > 0) {
        }
        // A stream that ends early is reported as Z_BUF_ERROR and gets a message of its own, ahead
        // of the general test for damage.
        int error = Z_OK;
        gzerror(_fd, &error);
        if (error == Z_BUF_ERROR) malformed("gzip stream ends before its trailer");
        if (n < 0 || error != Z_OK) malformed("gzip stream damaged");

        // The trailer records the length modulo 2^32, so the inflated length is cut to 32 bits
        // before the two are compared.
        const uint32_t length = static_cast<uint32_t>(gztell(_fd));
        unsigned char tail[4] = {0, 0, 0, 0};
        const int64_t size = fileSize();
        // pread leaves the file offset alone, which matters because the raw descriptor and zlib's
        // duplicate share one offset.
        const bool read = size >= 4 && ::pread(_rawFd, tail, 4, static_cast<off_t>(size - 4)) == 4;
        // The field is little-endian: the bytes 10 27 00 00 give 0x2710, a length of 10000. The
        // last byte is widened to uint32_t before the shift, since a value of 128 or more shifted
        // by 24 would not fit a signed int.
        const uint32_t recorded = tail[0] | tail[1] << 8 | tail[2] << 16 | uint32_t(tail[3]) << 24;
        if (!read || recorded != length) malformed("bytes after the end of the gzip stream");
    }

private:
    gzFile _fd;
    int _rawFd;
    std::string _path;
    bool _plain;
    bool _capped = false;  // MAX_TILE_BYTES bounds the tile, not its file
    int64_t _bound = 0;    // the most inflated bytes the tile can hold
    int64_t _limit;        // what the tile may build (ZTTileBudget)
    ztSimpleBuffer _buffer{32768};
};

// Reads one group object: first its properties, which set the material and the layout of the
// tuples, then its elements, each of which becomes one group. The settings hold for the elements
// of this object only and start anew with the next one.
void ZTBinObject::read_object(Reader& in, int type, int64_t nproperties, int64_t nelements,
                              ZTBinGroups& groups)
{
    // The layout when the object brings no INDEX_TYPES property: one index per tuple for points,
    // two for the triangle types.
    unsigned idxMask = type == POINTS ? 0x01 : 0x09;
    uint32_t attrMask = 0;
    std::string material;

    for (int64_t j = 0; j < nproperties; ++j) {
        const unsigned char propType = in.readByte();
        const uint32_t nbytes = in.readUInt();
        if (propType == MATERIAL) {
            // Room is asked for the whole name before any of it is read, so a false byte count is
            // refused at once. A name of 300 bytes has 255 kept and 45 discarded. assign() copies
            // the bytes out of the buffer before discard() overwrites it.
            const uint32_t kept = std::min(nbytes, MAX_MATERIAL_NAME);
            if (nbytes <= ztSimpleBuffer::MAX_SIZE) in.expectRoom(nbytes, 1, "bytes of a block");
            material.assign(in.readBytes(kept), kept);
            in.discard(nbytes - kept);
        } else if (propType == INDEX_TYPES && nbytes == 1) {
            idxMask = in.readByte();
        } else if (propType == VERTEX_ATTRIBUTE_TYPES && nbytes == 4) {
            attrMask = in.readUInt();
        } else {
            in.discard(nbytes);
            if (propType != INDEX_TYPES && propType != VERTEX_ATTRIBUTE_TYPES)
                ZT_LOG(ZT_IO, ZT_ALERT,
                       "Found UNKNOWN property type with nbytes == " << nbytes << " mask is "
                                                                      << idxMask);
        }
    }

    // Also guards the divisions by the tuple size below and in readIndices, which need at least
    // one slot.
    if (idxMask == 0)
        throw zt_exception("object index mask has no bits set", nullptr, zt_location(), true);

    // Summed over all group objects of the tile, so a tile cannot get round the limit by spreading
    // its groups over many objects. Negative counts add nothing.
    in.groupElements += std::max<int64_t>(nelements, 0);
    if (in.groupElements > static_cast<int64_t>(MAX_TILE_GROUPS))
        in.malformed(std::to_string(in.groupElements) + " group elements, more than the " +
                     std::to_string(MAX_TILE_GROUPS) + " a tile may hold");

    const int indexSize = in.version < 10 ? 2 : 4;
    // Each tuple fills an index list for each bit that selects one, and
    // takes its share of what the surface or the lights make of the group.
    const int64_t tupleBytes = int64_t(indexSize) * (bitCount(idxMask & 0xFF) + bitCount(attrMask));
    // The slot count in tupleBytes takes in every mask bit, since each one occupies bytes in the
    // file. Only the bits that fill a list are counted here, because only those cost memory: 7 in
    // the index mask and 8 in the attribute mask.
    int lists = bitCount(idxMask & 0x7F);
    for (int k = 0; k < 8; ++k) lists += (attrMask & attributeBit(k)) ? 1 : 0;
    // What one tuple contributes to the result. Three tuples make one separate triangle, hence a
    // third of its cost each. In a strip or fan every tuple after the first two adds a triangle,
    // so 10 tuples make 8 triangles and are charged as 10.
    const int64_t made = type == POINTS      ? ZTTileBudget::POINT_BYTES
                         : type == TRIANGLES ? ZTTileBudget::TRIANGLE_BYTES / 3
                                             : ZTTileBudget::TRIANGLE_BYTES;
    for (int64_t j = 0; j < nelements; ++j) {
        // The order matters: the size is checked against the room left, then the group and its
        // tuples are charged, and only then are the bytes read and the lists built. A tile over
        // its budget is thus refused before the memory for this element is taken.
        const uint32_t nbytes = in.readBlockSize();
        in.charge(1, ZTTileBudget::GROUP_BYTES);
        in.charge(nbytes / tupleBytes, 4 * lists + made);
        in.readBytes(nbytes);
        int_list vs, ns, cs;
        tci_list tcs;
        vai_list vas;
        readIndices(in.data(), nbytes, idxMask, attrMask, indexSize, vs, ns, cs, tcs, vas);
        // A triangle of three tuples with a repeated vertex has no area.
        if ((idxMask & ZT_IDX_VERTICES) && vs.size() == 3 &&
            (vs[0] == vs[1] || vs[1] == vs[2] || vs[2] == vs[0]))
            vs.clear();
        // Drops the whole element, so later group numbers count kept groups, not elements of the
        // file. What was charged for it stays charged.
        if (vs.empty()) continue;
        // All six lists get an entry for every kept group, even an empty one, so that the same
        // position in each list means the same group.
        groups.vertices.push_back(std::move(vs));
        groups.normals.push_back(std::move(ns));
        groups.colors.push_back(std::move(cs));
        groups.texcoords.push_back(std::move(tcs));
        groups.attributes.push_back(std::move(vas));
        groups.materials.push_back(material);
    }
}

namespace {

// Every index must name an entry of its list.
void checkIndices(const std::string& path, int type, const ZTBinGroups& g, std::size_t nodes,
                  std::size_t normals, std::size_t colors, std::size_t texcoords)
{
    // The slow search for the first bad index, made only to name it in the message. malformedTile
    // throws, so nothing after it runs.
    auto check = [&](const int_list& list, std::size_t size, const char* what, std::size_t group) {
        for (int32_t index : list)
            if (index < 0 || static_cast<std::size_t>(index) >= size) {
                std::ostringstream msg;
                msg << typeName(type) << " group " << group << ": " << what << " index " << index
                    << " outside the " << size << " entries of its list";
                malformedTile(path, msg.str());
            }
    };
    for (std::size_t i = 0; i < g.size(); ++i) {
        // The quick test settles nearly all the work: it looks at whole lists at a time, and only
        // a group that fails it is searched index by index.
        bool fine = ztIndicesBelow(g.vertices[i], nodes) && ztIndicesBelow(g.normals[i], normals) &&
                    ztIndicesBelow(g.colors[i], colors);
        for (const int_list& tc : g.texcoords[i]) fine = fine && ztIndicesBelow(tc, texcoords);
        if (fine) continue;
        check(g.vertices[i], nodes, "vertex", i);
        check(g.normals[i], normals, "normal", i);
        check(g.colors[i], colors, "colour", i);
        for (const int_list& tc : g.texcoords[i]) check(tc, texcoords, "texture coordinate", i);
    }
}

} // namespace

// --- ZTTileBudget --------------------------------------------------------------

namespace {

// The account of the outermost STG read running on this thread.
struct TileAccount {
    // True while an Account exists on this thread. Without one, each tile has the plain TILE_BYTES
    // limit and charge() does nothing.
    bool open = false;
    std::string name;
    // The bytes added through ZTTileBudget::charge since the account was opened.
    int64_t used = 0;
};
// One account for each thread, so that STG reads on different threads don't count against each
// other. An Account must therefore end on the thread that created it.
thread_local TileAccount t_account;

// Rounds up, so that a small amount does not read as 0: 1 byte gives "1 MiB" and 1048577 bytes
// give "2 MiB".
std::string mebibytes(int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

} // namespace

// Only the first Account on a thread opens the account. One created while it is open, as when one
// STG read leads to another, changes nothing, so the nested read's tiles count towards the outer
// file and its name.
ZTTileBudget::Account::Account(const std::string& name) : _outermost(!t_account.open)
{
    if (!_outermost) return;
    t_account.open = true;
    t_account.name = name;
    t_account.used = 0;
}

ZTTileBudget::Account::~Account()
{
    // A nested Account leaves the sum alone; clearing it here would hand the outer read a fresh
    // budget halfway through.
    if (_outermost) t_account = TileAccount();
}

// The smaller of one tile's limit and what the account has left, never below 0. If a tile could
// build 30 and an index 100, with 80 used, the next tile would get 20. Reader takes this value
// once, when it is constructed, so later charges to the account don't move the limit of a tile
// being read.
int64_t ZTTileBudget::tileLimit()
{
    if (!t_account.open) return TILE_BYTES;
    return std::max<int64_t>(std::min(TILE_BYTES, INDEX_BYTES - t_account.used), 0);
}

// Negative amounts are ignored, so a charge never gives budget back.
void ZTTileBudget::charge(int64_t bytes)
{
    if (t_account.open) t_account.used += std::max<int64_t>(bytes, 0);
}

// Always throws, and Reader::charge relies on that. The condition is the one by which tileLimit
// picks the smaller limit, so the message names the limit that was in force: the rest of the
// index's budget or the limit for a single tile.
void ZTTileBudget::refuse(const std::string& path, int64_t bytes)
{
    std::string why;
    if (t_account.open && INDEX_BYTES - t_account.used < TILE_BYTES)
        why = "with the tiles read before it for " + t_account.name + ", which build " +
              mebibytes(t_account.used) + ", it would take them beyond the " + mebibytes(INDEX_BYTES) +
              " the tiles of one STG file may build";
    else
        why = "it would build at least " + mebibytes(bytes) + ", more than the " + mebibytes(TILE_BYTES) +
              " one tile may build";
    const std::string message = "Terrain tile " + path + " refused: " + why;
    ZT_LOG_REFUSAL(ZT_TERRAIN, path, message);
    throw zt_io_exception(message, zt_location(path), std::string(), false);
}

// --- ztSimpleBuffer ----------------------------------------------------------

ztSimpleBuffer::ztSimpleBuffer(uint32_t capacity) { resize(capacity); }

// Makes room for at least n bytes and does not keep the old contents when it grows. Capacities
// double, starting from 16: a request for 100 gives 128. A smaller request leaves the buffer as it
// is.
void ztSimpleBuffer::resize(uint32_t n)
{
    if (n > MAX_SIZE)
        throw zt_io_exception("ztSimpleBuffer::resize: requested size exceeds maximum", nullptr,
                              true);
    // The test of _data matters after a failed allocation: the old block is already freed then,
    // while _capacity still has its former value.
    if (_capacity >= n && _data) return;
    uint32_t capacity = _capacity == 0 ? 16 : _capacity;
    while (capacity < n) capacity *= 2;
    // Frees the old block before allocating the new one, so that the two are never held at the
    // same time.
    _data.reset();
    _data.reset(new char[capacity]);
    _capacity = capacity;
}

// --- groups ------------------------------------------------------------------

void ZTBinGroups::clear()
{
    vertices.clear();
    normals.clear();
    colors.clear();
    texcoords.clear();
    attributes.clear();
    materials.clear();
}

// Whether all indices lie in 0 to size - 1. For {0, 5, -1} and a size of 6 the -1 reads as
// 4294967295, so the answer is false. An empty list passes with any size, while a size of 0 fails
// every list that has an index.
bool ztIndicesBelow(const int_list& list, std::size_t size)
{
    // Read as unsigned, a negative index is 2^31 or more, and no index is
    // beyond 2^31 - 1: one comparison of the largest tells. Eight running
    // maxima at a time make a loop the compiler turns into vector code.
    const uint32_t bound = static_cast<uint32_t>(std::min<std::size_t>(size, std::size_t(1) << 31));
    // The first loop takes the indices in blocks of eight, the last one the up to seven left over;
    // 20 indices are two blocks and four single ones.
    const int32_t* p = list.data();
    const std::size_t n = list.size();
    uint32_t most[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j) most[j] = std::max(most[j], static_cast<uint32_t>(p[i + j]));
    uint32_t largest = 0;
    for (uint32_t m : most) largest = std::max(largest, m);
    for (; i < n; ++i) largest = std::max(largest, static_cast<uint32_t>(p[i]));
    return n == 0 || largest < bound;
}

// A run is a stretch of neighbouring groups with the same material, so a material that returns
// later counts again: grass, grass, road, grass gives 3.
std::size_t ztCountMaterialRuns(const string_list& materials)
{
    std::size_t runs = 0;
    for (std::size_t i = 0; i < materials.size(); ++i)
        if (i == 0 || materials[i] != materials[i - 1]) ++runs;
    return runs;
}

// The length in groups of the longest such stretch: 2 for grass, grass, road, grass, and 0 for an
// empty list.
std::size_t ztLongestMaterialRun(const string_list& materials)
{
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i < materials.size(); ++i) {
        run = (i > 0 && materials[i] == materials[i - 1]) ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Adds no texture or attribute entry, which inconsistency() accepts as long as those two lists
// stay empty altogether. Nothing is checked here; lists of unequal length come to light only in
// write_bin_file.
bool ZTBinObject::add_point_group(const ZTBinPointGroup& g)
{
    pts.materials.push_back(g.material);
    pts.vertices.push_back(g.vertices);
    pts.normals.push_back(g.normals);
    pts.colors.push_back(g.colors);
    return true;
}

// Adds one entry to each of the six lists, which keeps them parallel. The lengths of the group's
// own lists are not compared until write_bin_file.
bool ZTBinObject::add_triangle_group(const ZTBinTriangleGroup& g)
{
    tris.materials.push_back(g.material);
    tris.vertices.push_back(g.vertices);
    tris.normals.push_back(g.normals);
    tris.colors.push_back(g.colors);
    tris.texcoords.push_back(g.texcoords);
    tris.attributes.push_back(g.attributes);
    return true;
}

// Leaves version and creation_time as they are; read_bin sets version from the header afterwards.
void ZTBinObject::clear()
{
    gbs_center = ZTVec3<double>();
    gbs_radius = 0.0f;
    build_bytes = 0;
    nodes.clear();
    normals.clear();
    texcoords.clear();
    colors.clear();
    attr_floats.clear();
    attr_ints.clear();
    pts.clear();
    tris.clear();
    strps.clear();
    fns.clear();
}

// --- reading -------------------------------------------------------------------

bool ZTBinObject::read_bin(const ZTPath& file)
{
    // A tile is read with the per-thread flag cleared, all of the read
    // (its error-report context too).
    const ZTThreadFlagGuard threadFlag;
    clear();
    const std::string& path = file.utf8Str();
    zentor::ErrorReportContext errorContext("bqx", path);

    // The file, else the file with ".gz" added, opened once for zlib and
    // for the checks of its size and end.
    ZTPath opened = file;
    int raw = ::open(file.utf8Str().c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        opened.concat(".gz");
        raw = ::open(opened.utf8Str().c_str(), O_RDONLY | O_CLOEXEC);
    }
    // zlib gets a descriptor of its own, since gzclose will close it. On success the gzFile owns
    // the duplicate; when gzdopen fails it is still ours and is closed below along with the raw
    // one.
    const int forZlib = raw < 0 ? -1 : fcntl(raw, F_DUPFD_CLOEXEC, 0);
    gzFile fd = forZlib < 0 ? nullptr : gzdopen(forZlib, "rb");
    if (!fd) {
        if (forZlib >= 0) ::close(forZlib);
        if (raw >= 0) ::close(raw);
        throw zt_io_exception("Error opening for reading (and .gz)", zt_location(path),
                              std::string(), false);
    }
    // Must come before the Reader is constructed: its gzdirect call already makes zlib read the
    // start of the file, and after that the buffer size can no longer be set.
    gzbuffer(fd, 1 << 16);
    ztSetReadErrorPath(file);
    Reader in(fd, raw, path);

    // The upper two bytes are the letters 'Z' and 'T', the lower two the version: 0x5A540007 is
    // version 7. No version is refused; it only selects the width of counts and indices.
    const uint32_t header = in.readUInt();
    if ((header >> 24) != 'Z' || ((header >> 16) & 0xFF) != 'T')
        throw zt_io_exception("Bad BQX magic/version", zt_location(path), std::string(), false);
    version = static_cast<uint16_t>(header & 0xFFFF);
    in.version = version;
    in.readUInt();  // creation time

    const int64_t nobjects = in.readCount(true);
    ZT_LOG(ZT_IO, ZT_DEBUG, "ZTBinObject::read_bin Total objects to read = " << nobjects);
    // An object is at least its type byte and two counts; a property at
    // least its type byte and byte count; an element at least its byte count.
    const int countBytes = version < 10 ? 2 : 4;
    // That makes 5 bytes per object with 16-bit counts and 9 with 32-bit counts.
    in.expectRoom(nobjects, 1 + 2 * countBytes, "objects");

    for (int64_t i = 0; i < nobjects; ++i) {
        const int type = in.readByte();
        const int64_t nproperties = in.readCount();
        const int64_t nelements = in.readCount();
        ZT_LOG(ZT_IO, ZT_DEBUG,
               "ZTBinObject::read_bin object " << i << " = " << type << " props = " << nproperties
                                               << " elements = " << nelements);
        // Both counts are tested together before either is used: 2 properties and 3 elements need
        // at least 2 * 5 + 3 * 4 = 22 bytes. Negative counts are taken as 0, so that one cannot
        // offset the other.
        in.expectRoom(std::max<int64_t>(nproperties, 0) * 5 + std::max<int64_t>(nelements, 0) * 4, 1,
                      "bytes of properties and elements");

        if (type >= POINTS && type <= TRIANGLE_FANS) {
            ZTBinGroups& groups = type == POINTS      ? pts
                                  : type == TRIANGLES ? tris
                                  : type == TRIANGLE_STRIPS ? strps
                                                            : fns;
            read_object(in, type, nproperties, nelements, groups);
            continue;
        }

        in.skipProperties(nproperties);
        // Elements of list objects append, so a tile may spread its vertices over several blocks
        // or objects. For the bounding sphere the last one read counts. Bytes at the end of a
        // block too few for a whole entry are ignored.
        for (int64_t j = 0; j < nelements; ++j) {
            const uint32_t nbytes = in.readBlockSize();
            // The lists are charged what they and their use build before
            // their bytes are read; the bytes of other objects are dropped.
            switch (type) {
            case BOUNDING_SPHERE: break;
            case VERTEX_LIST: in.charge(nbytes / 12, ZTTileBudget::VERTEX_BYTES); break;
            case NORMAL_LIST: in.charge(nbytes / 3, ZTTileBudget::NORMAL_BYTES); break;
            case TEXCOORD_LIST: in.charge(nbytes / 8, ZTTileBudget::TEXCOORD_BYTES); break;
            case COLOR_LIST: in.charge(nbytes / 16, ZTTileBudget::COLOR_BYTES); break;
            case VA_FLOAT_LIST:
            case VA_INTEGER_LIST: in.charge(nbytes / 4, ZTTileBudget::ATTRIBUTE_BYTES); break;
            // The continue belongs to the loop over the elements: the bytes are already gone, so
            // the read and the second switch below must be skipped.
            default: in.discard(nbytes); continue;
            }
            // A sphere is three doubles and a float, 28 bytes. Reading no more than that keeps an
            // overlong block out of the buffer; a shorter one is refused below before anything is
            // loaded from it.
            const char* p = in.readBytes(type == BOUNDING_SPHERE ? std::min<uint32_t>(nbytes, 28) : nbytes);
            switch (type) {
            case BOUNDING_SPHERE:
                if (nbytes < 28) in.malformed("bounding sphere of " + std::to_string(nbytes) + " bytes");
                gbs_center = ZTVec3<double>(load<double>(p), load<double>(p + 8), load<double>(p + 16));
                gbs_radius = load<float>(p + 24);
                // Comes after the loads, because discard() overwrites the bytes p points at.
                in.discard(nbytes - 28);
                break;
            case VERTEX_LIST:
                ztReserveMore(nodes, nbytes / 12);
                for (uint32_t k = 0; k + 12 <= nbytes; k += 12)
                    nodes.emplace_back(load<float>(p + k), load<float>(p + k + 4), load<float>(p + k + 8));
                break;
            case NORMAL_LIST:
                ztReserveMore(normals, nbytes / 3);
                // A byte maps 0 to -1 and 255 to 1. No byte gives exactly 0 (127 gives about
                // -0.004, 128 about 0.004), so the vector is scaled back to length 1. The
                // comparison keeps the division from a length of zero.
                for (uint32_t k = 0; k + 3 <= nbytes; k += 3) {
                    ZTVec3<float> n;
                    for (int c = 0; c < 3; ++c)
                        n[c] = static_cast<unsigned char>(p[k + c]) / 127.5f - 1.0f;
                    const float len = norm(n);
                    normals.push_back(len <= 1.1754944e-38f ? ZTVec3<float>() : n / len);
                }
                break;
            case TEXCOORD_LIST:
                ztReserveMore(texcoords, nbytes / 8);
                for (uint32_t k = 0; k + 8 <= nbytes; k += 8)
                    texcoords.emplace_back(load<float>(p + k), load<float>(p + k + 4));
                break;
            case COLOR_LIST:
                ztReserveMore(colors, nbytes / 16);
                for (uint32_t k = 0; k + 16 <= nbytes; k += 16)
                    colors.emplace_back(load<float>(p + k), load<float>(p + k + 4),
                                        load<float>(p + k + 8), load<float>(p + k + 12));
                break;
            case VA_FLOAT_LIST:
                ztReserveMore(attr_floats, nbytes / 4);
                for (uint32_t k = 0; k + 4 <= nbytes; k += 4) attr_floats.push_back(load<float>(p + k));
                break;
            case VA_INTEGER_LIST:
                ztReserveMore(attr_ints, nbytes / 4);
                for (uint32_t k = 0; k + 4 <= nbytes; k += 4) attr_ints.push_back(load<int32_t>(p + k));
                break;
            default:
                break;  // unknown object types are skipped
            }
        }
    }

    // Done before the indices are checked, so that a damaged stream is reported as damage and not
    // as a bad index.
    in.expectStreamEnd();
    // Recorded only: reading a tile does not add to the thread's account, which grows through
    // ZTTileBudget::charge alone.
    build_bytes = in.built;

    // The indices can be checked only now, since a group object may stand in the file before the
    // lists it refers to.
    checkIndices(path, POINTS, pts, nodes.size(), normals.size(), colors.size(), texcoords.size());
    checkIndices(path, TRIANGLES, tris, nodes.size(), normals.size(), colors.size(), texcoords.size());
    checkIndices(path, TRIANGLE_STRIPS, strps, nodes.size(), normals.size(), colors.size(), texcoords.size());
    checkIndices(path, TRIANGLE_FANS, fns, nodes.size(), normals.size(), colors.size(), texcoords.size());
    return true;
}

// --- writing -------------------------------------------------------------------

namespace {

// The index and attribute masks of one group: the lists it carries.
void groupMasks(const ZTBinGroups& g, std::size_t i, unsigned& idxMask, uint32_t& attrMask)
{
    // The size tests are needed because the texture and attribute lists may be missing altogether,
    // as for groups from add_point_group.
    idxMask = 0;
    attrMask = 0;
    if (!g.vertices[i].empty()) idxMask |= ZT_IDX_VERTICES;
    if (i < g.normals.size() && !g.normals[i].empty()) idxMask |= ZT_IDX_NORMALS;
    if (i < g.colors.size() && !g.colors[i].empty()) idxMask |= ZT_IDX_COLORS;
    if (i < g.texcoords.size())
        for (int k = 0; k < 4; ++k)
            if (!g.texcoords[i][k].empty()) idxMask |= ZT_IDX_TEXCOORDS_0 << k;
    if (i < g.attributes.size())
        for (int k = 0; k < 8; ++k)
            if (!g.attributes[i][k].empty()) attrMask |= attributeBit(k);
}

// The end of the run starting at i: equal materials and, so that every
// object describes its groups truthfully, equal lists.
std::size_t runEnd(const ZTBinGroups& g, std::size_t i)
{
    // For three groups of one material of which only the third has normals, the runs are groups 0
    // to 1 and group 2. i must name a group. The result is always greater than i, which is what
    // moves the callers' loops forward.
    unsigned idx0, idx;
    uint32_t attr0, attr;
    groupMasks(g, i, idx0, attr0);
    std::size_t end = i + 1;
    for (; end < g.size() && g.materials[end] == g.materials[i]; ++end) {
        groupMasks(g, end, idx, attr);
        if (idx != idx0 || attr != attr0) break;
    }
    return end;
}

// What write_bin_file needs to choose the version: the number of runs, each of which becomes one
// object, the groups in the longest run, and the largest index.
struct RunStats {
    std::size_t runs = 0, longest = 0;
    int64_t maxIndex = 0;
};

RunStats runStats(const ZTBinGroups& g)
{
    RunStats s;
    for (std::size_t i = 0; i < g.size();) {
        const std::size_t end = runEnd(g, i);
        ++s.runs;
        s.longest = std::max(s.longest, end - i);
        i = end;
    }
    // A negative index cannot be written in 16 bits either.
    auto scan = [&](const int_list& l) {
        for (int32_t v : l) s.maxIndex = std::max<int64_t>(s.maxIndex, v < 0 ? INT64_MAX : v);
    };
    for (std::size_t i = 0; i < g.size(); ++i) {
        scan(g.vertices[i]);
        if (i < g.normals.size()) scan(g.normals[i]);
        if (i < g.colors.size()) scan(g.colors[i]);
        if (i < g.texcoords.size())
            for (const int_list& l : g.texcoords[i]) scan(l);
        if (i < g.attributes.size())
            for (const int_list& l : g.attributes[i]) scan(l);
    }
    return s;
}

// The parallel lists agree: one entry per group, and every list a group
// carries is as long as its vertex list. Empty when they do, else what is
// wrong.
std::string inconsistency(int type, const ZTBinGroups& g)
{
    const std::size_t n = g.size();
    auto fail = [&](std::size_t group, const char* what) {
        std::ostringstream text;
        text << typeName(type) << " group " << group << ": " << what;
        return text.str();
    };
    // Compared first, because the loop below uses one position for all lists. Texture and
    // attribute lists may be empty as a whole. The number in this message is the count of vertex
    // lists, not a particular group.
    if (g.normals.size() != n || g.colors.size() != n || g.materials.size() != n ||
        (!g.texcoords.empty() && g.texcoords.size() != n) ||
        (!g.attributes.empty() && g.attributes.size() != n))
        return fail(n, "the group lists differ in length");
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t v = g.vertices[i].size();
        // An empty list means that the group does not carry it. Any other must match the vertex
        // list, since write_objects takes entry j from every list for each vertex j.
        auto bad = [v](const int_list& l) { return !l.empty() && l.size() != v; };
        if (bad(g.normals[i]) || bad(g.colors[i])) return fail(i, "an index list differs in length");
        if (!g.texcoords.empty())
            for (const int_list& l : g.texcoords[i])
                if (bad(l)) return fail(i, "a texture index list differs in length");
        if (!g.attributes.empty())
            for (const int_list& l : g.attributes[i])
                if (bad(l)) return fail(i, "an attribute index list differs in length");
    }
    return std::string();
}

} // namespace

// Puts the parts of an object into the file in the form Reader expects. It does not own the
// gzFile, which write_bin_file closes, and it knows only the two versions written here: 7 with
// 16-bit counts and 10 with 32-bit ones.
class ZTBinObject::Writer {
public:
    Writer(gzFile file, uint16_t v) : fd(file), version(v) {}

    // Version 7 keeps the lower 16 bits only; write_bin_file has chosen version 10 beforehand if a
    // count would not fit.
    void count(uint32_t v)
    {
        if (version == 7)
            ztWriteUShort(fd, static_cast<uint16_t>(v));
        else
            ztWriteUInt(fd, v);
    }

    void header(int type, uint32_t nproperties, uint32_t nelements)
    {
        ztWriteChar(fd, static_cast<char>(type));
        count(nproperties);
        count(nelements);
    }

    // The byte count takes 32 bits in both versions, unlike the counts in header().
    void block(const std::string& bytes)
    {
        ztWriteUInt(fd, static_cast<uint32_t>(bytes.size()));
        ztWriteBytes(fd, static_cast<int>(bytes.size()), bytes.data());
    }

    gzFile fd;
    uint16_t version;
};

// Writes one object per run, as material and masks are stored once for a whole object.
// inconsistency() must have passed before, since the lists are indexed here without further
// checks.
void ZTBinObject::write_objects(Writer& out, int type, const ZTBinGroups& g)
{
    const int indexSize = out.version == 7 ? 2 : 4;
    std::string element;
    for (std::size_t start = 0; start < g.size();) {
        const std::size_t end = runEnd(g, start);
        unsigned idxMask;
        uint32_t attrMask;
        groupMasks(g, start, idxMask, attrMask);
        const std::string& material = g.materials[start];
        if (idxMask == 0)
            ZT_LOG(ZT_IO, ZT_ALERT,
                   "ZTBinObject::write_objects: object with material:" << material
                                                                        << "has no indices set");

        // The number must match the properties written below: the material and the index mask,
        // plus the attribute mask only if a group of the run has attributes.
        out.header(type, attrMask ? 3 : 2, static_cast<uint32_t>(end - start));
        ztWriteChar(out.fd, MATERIAL);
        out.block(material);
        ztWriteChar(out.fd, INDEX_TYPES);
        ztWriteUInt(out.fd, 1);
        ztWriteChar(out.fd, static_cast<char>(idxMask));
        if (attrMask) {
            ztWriteChar(out.fd, VERTEX_ATTRIBUTE_TYPES);
            ztWriteUInt(out.fd, 4);
            ztWriteUInt(out.fd, attrMask);
        }

        for (std::size_t i = start; i < end; ++i) {
            const int_list* lists[16];
            int nlists = 0;
            // Entered without a test of the mask. If the vertex list is empty, inconsistency() has
            // made sure that the group's other lists are empty too, so no tuple is written.
            lists[nlists++] = &g.vertices[i];
            if (idxMask & ZT_IDX_NORMALS) lists[nlists++] = &g.normals[i];
            if (idxMask & ZT_IDX_COLORS) lists[nlists++] = &g.colors[i];
            for (int k = 0; k < 4; ++k)
                if (idxMask & (ZT_IDX_TEXCOORDS_0 << k)) lists[nlists++] = &g.texcoords[i][k];
            for (int k = 0; k < 8; ++k)
                if (attrMask & attributeBit(k)) lists[nlists++] = &g.attributes[i][k];
            const std::size_t v = g.vertices[i].size();
            // Three vertices with texture indices in version 7 take 3 * 2 * 2 = 12 bytes. The
            // product is formed in a wide type so that it can be compared with the limit before
            // anything is allocated. The throw below ends in write_bin_file, which removes the
            // temporary file and returns false.
            const unsigned long long nbytes =
                static_cast<unsigned long long>(v) *
                (bitCount(idxMask) + bitCount(attrMask)) * indexSize;
            if (nbytes > ztSimpleBuffer::MAX_SIZE)
                throw zt_io_exception("ZTBinObject::write_objects: group too large", nullptr, false);
            element.clear();
            element.reserve(static_cast<std::size_t>(nbytes));
            // Tuple by tuple, not list by list: v0 t0 v1 t1 v2 t2 for a textured triangle.
            // readIndices takes the lists apart again by this layout.
            for (std::size_t j = 0; j < v; ++j)
                for (int l = 0; l < nlists; ++l) {
                    const int32_t index = (*lists[l])[j];
                    if (indexSize == 2)
                        store(element, static_cast<uint16_t>(index));
                    else
                        store(element, static_cast<uint32_t>(index));
                }
            out.block(element);
        }
        start = end;
    }
}


// Returns false and logs or prints the reason on the failures handled here. The member `version`
// is set to the version chosen, and keeps that value even if the writing then fails.
bool ZTBinObject::write_bin_file(const ZTPath& file)
{
    const std::string& path = file.utf8Str();
    const ZTBinGroups* all[4] = {&pts, &tris, &strps, &fns};
    const int types[4] = {POINTS, TRIANGLES, TRIANGLE_STRIPS, TRIANGLE_FANS};
    // Checked before a directory or file is created, so groups that don't agree leave the disk
    // untouched.
    for (int t = 0; t < 4; ++t) {
        const std::string problem = inconsistency(types[t], *all[t]);
        if (!problem.empty()) {
            ZT_LOG(ZT_IO, ZT_ALERT, "ZTBinObject::write_bin_file: " << path << ": " << problem);
            return false;
        }
    }

    ZTPath(file).create_dir(0755);
    // The tile is written to a temporary file beside it and renamed over it
    // when complete, so a failed write (a full disk) leaves the old tile as it
    // was and no half-written one. Unique per process and call.
    static std::atomic<unsigned> serial{0};
    ZTPath temporary(path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    gzFile fd = ztOpenGz(temporary, "wb9");
    if (!fd) {
        std::cout << "ERROR: opening " << path << " for writing!" << std::endl;
        return false;
    }

    ZT_LOG(ZT_IO, ZT_DEBUG, "points size = " << pts.size() << "  pt_materials = " << pts.materials.size());
    ZT_LOG(ZT_IO, ZT_DEBUG, "triangles size = " << tris.size() << "  tri_materials = " << tris.materials.size());
    ZT_LOG(ZT_IO, ZT_DEBUG, "strips size = " << strps.size() << "  strip_materials = " << strps.materials.size());
    ZT_LOG(ZT_IO, ZT_DEBUG, "fans size = " << fns.size() << "  fan_materials = " << fns.materials.size());
    ZT_LOG(ZT_IO, ZT_DEBUG, "nodes = " << nodes.size());
    ZT_LOG(ZT_IO, ZT_DEBUG, "colors = " << colors.size());
    ZT_LOG(ZT_IO, ZT_DEBUG, "normals = " << normals.size());
    ZT_LOG(ZT_IO, ZT_DEBUG, "tex coords = " << texcoords.size());

    // Version 7 holds counts and indices in 16 bits; anything wider, or an
    // object count beyond 16 bits, takes version 10 rather than being cut.
    std::size_t runs = 0, longest = 0;
    int64_t maxIndex = 0;
    for (const ZTBinGroups* g : all) {
        const RunStats s = runStats(*g);
        runs += s.runs;
        longest = std::max(longest, s.longest);
        maxIndex = std::max(maxIndex, s.maxIndex);
    }
    // The five objects written in any case are the sphere, vertices, colours, normals and texture
    // coordinates; each run of groups adds one.
    const std::size_t nobjects = 5 + runs;
    // A run of more than 32766 groups takes version 10 although a 16-bit count could still hold
    // it. An index of 65535 fits version 7, but a list of 65535 nodes, normals or texture
    // coordinates already doesn't qualify.
    const bool wide = nodes.size() >= 65535 || normals.size() >= 65535 ||
                      texcoords.size() >= 65535 || longest > 32766 || maxIndex > 65535 ||
                      nobjects > 65535;
    version = wide ? 10 : 7;

    try {
        Writer out(fd, version);
        ztWriteUInt(fd, 0x5A540000u + version);
        // A creation_time of 0 stands for the time of writing.
        ztWriteLong(fd, creation_time ? creation_time : static_cast<int32_t>(std::time(nullptr)));
        ZT_LOG(ZT_IO, ZT_DEBUG, "total top level objects = " << nobjects);
        if (version == 7)
            ztWriteUShort(fd, static_cast<uint16_t>(nobjects));
        else
            ztWriteInt(fd, static_cast<int32_t>(nobjects));

        std::string bytes;
        // Properties 0, elements 1: each of the five fixed objects is a single block, written even
        // when its list is empty.
        out.header(BOUNDING_SPHERE, 0, 1);
        store(bytes, gbs_center.x());
        store(bytes, gbs_center.y());
        store(bytes, gbs_center.z());
        store(bytes, gbs_radius);
        out.block(bytes);

        out.header(VERTEX_LIST, 0, 1);
        bytes.clear();
        bytes.reserve(nodes.size() * 12);
        for (const ZTVec3<double>& n : nodes) {
            // The difference is taken in double and only then cut to float. At 6,378,137 m a float
            // moves in steps of half a metre, while an offset of a few hundred metres keeps well
            // under a millimetre. The nodes must be absolute positions here; read_bin stores the
            // offsets as they are in the file, without adding the centre.
            const ZTVec3<double> p = n - gbs_center;
            for (int c = 0; c < 3; ++c) store(bytes, static_cast<float>(p[c]));
        }
        out.block(bytes);

        out.header(COLOR_LIST, 0, 1);
        bytes.clear();
        for (const ZTVec4<float>& c : colors)
            for (int k = 0; k < 4; ++k) store(bytes, c[k]);
        out.block(bytes);

        out.header(NORMAL_LIST, 0, 1);
        bytes.clear();
        // Maps -1 to 0, 0 to 127 and 1 to 255, cutting off the fraction. Components must lie
        // within -1 to 1 to fit the byte.
        for (const ZTVec3<float>& n : normals)
            for (int k = 0; k < 3; ++k)
                bytes += static_cast<char>(static_cast<int>((n[k] + 1.0) * 127.5));
        out.block(bytes);

        out.header(TEXCOORD_LIST, 0, 1);
        bytes.clear();
        for (const ZTVec2<float>& t : texcoords) {
            store(bytes, t.x());
            store(bytes, t.y());
        }
        out.block(bytes);

        for (int t = 0; t < 4; ++t) write_objects(out, types[t], *all[t]);
    } catch (const std::exception& e) {
        ZT_LOG(ZT_IO, ZT_ALERT, "ZTBinObject::write_bin_file: " << path << ": " << e.what());
        gzclose(fd);
        temporary.remove();
        return false;
    }
    // gzclose writes out what zlib still holds, so a full disk may show only here. The rename has
    // to wait for its result.
    if (gzclose(fd) != Z_OK) {
        ZT_LOG(ZT_IO, ZT_ALERT, "ZTBinObject::write_bin_file: " << path << ": cannot write the tile");
        temporary.remove();
        return false;
    }
    if (!temporary.rename(file)) {
        ZT_LOG(ZT_IO, ZT_ALERT, "ZTBinObject::write_bin_file: " << path << ": cannot replace the tile");
        temporary.remove();
        return false;
    }
    return true;
}

// The tile goes to the bucket's directory below base, as name with ".gz" added. The error handling
// is that of write_bin_file.
bool ZTBinObject::write_bin(const std::string& base, const std::string& name, const ZTBucket& b)
{
    return write_bin_file(ZTPath(base + "/" + b.base_path() + "/" + name + ".gz"));
}

// --- text dump -----------------------------------------------------------------

namespace {

// The sphere of one run's vertices, grown point by point.
void runSphere(const std::vector<ZTVec3<double>>& nodes, const group_list& groups, std::size_t begin,
               std::size_t end, ZTVec3<double>& center, double& radius)
{
    // With points at 0, 10 and 20 on a line: the first gives centre 0 and radius 0; the second, 10
    // away, gives radius 5 and centre 5; the third, 15 away, gives radius 10 and centre 10. The
    // sphere covers the points seen so far, but depends on their order and need not be the
    // smallest. A radius of -1 remains if there was no usable point.
    center = ZTVec3<double>();
    radius = -1.0;
    for (std::size_t i = begin; i < end; ++i)
        for (int32_t index : groups[i]) {
            // The text dump does not check indices beforehand, so those outside the nodes are
            // passed over here.
            if (index < 0 || static_cast<std::size_t>(index) >= nodes.size()) continue;
            const ZTVec3<double>& p = nodes[static_cast<std::size_t>(index)];
            if (radius < 0) {
                center = p;
                radius = 0;
                continue;
            }
            const double d2 = distSqr(p, center);
            if (d2 > radius * radius) {
                const double d = std::sqrt(d2);
                const double r = (d + radius) / 2;
                // Moves the centre towards p by the growth of the radius, so the far side of the
                // old sphere stays on the new one. d is above 0 here because d2 exceeds a square.
                center += (r - radius) / d * (p - center);
                radius = r;
            }
        }
}

// Unlike runEnd, this splits runs by material alone, as the text names no lists. Indices are
// written as stored, starting from 0. The sphere's centre is in the coordinates of the nodes,
// while the "v" lines are relative to gbs_center.
void writeGroups(FILE* fp, const char* title, const char* prefix, const ZTBinGroups& g,
                 const std::vector<ZTVec3<double>>& nodes)
{
    if (g.size() == 0) return;
    std::fprintf(fp, "%s\n", title);
    for (std::size_t start = 0; start < g.size();) {
        std::size_t end = start + 1;
        while (end < g.size() && g.materials[end] == g.materials[start]) ++end;
        ZTVec3<double> c;
        double r;
        runSphere(nodes, g.vertices, start, end, c, r);
        std::fprintf(fp, "\n# usemtl %s\n", g.materials[start].c_str());
        std::fprintf(fp, "# bs %.4f %.4f %.4f %.2f\n", c.x(), c.y(), c.z(), r);
        for (std::size_t i = start; i < end; ++i) {
            std::fputs(prefix, fp);
            const int_list& vs = g.vertices[i];
            // Without a texture index per vertex only the vertex is written.
            const int_list* tcs = i < g.texcoords.size() ? &g.texcoords[i][0] : nullptr;
            const bool withTex = tcs && tcs->size() == vs.size();
            for (std::size_t j = 0; j < vs.size(); ++j) {
                if (withTex)
                    std::fprintf(fp, " %d/%d", vs[j], (*tcs)[j]);
                else
                    std::fprintf(fp, " %d", vs[j]);
            }
            std::fputs("\n", fp);
        }
        start = end;
    }
}

// path -> path.gz at level 9 through a temporary file; the original goes.
bool gzipInPlace(const std::string& path)
{
    const std::string target = path + ".gz";
    const std::string temp = target + ".tmp";
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    gzFile out = gzopen(temp.c_str(), "wb9");
    bool ok = out != nullptr;
    char buffer[65536];
    std::size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        ok = gzwrite(out, buffer, static_cast<unsigned>(n)) == static_cast<int>(n);
    // The read loop ends both at the end of the file and on a read error; only ferror tells them
    // apart, and it must be asked before fclose.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    // Called even after a failure, since it also frees the handle. Its result counts because the
    // last compressed bytes are written here.
    if (out && gzclose(out) != Z_OK) ok = false;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        std::remove(temp.c_str());
        return false;
    }
    // The plain file goes only once the compressed one is in place, so on any failure before that
    // it is still there.
    std::remove(path.c_str());
    return true;
}

} // namespace

// Writes the plain text first and compresses it afterwards, so the result is path with ".gz"
// added. Of the groups only triangles and strips go into the file. Progress and errors are printed
// to standard output.
bool ZTBinObject::write_ascii(const std::string& base, const std::string& name, const ZTBucket& b)
{
    const std::string path = base + "/" + b.base_path() + "/" + name;
    ZTPath(path).create_dir(0755);
    std::cout << "Output file = " << path << std::endl;

    FILE* fp = std::fopen(path.c_str(), "w");
    if (!fp) {
        std::cout << "ERROR: opening " << path << " for writing!" << std::endl;
        return false;
    }
    std::cout << "triangles size = " << tris.size() << "  tri_materials = " << tris.materials.size()
              << std::endl;
    std::cout << "strips size = " << strps.size() << "  strip_materials = " << strps.materials.size()
              << std::endl;
    std::cout << "fans size = " << fns.size() << "  fan_materials = " << fns.materials.size()
              << std::endl;
    std::cout << "points = " << nodes.size() << std::endl;
    std::cout << "tex coords = " << texcoords.size() << std::endl;

    std::fprintf(fp, "# OVFS Scenery\n");
    std::fprintf(fp, "# Version %s\n", "0.4");
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char created[128];
    std::strftime(created, sizeof created, "%a %b %d %H:%M:%S %Z %Y", &local);
    std::fprintf(fp, "# Created %s\n", created);
    std::fprintf(fp, "\n");
    std::fprintf(fp, "# gbs %.5f %.5f %.5f %.2f\n", gbs_center.x(), gbs_center.y(), gbs_center.z(),
                 gbs_radius);
    std::fprintf(fp, "\n");
    std::fprintf(fp, "# vertex list\n");
    for (const ZTVec3<double>& n : nodes) {
        const ZTVec3<double> p = n - gbs_center;
        std::fprintf(fp, "v %.5f %.5f %.5f\n", p.x(), p.y(), p.z());
    }
    std::fprintf(fp, "\n");
    std::fprintf(fp, "# vertex normal list\n");
    for (const ZTVec3<float>& n : normals) std::fprintf(fp, "vn %.5f %.5f %.5f\n", n.x(), n.y(), n.z());
    std::fprintf(fp, "\n");
    std::fprintf(fp, "# texture coordinate list\n");
    for (const ZTVec2<float>& t : texcoords) std::fprintf(fp, "vt %.5f %.5f\n", t.x(), t.y());
    std::fprintf(fp, "\n");

    writeGroups(fp, "# triangle groups", "f", tris, nodes);
    writeGroups(fp, "# triangle strips", "ts", strps, nodes);
    // The stream's error flag gathers the failures of the earlier writes, none of which is tested
    // by itself; it must be read before fclose ends the stream.
    const bool written = !std::ferror(fp);
    std::fclose(fp);

    if (!written || !gzipInPlace(path)) {
        std::cout << "ERROR: gzip " << path << " failed!" << std::endl;
        return false;
    }
    return true;
}

// --- ground texture coordinates ---------------------------------------------------

std::vector<ZTVec2<float>> ztComputeTexCoords(double centerLat, const std::vector<ZTGeod>& nodes,
                                              const int_list& indices, double scale)
{
    // The result has one entry per index, in the order of the indices, not one per node. The
    // indices are used without a range check, so each must name an entry of nodes.
    std::vector<ZTVec2<float>> result;
    if (indices.empty()) return result;
    result.reserve(indices.size());

    // Takes the middle of the one-degree band: 37.6 gives 37.5 and -12.3 gives -12.5. All tiles of
    // a band thus use the same metres per degree of longitude, and a node they share gets the same
    // coordinates before the shift. Between -1 and 1 the sign doesn't matter, as the cosine is the
    // same for both.
    double c = std::trunc(centerLat);
    c = c > 0 ? c + 0.5 : c - 0.5;
    const double across =
        std::cos(c * zentor::PI / 180.0) * zentor::BUCKET_EARTH_RADIUS_M * 2 * zentor::PI / 360.0;
    const double along = zentor::BUCKET_METERS_PER_DEG;

    ZTVec2<float> tmin, tmax;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const ZTGeod& g = nodes[static_cast<std::size_t>(indices[k])];
        // Degrees become metres, and metres times scale / 1000 become texture units; a scale of 1
        // means one unit per kilometre.
        const ZTVec2<float> t(static_cast<float>(g.getLongitudeDeg() * across * scale / 1000.0),
                              static_cast<float>(g.getLatitudeDeg() * along * scale / 1000.0));
        if (k == 0) {
            tmin = tmax = t;
        } else {
            tmin = min(tmin, t);
            tmax = max(tmax, t);
        }
        result.push_back(t);
    }

    // Decides how the coordinates are brought near 0: by whole units if they span more than 4 in
    // either direction, else by multiples of 4. The shift is a whole number both ways, so the
    // fractions, and with them the place within a repeating texture, are kept.
    const bool large = std::fabs(tmax.x() - tmin.x()) > 4 || std::fabs(tmax.y() - tmin.y()) > 4;
    ZTVec2<float> shift;
    for (int i = 0; i < 2; ++i) {
        const double m = tmin[i];
        double s;
        // Rounds down for negative values too: 9.3 gives 9, and -9.3 gives -10, which leaves 0.7.
        if (large)
            s = std::trunc(m) - (m < 0 ? 1 : 0);
        else
            s = 4 * (m >= 0 ? std::trunc(m / 4) : -std::trunc(-m / 4) - 1);
        shift[i] = static_cast<float>(s);
    }
    for (ZTVec2<float>& t : result) {
        // Values below 1e-7, including a negative left by rounding, become exactly 0.
        t -= shift;
        for (int i = 0; i < 2; ++i)
            if (t[i] < 1e-7f) t[i] = 0.0f;
    }
    return result;
}

std::vector<ZTVec2<float>> ztComputeTexCoords(const ZTBucket& bucket, const std::vector<ZTGeod>& nodes,
                                              const int_list& indices, double scale)
{
    return ztComputeTexCoords(bucket.center_lat(), nodes, indices, scale);
}
