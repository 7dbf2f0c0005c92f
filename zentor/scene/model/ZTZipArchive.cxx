/*
 * Indexes the entries of a zip archive once, when it is opened, and serves lookups and reads from
 * that index. Opening from a file and opening from bytes in memory end in the same indexing pass,
 * which cleans the names and drops the entries it refuses. A typed read finds the entry, inflates
 * it into a string and hands that as a stream to the plug-in for its extension. The handle and the
 * index are shared under one mutex that is not recursive, so a method holding it must not call one
 * that takes it. A registered reader opens archives by path and can turn a whole archive into one
 * node.
 */
#include <zentor/scene/model/ZTZipArchive.hxx>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include <minizip/unzip.h>
#include <osg/Group>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <zentor/debug/LogRefusal.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/scene/model/ImageReader.hxx>

namespace zentor {

// The minizip handle, and for archives held in memory their bytes with the
// read position of minizip's stream over them.
struct ZTZipArchive::Handle {
    unzFile file = nullptr;
    std::string memory;
    uint64_t position = 0;

    // The body runs before the members are destroyed, so the bytes are still there while minizip
    // closes a stream that lies over them. The file is null when opening failed.
    ~Handle()
    {
        if (file) unzClose(file);
    }

    // The pointer returned here comes back as the stream argument of the other callbacks;
    // openMemory sets opaque to the Handle itself.
    static voidpf open(voidpf opaque, const void*, int) { return opaque; }
    // Copies at most what is left after the position and returns that count. With 100 bytes held
    // and the position at 96, a request for 10 gives 4 and the next one gives 0.
    static uLong read(voidpf, voidpf stream, void* buf, uLong size)
    {
        Handle* h = static_cast<Handle*>(stream);
        // The inner min keeps the subtraction from wrapping should the position lie past the end.
        uint64_t left = h->memory.size() - std::min<uint64_t>(h->position, h->memory.size());
        uLong n = uLong(std::min<uint64_t>(size, left));
        if (n) std::memcpy(buf, h->memory.data() + h->position, n);
        h->position += n;
        return n;
    }
    static uLong write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T tell(voidpf, voidpf stream) { return static_cast<Handle*>(stream)->position; }
    // Moves the position and returns 0, or returns -1 and leaves it where it was. Landing exactly
    // on the end is allowed, so that a seek to the end followed by tell gives the size. With 100
    // bytes and the position at 90, an offset of 20 from there makes 110 and is refused.
    static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
    {
        Handle* h = static_cast<Handle*>(stream);
        uint64_t base = 0;
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: base = h->position; break;
        case ZLIB_FILEFUNC_SEEK_END: base = h->memory.size(); break;
        default: return -1;
        }
        // The offset is tested alone first: once it and base are both within the size, their sum
        // cannot wrap. A negative offset converted to this unsigned type is huge and fails here.
        if (offset > h->memory.size() || base + offset > h->memory.size()) return -1;
        h->position = base + offset;
        return 0;
    }
    // There is nothing to release, since the Handle owns the bytes and outlives the stream.
    static int close(voidpf, voidpf) { return 0; }
    static int error(voidpf, voidpf) { return 0; }
};

