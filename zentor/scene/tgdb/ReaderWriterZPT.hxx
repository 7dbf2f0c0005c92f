// The reader of the paged whole-earth database (.zpt).
//
// For now the reader announces its extension to osgDB and reads nothing: a
// load answers "not implemented", which the model registry reports.
#pragma once

#include <osgDB/ReaderWriter>

namespace zentor {

class ReaderWriterZPT : public osgDB::ReaderWriter {
public:
    ReaderWriterZPT();
    const char* className() const override;
};

} // namespace zentor
