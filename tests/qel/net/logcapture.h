#pragma once

#include <qel/loggerconfig.h>

#include <string>

namespace nettest {

// A logger's lines at ERROR and above written into a file of its own while the capture lives;
// the logger's configuration is restored after.
class LogCapture
{
public:
    explicit LogCapture(const std::string &loggerName);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const;

private:
    std::string m_name;
    std::string m_file;
    qel::LoggerConfig m_saved;
};

} // namespace nettest
