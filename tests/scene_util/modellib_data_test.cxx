/*
 * Checks how the model library resolves data file names and how it holds the property root. The
 * fixture lays out a models and a root folder, registers a resource provider that counts questions
 * without answering them, and saves the registry's path list. The tests then vary the context
 * directory, the options and that list, and compare the full path returned.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <zentor/misc/ResourceManager.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/model/modellib.hxx>

#include <tests/support/temp_dir.hxx>

namespace {

// Counts the lookups that reach it; finds nothing.
class CountingProvider : public zentor::ResourceProvider {
public:
    CountingProvider() : ResourceProvider(100) {}
    // An empty path means "not found", so the provider never changes a result. The counter is
    // mutable because this method is const.
    ZTPath resolve(const std::string&, const ZTPath&) const override
    {
        ++calls;
        return ZTPath();
    }
    mutable int calls = 0;
};

class FindDataFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch.write("models/a.ac");
        scratch.write("root/Textures/t.png");
        savedPaths = osgDB::Registry::instance()->getDataFilePathList();
        // The manager is a process-wide singleton, so the provider stays registered until TearDown
        // takes it out.
        zentor::ResourceManager::instance()->addProvider(provider = new CountingProvider);
    }
    void TearDown() override
    {
        // Removal must come before the delete, or the manager would be left with a dangling
        // pointer.
        zentor::ResourceManager::instance()->removeProvider(provider);
        delete provider;
        osgDB::Registry::instance()->setDataFilePathList(savedPaths);
    }

    // Must stay declared before dir, whose initialiser reads its path; members are initialised in
    // order of declaration.
    const zttest::TempDir scratch{"zt_modellib"};
    const std::string dir = scratch.path();
    osgDB::FilePathList savedPaths;
    CountingProvider* provider = nullptr;
};

} // namespace

TEST_F(FindDataFileTest, EmptyNameAsksNobody)
{
    EXPECT_EQ(ZTModelLib::findDataFile(std::string(), nullptr, ZTPath(dir)), "");
    EXPECT_EQ(ZTModelLib::findDataFile(""), "");
    // The cast picks the overload for C strings; a null pointer counts as an empty name.
    EXPECT_EQ(ZTModelLib::findDataFile(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(provider->calls, 0);
}

TEST_F(FindDataFileTest, ContextDirectoryComesFirst)
{
    osgDB::Registry::instance()->getDataFilePathList().push_front(dir + "/root");
    EXPECT_EQ(ZTModelLib::findDataFile("a.ac", nullptr, ZTPath(dir + "/models")), dir + "/models/a.ac");
    EXPECT_EQ(ZTModelLib::findDataFile(ZTPath("a.ac"), nullptr, ZTPath(dir + "/models")),
              dir + "/models/a.ac");
}

TEST_F(FindDataFileTest, FallsBackToTheDataFilePathList)
{
    osgDB::Registry::instance()->getDataFilePathList().push_front(dir + "/root");
    EXPECT_EQ(ZTModelLib::findDataFile("Textures/t.png", nullptr, ZTPath(dir + "/models")),
              dir + "/root/Textures/t.png");
    EXPECT_EQ(ZTModelLib::findDataFile("Textures/t.png"), dir + "/root/Textures/t.png");
    // Shows that the provider really is asked for ordinary names, which gives the zero count for
    // empty names its meaning.
    EXPECT_GT(provider->calls, 0);
}

TEST_F(FindDataFileTest, DatabasePathsOfTheOptionsCount)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // The registry's list is left alone here, so the file can be found through the options alone.
    options->setDatabasePath(dir + "/root");
    EXPECT_EQ(ZTModelLib::findDataFile("Textures/t.png", options.get()), dir + "/root/Textures/t.png");
}

TEST_F(FindDataFileTest, NothingFoundGivesEmpty)
{
    osgDB::Registry::instance()->getDataFilePathList().push_front(dir + "/root");
    EXPECT_EQ(ZTModelLib::findDataFile("missing.ac", nullptr, ZTPath(dir + "/models")), "");
    // the lookup is case-sensitive
    EXPECT_EQ(ZTModelLib::findDataFile("textures/T.png"), "");
}

TEST(ZTModelLibPropertyRoot, NullUntilSetThenTheGivenNode)
{
    // Holds only while nothing in this process has set a root before, which is why the test sets
    // it back to null at the end.
    EXPECT_EQ(ZTModelLib::getPropertyRoot(), nullptr);
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTModelLib::setPropertyRoot(root.get());
    EXPECT_EQ(ZTModelLib::getPropertyRoot(), root.get());
    // not owned
    EXPECT_EQ(ZTReferenced::referenceCount(root.get()), 1u);
    // The library holds no reference, so its pointer would dangle once root goes out of scope.
    ZTModelLib::setPropertyRoot(nullptr);
}
