// The reader options every scene load of the viewer receives.
#pragma once

#include <string>

#include <osg/ref_ptr>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/scene/util/ZTReaderWriterOptions.hxx>

class ZTMaterialLib;
class ZTPropertyNode;

namespace ovviewer {

// A copy of the osgDB registry's default options (default options when it
// has none) with the scenery directories appended to the database paths,
// the material library and property root, the scenery sub-directories
// "Terrain" and "Objects", and the plug-in strings of the data root, the
// bounding volumes (off), the maximum texture size and the two level-of-
// detail ranges ("/sim/rendering/static-lod/rough", default 9000, and
// ".../detailed", default 1500).
osg::ref_ptr<zentor::ZTReaderWriterOptions> createReaderWriterOptions(const ZTPath& dataRoot,
                                                                      const ZTPath& sceneryPath,
                                                                      ZTMaterialLib* materialLib,
                                                                      ZTPropertyNode* props);

// GL_MAX_TEXTURE_SIZE of the context current on this thread; "8192" when
// none is current (there is nothing to ask then).
std::string maxTextureSizeText();

} // namespace ovviewer
