// Reading and writing property lists.
#include <zentor/props/props_io.hxx>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include <locale.h>
#include <unistd.h>

#include <zentor/debug/logstream.hxx>
#include <zentor/io/iostreams/ztstream.hxx>
#include <zentor/misc/ResourceManager.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props_impl.hxx>
#include <zentor/structure/exception.hxx>
#include <zentor/xml/XMLVisitor.hxx>

namespace {

using zentor::props::detail::isPlainName;
using zentor::props::detail::textToBoolSet;
using zentor::props::detail::textToDouble;
using zentor::props::detail::textToInt;
using zentor::props::detail::textToLong;

const char* const AttrChild = "_attr_";

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

struct FlagAttribute {
    const char* name;
    int bit;
};
const FlagAttribute FlagAttributes[] = {
    {"read", ZTPropertyNode::READ},
    {"write", ZTPropertyNode::WRITE},
    {"archive", ZTPropertyNode::ARCHIVE},
    {"trace-read", ZTPropertyNode::TRACE_READ},
    {"trace-write", ZTPropertyNode::TRACE_WRITE},
    {"userarchive", ZTPropertyNode::USERARCHIVE},
    {"preserve", ZTPropertyNode::PRESERVE},
};

// Attribute names with a meaning of their own: a kept attribute cannot use them.
bool isReservedAttribute(const std::string& name)
{
    static const char* const others[] = {"n", "type", "alias", "include", "omit-node"};
    for (const char* other : others)
        if (name == other) return true;
    for (const FlagAttribute& flag : FlagAttributes)
        if (name == flag.name) return true;
    return false;
}

// Whether the node has a child other than a lone "_attr_": such a node is a
// branch whatever its element holds.
bool hasContentChildren(const ZTPropertyNode* node)
{
    const int count = node->childCount();
    if (count > 1) return true;
    return count == 1 && node->getChild(0)->getName() != AttrChild;
}

bool isSelfOrAncestor(const ZTPropertyNode* candidate, const ZTPropertyNode* node)
{
    for (; node; node = node->getParent())
        if (node == candidate) return true;
    return false;
}

// Whether aliasing node to target would close a loop: the target, or a node
// its alias chain leads to, is the node itself or one of its ancestors.
bool aliasWouldLoop(const ZTPropertyNode* target, const ZTPropertyNode* node)
{
    for (int hops = 0; target && hops < 64; ++hops) {
        if (isSelfOrAncestor(target, node)) return true;
        target = target->isAlias() ? target->getAliasTarget() : nullptr;
    }
    return target != nullptr;
}

// The children of an omitted element, each with the node it was copied to.
using OmitMoves = std::unordered_map<const ZTPropertyNode*, ZTPropertyNode*>;

// Where a node ends up once the children of the omitted element have moved
// to its parent: a node inside the element becomes the same node under the
// moved child, a node outside it stays. The element itself goes away whole.
ZTPropertyNode* movedCounterpart(const ZTPropertyNode* node, const ZTPropertyNode* omitted,
                                 const OmitMoves& moves, const zt_location& where)
{
    std::vector<const ZTPropertyNode*> chain; // from node up to a child of omitted
    const ZTPropertyNode* up = node;
    for (; up && up != omitted; up = up->getParent()) chain.push_back(up);
    if (!up) return const_cast<ZTPropertyNode*>(node);
    if (chain.empty())
        throw zt_io_exception("Alias target " + omitted->getPath(true) + " is removed by omit-node",
                              where, ZT_ORIGIN, false);
    const auto moved = moves.find(chain.back());
    if (moved == moves.end()) return const_cast<ZTPropertyNode*>(node);
    ZTPropertyNode* counterpart = moved->second;
    for (auto step = chain.rbegin() + 1; step != chain.rend(); ++step)
        counterpart = counterpart->getChild((*step)->getName(), (*step)->getIndex(), true);
    return counterpart;
}

// Makes node an alias of target when that closes no loop. A refused alias
// leaves what the reader leaves for one read from a document: the message and,
// on a leaf, an empty value, so that the tree writes and reads back the same.
bool aliasOrEmptyLeaf(ZTPropertyNode* node, ZTPropertyNode* target, const zt_location& where)
{
    if (!aliasWouldLoop(target, node) && node->alias(target)) return true;
    ZT_LOG(ZT_INPUT, ZT_ALERT,
           "Failed to set alias to " << target->getPath(true) << "\n at " << where.asString());
    if (node->getType() == ZTPropertyType::NONE && !hasContentChildren(node))
        node->setUnspecifiedValue("");
    return false;
}

// copyProperties leaves aliases out: give the copies made for an omitted
// element's children the aliases of their originals, an alias into the
// element following its target to the target's new place. Every alias made
// is added to made.
void copyAliases(const ZTPropertyNode* from, ZTPropertyNode* to, const ZTPropertyNode* omitted,
                 const OmitMoves& moves, const zt_location& where,
                 std::vector<ZTSharedPtr<ZTPropertyNode>>& made)
{
    if (from->isAlias() && !to->isAlias() && !to->isTied()) {
        if (const ZTPropertyNode* target = from->getAliasTarget()) {
            ZTPropertyNode* counterpart = movedCounterpart(target, omitted, moves, where);
            if (aliasOrEmptyLeaf(to, counterpart, where)) made.emplace_back(to);
        }
    }
    for (int i = 0, count = from->childCount(); i < count; ++i) {
        const ZTPropertyNode* child = from->getChild(i);
        copyAliases(child, to->getChild(child->getName(), child->getIndex(), true), omitted, moves,
                    where, made);
    }
}

// The next free index of each child name under one element.
class NameCounters {
public:
    void clear()
    {
        _small.clear();
        _large.reset();
    }
    int& operator[](const char* name)
    {
        if (_large) return (*_large)[name];
        const std::size_t length = std::strlen(name);
        for (auto& entry : _small)
            if (entry.first.size() == length && std::memcmp(entry.first.data(), name, length) == 0)
                return entry.second;
        if (_small.size() < 16) {
            _small.emplace_back(name, 0);
            return _small.back().second;
        }
        _large = std::make_unique<std::unordered_map<std::string, int>>(_small.begin(), _small.end());
        _small.clear();
        return (*_large)[name];
    }

private:
    std::vector<std::pair<std::string, int>> _small;
    std::unique_ptr<std::unordered_map<std::string, int>> _large;
};

// The canonical paths of the property lists being read on this thread, outermost
// first: a nested read of one of them would never end.
thread_local std::vector<std::string> includeChain;

// Where the reads in progress on this thread record the aliases they make.
thread_local std::vector<ZTSharedPtr<ZTPropertyNode>>* readAliases = nullptr;

// What the outermost read on this thread and its includes have taken in
// through includes so far.
struct IncludeBudget {
    int files = 0;
    long elements = 0;
};
thread_local IncludeBudget* readBudget = nullptr;

[[noreturn]] void includeBudgetSpent(const zt_location& location)
{
    if (readBudget->files > ZT_MAX_INCLUDED_FILES)
        throw zt_io_exception("Includes more than " + std::to_string(ZT_MAX_INCLUDED_FILES) +
                                  " files in one read",
                              location, ZT_ORIGIN, false);
    throw zt_io_exception("Includes more than " + std::to_string(ZT_MAX_INCLUDED_ELEMENTS) +
                              " elements in one read",
                          location, ZT_ORIGIN, false);
}

bool includeBudgetLeft()
{
    return readBudget->files <= ZT_MAX_INCLUDED_FILES &&
           readBudget->elements <= ZT_MAX_INCLUDED_ELEMENTS;
}

// The number of components of a property path ("a/b[1]/../c" has four).
int pathComponents(const char* path)
{
    int count = 0;
    for (const char* p = path; *p;) {
        while (*p == '/') ++p;
        if (!*p) break;
        ++count;
        while (*p && *p != '/') ++p;
    }
    return count;
}

void checkIncludable(const std::string& file, const zt_location& location)
{
    if (static_cast<int>(includeChain.size()) >= ZT_MAX_INCLUDE_DEPTH)
        throw zt_io_exception("Includes nested deeper than " + std::to_string(ZT_MAX_INCLUDE_DEPTH) +
                                  " levels at " + file,
                              location, ZT_ORIGIN, false);
    for (const std::string& open : includeChain)
        if (open == file)
            throw zt_io_exception("Recursive include of " + file, location, ZT_ORIGIN, false);
}

std::string canonical(const ZTPath& path)
{
    const ZTPath real = path.realpath();
    return real.isNull() ? path.utf8Str() : real.utf8Str();
}

class IncludeGuard {
public:
    IncludeGuard(const std::string& file, const zt_location& location)
    {
        if (file.empty()) return;
        checkIncludable(file, location);
        includeChain.push_back(file);
        _pushed = true;
    }
    ~IncludeGuard()
    {
        if (_pushed) includeChain.pop_back();
    }
    IncludeGuard(const IncludeGuard&) = delete;
    IncludeGuard& operator=(const IncludeGuard&) = delete;

private:
    bool _pushed = false;
};

// The value types a "type" attribute can name.
enum class ValueType { Bool, Int, Long, Float, Double, String, Unspecified, Vec3d, Vec4d, Other };

ValueType valueType(const std::string& type)
{
    static const std::pair<std::string_view, ValueType> names[] = {
        {"bool", ValueType::Bool},     {"int", ValueType::Int},
        {"long", ValueType::Long},     {"float", ValueType::Float},
        {"double", ValueType::Double}, {"string", ValueType::String},
        {"unspecified", ValueType::Unspecified}, {"vec3d", ValueType::Vec3d},
        {"vec4d", ValueType::Vec4d}};
    for (const auto& name : names)
        if (std::string_view(type) == name.first) return name.second;
    return ValueType::Other;
}

class PropsVisitor : public XMLVisitor {
public:
    PropsVisitor(ZTPropertyNode* root, const std::string& base, int defaultMode, bool extended)
        : _defaultMode(defaultMode), _root(root), _base(base), _extended(extended)
    {
        if (!readAliases) readAliases = &_ownAliases;
        _aliases = readAliases;
        if (!readBudget) readBudget = &_ownBudget;
        setPositionsOnDemand(true);
    }
    ~PropsVisitor() override
    {
        if (readAliases == &_ownAliases) readAliases = nullptr;
        if (readBudget == &_ownBudget) readBudget = nullptr;
    }

