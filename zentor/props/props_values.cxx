// Property values: typed reads and writes with their conversions, text forms,
// vectors, ties and the interpolation hand-over.
#include <zentor/props/props_impl.hxx>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

#include <zentor/props/PropertyInterpolationMgr.hxx>

using namespace zentor::props;
using zentor::props::detail::formatFixed;
using zentor::props::detail::textToBool;
using zentor::props::detail::textToBoolSet;
using zentor::props::detail::textToDouble;
using zentor::props::detail::textToInt;
using zentor::props::detail::textToLong;
using Impl = ZTPropertyNodeImpl;
using Node = ZTPropertyNode;

namespace {

// Compared with == rather than tested bit by bit: the fast paths need both permissions and no
// other attribute, so a node with TRACE_READ or TRACE_WRITE set falls through to the slower code
// that handles tracing.
const int kReadWrite = Node::READ | Node::WRITE;

// The node type that matches a C++ type. A node whose _type equals tagOf<T> can be read or stored
// as T without conversion.
template <typename T>
constexpr Type tagOf = PropertyTraits<T>::type_tag;

// The cast is unchecked. The caller must already know from the node's type that the raw value was
// made for S; a tied INT node, for example, may be read through rawOf<int> but not through
// rawOf<long>.
template <typename S>
ZTRawValue<S>* rawOf(ZTRaw* raw)
{
    return static_cast<ZTRawValue<S>*>(raw);
}

// Truncation toward zero into a 32-bit range; NaN gives 0 and values beyond
// the range its bound (a plain cast would be undefined there).
template <typename I>
I truncate(double value)
{
    // NaN has to go first, since it fails both comparisons below and would reach the cast.
    if (std::isnan(value)) return 0;
    // Both bounds are exact as doubles. 3e9 gives 2147483647, -3e9 gives -2147483648, and -2.9
    // passes both tests and is cut to -2.
    if (value >= double(std::numeric_limits<std::int32_t>::max()))
        return I(std::numeric_limits<std::int32_t>::max());
    if (value <= double(std::numeric_limits<std::int32_t>::min()))
        return I(std::numeric_limits<std::int32_t>::min());
    return I(value);
}

// LONG nodes keep their value in int_val, so a long is clamped to 32 bits before it is stored and
// after it is read from a tied variable. 3000000000 becomes 2147483647 where long is wider than 32
// bits.
long narrow32(long value)
{
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return value;
}

// Reading: the stored value converted to the getter's type.

template <typename T>
T fromBool(bool value)
{
    if constexpr (std::is_same<T, bool>::value) return value;
    else return T(value ? 1 : 0);
}

// Serves INT and LONG nodes alike, because both are handed over as a long already within 32 bits.
template <typename T>
T fromInteger(long value)
{
    if constexpr (std::is_same<T, bool>::value) return value != 0;
    else return T(value);
}

// The bool test must come before the integral one: bool is an integral type too, and truncation
// would turn 0.5 into false instead of true.
template <typename T>
T fromFloating(double value)
{
    if constexpr (std::is_same<T, bool>::value) return value != 0.0; // NaN gives true
    else if constexpr (std::is_integral<T>::value) return truncate<T>(value);
    else return T(value);
}

// The default matters for double alone: text with no leading number, such as "abc", gives
// defaultValue there but 0 for int, long and float, and false for bool.
template <typename T>
T fromText(const char* text, T defaultValue)
{
    if constexpr (std::is_same<T, bool>::value) return textToBool(text);
    else if constexpr (std::is_same<T, int>::value) return textToInt(text);
    else if constexpr (std::is_same<T, long>::value) return textToLong(text);
    else if constexpr (std::is_same<T, float>::value) return float(textToDouble(text, nullptr));
    else {
        // consumed tells a real zero from no number at all: "0" yields 0.0, while "" or "abc"
        // yields the default.
        bool consumed = false;
        const double value = textToDouble(text, &consumed);
        return consumed ? value : defaultValue;
    }
}

// Writing: the setter's value converted to the stored type.

bool toBool(bool v) { return v; }
bool toBool(int v) { return v != 0; }
bool toBool(long v) { return v != 0; }
bool toBool(float v) { return v != 0.0f; }
bool toBool(double v) { return v != 0.0; }
// Writing text to a BOOL node follows the integer rule, reading a text node as bool the floating
// one. "0.5" is therefore stored as false here, yet a STRING node holding "0.5" reads as true
// through textToBool.
bool toBool(const char* v) { return textToBoolSet(v); }

int toInt(bool v) { return v ? 1 : 0; }
int toInt(int v) { return v; }
// Saturates instead of wrapping, like the floating overloads below.
int toInt(long v) { return int(narrow32(v)); }
int toInt(float v) { return truncate<int>(v); }
int toInt(double v) { return truncate<int>(v); }
// Base 10 throughout, so "0x10" gives 0 and "010" gives 10. The long overload goes by prefix and
// gives 16 and 8 for the same texts.
int toInt(const char* v) { return textToInt(v); }

long toLong(bool v) { return v ? 1 : 0; }
long toLong(int v) { return v; }
long toLong(long v) { return narrow32(v); }
long toLong(float v) { return truncate<long>(v); }
long toLong(double v) { return truncate<long>(v); }
long toLong(const char* v) { return textToLong(v); }

float toFloat(bool v) { return v ? 1.0f : 0.0f; }
float toFloat(int v) { return float(v); }
float toFloat(long v) { return float(v); }
float toFloat(float v) { return v; }
float toFloat(double v) { return float(v); }
// Parsed as a double and then narrowed, so the value is rounded twice.
float toFloat(const char* v) { return float(textToDouble(v, nullptr)); }

double toDouble(bool v) { return v ? 1.0 : 0.0; }
double toDouble(int v) { return v; }
double toDouble(long v) { return double(v); }
double toDouble(float v) { return v; }
double toDouble(double v) { return v; }
double toDouble(const char* v) { return textToDouble(v, nullptr); }

std::string toText(bool v) { return v ? "true" : "false"; }
std::string toText(int v) { return std::to_string(v); }
std::string toText(long v) { return std::to_string(v); }
// Text stored by a numeric setter has six fixed decimals: 0.5 becomes "0.500000". Reading a FLOAT
// node as text goes through formatDouble instead and gives "0.5".
std::string toText(float v) { return formatFixed(double(v)); }
std::string toText(double v) { return formatFixed(v); }

// Reads components separated by white space, in the classic locale so that the decimal sign is a
// point. Null text counts as empty and gives all zeros.
template <typename V>
V parseVector(const char* text)
{
    std::istringstream in(text ? text : "");
    in.imbue(std::locale::classic());
    V value;
    for (int i = 0; i < zentor::props::detail::VectorSize<V>::value; ++i) {
        double component = 0.0;
        // A failed read leaves the stream in its failed state, so every later component is zero as
        // well: "1 2" fills a three-component vector with 1, 2, 0, and "1 x 3" gives 1, 0, 0.
        if (!(in >> component)) component = 0.0;
        value[i] = component;
    }
    return value;
}

// Keeps a raw value alive while its setter runs with the node's lock released.
class RawUse {
public:
    // Must be entered with the lock held. The count goes up before the lock is given back, so a
    // clearValueLocked that runs in between sees the user and retires the raw value instead of
    // handing it over for deletion.
    RawUse(ZTPropertyLock& lock, int& users, std::vector<ZTRaw*>*& retired)
        : _lock(lock), _users(users), _retired(retired)
    {
        ++_users;
        _lock.release();
    }
    ~RawUse()
    {
        // The lock comes back before the count is touched, and the caller holds it again once the
        // scope ends. With several setters running at once, the last one to leave deletes
        // everything retired in the meantime.
        _lock.acquire();
        if (--_users == 0 && _retired) {
            for (ZTRaw* raw : *_retired) delete raw;
            delete _retired;
            _retired = nullptr;
        }
    }

private:
    // References into the node itself, so the node has to outlive this object.
    ZTPropertyLock& _lock;
    int& _users;
    std::vector<ZTRaw*>*& _retired;
};

} // namespace

