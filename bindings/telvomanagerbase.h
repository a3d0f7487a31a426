#pragma once

#include "recordcontainers.h"
#include "telvoexports.h"

#include "model/computer.h"
#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/logentry.h"
#include "model/logpage.h"
#include "model/notifyconfig.h"
#include "model/regressive.h"

#include "qel/object.h"

namespace qel {
class Logger;
}

namespace kestravon {

// The monitoring operations: start and stop monitoring, devices, model descriptions,
// countdowns, device commands, per-device and general settings. Implemented by the monitoring
// agent's engine, by its loader (LibTelvo) and, seen from a client, by TelvoClientBase.
//
// Each is also the name of the monitoring library's export that offers it; most are declared
// from that library's operation table (telvoexports.h). Only code within one deliverable calls
// through this class: between libraries the exports are the interface, so the order of the
// declarations binds no one.
class TelvoManagerBase : public qel::Object
{
public:
    TelvoManagerBase();
    ~TelvoManagerBase() override;

    // Monitoring.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    virtual qel::Logger *getLogger(const char *name) = 0;

    virtual IdList getDevicesCount() = 0; // the ids of the known devices
    virtual DeviceMap getDeviceList() = 0;

#define KESTRAVON_TELVO_DECLARE_Forward(Result, name, parameters)                                  \
    virtual Result name parameters = 0;
#define KESTRAVON_TELVO_DECLARE_Own KESTRAVON_TELVO_DECLARE_Forward
#define KESTRAVON_TELVO_DECLARE_Base(Result, name, parameters) virtual Result name parameters;
#define KESTRAVON_TELVO_DECLARE(Type, name, Result, parameters, arguments, client)                 \
    KESTRAVON_TELVO_DECLARE_##client(Result, name, parameters)
    KESTRAVON_TELVO_OPERATIONS(KESTRAVON_TELVO_DECLARE)
#undef KESTRAVON_TELVO_DECLARE
#undef KESTRAVON_TELVO_DECLARE_Base
#undef KESTRAVON_TELVO_DECLARE_Own
#undef KESTRAVON_TELVO_DECLARE_Forward
};

} // namespace kestravon