    void startDocument() override { reset(); }
    void endDocument() override { reset(); }
    void startElement(const char* name, const XMLAttributes& atts) override;
    void endElement(const char* name) override;
    void characterData(const char* s, int length) override;
    void warning(const char* message, int line, int column) override
    {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "readProperties: warning: " << message << " at line " << line
                                                               << ", column " << column);
    }

    bool hasException() const { return _hasException; }
    const zt_io_exception& getException() const { return *_exception; }

private:
    struct State {
        ZTPropertyNode* node = nullptr;
        int line = -1;
        std::string type;
        ValueType kind = ValueType::Unspecified; // what type names
        int mode = 0;
        bool omit = false;
        bool attrElement = false; // holds an element named "_attr_"
        bool branch = false;      // known to have content children
        // Made by this element, with no listener anywhere to change it, and
        // no child, include or alias since: no content children, no alias.
        bool fresh = false;
        NameCounters counters;
    };

    void reset()
    {
        _level = 0;
        _stack.clear();
    }
    // The place of the event being handled, spelt out only when a message
    // needs it: most elements never do.
    class Place {
    public:
        explicit Place(const XMLVisitor& visitor) : _visitor(visitor) {}
        operator const zt_location&() const { return get(); }
        std::string asString() const { return get().asString(); }

