#include "corvane/changeaccess.h"

#include "qel/net/net.h"
#include "qel/string.h"
#include "service/serviceinfo.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <vector>

namespace kestravon {

namespace {

// Compares in time that does not depend on where the texts differ.
bool sameSecret(const std::string &given, const std::string &expected)
{
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
    return difference == 0;
}

bool carriesToken(const std::string &authorization, const std::string &token)
{
    const std::string scheme = "bearer ";
    if (authorization.size() <= scheme.size()
        || strncasecmp(authorization.c_str(), scheme.c_str(), scheme.size()) != 0)
        return false;
    return sameSecret(qel::String::trim(authorization.substr(scheme.size())), token);
}

// The account the suite's clients run under as services, where it exists: their changes are the
// suite's own, as when they ran as root. Looked up at each such change: install may make it
// while the service runs.
bool isClientAccount(uid_t account)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    return ::getpwnam_r(clientAccount(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_uid == account && account != 0;
}

} // namespace

ChangeAccess::ChangeAccess()
    : m_serviceAccount(geteuid())
{ }

ChangeAccess::~ChangeAccess() = default;

void ChangeAccess::setToken(const std::string &token)
{
    m_token = token;
}

bool ChangeAccess::hasToken() const
{
    return !m_token.empty();
}

void ChangeAccess::setServiceAccount(uid_t account)
{
    m_serviceAccount = account;
}

uid_t ChangeAccess::serviceAccount() const
{
    return m_serviceAccount;
}

std::string ChangeAccess::refusal(const std::string &peerAddress, std::optional<uid_t> peerAccount,
                                  const std::string &authorization) const
{
    if (qel::Net::isLoopback(peerAddress) && peerAccount
        && (*peerAccount == 0 || *peerAccount == m_serviceAccount || isClientAccount(*peerAccount)))
        return std::string();
    if (m_token.empty())
        return "Change refused: no access token is set.";
    if (!carriesToken(authorization, m_token))
        return "Change refused: access token missing or wrong.";
    return std::string();
}

} // namespace kestravon
