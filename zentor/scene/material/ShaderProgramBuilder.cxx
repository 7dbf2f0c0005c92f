/*
 * Turns a "program" element of an effect pass into a shared ZTProgram. buildAttribute looks first
 * for the element as written, then for the same shaders after their files have been located, and
 * builds a program only when both lookups miss, reusing shader objects already read from the same
 * files. The caches are process-wide and guarded by one mutex, and passes point to the cached
 * programs rather than to copies.
 */
#include <zentor/scene/material/ShaderProgramBuilder.hxx>

#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <osg/Shader>

#include <zentor/debug/ErrorReportingCallback.hxx>
#include <zentor/debug/logstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/scene/material/Effect.hxx>
#include <zentor/scene/material/Pass.hxx>
#include <zentor/scene/material/ZTProgram.hxx>
#include <zentor/scene/util/ZTDataFiles.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

namespace zentor {

namespace {

// Mixes a value into a running hash. The old seed takes part in shifted form, so the same values
// in another order generally give another result.
void combine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Three levels of sharing under one mutex: programs is keyed by the element as written together
// with the search paths, resolved by the located files, and shaders by a single file and its
// stage. Several entries of programs may point to one entry of resolved.
struct ProgramCaches {
    std::mutex mutex;
    std::unordered_map<ShaderProgramKey, osg::ref_ptr<ZTProgram>, ShaderProgramKey::Hash> programs;
    std::unordered_map<ShaderProgramKey, osg::ref_ptr<ZTProgram>, ShaderProgramKey::Hash> resolved;
    std::unordered_map<ShaderFileKey, osg::ref_ptr<osg::Shader>, ShaderFileKey::Hash> shaders;
};

ProgramCaches& caches()
{
    static ProgramCaches instance;
    return instance;
}

// Made before main, so that no two threads race to create the caches.
const ProgramCaches& cachesAtStartup = caches();

// The order of this table is also the order of shaders in a key. An element that lists its
// fragment shader before its vertex shader gets the same key as one that lists them the other way
// round; within one stage the written order counts.
const struct {
    const char* element;
    GLenum type;
} shaderElements[] = {
    {"vertex-shader", GL_VERTEX_SHADER},
    {"geometry-shader", GL_GEOMETRY_SHADER},
    {"fragment-shader", GL_FRAGMENT_SHADER},
    {"compute-shader", GL_COMPUTE_SHADER},
};

// The key of the element as written.
ShaderProgramKey keyAsWritten(const Effect* effect, const ZTPropertyNode* prop,
                              const ZTReaderWriterOptions* options)
{
    ShaderProgramKey key;
    // The search paths belong to the key because one relative shader name can lead to different
    // files under different path lists. Without options the list stays empty.
    if (options)
        key.paths.assign(options->getDatabasePathList().begin(), options->getDatabasePathList().end());
    for (const auto& group : shaderElements)
        for (const auto& shader : prop->getChildren(group.element))
            key.shaders.emplace_back(shader->getStringValue(), group.type);
    for (const auto& attribute : prop->getChildren("attribute")) {
        const ZTPropertyNode* name = resolveEffectChild(effect, attribute.get(), "name");
        const ZTPropertyNode* index = resolveEffectChild(effect, attribute.get(), "index");
        // An attribute needs both a name and an index; throwing here happens before the cache
        // mutex is taken and before the pass is touched.
        if (!name || !index) throw effect::BuilderException("malformed attribute property");
        key.attributes.emplace_back(name->getStringValue(), index->getIntValue());
    }
    return key;
}

// loadShaderFromFile, with a file that opens but cannot be read as one (a
// directory of that name, say) counted as unreadable instead of escaping
// the builder as a stream or allocation error.
bool readShader(osg::Shader* shader, const std::string& file)
{
    try {
        return loadShaderFromFile(shader, file);
    } catch (const std::exception&) {
        return false;
    }
}

void setProgram(Pass* pass, ZTProgram* program)
{
    pass->setAttributeAndModes(program, osg::StateAttribute::ON);
}

// The constructor of this static object runs during start-up and ties the builder to the element
// name "program".
PassAttributeBuilder::Registrar<ShaderProgramBuilder> registerProgramBuilder("program");

} // namespace

// Covers paths, shaders with their stage, and attribute bindings. Unequal keys may share a hash
// value; the map then tells them apart by comparing the keys.
std::size_t ShaderProgramKey::Hash::operator()(const ShaderProgramKey& key) const
{
    std::hash<std::string> text;
    std::size_t seed = 0;
    for (const auto& path : key.paths) combine(seed, text(path));
    for (const auto& shader : key.shaders) {
        combine(seed, text(shader.first));
        combine(seed, shader.second);
    }
    for (const auto& attribute : key.attributes) {
        combine(seed, text(attribute.first));
        combine(seed, static_cast<std::size_t>(attribute.second));
    }
    return seed;
}

// The stage is mixed in because one file can be used for two stages, and each needs a shader
// object of its own.
std::size_t ShaderFileKey::Hash::operator()(const ShaderFileKey& key) const
{
    std::size_t seed = std::hash<std::string>()(key.file);
    combine(seed, key.type);
    return seed;
}

// The three counts are read under one lock, so they describe the same moment. programs is never
// smaller than resolvedPrograms, as each new resolved program is also entered under its written
// key.
ShaderProgramBuilder::CacheSizes ShaderProgramBuilder::cacheSizes()
{
    ProgramCaches& c = caches();
    std::lock_guard<std::mutex> lock(c.mutex);
    CacheSizes sizes;
    sizes.programs = c.programs.size();
    sizes.resolvedPrograms = c.resolved.size();
    sizes.shaders = c.shaders.size();
    return sizes;
}

void ShaderProgramBuilder::buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                          const ZTReaderWriterOptions* options)
{
    // An inactive element leaves the pass and the caches untouched.
    if (!isActiveAttribute(effect, prop)) return;
    const ShaderProgramKey key = keyAsWritten(effect, prop, options);

    ProgramCaches& c = caches();
    // The lock is held until the function ends, file reading included, so two threads asking for
    // the same program cannot both build it. A throw releases it as well.
    std::lock_guard<std::mutex> lock(c.mutex);
    auto written = c.programs.find(key);
    if (written != c.programs.end()) {
        setProgram(pass, written->second.get());
        return;
    }

    // The paths are left out on purpose of the comparison: once the files are known, two path
    // lists that lead to the same files can share a program.
    ShaderProgramKey resolvedKey;
    resolvedKey.attributes = key.attributes;
    for (const auto& shader : key.shaders) {
        const std::string file = ZTDataFiles::findDataFile(shader.first, options);
        // A shader that cannot be located ends the build with an exception before anything is
        // cached, so a later attempt searches again. One that is located but unreadable is only
        // reported further down, and the program goes on without it.
        if (file.empty()) {
            ZT_LOG(ZT_INPUT, ZT_ALERT, "Could not locate shader" << shader.first);
            reportFailure(Error::NotFound, Failure::ShaderEffect,
                          "Couldn't locate shader:" + shader.first, zt_location(shader.first));
            throw effect::BuilderException("couldn't find shader " + shader.first);
        }
        resolvedKey.shaders.emplace_back(file, shader.second);
    }
    auto resolved = c.resolved.find(resolvedKey);
    if (resolved != c.resolved.end()) {
        // Entering the written key as an alias lets the next request with the same text and paths
        // stop at the first lookup, without searching for files.
        c.programs.emplace(key, resolved->second);
        setProgram(pass, resolved->second.get());
        return;
    }

    osg::ref_ptr<ZTProgram> program = new ZTProgram;
    // The path comes from the effect that builds the program first; passes that find the program
    // in a cache later do not change it.
    if (effect) program->setEffectPath(effect->getFilePath());
    for (const auto& shader : resolvedKey.shaders) {
        const ShaderFileKey fileKey{shader.first, shader.second};
        auto cached = c.shaders.find(fileKey);
        if (cached != c.shaders.end()) {
            program->addShader(cached->second.get());
            continue;
        }
        // The cast works because the values of osg::Shader::Type are the GL stage constants that
        // the key stores.
        osg::ref_ptr<osg::Shader> object = new osg::Shader(static_cast<osg::Shader::Type>(shader.second));
        object->setName(shader.first);
        if (readShader(object.get(), shader.first)) {
            if (!program->addShader(object.get()))
                reportFailure(Error::BadData, Failure::ShaderEffect, "Program::addShader failed",
                              ZTPath(shader.first));
            // Only shaders that were read are kept, so another program that names an unreadable
            // file tries to read it again.
            c.shaders.emplace(fileKey, object);
        } else {
            reportFailure(Error::BadData, Failure::ShaderEffect, "Failed to read shader source code",
                          ZTPath(shader.first));
        }
    }
    // OpenGL applies attribute locations when a program is linked, so they are set before the
    // program is handed to a pass.
    for (const auto& attribute : resolvedKey.attributes)
        program->addBindAttribLocation(attribute.first, static_cast<GLuint>(attribute.second));

    if (const ZTPropertyNode* out = resolveEffectChild(effect, prop, "geometry-vertices-out"))
        program->setParameter(GL_GEOMETRY_VERTICES_OUT_EXT, out->getIntValue());
    if (const ZTPropertyNode* in = resolveEffectChild(effect, prop, "geometry-input-type")) {
        // Zero is the value of GL_POINTS, so type has a defined value even if the lookup leaves it
        // unchanged.
        GLenum type = 0;
        findAttr(geometryInputTypeNames, in, type);
        program->setParameter(GL_GEOMETRY_INPUT_TYPE_EXT, static_cast<GLint>(type));
    }
    if (const ZTPropertyNode* outType = resolveEffectChild(effect, prop, "geometry-output-type")) {
        GLenum type = 0;
        findAttr(geometryOutputTypeNames, outType, type);
        program->setParameter(GL_GEOMETRY_OUTPUT_TYPE_EXT, static_cast<GLint>(type));
    }
    for (const auto& binding : prop->getChildren("uniform-block-binding"))
        program->addBindUniformBlock(binding->getStringValue("name", ""),
                                     static_cast<GLuint>(binding->getIntValue("index", 0)));

    // The program is entered under both keys only after every step above has finished, so an
    // exception on the way leaves no half-built program in the caches. Shader objects read before
    // it stay cached.
    c.programs.emplace(key, program);
    c.resolved.emplace(resolvedKey, program);
    setProgram(pass, program.get());
}

} // namespace zentor
