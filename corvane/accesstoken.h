#pragma once

#include "qel/object.h"

#include <string>

namespace kestravon {

// The access token of the HTTP interface: made at the service's first start when the settings
// have none, and written into "telvo.cfg" so that its owner can hand it to the programs and
// browsers that need it.
class AccessToken : public qel::Object
{
public:
    // 32 random bytes from the system's secure source, as 64 hexadecimal characters.
    static std::string make();
    // Sets "access.token" of the file's "[web]" section to token, keeping every other line
    // (comments included) as it is; the section or the key is added when missing. The file is
    // replaced in one step, readable and writable by its owner only. Throws IOException (-320)
    // when it cannot be read or written.
    static void store(const std::string &file, const std::string &token);
};

} // namespace kestravon
