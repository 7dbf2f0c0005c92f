// XML model wrappers from arbitrary bytes, beside a fixed AC model
// (corpus: fuzz/corpus/xml_model). The process works in a private scratch
// directory, so a debug-outfile lands there. The bundled data tree is the
// data root: the models, effects, textures and shaders an input names are
// read from it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <osgDB/ReaderWriter>

#include <zentor/scene/model/ReaderWriterXML.hxx>

#include "data_tree.hxx"

namespace {

const char* const kModel = R"(AC3Db
MATERIAL "grey" rgb 0.8 0.8 0.8  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  shi 0  trans 0
OBJECT world
kids 1
OBJECT poly
name "box"
numvert 3
0 0 0
1 0 0
0 1 0
numsurf 1
SURF 0x10
mat 0
refs 3
0 0 0
1 1 0
2 0 1
kids 0
)";

const std::string& scratch()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/zt-fuzz-xml-XXXXXX";
        const char* made = mkdtemp(pattern);
        const std::string path = made ? made : "/tmp";
        std::ofstream(path + "/box.ac") << kModel;
        if (chdir(path.c_str()) != 0) std::abort();
        return path;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = scratch() + "/wrapper.xml";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                static_cast<std::streamsize>(size));
    static ZTSharedPtr<ZTPropertyNode> root = fuzzing::useDataTree();
    static zentor::ZTReaderWriterXML* reader = new zentor::ZTReaderWriterXML;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = fuzzing::dataTreeOptions(root.get());
    options->setAutoTooltips(true);
    reader->readNode(file, options.get());
    return 0;
}
