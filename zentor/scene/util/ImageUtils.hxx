// Pixel access, conversion and resampling of osg::Image.
//
// Every pixel of every supported pixel format and data type reads as four
// floats (red, green, blue, alpha) and writes back from four floats, through
// a reader and a writer function picked once per image from two tables keyed
// by (pixel format, data type). Integer data is normalised to fractions unless
// the image carries the bool user value "osgEarth.unnormalized" set to true.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include <osg/Image>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>
#include <osg/Texture>
#include <osg/Vec4f>

namespace osgDB {
class Options;
class ReaderWriter;
} // namespace osgDB

namespace zentor {

// The power of two at or above |value|, counting only its low 17 bits
// (1 gives 1, 600 gives 1024, 131073 gives 1).
int32_t nextPowerOfTwo(int32_t value);

class ImageUtils {
public:
    class PixelReader;
    class PixelWriter;

    using ReaderFunction = osg::Vec4f (*)(const PixelReader& reader, int s, int t, int r, int m);
    using WriterFunction = void (*)(const PixelWriter& writer, const osg::Vec4f& value, int s,
                                    int t, int r, int m);

    // Reads pixels of one image. Positions are not checked against the
    // image's size; the caller keeps them inside.
    class PixelReader {
    public:
        explicit PixelReader(const osg::Image* image);

        osg::Vec4f read(int s, int t, int r = 0, int m = 0) const { return _function(*this, s, t, r, m); }
        osg::Vec4f operator()(int s, int t, int r = 0, int m = 0) const { return read(s, t, r, m); }
        // Reads at the fraction (u, v) of the image: the nearest pixel, or
        // the bilinear blend of the four around it when bilinear is set.
        osg::Vec4f sample(double u, double v, int r = 0, int m = 0) const;

        void setBilinear(bool bilinear) { _bilinear = bilinear; }
        bool bilinear() const { return _bilinear; }
        bool normalized() const { return _normalized; }
        const osg::Image* image() const { return _image; }
        bool isFallback() const { return _fallback; }
        // Start of pixel (s, t, r) of mipmap level m.
        const unsigned char* data(int s, int t, int r, int m) const;

    private:
        const osg::Image* _image;
        bool _normalized;
        bool _bilinear = false;
        bool _fallback = false;
        unsigned int _pixelBytes;
        unsigned int _rowBytes;
        unsigned int _layerBytes;
        ReaderFunction _function;
    };

    // Writes pixels of one image; without a writer for its format and type
    // nothing is written.
    class PixelWriter {
    public:
        explicit PixelWriter(osg::Image* image);

        void write(const osg::Vec4f& value, int s, int t, int r = 0, int m = 0) const
        {
            _function(*this, value, s, t, r, m);
        }
        void operator()(const osg::Vec4f& value, int s, int t, int r = 0, int m = 0) const
        {
            write(value, s, t, r, m);
        }

        bool normalized() const { return _normalized; }
        osg::Image* image() const { return _image; }
        bool hasWriter() const { return _valid; }
        unsigned char* data(int s, int t, int r, int m) const;

    private:
        osg::Image* _image;
        bool _normalized;
        bool _valid = false;
        unsigned int _pixelBytes;
        unsigned int _rowBytes;
        unsigned int _layerBytes;
        WriterFunction _function;
    };

    // The reader of a (format, type) pair: a specialised reader, the
    // fallback reader (all white) for a known format with an unknown type,
    // or null for an unknown format.
    static ReaderFunction getReader(GLenum pixelFormat, GLenum dataType);
    // The writer of a (format, type) pair, or null.
    static WriterFunction getWriter(GLenum pixelFormat, GLenum dataType);
    static ReaderFunction fallbackReader();
    static bool canRead(GLenum pixelFormat, GLenum dataType) { return getReader(pixelFormat, dataType) != nullptr; }
    static bool canWrite(GLenum pixelFormat, GLenum dataType) { return getWriter(pixelFormat, dataType) != nullptr; }

    static bool isNormalized(const osg::Image* image);
    static bool isMarkedUnnormalized(const osg::Object* object);
    static void setUnnormalized(osg::Object* object, bool unnormalized);