    private:
        // Asked while the event is handled: the parser is still at it.
        const zt_location& get() const
        {
            if (!_location)
                _location = std::make_unique<zt_location>(_visitor.getPath(), _visitor.getLine(),
                                                          _visitor.getColumn());
            return *_location;
        }
        const XMLVisitor& _visitor;
        mutable std::unique_ptr<zt_location> _location;
    };
    Place location() const { return Place(*this); }
    // The location of a branch that starts at line.
    ZTSourceLocation branchLocation(int line)
    {
        const std::string* file = _file.getFileName();
        if (!file || *file != getPath()) _file = ZTSourceLocation(getPath(), -1, -1);
        return _file.atLine(line, -1);
    }
    State& top() { return _stack[_level - 1]; }
    void push(ZTPropertyNode* node, std::string type, ValueType kind, int mode, bool omit, bool fresh)
    {
        if (static_cast<int>(_stack.size()) <= _level) _stack.emplace_back();
        State& state = _stack[_level++];
        state.node = node;
        state.line = getLine();
        state.kind = kind;
        state.type = std::move(type);
        state.mode = mode;
        state.omit = omit;
        state.attrElement = false;
        state.branch = false;
        state.fresh = fresh;
        state.counters.clear();
        _data.clear();
    }
    void include(const char* resource, ZTPropertyNode* node, const zt_location& where);
    void setValue(State& state, const Place& where);

    int _defaultMode;
    std::string _data;
    ZTSourceLocation _file; // interned once per document
    ZTPropertyNode* _root;
    ZTPropertyNode _scratch;
    int _level = 0;
    std::vector<State> _stack; // entries above _level are kept for reuse
    // The aliases made by the outermost read on this thread and its includes:
    // omit-node moves their targets.
    std::vector<ZTSharedPtr<ZTPropertyNode>> _ownAliases;
    std::vector<ZTSharedPtr<ZTPropertyNode>>* _aliases;
    IncludeBudget _ownBudget; // the outermost read's; included reads count into it
    std::string _base;
    std::unique_ptr<zt_io_exception> _exception;
    bool _hasException = false;
    bool _extended;
};

void PropsVisitor::include(const char* resource, ZTPropertyNode* node, const zt_location& where)
{
    try {
        std::string dir = ZTPath(_base).dir();
        if (dir.empty() && !_base.empty()) dir = ".";
        const ZTPath path = zentor::ResourceManager::instance()->findPath(resource, ZTPath(dir));
        if (path.isNull())
            throw zt_io_exception(std::string("Cannot open file ") + resource, where, ZT_ORIGIN,
                                  false);
        checkIncludable(canonical(path), where);
        ++readBudget->files;
        if (!includeBudgetLeft()) includeBudgetSpent(where);
        readProperties(path, node, 0, _extended);
    } catch (const zt_io_exception& e) {
        _exception = std::make_unique<zt_io_exception>(e);
        _hasException = true;
    }
}

