// The reader of glTF models, ASCII (.gltf) and binary (.glb).
//
// For now the reader announces its extensions to osgDB and reads nothing: a
// load answers "not implemented", which the model registry reports.
#pragma once

#include <osgDB/ReaderWriter>

namespace zentor {

class ReaderWriterGLTF : public osgDB::ReaderWriter {
public:
    ReaderWriterGLTF();
    const char* className() const override;
};

} // namespace zentor
