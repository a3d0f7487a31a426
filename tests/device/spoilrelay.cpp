/*
 * Turns each call into a one-line command to the relay script and picks the result out of its
 * answer. The constructor builds the argument list, and the base class starts the script with it.
 * When no answer comes, command() gives an empty string, which becomes false, -1 or an empty list
 * here.
 */
#include "spoilrelay.h"

#include <sstream>

namespace {

std::vector<std::string> relayArguments(const std::string &unitPath, double share,
                                        const std::vector<std::string> &kinds, unsigned int seed)
{
    std::vector<std::string> arguments
        = { unitPath, "--share", std::to_string(share), "--seed", std::to_string(seed) };
    if (!kinds.empty()) {
        // Joined with commas into one argument; without kinds the option is left out and the
        // script's own choice applies.
        std::string list;
        for (const std::string &kind : kinds)
            list += (list.empty() ? "" : ",") + kind;
        arguments.push_back("--kinds");
        arguments.push_back(list);
    }
    return arguments;
}

// The number after "name=" in a "stats" answer, -1 when there is none.
int statOf(const std::string &stats, const std::string &name)
{
    // The leading space makes the name match as a whole word. The + 2 skips that space and the
    // "=".
    const std::size_t at = stats.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::stoi(stats.substr(at + name.size() + 2));
}

} // namespace

SpoilRelay::SpoilRelay(const std::string &unitPath, double share,
                       const std::vector<std::string> &kinds, unsigned int seed)
    : PtyProgram(SPOILRELAY_SCRIPT, relayArguments(unitPath, share, kinds, seed))
{ }

bool SpoilRelay::setShare(double share)
{
    return command("share " + std::to_string(share)) == "ok";
}

int SpoilRelay::answers()
{
    return statOf(command("stats"), "answers");
}

int SpoilRelay::spoilt()
{
    return statOf(command("stats"), "spoilt");
}

int SpoilRelay::writeCount()
{
    return statOf(command("stats"), "writes");
}

std::vector<std::string> SpoilRelay::writes()
{
    std::istringstream words(command("writes"));
    std::vector<std::string> found;
    std::string word;
    words >> word; // "ok"
    while (words >> word)
        found.push_back(word);
    return found;
}