// Clearing

void ZTPropertyNodeImpl::clearValueLocked(Node* node, Leftovers& leftovers)
{
    // The kind of value decides who owns what. The tie test must precede the text test: a tied
    // STRING node keeps its text behind the raw value and has no string of its own to free.
    if (node->_type == ALIAS) {
        leftovers.alias = node->_holder.alias;
    } else if (node->_tied || node->_type == EXTENDED) {
        ZTRaw* raw = node->_holder.raw;
        // A setter is running on this raw value without the lock. It is parked in _retiredRaws,
        // and the RawUse that brings the count to zero deletes it.
        if (node->_rawUsers > 0) {
            if (!node->_retiredRaws) node->_retiredRaws = new std::vector<ZTRaw*>;
            node->_retiredRaws->push_back(raw);
        } else {
            leftovers.raw = raw;
        }
    } else if (node->_type == STRING || node->_type == UNSPECIFIED) {
        leftovers.text = node->_local_val.string_val;
    }
    // Leaves an empty node behind. The null string pointer matters to callers that give the node a
    // text type next, because storeLocal frees the old string before it puts in the new one.
    node->_holder.raw = nullptr;
    node->_local_val.string_val = nullptr;
    node->_type = NONE;
    node->_tied = false;
}

// Disposes of what clearValueLocked took out of a node. Each pointer is reset after its release,
// so a second call finds nothing to do.
void ZTPropertyNodeImpl::Leftovers::destroy()
{
    if (alias) {
        // The forwarder is registered with the target as a change listener, so it has to be taken
        // off there before it is deleted, and the alias must still exist at that point to name the
        // target.
        if (alias->forwarder) {
            alias->target->removeChangeListener(alias->forwarder);
            delete alias->forwarder;
        }
        delete alias;
        alias = nullptr;
    }
    delete raw;
    raw = nullptr;
    // free and not delete, because node strings come from strdup.
    std::free(text);
    text = nullptr;
}

void ZTPropertyNode::clearValue()
{
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the lock is
    // released first and the old value is disposed of afterwards. The other writers here keep the
    // same order.
    Impl::Leftovers leftovers;
    ZTPropertyLockExclusive lock(this);
    Impl::clearValueLocked(this, leftovers);
}

// Types

ZTPropertyType ZTPropertyNodeImpl::typeLocked(const Node* node)
{
    // EXTENDED is a storage kind and not a type callers see; the raw value knows whether it is a
    // VEC3D or a VEC4D. An alias is not followed here, so callers deal with ALIAS first.
    if (node->_type == EXTENDED) return node->_holder.raw->getType();
    return node->_type;
}

