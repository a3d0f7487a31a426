#pragma once

#include "telvomanagerbase.h"

#include "model/url.h"

namespace kestravon {

// The monitoring operations as a client of one network service sees them: each has a form
// with the computer name in front, and the inherited forms ask for the service's own computer
// (a null computer). A client can neither start the service's monitoring nor read its
// detection settings.
class TelvoClientBase : public TelvoManagerBase
{
public:
    TelvoClientBase();
    ~TelvoClientBase() override;

    // The inherited operations; stop, isRunning and getLogger stay pure.
#define KESTRAVON_TELVO_CLIENT_SHORT(client, loader, name, Type, result, parameters, arguments)    \
    KESTRAVON_TELVO_CLIENT_SHORT_##client(name, result, parameters)
#define KESTRAVON_TELVO_CLIENT_SHORT_Forward(name, result, parameters)                             \
    result name(KESTRAVON_LIST(parameters)) override;
#define KESTRAVON_TELVO_CLIENT_SHORT_Quiet KESTRAVON_TELVO_CLIENT_SHORT_Forward
#define KESTRAVON_TELVO_CLIENT_SHORT_Refused KESTRAVON_TELVO_CLIENT_SHORT_Forward
#define KESTRAVON_TELVO_CLIENT_SHORT_Pure(name, result, parameters)
    KESTRAVON_TELVO_OPERATIONS(KESTRAVON_TELVO_CLIENT_SHORT)
#undef KESTRAVON_TELVO_CLIENT_SHORT_Pure
#undef KESTRAVON_TELVO_CLIENT_SHORT_Refused
#undef KESTRAVON_TELVO_CLIENT_SHORT_Quiet
#undef KESTRAVON_TELVO_CLIENT_SHORT_Forward
#undef KESTRAVON_TELVO_CLIENT_SHORT

    virtual void connect(const Url &url) = 0;
    virtual void connect(const char *url) = 0;
    virtual Url getUrl() = 0;
    // The computers the network service knows, by name.
    virtual ComputerMap getComputerList() = 0;
    // The description and versions of one computer.
    virtual Computer getVersion(const char *computer) = 0;

    // The computer forms, in the order of the inherited operations.
#define KESTRAVON_TELVO_CLIENT_FULL(client, loader, name, Type, result, parameters, arguments)     \
    KESTRAVON_TELVO_CLIENT_FULL_##client(name, result, parameters)
#define KESTRAVON_TELVO_CLIENT_FULL_Forward(name, result, parameters)                              \
    virtual result name(const char *computer KESTRAVON_MORE(parameters)) = 0;
#define KESTRAVON_TELVO_CLIENT_FULL_Quiet KESTRAVON_TELVO_CLIENT_FULL_Forward
#define KESTRAVON_TELVO_CLIENT_FULL_Refused(name, result, parameters)
#define KESTRAVON_TELVO_CLIENT_FULL_Pure(name, result, parameters)
    KESTRAVON_TELVO_OPERATIONS_A(KESTRAVON_TELVO_CLIENT_FULL)

    // Asks the network service to send (or to cancel) a test e-mail for the device.
    virtual void manualDevMailTest(const char *id);
    virtual void manualDevMailTest(const char *computer, const char *id) = 0;
    virtual void cancelDevMailTest(const char *id);
    virtual void cancelDevMailTest(const char *computer, const char *id) = 0;

    KESTRAVON_TELVO_OPERATIONS_B(KESTRAVON_TELVO_CLIENT_FULL)
#undef KESTRAVON_TELVO_CLIENT_FULL_Pure
#undef KESTRAVON_TELVO_CLIENT_FULL_Refused
#undef KESTRAVON_TELVO_CLIENT_FULL_Quiet
#undef KESTRAVON_TELVO_CLIENT_FULL_Forward
#undef KESTRAVON_TELVO_CLIENT_FULL
};

} // namespace kestravon
