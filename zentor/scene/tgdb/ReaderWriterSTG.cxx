#include <zentor/scene/tgdb/ReaderWriterSTG.hxx>

namespace zentor {

ReaderWriterSTG::ReaderWriterSTG() { supportsExtension("stg", "Zentor stg database format"); }

const char* ReaderWriterSTG::className() const { return "STG Database reader"; }

} // namespace zentor
