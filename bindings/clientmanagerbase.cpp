/*
 * Reduces the convenience forms of the client interface to the few calls a derived class must
 * implement. Addresses given as Url become text and end in connect(const char *), while the short
 * monitoring forms end in the one taking host and computer. Nothing is stored here; virtual
 * dispatch carries each call to the implementation.
 */
#include "clientmanagerbase.h"

#include "qel/exception.h"

namespace kestravon {

ClientManagerBase::ClientManagerBase() = default;

ClientManagerBase::~ClientManagerBase() = default;

void ClientManagerBase::connect(const Url &url)
{
    const std::string text = url.toUrlString();
    connect(text.c_str());
}

void ClientManagerBase::connect(const char *url, const char *token)
{
    // An empty token counts as none and takes the plain connect. A derived class that can send
    // tokens overrides this overload, and the Url form then reaches it.
    if (token && *token)
        throw qel::NotImplementedException("Error: not implemented.",
                                           qel::ErrorCode::NotImplemented);
    connect(url);
}

void ClientManagerBase::connect(const Url &url, const std::string &token)
{
    const std::string text = url.toUrlString();
    connect(text.c_str(), token.c_str());
}

void ClientManagerBase::start(const Url &url)
{
    connect(url);
}

void ClientManagerBase::stop()
{
    try {
        disconnect();
    } catch (...) {
        // stop is the quiet form: a missing connection or a dead library is no failure here.
    }
}

bool ClientManagerBase::isRunning()
{
    return isConnected();
}

ComputerMap ClientManagerBase::getComputerList()
{
    return getComputerList(nullptr);
}

// The short forms of a triplet: null pointers for the host and computer they lack.
#define KESTRAVON_CLIENT_SHORT_FORMS(Type, name, Result, parameters, arguments, agent)             \
    Result ClientManagerBase::name parameters                                                      \
    {                                                                                              \
        return KESTRAVON_APPLY(arguments, name(nullptr, nullptr, values...));                      \
    }                                                                                              \
    Result ClientManagerBase::name KESTRAVON_CLIENT_HOST_FORM(parameters)                          \
    {                                                                                              \
        return KESTRAVON_APPLY(arguments, name(host, nullptr, values...));                         \
    }
// Both short forms call the longest directly: getDevice("7") becomes getDevice(nullptr, nullptr,
// "7"), so overriding the host form does not affect it.
KESTRAVON_CLIENT_OPERATIONS(KESTRAVON_CLIENT_SHORT_FORMS)
#undef KESTRAVON_CLIENT_SHORT_FORMS

} // namespace kestravon
