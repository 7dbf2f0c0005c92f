/*
 * Checks which settings survive when reader options are built from nothing, from plain osgDB
 * options or from options of their own kind, and how the plugin string helpers read values.
 * Helpers fill every own field with a value away from its default and compare a copy field by
 * field. Building from null reads the registry's global options, so those tests swap them for the
 * length of a scope. Reference counts show that copies share their objects and that replaced ones
 * are released.
 */
#include <gtest/gtest.h>

#include <osgDB/Registry>

#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// A stand-alone model data object whose id tells a clone from its source: a clone carries the id
// plus one.
class CountingModelData : public ZTModelData {
public:
    explicit CountingModelData(int id) : id(id) {}
    void modelLoaded(const std::string&, ZTPropertyNode*, osg::Node*) override { ++loaded; }
    // The new object starts without a reference, so the caller must take it into a ref_ptr.
    ZTModelData* clone() const override { return new CountingModelData(id + 1); }
    ErrorContext errorContext() const override { return {{"model-data", std::to_string(id)}}; }
    int id;
    int loaded = 0;
};

// Swaps the registry's default options for the test's and puts them back.
class RegistryOptionsScope {
public:
    // The old options are saved in the initialiser list, before the body replaces them. Null is
    // allowed and stands for a registry without options.
    explicit RegistryOptionsScope(osgDB::Options* options)
        : _saved(osgDB::Registry::instance()->getOptions())
    {
        osgDB::Registry::instance()->setOptions(options);
    }
    // Runs on every way out of a test, including the early return of a failed ASSERT, so later
    // tests find the registry as it was.
    ~RegistryOptionsScope() { osgDB::Registry::instance()->setOptions(_saved.get()); }

private:
    // Holds a reference because the registry drops its own when the options are replaced; without
    // it the old options could be deleted before they are put back.
    osg::ref_ptr<osgDB::Options> _saved;
};

// Looks just at the fields that osgDB's options lack. Paths, cache hints and plugin strings are
// left to the caller, so this also serves for options built from a plain set that has them.
void expectOwnDefaults(const zentor::ZTReaderWriterOptions& o)
{
    EXPECT_EQ(o.getPropertyRoot(), nullptr);
    EXPECT_EQ(o.getMaterialLib(), nullptr);
    EXPECT_EQ(o.getPanelLoader(), nullptr);
    EXPECT_EQ(o.getModelData(), nullptr);
    EXPECT_FALSE(o.getMakeEffects());
    EXPECT_FALSE(o.getMakeMaterialEffects());
    EXPECT_EQ(o.getMaterialName(), "");
    EXPECT_TRUE(o.getScenerySuffixes().empty());
    EXPECT_FALSE(o.getAutoTooltips());
    EXPECT_EQ(o.getAutoTooltipLimit(), 0);
    EXPECT_EQ(o.getLocation().getLongitudeRad(), 0.0);
    EXPECT_EQ(o.getLocation().getLatitudeRad(), 0.0);
    EXPECT_EQ(o.getLocation().getElevationM(), 0.0);
    EXPECT_EQ(o.getImageLoadOrigin(), 0);
    EXPECT_TRUE(o.getErrorContext().empty());
    EXPECT_FALSE(o.getAxisVertexOrderXYZ());
    EXPECT_EQ(o.getDefaultEffect(), "Effects/model-default");
}

// Needed for its address alone, to see whether the loader pointer is copied.
osg::Node* testPanelLoader(ZTPropertyNode*) { return nullptr; }

// Options with every field away from its default.
osg::ref_ptr<zentor::ZTReaderWriterOptions> filledOptions(ZTPropertyNode* root, ZTMaterialLib* lib, ZTModelData* data)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> o = new zentor::ZTReaderWriterOptions;
    // The three objects are stored by reference, not cloned, which the counts in the copy test
    // rely on.
    o->setPropertyRoot(root);
    o->setMaterialLib(lib);
    o->setPanelLoader(testPanelLoader);
    o->setModelData(data);
    o->setMakeEffects(true);
    o->setMakeMaterialEffects(true);
    o->setMaterialName("OSM_Building");
    o->setScenerySuffixes({"Terrain", "Objects"});
    o->setAutoTooltips(true);
    o->setAutoTooltipLimit(7);
    // Every part of the position differs from zero, so a copy that wrongly kept it would be
    // noticed.
    o->setLocation(ZTGeod::fromRadM(0.1, 0.2, 300.0));
    o->setImageLoadOrigin(2);
    o->setErrorContextValue("terrain-stg", "/a/b.stg");
    o->setAxisVertexOrderXYZ(true);
    o->setDefaultEffect("Effects/other");
    // From here on the settings belong to the osgDB base class; they check that copying passes
    // through the base as well.
    o->setDatabasePath("/data/one");
    o->setObjectCacheHint(osgDB::Options::CACHE_IMAGES);
    o->setPluginStringData("Zentor::BOUNDINGVOLUMES", "OFF");
    return o;
}