namespace {

// The components of a name between '/' or '\\' (empty ones too).
std::vector<std::string> components(const std::string& name)
{
    // Starting with one empty part means the result is never empty: "" gives one part, and "a//b"
    // gives "a", "" and "b".
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Names use '/' between components, with no "." or empty components and no
// leading '/'; ".." takes the component before it away (one above the top
// stays, so that nothing is found there). A trailing '/' (a folder) stays.
std::string cleanName(const std::string& name)
{
    std::vector<std::string> kept;
    for (const std::string& part : components(name)) {
        // A ".." removes only a real component, never another "..": "a/../../b" keeps "a", drops
        // it, keeps the second ".." and ends as "../b".
        if (part == ".." && !kept.empty() && kept.back() != "..")
            kept.pop_back();
        else if (!part.empty() && part != ".")
            kept.push_back(part);
    }
    std::string clean;
    for (const std::string& part : kept) clean += (clean.empty() ? "" : "/") + part;
    // clean is non-empty only if name is, so back() is valid here. "./a/b/" becomes "a/b/", while
    // "/" alone becomes empty.
    if (!clean.empty() && (name.back() == '/' || name.back() == '\\')) clean += '/';
    return clean;
}

// A name the archive gives one of its entries that points outside it: an
// absolute path, a drive, or a ".." component.
bool namesOutside(const std::string& name)
{
    // Works on the name as given, because cleanName would drop a leading '/' and resolve "a/../b"
    // to "b".
    const std::vector<std::string> parts = components(name);
    // An empty first part means a leading separator. The size test keeps the empty name, which is
    // one empty part, from counting as absolute.
    if (parts.size() > 1 && parts[0].empty()) return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

// Entries of one kind left out of the index, told once per archive.
struct Refusals {
    explicit Refusals(const char* reason) : why(reason) {}

    const char* why;
    size_t count = 0;
    std::string first;

    // Only the first name is stored, so thousands of refused entries still cost one string and one
    // message.
    void add(const std::string& name)
    {
        if (count++ == 0) first = name;
    }
    void log(const std::string& archive) const
    {
        if (count)
            ZT_LOG_REFUSAL(ZT_IO, archive,
                           "Zip archive " << archive << ": " << count << (count == 1 ? " entry" : " entries")
                                          << " refused, " << why << " (the first: \"" << first << "\")");
    }
};

} // namespace

ZTZipArchive::ZTZipArchive() = default;

ZTZipArchive::~ZTZipArchive() { close(); }

// Takes the lock itself, so open and openMemory call it before they lock. _archiveName is kept.
void ZTZipArchive::close()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _handle.reset();
    _entries.clear();
}

// The previous archive is closed first, so a failure here leaves the object closed rather than on
// the old archive. index runs under the lock taken here.
bool ZTZipArchive::open(const std::string& fileName)
{
    close();
    auto handle = std::make_unique<Handle>();
    handle->file = unzOpen64(fileName.c_str());
    if (!handle->file) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    _handle = std::move(handle);
    _archiveName = fileName;
    return index();
}

bool ZTZipArchive::openMemory(std::string bytes, const std::string& name)
{
    close();
    auto handle = std::make_unique<Handle>();
    // The bytes must be in place before unzOpen2_64, which already reads through the callbacks to
    // find the archive's directory.
    handle->memory = std::move(bytes);
    zlib_filefunc64_def functions;
    functions.zopen64_file = &Handle::open;
    functions.zread_file = &Handle::read;
    functions.zwrite_file = &Handle::write;
    functions.ztell64_file = &Handle::tell;
    functions.zseek64_file = &Handle::seek;
    functions.zclose_file = &Handle::close;
    functions.zerror_file = &Handle::error;
    // The Handle lives on the heap, so this address stays valid when the unique_ptr is moved into
    // _handle. The table can be a local because minizip copies it.
    functions.opaque = handle.get();
    handle->file = unzOpen2_64(name.c_str(), &functions);
    if (!handle->file) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    _handle = std::move(handle);
    _archiveName = name;
    return index();
}

// Walks the archive's directory and fills _entries; the caller holds the lock and has set _handle
// and _archiveName. The tests run in the order name, data range, budget, and an entry refused by
// one is not put to the next.
bool ZTZipArchive::index()
{
    unzFile f = _handle->file;
    Refusals outside{"named outside the archive"};
    Refusals sharing{"sharing their data with an entry before them"};
    Refusals overBudget{"beyond the bytes one archive may inflate"};
    // Where the data of each entry kept so far lies in the archive: start to end.
    std::map<uint64_t, uint64_t> ranges;
    uint64_t declared = 0;
    int status = unzGoToFirstFile(f);
    while (status == UNZ_OK) {
        unz_file_info64 info;
        // The zip format stores a name's length in 16 bits, so the longest name, 65535 bytes,
        // still fits with its terminating zero.
        char name[65536];
        // This break and the next leave status at UNZ_OK instead of the end of the list, which is
        // how the test after the loop knows that the walk was cut short.
        if (unzGetCurrentFileInfo64(f, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        unz64_file_pos pos;
        if (unzGetFilePos64(f, &pos) != UNZ_OK) break;
        const std::string given(name, strnlen(name, sizeof name));
        const std::string entryName = cleanName(given);
        bool keep = !entryName.empty();
        if (namesOutside(given)) {
            outside.add(given);
            keep = false;
        }
        // Entries whose data lies over another's would inflate the same
        // bytes again and again (a small archive that asks for terabytes).
        // The local header gives where the data starts; an entry whose
        // header cannot be read fails when it is read.
        int method = 0;
        // The last argument opens the entry raw: minizip reads the local header but prepares no
        // inflating. An entry refused by its name is not opened and claims no range.
        if (keep && unzOpenCurrentFile2(f, &method, nullptr, 1) == UNZ_OK) {
            const uint64_t start = unzGetCurrentFileZStreamPos64(f);
            unzCloseCurrentFile(f);
            const uint64_t end = start + info.compressed_size;
            auto after = ranges.lower_bound(start);
            // The kept ranges do not overlap each other, so checking the two neighbours in the map
            // is enough. With 100 to 200 kept, 50 to 120 fails on the range after it (100 < 120),
            // 150 to 180 on the one before it (200 > 150), and 200 to 250 is kept.
            bool overlaps = after != ranges.end() && (after->first == start || after->first < end);
            if (!overlaps && after != ranges.begin()) overlaps = std::prev(after)->second > start;
            if (overlaps) {
                sharing.add(entryName);
                keep = false;
            } else {
                ranges.emplace(start, end);
            }
        }
        // Entries beyond the size cap are refused when read, and inflate nothing.
        if (keep && info.uncompressed_size <= MAX_ENTRY_SIZE) {
            // Both terms are bounded by their caps, so the sum cannot wrap. Eight entries of 256
            // MiB fill the 2048 MiB exactly and one byte more is refused. At 2000 MiB an entry of
            // 100 MiB is refused, but a later one of 40 MiB still fits.
            if (declared + info.uncompressed_size > MAX_ARCHIVE_SIZE) {
                overBudget.add(entryName);
                keep = false;
            } else {
                declared += info.uncompressed_size;
            }
        }
        // The directory position lets readEntry go straight to the entry without a search. Of two
        // entries with the same cleaned name, emplace keeps the first.
        if (keep) _entries.emplace(entryName, Entry{pos.pos_in_zip_directory, pos.num_of_file, info.uncompressed_size});
        status = unzGoToNextFile(f);
    }
    for (const Refusals* r : {&outside, &sharing, &overBudget}) r->log(_archiveName);
    // A walk that broke off part way still succeeds with the entries found up to there; it fails
    // only when none was kept.
    if (status != UNZ_END_OF_LIST_OF_FILE && _entries.empty()) {
        _handle.reset();
        return false;
    }
    return true;
}

// Holds the lock to the end, because the minizip handle has one current entry, which another read
// would move. On failure bytes is left empty and error, if given, holds the reason and the name.
bool ZTZipArchive::readEntry(const std::string& name, std::string& bytes, std::string* error) const
{
    auto fail = [&](const char* why) {
        if (error) *error = std::string(why) + ": " + name;
        bytes.clear();
        return false;
    };
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_handle) return fail("archive not open");
    // The name is cleaned as it was for the index, so "./a.ac" finds "a.ac".
    auto it = _entries.find(cleanName(name));
    if (it == _entries.end()) return fail("no such entry");
    unzFile f = _handle->file;
    unz64_file_pos pos{it->second.directoryOffset, it->second.fileNumber};
    unz_file_info64 info;
    if (unzGoToFilePos64(f, &pos) != UNZ_OK ||
        unzGetCurrentFileInfo64(f, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return fail("damaged archive directory");
    // index keeps entries of this size in _entries, so they are found by name and turned away
    // here, before they are opened.
    if (info.uncompressed_size > MAX_ENTRY_SIZE) return fail("entry too large");
    // Bit 0 of the flags marks an encrypted entry in the zip format.
    if (info.flag & 1) return fail("encrypted entry");
    if (unzOpenCurrentFile(f) != UNZ_OK) return fail("cannot open entry");
    // The buffer grows with the data actually inflated, so a header that
    // claims a large size costs nothing until the data is there.
    const size_t size = size_t(info.uncompressed_size);
    bytes.clear();
    bytes.reserve(std::min<size_t>(size, size_t(1) << 20));
    char chunk[65536];
    // n starts at 1 so that the loop is entered; 0 means the data ended and a negative value an
    // error. A size of 150000 is read as 65536, 65536 and 18928 bytes, and a size of 0 skips the
    // loop.
    int n = 1;
    while (bytes.size() < size && n > 0) {
        n = unzReadCurrentFile(f, chunk, unsigned(std::min<size_t>(size - bytes.size(), sizeof chunk)));
        if (n > 0) bytes.append(chunk, size_t(n));
    }
    const size_t got = bytes.size();
    char extra;
    bool longer = got == size && unzReadCurrentFile(f, &extra, 1) > 0;
    // Closed before the results are judged, so that no failure below leaves the entry open.
    // minizip compares the checksum here, and only for an entry read to its end.
    int closed = unzCloseCurrentFile(f);
    if (n < 0) return fail("damaged entry data");
    if (got < size) return fail("entry shorter than its header says");
    if (longer) return fail("entry longer than its header says");
    if (closed == UNZ_CRCERROR) return fail("entry checksum mismatch");
    return true;
}

std::string ZTZipArchive::getMasterFileName() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::string only;
    for (const auto& e : _entries) {
        // Folder entries do not count: "a/" and "a/b.ac" together give "a/b.ac". Indexed names are
        // never empty, so back() is valid.
        if (e.first.back() == '/') continue;
        if (!only.empty()) return {};
        only = e.first;
    }
    return only;
}

// True for folders as well as for files.
bool ZTZipArchive::fileExists(const std::string& name) const
{
    return getFileType(name) != osgDB::FILE_NOT_FOUND;
}

osgDB::FileType ZTZipArchive::getFileType(const std::string& name) const
{
    std::string clean = cleanName(name);
    std::lock_guard<std::mutex> lock(_mutex);
    if (clean.empty()) return osgDB::FILE_NOT_FOUND;
    if (clean.back() != '/' && _entries.count(clean)) return osgDB::REGULAR_FILE;
    // A folder needs no entry of its own: with only "a/b.ac" indexed, "a" becomes "a/",
    // lower_bound lands on "a/b.ac", and the shared prefix makes it a directory.
    std::string dir = clean.back() == '/' ? clean : clean + "/";
    auto it = _entries.lower_bound(dir);
    if (it != _entries.end() && it->first.compare(0, dir.size(), dir) == 0) return osgDB::DIRECTORY;
    return osgDB::FILE_NOT_FOUND;
}

// Appends to names without clearing it, folder entries included, and returns false when nothing is
// indexed.
bool ZTZipArchive::getFileNames(FileNameList& names) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& e : _entries) names.push_back(e.first);
    return !_entries.empty();
}

osgDB::DirectoryContents ZTZipArchive::getDirectoryContents(const std::string& dirName) const
{
    std::string dir = cleanName(dirName);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    osgDB::DirectoryContents contents;
    std::lock_guard<std::mutex> lock(_mutex);
    // An empty dir matches from the first entry on and so lists the top level.
    for (auto it = _entries.lower_bound(dir); it != _entries.end() && it->first.compare(0, dir.size(), dir) == 0; ++it) {
        std::string rest = it->first.substr(dir.size());
        std::string child = rest.substr(0, rest.find('/'));
        // Names under one folder are neighbours in the sorted map, so comparing with the last
        // child lists that folder once: "a/b/c" and "a/b/d" give "b". The folder's own entry
        // leaves an empty child and is skipped.
        if (!child.empty() && (contents.empty() || contents.back() != child)) contents.push_back(child);
    }
    return contents;
}

// Shared path of the typed reads; read is called with the plug-in, the stream, the adjusted
// options and the raw bytes. getFileType and readEntry each take and release the lock, so it is
// free again while the plug-in runs.
template <class Read>
osgDB::ReaderWriter::ReadResult ZTZipArchive::readWith(const std::string& name, const Options* options,
                                                       Read read) const
{
    std::string clean = cleanName(name);
    if (getFileType(clean) != osgDB::REGULAR_FILE) return ReadResult::FILE_NOT_FOUND;
    osgDB::ReaderWriter* rw =
        osgDB::Registry::instance()->getReaderWriterForExtension(osgDB::getLowerCaseFileExtension(clean));
    if (!rw) return ReadResult::FILE_NOT_HANDLED;
    std::string bytes, error;
    if (!readEntry(clean, bytes, &error)) return ReadResult(error);
    // A copy, so that the path added below does not show in the caller's options.
    osg::ref_ptr<Options> local = options ? options->cloneOptions() : new Options;
    // Puts the entry's own folder first in the search, so that files it names by relative path are
    // looked for beside it: "tex/a.ac" in "x.zip" adds "x.zip/tex".
    local->getDatabasePathList().push_front(osgDB::concatPaths(_archiveName, osgDB::getFilePath(clean)));
    std::istringstream in(bytes);
    return read(*rw, in, local.get(), bytes);
}

osgDB::ReaderWriter::ReadResult ZTZipArchive::readObject(const std::string& name, const Options* options) const
{
    // The plug-in must get o, which carries the archive's path, and not the caller's options.
    return readWith(name, options, [](osgDB::ReaderWriter& rw, std::istream& in, const Options* o, const std::string&) {
        return rw.readObject(in, o);
    });
}

osgDB::ReaderWriter::ReadResult ZTZipArchive::readImage(const std::string& name, const Options* options) const
{
    // An entry is refused unread, as a file is, when its header says it
    // decodes beyond what the texture limit can use.
    const std::string shown = osgDB::concatPaths(_archiveName, cleanName(name));
    const std::string extension = osgDB::getLowerCaseFileExtension(name);
    return readWith(name, options, [&](osgDB::ReaderWriter& rw, std::istream& in, const Options* o,
                                       const std::string& bytes) {
        // An empty string means that decoding may go ahead; otherwise the text becomes the error
        // of the result.
        const std::string refusal = ImageReader::refusalBeforeDecoding(bytes.data(), bytes.size(), extension, shown, o);
        if (!refusal.empty()) return ReadResult(refusal);
        return rw.readImage(in, o);
    });
}

osgDB::ReaderWriter::ReadResult ZTZipArchive::readHeightField(const std::string& name,
                                                              const Options* options) const
{
    return readWith(name, options, [](osgDB::ReaderWriter& rw, std::istream& in, const Options* o, const std::string&) {
        return rw.readHeightField(in, o);
    });
}

osgDB::ReaderWriter::ReadResult ZTZipArchive::readNode(const std::string& name, const Options* options) const
{
    return readWith(name, options, [](osgDB::ReaderWriter& rw, std::istream& in, const Options* o, const std::string&) {
        return rw.readNode(in, o);
    });
}

osgDB::ReaderWriter::ReadResult ZTZipArchive::readShader(const std::string& name, const Options* options) const
{
    return readWith(name, options, [](osgDB::ReaderWriter& rw, std::istream& in, const Options* o, const std::string&) {
        return rw.readShader(in, o);
    });
}

// Archives are read-only.
osgDB::ReaderWriter::WriteResult ZTZipArchive::writeObject(const osg::Object&, const std::string&, const Options*) const
{
    return WriteResult::FILE_NOT_HANDLED;
}
osgDB::ReaderWriter::WriteResult ZTZipArchive::writeImage(const osg::Image&, const std::string&, const Options*) const
{
    return WriteResult::FILE_NOT_HANDLED;
}
osgDB::ReaderWriter::WriteResult ZTZipArchive::writeHeightField(const osg::HeightField&, const std::string&,
                                                                const Options*) const
{
    return WriteResult::FILE_NOT_HANDLED;
}
osgDB::ReaderWriter::WriteResult ZTZipArchive::writeNode(const osg::Node&, const std::string&, const Options*) const
{
    return WriteResult::FILE_NOT_HANDLED;
}
osgDB::ReaderWriter::WriteResult ZTZipArchive::writeShader(const osg::Shader&, const std::string&, const Options*) const
{
    return WriteResult::FILE_NOT_HANDLED;
}

// ---- the "zip" reader ---------------------------------------------------------------

ZTReaderWriterZip::ZTReaderWriterZip() { supportsExtension("zip", "Zip archive"); }

osgDB::ReaderWriter::ReadResult ZTReaderWriterZip::openArchive(const std::string& fileName, ArchiveStatus status,
                                                               unsigned int, const Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName))) return ReadResult::FILE_NOT_HANDLED;
    if (status != READ) return ReadResult::FILE_NOT_HANDLED;
    std::string path = osgDB::findDataFile(fileName, options);
    if (path.empty()) return ReadResult::FILE_NOT_FOUND;
    osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
    if (!archive->open(path)) return ReadResult("cannot read zip archive " + path);
    // The result takes its own reference before the local one is dropped, so the archive survives
    // the return.
    return archive.get();
}

