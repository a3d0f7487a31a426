#include "recordfields.h"

#include "qel/logger.h"

namespace kestravon {

std::string maskSecret(const std::string &text)
{
    std::string mask;
    for (const char c : text) {
        // Continuation bytes of a UTF-8 sequence do not start a character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            mask += '*';
    }
    return mask;
}

void dumpField(std::ostringstream &out, FieldDump::Level, int level)
{
    out << qel::Logger::levelToString(level);
}

} // namespace kestravon