// The shared objects are compared by pointer, so an equal clone would not do. The position is the
// exception: it is compared with zero and not with the original, since a copy starts at the
// origin.
void expectSameFieldsButLocation(const zentor::ZTReaderWriterOptions& copy, const zentor::ZTReaderWriterOptions& orig)
{
    EXPECT_EQ(copy.getPropertyRoot(), orig.getPropertyRoot());
    EXPECT_EQ(copy.getMaterialLib(), orig.getMaterialLib());
    EXPECT_EQ(copy.getPanelLoader(), orig.getPanelLoader());
    EXPECT_EQ(copy.getModelData(), orig.getModelData());
    EXPECT_EQ(copy.getMakeEffects(), orig.getMakeEffects());
    EXPECT_EQ(copy.getMakeMaterialEffects(), orig.getMakeMaterialEffects());
    EXPECT_EQ(copy.getMaterialName(), orig.getMaterialName());
    EXPECT_EQ(copy.getScenerySuffixes(), orig.getScenerySuffixes());
    EXPECT_EQ(copy.getAutoTooltips(), orig.getAutoTooltips());
    EXPECT_EQ(copy.getAutoTooltipLimit(), orig.getAutoTooltipLimit());
    EXPECT_EQ(copy.getImageLoadOrigin(), orig.getImageLoadOrigin());
    EXPECT_EQ(copy.getErrorContext(), orig.getErrorContext());
    EXPECT_EQ(copy.getAxisVertexOrderXYZ(), orig.getAxisVertexOrderXYZ());
    EXPECT_EQ(copy.getDefaultEffect(), orig.getDefaultEffect());
    EXPECT_EQ(copy.getDatabasePathList(), orig.getDatabasePathList());
    EXPECT_EQ(copy.getObjectCacheHint(), orig.getObjectCacheHint());
    // Compared with the literal, so the check fails if the string is missing from both sides.
    EXPECT_EQ(copy.getPluginStringData("Zentor::BOUNDINGVOLUMES"), "OFF");
    EXPECT_EQ(copy.getLocation().getLongitudeRad(), 0.0);
    EXPECT_EQ(copy.getLocation().getLatitudeRad(), 0.0);
    EXPECT_EQ(copy.getLocation().getElevationM(), 0.0);
}

} // namespace

TEST(ZTReaderWriterOptions, DefaultConstructedHasTheDefaults)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> o = new zentor::ZTReaderWriterOptions;
    expectOwnDefaults(*o);
    EXPECT_TRUE(o->getDatabasePathList().empty());
}

TEST(ZTReaderWriterOptions, ObjectOperations)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> o = new zentor::ZTReaderWriterOptions;
    EXPECT_STREQ(o->libraryName(), "zentor");
    EXPECT_STREQ(o->className(), "ZTReaderWriterOptions");
    // The object comes back as a bare osg::Object pointer; the ref_ptr takes it over and frees it.
    osg::ref_ptr<osg::Object> fresh = o->cloneType();
    EXPECT_NE(dynamic_cast<zentor::ZTReaderWriterOptions*>(fresh.get()), nullptr);
    EXPECT_TRUE(o->isSameKindAs(fresh.get()));
    osg::ref_ptr<osgDB::Options> plain = new osgDB::Options;
    // The base class is not the same kind, even though the options derive from it.
    EXPECT_FALSE(o->isSameKindAs(plain.get()));
}

TEST(ZTReaderWriterOptions, CreateFromNullWithoutRegistryOptionsGivesDefaults)
{
    // Without this the result would depend on what the registry happens to hold.
    RegistryOptionsScope scope(nullptr);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> o = zentor::ZTReaderWriterOptions::createFrom(nullptr);
    ASSERT_TRUE(o.valid());
    // The one reference is the local o. A higher count would mean that something else holds the
    // object and that it would not be freed with o.
    EXPECT_EQ(o->referenceCount(), 1);
    expectOwnDefaults(*o);
}

