// ovelev: answers terrain elevation queries read from standard input.
//
// Each query is "<id> <lon> <lat>"; the answer "<id>: <elevation-m> [solid|-]"
// is the highest ground under the point, found by a vertical segment through
// the bounding-volume tree of the scenery, which pages in as queries reach it.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include <osg/ArgumentParser>
#include <osg/Image>
#include <osg/Notify>

#include <zentor/scene/bvh/BVHPageNodeOSG.hxx>
#include <zentor/bvh/BVHPager.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/model/ModelRegistry.hxx>
#include <zentor/scene/model/SceneStartup.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include "Queries.hxx"

using namespace zentor;

namespace {

const char* const kDefaultTileFile = "w180s90-360x180.zpt";

// Scenery loads without textures: no image file is opened.
class ReadFileCallback : public OptionsReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readImage(const std::string&, const osgDB::Options*) override
    {
        return osgDB::ReaderWriter::ReadResult(new osg::Image,
                                               osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    }
};

void printUsage(std::ostream& out)
{
    out << "Usage: ovelev [Options...]\n\nQuery the elevation of lon/lat points in the scenery."
        << std::endl;
    out << "Input is read from STDIN line by line in the format <id> <lon> <lat>.  Output is to "
           "STDOUT in the format <id>: <elevation-m> [solid|-]"
        << std::endl
        << std::endl;
    out << "Optional arguments:" << std::endl;
    out << "\t[--expire N]\t\tExpire items in the cache after N requests (default 10). Use to "
           "control memory occupancy."
        << std::endl;
    out << "\t[--print-solidness]\tOutput whether the location is on solid ground (\"solid\") "
           "or not (\"-\")."
        << std::endl;
    out << "\t[--ov-root <path>]\tSet the OV data directory.  Used to retrieve terrain material "
           "information. Default to $OV_ROOT."
        << std::endl;
    out << "\t[--ov-scenery <path>]\tSet the scenery directory.  Defaults to $OV_SCENERY, or "
           "$OV_ROOT/Scenery if $OV_SCENERY not set."
        << std::endl;
    out << "\t[--use-vpb]\t\tUse VirtualPlanetBuilder (aka TQ3.0); needs --tile-file." << std::endl;
    out << "\t[--tile-file <file>]\t\tSet the VPB (TQ3.0) tile to read." << std::endl;
}

// Standard output carries the answers only: the scene graph library's
// notices go to standard error with its warnings.
class StderrNotifyHandler : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char* message) override { std::cerr << message; }
};

// A whole number from 1 to 2^31 - 1 written in decimal digits only (no
// sign, no blanks); false for anything else.
bool parseExpiry(const std::string& text, unsigned& expiry)
{
    if (text.empty() || text.size() > 10) return false;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > static_cast<unsigned long long>(std::numeric_limits<int32_t>::max())) return false;
    expiry = static_cast<unsigned>(value);
    return true;
}

// Reads every "--expire N" (the last one counts). The value is taken as
// written, even when it looks like an option ("-1"): the argument parser
// would call that value missing and go on with the default.
bool readExpiry(osg::ArgumentParser& arguments, unsigned& expiry)
{
    for (int pos = arguments.find("--expire"); pos >= 0; pos = arguments.find("--expire")) {
        const bool hasValue = pos + 1 < arguments.argc();
        const std::string text = hasValue ? arguments[pos + 1] : "";
        arguments.remove(pos, hasValue ? 2 : 1);
        if (!parseExpiry(text, expiry)) {
            std::cerr << arguments.getApplicationName() << ": --expire needs a whole number from 1 to "
                      << std::numeric_limits<int32_t>::max() << (hasValue ? ", not \"" + text + "\"" : "")
                      << std::endl
                      << std::endl;
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The C++ streams buffer on their own: the queries come through
    // std::cin, and a stream kept in step with C's stdio reads them a
    // character at a time. Nothing here reads standard input through stdio;
    // the log writes standard error through stdio, std::cerr stays
    // unbuffered.
    std::ios::sync_with_stdio(false);
    osg::setNotifyHandler(new StderrNotifyHandler);
    osg::ArgumentParser arguments(&argc, argv);

    if (arguments.read("--help")) {
        printUsage(std::cout);
        return 1;
    }
    unsigned expiry = 10;
    if (!readExpiry(arguments, expiry)) {
        printUsage(std::cerr);
        return 1;
    }
    const bool printSolidness = arguments.read("--print-solidness");

    std::string value;
    const std::string dataRoot = sceneDataRootText(
        arguments.read("--ov-root", value) ? std::optional<std::string>(value) : std::nullopt,
        ZT_DEFAULT_DATA_DIR);
    const ZTPath dataRootPath = ZTPath::fromLocal8Bit(dataRoot.c_str());
    const ZTPath sceneryPath = sceneSceneryPath(
        arguments.read("--ov-scenery", value) ? std::optional<std::string>(value) : std::nullopt, dataRootPath);

    ZTSharedPtr<ZTPropertyNode> props = new ZTPropertyNode;
    readSceneDefaults(dataRootPath, props.get());

    const bool useVpb = arguments.read("--use-vpb");
    props->setBoolValue("/scenery/use-vpb", useVpb);
    ZTRenderFeatures::instance()->setVPBActive(useVpb);

    // Nothing is drawn: the materials carry what ground answers need and
    // build no effects, shaders or textures.
    ZTSharedPtr<ZTMaterialLib> materialLib =
        startSceneLibraries(dataRootPath, dataRoot, props.get(), ZTMaterialUse::GroundQueries);
    osg::ref_ptr<ZTReaderWriterOptions> options =
        sceneReaderOptions(dataRoot, sceneryPath, materialLib.get(), props.get());
    options->setReadFileCallback(new ReadFileCallback);
    options->setPluginStringData(pluginkeys::OV_ONLY_TERRAIN, "ON");
    // Each tile of the paged earth pages on its own: a query reads the tiles
    // it reaches, not every tile of the page around it.
    options->setPluginStringData(pluginkeys::ZPT_TILE_PAGES, "ON");
    options->setScenerySuffixes({"Terrain"});

    props->setBoolValue("sim/rendering/random-objects", false);
    props->setBoolValue("sim/rendering/random-vegetation", false);

    std::string tileFile = kDefaultTileFile;
    const bool namedTileFile = arguments.read("--tile-file", tileFile);
    // The paged earth names binary tiles only, and the scenery index reader
    // skips those when VirtualPlanetBuilder terrain is asked for.
    if (useVpb && !namedTileFile)
        ZT_LOG(ZT_GENERAL, ZT_ALERT,
               "--use-vpb needs --tile-file: without one no terrain loads and every answer is -1000");
    arguments.reportRemainingOptionsAsUnrecognized();
    arguments.writeErrorMessages(std::cerr);

    // Converting whole reads every paged child of the file at once: for the
    // whole-earth database that would be every tile on earth.
    const bool flatten = useVpb && tileFile != kDefaultTileFile;
    ZTSharedPtr<BVHNode> root =
        BVHPageNodeOSG::load(tileFile, osg::ref_ptr<const osg::Referenced>(options.get()), flatten);
    if (!root) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, arguments.getApplicationName() << ": No data loaded");
        return 1;
    }

    BVHPager pager;
    const int status = ovelev::answerQueries(std::cin, std::cout, std::cerr, *root, pager, expiry, printSolidness);
    // The answers are out. The process ends here rather than by returning,
    // which would take the page tree and every tile's bounding volumes apart
    // node by node only for the system to free their memory at once; the
    // streams are flushed and static objects (the log stream among them)
    // close as at any exit.
    std::exit(status);
}
