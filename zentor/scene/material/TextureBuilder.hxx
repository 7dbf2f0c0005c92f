// Texture builders: the texture of a "texture-unit" element, made by the
// builder registered under the element's "type":
//
//   <texture-unit>
//     <type>2d</type>
//     <image>Textures/grass.png</image>
//     <filter>linear-mipmap-linear</filter>
//     <wrap-s>repeat</wrap-s>
//   </texture-unit>
//
//   osg::ref_ptr<osg::Texture> texture =
//       TextureBuilder::buildForType(effect, "2d", unitProp, options);
//
// The types are "1d", "2d", "2d-array", "3d", "cubemap", "light-sprite",
// "noise", "null-normalmap", "transparent" and "white". The builders that
// read image files keep a cache keyed by everything that went into a
// texture, so equal units of different effects share one texture for as
// long as any state set holds it. Builders run on the main and the loader
// threads at once: each cache has its own lock, held only around lookups
// and insertions, and the first texture entered for a key is the one every
// thread gets.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include <osg/GL>
#include <osg/Texture>
#include <osg/ref_ptr>

#include <zentor/scene/material/EffectBuilder.hxx>
#include <zentor/scene/material/mipmap.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

namespace osg {
class Image;
class StateSet;
}

class ZTPropertyNode;

namespace zentor {

class ZTReaderWriterOptions;

class Effect;

// Builds one kind of object from an effect element.
template <typename T>
class EffectBuilder : public ZTReferenced {
public:
    virtual ~EffectBuilder() = default;
    virtual osg::ref_ptr<T> build(Effect* effect, const ZTPropertyNode* prop,
                                  const ZTReaderWriterOptions* options) = 0;
};

class TextureBuilder : public EffectBuilder<osg::Texture> {
public:
    using Registry = std::map<std::string, ZTSharedPtr<TextureBuilder>>;

    // The texture of the texture-unit node, or null when none results (a
    // missing or unreadable image). BuilderException for a bad description,
    // which the texture unit answers with the white texture.
    osg::ref_ptr<osg::Texture> build(Effect* effect, const ZTPropertyNode* prop,
                                     const ZTReaderWriterOptions* options) override = 0;

    // The registered builder's texture, or null for a type without builder.
    static osg::ref_ptr<osg::Texture> buildForType(Effect* effect, const std::string& type,
                                                    const ZTPropertyNode* prop,
                                                    const ZTReaderWriterOptions* options);
    // The builders by type name, created on first use. Filled by start-up
    // registration only.
    static Registry& registry();
    // The builder of a type, or null.
    static TextureBuilder* find(const std::string& type);
    // Inserts when the type is absent (the first builder stays; this one is
    // then released). Whether it was inserted.
    static bool registerBuilder(const std::string& type, TextureBuilder* builder);

    template <typename T>
    struct Registrar {
        explicit Registrar(const char* type) { registerBuilder(type, new T); }
    };
};

// The cache key of the "1d", "2d" and "3d" builders: two units share a
// texture exactly when every field is equal.
struct TextureKey {
    std::string image;              // the file found for "image"; empty when none
    GLenum minFilter = GL_LINEAR_MIPMAP_LINEAR;
    GLenum magFilter = GL_LINEAR;
    GLenum wrapS = GL_CLAMP;
    GLenum wrapT = GL_CLAMP;
    GLenum wrapR = GL_CLAMP;
    std::string type;               // "1d", "2d" or "3d"
    effect::MipmapControl mipmap;   // "auto" everywhere without "mipmap-control"
    bool normalized = false;        // "internal-format" is "normalized"

    auto tie() const
    {
        return std::tie(image, minFilter, magFilter, wrapS, wrapT, wrapR, type, mipmap, normalized);
    }
};

inline bool operator<(const TextureKey& lhs, const TextureKey& rhs) { return lhs.tie() < rhs.tie(); }
inline bool operator==(const TextureKey& lhs, const TextureKey& rhs) { return lhs.tie() == rhs.tie(); }

// The key of a texture unit for a builder type: filters, wraps, the image
// file, "internal-format" and "mipmap-control". Logs an image that is not
// found; BuilderException for a filter, wrap or mipmap function name not in
// its table.
TextureKey makeTexTuple(Effect* effect, const ZTPropertyNode* prop, const ZTReaderWriterOptions* options,
                        const std::string& type);

// The 2^log2Size square light-sprite image: one alpha byte per texel, a
// bright centre falling to nothing at two thirds of the half-size, with
// every mipmap level down to 1x1 (5461 bytes for log2Size 6).
osg::Image* makeLightSpriteImage(int log2Size);

// Copies a width x height pixel region of source, starting at (column,
// row), into target at (targetColumn, targetRow), row by row. Both images
// must have the same pixel layout; a region beyond either image copies
// nothing and gives false.
bool copyImageRegion(const osg::Image* source, int column, int row, int width, int height, osg::Image* target,
                     int targetColumn, int targetRow);

// Writes the 2D texture of unit 0 of the state set as the "texture" child
// of paramRoot (unit, active, type, image, filters, wraps). False, with
// "active" false, when unit 0 holds no 2D texture or one without image
// (then "type" is "white").
bool buildTextureParametersFromStateSet(ZTPropertyNode* paramRoot, const osg::StateSet* ss);

// The names of texture filters ("linear", "nearest-mipmap-linear", ...).
extern const AttrNameTable<GLenum> filterNames;

} // namespace zentor
