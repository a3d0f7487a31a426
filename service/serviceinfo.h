#pragma once

#include <string>

namespace kestravon {

// What a program's systemd unit orders it after and how far it can be fenced in.
enum class UnitKind {
    // corvane: started once the network is up (a LAN listen address must exist to be bound);
    // writes the key file in the registry stand-in's folder.
    NetworkService,
    // A client of the network service, started after it where both are on this computer.
    Client,
    // dormex: a client that runs the unit's command in the user's session, as that user, and
    // the power commands; that command needs the user's home, the real /tmp (the X server's
    // socket) and whatever privileges its own programs gain.
    SessionClient,
};

// The texts that tell the service programs apart.
struct ServiceInfo
{
    // The log folder in the installation directory and the default log file of the hosted
    // object's logger.
    std::string logDirName;
    std::string logFileName;
    // File name of the single-instance lock.
    std::string lockName;
    // Name of the systemd unit (without ".service") and of the program.
    std::string serviceName;
    // The unit's description, as systemctl shows it.
    std::string serviceDisplayName;
    // The longer text, written into the unit file as a comment.
    std::string serviceDescription;
    // Pauses around the uninstall commands.
    int uninstallWaitBeforeMs = 0;
    int uninstallWaitAfterMs = 0;
    UnitKind unitKind = UnitKind::Client;
    // The system account a client's unit runs it under, made by its install; empty: root.
    std::string account;
    // It reads the mail password the network service stored: its install lets the account
    // read the database and the key.
    bool readsStoredPassword = false;
};

// The account of the client units: a fault in one can change nothing root runs.
inline const char *clientAccount()
{
    return "kestravon";
}

// name, display name, description (before the product-line label), uninstall pauses in ms,
// kind of unit, whether it reads the stored mail password.
#define KESTRAVON_SERVICE_PROGRAMS(X)                                                              \
    X(Corvane, "corvane", "Kestravon Network Service",                                             \
      "Provides network communication service for all Kestravon Programs", 5000, 10000,            \
      NetworkService, false)                                                                       \
    X(Pellium, "pellium", "Kestravon Notification Agent",                                          \
      "Provides e-mail notification service for Kestravon program user", 0, 0, Client, true)       \
    X(Zephrun, "zephrun", "Kestravon Publish Agent",                                               \
      "Provides information publishing service for mobile Apps", 0, 0, Client, false)              \
    X(Dormex, "dormex", "Kestravon Shutdown Agent", "Provides computer shutdown service", 0, 0,    \
      SessionClient, false)

enum class ServiceProgram {
#define KESTRAVON_SERVICE_ENUM(Id, name, display, description, before, after, kind, password) Id,
    KESTRAVON_SERVICE_PROGRAMS(KESTRAVON_SERVICE_ENUM)
#undef KESTRAVON_SERVICE_ENUM
};

// The texts of one of the suite's service programs.
const ServiceInfo &serviceInfo(ServiceProgram program);

} // namespace kestravon
