/*
 * Checks how a resource name becomes a path. An absolute name admitted by the read allow list
 * comes back as its real path; other names are looked for in the context directory, if one is
 * given, and then with the providers from high to low priority until one returns a path. The
 * manager is a single shared instance that owns its providers, and the allow list is shared as
 * well, so the fixture resets both around the tests. A provider that only logs makes the order of
 * questions visible, while real files in a temporary tree show which place wins.
 */
#include <zentor/misc/ResourceManager.hxx>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <tests/support/temp_dir.hxx>
#include <tests/support/scoped_env.hxx>

using zentor::BasePathProvider;
using zentor::ResourceManager;
using zentor::ResourceProvider;

namespace {

// Records every question under its name and never finds anything.
class RecordingProvider : public ResourceProvider {
public:
    RecordingProvider(const std::string& name, int priority, std::vector<std::string>& log,
                      bool* destroyed = nullptr)
        : ResourceProvider(priority), _name(name), _log(log), _destroyed(destroyed)
    {
    }
    ~RecordingProvider() override
    {
        if (_destroyed) *_destroyed = true;
    }
    ZTPath resolve(const std::string&, const ZTPath&) const override
    {
        _log.push_back(_name);
        // The null path means not found, so the manager goes on and the log ends up holding every
        // provider in order.
        return ZTPath();
    }

private:
    std::string _name;
    // A reference, so the vector must outlive the provider; it also lets the const resolve()
    // append to it.
    std::vector<std::string>& _log;
    // May be null when the test does not watch for the destruction.
    bool* _destroyed;
};

class ResourceManagerTest : public ::testing::Test {
protected:
    // Also done before the test, as code run earlier in the same process may have left an instance
    // behind.
    void SetUp() override { ResourceManager::reset(); }
    void TearDown() override
    {
        ResourceManager::reset();
        ZTPath::clearAllowedPaths(false);
    }
    zttest::TempDir tree;
};

} // namespace

TEST_F(ResourceManagerTest, SingletonLifecycle)
{
    EXPECT_FALSE(ResourceManager::haveInstance());
    // The first call creates the instance; haveInstance() only looks and creates nothing.
    ResourceManager* first = ResourceManager::instance();
    EXPECT_TRUE(ResourceManager::haveInstance());
    EXPECT_EQ(ResourceManager::instance(), first);
    ResourceManager::reset();
    EXPECT_FALSE(ResourceManager::haveInstance());
    EXPECT_TRUE(ResourceManager::instance()->findPath("anything").isNull()) << "new and empty";
}

TEST_F(ResourceManagerTest, ProvidersAreAskedByPriorityThenOrderOfAdding)
{
    std::vector<std::string> asked;
    ResourceManager* rm = ResourceManager::instance();
    // Added in neither rising nor falling order, with two equal priorities, so the expected log
    // can only come from sorting that keeps the order of adding among equals.
    rm->addProvider(new RecordingProvider("p0", 0, asked));
    rm->addProvider(new RecordingProvider("p10-first", 10, asked));
    rm->addProvider(new RecordingProvider("p10-second", 10, asked));
    rm->addProvider(new RecordingProvider("p5", 5, asked));
    EXPECT_TRUE(rm->findPath("x.xml").isNull());
    EXPECT_EQ(asked, (std::vector<std::string>{"p10-first", "p10-second", "p5", "p0"}));
}

