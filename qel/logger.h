#pragma once

#include "loggerconfig.h"
#include "object.h"

#include <string>

namespace qel {

class LoggerWriter;

// The levels: value, constant, operation, name.
#define QEL_LOGGER_LEVELS(X)                                                                       \
    X(0, Trace, trace, "TRACE")                                                                    \
    X(1, Debug, debug, "DEBUG")                                                                    \
    X(2, Info, info, "INFO")                                                                       \
    X(3, Warning, warning, "WARNING")                                                              \
    X(4, Error, error, "ERROR")                                                                    \
    X(5, Fatal, fatal, "FATAL")

// A named logger from the registry of this deliverable. A program adopts the loggers of a
// library it loads with set(), so that both write through one object and one configuration.
class Logger : public Object
{
public:
#define QEL_LOGGER_LEVEL_CONSTANT(value, Constant, operation, name) Constant = value,
    enum Level : int { QEL_LOGGER_LEVELS(QEL_LOGGER_LEVEL_CONSTANT) };
#undef QEL_LOGGER_LEVEL_CONSTANT
    enum Output : int { OutputNone = 0, OutputConsole = 1, OutputFile = 2, OutputBoth = 3 };

    // Writes nothing until it is configured (level FATAL, no output, no file).
    explicit Logger(const std::string &name);
    ~Logger() override;

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // The logger registered under the name, created and registered when there is none.
    static Logger *get(const char *name);
    static Logger *get(const std::string &name);
    // Registers the logger under the name; the one it replaces is not deleted.
    static Logger *set(const char *name, Logger *logger);
    static Logger *set(const std::string &name, Logger *logger);

    static std::string levelToString(int level);
    static int stringToLevel(const char *text, int defaultLevel);
    static int stringToLevel(const std::string &text, int defaultLevel);

    void setConfig(const LoggerConfig &config);
    LoggerConfig getConfig() const;
    // Whether a line of the level would be written: lines dear to build are built only then.
    bool isEnabled(int level) const;

#define QEL_LOGGER_LEVEL_OPERATION(value, Constant, operation, name)                               \
    void operation(const char *text);                                                              \
    void operation(const std::string &text);
    QEL_LOGGER_LEVELS(QEL_LOGGER_LEVEL_OPERATION)
#undef QEL_LOGGER_LEVEL_OPERATION

private:
    LoggerWriter *m_writer;
};

} // namespace qel
