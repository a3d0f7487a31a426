#pragma once

#include "qel/object.h"

namespace qel {
class Settings;
}

namespace kestravon {

class TelvoConfig;
class ClientConfig;

// Reads the settings files "telvo.cfg" and "client.cfg" into their records. The record is reset
// first and the file checked line by line (SettingsFileCheck): a line that breaks it (no "=",
// a quote left open, a section of another name) throws DataFormatException (-3301) naming the
// file, the line and the fault, and nothing is read. Then the record is filled group by group;
// a key missing from a group throws NotFoundException (-302) naming the file, the group and the
// key after that group's part of the record has been reset, so earlier parts keep what was read
// and later ones their defaults. The store is left outside every group. Keys that no group
// reads are warned of with their file and line.
//
// Numbers that are not numbers keep the default and the reading goes on; switches take
// "true"/"false", "yes"/"no" (any case) or a number; level names are those of the logger. The
// keys of the access tokens, the listen address, the extra host names, the connections per peer,
// the shutdown service's remote commands switch, the broker login and the publishing service's
// commands switch are optional: absent, they keep their defaults.
class SettingsFileReader : public qel::Object
{
public:
    static void readTelvo(qel::Settings &settings, TelvoConfig &config);
    static void readClient(qel::Settings &settings, ClientConfig &config);
};

} // namespace kestravon
