// The reader of XML model wrapper files (.xml).
//
// For now the reader announces its extension to osgDB and reads nothing: a
// load answers "not implemented", which the model registry reports.
#pragma once

#include <osgDB/ReaderWriter>

namespace zentor {

class ZTReaderWriterXML : public osgDB::ReaderWriter {
public:
    ZTReaderWriterXML();
    const char* className() const override;
};

} // namespace zentor
