// The coarse-level file look-ups of a read of the whole earth (".bqx.gz"
// and ".flt" under "LOD/" for each of its pages, none of which the bundled
// data holds), searched in the working directory and the bundled scenery as
// ovelev searches them: the read's ZTDataFileSearch against osgDB's own
// look-up and against a plain stat of each name and of its simple name in
// each folder.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/FileUtils>

#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>
#include <zentor/scene/util/ZTDataFileCache.hxx>

using zentor::ZTEarthBox;

namespace {

const osg::ref_ptr<osgDB::Options>& searchOptions()
{
    static const osg::ref_ptr<osgDB::Options> options = [] {
        osg::ref_ptr<osgDB::Options> o = new osgDB::Options;
        o->getDatabasePathList().push_back(ZT_DATA_DIR "/Scenery");
        return o;
    }();
    return options;
}

// The names the whole-earth read looks for, in the order it looks.
const std::vector<std::string>& names()
{
    static const std::vector<std::string> all = [] {
        struct Pages : osg::NodeVisitor {
            Pages() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::PagedLOD& lod) override
            {
                const std::string file = lod.getFileName(lod.getNumFileNames() - 1);
                ZTEarthBox box;
                if (ZTEarthBox::parse(file.substr(0, file.size() - 4), box)) boxes.push_back(box);
            }
            std::vector<ZTEarthBox> boxes;
        } pages;
        osg::ref_ptr<osg::Node> earth = zentor::ReaderWriterZPT().readNode("earth.zpt", nullptr).getNode();
        if (earth) earth->accept(pages);
        const zentor::ZTPagedEarthSettings settings(searchOptions().get());
        std::vector<std::string> list;
        for (const ZTEarthBox& box : pages.boxes)
            for (const char* suffix : {".bqx.gz", ".flt"}) list.push_back(settings.lodPath(box) + suffix);
        return list;
    }();
    return all;
}

void lookups(benchmark::State& state, int way)
{
    const osgDB::Options* options = searchOptions().get();
    char buffer[PATH_MAX];
    const std::string cwd = getcwd(buffer, sizeof buffer) ? buffer : ".";
    std::vector<std::string> folders = {cwd};
    for (const std::string& path : options->getDatabasePathList()) folders.push_back(path);
    std::size_t found = 0;
    for (auto _ : state) {
        if (way == 0) {
            const zentor::ZTDataFileSearch search(options);  // one a read
            for (const std::string& name : names()) found += !search.find(name).empty();
        } else if (way == 1) {
            for (const std::string& name : names()) found += !osgDB::findDataFile(name, options).empty();
        } else {
            struct stat st;
            for (const std::string& name : names()) {
                const std::string simple = name.substr(name.rfind('/') + 1);
                for (const std::string* candidate : {&name, &simple})
                    for (const std::string& folder : folders)
                        found += ::stat((folder + "/" + *candidate).c_str(), &st) == 0;
            }
        }
    }
    if (found != 0) state.SkipWithError("a coarse-level file was found");
    state.SetItemsProcessed(int64_t(state.iterations() * names().size()));
}

} // namespace

BENCHMARK_CAPTURE(lookups, ours, 0)->Name("coarseFileLookups/zentor")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lookups, osg, 1)->Name("coarseFileLookups/findDataFile")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lookups, stat, 2)->Name("coarseFileLookups/stat")->Unit(benchmark::kMicrosecond);
