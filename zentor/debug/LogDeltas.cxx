#include <zentor/debug/LogDeltas.hxx>

#include <zentor/debug/LogLevelWord.hxx>
#include <zentor/misc/strutils.hxx>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

// Written directly to standard error: the rules are read before the log
// stream exists.
#define ZT_DELTAS_REPORT(TEXT)                                                          \
    std::fprintf(stderr, "%s:%i: %s\n", __FILE__, __LINE__, std::string(TEXT).c_str())

namespace {

using zentor::strutils::startsWith;

bool onlySignsAndDigits(const std::string& s)
{
    return s.find_first_not_of("0123456789-+") == std::string::npos;
}

// Cuts `text` at the first of `separators`: returns what comes before it and
// leaves what follows (the separator is dropped). Without a separator the
// whole text is returned and `text` is left empty.
std::string cutAt(std::string& text, const char* separators)
{
    std::string::size_type pos = text.find_first_of(separators);
    std::string head = text.substr(0, pos);
    text = pos == std::string::npos ? std::string() : text.substr(pos + 1);
    return head;
}

// The standard conversion; false for texts that pass the character test but
// are no int (a lone sign, out of range).
bool toInt(const std::string& s, int& value)
{
    try {
        value = std::stoi(s);
        return true;
    } catch (const std::logic_error&) {
        return false;
    }
}

// Reads ZT_LOG_DELTAS before main.
const bool deltasFromEnvironment = [] {
    LogDeltas& deltas = LogDeltas::instance();
    if (const char* value = std::getenv("ZT_LOG_DELTAS")) {
        ZT_DELTAS_REPORT(std::string("Parsing $ZT_LOG_DELTAS: '") + value + "'");
        deltas.parse(value);
    }
    return true;
}();

} // namespace

bool LogDeltas::haveRules() { return zentor::logword::load() & zentor::logword::kDeltas; }

LogDeltas& LogDeltas::instance()
{
    // Never destroyed: log calls from static destructors still find it.
    alignas(LogDeltas) static unsigned char storage[sizeof(LogDeltas)];
    static LogDeltas* deltas = new (storage) LogDeltas;
    return *deltas;
}

void LogDeltas::parse(const char* text)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _cache.clear();
    _rules.clear();
    std::string rest = text ? text : "";
    while (!rest.empty()) {
        const std::string item = cutAt(rest, " ,");
        std::string key = item;
        std::string deltaText;
        std::string::size_type eq = key.find('=');
        if (eq != std::string::npos) {
            deltaText = key.substr(eq + 1);
            key.erase(eq);
        }
        int delta = 0;
        if (deltaText.empty() || !onlySignsAndDigits(deltaText) || !toInt(deltaText, delta)) {
            ZT_DELTAS_REPORT("Ignoring item '" + item + "'" + " because invalid delta '" +
                             deltaText + "'");
            continue;
        }
        std::string filePrefix = cutAt(key, ":");
        std::string functionPrefix = cutAt(key, ":");
        std::string lineText = cutAt(key, ":");
        if (lineText.empty() && onlySignsAndDigits(functionPrefix)) std::swap(lineText, functionPrefix);
        int line = -1;
        if (!lineText.empty() && (!onlySignsAndDigits(lineText) || !toInt(lineText, line))) {
            ZT_DELTAS_REPORT("Ignoring item '" + item + "'" + " because invalid line number '" +
                             lineText + "'");
            continue;
        }
        ZT_DELTAS_REPORT(std::string("adding") + " file_prefix=" + filePrefix +
                         " function_prefix=" + functionPrefix + " line=" + std::to_string(line) +
                         " delta=" + std::to_string(delta));
        _rules.push_back(Rule{filePrefix, line, functionPrefix, delta});
    }
    // Set while the mutex is held: a reader that sees it takes the mutex and
    // so sees the rules.
    zentor::logword::setBits(zentor::logword::kDeltas, !_rules.empty());
}

int LogDeltas::getDelta(const char* file, int line, const char* function)
{
    if (!haveRules()) return 0;
    if (!file) file = "";
    if (!function) function = "";
    const Key key{reinterpret_cast<std::uintptr_t>(file), reinterpret_cast<std::uintptr_t>(function),
                  line};
    std::lock_guard<std::mutex> lock(_mutex);
    auto cached = _cache.find(key);
    if (cached != _cache.end()) return cached->second;

    const Rule* best = nullptr;
    for (const Rule& rule : _rules) {
        if (!startsWith(file, rule.filePrefix) || !startsWith(function, rule.functionPrefix)) continue;
        if (rule.line != -1 && rule.line != line) continue;
        if (!best || rule.filePrefix.size() > best->filePrefix.size() ||
            (rule.filePrefix.size() == best->filePrefix.size() &&
             rule.functionPrefix.size() > best->functionPrefix.size()))
            best = &rule;
    }
    const int delta = best ? best->delta : 0;
    _cache.emplace(key, delta);
    return delta;
}

int logDeltaApply(int priority, const char* file, int line, const char* function,
                  bool freeFilename)
{
    if (freeFilename || !LogDeltas::haveRules()) return priority;
    const long long s =
        static_cast<long long>(priority) + LogDeltas::instance().getDelta(file, line, function);
    if (priority < 6 && s >= 6) return 5;
    if (s < 1) return 1;
    return static_cast<int>(std::min<long long>(s, 9));
}

void logDeltasSet(const char* text) { LogDeltas::instance().parse(text); }
