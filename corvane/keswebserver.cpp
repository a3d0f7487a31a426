/*
 * Passes device commands, log reads and settings from the web server to the ServiceOperations
 * object given at construction, and returns what that object gives back. Nothing is checked,
 * cached, locked or caught on the way: an exception from the owner goes straight on to the caller,
 * and calls made by several threads reach the owner side by side. Order matters only at the two
 * ends: the owner has to exist before the first request and stay until the destructor has stopped
 * the server.
 */
#include "corvane/keswebserver.h"

namespace kestravon {

// The owner must not be null, as the methods below use it unchecked. Only the pointer is stored
// here, so a service can pass itself while its own constructor is still running.
KesWebServer::KesWebServer(ServiceOperations *owner)
    : m_owner(owner)
{ }

// The stop belongs at this level: once this body has ended, virtual calls resolve to WebServer's
// versions, so a stop left to the base destructor would come too late for a request still running.
KesWebServer::~KesWebServer()
{
    // No request may reach the owner's operations through a half-destroyed server.
    stop();
}

void KesWebServer::delDevice(const char *host, const char *id)
{
    m_owner->delDevice(host, id);
}

// Both user texts have the same type, so swapping them would still compile; keep them in the order
// of the owner's method.
void KesWebServer::putDeviceUser(const char *host, const char *id, const char *userName,
                                 const char *userProd)
{
    m_owner->putDeviceUser(host, id, userName, userProd);
}

void KesWebServer::putDeviceShutdown(const char *host, const char *id)
{
    m_owner->putDeviceShutdown(host, id);
}

void KesWebServer::delDeviceShutdown(const char *host, const char *id)
{
    m_owner->delDeviceShutdown(host, id);
}

void KesWebServer::putDeviceDischarge(const char *host, const char *id, int discharge)
{
    m_owner->putDeviceDischarge(host, id, discharge);
}

void KesWebServer::putDeviceSetICBattery(const char *host, const char *id, int icBattery)
{
    m_owner->putDeviceSetICBattery(host, id, icBattery);
}

void KesWebServer::putDeviceSetLineSense(const char *host, const char *id, int lineSense)
{
    m_owner->putDeviceSetLineSense(host, id, lineSense);
}

// The three numbers convert into one another silently, so the compiler does not notice a changed
// order.
void KesWebServer::putDeviceProgPowerLook(const char *host, const char *id, int status, int restart,
                                          long counter)
{
    m_owner->putDeviceProgPowerLook(host, id, status, restart, counter);
}

DeviceSchedule KesWebServer::getDeviceSchedule(const char *host, const char *id)
{
    return m_owner->getDeviceSchedule(host, id);
}

// The JSON object is this call's own parameter and ends with it, so no reference to it may be kept
// after the return.
void KesWebServer::putDeviceSetSchedule(const char *host, const char *id, qel::JsonObject json)
{
    m_owner->putDeviceSetSchedule(host, id, json);
}

void KesWebServer::putChangeColor(const char *host, const char *id, int red, int green, int blue,
                                  bool random)
{
    m_owner->putChangeColor(host, id, red, green, blue, random);
}

void KesWebServer::putClearEvents(const char *host, const char *id)
{
    m_owner->putClearEvents(host, id);
}

// No host is involved: family and model alone choose the entry.
DeviceConfig KesWebServer::getDeviceConfig(int family, int model)
{
    return m_owner->getDeviceConfig(family, model);
}

ComputerMap KesWebServer::getComputerList()
{
    return m_owner->getComputerList();
}

LogEntryList KesWebServer::getDeviceLog(const char *host, const char *id)
{
    return m_owner->getDeviceLog(host, id);
}

LogEntryList KesWebServer::getDeviceLogHour(const char *host, const char *id)
{
    return m_owner->getDeviceLogHour(host, id);
}

LogEntryList KesWebServer::getDeviceLogDay(const char *host, const char *id)
{
    return m_owner->getDeviceLogDay(host, id);
}

LogEntryList KesWebServer::getDeviceLogMonth(const char *host, const char *id)
{
    return m_owner->getDeviceLogMonth(host, id);
}

// The page goes on unchanged, with its time range, row count and the position of the last row
// already read, in the form LogStream::read fills them.
LogEntryList KesWebServer::getDeviceLogPage(const char *host, const char *id, const char *table,
                                            const LogPage &page)
{
    return m_owner->getDeviceLogPage(host, id, table, page);
}

DeviceMailCfg KesWebServer::getDeviceMailCfg(const char *host, const char *id)
{
    return m_owner->getDeviceMailCfg(host, id);
}

// Like the other posts it returns nothing, so a failure can reach the caller only as an exception.
void KesWebServer::postDeviceMailCfg(const char *host, const char *id, qel::JsonObject json)
{
    m_owner->postDeviceMailCfg(host, id, json);
}

void KesWebServer::putDeviceMailTest(const char *host, const char *id)
{
    m_owner->putDeviceMailTest(host, id);
}

void KesWebServer::delDeviceMailTest(const char *host, const char *id)
{
    m_owner->delDeviceMailTest(host, id);
}

DeviceEventApp KesWebServer::getDeviceEventApp(const char *host, const char *id)
{
    return m_owner->getDeviceEventApp(host, id);
}

void KesWebServer::postDeviceEventApp(const char *host, const char *id, qel::JsonObject json)
{
    m_owner->postDeviceEventApp(host, id, json);
}

DeviceDialCfg KesWebServer::getDeviceDialCfg(const char *host, const char *id)
{
    return m_owner->getDeviceDialCfg(host, id);
}

void KesWebServer::postDeviceDialCfg(const char *host, const char *id, qel::JsonObject json)
{
    m_owner->postDeviceDialCfg(host, id, json);
}

// Despite the shared name, this and postDeviceShutdown deal with the DeviceShutCfg settings, while
// putDeviceShutdown and delDeviceShutdown are commands that carry no settings.
DeviceShutCfg KesWebServer::getDeviceShutdown(const char *host, const char *id)
{
    return m_owner->getDeviceShutdown(host, id);
}

void KesWebServer::postDeviceShutdown(const char *host, const char *id, qel::JsonObject json)
{
    m_owner->postDeviceShutdown(host, id, json);
}

// From here on there is no unit id: the settings belong to the host as a whole.
KesConfig KesWebServer::getKesCfg(const char *host)
{
    return m_owner->getKesCfg(host);
}

void KesWebServer::postKesCfg(const char *host, qel::JsonObject json)
{
    m_owner->postKesCfg(host, json);
}

NotifyConfig KesWebServer::getNotifyCfg(const char *host)
{
    return m_owner->getNotifyCfg(host);
}

void KesWebServer::postNotifyCfg(const char *host, qel::JsonObject json)
{
    m_owner->postNotifyCfg(host, json);
}

} // namespace kestravon