ZTPropertyType ZTPropertyNode::getType() const
{
    ZTPropertyLockShared lock(this);
    if (_type == ALIAS) {
        // The shared pointer is copied under the lock and keeps the target alive once the lock is
        // gone, even if another thread clears this alias. Releasing first also means that the
        // target is locked without this node's lock being held.
        const ZTSharedPtr<Node> target = _holder.alias->target;
        lock.release();
        return target->getType();
    }
    return Impl::typeLocked(this);
}

bool ZTPropertyNode::hasValue() const
{
    ZTPropertyLockShared lock(this);
    // An alias counts as having a value whatever its target holds, since its type is ALIAS and not
    // NONE.
    return _type != NONE;
}

bool ZTPropertyNode::isTied() const
{
    ZTPropertyLockShared lock(this);
    // Tells about this node's own tie; an alias does not report that of its target.
    return _tied;
}

ZTPropertyType ZTPropertyNode::getType(const char* path) const
{
    // UNSPECIFIED is the answer when no node is found at the path. An existing node without a
    // value answers NONE.
    return Impl::readAt(this, path, UNSPECIFIED, [](ZTPropertyLock& lock, const Node* node) {
        if (node->_type != ALIAS) return Impl::typeLocked(node);
        const ZTSharedPtr<Node> target = node->_holder.alias->target;
        lock.release();
        return target->getType();
    });
}

bool ZTPropertyNode::hasValue(const char* path) const
{
    return Impl::readAt(this, path, false,
                        [](ZTPropertyLock&, const Node* node) { return node->_type != NONE; });
}

bool ZTPropertyNode::isTied(const char* path) const
{
    return Impl::readAt(this, path, false,
                        [](ZTPropertyLock&, const Node* node) { return node->_tied; });
}

// Typed reads

template <typename T>
T ZTPropertyNodeImpl::readAs(const Node* node, T defaultValue)
{
    // Converts the stored or tied value to T. The lock must be held, and permissions, tracing and
    // aliases are the caller's business.
    ZTRaw* raw = node->_holder.raw;
    const bool tied = node->_tied;
    switch (node->_type) {
    case BOOL: return fromBool<T>(tied ? rawOf<bool>(raw)->getValue() : node->_local_val.bool_val);
    case INT: return fromInteger<T>(tied ? rawOf<int>(raw)->getValue() : node->_local_val.int_val);
    case LONG:
        // The tied variable may hold more than 32 bits, so it is clamped to the range an untied
        // LONG node can have.
        return fromInteger<T>(tied ? narrow32(rawOf<long>(raw)->getValue())
                                   : node->_local_val.int_val);
    case FLOAT:
        return fromFloating<T>(tied ? rawOf<float>(raw)->getValue() : node->_local_val.float_val);
    case DOUBLE:
        return fromFloating<T>(tied ? rawOf<double>(raw)->getValue()
                                    : node->_local_val.double_val);
    case STRING:
    case UNSPECIFIED:
        return fromText<T>(tied ? rawOf<const char*>(raw)->getValue()
                                : node->_local_val.string_val,
                           defaultValue);
    // A node with no value, or with a vector, gives the zero of T and not defaultValue:
    // getIntValue(7) on an empty node returns 0.
    default: return T();
    }
}

template <typename T>
T ZTPropertyNodeImpl::getTyped(const Node* node, T defaultValue)
{
    ZTPropertyLockShared lock(node);
    return getTypedLocked<T>(lock, node, defaultValue);
}

// The common case inline, the rest out of line.
template <typename T>
inline __attribute__((always_inline)) T
ZTPropertyNodeImpl::getTypedLocked(ZTPropertyLock& lock, const Node* node, T defaultValue)
{
    // One test covers permissions, tracing, type and tie, after which the local value can be
    // returned as it is. An alias fails it too, as its type matches no T.
    if (node->_attr == kReadWrite && node->_type == tagOf<T> && !node->_tied) {
        if constexpr (std::is_same<T, bool>::value) return node->_local_val.bool_val;
        else if constexpr (std::is_same<T, int>::value || std::is_same<T, long>::value)
            return node->_local_val.int_val;
        else if constexpr (std::is_same<T, float>::value) return node->_local_val.float_val;
        else return node->_local_val.double_val;
    }
    // Passes on the same lock, which the slow path may release on its way.
    return getTypedSlow<T>(lock, node, defaultValue);
}

template <typename T>
T ZTPropertyNodeImpl::getTypedSlow(ZTPropertyLock& lock, const Node* node, T defaultValue)
{
    // getTypedLocked has already served untied nodes of this type, so a node that gets here with
    // the same attributes and type is tied and its raw value can be used unconditionally.
    if (node->_attr == kReadWrite && node->_type == tagOf<T>) {
        // Tied: the variable is read with the lock held.
        if constexpr (std::is_same<T, long>::value)
            return narrow32(rawOf<long>(node->_holder.raw)->getValue());
        else return rawOf<T>(node->_holder.raw)->getValue();
    }
    // trace_read gets the lock and may give it back for a while, so the permission and the type
    // are looked at only afterwards.
    if (node->_attr & Node::TRACE_READ) trace_read(lock, node);
    // The caller's default is returned here for an unreadable node; otherwise it is used just for
    // a double read from text without a number.
    if (!(node->_attr & Node::READ)) return defaultValue;
    if (node->_type == ALIAS) {
        const ZTSharedPtr<Node> target = node->_holder.alias->target;
        lock.release();
        // Starts over on the target with its own lock, so the target's permissions and tracing
        // apply as well, and a chain of aliases is followed one node at a time.
        return getTyped<T>(target.get(), defaultValue);
    }
    return readAs<T>(node, defaultValue);
}

