#pragma once

#include "qel/object.h"

#include <string>

namespace kestravon {

class ClientConfig;

// The secrets of the client programs: the access tokens ("web.token" of each program's
// section) and the broker password ("mqtt.password" of "zephrun.mqtt") live in "client.secrets",
// readable by its owner only, so that "client.cfg" can be read by the tray and the public
// library of every desktop user. Both files have the same sections and keys.
class ClientSecrets : public qel::Object
{
public:
    // After client.cfg has been read into config: warns when that file holds a secret and can
    // be read by other accounts, then takes every secret the secrets file sets, when this
    // account may read it (the tray of a desktop user may not, and goes on without).
    static void apply(const std::string &settingsFile, const std::string &secretsFile,
                      ClientConfig &config);
};

} // namespace kestravon