    static bool canConvert(const osg::Image* image, GLenum pixelFormat, GLenum dataType);
    // A new image in the given format and type, or null.
    static osg::Image* convert(const osg::Image* image, GLenum pixelFormat, GLenum dataType);
    static osg::Image* convertToRGB8(const osg::Image* image) { return convert(image, GL_RGB, GL_UNSIGNED_BYTE); }
    static osg::Image* convertToRGBA8(const osg::Image* image) { return convert(image, GL_RGBA, GL_UNSIGNED_BYTE); }
    static osg::Image* cloneImage(const osg::Image* image);

    // Copies every pixel of the source that also lies inside the destination.
    static void copyPixels(const osg::Image* source, osg::Image* destination);
    // Resamples the input to width x height into the output (created when
    // null) at the given mipmap level. False when the formats cannot be read
    // or written, or when a given output is too small for the result.
    static bool resizeImage(const osg::Image* input, unsigned int width, unsigned int height,
                            osg::ref_ptr<osg::Image>& output, unsigned int mipmapLevel = 0,
                            bool bilinear = true);
    // A new image of width x height with the pixels of this one; the image
    // itself is never changed (it may be shared through the object cache).
    // 8-bit images get the box filter of osg::Image::scaleImage, computed
    // row by row in a few rows of memory: shrinking, each new pixel averages
    // the source area it covers; enlarging, neighbours blend linearly and the
    // edges wrap round (textures repeat). Other data types are sampled by
    // resizeImage (bilinear). Null for a compressed image, an empty size or a
    // format neither can read.
    static osg::Image* scaledCopy(const osg::Image* image, unsigned int width, unsigned int height);

    static bool isPowerOfTwo(const osg::Image* image);
    static bool sameFormat(const osg::Image* a, const osg::Image* b);
    static bool textureArrayCompatible(const osg::Image* a, const osg::Image* b);
    static bool areEquivalent(const osg::Image* a, const osg::Image* b);
    static bool hasAlphaChannel(const osg::Image* image);
    static bool isCompressed(const osg::Image* image);
    static bool isFloatingPointInternalFormat(GLint internalFormat);
    static bool hasTransparency(const osg::Image* image, float threshold = 1.0f);
    static bool isFullyTransparent(const osg::Image* image, float threshold = 0.0f);
    static bool isSingleColor(const osg::Image* image, float threshold = 0.01f);
    static void setDefaultInternalFormat(osg::Image* image);
    static bool computeCompressionMode(const osg::Image* image,
                                       osg::Texture::InternalFormatMode& mode);

    static osg::Image* createEmptyImage(unsigned int width, unsigned int height);
    static osg::Image* getEmptyImage();
    static osg::Image* createOnePixelImage(const osg::Vec4f& colour);

    static bool copyAsSubImage(const osg::Image* source, osg::Image* destination, int column, int row);
    // The image covers the extent (xmin, ymin)-(xmax, ymax); the window is
    // snapped outward to whole pixels and a new image of its pixels returned
    // (null when the window misses the image).
    static osg::Image* cropImage(const osg::Image* image, double xmin, double ymin, double xmax,
                                 double ymax, double& windowXmin, double& windowYmin,
                                 double& windowXmax, double& windowYmax);
    static void premultiplyAlpha(osg::Image* image);
    static bool mixImages(osg::Image* destination, const osg::Image* source, float factor);
    static osg::Image* sharpenImage(const osg::Image* image);
    static osg::Image* embossImage(const osg::Image* image);
    static void featherAlphaRegions(osg::Image* image, float alphaThreshold = 0.0f);
    static void upsampleQuadrant(const osg::Image* source, osg::Image* destination,
                                 unsigned int quadrant, unsigned int step = 2);
    static osg::Image* buildNearestMipmaps(const osg::Image* image);
    static osg::Image* buildMipmaps(const osg::Image* image, const osg::Image* second = nullptr);
    static void splitLayers(const osg::Image* image, std::vector<osg::ref_ptr<osg::Image>>& layers);

    static osg::Image* readImageStream(std::istream& stream, const osgDB::Options* options);
    static osgDB::ReaderWriter* getReaderWriterForStream(std::istream& stream);

    [[noreturn]] static void throwNotSupported();
};

// Visits the textures and images of every state set under a node.
class TextureAndImageVisitor : public osg::NodeVisitor {
public:
    TextureAndImageVisitor();
    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;
    virtual void apply(osg::StateSet& stateSet);
    virtual void apply(osg::Image& image);
    virtual void apply(osg::Texture& texture);
};

} // namespace zentor
