// Zip archives as osgDB archives: "Tiles/x.zip/a.ac" reads the entry "a.ac"
// of "Tiles/x.zip". Entries are inflated into memory and handed to the
// plug-in of their extension as a stream.
//
// Archives from elsewhere are read with bounded work: an entry named outside
// the archive (an absolute path or a ".." component), an entry whose data
// lies over the data of one before it, and entries beyond the bytes one
// archive may inflate are left out when the archive opens, each kind logged
// once; the other entries read as usual.
//
// Threads: the registry caches an open archive and hands it to every
// loading thread. The lookups and reads may come from any thread: each
// takes the archive's lock, a read while it inflates the entry (one at a
// time per archive), and the plug-in reads the bytes outside it. Opening
// belongs to the thread that opens the archive before it is shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <osgDB/Archive>
#include <osgDB/ReaderWriter>

namespace zentor {

class ZTZipArchive : public osgDB::Archive {
public:
    // Entries larger than this are refused before anything is allocated.
    static constexpr uint64_t MAX_ENTRY_SIZE = uint64_t(256) << 20;
    // The sizes of the entries one archive keeps add up to no more than this.
    static constexpr uint64_t MAX_ARCHIVE_SIZE = uint64_t(2) << 30;

    ZTZipArchive();

    // Opens the archive file (true on success); a previous one is closed.
    bool open(const std::string& fileName);
    // Opens an archive held in memory; the name is what
    // getArchiveFileName returns.
    bool openMemory(std::string bytes, const std::string& name = "memory.zip");

    // The bytes of one entry; false (with a reason) when the entry is
    // missing, too large, damaged or not what its header says.
    bool readEntry(const std::string& name, std::string& bytes, std::string* error = nullptr) const;

    const char* className() const override { return "ZTZipArchive"; }
    void close() override;
    std::string getArchiveFileName() const override { return _archiveName; }
    // The only entry when the archive holds one file, else empty.
    std::string getMasterFileName() const override;
    bool fileExists(const std::string& name) const override;
    osgDB::FileType getFileType(const std::string& name) const override;
    bool getFileNames(FileNameList& names) const override;
    osgDB::DirectoryContents getDirectoryContents(const std::string& dirName) const override;

    ReadResult readObject(const std::string& name, const Options* options = nullptr) const override;
    ReadResult readImage(const std::string& name, const Options* options = nullptr) const override;
    ReadResult readHeightField(const std::string& name, const Options* options = nullptr) const override;
    ReadResult readNode(const std::string& name, const Options* options = nullptr) const override;
    ReadResult readShader(const std::string& name, const Options* options = nullptr) const override;

    WriteResult writeObject(const osg::Object&, const std::string&, const Options* = nullptr) const override;
    WriteResult writeImage(const osg::Image&, const std::string&, const Options* = nullptr) const override;
    WriteResult writeHeightField(const osg::HeightField&, const std::string&, const Options* = nullptr) const override;
    WriteResult writeNode(const osg::Node&, const std::string&, const Options* = nullptr) const override;
    WriteResult writeShader(const osg::Shader&, const std::string&, const Options* = nullptr) const override;

protected:
    ~ZTZipArchive() override;

private:
    struct Entry {
        uint64_t directoryOffset;
        uint64_t fileNumber;
        uint64_t size;
    };
    struct Handle;

    bool index();
    template <class Read> ReadResult readWith(const std::string& name, const Options* options, Read read) const;

    std::string _archiveName;
    std::map<std::string, Entry> _entries;
    std::unique_ptr<Handle> _handle;
    mutable std::mutex _mutex; // one inflating read at a time per handle
};

// The "zip" reader: opens zip archives for the registry, which then reads
// "a.zip/b" paths from them; a plain "a.zip" reads as its models.
class ZTReaderWriterZip : public osgDB::ReaderWriter {
public:
    ZTReaderWriterZip();
    const char* className() const override { return "Zentor zip archive reader"; }

    ReadResult openArchive(const std::string& fileName, ArchiveStatus status,
                           unsigned int indexBlockSizeHint = 4096,
                           const Options* options = nullptr) const override;
    ReadResult readNode(const std::string& fileName, const Options* options = nullptr) const override;
};

} // namespace zentor