bool ZTPropertyNode::getBoolValue(bool defaultValue) const
{
    return Impl::getTyped<bool>(this, defaultValue);
}
int ZTPropertyNode::getIntValue(int defaultValue) const
{
    return Impl::getTyped<int>(this, defaultValue);
}
long ZTPropertyNode::getLongValue(long defaultValue) const
{
    return Impl::getTyped<long>(this, defaultValue);
}
float ZTPropertyNode::getFloatValue(float defaultValue) const
{
    return Impl::getTyped<float>(this, defaultValue);
}
double ZTPropertyNode::getDoubleValue(double defaultValue) const
{
    return Impl::getTyped<double>(this, defaultValue);
}

namespace {

// Reads the node at the path: the default without a node, else the getter
// with the type's zero as default.
template <typename T>
T getByPath(const Node* start, const char* path, T defaultValue)
{
    // The caller's default stands for a missing node alone. With a default of 7, a missing node
    // gives 7, but an existing node that may not be read gives 0.
    return Impl::readAt(start, path, defaultValue, [](ZTPropertyLock& lock, const Node* node) {
        return Impl::getTypedLocked<T>(lock, node, T());
    });
}

// Writes the node at the path, creating it when missing. A plain store into
// an untied node of the setter's type without listeners gives its lock back
// nowhere and so needs no reference to the node.
template <typename T>
bool setByPath(Node* start, const char* path, T value)
{
    {
        // The order of these locals is part of the design. On leaving, the lock goes first, then
        // the reference to the node, then the old value.
        Impl::Leftovers leftovers; // destroyed once no lock is held
        ZTPropertyNodeHold hold;
        Impl::WalkLock lock;
        Node* node;
        // On FOUND, the walk hands back the node with its lock held. Any other outcome leaves the
        // block, which drops the walk's lock before the slower resolve below starts.
        if (Impl::walkDown(start, path, -1, true, lock, node) == Impl::Walk::FOUND) {
            if (Impl::storeQuietly<T>(node, value)) return true;
            // setTypedLocked can release the lock for a tied setter, a notification or an alias.
            // From then on this reference is what keeps the node alive.
            hold = ZTPropertyNodeHold::take(node);
            return Impl::setTypedLocked<T>(lock, node, value, leftovers);
        }
    }
    const Impl::Resolved found = Impl::resolve(start, path, -1, true);
    // If the path yields no node, the write reports false.
    return found.node && Impl::setTyped<T>(found.node, value);
}

} // namespace

bool ZTPropertyNode::getBoolValue(const char* path, bool defaultValue) const
{
    return getByPath<bool>(this, path, defaultValue);
}
int ZTPropertyNode::getIntValue(const char* path, int defaultValue) const
{
    return getByPath<int>(this, path, defaultValue);
}
long ZTPropertyNode::getLongValue(const char* path, long defaultValue) const
{
    return getByPath<long>(this, path, defaultValue);
}
float ZTPropertyNode::getFloatValue(const char* path, float defaultValue) const
{
    return getByPath<float>(this, path, defaultValue);
}
double ZTPropertyNode::getDoubleValue(const char* path, double defaultValue) const
{
    return getByPath<double>(this, path, defaultValue);
}

std::string ZTPropertyNode::getStringValue(const char* path, const char* defaultValue) const
{
    // A null default is read as empty text. The default serves a missing node; an existing one
    // that is unreadable or empty gives "".
    return Impl::readAt(this, path, std::string(defaultValue ? defaultValue : ""),
                        [](ZTPropertyLock& lock, const Node* node) {
                            // Tracing is done here because stringValueLocked leaves it to its
                            // callers.
                            if (node->_attr & TRACE_READ) Impl::trace_read(lock, node);
                            return Impl::stringValueLocked(lock, node);
                        });
}

// Text form

std::string ZTPropertyNodeImpl::stringValueLocked(ZTPropertyLock& lock, const Node* node)
{
    // Entered and left with the lock held. For an alias the lock is given back in between, so a
    // caller that goes on using the node has to check its state again.
    if (!(node->_attr & Node::READ)) return std::string();
    ZTRaw* raw = node->_holder.raw;
    const bool tied = node->_tied;
    switch (node->_type) {
    case ALIAS: {
        // Keeps the target alive while this node is unlocked.
        const ZTSharedPtr<Node> target = node->_holder.alias->target;
        lock.release();
        std::string text = target->getStringValue();
        lock.acquire();
        return text;
    }
    case BOOL: return readAs<bool>(node, false) ? "true" : "false";
    case INT:
    case LONG: return std::to_string(readAs<long>(node, 0));
    // Six significant digits for float and ten for double, in the manner of "%g": the float
    // 1234567 reads as "1.23457e+06", while the same value in a DOUBLE node reads as "1234567".
    case FLOAT: return formatDouble(double(readAs<float>(node, 0.0f)), 6);
    case DOUBLE: return formatDouble(readAs<double>(node, 0.0), 10);
    case STRING:
    case UNSPECIFIED: {
        const char* text = tied ? rawOf<const char*>(raw)->getValue() : node->_local_val.string_val;
        // A string pointer may be null, which std::string must not be built from.
        return text ? text : "";
    }
    case EXTENDED: {
        // A stream of its own gives vectors ten digits and a decimal point whatever the process
        // locale is.
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out.precision(10);
        static_cast<ZTRawExtended*>(raw)->printOn(out);
        return out.str();
    }
    default: return std::string();
    }
}

