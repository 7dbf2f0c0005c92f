// The reader of binary terrain tiles (.bqx).
//
// For now the reader announces its extension to osgDB and reads nothing: a
// load answers "not implemented", which the model registry reports.
#pragma once

#include <osgDB/ReaderWriter>

namespace zentor {

class ZTReaderWriterBQX : public osgDB::ReaderWriter {
public:
    ZTReaderWriterBQX();
    const char* className() const override;
};

} // namespace zentor
