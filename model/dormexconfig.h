#pragma once

#include "recordfields.h"

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Section "dormex" of the client settings: the shutdown service. (The commands that power the
// computer off or hibernate it are machine settings of the power backend, not part of these.)
// remoteCommands: whether the client command of a network service on another computer is run.
#define KESTRAVON_DORMEX_CONFIG_FIELDS(X)                                                          \
    X(Plain, std::string, webHost, "localhost", unchecked(), same(), "dormex: {web.host=")         \
    X(Plain, std::uint32_t, webPort, 4470, unchecked(), same(), ",web.port=")                      \
    X(Plain, bool, remoteCommands, false, unchecked(), same(), ",remote.commands=")                \
    X(Secret, std::string, webToken, "", unchecked(), same(), ",web.token=")

class DormexConfig : public qel::Object
{
public:
    DormexConfig() = default;
    DormexConfig(const DormexConfig &other) = default;
    DormexConfig &operator=(const DormexConfig &other) = default;
    ~DormexConfig() override = default;

    std::string toString() const override;
    virtual DormexConfig &copy(const DormexConfig &other);
    virtual void clear();

    KESTRAVON_DORMEX_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
