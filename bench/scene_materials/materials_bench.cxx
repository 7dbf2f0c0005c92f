// The material library's load of our data file (for drawing, and for ground
// queries as ovelev builds it) against reading the same file as a plain
// property list and against expat reading it into a plain tree of maps
// (names, indexes, text, attributes), a landclass atlas of its materials against
// reading and scaling the same images with osgDB and osg::Image, and one
// atlas layer scaled by ImageUtils::scaledCopy against osg::Image::scaleImage
// (the same filter) on a copy.
#include <benchmark/benchmark.h>

#include <bench/support/ratio_reporter.hxx>

#include <expat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include <osg/Image>
#include <osgDB/ReadFile>

#include <zentor/debug/logstream.hxx>
#include <zentor/props/props.hxx>
#include <zentor/props/props_io.hxx>
#include <zentor/scene/material/Atlas.hxx>
#include <zentor/scene/material/mat.hxx>
#include <zentor/scene/material/matlib.hxx>
#include <zentor/scene/util/ImageUtils.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace {

// Each benchmark repeats one job on the material data or on a synthetic image, and the
// registrations at the end pair a library case with its peers under a common name prefix. Work
// that is not being compared, such as loading the library for the atlas or filling the source
// image, is done ahead of the timed loop. Objects made inside a loop are also released there, so
// their teardown counts towards the time.
const std::string kFile = std::string(ZT_DATA_DIR) + "/Materials/default/materials.xml";
// BM_Atlas looks these up by name and numbers them as landclasses 1 to 6 in this order.
const char* const kNames[] = {"Grass", "Sand", "Water", "Lake", "Asphalt", "Ocean"};

// Sets the log level for the whole process on construction. There is no destructor to restore it,
// so the level still holds after the object has gone out of scope.
struct Quiet {
    Quiet() { ztlog().setLogLevels(ZT_ALL, ZT_ALERT); }
};

void BM_LoadLibrary(benchmark::State& state)
{
    Quiet quiet;
    // One property root serves all iterations, while the library is built anew in each.
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    for (auto _ : state) {
        ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
        lib->load(ZTPath(ZT_DATA_DIR), ZTPath(kFile), root.get());
        benchmark::DoNotOptimize(lib.get());
    }
}

void BM_LoadGroundLibrary(benchmark::State& state)
{
    Quiet quiet;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    for (auto _ : state) {
        // The constructor argument is the only difference from BM_LoadLibrary: same file, same
        // kind of root.
        ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib(ZTMaterialUse::GroundQueries);
        lib->load(ZTPath(ZT_DATA_DIR), ZTPath(kFile), root.get());
        benchmark::DoNotOptimize(lib.get());
    }
}

// The peer: expat reads the file into a tree of plain nodes, children by
// (name, index) with the next index per name, text and attributes.
struct PlainNode {
    std::string text;
    std::map<std::string, std::string> attributes;
    // The index keeps siblings of one name apart: two "a" elements are stored as ("a", 0) and
    // ("a", 1). Each node owns its children, so dropping the root frees the whole tree.
    std::map<std::pair<std::string, int>, std::unique_ptr<PlainNode>> children;
    std::map<std::string, int> nextIndex;
};

// Expat handlers that build the tree. The stack holds the path from the root to the element being
// read, so its last entry is the parent of the next element and the owner of the next text. The
// raw pointers stay valid because each node lives in its own heap block, whatever is added to the
// maps later.
struct PlainReader {
    std::vector<PlainNode*> open;

