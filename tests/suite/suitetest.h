#pragma once

// The suite as users run it: installed with cmake --install from this build into a temporary
// installation, its shipped settings files edited for the test's own ports, and every program
// started from there with real peers: a UPS simulated on a pseudo-terminal beside the emulated
// unit of emu.cfg, a Mosquitto broker, an SMTP server, power commands that only record their
// calls, the session user's graphical session and a desktop of its own with a tray host.

#include "chaintest.h"

#include "tests/dormex/dormextest.h"
#include "tests/trevique/desktop.h"
#include "tests/zephrun/mosquittobroker.h"

#include "smtptestserver.h"
#include "upssimulator.h"

#include <qel/jsonobject.h>

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace suitetest {

// Installs this build into dir with cmake --install; empty when that worked, else what cmake
// said.
std::string installBuild(const std::string &dir);

// The emulated unit of the shipped emu.cfg (emu1).
constexpr const char EmulatedUnit[] = "0000000200";

// Outputs of the suite watched at once after an edge, each with its deadline from the edge.
class Outputs
{
public:
    void add(const std::string &name, int deadlineMs, std::function<bool()> holds);
    // Looks at the outputs that do not hold yet every 100 ms, until all hold or the longest
    // deadline passed; expects each to have held within its own. Prints each delay, and
    // forgets the outputs.
    void expectWithinDeadlines(const std::string &edge);

private:
    struct Output
    {
        std::string name;
        int deadlineMs;
        std::function<bool()> holds;
        long seenMs;
    };
    std::vector<Output> m_outputs;
};

class Suite
{
public:
    Suite();
    ~Suite();
    Suite(const Suite &) = delete;
    Suite &operator=(const Suite &) = delete;

    // Installs the suite and starts the peers; false with the reason in error().
    bool install();
    // Starts corvane and waits until it serves both units, connected; then the simulated
    // unit's id is known.
    bool startService();
    // Starts an installed client program: "pellium", "dormex", "zephrun" or "trevique" (on the
    // desktop, as its user's program).
    void startProgram(const std::string &name);
    // Sends SIGTERM to every program started; the exit code of each (128 + signal for one
    // killed, -1 for one that did not end within the time).
    std::map<std::string, int> stopPrograms();
    const std::string &error() const { return m_error; }

    // A key of every group of an installed settings file set to the value; false when the
    // file has no such key.
    bool setSetting(const std::string &file, const std::string &key, const std::string &value);
    // The emulated unit: "flag.*" and "var.*" keys of emu.cfg set as given.
    void setEmulated(const std::map<std::string, std::string> &values);
    // The simulated unit: bytes written into its memory at the address ("poke" of upssim.py).
    bool pokeSimulated(unsigned address, const std::string &hexBytes);
    int peekSimulated(unsigned address);

    webtest::WebReply get(const std::string &path) const;
    webtest::WebReply send(const std::string &method, const std::string &path,
                           const std::string &body) const;
    // The unit's record as the interface answers it; empty when it does not.
    qel::JsonObject unit(const std::string &id) const;
    // A file of the installation's log folder.
    std::string log(const std::string &name) const;
    // The same without the time, level and logger in front of each line, so that a text of
    // several lines reads as it was logged.
    std::string logText(const std::string &name) const;

    corvanetest::TestInstallation installation;
    int port = 0;
    std::string simulatedUnit;
    zephruntest::MosquittoBroker broker;
    smtptest::SmtpTestServer smtp;
    desktop::Display display;
    dormextest::SessionUser session;
    std::unique_ptr<dormextest::PowerRecorder> power;

private:
    desktop::Environment environment() const;
    bool fail(const std::string &text);

    std::unique_ptr<UpsSimulator> m_simulator;
    QTemporaryDir m_home;
    std::string m_emu;
    std::string m_sessionRoot;
    std::map<std::string, desktop::Child> m_programs;
    std::string m_error;
};

} // namespace suitetest
