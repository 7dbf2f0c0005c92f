// Source locations: the interned path pool and the table that attaches a
// location to a node without enlarging the node.
#include <zentor/props/ZTSourceLocation.hxx>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/exception.hxx>

namespace {

std::shared_ptr<const std::string> intern(const std::string& path)
{
    static std::mutex mutex;
    static auto* pool = new std::unordered_map<std::string, std::shared_ptr<const std::string>>;
    std::lock_guard<std::mutex> lock(mutex);
    auto& entry = (*pool)[path];
    if (!entry) entry = std::make_shared<const std::string>(path);
    return entry;
}

struct LocationTable {
    std::shared_mutex mutex;
    // Created with the first entry, deleted with the last.
    std::unordered_map<const ZTPropertyNode*, ZTSourceLocation>* entries = nullptr;
};

LocationTable& locationTable()
{
    static auto* table = new LocationTable;
    return *table;
}

// Made while the program starts, on one thread: effects copy located trees
// on several loader threads at once, and their first use must not be the
// one that creates the table.
[[maybe_unused]] const bool tableMadeAtStart = (locationTable(), true);

} // namespace

ZTSourceLocation::ZTSourceLocation(const std::string& path, int line, int column)
    : _file(intern(path)), _line(line), _column(column)
{
}

ZTSourceLocation::ZTSourceLocation(const char* path, int line, int column)
    : ZTSourceLocation(std::string(path ? path : ""), line, column)
{
}

ZTSourceLocation::ZTSourceLocation(const ZTPath& path, int line, int column)
    : ZTSourceLocation(path.utf8Str(), line, column)
{
}

ZTSourceLocation::ZTSourceLocation(const zt_location& location)
{
    if (location.isValid())
        *this = ZTSourceLocation(location.getPath(), location.getLine(), location.getColumn());
}

namespace zentor {
namespace props {
namespace detail {

// For tests: whether any node has a location recorded.
bool locationTableExists()
{
    LocationTable& table = locationTable();
    std::shared_lock<std::shared_mutex> lock(table.mutex);
    return table.entries != nullptr;
}

} // namespace detail
} // namespace props
} // namespace zentor

std::string ZTSourceLocation::asString() const
{
    std::string text = _file ? *_file : std::string();
    if (_line >= 0) text += ":" + std::to_string(_line);
    if (_column >= 0) text += ":" + std::to_string(_column);
    return text;
}

std::ostream& operator<<(std::ostream& stream, const ZTSourceLocation& location)
{
    return stream << location.asString();
}

ZTSourceLocation ZTPropertyNode::getLocation() const
{
    LocationTable& table = locationTable();
    std::shared_lock<std::shared_mutex> lock(table.mutex);
    if (!table.entries) return ZTSourceLocation();
    auto it = table.entries->find(this);
    return it == table.entries->end() ? ZTSourceLocation() : it->second;
}

void ZTPropertyNode::setLocation(const ZTSourceLocation& location)
{
    LocationTable& table = locationTable();
    std::unique_lock<std::shared_mutex> lock(table.mutex);
    if (location.isValid()) {
        if (!table.entries) table.entries = new std::unordered_map<const ZTPropertyNode*, ZTSourceLocation>;
        (*table.entries)[this] = location;
    } else if (table.entries) {
        table.entries->erase(this);
        if (table.entries->empty()) {
            delete table.entries;
            table.entries = nullptr;
        }
    }
}

zt_location::zt_location(const ZTSourceLocation& location) : zt_location()
{
    if (location.isValid()) *this = zt_location(location.getPath(), location.getLine(), location.getColumn());
}

zt_location::zt_location(const ZTPropertyNode* node) : zt_location()
{
    for (const ZTPropertyNode* current = node; current; current = current->getParent()) {
        const ZTSourceLocation location = current->getLocation();
        if (location.isValid()) {
            *this = zt_location(location);
            return;
        }
    }
}