    // The handlers are static because expat takes plain function pointers; the reader comes back
    // through the user data pointer.
    static void start(void* data, const XML_Char* name, const XML_Char** atts)
    {
        auto* self = static_cast<PlainReader*>(data);
        PlainNode* parent = self->open.back();
        // A name seen for the first time starts at 0, as the map creates the missing counter as
        // zero. The third child of that name gets 2.
        const int index = parent->nextIndex[name]++;
        auto& child = parent->children[{name, index}];
        child = std::make_unique<PlainNode>();
        // Expat passes names and values in turn, ended by a null pointer, so the loop moves by two
        // and stops on a null name.
        for (int i = 0; atts[i]; i += 2) child->attributes[atts[i]] = atts[i + 1];
        // Pushed last, once the attributes are stored; the matching end call pops it again.
        self->open.push_back(child.get());
    }
    static void end(void* data, const XML_Char*) { static_cast<PlainReader*>(data)->open.pop_back(); }
    static void text(void* data, const XML_Char* s, int length)
    {
        // Expat may hand over one run of text in several pieces, and they are not null-terminated,
        // so each piece is appended by its length. White space between child elements also lands
        // in the parent's text.
        static_cast<PlainReader*>(data)->open.back()->text.append(s, static_cast<std::size_t>(length));
    }
};

void BM_ExpatPlainTree(benchmark::State& state)
{
    for (auto _ : state) {
        std::ifstream in(kFile, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. Reading the file is part of the timed work, as it is for the
        // property reader.
        const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PlainNode root;
        // The stack starts with the root on it, so the document element finds a parent and back()
        // is not called on an empty vector.
        PlainReader reader{{&root}};
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &reader);
        XML_SetElementHandler(parser, PlainReader::start, PlainReader::end);
        XML_SetCharacterDataHandler(parser, PlainReader::text);
        // The whole document goes in as one final chunk. The length is an int, which limits the
        // file to less than 2 GiB.
        XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(root.children.size());
    }
}

void BM_ReadProperties(benchmark::State& state)
{
    for (auto _ : state) {
        // A new node each time, so every pass builds its tree from nothing instead of reading into
        // a filled one.
        ZTSharedPtr<ZTPropertyNode> node = new ZTPropertyNode;
        readProperties(ZTPath(kFile), node.get());
        benchmark::DoNotOptimize(node.get());
    }
}

void BM_Atlas(benchmark::State& state)
{
    Quiet quiet;
    ZTSharedPtr<ZTPropertyNode> root = new ZTPropertyNode;
    ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
    // The library is loaded once ahead of the loop, so the timing covers building the atlas and
    // not parsing the materials.
    lib->load(ZTPath(ZT_DATA_DIR), ZTPath(kFile), root.get());
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = new zentor::ZTReaderWriterOptions;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    // Without object caching, later passes cannot take images that an earlier pass left in osgDB's
    // cache.
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    for (auto _ : state) {
        osg::ref_ptr<zentor::Atlas> atlas = new zentor::Atlas(options.get());
        int landclass = 1;
        // The counter restarts at 1 in each pass, so Grass is 1 and Ocean is 6. Materials are
        // looked up at longitude and latitude 0.
        for (const char* name : kNames) atlas->addMaterial(landclass++, false, false, lib->findAtLonLat(name, 0, 0));
        // Overwritten in each pass, so the report shows the last atlas. It can be held against the
        // 18 files that BM_ReadAndScale handles.
        state.counters["layers"] = atlas->getLayerCount();
    }
}

// The same files read and scaled one by one: the standard layers, the slot
// defaults and the materials' first textures.
void BM_ReadAndScale(benchmark::State& state)
{
    // The paths are relative and are found through the data folder on the search path below. The
    // list is fixed, so it has to be kept in step with what the atlas loads for the comparison to
    // hold.
    std::vector<std::string> files = {
        "Textures/Terrain/water.png", "Textures/Water/water-reflection-tq30.png",
        "Textures/Water/waves-ver10-nm-tq30.png", "Textures/Water/water_sine_nmap-tq30.png",
        "Textures/Water/water-reflection-grey-tq30.png", "Textures/Water/sea_foam-tq30.png",
        "Textures/Water/perlin-noise-nm.png", "Textures/Terrain/packice-overlay.png",
        "Textures/Terrain/void.png", "Textures/Terrain/rock_alt.png", "Textures/Terrain/grain_texture.png",
        "Textures/Terrain/sand6.png", "Textures/Terrain/grass.png", "Textures/Terrain/grass-detail.png",
        "Textures/Terrain/sand.png", "Textures/Terrain/lake.png", "Textures/Terrain/asphalt.png",
        "Textures/Terrain/ocean.png"};
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->getDatabasePathList().push_back(ZT_DATA_DIR);
    // Makes each pass decode the files again, as in BM_Atlas.
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    for (auto _ : state) {
        for (const std::string& file : files) {
            osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(file, options.get());
            // Scales in place. A file that cannot be read gives a null image and is passed over,
            // which makes the pass cheaper than it should be for a comparison.
            if (image) image->scaleImage(2048, 2048, 1);
            benchmark::DoNotOptimize(image.get());
        }
    }
}