void PropsVisitor::startElement(const char* name, const XMLAttributes& atts)
{
    const Place where = location();

    if (_level == 0) {
        if (std::strcmp(name, "PropertyList") != 0)
            throw zt_io_exception(std::string("Root element name is ") + name +
                                      "; expected PropertyList",
                                  where, ZT_ORIGIN, false);
        if (const char* resource = atts.getValue("include")) include(resource, _root, where);
        push(_root, std::string(), ValueType::Other, ZTPropertyNode::READ | ZTPropertyNode::WRITE, false,
             false);
        return;
    }

    if (_level > ZT_MAX_ELEMENT_DEPTH)
        throw zt_io_exception("Elements nested deeper than " + std::to_string(ZT_MAX_ELEMENT_DEPTH) +
                                  " levels",
                              where, ZT_ORIGIN, false);
    if (readBudget != &_ownBudget) {
        ++readBudget->elements;
        if (!includeBudgetLeft()) includeBudgetSpent(where);
    }
    if (!isPlainName(name))
        throw zt_io_exception(std::string("Invalid property name '") + name + "'", where, ZT_ORIGIN,
                              false);

    State& parent = top();
    parent.fresh = false;
    if (std::strcmp(name, AttrChild) == 0) parent.attrElement = true;
    int& counter = parent.counters[name];
    int index;
    if (const char* n = atts.getValue("n")) {
        const long long value = std::strtoll(n, nullptr, 10);
        if (value < 0 || value >= INT32_MAX)
            throw zt_io_exception(std::string("Invalid index n=\"") + n + "\"", where, ZT_ORIGIN,
                                  false);
        index = static_cast<int>(value);
        if (counter < index + 1) counter = index + 1;
    } else {
        index = counter++;
    }

    bool created = false;
    ZTPropertyNode* node = ZTPropertyNodeImpl::findOrCreateChild(parent.node, name, index, created);
    bool fresh = created && !ZTPropertyNode::ListenerRecord::anyListening();
    // A node made just now with no listener to hear of it is writable: a
    // new node takes no attribute away, but a listener told of it may.
    if (!fresh && !node->getAttribute(ZTPropertyNode::WRITE)) {
        ZT_LOG(ZT_INPUT, ZT_ALERT, "Not overwriting write-protected property "
                                       << node->getPath(true) << "\n at " << where.asString());
        node = &_scratch;
        fresh = false;
    }

    int mode = _defaultMode | ZTPropertyNode::READ | ZTPropertyNode::WRITE;
    bool omit = false;
    // An element that omit-node removes cannot stay an alias: its alias would
    // only leave an empty target behind.
    const char* const omitValue = atts.getValue("omit-node");
    const bool removed = node != &_scratch && omitValue && std::strcmp(omitValue, "y") == 0;
    std::string type = "unspecified";
    ValueType kind = ValueType::Unspecified;
    ZTPropertyNode* attrNode = nullptr;
    const auto flagValue = [&](const char* value) {
        if (std::strcmp(value, "y") == 0) return true;
        if (std::strcmp(value, "n") == 0) return false;
        throw zt_io_exception(std::string("Unrecognized flag value '") + value + "'", where,
                              ZT_ORIGIN, false);
    };

    for (int i = 0, count = atts.size(); i < count; ++i) {
        const char* attName = atts.getName(i);
        const char* value = atts.getValue(i);
        bool isFlag = false;
        for (const FlagAttribute& flag : FlagAttributes) {
            if (std::strcmp(attName, flag.name) != 0) continue;
            mode = flagValue(value) ? (mode | flag.bit) : (mode & ~flag.bit);
            isFlag = true;
            break;
        }
        if (isFlag) continue;
        if (std::strcmp(attName, "omit-node") == 0) {
            omit = flagValue(value);
        } else if (std::strcmp(attName, "alias") == 0 && removed) {
            ZT_LOG(ZT_INPUT, ZT_ALERT, "Ignoring alias to " << value << " of an omitted element\n at "
                                                             << where.asString());
        } else if (std::strcmp(attName, "alias") == 0) {
            fresh = false;
            // Making the nodes of a path is slow for paths no document could
            // nest as elements.
            if (pathComponents(value) > ZT_MAX_ELEMENT_DEPTH)
                throw zt_io_exception("Alias target nested deeper than " +
                                          std::to_string(ZT_MAX_ELEMENT_DEPTH) + " levels",
                                      where, ZT_ORIGIN, false);
            bool done = false;
            try {
                if (node->isAlias() || node->isTied()) {
                    // Refused unless it names the present target: create nothing.
                    const ZTPropertyNode* present =
                        static_cast<const ZTPropertyNode*>(node)->getNode(value);
                    done = present && present == node->getAliasTarget();
                } else {
                    // A malformed path fails on a throw-away tree first, before
                    // it creates any node of the real one.
                    ZTSharedPtr<ZTPropertyNode> probe(new ZTPropertyNode);
                    probe->getNode(value, true);
                    ZTPropertyNode* target = node->getNode(value, true);
                    // An alias of itself or of an ancestor would hold its own
                    // tree alive and make paths endless.
                    done = target && !aliasWouldLoop(target, node) && node->alias(target);
                    if (done && node != &_scratch) _aliases->emplace_back(node);
                }
            } catch (const zt_exception&) {
            }
            if (!done)
                ZT_LOG(ZT_INPUT, ZT_ALERT,
                       "Failed to set alias to " << value << "\n at " << where.asString());
        } else if (std::strcmp(attName, "include") == 0) {
            fresh = false;
            include(value, node, where);
        } else if (std::strcmp(attName, "type") == 0) {
            type = value;
            kind = valueType(type);
            if (!node->isTied()) node->clearValue();
        } else if (std::strcmp(attName, "n") == 0) {
            // used above
        } else if (!isPlainName(attName)) {
            // Namespace declarations and the like have no property form.
            ZT_LOG(ZT_INPUT, ZT_WARN, "readProperties: ignoring attribute " << attName << "\n at "
                                                                            << where.asString());
        } else {
            if (!attrNode) attrNode = node->getChild(AttrChild, 0, true);
            attrNode->getChild(attName, 0, true)->setUnspecifiedValue(value);
        }
    }

    push(node, std::move(type), kind, mode, omit, fresh);
}