std::string ZTPropertyNode::getStringValue() const
{
    ZTPropertyLockShared lock(this);
    if (_attr & TRACE_READ) Impl::trace_read(lock, this);
    return Impl::stringValueLocked(lock, this);
}

// An unreadable or empty node writes nothing and hands the stream back unchanged.
std::ostream& ZTPropertyNode::printOn(std::ostream& stream) const
{
    ZTPropertyLockShared lock(this);
    if (!(_attr & READ)) return stream;
    switch (_type) {
    case ALIAS: {
        const ZTSharedPtr<Node> target = _holder.alias->target;
        lock.release();
        return target->printOn(stream);
    }
    case BOOL: return stream << (Impl::readAs<bool>(this, false) ? "true" : "false");
    case INT:
    case LONG: return stream << Impl::readAs<long>(this, 0);
    // Numbers go through the caller's stream, so its precision, flags and locale decide their
    // look, unlike getStringValue with its fixed digits.
    case FLOAT: return stream << Impl::readAs<float>(this, 0.0f);
    case DOUBLE: return stream << Impl::readAs<double>(this, 0.0);
    case STRING:
    case UNSPECIFIED: return stream << Impl::stringValueLocked(lock, this);
    case EXTENDED: return static_cast<ZTRawExtended*>(_holder.raw)->printOn(stream);
    default: return stream;
    }
}

// Typed writes

template <typename S>
bool ZTPropertyNodeImpl::store(ZTPropertyLock& lock, Node* node, S value)
{
    // S must be the type the node stores, since neither rawOf nor storeLocal checks it;
    // storeConverted picks S by the node's type for this reason.
    if (node->_tied) {
        bool stored;
        {
            // Fetched while the lock is still held. RawUse then releases the lock for the setter,
            // so setter code can use properties, this node included, without blocking on it.
            ZTRaw* raw = node->_holder.raw;
            RawUse use(lock, node->_rawUsers, node->_retiredRaws);
            stored = rawOf<S>(raw)->setValue(value);
        }
        // A setter that refuses the value ends the write, and no change is announced.
        if (!stored) return false;
    } else {
        storeLocal<S>(node, value);
    }
    // The block above has ended by now, so the lock is held again as fireValueChanged receives it.
    // A store of an equal value is announced too, as nothing compares old and new.
    fireValueChanged(lock, node, node);
    return true;
}

template <typename T>
bool ZTPropertyNodeImpl::storeQuietly(Node* node, T value)
{
    // Returning false means "not done here" and not "failed": the caller goes on to the full path.
    // The conditions leave out everything that would need more than a plain assignment, including
    // notification through parents while parentListenersSwitch is set.
    if (node->_attr != kReadWrite || node->_type != tagOf<T> || node->_tied || node->_listeners ||
        zentor::props::detail::parentListenersSwitch.load(std::memory_order_relaxed))
        return false;
    storeLocal<T>(node, value);
    return true;
}

template <typename S>
void ZTPropertyNodeImpl::storeLocal(Node* node, S value)
{
    if constexpr (std::is_same<S, bool>::value) node->_local_val.bool_val = value;
    else if constexpr (std::is_same<S, int>::value) node->_local_val.int_val = value;
    else if constexpr (std::is_same<S, long>::value) node->_local_val.int_val = int(narrow32(value));
    else if constexpr (std::is_same<S, float>::value) node->_local_val.float_val = value;
    else if constexpr (std::is_same<S, double>::value) node->_local_val.double_val = value;
    else {
        // The copy is made before the old string is freed, because value may point into that very
        // string.
        char* copy = strdup(value ? value : "");
        std::free(node->_local_val.string_val);
        node->_local_val.string_val = copy;
    }
}

template <typename T>
bool ZTPropertyNodeImpl::storeConverted(ZTPropertyLock& lock, Node* node, T value)
{
    // The type of the node wins over that of the setter: setDoubleValue(2.7) on an INT node stores
    // 2 and leaves the node an INT.
    switch (node->_type) {
    case BOOL: return store<bool>(lock, node, toBool(value));
    case INT: return store<int>(lock, node, toInt(value));
    case LONG: return store<long>(lock, node, toLong(value));
    case FLOAT: return store<float>(lock, node, toFloat(value));
    case DOUBLE: return store<double>(lock, node, toDouble(value));
    case STRING:
        if constexpr (std::is_same<T, const char*>::value) {
            return store<const char*>(lock, node, value);
        } else {
            // The local string has to last until store returns, as store gets just a pointer into
            // it.
            const std::string text = toText(value);
            return store<const char*>(lock, node, text.c_str());
        }
    case EXTENDED:
        // Text is read into the vector; scalars do not fit.
        if constexpr (std::is_same<T, const char*>::value) {
            std::istringstream in(value ? value : "");
            in.imbue(std::locale::classic());
            static_cast<ZTRawExtended*>(node->_holder.raw)->readFrom(in);
            return true;
        } else {
            return false;
        }
    // Not reached from setTypedLocked for a node without a value, an unspecified one or an alias;
    // that method deals with them first.
    default: return false;
    }
}

template <typename T>
bool ZTPropertyNodeImpl::setTyped(Node* node, T value)
{
    // Outlives the lock, so a value replaced by setTypedLocked is disposed of after unlocking.
    Leftovers leftovers;
    ZTPropertyLockExclusive lock(node);
    return setTypedLocked<T>(lock, node, value, leftovers);
}

