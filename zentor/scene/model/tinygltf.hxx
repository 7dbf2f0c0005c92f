// TinyGLTF as the core library compiles it: image decoding and writing off,
// external images left unread (they keep their URI). Every file that uses
// TinyGLTF includes it through this header, so all agree on the settings;
// tinygltf_impl.cxx compiles the implementation.
#pragma once

#ifndef TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE
#endif
#ifndef TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#endif
#ifndef TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#endif
#include <tiny_gltf.h>
