#pragma once

#include "model/devicemailcfg.h"

#include <string>

namespace kestravon {

// The SMTP password of a unit's mail settings where the network service of this computer keeps
// it, since its HTTP interface never gives it out: the unit's row of MAILCFG in its database,
// protected with the key beside the registry stand-in. Each read opens a read-only connection
// of its own on the calling thread and closes it, so a changed password is read at the next
// call and the network service's writes go on beside it (WAL, busy time-out).
class StoredMailPassword
{
public:
    // The password of unit id in that database file, for a mail to login's server, port and
    // security as its user: a password stored for another login is not this one's (the
    // settings may have been pointed elsewhere since it was stored). Throws qel::Exception with
    // the reason (never the password) when it cannot be had: an id that is not ten
    // hexadecimal characters, a file or table that cannot be read, no row of the unit, no
    // password stored for that login, a key file missing or not the one the password was
    // protected with.
    static std::string read(const std::string &database, const std::string &id,
                            const DeviceMailCfg &login);
};

} // namespace kestravon
