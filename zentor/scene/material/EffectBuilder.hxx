// What every effect builder shares: the exception they throw for a bad
// effect description, the "use" resolution of values into the effect's
// "parameters" tree, the "active" switch, the two-way name tables that turn
// names written in effect files into GL values, and the registry of
// pass-attribute builders by element name.
//
//   // in a builder:
//   if (!isActiveAttribute(effect, prop)) return;
//   const ZTPropertyNode* funcProp = resolveEffectChild(effect, prop, "function");
//   GLenum func = GL_LESS;
//   findAttr(depthFuncNames, funcProp, func);   // BuilderException for a bad name
//
//   // registering a builder (first registration of a name wins):
//   static PassAttributeBuilder::Registrar<DepthBuilder> depthRegistrar("depth");
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <osg/GL>
#include <osg/ref_ptr>

#include <zentor/scene/material/BuilderException.hxx>
#include <zentor/structure/ZTReferenced.hxx>
#include <zentor/structure/ZTSharedPtr.hxx>
#include <zentor/structure/exception.hxx>

class ZTPropertyNode;

namespace zentor {

class ZTReaderWriterOptions;

class Effect;
class Pass;

// A fixed two-way table between value names and values, unique by name and
// by value. Built once from constant rows; a row whose name or value is
// already present is dropped, so the first row wins. The rows are kept as
// given and the table is made at its first use (once, whichever thread
// comes first): a program that builds no effect never makes its tables.
template <typename T>
class AttrNameTable {
public:
    using Row = std::pair<const char*, T>;

    AttrNameTable(std::initializer_list<Row> rows) : _rows(rows) {}

    // The value of the name, or null.
    const T* find(const std::string& name) const
    {
        made();
        auto it = _byName.find(name);
        return it == _byName.end() ? nullptr : &it->second;
    }
    // The name of the value, or empty.
    std::string findName(const T& value) const
    {
        made();
        auto it = _byValue.find(value);
        return it == _byValue.end() ? std::string() : it->second;
    }
    std::size_t size() const
    {
        made();
        return _byName.size();
    }

private:
    void made() const
    {
        std::call_once(_once, [this] {
            for (const Row& row : _rows) {
                if (_byName.count(row.first) || _byValue.count(row.second)) continue;
                _byName.emplace(row.first, row.second);
                _byValue.emplace(row.second, row.first);
            }
        });
    }

    std::vector<Row> _rows; // the names are literals
    mutable std::once_flag _once;
    mutable std::map<std::string, T> _byName;
    mutable std::map<T, std::string> _byValue;
};

// The name the pass-attribute tables are known by elsewhere.
template <typename T>
using AttrNameMap = AttrNameTable<T>;

[[noreturn]] void throwMissingAttr(const std::string& name);
[[noreturn]] void throwEmptyAttrProperty();
std::string attrPropertyName(const ZTPropertyNode* prop);

// Stores the table's value for the name into result; BuilderException
// "findAttr: could not find attribute <name>" when the table lacks it.
template <typename T, typename R>
void findAttr(const AttrNameTable<T>& table, const std::string& name, R& result)
{
    const T* value = table.find(name);
    if (!value) throwMissingAttr(name);
    result = static_cast<R>(*value);
}
template <typename T, typename R>
void findAttr(const AttrNameTable<T>& table, const char* name, R& result)
{
    findAttr(table, std::string(name ? name : ""), result);
}
// The same for the node's string value; BuilderException "findAttr: empty
// property" for a null node.
template <typename T, typename R>
void findAttr(const AttrNameTable<T>& table, const ZTPropertyNode* prop, R& result)
{
    if (!prop) throwEmptyAttrProperty();
    findAttr(table, attrPropertyName(prop), result);
}
template <typename T, typename R>
void findAttr(const AttrNameTable<T>& table, const ZTSharedPtr<ZTPropertyNode>& prop, R& result)
{
    findAttr(table, static_cast<const ZTPropertyNode*>(prop.get()), result);
}

// The name of the value, or the empty string.
template <typename T>
std::string findAttrName(const AttrNameTable<T>& table, const T& value)
{
    return table.findName(value);
}

// Value resolution shared by every builder.
//
// A node without children is its own value; a node with children and a
// "use" child refers to the node at that path under the effect's
// "parameters" (null when there is none); without "use", or in an effect
// without parameters, the node is its own (structured) value.
const ZTPropertyNode* resolveEffectNode(const Effect* effect, const ZTPropertyNode* node);
// resolveEffectNode of the node's first child of that name (null without one).
const ZTPropertyNode* resolveEffectChild(const Effect* effect, const ZTPropertyNode* node,
                                         const char* name);
// The node's "use" text as an absolute property path: as written when it
// begins with '/', else under the options' property root. Empty for a null
// node or one without "use". BuilderException "No property root to use with
// relative name <text>" for a relative text without a property root.
std::string resolveGlobalPropertyPath(const ZTPropertyNode* node, const ZTReaderWriterOptions* options);
// Whether an element is to be built: its first "active" child decides, the
// "use" of that child when it refers into the parameters (a missing
// parameter counts as active); no "active" child: active.
bool isActiveAttribute(const Effect* effect, const ZTPropertyNode* prop);

// Turns one child element of a "pass" into state on the pass. Builders hold
// no state; one instance per element name lives in the registry.
class PassAttributeBuilder : public ZTReferenced {
public:
    using BuilderMap = std::map<std::string, ZTSharedPtr<PassAttributeBuilder>>;

