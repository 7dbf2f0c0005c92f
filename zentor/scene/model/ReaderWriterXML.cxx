#include <zentor/scene/model/ReaderWriterXML.hxx>

namespace zentor {

ZTReaderWriterXML::ZTReaderWriterXML() { supportsExtension("xml", "Zentor xml database format"); }

const char* ZTReaderWriterXML::className() const { return "XML database reader"; }

} // namespace zentor
