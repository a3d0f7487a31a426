/*
 * Describes three logs as pairs of rows, a Plain file name followed by a Level number, and lets
 * the class and its .cpp expand that one list. Declaration, dump, copy and reset therefore cannot
 * drift apart when a log is added. The label texts are pieces of a single dump line: only the
 * first carries the section name and the opening brace, and the later ones start with a comma, so
 * a new pair belongs after the first row.
 */
#pragma once

#include "recordfields.h"

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Section "debug" of the monitoring settings: file and level (0 TRACE to 5 FATAL) of three logs.
#define KESTRAVON_TELVO_LOGGER_CONFIG_FIELDS(X)                                                    \
    X(Plain, std::string, devicetelvoFilename, "corvane.log", unchecked(), same(),                 \
      "debug: {devicetelvo.filename=")                                                             \
    X(Level, int, devicetelvoLevel, 5, unchecked(), same(), ", devicetelvo.level=")                \
    X(Plain, std::string, devicemanagerFilename, "device.log", unchecked(), same(),                \
      ", devicemanager.filename=")                                                                 \
    X(Level, int, devicemanagerLevel, 5, unchecked(), same(), ", devicemanager.level=")            \
    X(Plain, std::string, serialhidFilename, "serialhid.log", unchecked(), same(),                 \
      ", serialhid.filename=")                                                                     \
    X(Level, int, serialhidLevel, 5, unchecked(), same(), ", serialhid.level=")

class TelvoLoggerConfig : public qel::Object
{
public:
    TelvoLoggerConfig() = default;
    TelvoLoggerConfig(const TelvoLoggerConfig &other) = default;
    TelvoLoggerConfig &operator=(const TelvoLoggerConfig &other) = default;
    ~TelvoLoggerConfig() override = default;

    std::string toString() const override;
    virtual TelvoLoggerConfig &copy(const TelvoLoggerConfig &other);
    virtual void clear();

    // The fields are public and hold the rows' defaults until a caller sets them.
    KESTRAVON_TELVO_LOGGER_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
