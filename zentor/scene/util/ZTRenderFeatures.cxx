/*
 * Keeps one process-wide set of rendering settings, made on first use, and applies the compression
 * choice to textures. The static anisotropy calls go through instance(), so they too create the
 * settings when needed.
 */
#include <zentor/scene/util/ZTRenderFeatures.hxx>

#include <mutex>

#include <osg/Texture>

namespace {

ZTSharedPtr<ZTRenderFeatures>& featuresHolder()
{
    static ZTSharedPtr<ZTRenderFeatures> holder;
    return holder;
}

} // namespace

ZTRenderFeatures::ZTRenderFeatures() = default;

ZTRenderFeatures::~ZTRenderFeatures() = default;

ZTRenderFeatures* ZTRenderFeatures::instance()
{
    // The holder is made before the flag is used, so it outlives it.
    ZTSharedPtr<ZTRenderFeatures>& holder = featuresHolder();
    static std::once_flag made;
    // Threads that arrive during the first call wait here until the holder is filled; the holder's
    // reference then keeps the object alive after the call.
    std::call_once(made, [&holder] { holder = new ZTRenderFeatures; });
    return holder.get();
}

int32_t ZTRenderFeatures::getTextureAnisotropy()
{
    return instance()->_textureAnisotropy;
}

void ZTRenderFeatures::setTextureAnisotropy(int32_t anisotropy)
{
    instance()->_textureAnisotropy = anisotropy;
}

void ZTRenderFeatures::applyTextureCompression(osg::Texture* texture) const
{
    if (!texture) return;
    osg::Texture::InternalFormatMode mode = osg::Texture::USE_IMAGE_DATA_FORMAT;
    // The compression setting counts unless the cache is both active and compressing. With the
    // defaults the cache is inactive, so setting 1 gives ARB compression; with both flags on, even
    // setting 4 leaves the image's format.
    if (!(_textureCacheActive && _textureCacheCompress)) {
        switch (_textureCompression) {
        case 1: mode = osg::Texture::USE_ARB_COMPRESSION; break;
        case 2: mode = osg::Texture::USE_S3TC_DXT1_COMPRESSION; break;
        case 3: mode = osg::Texture::USE_S3TC_DXT3_COMPRESSION; break;
        case 4: mode = osg::Texture::USE_S3TC_DXT5_COMPRESSION; break;
        default: break;
        }
    }
    texture->setInternalFormatMode(mode);
}
