#include <zentor/scene/model/ZTZipArchive.hxx>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <osg/Geode>
#include <osg/Group>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include "../support/log_recorder.hxx"
#include "tests/support/image_header_bytes.hxx"
#include "scene_image_support.hxx"

using zentor::ZTZipArchive;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes a zip with minizip; level 0 stores the entries uncompressed.
void writeZip(const std::string& path, const Entries& entries, int level = Z_DEFAULT_COMPRESSION)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zf, e.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        level == 0 ? 0 : Z_DEFLATED, level, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, e.second.data(), unsigned(e.second.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// The 32-bit field at `offset` of every header with the given signature.
void patchHeaders(std::string& zip, uint32_t signature, size_t offset, uint32_t value)
{
    for (size_t i = 0; i + offset + 4 <= zip.size(); ++i) {
        uint32_t sig;
        std::memcpy(&sig, &zip[i], 4);
        if (sig == signature) std::memcpy(&zip[i + offset], &value, 4);
    }
}

const uint32_t CENTRAL = 0x02014b50, LOCAL = 0x04034b50; // header signatures

} // namespace

TEST(ZipArchive, ListsAndReadsEntries)
{
    scene_test::TempDir dir;
    std::string big(100000, 'z');
    writeZip(dir.path("t.zip"), {{"a.txt", "hello"}, {"sub/b.txt", big}, {"sub/deeper/c.txt", ""}});
    osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
    ASSERT_TRUE(archive->open(dir.path("t.zip")));
    ZTZipArchive::FileNameList names;
    ASSERT_TRUE(archive->getFileNames(names));
    EXPECT_EQ(names, (ZTZipArchive::FileNameList{"a.txt", "sub/b.txt", "sub/deeper/c.txt"}));
    std::string bytes;
    ASSERT_TRUE(archive->readEntry("./a.txt", bytes));
    EXPECT_EQ(bytes, "hello");
    ASSERT_TRUE(archive->readEntry("sub\\b.txt", bytes));
    EXPECT_EQ(bytes, big);
    ASSERT_TRUE(archive->readEntry("sub/deeper/c.txt", bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(archive->getFileType("sub"), osgDB::DIRECTORY);
    EXPECT_EQ(archive->getFileType("sub/b.txt"), osgDB::REGULAR_FILE);
    EXPECT_EQ(archive->getFileType("nope"), osgDB::FILE_NOT_FOUND);
    EXPECT_EQ(archive->getDirectoryContents("sub"), (osgDB::DirectoryContents{"b.txt", "deeper"}));
    EXPECT_EQ(archive->getMasterFileName(), "");
    EXPECT_FALSE(archive->readEntry("missing.txt", bytes));
}

TEST(ZipArchive, DamagedEntriesAreRefused)
{
    scene_test::TempDir dir;
    writeZip(dir.path("s.zip"), {{"a.txt", "hello"}}, 0);
    std::string zip = scene_test::readFile(dir.path("s.zip"));
    struct Case {
        const char* name;
        size_t central, local; // the field in the central and the local header
        uint32_t value;
        const char* reason;
    } cases[] = {
        // A declared size far beyond the cap is refused before allocating.
        {"huge size", 24, 22, 0xFFFFFFF0u, "entry too large"},
        {"size larger than the data", 24, 22, 1000, "entry shorter than its header says"},
        {"size smaller than the data", 24, 22, 2, "entry checksum mismatch"},
        {"wrong checksum", 16, 14, 0x12345678u, "entry checksum mismatch"},
        {"headers disagree", 24, 0, 3, "cannot open entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = zip;
        patchHeaders(bad, CENTRAL, c.central, c.value);
        if (c.local) patchHeaders(bad, LOCAL, c.local, c.value);
        osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
        ASSERT_TRUE(archive->openMemory(bad));
        std::string bytes, error;
        EXPECT_FALSE(archive->readEntry("a.txt", bytes, &error));
        EXPECT_EQ(error, std::string(c.reason) + ": a.txt");
        EXPECT_TRUE(bytes.empty());
    }
    osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
    EXPECT_FALSE(archive->openMemory("not a zip at all"));
    std::string bytes;
    EXPECT_FALSE(archive->readEntry("a.txt", bytes));
}

TEST(ZipArchive, RegistryReadsNodesAndImagesInsideArchives)
{
    scene_test::TempDir dir;
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("zipped");
    ASSERT_TRUE(osgDB::writeNodeFile(*group, dir.path("m.osgt")));
    ASSERT_TRUE(scene_test::writePng(dir.path("i.png"), 8, 4, 3));
    writeZip(dir.path("Foo.zip"), {{"m.osgt", scene_test::readFile(dir.path("m.osgt"))},
                                   {"tex/i.png", scene_test::readFile(dir.path("i.png"))}});

    const auto& exts = osgDB::Registry::instance()->getArchiveExtensions();
    EXPECT_NE(std::find(exts.begin(), exts.end(), "zip"), exts.end());
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("zip");
    ASSERT_NE(rw, nullptr);
    EXPECT_STREQ(rw->className(), "Zentor zip archive reader");
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(dir.path("Foo.zip/m.osgt"));
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "zipped");
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir.path("Foo.zip/tex/i.png"));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 8);
    EXPECT_EQ(image->t(), 4);
    EXPECT_FALSE(osgDB::readRefNodeFile(dir.path("Foo.zip/absent.osgt")).valid());
    // The archive itself reads as a group of the models it holds.
    osg::ref_ptr<osg::Group> all = dynamic_cast<osg::Group*>(osgDB::readRefNodeFile(dir.path("Foo.zip")).get());
    ASSERT_TRUE(all.valid());
    ASSERT_EQ(all->getNumChildren(), 1u);
    EXPECT_EQ(all->getChild(0)->getName(), "zipped");
    EXPECT_FALSE(osgDB::readRefNodeFile(dir.path("Missing.zip/m.osgt")).valid());
}

