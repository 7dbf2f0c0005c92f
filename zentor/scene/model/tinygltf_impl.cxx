// The one translation unit that compiles TinyGLTF's implementation.
#define TINYGLTF_IMPLEMENTATION
#include <zentor/scene/model/tinygltf.hxx>
