// Four threads read pages of the whole earth at once, each read looking up
// the pages' coarse files through the listings every look-up shares, while
// one of them makes the look-ups forget between its rounds: every read
// finds the same coarse files.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/Callbacks>
#include <osgDB/Options>

#include <support/temp_dir.hxx>
#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>
#include <zentor/scene/util/ZTDataFileCache.hxx>

namespace {

// Serves a coarse file as an empty group named by the path it was found at.
class NamedGroups : public osgDB::ReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options*) override
    {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setName(name);
        return osgDB::ReaderWriter::ReadResult(group.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    }
};

// "page: coarse file" for every page of the box with a coarse child, sorted.
std::vector<std::string> coarseFiles(const std::string& box, const osgDB::Options* options)
{
    struct Pages : osg::NodeVisitor {
        Pages() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::PagedLOD& lod) override
        {
            if (lod.getNumChildren() > 0)
                found.push_back(lod.getFileName(1) + ": " + lod.getChild(0)->getName());
        }
        std::vector<std::string> found;
    } pages;
    osg::ref_ptr<osg::Node> node = zentor::ReaderWriterZPT().readNode(box, options).getNode();
    if (node) node->accept(pages);
    std::sort(pages.found.begin(), pages.found.end());
    return pages.found;
}

} // namespace

TEST(PageLookupsThreads, FourThreadsFindTheSameCoarseFiles)
{
    zentor::ztForgetDataFiles();
    zttest::TempDir dir;
    dir.write("LOD/e000n42-12x12/e008n46-2x2.bqx.gz");
    dir.write("LOD/e012n42-12x12/e014n44-2x2.flt");
    dir.write("e000n36-2x2.flt");
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->getDatabasePathList().push_back(dir.path());
    options->setReadFileCallback(new NamedGroups);
    const std::vector<std::string> boxes = {"e000n42-12x12.zpt", "e012n42-12x12.zpt", "e000n36-12x6.zpt"};
    std::vector<std::vector<std::string>> expected;
    for (const std::string& box : boxes) expected.push_back(coarseFiles(box, options.get()));
    ASSERT_EQ(expected[0], std::vector<std::string>{"e008n46-2x2.zpt: " + dir.file("LOD/e000n42-12x12/e008n46-2x2.bqx.gz")});
    ASSERT_EQ(expected[1], std::vector<std::string>{"e014n44-2x2.zpt: " + dir.file("LOD/e012n42-12x12/e014n44-2x2.flt")});
    ASSERT_EQ(expected[2], std::vector<std::string>{"e000n36-2x2.zpt: " + dir.file("e000n36-2x2.flt")});

    std::mutex mutex;
    std::vector<std::string> differing;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                if (t == 0) zentor::ztForgetDataFiles();
                for (std::size_t b = 0; b < boxes.size(); ++b)
                    if (coarseFiles(boxes[(b + t) % boxes.size()], options.get()) != expected[(b + t) % boxes.size()]) {
                        std::lock_guard<std::mutex> lock(mutex);
                        differing.push_back(boxes[(b + t) % boxes.size()]);
                    }
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(differing, std::vector<std::string>{}) << "reads whose coarse files differ";
}