void PropsVisitor::characterData(const char* s, int length)
{
    if (_level == 0) return;
    State& state = top();
    if (state.attrElement || state.branch) return;
    // Children only come, while the element is open, but for an omitted
    // element's removal, which clears the mark again.
    if (!state.fresh && hasContentChildren(state.node)) {
        state.branch = true;
        return;
    }
    _data.append(s, static_cast<std::size_t>(length));
}

void PropsVisitor::setValue(State& state, const Place& where)
{
    ZTPropertyNode* node = state.node;
    const std::string& type = state.type;
    const char* text = _data.c_str();
    bool ok = true;
    const ValueType kind = state.kind;
    if (kind == ValueType::Bool) {
        ok = node->setBoolValue(textToBoolSet(text));
    } else if (kind == ValueType::Int) {
        ok = node->setIntValue(textToInt(text));
    } else if (kind == ValueType::Long) {
        ok = node->setLongValue(textToLong(text));
    } else if (kind == ValueType::Float) {
        ok = node->setFloatValue(static_cast<float>(textToDouble(text, nullptr)));
    } else if (kind == ValueType::Double) {
        ok = node->setDoubleValue(textToDouble(text, nullptr));
    } else if (kind == ValueType::String) {
        ok = node->setStringValue(_data);
    } else if (kind == ValueType::Unspecified) {
        ok = node->setUnspecifiedValue(_data);
    } else if (_extended && (kind == ValueType::Vec3d || kind == ValueType::Vec4d)) {
        double v[4] = {0.0, 0.0, 0.0, 0.0};
        const int count = kind == ValueType::Vec3d ? 3 : 4;
        const char* p = text;
        for (int i = 0; i < count; ++i) {
            char* end = nullptr;
            v[i] = strtod_l(p, &end, cLocale());
            if (end == p) {
                v[i] = 0.0;
                break;
            }
            p = end;
        }
        ok = count == 3 ? node->setValue(ZTVec3<double>(v[0], v[1], v[2]))
                        : node->setValue(ZTVec4<double>(v[0], v[1], v[2], v[3]));
    } else if (_level == 1) {
        return;
    } else {
        throw zt_io_exception("Unrecognized data type '" + type + "'", where, ZT_ORIGIN, false);
    }
    if (!ok)
        ZT_LOG(ZT_INPUT, ZT_ALERT,
               "readProperties: Failed to set " << node->getPath() << " to value \"" << _data
                                                << "\" with type " << type << "\n at "
                                                << where.asString());
}

void PropsVisitor::endElement(const char*)
{
    const Place where = location();
    State& state = top();
    ZTPropertyNode* node = state.node;

    if (state.attrElement || (!state.fresh && (hasContentChildren(node) || node->isAlias())))
        node->setLocation(branchLocation(state.line));
    else
        setValue(state, where);

    // A node made by this element and left alone has the attributes the
    // default mode gives.
    if (!state.fresh || state.mode != (ZTPropertyNode::READ | ZTPropertyNode::WRITE))
        node->setAttributes(state.mode);

    if (state.omit && _level > 1 && node != &_scratch) {
        State& parent = _stack[_level - 2];
        ZTPropertyNode* parentNode = parent.node;
        OmitMoves moves;
        for (int i = 0, count = node->childCount(); i < count; ++i) {
            const ZTPropertyNode* child = node->getChild(i);
            const int index = parent.counters[child->getName().c_str()]++;
            ZTPropertyNode* moved = parentNode->getChild(child->getName(), index, true);
            copyProperties(child, moved);
            moves.emplace(child, moved);
        }
        // Aliases into the element, made by this document outside it, follow
        // their targets; those inside it go with the element.
        for (const ZTSharedPtr<ZTPropertyNode>& alias : *_aliases) {
            if (!alias->isAlias() || isSelfOrAncestor(node, alias.get())) continue;
            const ZTPropertyNode* target = alias->getAliasTarget();
            ZTPropertyNode* counterpart = movedCounterpart(target, node, moves, where);
            if (counterpart == target) continue;
            alias->unalias();
            aliasOrEmptyLeaf(alias.get(), counterpart, where);
        }
        for (int i = 0, count = node->childCount(); i < count; ++i) {
            const ZTPropertyNode* child = node->getChild(i);
            copyAliases(child, moves.at(child), node, moves, where, *_aliases);
        }
        if (node->getParent() == parentNode)
            parentNode->removeChild(node->getName(), node->getIndex());
        parent.branch = false;
    }

    --_level;
    _data.clear();
}

