/*
 * Hangs scene data such as pick callbacks, velocity and source location on a node through its user
 * data, and writes that data as text. find tests the type of what the node holds, and getOrCreate
 * relies on it to reuse data already there. The text form is a summary: callbacks appear as a
 * count and the BVH as a flag.
 */
#include <zentor/scene/util/ZTSceneUserData.hxx>

#include <ostream>

#include <osg/Node>
#include <osgDB/Output>

namespace zentor {

// The copy gets its own callback list, but the entries point to the same callbacks as the
// original's.
ZTSceneUserData::ZTSceneUserData(const ZTSceneUserData& other, const osg::CopyOp& copyop)
    : osg::Object(other, copyop),
      _bvhNode(other._bvhNode),
      _velocity(other._velocity),
      _pickCallbacks(other._pickCallbacks),
      _location(other._location)
{
}

ZTSceneUserData::~ZTSceneUserData() = default;

ZTSceneUserData* ZTSceneUserData::find(osg::Node* node)
{
    return node ? dynamic_cast<ZTSceneUserData*>(node->getUserData()) : nullptr;
}

const ZTSceneUserData* ZTSceneUserData::find(const osg::Node* node)
{
    return node ? dynamic_cast<const ZTSceneUserData*>(node->getUserData()) : nullptr;
}

ZTSceneUserData* ZTSceneUserData::getOrCreate(osg::Node* node)
{
    // find accepts a null node, but the steps after it do not, so the caller must pass a real one.
    if (ZTSceneUserData* data = find(node)) return data;
    osg::ref_ptr<ZTSceneUserData> data = new ZTSceneUserData;
    // From here the node holds a reference, which keeps the returned plain pointer valid once the
    // local one is gone.
    node->setUserData(data.get());
    return data.get();
}

void ZTSceneUserData::addPickCallback(ZTPickCallback* callback)
{
    // Null is dropped, but a callback added twice is kept twice; entries stay in the order they
    // were added.
    if (callback) _pickCallbacks.emplace_back(callback);
}

void ZTSceneUserData::setPickCallback(ZTPickCallback* callback)
{
    // Hold the new callback before the list lets go of it: it may be one of
    // those the list holds.
    ZTSharedPtr<ZTPickCallback> keep(callback);
    _pickCallbacks.clear();
    if (keep) _pickCallbacks.push_back(keep);
}

bool ZTSceneUserData::writeText(const osg::Object& object, osgDB::Output& fw)
{
    // The cast is unchecked, so this writer must be given ZTSceneUserData objects only.
    const ZTSceneUserData& data = static_cast<const ZTSceneUserData&>(object);

    if (const unsigned n = data.getNumPickCallbacks()) fw.indent() << "num_pickCallbacks " << n << "\n";
    if (data._bvhNode) fw.indent() << "hasBVH true\n";
    if (const Velocity* v = data._velocity.get()) {
        fw.indent() << "velocity {\n";
        // Each moveIn needs its moveOut before the closing brace, or the rest of the output stays
        // indented.
        fw.moveIn();
        fw.indent() << "linear " << v->linear << "\n";
        fw.indent() << "angular " << v->angular << "\n";
        fw.indent() << "referenceTime " << v->referenceTime << "\n";
        fw.indent() << "id " << v->id << "\n";
        fw.moveOut();
        fw.indent() << "}\n";
    }
    const ZTSourceLocation& location = data._location;
    if (location.isValid()) {
        fw.indent() << "location {\n";
        fw.moveIn();
        fw.indent() << "path \"" << location.getPath() << "\"\n";
        // A negative line or column counts as unknown and is left out, while 0 is written.
        if (location.getLine() >= 0) fw.indent() << "line " << location.getLine() << "\n";
        if (location.getColumn() >= 0) fw.indent() << "column " << location.getColumn() << "\n";
        fw.moveOut();
        fw.indent() << "}\n";
    }
    return true;
}

} // namespace zentor