// An entry's image is judged by its header before it is decoded, as a file
// is: one of 30000 x 30000 is refused unread, the refusal told once however
// often it is read; a small one beside it reads.
TEST(ZipArchive, ImagesBeyondTheTextureLimitAreRefusedUnread)
{
    scene_test::TempDir dir;
    ASSERT_TRUE(scene_test::writePng(dir.path("i.png"), 8, 4, 3));
    writeZip(dir.path("Foo.zip"), {{"tex/huge.png", scene_test::header_bytes::pngHeader(30000, 30000, 6)},
                                   {"tex/i.png", scene_test::readFile(dir.path("i.png"))}});
    zttest::LogRecorder log;
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(osgDB::readRefImageFile(dir.path("Foo.zip/tex/huge.png")).valid());
    const std::vector<std::string> told = log.matching(dir.path("Foo.zip") + "/tex/huge.png is 30000x30000");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told.front().find("decoded, beyond the 512 MiB"), std::string::npos) << told.front();
    EXPECT_NE(told.front().find(": not loaded"), std::string::npos) << told.front();
    osg::ref_ptr<osg::Image> small = osgDB::readRefImageFile(dir.path("Foo.zip/tex/i.png"));
    ASSERT_TRUE(small.valid());
    EXPECT_EQ(small->s(), 8);
}

namespace {

// The 32-bit field at `offset` of the n-th header with the given signature.
void patchNth(std::string& zip, uint32_t signature, size_t n, size_t offset, uint32_t value)
{
    for (size_t i = 0; i + offset + 4 <= zip.size(); ++i) {
        uint32_t sig;
        std::memcpy(&sig, &zip[i], 4);
        if (sig == signature && n-- == 0) {
            std::memcpy(&zip[i + offset], &value, 4);
            return;
        }
    }
    ADD_FAILURE() << "no such header";
}

const size_t LOCAL_HEADER_OFFSET = 42; // of the entry's local header, in its central header

std::string zipBytes(const Entries& entries, int level = Z_DEFAULT_COMPRESSION)
{
    scene_test::TempDir dir;
    writeZip(dir.path("z.zip"), entries, level);
    return scene_test::readFile(dir.path("z.zip"));
}

ZTZipArchive::FileNameList namesOf(const std::string& zip)
{
    osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
    ZTZipArchive::FileNameList names;
    if (archive->openMemory(zip, "bomb.zip")) archive->getFileNames(names);
    return names;
}

} // namespace

// Many directory entries over one deflate stream: a small archive that
// would otherwise inflate the stream once per entry.
TEST(ZipArchive, EntriesSharingOneLocalHeaderAreRefused)
{
    const std::string zeros(64 << 10, '\0');
    Entries entries;
    for (int i = 0; i < 40; ++i) entries.push_back({"e" + std::to_string(10 + i) + ".bin", zeros});
    std::string zip = zipBytes(entries);
    for (size_t n = 1; n < entries.size(); ++n) patchNth(zip, CENTRAL, n, LOCAL_HEADER_OFFSET, 0);

    zttest::LogRecorder log(ZT_IO);
    osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
    ASSERT_TRUE(archive->openMemory(zip, "bomb.zip"));
    ZTZipArchive::FileNameList names;
    archive->getFileNames(names);
    EXPECT_EQ(names, ZTZipArchive::FileNameList{"e10.bin"});
    EXPECT_EQ(log.count("Zip archive bomb.zip: 39 entries refused, sharing their data with an entry before "
                        "them (the first: \"e11.bin\")"),
              1);
    std::string bytes;
    ASSERT_TRUE(archive->readEntry("e10.bin", bytes));
    EXPECT_EQ(bytes, zeros);
    EXPECT_FALSE(archive->readEntry("e11.bin", bytes));
}

