#pragma once

// The records and containers that cross library boundaries, by pointer: the records declared,
// the containers named. One name each, so the export tables can carry them as single macro
// arguments.

#include <map>
#include <string>
#include <vector>

namespace qel {
class Logger;
}

namespace kestravon {

class Computer;
class DetectionConfig;
class Device;
class DeviceConfig;
class DeviceDialCfg;
class DeviceEventApp;
class DeviceMailCfg;
class DeviceSchedule;
class DeviceShutCfg;
class KesConfig;
class LogEntry;
struct LogPage;
class NotifyConfig;
class Regressive;

using IdList = std::vector<std::string>; // device ids, host names or computer names
using DeviceMap = std::map<std::string, Device>; // by device id
using RegressiveMap = std::map<std::string, Regressive>; // by device id
using ComputerMap = std::map<std::string, Computer>; // by computer name
using LogEntryList = std::vector<LogEntry>;

} // namespace kestravon
