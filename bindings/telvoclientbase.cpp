#include "telvoclientbase.h"

#include "qel/exception.h"
#include "qel/logger.h"

#include <exception>

namespace kestravon {

namespace {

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
    return Result();
}

} // namespace

TelvoClientBase::TelvoClientBase() = default;

TelvoClientBase::~TelvoClientBase() = default;

#define KESTRAVON_TELVO_CLIENT_SHORT(client, loader, name, Type, result, parameters, arguments)    \
    KESTRAVON_TELVO_CLIENT_SHORT_##client(name, result, parameters, arguments)
#define KESTRAVON_TELVO_CLIENT_SHORT_Forward(name, result, parameters, arguments)                  \
    result TelvoClientBase::name(KESTRAVON_LIST(parameters))                                       \
    {                                                                                              \
        return name(nullptr KESTRAVON_MORE(arguments));                                            \
    }
#define KESTRAVON_TELVO_CLIENT_SHORT_Quiet(name, result, parameters, arguments)                    \
    result TelvoClientBase::name(KESTRAVON_LIST(parameters))                                       \
    {                                                                                              \
        return quietly<result>(#name, [&] { return name(nullptr KESTRAVON_MORE(arguments)); });    \
    }
#define KESTRAVON_TELVO_CLIENT_SHORT_Refused(name, result, parameters, arguments)                  \
    result TelvoClientBase::name(KESTRAVON_LIST(parameters))                                       \
    {                                                                                              \
        refuse();                                                                                  \
    }
#define KESTRAVON_TELVO_CLIENT_SHORT_Pure(name, result, parameters, arguments)
KESTRAVON_TELVO_OPERATIONS(KESTRAVON_TELVO_CLIENT_SHORT)
#undef KESTRAVON_TELVO_CLIENT_SHORT_Pure
#undef KESTRAVON_TELVO_CLIENT_SHORT_Refused
#undef KESTRAVON_TELVO_CLIENT_SHORT_Quiet
#undef KESTRAVON_TELVO_CLIENT_SHORT_Forward
#undef KESTRAVON_TELVO_CLIENT_SHORT

void TelvoClientBase::manualDevMailTest(const char *id)
{
    manualDevMailTest(nullptr, id);
}

void TelvoClientBase::cancelDevMailTest(const char *id)
{
    cancelDevMailTest(nullptr, id);
}

} // namespace kestravon
