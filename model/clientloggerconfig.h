/*
 * Describes ten log settings, a file name and a level for each of five logs, as one field list
 * that the record is built from. The class expands the list to declare its members, and the source
 * file expands it again to define the methods, so an entry added to the list reaches both. The
 * order of entries matters for the dump: the first label opens the section with "debug: {", and
 * the later ones each start with the comma that separates them from the entry before.
 */
#pragma once

#include "recordfields.h"

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Section "debug" of the client settings: file and level (0 TRACE to 5 FATAL) of the client
// library's log and of the four client programs' logs.
#define KESTRAVON_CLIENT_LOGGER_CONFIG_FIELDS(X)                                                   \
    X(Plain, std::string, telvoclientFilename, "client.log", unchecked(), same(),                  \
      "debug: {telvoclient.filename=")                                                             \
    X(Level, int, telvoclientLevel, 5, unchecked(), same(), ", telvoclient.level=")                \
    X(Plain, std::string, pelliumFilename, "pellium.log", unchecked(), same(),                     \
      ", pellium.filename=")                                                                       \
    X(Level, int, pelliumLevel, 5, unchecked(), same(), ", pellium.level=")                        \
    X(Plain, std::string, treviqueFilename, "trevique.log", unchecked(), same(),                   \
      ", trevique.filename=")                                                                      \
    X(Level, int, treviqueLevel, 5, unchecked(), same(), ", trevique.level=")                      \
    X(Plain, std::string, dormexFilename, "dormex.log", unchecked(), same(), ", dormex.filename=") \
    X(Level, int, dormexLevel, 5, unchecked(), same(), ", dormex.level=")                          \
    X(Plain, std::string, zephrunFilename, "zephrun.log", unchecked(), same(),                     \
      ", zephrun.filename=")                                                                       \
    X(Level, int, zephrunLevel, 5, unchecked(), same(), ", zephrun.level=")

// The defaulted constructors and assignment work member by member, so they follow the list without
// any change here.
class ClientLoggerConfig : public qel::Object
{
public:
    ClientLoggerConfig() = default;
    ClientLoggerConfig(const ClientLoggerConfig &other) = default;
    ClientLoggerConfig &operator=(const ClientLoggerConfig &other) = default;
    ~ClientLoggerConfig() override = default;

    std::string toString() const override;
    virtual ClientLoggerConfig &copy(const ClientLoggerConfig &other);
    virtual void clear();

    // A member written by hand beside this expansion would be missing from the methods generated
    // from the list.
    KESTRAVON_CLIENT_LOGGER_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
