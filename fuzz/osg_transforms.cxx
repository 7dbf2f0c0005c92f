// .osg text carrying the transform, condition and eye-dependent nodes, read
// back through the scene graph's .osg reader and written out again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <osg/Node>
#include <osgDB/Registry>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osg");
    if (!rw) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    osgDB::ReaderWriter::ReadResult result = rw->readNode(in);
    if (osg::Node* node = result.getNode()) {
        std::ostringstream out;
        rw->writeNode(*node, out);
    }
    return 0;
}
