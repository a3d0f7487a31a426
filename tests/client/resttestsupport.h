#pragma once

#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/notifyconfig.h"
#include "qel/jsonobject.h"
#include "qel/logger.h"
#include "qel/loggerconfig.h"

#include <string>

namespace resttest {

// The unit the samples belong to (the stand-in service's local unit too).
extern const std::string Id;

qel::JsonObject parse(const std::string &text);
// The compact document text, as bodies are written.
std::string jsonText(const qel::JsonObject &object);

// Settings records with values off their defaults, and texts that need escaping.
kestravon::DeviceSchedule sampleSchedule();
kestravon::DeviceMailCfg sampleMail();
kestravon::DeviceEventApp sampleEvents();
kestravon::DeviceDialCfg sampleDialer();
kestravon::DeviceShutCfg sampleShutdown();
kestravon::KesConfig sampleKes();
kestravon::NotifyConfig sampleNotify();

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
