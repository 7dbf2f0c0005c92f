// The "program" pass element: a GLSL program from the shader files it names,
// with vertex attribute bindings, geometry-shader parameters and uniform
// block bindings.
//
//   <program>
//     <vertex-shader>Shaders/model-default.vert</vertex-shader>
//     <fragment-shader>Shaders/model-default.frag</fragment-shader>
//     <attribute><name>tangent</name><index>6</index></attribute>
//   </program>
//
// Programs are cached by the element's contents as written (with the search
// paths) and by the files found on disk; shader objects are cached by found
// file and type, so programs and effects that reach one file share one
// shader. One mutex guards the three caches for the whole of a build.
//
// Threads: effects are built on any thread, several at once; a build holds
// the caches' mutex throughout, so two builds of one program make one.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <osg/GL>

#include <zentor/scene/material/EffectBuilder.hxx>

namespace zentor {

class ZTProgram;

struct ShaderProgramKey {
    // The options' database path list; empty in a key of found files.
    std::vector<std::string> paths;
    // (file, shader type): vertex, then geometry, fragment, compute shaders.
    std::vector<std::pair<std::string, GLenum>> shaders;
    // (name, index) of the vertex attribute bindings.
    std::vector<std::pair<std::string, int>> attributes;

    bool operator==(const ShaderProgramKey& rhs) const
    {
        return paths == rhs.paths && shaders == rhs.shaders && attributes == rhs.attributes;
    }
    struct Hash {
        std::size_t operator()(const ShaderProgramKey& key) const;
    };
};

struct ShaderFileKey {
    std::string file; // as found on disk
    GLenum type = 0;

    bool operator==(const ShaderFileKey& rhs) const { return file == rhs.file && type == rhs.type; }
    struct Hash {
        std::size_t operator()(const ShaderFileKey& key) const;
    };
};

class ShaderProgramBuilder : public PassAttributeBuilder {
public:
    void buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                        const ZTReaderWriterOptions* options) override;

    // Sizes of the caches: programs by element, by found files, shaders.
    struct CacheSizes {
        std::size_t programs = 0, resolvedPrograms = 0, shaders = 0;
    };
    static CacheSizes cacheSizes();
};

} // namespace zentor
