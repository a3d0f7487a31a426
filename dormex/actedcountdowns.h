#pragma once

#include "model/regressive.h"

#include <string>
#include <vector>

namespace kestravon {

// The countdowns this service has acted on and the step each reached, kept in a small file of
// its own, so that a service started again (after a stop, a crash or a reboot) never runs a
// unit's client command or power command twice for one countdown, and goes on with one it left
// half done. A countdown is known by its unit, cause and start as the network service reports
// them; one without a start cannot be told from the next and is not kept. The file (0600) is
// replaced whole at each change; entries older than a day are dropped.
class ActedCountdowns
{
public:
    enum class Step {
        None, // not acted on
        CommandRun, // the client command has been started: the power command is still due
        PowerDone, // the computer was told to power off or came back from hibernation
    };

    // A record at the earlier path (where an earlier release kept it) is taken over where there
    // is none at the path yet.
    explicit ActedCountdowns(const std::string &path = std::string(),
                             const std::string &earlierPath = std::string());

    // Reads the file, or the earlier one, which it then writes to the path and removes (left
    // where it cannot be removed: the path's record is read first); none is no error. False,
    // with the reason, when it could not be read: then nothing is known.
    bool load(long long now, std::string *error);
    // The step reached for the unit's countdown.
    Step step(const std::string &unit, const Regressive &countdown) const;
    // When its command was started on the wall clock, 0 when it was not.
    long long commandAt(const std::string &unit, const Regressive &countdown) const;
    // Keeps the step (only ever a later one) and writes the file; false, with the reason, when
    // the file could not be written: the step is still known to this run.
    bool record(const std::string &unit, const Regressive &countdown, Step step, long long now,
                std::string *error);
    const std::string &path() const { return m_path; }

private:
    struct Entry
    {
        std::string unit;
        int cause = 0;
        long long started = 0;
        Step step = Step::None;
        long long commandAt = 0;
    };

    const Entry *find(const std::string &unit, const Regressive &countdown) const;
    bool read(const std::string &path, long long now, std::string *error);
    bool save(std::string *error) const;

    std::string m_path;
    std::string m_earlierPath;
    std::vector<Entry> m_entries;
};

} // namespace kestravon
