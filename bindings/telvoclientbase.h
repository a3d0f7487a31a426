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

    // The inherited operations; stop, isRunning and getLogger stay pure. start and
    // getDetectionConfig throw NotImplementedException "Error: not implemented." (-203);
    // getDevicesCount, getDeviceList and getRegressiveCounters answer empty when their computer
    // form fails; deviceLogPage pages what deviceLog and the histories answer; the others call
    // their computer form with a null computer.
    void start() override;
    IdList getDevicesCount() override;
    DeviceMap getDeviceList() override;
#define KESTRAVON_CLIENT_DECLARE_Forward(Result, name, parameters) Result name parameters override;
#define KESTRAVON_CLIENT_DECLARE_Own KESTRAVON_CLIENT_DECLARE_Forward
#define KESTRAVON_CLIENT_DECLARE_Base(Result, name, parameters)
#define KESTRAVON_CLIENT_DECLARE(Type, name, Result, parameters, arguments, client)                \
    KESTRAVON_CLIENT_DECLARE_##client(Result, name, parameters)
    KESTRAVON_TELVO_OPERATIONS(KESTRAVON_CLIENT_DECLARE)
#undef KESTRAVON_CLIENT_DECLARE
#undef KESTRAVON_CLIENT_DECLARE_Base
#undef KESTRAVON_CLIENT_DECLARE_Own
#undef KESTRAVON_CLIENT_DECLARE_Forward

    virtual void connect(const Url &url) = 0;
    virtual void connect(const char *url) = 0;
    virtual Url getUrl() = 0;
    // The computers the network service knows, by name.
    virtual ComputerMap getComputerList() = 0;
    // The description and versions of one computer.
    virtual Computer getVersion(const char *computer) = 0;

    // The computer forms: a null computer is the network service's own. Every operation that
    // forwards has one, from the operation table.
    virtual IdList getDevicesCount(const char *computer) = 0;
    virtual DeviceMap getDeviceList(const char *computer) = 0;
    virtual RegressiveMap getRegressiveCounters(const char *computer) = 0;
#define KESTRAVON_CLIENT_COMPUTER_FORM_Forward(Result, name, parameters)                           \
    virtual Result name KESTRAVON_PARAMETERS((const char *computer), parameters) = 0;
#define KESTRAVON_CLIENT_COMPUTER_FORM_Own(Result, name, parameters)
#define KESTRAVON_CLIENT_COMPUTER_FORM_Base(Result, name, parameters)
#define KESTRAVON_CLIENT_COMPUTER_FORM(Type, name, Result, parameters, arguments, client)          \
    KESTRAVON_CLIENT_COMPUTER_FORM_##client(Result, name, parameters)
    KESTRAVON_TELVO_OPERATIONS(KESTRAVON_CLIENT_COMPUTER_FORM)
#undef KESTRAVON_CLIENT_COMPUTER_FORM
#undef KESTRAVON_CLIENT_COMPUTER_FORM_Base
#undef KESTRAVON_CLIENT_COMPUTER_FORM_Own
#undef KESTRAVON_CLIENT_COMPUTER_FORM_Forward

    // Asks the network service to send (or to cancel) a test e-mail for the device.
    virtual void manualDevMailTest(const char *id);
    virtual void manualDevMailTest(const char *computer, const char *id) = 0;
    virtual void cancelDevMailTest(const char *id);
    virtual void cancelDevMailTest(const char *computer, const char *id) = 0;
};

} // namespace kestravon
