#include <zentor/scene/tgdb/ReaderWriterZPT.hxx>

namespace zentor {

ReaderWriterZPT::ReaderWriterZPT() { supportsExtension("zpt", "Zentor paged terrain meta database."); }

const char* ReaderWriterZPT::className() const { return "zentor::ReaderWriterZPT"; }

} // namespace zentor
