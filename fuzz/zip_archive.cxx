// Zip archives from arbitrary bytes: open, list, and read every entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include <zentor/scene/model/ZTZipArchive.hxx>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    osg::ref_ptr<zentor::ZTZipArchive> archive = new zentor::ZTZipArchive;
    // The explicit size keeps zero bytes inside the data. Input that does not open as an archive
    // ends here.
    if (!archive->openMemory(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    zentor::ZTZipArchive::FileNameList names;
    archive->getFileNames(names);
    std::string bytes;
    for (const std::string& name : names) {
        // Results are ignored, so an unreadable entry does not stop the loop; the same string is
        // handed in for each entry.
        archive->readEntry(name, bytes);
        archive->getFileType(name);
        archive->getDirectoryContents(name);
    }
    archive->getMasterFileName();
    return 0;
}
