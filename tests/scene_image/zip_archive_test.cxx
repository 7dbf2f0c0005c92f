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