template <typename T>
bool ZTPropertyNodeImpl::setTypedLocked(ZTPropertyLock& lock, Node* node, T value,
                                        Leftovers& leftovers)
{
    // Matching type and plain attributes: no conversion and no tracing, but ties and listeners are
    // still served by store.
    if (node->_attr == kReadWrite && node->_type == tagOf<T>) return store<T>(lock, node, value);
    if (!(node->_attr & Node::WRITE)) return false;
    // A node without a fixed type takes that of its first typed setter. After
    // setUnspecifiedValue("3"), setIntValue(5) turns the node into an INT holding 5.
    if (node->_type == NONE || node->_type == UNSPECIFIED) {
        clearValueLocked(node, leftovers);
        node->_type = tagOf<T>;
    }
    bool result;
    // The alias's own WRITE was checked above, and the target checks its own in turn, so both must
    // permit the write.
    if (node->_type == ALIAS) {
        const ZTSharedPtr<Node> target = node->_holder.alias->target;
        lock.release();
        result = setTyped<T>(target.get(), value);
        // trace_write below expects the lock to be held.
        lock.acquire();
    } else {
        result = storeConverted<T>(lock, node, value);
    }
    if (node->_attr & Node::TRACE_WRITE) trace_write(lock, node);
    return result;
}

bool ZTPropertyNode::setBoolValue(bool value) { return Impl::setTyped<bool>(this, value); }
bool ZTPropertyNode::setIntValue(int value) { return Impl::setTyped<int>(this, value); }
// Clamped before the type is known, so a STRING node also gets the 32-bit value: 3000000000 is
// stored there as "2147483647".
bool ZTPropertyNode::setLongValue(long value) { return Impl::setTyped<long>(this, narrow32(value)); }
bool ZTPropertyNode::setFloatValue(float value) { return Impl::setTyped<float>(this, value); }
bool ZTPropertyNode::setDoubleValue(double value) { return Impl::setTyped<double>(this, value); }
bool ZTPropertyNode::setStringValue(const char* value)
{
    // Null is stored as empty text; it does not clear the node.
    return Impl::setTyped<const char*>(this, value ? value : "");
}

bool ZTPropertyNode::setBoolValue(const char* path, bool value)
{
    return setByPath<bool>(this, path, value);
}
bool ZTPropertyNode::setIntValue(const char* path, int value)
{
    return setByPath<int>(this, path, value);
}
bool ZTPropertyNode::setLongValue(const char* path, long value)
{
    return setByPath<long>(this, path, narrow32(value));
}
bool ZTPropertyNode::setFloatValue(const char* path, float value)
{
    return setByPath<float>(this, path, value);
}
bool ZTPropertyNode::setDoubleValue(const char* path, double value)
{
    return setByPath<double>(this, path, value);
}
bool ZTPropertyNode::setStringValue(const char* path, const char* value)
{
    return setByPath<const char*>(this, path, value ? value : "");
}

// Stores text without fixing a type: an existing type is kept and the text converted to it, and a
// node without a value becomes UNSPECIFIED, which a later typed setter may still change.
bool ZTPropertyNode::setUnspecifiedValue(const char* value)
{
    Impl::Leftovers leftovers;
    ZTPropertyLockExclusive lock(this);
    return Impl::setUnspecifiedLocked(lock, this, value, leftovers);
}

bool ZTPropertyNodeImpl::setUnspecifiedLocked(ZTPropertyLock& lock, Node* node, const char* value,
                                              Leftovers& leftovers)
{
    // Done before anything else because the comparisons and copies below need a real string.
    if (!value) value = "";
    if (!(node->_attr & Node::WRITE)) return false;
    if (node->_type == NONE) {
        clearValueLocked(node, leftovers);
        node->_type = UNSPECIFIED;
    }
    bool result = false;
    // typeLocked is used in place of _type so that vectors arrive as VEC3D or VEC4D, which is what
    // makes the casts in those cases valid.
    switch (typeLocked(node)) {
    case ALIAS: {
        const ZTSharedPtr<Node> target = node->_holder.alias->target;
        lock.release();
        result = target->setUnspecifiedValue(value);
        lock.acquire();
        break;
    }
    // Each case uses the text rule of its type: "0x1F" becomes 0 in an INT node, 31 in a LONG node
    // and 31.0 in a DOUBLE node.
    case BOOL: result = store<bool>(lock, node, textToBoolSet(value)); break;
    case INT: result = store<int>(lock, node, textToInt(value)); break;
    case LONG: result = store<long>(lock, node, textToLong(value)); break;
    case FLOAT: result = store<float>(lock, node, float(textToDouble(value, nullptr))); break;
    case DOUBLE: result = store<double>(lock, node, textToDouble(value, nullptr)); break;
    case STRING:
    case UNSPECIFIED: result = store<const char*>(lock, node, value); break;
    case VEC3D:
        // Missing components become zero, so "1 2" is stored as 1, 2, 0.
        result = rawOf<ZTVec3<double>>(node->_holder.raw)
                     ->setValue(parseVector<ZTVec3<double>>(value));
        break;
    case VEC4D:
        result = rawOf<ZTVec4<double>>(node->_holder.raw)
                     ->setValue(parseVector<ZTVec4<double>>(value));
        break;
    default: break;
    }
    if (node->_attr & Node::TRACE_WRITE) trace_write(lock, node);
    return result;
}

bool ZTPropertyNode::setUnspecifiedValue(const char* path, const char* value)
{
    return Impl::writeAt(this, path, [value](ZTPropertyLock& lock, Node* node, Impl::Leftovers& left) {
        return Impl::setUnspecifiedLocked(lock, node, value, left);
    });
}

