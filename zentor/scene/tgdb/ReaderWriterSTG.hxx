// The reader of scenery index (.stg) files.
//
// For now the reader announces its extension to osgDB and reads nothing: a
// load answers "not implemented", which the model registry reports.
#pragma once

#include <osgDB/ReaderWriter>

namespace zentor {

class ReaderWriterSTG : public osgDB::ReaderWriter {
public:
    ReaderWriterSTG();
    const char* className() const override;
};

} // namespace zentor
