#include "clientservice.h"

#include "bindings/libconfig.h"
#include "model/installdir.h"

#include "qel/application.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"

#include <QDir>

namespace kestravon {

ClientService::ClientService(const std::string &name, SettingsOf settingsOf)
    : m_name(name)
    , m_settingsOf(std::move(settingsOf))
{
    createLogDir();
    qel::LoggerConfig config(name, qel::Logger::Fatal, qel::Logger::OutputFile);
    config.filename = qel::File::addTrailingSeparator(logDir()) + name + ".log";
    m_ownLogger = qel::Logger::get(name);
    setLogger(m_ownLogger, config);
}

ClientService::~ClientService() = default;

qel::Logger *ClientService::logger() const
{
    return m_logger;
}

std::string ClientService::logDir() const
{
    return QDir::cleanPath(QString::fromStdString(getInstallDir() + "log")).toStdString();
}

void ClientService::createLogDir()
{
    QDir().mkpath(QString::fromStdString(logDir()));
}

void ClientService::setLogger(qel::Logger *logger, const qel::LoggerConfig &config)
{
    logger->setConfig(config);
    m_logger = logger;
    m_loggerConfig = config;
}

Url ClientService::startClient(const std::string &prefix)
{
    createLogDir();
    const std::string installDir = getInstallDir();
    Url url;
    Settings settings;
    try {
        m_config.copy(LibConfig::readClientConfig(installDir + "libconfig.so"));

        settings = m_settingsOf(m_config);
        m_client.load(installDir + "libclient.so");
        url.ssl = false;
        url.host = settings.webHost;
        url.port = settings.webPort;
        m_client.connect(url, settings.webToken);
    } catch (const qel::Exception &e) {
        m_logger->fatal(prefix + "Error: " + e.getMessage());
        m_client.unload();
        throw;
    }

    const std::string logDirectory = qel::File::addTrailingSeparator(logDir());
    auto configured = [&](const std::string &name, const std::string &file, int level) {
        qel::LoggerConfig config(name, level, qel::Logger::OutputFile);
        config.filename = logDirectory + file;
        return config;
    };
    const ClientLoggerConfig &logs = m_config.logger;
    if (qel::Logger *library = m_client.getLogger("telvoclient"))
        library->setConfig(
            configured("telvoclient", logs.telvoclientFilename, logs.telvoclientLevel));
    qel::Logger *own = m_client.getLogger(m_name.c_str());
    setLogger(own ? own : m_logger, configured(m_name, settings.logFile, settings.logLevel));
    m_logger->trace(prefix + "Client connected at: <" + url.toUrlString() + ">");
    return url;
}

void ClientService::abortClient()
{
    m_stopping = true;
    try {
        m_client.disconnect();
    } catch (const qel::Exception &) {
        // Not connected: nothing in flight.
    }
}

void ClientService::stopClient()
{
    // The registry holds the library's logger under our name since the start: it goes with
    // the library.
    qel::Logger::set(m_name, m_ownLogger);
    setLogger(m_ownLogger, m_loggerConfig);
    m_client.unload();
    m_stopping = false;
}

} // namespace kestravon
