/*
 * Runs the shared life of a program built on the client library. The constructor sets up a file
 * logger of its own; startClient() reads the settings, loads and connects the library and switches
 * to the library's logger; watchService() and announceUnits() then report while it runs. A stop
 * goes through abortClient() and then stopClient(), which puts the first logger back before the
 * library is unloaded. The flags for what was told are reset by a start, so a restarted service
 * reports afresh.
 */
#include "clientservice.h"

#include "bindings/libconfig.h"
#include "model/installdir.h"

#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"
#include "qel/net/net.h"
#include "qel/system.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>

namespace kestravon {

void programLine(const std::string &program, const std::string &text, bool error)
{
    std::FILE *stream = error ? stderr : stdout;
    // The line goes out in one call, so lines of several threads do not mix, and is flushed
    // because a redirected standard output is otherwise held back in its buffer.
    std::fputs((program + ": " + text + "\n").c_str(), stream);
    std::fflush(stream);
}

std::string serviceUnreachableText(const std::string &program, const Url &url)
{
    const std::string where = "[" + program + "] ";
    const std::string address = url.host + ":" + std::to_string(url.port);
    const std::string cause = qel::Net::connectFailure(url.host, static_cast<int>(url.port), 2000);
    // The cause picks the settings to name: none found or a refusal points at the port, an unknown
    // host at the host, and anything else at both.
    if (cause.empty())
        return "the network service at " + url.toUrlString()
            + " does not answer as one: is it corvane? " + where + "web.port in client.cfg";
    if (cause.compare(0, 12, "unknown host") == 0)
        return cause + ": " + url.host + ": " + where + "web.host in client.cfg";
    if (cause == "connection refused")
        return cause + " at " + address + ": is corvane running? " + where
            + "web.port in client.cfg";
    return cause + " at " + address + ": is corvane running there? " + where
        + "web.host and web.port in client.cfg";
}

std::string unitsText(const DeviceMap &devices)
{
    std::string ids;
    for (const auto &entry : devices)
        ids += (ids.empty() ? "" : ", ") + entry.first;
    return std::to_string(devices.size()) + (devices.size() == 1 ? " unit (" : " units (") + ids
        + ")";
}

ClientService::ClientService(const std::string &name, SettingsOf settingsOf)
    : m_name(name)
    , m_settingsOf(std::move(settingsOf))
{
    // The folder comes before the logger that writes into it. Virtual calls made here reach this
    // class's logDir() and createLogDir(), not a derived class's override.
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
    // The folder systemd made for a unit that runs under an account of its own.
    const char *own = std::getenv("LOGS_DIRECTORY");
    if (own && *own)
        return QDir::cleanPath(QString::fromLocal8Bit(own)).toStdString();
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
    // Kept so that stopClient() can give the program's own logger the settings of the running one,
    // and later lines go to the same file.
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
        // m_logger is still the program's own here, since the library's is taken over only after a
        // successful connection, so it does not depend on the library about to be unloaded.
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
    m_url = url;
    // Counts as an answer, so the silence is measured from this start and not from tick 0 or an
    // earlier run.
    m_lastAnswerTick = qel::System::tickCount();
    m_serviceLostTold = false;
    m_unitsAnnounced = false;
    announce("the network service at " + url.toUrlString() + " ([" + m_name
             + "] web.host and web.port in client.cfg)");
    return url;
}

void ClientService::announce(const std::string &text) const
{
    programLine(m_name, text);
}

void ClientService::tellFailure(const std::string &prefix, const std::string &text) const
{
    programLine(m_name, text, true);
    m_logger->fatal(prefix + text);
}

bool ClientService::watchService(const std::string &prefix)
{
    Computer computer;
    try {
        computer = m_client.getVersion();
    } catch (const qel::Exception &) {
        // The same as no answer: an empty record.
    }
    return watchService(prefix, computer);
}

// False also covers a silence too short to report: with the last answer at tick 10000, a call at
// 18999 stays quiet and one at 19000 tells the failure.
bool ClientService::watchService(const std::string &prefix, const Computer &computer)
{
    if (!computer.isEmpty()) {
        m_lastAnswerTick = qel::System::tickCount();
        if (m_serviceLostTold) {
            m_serviceLostTold = false;
            announce("the network service at " + m_url.toUrlString() + " answers again");
            m_logger->trace(prefix + "The network service at " + m_url.toUrlString()
                            + " answers again.");
        }
        return true;
    }
    // The client library polls every 3 s, and its first poll may still be on its way: a service
    // silent for three of its polls is news, once.
    if (isStopping() || m_serviceLostTold
        || qel::System::tickCount() - m_lastAnswerTick < ServiceSilenceMs)
        return false;
    // The flag also limits the connection attempt in serviceUnreachableText() to one per outage,
    // so later ticks do not repeat it.
    m_serviceLostTold = true;
    tellFailure(prefix, serviceUnreachableText(m_name, m_url));
    return false;
}

void ClientService::announceUnits(const DeviceMap &devices)
{
    // An empty map leaves the flag unset, so units that appear later are still announced.
    if (m_unitsAnnounced || devices.empty())
        return;
    m_unitsAnnounced = true;
    announce(unitsText(devices));
}

void ClientService::abortClient()
{
    // Set before the disconnect, so that a tick whose read is cut off by it already sees
    // isStopping() and reports nothing.
    m_stopping = true;
    try {
        m_client.disconnect();
    } catch (const qel::Exception &) {
        // Not connected: nothing in flight.
    }
}

void ClientService::stopClient()
{
    announce("stopped");
    // The registry holds the library's logger under our name since the start: it goes with
    // the library.
    qel::Logger::set(m_name, m_ownLogger);
    setLogger(m_ownLogger, m_loggerConfig);
    m_client.unload();
    // Cleared last, so that watchService() can report a silence again after the next start.
    m_stopping = false;
}

} // namespace kestravon