template <class Read>
void runRead(ZTPropertyNode* startNode, const std::string& base, int defaultMode, bool extended,
             Read&& read)
{
    PropsVisitor visitor(startNode, base, defaultMode, extended);
    read(visitor);
    if (visitor.hasException()) throw visitor.getException();
}

} // namespace

void readProperties(const ZTPath& file, ZTPropertyNode* startNode, int defaultMode, bool extended)
{
    const IncludeGuard guard(canonical(file), zt_location(file));
    runRead(startNode, file.utf8Str(), defaultMode, extended,
            [&](XMLVisitor& visitor) { readXML(file, visitor); });
}

void readProperties(std::istream& input, ZTPropertyNode* startNode, const std::string& base,
                    int defaultMode, bool extended)
{
    const IncludeGuard guard(base.empty() ? std::string() : canonical(ZTPath(base)),
                             zt_location(base));
    runRead(startNode, base, defaultMode, extended,
            [&](XMLVisitor& visitor) { readXML(input, visitor, base); });
}

void readProperties(const char* buffer, int size, ZTPropertyNode* startNode, int defaultMode,
                    bool extended)
{
    runRead(startNode, std::string(), defaultMode, extended,
            [&](XMLVisitor& visitor) { readXML(buffer, size, visitor); });
}

// ---------------------------------------------------------------------------
// Writing

namespace {

void writeEscaped(std::ostream& out, const std::string& text, bool attribute)
{
    const char* begin = text.data();
    const char* const end = begin + text.size();
    for (const char* p = begin; p != end; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        // A parser turns raw carriage returns into line feeds, and white space
        // inside attribute values into blanks: write them as references.
        case '\r': entity = "&#13;"; break;
        case '\n': entity = attribute ? "&#10;" : nullptr; break;
        case '\t': entity = attribute ? "&#9;" : nullptr; break;
        default: break;
        }
        if (!entity) continue;
        out.write(begin, p - begin);
        out << entity;
        begin = p + 1;
    }
    out.write(begin, end - begin);
}

// Numbers are written in their shortest form that reads back as the same value.
std::string valueText(const ZTPropertyNode* node)
{
    char buffer[64];
    const auto vectorText = [&buffer](const double* v, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (i) text += ' ';
            text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, v[i]).ptr);
        }
        return text;
    };
    switch (node->getType()) {
    case ZTPropertyType::VEC3D: {
        const ZTVec3<double> v = node->getValue<ZTVec3<double>>();
        const double c[3] = {v[0], v[1], v[2]};
        return vectorText(c, 3);
    }
    case ZTPropertyType::VEC4D: {
        const ZTVec4<double> v = node->getValue<ZTVec4<double>>();
        const double c[4] = {v[0], v[1], v[2], v[3]};
        return vectorText(c, 4);
    }
    case ZTPropertyType::FLOAT: {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, node->getFloatValue());
        return std::string(buffer, r.ptr);
    }
    case ZTPropertyType::DOUBLE: {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, node->getDoubleValue());
        return std::string(buffer, r.ptr);
    }
    default:
        return node->getStringValue();
    }
}

// Kept attributes are written as attributes when every one of them reads back
// as one: a plain unspecified leaf at index 0 whose name has no meaning of its
// own, below an "_attr_" node without value.
bool attributesWritable(const ZTPropertyNode* attrNode)
{
    if (attrNode->isAlias() || attrNode->getType() != ZTPropertyType::NONE) return false;
    for (int i = 0, count = attrNode->childCount(); i < count; ++i) {
        const ZTPropertyNode* child = attrNode->getChild(i);
        if (child->getIndex() != 0 || child->childCount() != 0 || child->isAlias() ||
            child->getType() != ZTPropertyType::UNSPECIFIED || isReservedAttribute(child->getName()))
            return false;
    }
    return true;
}

bool isArchivable(const ZTPropertyNode* node, int archiveFlag)
{
    if (node->getAttribute(archiveFlag)) return true;
    for (int i = 0, count = node->childCount(); i < count; ++i)
        if (isArchivable(node->getChild(i), archiveFlag)) return true;
    return false;
}

