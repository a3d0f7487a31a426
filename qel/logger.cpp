#include "logger.h"

#include "loggerwriter.h"
#include "lookup.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace qel {

namespace {

// The registry of this deliverable: each library linking its own copy of this code has its own.
// It does not own the loggers; they live until the end of the process. One replaced by set()
// may still be held, or belong to a library since unloaded: every logger the registry has had
// stays listed, so none is lost.
struct Registry
{
    // Timer, HTTP and poll threads look loggers up, many at once: they share the lock.
    std::shared_mutex mutex;
    std::map<std::string, Logger *> loggers;
    std::set<Logger *> replaced;
    // Advanced by every set(), under the lock: a look-up a thread kept stands while it is the same.
    std::atomic<unsigned long> generation { 0 };
};

// The last logger a thread looked up: most callers ask for the same one on every request or
// tick, and the lock's shared count would have them all write the same cache line.
struct LastLookup
{
    std::string name;
    Logger *logger = nullptr;
    unsigned long generation = 0;
};

Registry &registry()
{
    static Registry *instance = new Registry; // never destroyed: loggers outlive static teardown
    return *instance;
}

#define QEL_LOGGER_LEVEL_ROW(value, Constant, operation, name) { value, name },
const NamedValue<int> LevelNames[] = { QEL_LOGGER_LEVELS(QEL_LOGGER_LEVEL_ROW) };
#undef QEL_LOGGER_LEVEL_ROW

} // namespace

Logger::Logger(const std::string &name)
    : m_writer(new LoggerWriter(LoggerConfig(name, Fatal, OutputNone)))
{ }

Logger::~Logger()
{
    delete m_writer;
}

Logger *Logger::get(const char *name)
{
    const char *const text = name ? name : "";
    Registry &r = registry();
    thread_local LastLookup last;
    const unsigned long generation = r.generation.load(std::memory_order_acquire);
    if (last.logger && last.generation == generation && last.name == text)
        return last.logger;
    const std::string key = text;
    Logger *found = nullptr;
    {
        std::shared_lock<std::shared_mutex> guard(r.mutex);
        const auto entry = r.loggers.find(key);
        if (entry != r.loggers.end())
            found = entry->second;
    }
    if (!found) {
        std::lock_guard<std::shared_mutex> guard(r.mutex);
        Logger *&logger = r.loggers[key];
        if (!logger)
            logger = new Logger(key);
        found = logger;
    }
    last.name = key;
    last.logger = found;
    last.generation = generation;
    return found;
}

Logger *Logger::get(const std::string &name)
{
    return get(name.c_str());
}

Logger *Logger::set(const char *name, Logger *logger)
{
    Registry &r = registry();
    std::lock_guard<std::shared_mutex> guard(r.mutex);
    Logger *&entry = r.loggers[name ? name : ""];
    if (entry && entry != logger)
        r.replaced.insert(entry);
    entry = logger;
    r.generation.fetch_add(1, std::memory_order_release);
    return logger;
}

Logger *Logger::set(const std::string &name, Logger *logger)
{
    return set(name.c_str(), logger);
}

std::string Logger::levelToString(int level)
{
    const char *name = nameOf(LevelNames, level);
    return name ? name : "TRACE";
}

int Logger::stringToLevel(const char *text, int defaultLevel)
{
    if (!text || !*text)
        return defaultLevel;
    return valueNamed(LevelNames, text, defaultLevel);
}

int Logger::stringToLevel(const std::string &text, int defaultLevel)
{
    return stringToLevel(text.c_str(), defaultLevel);
}

void Logger::setConfig(const LoggerConfig &config)
{
    m_writer->setConfig(config);
}

LoggerConfig Logger::getConfig() const
{
    return m_writer->getConfig();
}

bool Logger::isEnabled(int level) const
{
    return m_writer->writes(level);
}

#define QEL_LOGGER_LEVEL_OPERATION(value, Constant, operation, name)                               \
    void Logger::operation(const char *text)                                                       \
    {                                                                                              \
        m_writer->write(Constant, text);                                                           \
    }                                                                                              \
    void Logger::operation(const std::string &text)                                                \
    {                                                                                              \
        m_writer->write(Constant, text.c_str());                                                   \
    }
QEL_LOGGER_LEVELS(QEL_LOGGER_LEVEL_OPERATION)
#undef QEL_LOGGER_LEVEL_OPERATION

} // namespace qel
