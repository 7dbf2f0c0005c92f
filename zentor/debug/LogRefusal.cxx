#include <zentor/debug/LogRefusal.hxx>

#include <functional>
#include <mutex>
#include <unordered_set>

#include <zentor/misc/ZTPath.hxx>

namespace zentor {

namespace {

// The refusals told, as hashes of their file and text.
struct ToldRefusals {
    std::mutex mutex;
    std::unordered_set<std::size_t> told;
};

ToldRefusals& toldRefusals()
{
    // Never destroyed: refusals may be told from threads still reading
    // while the process ends.
    static ToldRefusals* const refusals = new ToldRefusals;
    return *refusals;
}

std::size_t refusalKey(const std::string& file, const std::string& text)
{
    const std::hash<std::string> hash;
    const std::size_t a = hash(file), b = hash(text);
    // Mixed so that (file, text) and (text, file) differ.
    return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

// True the first time the pair comes, which it is then remembered as.
bool firstTime(const std::string& file, const std::string& text)
{
    const std::size_t key = refusalKey(file, text);
    ToldRefusals& refusals = toldRefusals();
    std::lock_guard<std::mutex> lock(refusals.mutex);
    if (refusals.told.count(key)) return false;
    if (refusals.told.size() >= kMaxRefusalsRemembered) refusals.told = {};
    refusals.told.insert(key);
    return true;
}

} // namespace

bool ztLogRefusalAt(int logClass, const std::string& file, const std::string& text, const char* sourceFile,
                    int line, const char* function)
{
    if (!ztlog().wouldLog(logClass, ZT_ALERT, sourceFile, line, function)) return false;
    if (!firstTime(file, text)) return false;
    ztlog().log(logClass, ZT_ALERT, sourceFile, line, function, text);
    return true;
}

bool ztLogRefusalAt(int logClass, const ZTPath& file, const std::string& text, const char* sourceFile, int line,
                    const char* function)
{
    return ztLogRefusalAt(logClass, file.utf8Str(), text, sourceFile, line, function);
}

bool ztLogRefusal(int logClass, const std::string& file, const std::string& text)
{
    static const char* const function = "zentor::ztLogRefusal";
    return ztLogRefusalAt(logClass, file, text, __FILE__, __LINE__, function);
}

void ztForgetRefusals()
{
    ToldRefusals& refusals = toldRefusals();
    std::lock_guard<std::mutex> lock(refusals.mutex);
    refusals.told = {};
}

} // namespace zentor
