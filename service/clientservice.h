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

// What the services built on the client library share: a logger of the program's name, first
// writing to the log folder of the installation and from the start on taken over from the client
// library (so the program's lines and the library's share one logger), and the start that reads
// "client.cfg", loads the client library and connects it to the network service.
class ClientService : public ServiceObject
{
public:
    ~ClientService() override;

    virtual qel::Logger *logger() const;
    // "log" in the installation directory.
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

    LibClient m_client;
    ClientConfig m_config;
    qel::Logger *m_logger = nullptr;
    qel::LoggerConfig m_loggerConfig;

private:
    const std::string m_name;
    const SettingsOf m_settingsOf;
    qel::Logger *m_ownLogger = nullptr;
    std::atomic<bool> m_stopping { false };
};

} // namespace kestravon