TEST_F(ResourceManagerTest, ContextThenProviders)
{
    tree.mkdir("ctx");
    tree.mkdir("base-low");
    tree.mkdir("base-high");
    tree.write("ctx/m.xml");
    tree.write("base-low/m.xml");
    tree.write("base-low/only-low.xml");
    tree.write("base-high/only-low.xml");
    ResourceManager* rm = ResourceManager::instance();
    rm->addBasePath(ZTPath(tree / "base-low"), 0);
    rm->addBasePath(ZTPath(tree / "base-high"), 10);

    EXPECT_EQ(rm->findPath("m.xml", ZTPath(tree / "ctx")).utf8Str(), tree / "ctx/m.xml");
    EXPECT_EQ(rm->findPath("m.xml").utf8Str(), tree / "base-low/m.xml");
    // Despite its name the file is in both directories, so the higher priority decides. m.xml
    // above is missing from base-high and is therefore found one step lower.
    EXPECT_EQ(rm->findPath("only-low.xml").utf8Str(), tree / "base-high/only-low.xml");
    EXPECT_TRUE(rm->findPath("absent.xml", ZTPath(tree / "ctx")).isNull());

    // An empty context is not the working directory.
    zttest::ScopedCwd cwd(tree / "ctx");
    EXPECT_EQ(rm->findPath("m.xml").utf8Str(), tree / "base-low/m.xml");
    ResourceManager::reset();
    // The working directory still holds an m.xml, but the base paths went away with the old
    // instance.
    EXPECT_TRUE(ResourceManager::instance()->findPath("m.xml").isNull());
}

TEST_F(ResourceManagerTest, AbsoluteNamesNeedTheReadAllowList)
{
    tree.mkdir("data");
    tree.write("data/model.ac");
    const std::string absolute = tree / "data/model.ac";
    ResourceManager* rm = ResourceManager::instance();
    EXPECT_TRUE(rm->findPath(absolute).isNull());

    // With empty lists the name falls through to the providers, which put their
    // base directory in front of it.
    tree.mkdir("root");
    rm->addBasePath(ZTPath(tree / "root"), 0);
    // The absolute name, leading slash and all, is put behind the base directory, giving a path
    // like T/root/T/data/model.ac for a tree at T.
    const std::string nested = tree / "root" + absolute;
    ASSERT_EQ(ZTPath(nested).create_dir(0755), 0);
    std::ofstream(nested) << "x";
    EXPECT_EQ(rm->findPath(absolute).utf8Str(), nested);

    ZTPath::allowTree(tree / "data", {true, false});
    // Once the list admits the name, the file itself wins over the nested copy, which is still
    // there.
    EXPECT_EQ(rm->findPath(absolute).utf8Str(), absolute);
    EXPECT_EQ(rm->findPath(tree / "data/../data/model.ac").utf8Str(), absolute) << "the real path";
}

TEST_F(ResourceManagerTest, RemovedProvidersGoBackToTheCaller)
{
    std::vector<std::string> asked;
    bool keptDestroyed = false, ownedDestroyed = false;
    // The raw pointer stays valid only because the provider is removed before the reset; from then
    // on the test has to delete it.
    auto* kept = new RecordingProvider("kept", 1, asked, &keptDestroyed);
    ResourceManager* rm = ResourceManager::instance();
    rm->addProvider(kept);
    rm->addProvider(new RecordingProvider("owned", 0, asked, &ownedDestroyed));

    // Lives on the stack and was never added, so the manager must neither ask it nor take it over.
    RecordingProvider stranger("stranger", 0, asked);
    rm->removeProvider(&stranger); // logged, nothing changes
    rm->findPath("q");
    EXPECT_EQ(asked, (std::vector<std::string>{"kept", "owned"}));

    rm->removeProvider(kept);
    asked.clear();
    rm->findPath("q");
    EXPECT_EQ(asked, std::vector<std::string>{"owned"});
    // Destroys the providers still registered. The removed one is untouched, as its flag shows.
    ResourceManager::reset();
    EXPECT_TRUE(ownedDestroyed);
    EXPECT_FALSE(keptDestroyed);
    delete kept;
    EXPECT_TRUE(keptDestroyed);
}

TEST(BasePathProvider, FindsExistingFilesOnly)
{
    zttest::TempDir tree;
    tree.mkdir("Fonts");
    tree.write("Fonts/helvetica.txf");
    const BasePathProvider provider(ZTPath(tree.path()), 3);
    EXPECT_EQ(provider.priority(), 3);
    // The context is of no use to this provider: only its own base directory counts.
    EXPECT_EQ(provider.resolve("Fonts/helvetica.txf", ZTPath("/ignored")).utf8Str(),
              tree / "Fonts/helvetica.txf");
    // A missing file gives a null path instead of a name that might exist, so the manager can ask
    // the next provider.
    EXPECT_TRUE(provider.resolve("Fonts/missing.txf", ZTPath()).isNull());
}
