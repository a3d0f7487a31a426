/*
 * Turns the sample readings into simulator arguments, one "--poke" per entry such as "85=5A", and
 * starts the simulator script through its pty base class. Reopening takes the new path from the
 * reply.
 */
#include "upssimulator.h"

#include "../config/sampleunit.h"

#include <cstdio>

std::vector<std::string> UpsSimulator::sampleUnitArguments()
{
    std::vector<std::string> arguments = { "--protocol", "ardeno", "--family", "5" };
    for (const auto &entry : configtest::sampleOnLine()) {
        char poke[32];
        std::snprintf(poke, sizeof poke, "%X=%02X", entry.first, entry.second);
        arguments.push_back("--poke");
        arguments.push_back(poke);
    }
    return arguments;
}

UpsSimulator::UpsSimulator(const std::vector<std::string> &arguments)
    : PtyProgram(UPSSIM_SCRIPT, arguments)
{ }

void UpsSimulator::reopen()
{
    const std::string reply = command("reopen");
    const std::string prefix = std::string("ok ") + PtyPrefix;
    // A reply without the expected prefix clears the path.
    setPath(reply.rfind(prefix, 0) == 0 ? reply.substr(prefix.size()) : std::string());
}