// A layer from an RGB image of the given width and height (the bundled
// terrain textures are 8 x 8).
osg::ref_ptr<osg::Image> layerSource(int size)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // A repeating pattern in place of a flat colour; the cast keeps the low byte, so i = 37 gives
    // 259 - 256 = 3. An 8 x 8 image has 192 bytes to fill.
    for (unsigned int i = 0; i < image->getTotalSizeInBytes(); ++i) image->data()[i] = (unsigned char)(i * 7);
    return image;
}

// The source size is a template argument, so each size is registered as a case of its own. The
// source is made once and serves all passes, since every result is a new image.
template <int Size> void BM_ScaledCopy(benchmark::State& state)
{
    osg::ref_ptr<osg::Image> source = layerSource(Size);
    for (auto _ : state) {
        osg::ref_ptr<osg::Image> layer =
            zentor::ImageUtils::scaledCopy(source.get(), zentor::Atlas::LAYER_SIZE, zentor::Atlas::LAYER_SIZE);
        benchmark::DoNotOptimize(layer.get());
    }
}

template <int Size> void BM_ScaleImage(benchmark::State& state)
{
    osg::ref_ptr<osg::Image> source = layerSource(Size);
    for (auto _ : state) {
        // scaleImage changes the image it is called on, so each pass needs its own deep copy.
        // Without it, the second pass would start from an image that already has the target size.
        // The copy is part of the measured time.
        osg::ref_ptr<osg::Image> layer = new osg::Image(*source, osg::CopyOp::DEEP_COPY_ALL);
        layer->scaleImage(zentor::Atlas::LAYER_SIZE, zentor::Atlas::LAYER_SIZE, 1);
        benchmark::DoNotOptimize(layer.get());
    }
}

// The part before the slash names the group and the part after it the contestant.
// BM_ExpatPlainTree and BM_ReadProperties are registered more than once so that each group has its
// own peer, which means they are also run again for each group.
BENCHMARK(BM_LoadLibrary)->Name("LoadMaterials/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProperties)->Name("LoadMaterials/readProperties")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatPlainTree)->Name("LoadMaterials/expat+map")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGroundLibrary)->Name("LoadGroundMaterials/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatPlainTree)->Name("LoadGroundMaterials/expat+map")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProperties)->Name("ReadMaterials/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatPlainTree)->Name("ReadMaterials/expat+map")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Atlas)->Name("Atlas/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndScale)->Name("Atlas/osgDB+scaleImage")->Unit(benchmark::kMillisecond);
// The sources run from 8 pixels a side, the size of the bundled textures, up to 4096, each scaled
// to the same layer size.
BENCHMARK_TEMPLATE(BM_ScaledCopy, 8)->Name("AtlasLayer8/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ScaleImage, 8)->Name("AtlasLayer8/scaleImage")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ScaledCopy, 1024)->Name("AtlasLayer1024/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ScaleImage, 1024)->Name("AtlasLayer1024/scaleImage")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ScaledCopy, 4096)->Name("AtlasLayer4096/zentor")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ScaleImage, 4096)->Name("AtlasLayer4096/scaleImage")->Unit(benchmark::kMillisecond);

} // namespace

ZT_BENCHMARK_MAIN_WITH_RATIOS();
