/*
 * Redirects one named logger to a temporary file while the object lives. The constructor saves the
 * old configuration before installing its own, text() reads what has been written so far, and the
 * destructor restores the configuration before deleting the file.
 */
#include "logcapture.h"

#include <qel/logger.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nettest {

LogCapture::LogCapture(const std::string &loggerName)
    : m_name(loggerName)
{
    // mkstemp overwrites the X characters with the chosen name, so this must be a writable array.
    char name[] = "/tmp/kestravon-log-capture-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0)
        ::close(fd);
    m_file = name;
    qel::Logger *logger = qel::Logger::get(m_name);
    m_saved = logger->getConfig();
    qel::LoggerConfig config(m_name, qel::Logger::Error, qel::Logger::OutputFile);
    config.filename = m_file;
    logger->setConfig(config);
}

LogCapture::~LogCapture()
{
    qel::Logger::get(m_name)->setConfig(m_saved);
    ::unlink(m_file.c_str());
}

std::string LogCapture::text() const
{
    std::ifstream in(m_file);
    std::stringstream text;
    // An empty file only sets the stream's fail state, and the result is still an empty string.
    text << in.rdbuf();
    return text.str();
}

} // namespace nettest
