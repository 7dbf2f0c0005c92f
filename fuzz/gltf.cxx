// glTF documents from arbitrary bytes, read both as .gltf and as .glb
// (corpus: fuzz/corpus/gltf). The files are written into a private scratch
// directory, beside nothing else; the bundled data tree is the data root,
// for the effects and shaders of the parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <osgDB/ReaderWriter>

#include <zentor/scene/model/ReaderWriterGLTF.hxx>

#include "data_tree.hxx"

namespace {

const std::string& scratch()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/zt-fuzz-gltf-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

void readAs(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string file = scratch() + "/" + name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                static_cast<std::streamsize>(size));
    static ZTSharedPtr<ZTPropertyNode> root = fuzzing::useDataTree();
    static zentor::ReaderWriterGLTF* reader = new zentor::ReaderWriterGLTF;
    osg::ref_ptr<zentor::ZTReaderWriterOptions> options = fuzzing::dataTreeOptions(root.get());
    reader->readNode(file, options.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readAs("m.gltf", data, size);
    readAs("m.glb", data, size);
    return 0;
}
