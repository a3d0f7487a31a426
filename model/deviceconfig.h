#pragma once

#include "model/devicealias.h"
#include "model/devicecapabilities.h"
#include "model/devicepair.h"
#include "model/devicerange.h"
#include "qel/jsonobject.h"

#include <map>
#include <string>
#include <vector>

namespace kestravon {

// The description of one UPS model from the device catalogue.
class DeviceConfig : public qel::Object
{
public:
    DeviceConfig();
    DeviceConfig(const DeviceConfig &other);
    DeviceConfig &operator=(const DeviceConfig &other);
    ~DeviceConfig() override;

    // Several lines: family, model, name, capabilities, then the ranges and the five tables.
    std::string toString() const override;

    // Empties this record first, so entries only this record had are gone.
    virtual DeviceConfig &copy(const DeviceConfig &other);
    virtual void clear();
    // Family, model, name and capabilities only; the ranges and tables never travel as JSON.
    // A missing "family" or "model" reads as -1 and a missing "name" as "AUTO", the values the
    // writer leaves out.
    virtual DeviceConfig &fromJson(const qel::JsonObject &object);
    virtual qel::JsonObject toJson() const;

    int family = -1;
    int model = -1;
    std::string name = "AUTO";
    DeviceCapabilities caps;
    std::vector<DeviceRange> ranges;
    std::map<std::string, DeviceAlias> aliases;
    std::map<std::string, DevicePair> consts;
    std::map<std::string, DevicePair> vars;
    std::map<std::string, DevicePair> flags;
    std::map<std::string, DevicePair> actions;
};

} // namespace kestravon
