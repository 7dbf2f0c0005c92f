#include <zentor/scene/tgdb/ReaderWriterBQX.hxx>

namespace zentor {

ZTReaderWriterBQX::ZTReaderWriterBQX() { supportsExtension("bqx", "Zentor bqx database format"); }

const char* ZTReaderWriterBQX::className() const { return "BQX Database reader"; }

} // namespace zentor
