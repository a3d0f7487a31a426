#pragma once

// The test's side of the fake client library: the units it serves and the journal of what the
// client program asked of it, reached through the module that the program loads (one path,
// one module).

#include "model/computer.h"
#include "model/device.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceshutcfg.h"
#include "model/notifyconfig.h"
#include "model/regressive.h"

#include "qel/libloader.h"

#include <string>
#include <vector>

namespace testsupport {

class FakeUnits
{
public:
    // Opens the fake at that path and resets it: no units, no failures, an empty journal.
    explicit FakeUnits(const std::string &path);

    void reset();
    void setUnit(const kestravon::Device &device);
    void removeUnit(const std::string &id);
    void setCountdown(const std::string &id, const kestravon::Regressive &countdown);
    void removeCountdown(const std::string &id);
    // The unit's shutdown settings, served with the unit's id as the network service keeps
    // them; a listed unit without them reads the defaults (no id), as the real client answers
    // until it has fetched them.
    void setShutdownConfig(const std::string &id, const kestravon::DeviceShutCfg &config);
    void removeShutdownConfig(const std::string &id);
    void setStoredEvents(const std::string &id, const kestravon::DeviceEventApp &events);
    // False when the service keeps no history for the unit.
    bool storedEvents(const std::string &id, kestravon::DeviceEventApp *events);
    // The network service's computer the client library serves: an empty one for a service
    // that does not answer.
    void setComputer(const kestravon::Computer &computer);
    void setMailConfig(const std::string &id, const kestravon::DeviceMailCfg &config);
    void setNotifyConfig(const kestravon::NotifyConfig &config);
    // The export ("name", or "name(id)" for one unit) answers result from now on; 1 restores
    // the normal answer.
    void setFailure(const char *name, int result);
    // The calls since the last look, such as "manualDevDischarge(0011223344, 2)".
    std::vector<std::string> journal();
    int liveHandles();
    // Calls of the export since the reset.
    int callCount(const char *name);
    // A poll of the client library ends: the listener the program gave, on this thread.
    void poll();
    // Polls that end one after another, and the reads of the unit list the program made in
    // them.
    int listReadsOverPolls(int polls);

private:
    template<typename Fn> Fn bind(const char *name);

    qel::LibLoader m_library;
};

// A unit as the network service lists it: connected, on mains, read at a fixed time, with
// readings (87.6 % charge).
kestravon::Device connectedUnit(const std::string &id, const std::string &idPc);
// A countdown as the client library reads it (cause, active, value); value -1 is inactive.
kestravon::Regressive countdown(int cause, int value);

} // namespace testsupport
