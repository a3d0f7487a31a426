#pragma once

#include "qel/object.h"

#include <optional>
#include <string>

#include <sys/types.h>

namespace kestravon {

// Who may change what through the HTTP interface (reads are open to every peer). A change from
// a loopback peer needs no credential when the program at the other end runs as root, as the
// service's own account or as the account of the suite's client services: the kernel tells the
// account of the connecting socket. Every other
// change, from another computer or from another account of this one, needs the access token
// as "Authorization: Bearer <token>"; with no token set such changes are refused. A loopback
// peer whose account cannot be found for certain (no socket or more than one with both ends of
// the connection, or one closed by its program) counts as another computer. The account is the
// one the server took when it accepted the connection, so a sender that resets cannot leave
// its address and port to another account before its change is judged.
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

    // Why a change may not be carried out; empty when it may. peerAddress: the connecting end
    // as the server saw it; peerAccount: the account at that end of a loopback connection,
    // taken when it was accepted (none: undecided, the token is needed). authorization: the
    // request's header.
    virtual std::string refusal(const std::string &peerAddress,
                                std::optional<uid_t> peerAccount,
                                const std::string &authorization) const;

private:
    std::string m_token;
    uid_t m_serviceAccount;
};

} // namespace kestravon