// Vectors

template <typename V>
V ZTPropertyNodeImpl::getVector(const Node* node)
{
    ZTPropertyLockShared lock(node);
    // Both tests are needed: EXTENDED says that there is a raw vector, and its own type says
    // whether V fits, without which rawOf would cast wrongly.
    const bool extended = node->_type == EXTENDED && node->_holder.raw->getType() == tagOf<V>;
    if (node->_attr == kReadWrite && extended) return rawOf<V>(node->_holder.raw)->getValue();
    if (node->_attr & Node::TRACE_READ) trace_read(lock, node);
    if (!(node->_attr & Node::READ)) return V();
    switch (node->_type) {
    case STRING:
    case UNSPECIFIED:
        // Vectors can be read out of text, so a STRING node holding "1 2 3" serves as a vector; a
        // null string gives zeros.
        return parseVector<V>(node->_tied ? rawOf<const char*>(node->_holder.raw)->getValue()
                                          : node->_local_val.string_val);
    // A vector of the other size is not converted; the result is a value-initialised V.
    case EXTENDED: return extended ? rawOf<V>(node->_holder.raw)->getValue() : V();
    case ALIAS: {
        const ZTSharedPtr<Node> target = node->_holder.alias->target;
        lock.release();
        return getVector<V>(target.get());
    }
    default: return V();
    }
}

template <typename V>
bool ZTPropertyNodeImpl::setVector(Node* node, const V& value)
{
    Leftovers leftovers;
    ZTPropertyLockExclusive lock(node);
    const bool extended = node->_type == EXTENDED && node->_holder.raw->getType() == tagOf<V>;
    if (node->_attr == kReadWrite && extended) {
        rawOf<V>(node->_holder.raw)->setValue(value);
        return true;
    }
    if (!(node->_attr & Node::WRITE)) return false;
    bool result = true;
    if (node->_type == NONE || node->_type == UNSPECIFIED) {
        clearValueLocked(node, leftovers);
        node->_type = EXTENDED;
        // The node owns this container, and clearValueLocked later hands it over for deletion. The
        // node is not marked as tied, which is why clearing tests for EXTENDED as well.
        node->_holder.raw = new ZTRawValueContainer<V>(value);
    } else if (extended) {
        result = rawOf<V>(node->_holder.raw)->setValue(value);
    } else if (node->_type == ALIAS) {
        const ZTSharedPtr<Node> target = node->_holder.alias->target;
        lock.release();
        result = setVector<V>(target.get(), value);
        lock.acquire();
    } else {
        // A node that already holds a scalar or a STRING keeps its type and value, though a STRING
        // can be read as a vector.
        return false;
    }
    if (node->_attr & Node::TRACE_WRITE) trace_write(lock, node);
    return result;
}

template <>
ZTVec3<double> ZTPropertyNode::getValue<ZTVec3<double>>() const
{
    return Impl::getVector<ZTVec3<double>>(this);
}

template <>
ZTVec4<double> ZTPropertyNode::getValue<ZTVec4<double>>() const
{
    return Impl::getVector<ZTVec4<double>>(this);
}

bool ZTPropertyNode::setValue(const ZTVec3<double>& value)
{
    return Impl::setVector<ZTVec3<double>>(this, value);
}

bool ZTPropertyNode::setValue(const ZTVec4<double>& value)
{
    return Impl::setVector<ZTVec4<double>>(this, value);
}

// Ties

namespace {

// The value of a node read with the getter of one type, under its lock.
struct SavedValue {
    // tieRaw fills and reads back the one member that fits the type of the tie. The others keep
    // their zero values.
    bool b = false;
    int i = 0;
    long l = 0;
    float f = 0.0f;
    double d = 0.0;
    std::string s;
};

} // namespace

bool ZTPropertyNode::tieRaw(ZTRaw* raw, bool useDefault)
{
    Impl::Leftovers leftovers;
    leftovers.raw = raw; // deleted unless the tie takes it
    ZTPropertyLockExclusive lock(this);
    // An alias or a node already tied is refused, and the raw value is then disposed of by
    // leftovers.
    if (_type == ALIAS || _tied) return false;

    const ZTPropertyType tieType = raw->getType();
    // An empty node has nothing to hand over, so the tied variable keeps its own value even with
    // useDefault.
    const bool restore = useDefault && _type != NONE;
    SavedValue saved;
    if (restore) {
        if (_attr & TRACE_READ) Impl::trace_read(lock, this);
        if (_attr & READ) {
            // The old value is read as the type of the tie: a STRING node holding "42" tied to an
            // int saves 42. If the node is not readable, the zero of the type is what gets written
            // to the variable.
            switch (tieType) {
            case BOOL: saved.b = Impl::readAs<bool>(this, false); break;
            case INT: saved.i = Impl::readAs<int>(this, 0); break;
            case LONG: saved.l = Impl::readAs<long>(this, 0); break;
            case FLOAT: saved.f = Impl::readAs<float>(this, 0.0f); break;
            case DOUBLE: saved.d = Impl::readAs<double>(this, 0.0); break;
            default: saved.s = Impl::stringValueLocked(lock, this); break;
            }
        }
    }
    if (_type == ALIAS || _tied) return false; // changed while the lock was given back

    // Declared after the lock, so it would be destroyed while the lock is still held; hence the
    // explicit release and finish at the end.
    Impl::Leftovers old;
    Impl::clearValueLocked(this, old);
    // From here the node owns raw, and leftovers must let go of it or it would be deleted twice.
    leftovers.raw = nullptr;
    _type = tieType;
    _tied = true;
    _holder.raw = raw;

    // Passes the node's former value to the variable. store may release the lock for the setter,
    // so the tie has to be complete before this point.
    if (restore) {
        const int savedWrite = _attr & WRITE;
        _attr |= WRITE;
        switch (tieType) {
        case BOOL: Impl::store<bool>(lock, this, saved.b); break;
        case INT: Impl::store<int>(lock, this, saved.i); break;
        case LONG: Impl::store<long>(lock, this, saved.l); break;
        case FLOAT: Impl::store<float>(lock, this, saved.f); break;
        case DOUBLE: Impl::store<double>(lock, this, saved.d); break;
        default: Impl::store<const char*>(lock, this, saved.s.c_str()); break;
        }
        // Puts back the WRITE bit alone. Other attributes changed while the setter ran without the
        // lock are kept.
        _attr = (_attr & ~WRITE) | savedWrite;
    }
    lock.release();
    old.finish();
    return true;
}

