// Property lists: the XML form of property trees, read and written.
//
//   <?xml version="1.0"?>
//   <PropertyList>
//     <sim include="sim-defaults.xml">
//       <rate-hz type="int">60</rate-hz>
//       <view n="1" archive="y"><name>cockpit</name></view>
//     </sim>
//     <speed alias="/sim/rate-hz"/>
//   </PropertyList>
//
//   ZTSharedPtr<ZTPropertyNode> root(new ZTPropertyNode);
//   readProperties(ZTPath("defaults.xml"), root);
//   writeProperties(ZTPath("saved.xml"), root, false, ZTPropertyNode::USERARCHIVE);
//
// Elements become nodes named after them; repeated names count up the index,
// "n" sets it. "type" picks the conversion of the text, "alias" makes an alias,
// "include" reads another property list into the element's node first,
// "omit-node" moves the element's children into its parent (aliases that this read and its
// includes made into them follow them there; an alias of the omitted element itself fails
// the read with "Alias target PATH is removed by omit-node"), and the seven flag
// attributes ("read", "write", "archive", ...) set attribute bits. Any other
// attribute is kept as a child of the node's "_attr_" child.
//
// Failures are zt_io_exceptions carrying the file, line and column; a failed
// include does not stop the read: its exception is thrown when the including
// document is done, with everything else read.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include <zentor/props/props.hxx>

class ZTPath;

// How deep includes may nest and elements may be nested inside one another;
// deeper documents fail with an error instead of exhausting the stack.
// An alias target path of more components than elements may nest is refused
// the same way.
constexpr int ZT_MAX_INCLUDE_DEPTH = 32;
constexpr int ZT_MAX_ELEMENT_DEPTH = 1000;
// What one read may take in through includes, counting the includes of
// included files: a few small files that each include the next many times
// would otherwise multiply into millions of reads and nodes.
constexpr int ZT_MAX_INCLUDED_FILES = 10000;
constexpr long ZT_MAX_INCLUDED_ELEMENTS = 1000000;

void readProperties(const ZTPath& file, ZTPropertyNode* startNode, int defaultMode = 0,
                    bool extended = false);
void readProperties(std::istream& input, ZTPropertyNode* startNode, const std::string& base = "",
                    int defaultMode = 0, bool extended = false);
void readProperties(const char* buffer, int size, ZTPropertyNode* startNode, int defaultMode = 0,
                    bool extended = false);
inline void readProperties(const ZTPath& file, const ZTSharedPtr<ZTPropertyNode>& startNode,
                           int defaultMode = 0, bool extended = false)
{
    readProperties(file, startNode.get(), defaultMode, extended);
}

// Writes the children of the start node. Without writeAll only subtrees that
// hold a node with the archive attribute are written, and only the values of
// such nodes.
void writeProperties(std::ostream& output, const ZTPropertyNode* startNode, bool writeAll = false,
                     int archiveFlag = ZTPropertyNode::ARCHIVE);
// Creates the missing directories, writes a temporary file beside the target
// and renames it over the target, so a failed write leaves the old file as it
// was. zt_io_exception "Cannot open file" or "Cannot write file" on failure.
void writeProperties(const ZTPath& file, const ZTPropertyNode* startNode, bool writeAll = false,
                     int archiveFlag = ZTPropertyNode::ARCHIVE);
void writeProperties(const std::string& file, const ZTPropertyNode* startNode);
inline void writeProperties(const char* file, const ZTPropertyNode* startNode)
{
    writeProperties(std::string(file), startNode);
}

// Streams a property list: `out << PropertyListWriter(root, true);`
struct PropertyListWriter {
    PropertyListWriter(const ZTPropertyNode* node, bool writeAll = false,
                       int archiveFlag = ZTPropertyNode::ARCHIVE)
        : node(node), writeAll(writeAll), archiveFlag(archiveFlag)
    {
    }
    const ZTPropertyNode* node;
    bool writeAll;
    int archiveFlag;
};
std::ostream& operator<<(std::ostream& output, const PropertyListWriter& writer);

// Copies the value (not an alias) of one node to another; zt_error for an
// unknown value type.
bool copyPropertyValue(const ZTPropertyNode* from, ZTPropertyNode* to);
// Copies value, attribute bits and, recursively, every child (found or created
// by name and index).
bool copyProperties(const ZTPropertyNode* from, ZTPropertyNode* to);
// The same, limited to the subtrees that hold a node with the attribute; 0
// copies everything.
bool copyProperties(const ZTPropertyNode* from, ZTPropertyNode* to, int attribute);
// The same, limited to the nodes the predicate accepts (asked at every level).
bool copyPropertiesIf(const ZTPropertyNode* from, ZTPropertyNode* to,
                      const std::function<bool(const ZTPropertyNode*)>& predicate);