    virtual ~PassAttributeBuilder();
    // Sets state on the pass from prop; throws effect::BuilderException for
    // a bad description. options may be null.
    virtual void buildAttribute(Effect* effect, Pass* pass, const ZTPropertyNode* prop,
                                const ZTReaderWriterOptions* options) = 0;

    // Threads: registration is static only. The registry is filled while
    // static initialisers run (or, in a test, on one thread before any load
    // starts) and only read afterwards, so find, from any thread, takes no
    // lock; registering while another thread loads effects is a race.

    // The process-wide registry, created on first use (thread-safe) and
    // destroyed at exit.
    static BuilderMap& builderMap();
    // The builder of an element name, or null.
    static PassAttributeBuilder* find(const std::string& name);

    // One static object per element name registers one builder.
    template <typename T>
    struct Registrar {
        explicit Registrar(const char* name) { registerPassAttributeBuilder(name, new T); }
    };

    // Inserts when the name is absent; otherwise the first builder stays and
    // this one is released. Returns whether it was inserted.
    static bool registerPassAttributeBuilder(const std::string& name, PassAttributeBuilder* builder);
};

inline bool registerPassAttributeBuilder(const std::string& name, PassAttributeBuilder* builder)
{
    return PassAttributeBuilder::registerPassAttributeBuilder(name, builder);
}

// Name tables of the pass attributes.
extern const AttrNameTable<GLenum> alphaFuncNames;
extern const AttrNameTable<GLenum> depthFuncNames;
extern const AttrNameTable<GLenum> stencilFuncNames;
extern const AttrNameTable<GLenum> stencilOpNames;
extern const AttrNameTable<GLenum> blendFactorNames;
extern const AttrNameTable<GLenum> materialColorModeNames;
extern const AttrNameTable<GLenum> polygonModeNames;
extern const AttrNameTable<int> renderingHintNames;
extern const AttrNameTable<GLenum> uniformTypeNames;
extern const AttrNameTable<GLenum> geometryInputTypeNames;
extern const AttrNameTable<GLenum> geometryOutputTypeNames;

// Name tables of the texture units.
extern const AttrNameTable<GLenum> texEnvModeNames;
extern const AttrNameTable<int> texGenCoordNames;
extern const AttrNameTable<GLenum> texGenModeNames;
extern const AttrNameTable<GLenum> wrapModeNames;
extern const AttrNameTable<GLenum> combineFunctionNames;
extern const AttrNameTable<GLenum> combineOperandNames;
extern const AttrNameTable<GLenum> combineSourceNames;

} // namespace zentor
