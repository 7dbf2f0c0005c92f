// An image processor that records what it is asked to compress and, like a
// compressor asked for mipmaps, gives the image its mipmap chain (the data
// stays uncompressed).
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include <osgDB/ImageProcessor>
#include <osgDB/Registry>

#include <zentor/scene/material/mipmap.hxx>

namespace scene_test {

class RecordingProcessor : public osgDB::ImageProcessor {
public:
    struct Call {
        osg::Texture::InternalFormatMode format;
        int width, height;
        bool mipmaps, resizeToPowerOfTwo;
    };

    void compress(osg::Image& image, osg::Texture::InternalFormatMode format, bool generateMipMap,
                  bool resizeToPowerOfTwo, CompressionMethod, CompressionQuality) override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _calls.push_back({format, image.s(), image.t(), generateMipMap, resizeToPowerOfTwo});
        }
        if (generateMipMap) addMipmaps(image);
    }
    void generateMipMap(osg::Image& image, bool, CompressionMethod) override { addMipmaps(image); }

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.clear();
    }

private:
    static void addMipmaps(osg::Image& image)
    {
        using namespace zentor::effect;
        osg::ref_ptr<osg::Image> chain =
            computeMipmap(&image, MipmapControl(MIPMAP_AVERAGE, MIPMAP_AVERAGE, MIPMAP_AVERAGE, MIPMAP_AVERAGE));
        if (chain.get() == &image) return;
        unsigned int size = chain->getTotalSizeInBytesIncludingMipmaps();
        unsigned char* data = new unsigned char[size];
        std::memcpy(data, chain->data(), size);
        image.setImage(chain->s(), chain->t(), chain->r(), chain->getInternalTextureFormat(),
                       chain->getPixelFormat(), chain->getDataType(), data, osg::Image::USE_NEW_DELETE,
                       chain->getPacking());
        image.setMipmapLevels(chain->getMipmapLevels());
    }

    std::mutex _mutex;
    std::vector<Call> _calls;
};

// The program's recording processor, installed with osgDB at the first call.
// Call it from a static initialiser, so that it is there before the image
// reader fetches the processor (once per program).
inline RecordingProcessor* installRecordingProcessor()
{
    static osg::ref_ptr<RecordingProcessor> processor = [] {
        osg::ref_ptr<RecordingProcessor> made = new RecordingProcessor;
        osgDB::Registry::instance()->addImageProcessor(made.get());
        return made;
    }();
    return processor.get();
}

} // namespace scene_test