// An archive with one file returns that file's result, errors included. With several, each file is
// tried as a node and those that give none, such as textures, are passed over.
osgDB::ReaderWriter::ReadResult ZTReaderWriterZip::readNode(const std::string& fileName, const Options* options) const
{
    ReadResult opened = openArchive(fileName, READ, 4096, options);
    if (!opened.validArchive()) return opened;
    // A plain pointer is enough, as opened holds the archive until the method returns.
    osgDB::Archive* archive = opened.getArchive();
    std::string master = archive->getMasterFileName();
    if (!master.empty()) return archive->readNode(master, options);
    osg::ref_ptr<osg::Group> group = new osg::Group;
    osgDB::Archive::FileNameList names;
    archive->getFileNames(names);
    for (const std::string& name : names) {
        if (name.back() == '/') continue;
        ReadResult rr = archive->readNode(name, options);
        if (rr.validNode()) group->addChild(rr.getNode());
    }
    if (group->getNumChildren() == 0) return ReadResult::FILE_NOT_HANDLED;
    return group.get();
}

namespace {
// The constructor of the static object below registers the reader when the program or library is
// loaded.
struct ZipRegistration {
    ZipRegistration()
    {
        osgDB::Registry* registry = osgDB::Registry::instance();
        const auto& known = registry->getArchiveExtensions();
        if (std::find(known.begin(), known.end(), "zip") == known.end()) registry->addArchiveExtension("zip");
        registry->addReaderWriter(new ZTReaderWriterZip);
    }
} zipRegistration;
} // namespace

} // namespace zentor
