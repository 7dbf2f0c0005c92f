// The reader of XML model wrapper files (.xml): a property list naming the
// 3D model to load, with placement offsets, sub-models, panels, particle
// systems, text labels, lights, effects and animations around it.
//
// osgDB hands every ".xml" model request to ZTReaderWriterXML (through the
// model registry); the work is done by ztLoad3DModel_internal, which also
// loads sub-models, recursively, and plain models without the wrapper steps.
//
// A wrapper that cannot be loaded (file, 3D model or texture path missing,
// XML unreadable, a wrapper that includes itself) is a read error with the
// message, not an empty node. A load is bounded: wrappers nest at most
// kMaxWrapperDepth deep and one top-level load loads at most
// kMaxSubModelLoads sub-models.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/condition.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>

class ZTPropertyNode;

namespace zentor {

class ZTReaderWriterXML : public osgDB::ReaderWriter {
public:
    ZTReaderWriterXML();
    const char* className() const override;
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override;
};

// Whether the file is read as a wrapper: its extension is "xml" in any case
// ("ok.XML" too), as osgDB hands it to this reader.
bool isWrapperFileName(const std::string& fileName);

// The node of a model (null when skipped in preview mode or missing) and the
// number of animations in it and its sub-models. Throws zt_exception for a
// wrapper, model or texture that cannot be read.
std::pair<osg::ref_ptr<osg::Node>, int32_t> ztLoad3DModel_internal(const ZTPath& path,
                                                                   const osgDB::Options* options,
                                                                   ZTPropertyNode* overlay);

// Nesting of wrappers being loaded on one thread deeper than this is refused.
constexpr int kMaxWrapperDepth = 32;

// Loads of sub-models (wrappers and plain models, at any depth) below one
// top-level load; beyond it the load is refused, once reported, and the
// remaining sub-models are skipped. Wrappers that name the next one twice
// would otherwise ask for 2^depth loads.
constexpr int kMaxSubModelLoads = 10000;

// Shows the children of a switch while the condition holds (and traverses
// them); hides them, and stops the traversal, otherwise or without one.
class ZTSwitchUpdateCallback : public osg::NodeCallback {
public:
    explicit ZTSwitchUpdateCallback(ZTCondition* condition) : _condition(condition) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

private:
    ZTSharedPtr<ZTCondition> _condition;
};

// Node mask := (mask | set) & ~clear on every node.
class SetNodeMaskVisitor : public osg::NodeVisitor {
public:
    SetNodeMaskVisitor(osg::Node::NodeMask setMask, osg::Node::NodeMask clearMask)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _setMask(setMask), _clearMask(clearMask)
    {
    }
    void apply(osg::Node& node) override
    {
        node.setNodeMask((node.getNodeMask() | _setMask) & ~_clearMask);
        traverse(node);
    }
    // Drawables are shared with the cached model and its other copies (on
    // other threads too): their masks stay as loaded.
    void apply(osg::Drawable&) override {}

private:
    osg::Node::NodeMask _setMask;
    osg::Node::NodeMask _clearMask;
};

// Whether `name` may be written as a debug output file: a relative name
// inside the current directory (no "..", no link leading out, not a link
// itself). Sets `target` to the resolved file path when it may.
bool debugOutfileTarget(const std::string& name, std::string& target);

} // namespace zentor
