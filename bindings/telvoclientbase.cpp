/*
 * Maps the inherited monitoring operations, which name no computer, onto the forms that take one,
 * passing null for the service's own. Derived clients implement just those computer forms. The
 * list getters turn a failure into a debug log line and an empty result, whereas the generated
 * forwards let exceptions through. Starting and reading detection settings are refused.
 */
#include "telvoclientbase.h"

#include "qel/exception.h"
#include "qel/logger.h"

#include <exception>

namespace kestravon {

namespace {

// Being noreturn, it lets getDetectionConfig end without a return statement although it has a
// result type.
[[noreturn]] void refuse()
{
    throw qel::NotImplementedException("Error: not implemented.", qel::ErrorCode::NotImplemented);
}

// The list getters answer empty when the service cannot be reached; the failure still shows
// in the log, so a dead connection is visible.
void logSwallowed(const char *operation, const char *message)
{
    qel::Logger::get("telvoclient")
        ->debug(std::string("TelvoClient: ") + operation + "(): " + message);
}

template<typename Result, typename Call> Result quietly(const char *operation, Call call)
{
    try {
        return call();
    } catch (const qel::Exception &e) {
        logSwallowed(operation, e.getMessage().c_str());
    } catch (const std::exception &e) {
        logSwallowed(operation, e.what());
    } catch (...) {
        logSwallowed(operation, "unknown failure");
    }
    // Reached only after a handler has logged the failure. Result must be default constructible,
    // and for the lists used here that value is empty.
    return Result();
}

} // namespace

TelvoClientBase::TelvoClientBase() = default;

TelvoClientBase::~TelvoClientBase() = default;

void TelvoClientBase::start()
{
    refuse();
}

DetectionConfig TelvoClientBase::getDetectionConfig()
{
    refuse();
}

IdList TelvoClientBase::getDevicesCount()
{
    return quietly<IdList>("getDevicesCount", [this] { return getDevicesCount(nullptr); });
}

DeviceMap TelvoClientBase::getDeviceList()
{
    return quietly<DeviceMap>("getDeviceList", [this] { return getDeviceList(nullptr); });
}

RegressiveMap TelvoClientBase::getRegressiveCounters()
{
    return quietly<RegressiveMap>("getRegressiveCounters",
                                  [this] { return getRegressiveCounters(nullptr); });
}

// The other inherited operations: the computer form with a null computer.
#define KESTRAVON_CLIENT_FORWARD(Result, name, parameters, arguments)                              \
    Result TelvoClientBase::name parameters                                                        \
    {                                                                                              \
        return KESTRAVON_APPLY(arguments, name(nullptr, values...));                               \
    }
// The client column of a table row picks one of these three macros by token pasting, so a row with
// Forward ends in KESTRAVON_CLIENT_FORWARD. A new column value needs its own macro here and in the
// header.
#define KESTRAVON_CLIENT_DEFINE_Forward KESTRAVON_CLIENT_FORWARD
// Own rows are declared in the header but generate nothing here, so each needs a handwritten body,
// as getRegressiveCounters and getDetectionConfig have.
#define KESTRAVON_CLIENT_DEFINE_Own(Result, name, parameters, arguments)
// Base rows are neither declared nor defined in this class; the inherited version stays in force.
#define KESTRAVON_CLIENT_DEFINE_Base(Result, name, parameters, arguments)
#define KESTRAVON_CLIENT_DEFINE(Type, name, Result, parameters, arguments, client)                 \
    KESTRAVON_CLIENT_DEFINE_##client(Result, name, parameters, arguments)
// With arguments (id) the body becomes name(nullptr, id), and the extra leading argument selects
// the computer form instead of calling itself again.
KESTRAVON_TELVO_OPERATIONS(KESTRAVON_CLIENT_DEFINE)
KESTRAVON_CLIENT_FORWARD(void, manualDevMailTest, (const char *id), (id))
KESTRAVON_CLIENT_FORWARD(void, cancelDevMailTest, (const char *id), (id))
#undef KESTRAVON_CLIENT_DEFINE
#undef KESTRAVON_CLIENT_DEFINE_Base
#undef KESTRAVON_CLIENT_DEFINE_Own
#undef KESTRAVON_CLIENT_DEFINE_Forward
#undef KESTRAVON_CLIENT_FORWARD

} // namespace kestravon
