#include "resttestsupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace resttest {

LogCapture::LogCapture(int level)
{
    char name[] = "/tmp/kes-telvoclient-XXXXXX";
    m_dir = mkdtemp(name);
    qel::Logger *logger = qel::Logger::get("telvoclient");
    m_saved = logger->getConfig();
    qel::LoggerConfig config("telvoclient", level, qel::Logger::OutputFile);
    config.filename = m_dir + "/telvoclient.log";
    logger->setConfig(config);
}

LogCapture::~LogCapture()
{
    qel::Logger::get("telvoclient")->setConfig(m_saved);
    std::filesystem::remove_all(m_dir);
}

std::string LogCapture::text() const
{
    std::ifstream in(m_dir + "/telvoclient.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace resttest