void writeAtts(std::ostream& out, const ZTPropertyNode* node, bool forceIndex,
               const ZTPropertyNode* attrNode)
{
    if (node->getIndex() != 0 || forceIndex) out << " n=\"" << node->getIndex() << '"';
    if (!attrNode) return;
    for (int i = 0, count = attrNode->childCount(); i < count; ++i) {
        const ZTPropertyNode* child = attrNode->getChild(i);
        out << ' ' << child->getName() << "=\"";
        writeEscaped(out, child->getStringValue(), true);
        out << '"';
    }
}

void indent(std::ostream& out, int spaces)
{
    for (int i = 0; i < spaces; ++i) out << ' ';
}

void writeChildren(std::ostream& out, const ZTPropertyNode* parent, const ZTPropertyNode* skip,
                   bool writeAll, int spaces, int archiveFlag);

bool hasValueElement(const ZTPropertyNode* node, bool writeAll, int archiveFlag)
{
    const bool alias = node->isAlias() && node->getAliasTarget();
    return (alias || node->getType() != ZTPropertyType::NONE) &&
           (writeAll || node->getAttribute(archiveFlag));
}

// Whether writeNode writes anything for the node.
bool producesOutput(const ZTPropertyNode* node, bool writeAll, int archiveFlag)
{
    if (!writeAll && !isArchivable(node, archiveFlag)) return false;
    if (hasValueElement(node, writeAll, archiveFlag)) return true;
    for (int i = 0, count = node->childCount(); i < count; ++i)
        if (producesOutput(node->getChild(i), writeAll, archiveFlag)) return true;
    return false;
}

// nextIndex is the index the reader gives the next element of this name: an
// index 0 written after a higher one needs its "n" as well.
void writeNode(std::ostream& out, const ZTPropertyNode* node, bool writeAll, int spaces,
               int archiveFlag, int& nextIndex)
{
    if (!writeAll && !isArchivable(node, archiveFlag)) return;
    const bool needIndex = node->getIndex() != nextIndex;
    if (nextIndex < node->getIndex() + 1) nextIndex = node->getIndex() + 1;

    const int nChildren = node->childCount();
    const std::string& name = node->getName();
    const bool alias = node->isAlias() && node->getAliasTarget();
    const bool valueElement = hasValueElement(node, writeAll, archiveFlag);

    // A branch element is written only when some child writes something: an
    // empty one would read back as a value.
    const ZTPropertyNode* attrChild = node->getChild(AttrChild, 0);
    bool childOutput = false;
    for (int i = 0; i < nChildren && !childOutput; ++i) {
        const ZTPropertyNode* child = node->getChild(i);
        childOutput = child != attrChild && producesOutput(child, writeAll, archiveFlag);
    }
    // Attributes need an element to stand on; otherwise "_attr_" is written as
    // a child element.
    const ZTPropertyNode* attrNode = attrChild;
    if (attrNode && (!attributesWritable(attrNode) || (!valueElement && !childOutput)))
        attrNode = nullptr;
    if (attrChild && !attrNode && !childOutput)
        childOutput = producesOutput(attrChild, writeAll, archiveFlag);

    bool valueWritten = false;
    if (valueElement) {
        indent(out, spaces);
        out << '<' << name;
        writeAtts(out, node, nChildren != 0 || needIndex, attrNode);
        if (alias) {
            out << " alias=\"";
            writeEscaped(out, node->getAliasTarget()->getPath(), true);
            out << "\"/>\n";
        } else {
            const ZTPropertyType type = node->getType();
            if (type != ZTPropertyType::UNSPECIFIED) {
                const char* typeName = zentor::props::getTypeName(type);
                out << " type=\"" << (*typeName ? typeName : "unspecified") << '"';
            }
            out << '>';
            writeEscaped(out, valueText(node), false);
            out << "</" << name << ">\n";
        }
        valueWritten = true;
    }

    if (childOutput) {
        indent(out, spaces);
        out << '<' << name;
        writeAtts(out, node, valueWritten || needIndex, valueWritten ? nullptr : attrNode);
        out << ">\n";
        writeChildren(out, node, attrNode, writeAll, spaces + 2, archiveFlag);
        indent(out, spaces);
        out << "</" << name << ">\n";
    }
}

void writeChildren(std::ostream& out, const ZTPropertyNode* parent, const ZTPropertyNode* skip,
                   bool writeAll, int spaces, int archiveFlag)
{
    NameCounters nextIndexes;
    for (int i = 0, count = parent->childCount(); i < count; ++i) {
        const ZTPropertyNode* child = parent->getChild(i);
        if (child == skip) continue;
        writeNode(out, child, writeAll, spaces, archiveFlag, nextIndexes[child->getName().c_str()]);
    }
}

} // namespace

void writeProperties(std::ostream& output, const ZTPropertyNode* startNode, bool writeAll,
                     int archiveFlag)
{
    output << "<?xml version=\"1.0\"?>\n\n<PropertyList>\n";
    writeChildren(output, startNode, nullptr, writeAll, 2, archiveFlag);
    output << "</PropertyList>\n";
}