// An entry whose local header and data lie inside the data of another one
// (the overlapping-files construction): its bytes would be inflated twice.
TEST(ZipArchive, EntriesInsideAnotherEntrysDataAreRefused)
{
    const std::string payload(20000, 'p');
    // The local record (header and data) of b.txt alone, stored as the data of a.bin.
    const std::string inner = zipBytes({{"b.txt", payload}}, 0);
    uint32_t centralStart;
    std::memcpy(&centralStart, &inner[inner.size() - 6], 4);
    const std::string record = inner.substr(0, centralStart);
    std::string zip = zipBytes({{"a.bin", record}, {"b.txt", payload}}, 0);
    // b.txt's central header names the copy of its record inside a.bin.
    const size_t nested = zip.find(record);
    ASSERT_NE(nested, std::string::npos);
    ASSERT_EQ(namesOf(zip), (ZTZipArchive::FileNameList{"a.bin", "b.txt"}));
    patchNth(zip, CENTRAL, 1, LOCAL_HEADER_OFFSET, uint32_t(nested));

    zttest::LogRecorder log(ZT_IO);
    EXPECT_EQ(namesOf(zip), ZTZipArchive::FileNameList{"a.bin"});
    EXPECT_EQ(log.count("1 entry refused, sharing their data with an entry before them (the first: \"b.txt\")"), 1);
}

// Declared sizes add up beyond what one archive may inflate: the entries
// past the budget are left out; those before it still read (and fail on
// their lying sizes when read).
TEST(ZipArchive, DeclaredSizesBeyondTheArchiveBudgetAreRefused)
{
    Entries entries;
    for (int i = 0; i < 12; ++i) entries.push_back({"f" + std::to_string(10 + i) + ".bin", "small"});
    std::string zip = zipBytes(entries, 0);
    const uint32_t declared = uint32_t(ZTZipArchive::MAX_ENTRY_SIZE) - 1; // just under the entry cap
    for (size_t n = 0; n < entries.size(); ++n) {
        patchNth(zip, CENTRAL, n, 24, declared);
        patchNth(zip, LOCAL, n, 22, declared);
    }
    const size_t kept = size_t(ZTZipArchive::MAX_ARCHIVE_SIZE / declared);
    ASSERT_LT(kept, entries.size());
    zttest::LogRecorder log(ZT_IO);
    osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
    ASSERT_TRUE(archive->openMemory(zip, "big.zip"));
    ZTZipArchive::FileNameList names;
    archive->getFileNames(names);
    EXPECT_EQ(names.size(), kept);
    EXPECT_EQ(log.count(std::to_string(entries.size() - kept) + " entries refused, beyond the bytes one archive "
                        "may inflate (the first: \"f" + std::to_string(10 + kept) + ".bin\")"),
              1);
    std::string bytes, error;
    EXPECT_FALSE(archive->readEntry("f10.bin", bytes, &error));
    EXPECT_EQ(error, "entry shorter than its header says: f10.bin");
}

TEST(ZipArchive, NamesLeadingOutOfTheArchiveAreRefused)
{
    std::string zip = zipBytes({{"../evil.txt", "1"},
                                {"/etc/abs.txt", "2"},
                                {"a/../../up.txt", "3"},
                                {"C:/drive.txt", "4"},
                                {"sub\\..\\..\\back.txt", "5"},
                                {"ok/./fine.txt", "6"},
                                {"..hidden/dots..txt", "7"}});
    zttest::LogRecorder log(ZT_IO);
    osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
    ASSERT_TRUE(archive->openMemory(zip, "names.zip"));
    ZTZipArchive::FileNameList names;
    archive->getFileNames(names);
    EXPECT_EQ(names, (ZTZipArchive::FileNameList{"..hidden/dots..txt", "ok/fine.txt"}));
    EXPECT_EQ(log.count("Zip archive names.zip: 5 entries refused, named outside the archive (the first: "
                        "\"../evil.txt\")"),
              1);
    // Names asked for are resolved the same way and stay inside.
    struct Case {
        const char* asked;
        bool found;
    } cases[] = {
        {"ok/fine.txt", true},      {"./ok/x/../fine.txt", true}, {"/ok/fine.txt", true},
        {"../ok/fine.txt", false},  {"ok/../../ok/fine.txt", false}, {"evil.txt", false},
        {"etc/abs.txt", false},
    };
    for (const Case& c : cases) {
        std::string bytes;
        EXPECT_EQ(archive->readEntry(c.asked, bytes), c.found) << c.asked;
        EXPECT_EQ(bytes, c.found ? "6" : "") << c.asked;
    }
}

