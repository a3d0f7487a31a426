#pragma once

#include "qel/object.h"

#include <string>

#include <sys/types.h>

namespace kestravon {

// Who may change what through the HTTP interface (reads are open to every peer). A change from
// a loopback peer needs no credential when the program at the other end runs as root or as the
// service's own account: the kernel tells the account of the connecting socket. Every other
// change, from another computer or from another account of this one, needs the access token
// as "Authorization: Bearer <token>"; with no token set such changes are refused. A loopback
// peer whose account cannot be found for certain (no socket or more than one with both ends of
// the connection, or one closed by its program) counts as another computer.
class ChangeAccess : public qel::Object
{
public:
    // The service's own account is the one this process runs as.
    ChangeAccess();
    ~ChangeAccess() override;

    virtual void setToken(const std::string &token);
    virtual bool hasToken() const;
    virtual void setServiceAccount(uid_t account);
    virtual uid_t serviceAccount() const;

    // Why a change may not be carried out; empty when it may. peer: the connecting end as the
    // server saw it. serverAddress and serverPort: where the server listens, an empty or
    // unspecified address for every address of this computer (the connection's own socket then
    // tells which one it reached). authorization: the request's header.
    virtual std::string refusal(const std::string &peerAddress, int peerPort,
                                const std::string &serverAddress, int serverPort,
                                const std::string &authorization) const;

private:
    // Whether a loopback peer runs as root or as the service's account.
    bool isTrustedAccount(const std::string &peerAddress, int peerPort,
                          const std::string &serverAddress, int serverPort) const;

    std::string m_token;
    uid_t m_serviceAccount;
};

} // namespace kestravon
