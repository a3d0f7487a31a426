#pragma once

#include "qel/logger.h"
#include "qel/loggerconfig.h"

#include <string>

namespace resttest {

// Sends the logger "telvoclient" into a file of its own for one test, at the given level.
class LogCapture
{
public:
    explicit LogCapture(int level = 0);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text() const;

private:
    std::string m_dir;
    qel::LoggerConfig m_saved;
};

} // namespace resttest