TEST(ZTReaderWriterOptions, CreateFromNullCopiesTheRegistryOptions)
{
    osg::ref_ptr<osgDB::Options> reg = new osgDB::Options;
    reg->setDatabasePath("/registry/path");
    RegistryOptionsScope scope(reg.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> o = zentor::ZTReaderWriterOptions::createFrom(nullptr);
    ASSERT_EQ(o->getDatabasePathList().size(), 1u);
    EXPECT_EQ(o->getDatabasePathList().front(), "/registry/path");
    // The registry's options are plain ones, so they bring a path but no values for the own
    // fields.
    expectOwnDefaults(*o);
}

TEST(ZTReaderWriterOptions, CreateFromPlainOptionsKeepsTheirSettingsAndDefaultsOurs)
{
    osg::ref_ptr<osgDB::Options> plain = new osgDB::Options;
    plain->getDatabasePathList().push_back("/p1");
    plain->getDatabasePathList().push_back("/p2");
    plain->setObjectCacheHint(osgDB::Options::CACHE_ARCHIVES);
    plain->setPluginStringData("Zentor::OV_ROOT", "/root");
    // Both routes, createFrom and the constructor taking plain options, must give the same result,
    // so they run through the same checks.
    for (osg::ref_ptr<zentor::ZTReaderWriterOptions> o :
         {osg::ref_ptr<zentor::ZTReaderWriterOptions>(zentor::ZTReaderWriterOptions::createFrom(plain.get())),
          osg::ref_ptr<zentor::ZTReaderWriterOptions>(new zentor::ZTReaderWriterOptions(*plain))}) {
        EXPECT_EQ(o->getDatabasePathList(), plain->getDatabasePathList());
        EXPECT_EQ(o->getObjectCacheHint(), osgDB::Options::CACHE_ARCHIVES);
        EXPECT_EQ(o->getPluginStringData("Zentor::OV_ROOT"), "/root");
        expectOwnDefaults(*o);
    }
}

TEST(ZTReaderWriterOptions, CopiesShareReferencesAndStartAtTheOrigin)
{
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    osg::ref_ptr<CountingModelData> data = new CountingModelData(1);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> orig = filledOptions(root.get(), lib.get(), data.get());

    osg::ref_ptr<zentor::ZTReaderWriterOptions> copied = new zentor::ZTReaderWriterOptions(*orig);
    osg::ref_ptr<zentor::ZTReaderWriterOptions> created = zentor::ZTReaderWriterOptions::createFrom(orig.get());
    osg::ref_ptr<osgDB::Options> cloned = orig->cloneOptions();
    // The clone is returned as the base type. The cast fails if cloning produced plain options,
    // which would have lost the own fields.
    auto* clonedOwn = dynamic_cast<zentor::ZTReaderWriterOptions*>(cloned.get());
    ASSERT_NE(clonedOwn, nullptr);
    for (zentor::ZTReaderWriterOptions* copy : {copied.get(), created.get(), clonedOwn})
        expectSameFieldsButLocation(*copy, *orig);
    // the original keeps its position
    EXPECT_EQ(orig->getLocation().getElevationM(), 300.0);
    // each copy holds its own reference on the shared objects
    EXPECT_EQ(ZTReferenced::referenceCount(root.get()), 5u);
    // The five holders are the local pointer, the original and its three copies; the same sum
    // holds for the property root and the model data.
    EXPECT_EQ(ZTReferenced::referenceCount(lib.get()), 5u);
    EXPECT_EQ(data->referenceCount(), 5);
}

TEST(ZTReaderWriterOptions, SettingAReferenceFieldReleasesTheOldObject)
{
    ZTSharedPtr<ZTPropertyNode> first = new ZTPropertyNode;
    ZTSharedPtr<ZTPropertyNode> second = new ZTPropertyNode;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> o = new zentor::ZTReaderWriterOptions;
    o->setPropertyRoot(first.get());
    // One reference is the local pointer and one the options' field.
    EXPECT_EQ(ZTReferenced::referenceCount(first.get()), 2u);
    o->setPropertyRoot(second.get());
    // Setting the second node gives back the reference on the first, which leaves the local
    // pointer as its one holder.
    EXPECT_EQ(ZTReferenced::referenceCount(first.get()), 1u);
    EXPECT_EQ(o->getPropertyRoot(), second.get());

    osg::ref_ptr<CountingModelData> d1 = new CountingModelData(1);
    o->setModelData(d1.get());
    EXPECT_EQ(d1->referenceCount(), 2);
    // Null empties the field and releases its object in the same way.
    o->setModelData(nullptr);
    EXPECT_EQ(d1->referenceCount(), 1);
}

TEST(ZTReaderWriterOptions, ErrorContextValueReplacesAnExistingKey)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> o = new zentor::ZTReaderWriterOptions;
    o->setErrorContextValue("terrain-stg", "/a.stg");
    o->setErrorContextValue("other", "x");
    // The key is already present, so its value is overwritten: /a.stg gives way to /b.stg, the
    // other key stays, and two entries remain out of three calls.
    o->setErrorContextValue("terrain-stg", "/b.stg");
    EXPECT_EQ(o->getErrorContext(),
              (zentor::ZTReaderWriterOptions::ErrorContext{{"other", "x"}, {"terrain-stg", "/b.stg"}}));
}

