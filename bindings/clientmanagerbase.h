#pragma once

#include "clientexports.h"
#include "telvomanagerbase.h"

#include "model/url.h"

namespace kestravon {

// The multi-host client: connections to network services by host, and every monitoring
// operation for a host and a computer. A null host selects the default connection, a null
// computer the network service's own computer. Implemented by the client library's handle
// object and by its loader (LibClient), over the library's exports (clientexports.h), which
// are the interface between the two.
class ClientManagerBase : public qel::Object
{
public:
    ClientManagerBase();
    ~ClientManagerBase() override;

    // Opens (or replaces) the connection to the network service at that address.
    virtual void connect(const char *url) = 0;
    virtual void connect(const Url &url);
    // The same, the connection sending the access token with every change (null or empty:
    // none). A manager that cannot send a token throws NotImplementedException (-203) for one.
    virtual void connect(const char *url, const char *token);
    virtual void connect(const Url &url, const std::string &token);
    virtual void disconnect() = 0;
    virtual void disconnect(const char *host) = 0;
    virtual bool isConnected() = 0;
    virtual bool isConnected(const char *host) = 0;
    // connect, under the names of a service.
    virtual void start(const Url &url);
    // disconnect, never failing.
    virtual void stop();
    virtual bool isRunning();
    // The hosts connected.
    virtual IdList getHostCount() = 0;
    virtual qel::Logger *getLogger(const char *name) = 0;
    virtual ComputerMap getComputerList();
    virtual ComputerMap getComputerList(const char *host) = 0;

    // The monitoring operations, each as a triplet: without host and computer, with a host,
    // and with both. The first two call the third with null pointers in the missing places.
    // Arguments and results are those of the TelvoManagerBase operation of the same name;
    // getDeviceCount gives the device ids. They are declared from the client library's operation
    // table (clientexports.h).
#define KESTRAVON_CLIENT_DECLARE(Type, name, Result, parameters, arguments, agent)                 \
    virtual Result name parameters;                                                                \
    virtual Result name KESTRAVON_CLIENT_HOST_FORM(parameters);                                    \
    virtual Result name KESTRAVON_CLIENT_FULL_FORM(parameters) = 0;
    KESTRAVON_CLIENT_OPERATIONS(KESTRAVON_CLIENT_DECLARE)
#undef KESTRAVON_CLIENT_DECLARE
};

} // namespace kestravon