bool ZTPropertyNode::untie()
{
    Impl::Leftovers leftovers;
    ZTPropertyLockExclusive lock(this);
    if (!_tied) return false;
    if (_attr & TRACE_READ) Impl::trace_read(lock, this);
    // Asked again because another thread may have untied the node while trace_read had given the
    // lock back.
    if (!_tied) return false;
    const bool readable = (_attr & READ) != 0;
    const ZTPropertyType type = _type;
    // Each case reads through the tie first, then clears, then stores: clearing takes the raw
    // value away, and after that there is nothing left to read. The fields are set directly, so
    // listeners are not notified.
    switch (type) {
    case BOOL: {
        const bool v = readable && Impl::readAs<bool>(this, false);
        Impl::clearValueLocked(this, leftovers);
        _local_val.bool_val = v;
        break;
    }
    case INT:
    case LONG: {
        // readAs has already clamped the number to 32 bits, so the cast to int loses nothing. An
        // unreadable node ends up with zero.
        const int v = readable ? int(Impl::readAs<long>(this, 0)) : 0;
        Impl::clearValueLocked(this, leftovers);
        _local_val.int_val = v;
        break;
    }
    case FLOAT: {
        const float v = readable ? Impl::readAs<float>(this, 0.0f) : 0.0f;
        Impl::clearValueLocked(this, leftovers);
        _local_val.float_val = v;
        break;
    }
    case DOUBLE: {
        const double v = readable ? Impl::readAs<double>(this, 0.0) : 0.0;
        Impl::clearValueLocked(this, leftovers);
        _local_val.double_val = v;
        break;
    }
    case EXTENDED: {
        // Asked for before clearing, while the tied raw value is still there to make it. The node
        // then owns the container just as after setVector.
        ZTRaw* container = static_cast<ZTRawExtended*>(_holder.raw)->makeContainer();
        Impl::clearValueLocked(this, leftovers);
        _holder.raw = container;
        break;
    }
    default: {
        // Text kinds end up as STRING, so a tied UNSPECIFIED node does not get its old type back.
        // This is why the case returns early instead of reaching the common lines below.
        const std::string text = Impl::stringValueLocked(lock, this);
        Impl::clearValueLocked(this, leftovers);
        _local_val.string_val = strdup(text.c_str());
        _type = STRING;
        _tied = false;
        return true;
    }
    }
    // clearValueLocked has set the type to NONE, so the saved one is put back.
    _type = type;
    _tied = false;
    return true;
}

bool ZTPropertyNode::untie(const char* path)
{
    Node* const node = getNode(path);
    // A path without a node gives false, as does a node that is not tied.
    return node && node->untie();
}

// Interpolation

namespace {
// Borrowed and not deleted here. While it is null, interpolate falls back to setting the end value
// at once.
zentor::PropertyInterpolationMgr* interpolationMgr = nullptr;
}

void ZTPropertyNode::setInterpolationMgr(zentor::PropertyInterpolationMgr* mgr)
{
    interpolationMgr = mgr;
}

zentor::PropertyInterpolationMgr* ZTPropertyNode::getInterpolationMgr() { return interpolationMgr; }

// Without a manager the node jumps to the target's value, taken as text and converted to this
// node's type; duration and easing have no effect. The result is false even though the value was
// set, as no interpolation was started.
bool ZTPropertyNode::interpolate(const std::string& type, const ZTPropertyNode& target,
                                 double duration, const std::string& easing)
{
    if (interpolationMgr) return interpolationMgr->interpolate(this, type, target, duration, easing);
    ZT_PROPS_LOG(ZT_GENERAL, ZT_WARN, "ZTPropertyNode::interpolate",
                 "No property interpolator available");
    setUnspecifiedValue(target.getStringValue());
    return false;
}

bool ZTPropertyNode::interpolate(const std::string& type, const PropertyList& values,
                                 const std::vector<double>& deltas, const std::string& easing)
{
    if (interpolationMgr) return interpolationMgr->interpolate(this, type, values, deltas, easing);
    ZT_PROPS_LOG(ZT_GENERAL, ZT_WARN, "ZTPropertyNode::interpolate",
                 "No property interpolator available");
    // The last value is the end of the sequence, so the fallback goes straight there and ignores
    // deltas. An empty list leaves the node as it is, and back() must not be called on it.
    if (!values.empty()) setUnspecifiedValue(values.back()->getStringValue());
    return false;
}