TEST(ZTReaderWriterOptions, LoadOriginHintIsTheImageLoadOrigin)
{
    osg::ref_ptr<zentor::ZTReaderWriterOptions> o = new zentor::ZTReaderWriterOptions;
    // The hint and the image load origin are two names for one value. It is written through one
    // and read through the other, in both directions: the atlas origin reads back as 5, the
    // effects origin as 1.
    o->setLoadOriginHint(zentor::ZTReaderWriterOptions::ORIGIN_MATERIAL_ATLAS);
    EXPECT_EQ(o->getImageLoadOrigin(), 5);
    o->setImageLoadOrigin(zentor::ZTReaderWriterOptions::ORIGIN_EFFECTS);
    EXPECT_EQ(o->getLoadOriginHint(), 1);
}

TEST(ZTReaderWriterOptions, CreateWithDatabasePathLeavesExactlyThatPath)
{
    // The registry gets two paths so that any of them carried into the new options would show in
    // the size.
    osg::ref_ptr<osgDB::Options> reg = new osgDB::Options;
    reg->getDatabasePathList().push_back("/r1");
    reg->getDatabasePathList().push_back("/r2");
    RegistryOptionsScope scope(reg.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> o = zentor::ZTReaderWriterOptions::createWithDatabasePath("/only/this");
    ASSERT_EQ(o->getDatabasePathList().size(), 1u);
    EXPECT_EQ(o->getDatabasePathList().front(), "/only/this");
    // The registry's list still has both entries, so the path was set on a separate object and not
    // on the shared options.
    EXPECT_EQ(reg->getDatabasePathList().size(), 2u);
}

TEST(ZTReaderWriterOptions, ModelDataCloneAndErrorContext)
{
    osg::ref_ptr<CountingModelData> data = new CountingModelData(4);
    osg::ref_ptr<ZTModelData> copy = data->clone();
    EXPECT_NE(copy.get(), data.get());
    // The source has id 4, so 5 proves that the context comes from the clone.
    EXPECT_EQ(copy->errorContext().at("model-data"), "5");
}

TEST(PluginStrings, ValuesAreComparedExactly)
{
    struct Case {
        const char* value; // null: key absent
        // The flags for on and off are separate because a value can be neither of them.
        bool on, off, boundingVolumes;
    };
    // Case and blanks count: "on" and "ON " are not on, and "off" is not off. Bounding volumes are
    // wanted unless the value is exactly "OFF", so a misspelt or absent value leaves them wanted.
    const Case cases[] = {
        {"ON", true, false, true},   {"on", false, false, true},  {"ON ", false, false, true},
        {" ON", false, false, true}, {"OFF", false, true, false}, {"off", false, false, true},
        {"Off", false, false, true}, {"OFF ", false, false, true}, {"", false, false, true},
        {nullptr, false, false, true},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osgDB::Options> o = new osgDB::Options;
        // A null value leaves the key unset, which differs from setting it to an empty string;
        // both must read as neither on nor off.
        if (c.value) o->setPluginStringData(zentor::pluginkeys::BOUNDINGVOLUMES, c.value);
        const std::string what = c.value ? std::string("\"") + c.value + "\"" : "absent";
        EXPECT_EQ(zentor::pluginStringIsOn(o.get(), zentor::pluginkeys::BOUNDINGVOLUMES), c.on) << what;
        EXPECT_EQ(zentor::pluginStringIsOff(o.get(), zentor::pluginkeys::BOUNDINGVOLUMES), c.off) << what;
        EXPECT_EQ(zentor::boundingVolumesWanted(o.get()), c.boundingVolumes) << what;
    }
    // Null options are accepted and behave like options without the key.
    EXPECT_TRUE(zentor::boundingVolumesWanted(nullptr));
    EXPECT_EQ(zentor::pluginString(nullptr, "Zentor::OV_ROOT"), "");
}

TEST(PluginStrings, NumbersParseLikeTheCLibrary)
{
    struct Case {
        const char* value;
        int asInt;
        double asDouble;
    };
    // Reading stops at the first character that does not fit: "2.5" is 2 as an integer and 2.5 as
    // a double, and "-7x" is -7 in both. Text without a leading number gives 0 and no error, so a
    // caller cannot tell it from a real zero.
    const Case cases[] = {{"42", 42, 42.0}, {"2.5", 2, 2.5}, {"abc", 0, 0.0}, {"", 0, 0.0}, {"-7x", -7, -7.0}};
    for (const Case& c : cases) {
        osg::ref_ptr<osgDB::Options> o = new osgDB::Options;
        o->setPluginStringData(zentor::pluginkeys::PAGED_LOD_EXPIRY, c.value);
        EXPECT_EQ(zentor::pluginStringInt(o.get(), zentor::pluginkeys::PAGED_LOD_EXPIRY), c.asInt) << c.value;
        EXPECT_EQ(zentor::pluginStringDouble(o.get(), zentor::pluginkeys::PAGED_LOD_EXPIRY), c.asDouble)
            << c.value;
    }
}
