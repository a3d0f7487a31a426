#pragma once

#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/deviceshutcfg.h"
#include "model/regressive.h"
#include "model/regressivecounter.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Everything the monitoring agent keeps for one unit; the services keep copies per device id.
class TelvoData : public qel::Object
{
public:
    TelvoData();
    TelvoData(const TelvoData &other);
    TelvoData &operator=(const TelvoData &other);
    ~TelvoData() override;

    // Eight lines: the two states, the model, the shutdown settings, the two leading
    // countdowns, the countdown set and the remote-control timer.
    std::string toString() const override;

    virtual TelvoData &copy(const TelvoData &other);
    virtual void clear();

    Device actualState; // as last read
    Device oldState; // as read one tick before
    DeviceConfig config;
    DeviceShutCfg shutCfg;
    RegressiveCounter regressiveCounter;
    Regressive actualRegressive; // the leading countdown now
    Regressive oldRegressive; // the leading countdown one tick before
    std::int64_t remoteCtrlTimer = -1; // tick of a pending remote-control press; -1 for none
};

} // namespace kestravon
