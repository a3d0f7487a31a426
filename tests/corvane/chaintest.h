#pragma once

#include "corvaneprocess.h"
#include "testinstallation.h"
#include "webtest.h"

#include <qel/jsonvalue.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvanetest {

// The whole chain on a temporary installation: corvane with the configuration library,
// monitoring agent and device library, and the emulated unit of the sources' emu.cfg (or that
// many copies of it: emu1, emu2 ..., ids 0000000200, 0000000300 ...). The
// programs and libraries are those of the build, or those of an installation folder (such as
// the one cmake --install makes) when one is given. The machine's serial ports are left alone:
// rs232.enable is off and the device library sees an empty sysfs tree.
//
// For tests of other deliverables against a real network service:
//     corvanetest::Chain chain;
//     ASSERT_TRUE(chain.start()) << chain.corvane->errors();
//     // http://127.0.0.1:<chain.port>/mon/1.1/device/<chain.unitId> answers from the unit
class Chain
{
public:
    explicit Chain(const std::string &installation = std::string(), int units = 1);

    // Starts corvane on a free port (monitoring on or off) and, with monitoring on, waits until
    // the agent lists every emulated unit; false when that did not happen within 60 s.
    bool start(bool monitoring = true);
    // Starts corvane again on the same port once the last one ended (stopped or killed), and
    // waits for the unit as start does.
    bool restart();

    // Serial ports the device library probes as the machine's own (':'-separated paths, such
    // as links to simulated units' pseudo-terminals), with rs232.enable on; before start.
    void setSerialPorts(const std::string &ports);

    // An emulated unit (0 for emu1): one of its "flag.*" switches set as given in emu.cfg.
    void setUnitFlag(const std::string &flag, bool on, int unit = 0);
    // Any key of its emu.cfg group ("var.cBattery", "flag.opBattery") set to the text.
    void setUnitValue(const std::string &key, const std::string &value, int unit = 0);
    // Keys of the unit in emu.cfg ("flag.opBattery", "fail.fan", "var.cBattery") set to these
    // values in one write, so that the agent sees them change together.
    void setUnit(const std::map<std::string, std::string> &values, int unit = 0);
    // Switches shutdown on for the unit (off by default), so that its countdowns run.
    bool enableShutdown();
    // The unit's shutdown settings as stored, with these members changed, posted whole.
    bool setShutdown(const std::map<std::string, qel::JsonValue> &values);

    webtest::WebReply get(const std::string &path) const;
    // The unit's record as the interface answers it, and its event codes in the log.
    qel::JsonObject unit() const;
    std::vector<int> events() const;
    // The agent's database.
    std::string database() const;

    TestInstallation install;
    // Log settings of telvo.cfg's "debug" section that start() writes, such as
    // "devicemanager.level" TRACE for the device library's lines about the unit's commands.
    std::map<std::string, std::string> debug;
    std::unique_ptr<CorvaneProcess> corvane;
    // Extra environment variables of corvane ("NAME=value"), taken at each start.
    QStringList environment;
    // The address corvane listens on, set before start ("0.0.0.0" for every address).
    std::string listenAddress = "127.0.0.1";
    int port = 0;
    std::string unitId; // the first unit's
    std::vector<std::string> unitIds; // in id order

private:
    bool waitForUnit();

    std::string m_program;
    std::string m_emu;
    bool m_serialPorts = false;
    int m_units = 1;
};

// Runs the SQL on a database with the sqlite3 program; its output.
std::string sqlite(const std::string &database, const std::string &sql);

} // namespace corvanetest
