/*
 * Builds the descriptions of the service programs once, at the first lookup, from the same macro
 * list that declares the enum, and hands out references into that table.
 */
#include "serviceinfo.h"

namespace kestravon {

namespace {

const char *const ProductLine = "Kestravon UPS Monitoring";

ServiceInfo makeInfo(const char *name, const char *display, const char *description,
                     int waitBeforeMs, int waitAfterMs, UnitKind kind, bool readsPassword)
{
    ServiceInfo info;
    info.logDirName = "log";
    info.logFileName = std::string(name) + ".log";
    info.lockName = std::string(name) + ".lock";
    info.serviceName = name;
    info.serviceDisplayName = display;
    info.serviceDescription = std::string(description) + " - " + ProductLine;
    info.uninstallWaitBeforeMs = waitBeforeMs;
    info.uninstallWaitAfterMs = waitAfterMs;
    info.unitKind = kind;
    // A session client gets none: its account stays empty, so its unit runs as root like the
    // network service's.
    if (kind == UnitKind::Client)
        info.account = clientAccount();
    info.readsStoredPassword = readsPassword;
    return info;
}

} // namespace

const ServiceInfo &serviceInfo(ServiceProgram program)
{
    static const ServiceInfo table[] = {
#define KESTRAVON_SERVICE_ROW(Id, name, display, description, before, after, kind, password)       \
    makeInfo(name, display, description, before, after, UnitKind::kind, password),
        KESTRAVON_SERVICE_PROGRAMS(KESTRAVON_SERVICE_ROW)
#undef KESTRAVON_SERVICE_ROW
    };
    // Enum and table expand one list in one order, so a value is its row's index: Corvane 0,
    // Dormex 3.
    return table[static_cast<int>(program)];
}

} // namespace kestravon
