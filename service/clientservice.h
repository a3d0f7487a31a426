#pragma once

#include "serviceobject.h"

#include "bindings/libclient.h"
#include "model/clientconfig.h"
#include "model/url.h"

#include "qel/loggerconfig.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace qel {
class Logger;
}

namespace kestravon {

// A line "<program>: <text>" on the standard output, or the standard error, as corvane's.
void programLine(const std::string &program, const std::string &text, bool error = false);
// Why the network service at url does not answer, in words, with the settings of the program's
// section of client.cfg that name its address ("connection refused at 127.0.0.1:4499: is
// corvane running? [pellium] web.port in client.cfg"). Tries a connection to find out.
std::string serviceUnreachableText(const std::string &program, const Url &url);
// "2 units (0000000200, 0000000300)".
std::string unitsText(const DeviceMap &devices);

// What the services built on the client library share: a logger of the program's name, first
// writing to the log folder of the installation and from the start on taken over from the client
// library (so the program's lines and the library's share one logger), and the start that reads
// "client.cfg", loads the client library and connects it to the network service.
class ClientService : public ServiceObject
{
public:
    ~ClientService() override;

    virtual qel::Logger *logger() const;
    // "log" in the installation directory; under systemd, a unit's own logs folder
    // (LOGS_DIRECTORY) where it has one.
    virtual std::string logDir() const;
    virtual void createLogDir();

protected:
    // What a program takes from the client settings.
    struct Settings
    {
        std::string webHost;
        std::uint32_t webPort = 0;
        // Sent with every change, for a network service that asks for it.
        std::string webToken;
        std::string logFile;
        int logLevel = 0;
    };
    using SettingsOf = std::function<Settings(const ClientConfig &)>;

    // name: the program's logger; its file is name + ".log" until the start.
    ClientService(const std::string &name, SettingsOf settingsOf);

    // Reads the settings into m_config, loads the client library, connects it to the network
    // service and takes over its loggers; returns the address. A failure is logged at FATAL
    // after prefix ("Error: " and the message), the library is released and the exception
    // thrown on.
    Url startClient(const std::string &prefix);
    // The first step of a stop: ends the client library's request in flight, whichever thread
    // sent it, and lets no other start, so the stop never waits for a network service that
    // does not answer. The service's tick may still run meanwhile; its reads then fail, which
    // is no news to log (isStopping).
    void abortClient();
    bool isStopping() const { return m_stopping; }
    // The program's own logger again, then the client library released.
    void stopClient();
    void setLogger(qel::Logger *logger, const qel::LoggerConfig &config);

    // A line on the standard output: the program's name, a colon and text, as corvane's.
    void announce(const std::string &text) const;
    // A failure the user must know of: on the standard error, as announce, and at FATAL in the
    // program's log after prefix.
    void tellFailure(const std::string &prefix, const std::string &text) const;
    // Once a tick: whether the network service answers, by the computer record the client
    // library holds of it (read here, a failed read counting as no answer, or given). Once it
    // has not answered for 9 s (three of the library's polls), that is told (tellFailure) with
    // the cause and the settings that name the address, once; its answering again too.
    bool watchService(const std::string &prefix);
    bool watchService(const std::string &prefix, const Computer &computer);
    // The units, the first time there are any: their number and ids, on the standard output.
    void announceUnits(const DeviceMap &devices);

    LibClient m_client;
    ClientConfig m_config;
    qel::Logger *m_logger = nullptr;
    qel::LoggerConfig m_loggerConfig;

private:
    const std::string m_name;
    const SettingsOf m_settingsOf;
    Url m_url;
    static constexpr std::uint32_t ServiceSilenceMs = 9000;
    std::uint32_t m_lastAnswerTick = 0;
    bool m_serviceLostTold = false;
    bool m_unitsAnnounced = false;
    qel::Logger *m_ownLogger = nullptr;
    std::atomic<bool> m_stopping { false };
};

} // namespace kestravon
