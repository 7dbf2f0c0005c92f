// Interim log stream: writes each message synchronously to standard error.
// The queued stream with its worker thread and callbacks replaces it.
#include <zentor/debug/logstream.hxx>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

struct ClassEntry {
    int value;
    const char* name;
};

const ClassEntry classTable[] = {
    {ZT_NONE, "none"},       {ZT_TERRAIN, "terrain"},
    {ZT_ASTRO, "astro"},     {ZT_FLIGHT, "flight"},
    {ZT_INPUT, "input"},     {ZT_GL, "gl"},
    {ZT_VIEW, "view"},       {ZT_COCKPIT, "cockpit"},
    {ZT_GENERAL, "general"}, {ZT_MATH, "math"},
    {ZT_EVENT, "event"},     {ZT_AIRCRAFT, "aircraft"},
    {ZT_AUTOPILOT, "autopilot"}, {ZT_IO, "io"},
    {ZT_CLIPPER, "clipper"}, {ZT_NETWORK, "network"},
    {ZT_INSTR, "instrumentation"}, {ZT_ATC, "atc"},
    {ZT_VEXA, "vexa"},       {ZT_SYSTEMS, "systems"},
    {ZT_AI, "ai"},           {ZT_ENVIRONMENT, "environment"},
    {ZT_SOUND, "sound"},     {ZT_NAVAID, "navaid"},
    {ZT_GUI, "gui"},         {ZT_KADREL, "kadrel"},
    {ZT_PARTICLES, "particles"}, {ZT_HEADLESS, "headless"},
    {ZT_OSG, "osg"},         {ZT_UNDEFD, ""},
};

const char* const priorityTags[] = {"UNKN", "BULK", "DBUG", "INFO", "WARN",
                                    "ALRT", "POPU", "WARN", "ALRT", "INFO"};

} // namespace

class logstream::LogStreamPrivate {
public:
    std::mutex mutex;
    std::deque<std::string> popups;
    int classes = -1;
    int priority = ZT_ALERT;
    bool developerMode = false;
    bool showFileLine = false;
    bool logEverything = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

logstream::logstream() : d(new LogStreamPrivate)
{
    const char* fileLine = std::getenv("ZT_LOG_FILE_LINE");
    d->showFileLine = fileLine && std::strcmp(fileLine, "1") == 0;
}

logstream::~logstream() = default;

logstream& ztlog()
{
    static logstream* stream = new logstream;
    return *stream;
}

int logstream::adjustedPriority(int p, const char*, int, const char*, bool) const
{
    if (p == ZT_DEV_WARN) return d->developerMode ? ZT_WARN : ZT_DEBUG;
    if (p == ZT_DEV_ALERT) return d->developerMode ? ZT_ALERT : ZT_WARN;
    return p;
}

bool logstream::wouldLog(int c, int p, const char* file, int line, const char* function,
                         bool freeFilename) const
{
    if (d->logEverything || c == ZT_OSG) return true;
    p = adjustedPriority(p, file, line, function, freeFilename);
    if (p >= ZT_INFO) return true;
    return (c & d->classes) != 0 && p >= d->priority;
}

void logstream::log(int c, int p, const char* file, int line, const char* function,
                    const std::string& message)
{
    p = adjustedPriority(p, file, line, function, false);
    if (!(c & d->classes) || p < d->priority) {
        if (c != ZT_OSG) return;
    }
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - d->start).count();
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->showFileLine)
        std::fprintf(stderr, "%8.2f %s:%i: [%.8s]:%-10s %s\n", t, file, line, debugPriorityTag(p),
                     debugClassToString(c), message.c_str());
    else
        std::fprintf(stderr, "%8.2f [%.8s]:%-10s %s\n", t, debugPriorityTag(p),
                     debugClassToString(c), message.c_str());
}

void logstream::popup(const std::string& msg)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->popups.push_back(msg);
}

bool logstream::hasPopupMessages() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return !d->popups.empty();
}

std::string logstream::popPopupMessage()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->popups.empty()) return {};
    std::string msg = d->popups.front();
    d->popups.pop_front();
    return msg;
}

void logstream::setLogLevels(int c, int p)
{
    d->classes = c;
    d->priority = p;
}
void logstream::setLogClasses(int c) { d->classes = c; }
void logstream::setLogPriority(int p) { d->priority = p; }
int logstream::getLogClasses() const { return d->classes; }
int logstream::getLogPriority() const { return d->priority; }
void logstream::setDeveloperMode(bool devMode) { d->developerMode = devMode; }
bool logstream::isDeveloperMode() const { return d->developerMode; }
void logstream::setShowFileLine(bool show) { d->showFileLine = show; }
bool logstream::showFileLine() const { return d->showFileLine; }
void logstream::setLogEverything(bool everything) { d->logEverything = everything; }

const char* debugClassToString(int c)
{
    for (const ClassEntry& e : classTable)
        if (e.value == c) return e.name;
    return classTable[0].name;
}

const char* debugPriorityTag(int p)
{
    if (static_cast<unsigned>(p) > 9u) return priorityTags[0];
    return priorityTags[p];
}