TEST(ZipArchive, DeflatedEntriesWhoseSizesLieAreRefused)
{
    const std::string text(5000, 't');
    std::string zip = zipBytes({{"a.txt", text}});
    struct Case {
        const char* name;
        uint32_t declared;
        const char* reason;
    } cases[] = {
        // Inflation stops at the declared size; the checksum then differs.
        {"declared smaller than what inflates", 4000, "entry checksum mismatch"},
        {"declared larger than what inflates", 6000, "entry shorter than its header says"},
        {"declared empty", 0, "entry checksum mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = zip;
        patchHeaders(bad, CENTRAL, 24, c.declared);
        patchHeaders(bad, LOCAL, 22, c.declared);
        osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
        ASSERT_TRUE(archive->openMemory(bad));
        std::string bytes, error;
        EXPECT_FALSE(archive->readEntry("a.txt", bytes, &error));
        EXPECT_EQ(error, std::string(c.reason) + ": a.txt");
    }
}

TEST(ZipArchive, TruncatedArchivesFailCleanly)
{
    const std::string zip = zipBytes({{"a.txt", std::string(3000, 'a')}, {"b.txt", "bee"}});
    uint32_t centralStart;
    std::memcpy(&centralStart, &zip[zip.size() - 6], 4);
    for (size_t keep : {size_t(0), size_t(4), size_t(30), size_t(centralStart), zip.size() / 2, zip.size() - 23}) {
        SCOPED_TRACE(keep);
        osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
        EXPECT_FALSE(archive->openMemory(zip.substr(0, keep)));
        std::string bytes;
        EXPECT_FALSE(archive->readEntry("a.txt", bytes));
    }
    // Only the end record's comment length is cut: every entry is still there.
    osg::ref_ptr<ZTZipArchive> almost = new ZTZipArchive;
    ASSERT_TRUE(almost->openMemory(zip.substr(0, zip.size() - 1)));
    std::string whole;
    EXPECT_TRUE(almost->readEntry("b.txt", whole));
    EXPECT_EQ(whole, "bee");
    // The directory says entries lie beyond the end of the file.
    std::string beyond = zip;
    patchNth(beyond, CENTRAL, 1, LOCAL_HEADER_OFFSET, uint32_t(zip.size() + 1000));
    osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
    ASSERT_TRUE(archive->openMemory(beyond));
    std::string bytes;
    EXPECT_TRUE(archive->readEntry("a.txt", bytes));
    EXPECT_FALSE(archive->readEntry("b.txt", bytes));
}

// Archives as Info-ZIP and Python's zipfile write them: folder entries,
// Zip64 local headers of a stream, data descriptors after the data. Made by
// `zip -r infozip-folders.zip a.txt tex`, `cat a.txt | zip infozip-stream.zip -`
// and zipfile.ZipFile writing to a pipe (so with data descriptors).
TEST(ZipArchive, ArchivesOfOtherTools)
{
    const std::string data = std::string(ZT_TEST_DATA_DIR) + "/scene_image/";
    struct Case {
        const char* file;
        ZTZipArchive::FileNameList names;
        const char* entry;
        size_t size;
    } cases[] = {
        {"infozip-folders.zip", {"a.txt", "tex/", "tex/i.png", "tex/long.txt"}, "tex/long.txt", 5001},
        {"infozip-stream.zip", {"-"}, "-", 20},
        {"python-stream.zip", {"m/", "m/deflated.txt", "m/stored.txt"}, "m/deflated.txt", 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        osg::ref_ptr<ZTZipArchive> archive = new ZTZipArchive;
        ASSERT_TRUE(archive->open(data + c.file));
        ZTZipArchive::FileNameList names;
        archive->getFileNames(names);
        EXPECT_EQ(names, c.names);
        std::string bytes, error;
        EXPECT_TRUE(archive->readEntry(c.entry, bytes, &error)) << error;
        EXPECT_EQ(bytes.size(), c.size);
    }
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(data + "infozip-folders.zip/tex/i.png");
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 8);
    EXPECT_EQ(image->t(), 4);
}
