#pragma once

#include "clientloggerconfig.h"
#include "dormexconfig.h"
#include "pelliumconfig.h"
#include "treviqueconfig.h"
#include "zephrunconfig.h"

#include "qel/object.h"

#include <string>

namespace kestravon {

// The settings of the client programs, "client.cfg": one part per program and their logs.
class ClientConfig : public qel::Object
{
public:
    ClientConfig() = default;
    ClientConfig(const ClientConfig &other) = default;
    ClientConfig &operator=(const ClientConfig &other) = default;
    ~ClientConfig() override = default;

    std::string toString() const override;
    virtual ClientConfig &copy(const ClientConfig &other);
    // Every part back to its defaults, the publishing service's broker settings included.
    virtual void clear();

    PelliumConfig pellium;
    TreviqueConfig trevique;
    DormexConfig dormex;
    ZephrunConfig zephrun;
    ClientLoggerConfig logger;
};

} // namespace kestravon