std::ostream& operator<<(std::ostream& output, const PropertyListWriter& writer)
{
    writeProperties(output, writer.node, writer.writeAll, writer.archiveFlag);
    return output;
}

void writeProperties(const ZTPath& file, const ZTPropertyNode* startNode, bool writeAll,
                     int archiveFlag)
{
    ZTPath target(file);
    target.create_dir(0755);
    // Unique per process and call, so concurrent writers never share one.
    static std::atomic<unsigned> serial{0};
    ZTPath temporary(file.utf8Str() + ".tmp" + std::to_string(::getpid()) + "-" +
                     std::to_string(serial++));
    {
        zt_ofstream output(temporary, std::ios_base::out | std::ios_base::binary);
        if (!output.good())
            throw zt_io_exception("Cannot open file", zt_location(file), "", false);
        writeProperties(output, startNode, writeAll, archiveFlag);
        output.close();
        if (output.fail()) {
            temporary.remove();
            throw zt_io_exception("Cannot write file", zt_location(file), "", false);
        }
    }
    if (!temporary.rename(target)) {
        temporary.remove();
        throw zt_io_exception("Cannot write file", zt_location(file), "", false);
    }
}

void writeProperties(const std::string& file, const ZTPropertyNode* startNode)
{
    writeProperties(ZTPath(file), startNode, true, ZTPropertyNode::ARCHIVE);
}

// ---------------------------------------------------------------------------
// Copying

bool copyPropertyValue(const ZTPropertyNode* from, ZTPropertyNode* to)
{
    if (from->isAlias()) return true;
    switch (from->getType()) {
    case ZTPropertyType::NONE: return true;
    case ZTPropertyType::BOOL: return to->setBoolValue(from->getBoolValue());
    case ZTPropertyType::INT: return to->setIntValue(from->getIntValue());
    case ZTPropertyType::LONG: return to->setLongValue(from->getLongValue());
    case ZTPropertyType::FLOAT: return to->setFloatValue(from->getFloatValue());
    case ZTPropertyType::DOUBLE: return to->setDoubleValue(from->getDoubleValue());
    case ZTPropertyType::STRING: return to->setStringValue(from->getStringValue());
    case ZTPropertyType::UNSPECIFIED: return to->setUnspecifiedValue(from->getStringValue());
    case ZTPropertyType::VEC3D: return to->setValue(from->getValue<ZTVec3<double>>());
    case ZTPropertyType::VEC4D: return to->setValue(from->getValue<ZTVec4<double>>());
    default:
        throw zt_error("Unknown internal ZTPropertyNode type" +
                       std::to_string(static_cast<int>(from->getType())));
    }
}

namespace {

bool copyValueAndAttributes(const ZTPropertyNode* from, ZTPropertyNode* to)
{
    if (!copyPropertyValue(from, to)) return false;
    to->setAttributes(from->getAttributes());
    return true;
}

ZTPropertyNode* counterpart(const ZTPropertyNode* child, ZTPropertyNode* to)
{
    return to->getChild(child->getName(), child->getIndex(), true);
}

bool subtreeHasAttribute(const ZTPropertyNode* node, int attribute)
{
    if (node->getAttribute(attribute)) return true;
    for (int i = 0, count = node->childCount(); i < count; ++i)
        if (subtreeHasAttribute(node->getChild(i), attribute)) return true;
    return false;
}

} // namespace

bool copyProperties(const ZTPropertyNode* from, ZTPropertyNode* to)
{
    if (!copyValueAndAttributes(from, to)) return false;
    bool ok = true;
    for (int i = 0, count = from->childCount(); i < count; ++i) {
        const ZTPropertyNode* child = from->getChild(i);
        if (!copyProperties(child, counterpart(child, to))) ok = false;
    }
    return ok;
}

bool copyProperties(const ZTPropertyNode* from, ZTPropertyNode* to, int attribute)
{
    if (!copyValueAndAttributes(from, to)) return false;
    if (attribute != 0 && to->getAttribute(attribute)) attribute = 0;
    for (int i = 0, count = from->childCount(); i < count; ++i) {
        const ZTPropertyNode* child = from->getChild(i);
        bool wanted = attribute == 0 || child->getAttribute(attribute);
        for (int j = 0, n = child->childCount(); !wanted && j < n; ++j)
            wanted = subtreeHasAttribute(child->getChild(j), attribute);
        if (wanted && !copyProperties(child, counterpart(child, to), attribute)) return false;
    }
    return true;
}

bool copyPropertiesIf(const ZTPropertyNode* from, ZTPropertyNode* to,
                      const std::function<bool(const ZTPropertyNode*)>& predicate)
{
    if (!predicate(from)) return true;
    if (!copyValueAndAttributes(from, to)) return false;
    for (int i = 0, count = from->childCount(); i < count; ++i) {
        const ZTPropertyNode* child = from->getChild(i);
        if (!predicate(child)) continue;
        if (!copyPropertiesIf(child, counterpart(child, to), predicate)) return false;
    }
    return true;
}
