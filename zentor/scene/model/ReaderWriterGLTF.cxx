#include <zentor/scene/model/ReaderWriterGLTF.hxx>

namespace zentor {

ReaderWriterGLTF::ReaderWriterGLTF()
{
    supportsExtension("gltf", "glTF ASCII loader");
    supportsExtension("glb", "glTF binary loader");
}

const char* ReaderWriterGLTF::className() const { return "glTF loader"; }

} // namespace zentor
