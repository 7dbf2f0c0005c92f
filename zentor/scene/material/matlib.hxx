// The terrain material library: every terrain material of the data tree,
// loaded from the material library file (Materials/default/materials.xml).
// A program creates one library at start-up and hands it to every scene load
// in the reader options (ZTReaderWriterOptions::setMaterialLib).
//
//   ZTSharedPtr<ZTMaterialLib> lib = new ZTMaterialLib;
//   lib->load(dataRoot, dataRoot / "Materials/default/materials.xml", props);
//
// This is the library's frame: reading the file, the landclass names and the
// reverse lookup from a node to its material. The material definitions, the
// lookups by name and landclass and the material caches come with the
// terrain materials.
#pragma once

#include <cstdint>
#include <string>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTPropertyNode;
class ZTMaterial;

namespace osg {
class Node;
}

class ZTMaterialLib : public ZTReferenced {
public:
    ZTMaterialLib();
    virtual ~ZTMaterialLib();

    ZTMaterialLib(const ZTMaterialLib&) = delete;
    ZTMaterialLib& operator=(const ZTMaterialLib&) = delete;

    // Reads the material library file. Logs "Reading materials from " and
    // the file (class input, info). A file that cannot be read is logged
    // ("Error reading materials: " and the message, class input, alert) and
    // its zt_exception is thrown on; otherwise returns true.
    bool load(const ZTPath& dataRoot, const ZTPath& materialFile, ZTPropertyNode* propRoot);

    // "TQ30_" followed by the landclass number ("TQ30_12", "TQ30_-3").
    static std::string landclassName(int32_t landclass);

    // The material whose effect the node carries, or null (also for a null
    // node and for any node whose effect came from no material).
    static ZTMaterial* materialOfNode(const osg::Node* node);

    // The number of material names loaded.
    std::size_t materialNameCount() const { return _materialNames; }

private:
    std::size_t _materialNames = 0;
};

using ZTMaterialLibPtr = ZTSharedPtr<ZTMaterialLib>;
