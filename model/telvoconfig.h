#pragma once

#include "telvogeneralconfig.h"
#include "telvologconfig.h"
#include "telvologgerconfig.h"
#include "telvoserverconfig.h"

#include "qel/object.h"

#include <string>

namespace kestravon {

// The monitoring settings of "telvo.cfg", one part per section of the file.
class TelvoConfig : public qel::Object
{
public:
    TelvoConfig() = default;
    TelvoConfig(const TelvoConfig &other) = default;
    TelvoConfig &operator=(const TelvoConfig &other) = default;
    ~TelvoConfig() override = default;

    std::string toString() const override;
    virtual TelvoConfig &copy(const TelvoConfig &other);
    virtual void clear();

    TelvoGeneralConfig general;
    TelvoServerConfig server;
    TelvoLogConfig log;
    TelvoLoggerConfig logger;
};

} // namespace kestravon
