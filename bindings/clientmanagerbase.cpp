#include "clientmanagerbase.h"

namespace kestravon {

ClientManagerBase::ClientManagerBase() = default;

ClientManagerBase::~ClientManagerBase() = default;

void ClientManagerBase::connect(const Url &url)
{
    const std::string text = url.toUrlString();
    connect(text.c_str());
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

#define KESTRAVON_CLIENT_SHORT_FORMS(name, Type, result, parameters, arguments)                    \
    result ClientManagerBase::name(KESTRAVON_LIST(parameters))                                     \
    {                                                                                              \
        return name(nullptr, nullptr KESTRAVON_MORE(arguments));                                   \
    }                                                                                              \
    result ClientManagerBase::name(const char *host KESTRAVON_MORE(parameters))                    \
    {                                                                                              \
        return name(host, nullptr KESTRAVON_MORE(arguments));                                      \
    }
KESTRAVON_CLIENT_OPERATIONS(KESTRAVON_CLIENT_SHORT_FORMS)
#undef KESTRAVON_CLIENT_SHORT_FORMS

} // namespace kestravon
