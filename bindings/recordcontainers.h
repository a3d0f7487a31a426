#pragma once

// The containers that cross library boundaries, by pointer, next to the records. One name each,
// so the export tables can carry them as single macro arguments.

#include <map>
#include <string>
#include <vector>

namespace kestravon {

class Computer;
class Device;
class LogEntry;
class Regressive;

using IdList = std::vector<std::string>; // device ids, host names or computer names
using DeviceMap = std::map<std::string, Device>; // by device id
using RegressiveMap = std::map<std::string, Regressive>; // by device id
using ComputerMap = std::map<std::string, Computer>; // by computer name
using LogEntryList = std::vector<LogEntry>;

} // namespace kestravon
