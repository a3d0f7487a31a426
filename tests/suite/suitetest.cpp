/*
 * Installs the build into a test folder, runs its programs there against simulated units, a local
 * broker, a mail server and a virtual display, and lets a test change the units and read the
 * results back. install() comes first, since it creates what environment() hands to each program;
 * startService() then settles the port that the HTTP calls use, and the clients follow. Service
 * and clients share one map of children, which stopPrograms() empties. Unit changes go through
 * emu.cfg or the simulator's commands, and results return over HTTP or from the log files. Outputs
 * times a group of such results against one common start.
 */
#include "suitetest.h"

#include "librarytest.h"

#include "tests/qel/net/nettestsupport.h"
#include "tests/support/waitfor.h"

#include <qel/jsonarray.h>
#include <qel/system.h>

#include <QProcess>
#include <QRegularExpression>

#include <chrono>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace suitetest {

namespace {

// Starting corvane with the agent, the device library and the identification of the serial
// unit, which tries the framings in turn.
constexpr int ServiceStartMs = 45000;

} // namespace

// The condition is only stored here and runs in expectWithinDeadlines(), so whatever it captures
// by reference must live until then. The -1 stands for not seen yet.
void Outputs::add(const std::string &name, int deadlineMs, std::function<bool()> holds)
{
    m_outputs.push_back({ name, deadlineMs, std::move(holds), -1 });
}

// Polls all outputs together until each has held once or the longest deadline is over. With
// deadlines of 12000 and 24000 ms, an output of the first kind that shows at 13000 is still
// noticed and fails with its real time, while one that never shows fails as "not within".
void Outputs::expectWithinDeadlines(const std::string &edge)
{
    int longest = 0;
    for (const Output &output : m_outputs)
        longest = std::max(longest, output.deadlineMs);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Taken before the conditions are asked, so the time a slow check needs is not added to
        // the output's.
        const long elapsed = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
        bool all = true;
        for (Output &output : m_outputs) {
            // The first sighting is kept and the condition not asked again, so a state that has
            // passed by the next round still counts.
            if (output.seenMs < 0 && output.holds())
                output.seenMs = elapsed;
            all = all && output.seenMs >= 0;
        }
        if (all || elapsed > longest)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const Output &output : m_outputs) {
        if (output.seenMs < 0) {
            ADD_FAILURE() << edge << ": " << output.name << " not within " << output.deadlineMs
                          << " ms";
            continue;
        }
        EXPECT_LE(output.seenMs, output.deadlineMs) << edge << ": " << output.name;
        std::cout << edge << ": " << output.name << " after " << output.seenMs << " ms\n";
    }
    // Emptied so that the same object can collect the outputs of another edge.
    m_outputs.clear();
}

Suite::Suite() = default;

// The programs end here, while the broker, the simulator and the folders they use still exist:
// members are destroyed only after this body. After an earlier stopPrograms() the map is empty and
// nothing happens.
Suite::~Suite()
{
    stopPrograms();
}

bool Suite::fail(const std::string &text)
{
    m_error = text;
    return false;
}

// Returns an empty string on success, otherwise the exit code with cmake's output. The channels
// are merged so that errors stand among the messages they belong to.
std::string installBuild(const std::string &dir)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(CMAKE_COMMAND, { "--install", BUILD_DIR, "--prefix", QString::fromStdString(dir) });
    if (!cmake.waitForFinished(60000) || cmake.exitStatus() != QProcess::NormalExit
        || cmake.exitCode() != 0)
        return "exit " + std::to_string(cmake.exitCode()) + ": " + cmake.readAll().toStdString();
    return std::string();
}

// Stops at the first step that fails and leaves the reason in error(). The settings are edited
// last because they need the installed files and the port of the started broker.
bool Suite::install()
{
    if (!display.isValid())
        return fail("Xvfb did not start");
    if (!m_home.isValid() || !session.isValid())
        return fail("no temporary folder");
    const std::string failed = installBuild(installation.dir());
    if (!failed.empty())
        return fail("cmake --install failed: " + failed);

    // The emulated unit of the sources, which an installation made without it lacks.
    m_emu = installation.readFile(EMU_CFG);
    installation.writeFile("emu.cfg", m_emu);
    // The simulated unit on a link that stands for a built-in serial port.
    m_simulator = std::make_unique<UpsSimulator>(librarytest::sampleUnitArguments());
    if (m_simulator->path().empty())
        return fail("the UPS simulator did not start");
    if (::symlink(m_simulator->path().c_str(), (installation.base() + "/ttyUPS").c_str()) != 0)
        return fail("no link to the simulator's pty");

    if (!broker.start())
        return fail("mosquitto: " + broker.error());
    if (!smtp.start({}))
        return fail("SMTP server: " + smtp.error());
    power = std::make_unique<dormextest::PowerRecorder>(
        installation.base() + "/power/",
        [this](const std::string &text) { return installation.addMachineSettings(text); });
    if (!power->isValid())
        return fail("no power recorder");
    m_sessionRoot = session.writeLogindState(display.name());
    if (m_sessionRoot.empty())
        return fail("no session state");
    display.startTray();

    // The shipped settings with this test's ports, the serial ports probed (only the link is
    // listed) and every log at TRACE, which the test reads.
    bool edited = setSetting("telvo.cfg", "rs232.enable", "1");
    for (const char *key : { "devicetelvo.level", "devicemanager.level" })
        edited = edited && setSetting("telvo.cfg", key, "TRACE");
    edited = edited && setSetting("client.cfg", "web.host", "127.0.0.1")
        && setSetting("client.cfg", "mqtt.brokerHost", "127.0.0.1")
        && setSetting("client.cfg", "mqtt.brokerPort", std::to_string(broker.port()));
    for (const char *program : { "telvoclient", "pellium", "trevique", "dormex", "zephrun" })
        edited = edited && setSetting("client.cfg", std::string(program) + ".level", "TRACE");
    if (!edited)
        return fail("the installed settings files lack a key");
    return true;
}

// Makes up to three attempts, each with a port of its own written to both settings files before
// corvane starts. Success means that exactly two units are listed and both are connected;
// simulatedUnit is filled on the way.
bool Suite::startService()
{
    // Another test may take the free port before corvane binds it: then another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The callback starts nothing: only the number is wanted, as corvane can start only once
        // the files hold it.
        port = nettest::startOnFreePort([](int) {});
        for (const char *key : { "tcp.port", "udp.port" })
            setSetting("telvo.cfg", key, std::to_string(port));
        setSetting("client.cfg", "web.port", std::to_string(port));
        desktop::Child &corvane = m_programs["corvane"]
            = desktop::Child({ installation.dir() + "corvane" }, environment());
        bool served = false;
        testsupport::waitFor(
            [&] {
                // Tests whether there is an exit code, not its value, so an exit with 0 ends the
                // wait too; served then stays false.
                if (corvane.wait(0))
                    return true;
                if (nettest::refusesConnections(port))
                    return false;
                const qel::JsonArray devices
                    = get("/mon/1.1/device").json().value("devices").toArray();
                int connected = 0;
                for (int i = 0; i < devices.size(); ++i) {
                    const std::string id = devices.at(i).toObject().value("id").toString();
                    if (id != EmulatedUnit)
                        simulatedUnit = id;
                    // Adds 0 or 1 for each unit: with two listed and one connected the sum is 1,
                    // and the polling goes on.
                    connected += unit(id).value("status").toObject().value("connected").toBool();
                }
                served = devices.size() == 2 && connected == 2;
                return served;
            },
            ServiceStartMs);
        if (served)
            return true;
        // Exit code 1: it could not listen.
        if (corvane.wait(0) != 1)
            break;
    }
    return fail("corvane does not serve both units, connected, within "
                + std::to_string(ServiceStartMs / 1000) + " s:\n" + log("corvane.log"));
}

void Suite::startProgram(const std::string &name)
{
    desktop::Environment env = environment();
    if (name == "trevique") {
        const desktop::Environment desk = desktop::session(display, m_home.path().toStdString());
        env.insert(env.end(), desk.begin(), desk.end());
    }
    m_programs[name] = desktop::Child({ installation.dir() + name }, env);
}

// Gives each program's exit code, or -1 for one still running 15 s into its wait. The first pass
// takes everything but corvane, the second corvane alone.
std::map<std::string, int> Suite::stopPrograms()
{
    std::map<std::string, int> codes;
    // The clients first: they leave the network service as it runs.
    for (const bool service : { false, true }) {
        // All programs of a pass are signalled before the first wait, so they shut down side by
        // side.
        for (auto &[name, program] : m_programs) {
            if ((name == "corvane") == service)
                ::kill(program.pid(), SIGTERM);
        }
        for (auto &[name, program] : m_programs) {
            if ((name == "corvane") != service)
                continue;
            const std::optional<int> code = program.wait(15000);
            codes[name] = code ? *code : -1;
            program.stop();
        }
    }
    m_programs.clear();
    return codes;
}

// Needs a completed install(): power is null before it, and the session root is empty.
desktop::Environment Suite::environment() const
{
    desktop::Environment env;
    const QProcessEnvironment system = installation.environment();
    for (const QString &name : system.keys())
        env.emplace_back(name.toStdString(), system.value(name).toStdString());
    env.emplace_back(qel::SerialPortList::ExtraPortsVariable, installation.base() + "/ttyUPS");
    // The power commands' fallback (systemctl) is the recorder's.
    env.emplace_back("PATH", power->path());
    env.emplace_back(qel::System::SessionRootVariable, m_sessionRoot);
    return env;
}

// Changes the key in every section that has it, so one call sets web.host for all programs. The
// key must start its line, and its dots are taken literally. Returns false, with the file
// untouched, when no line matches.
bool Suite::setSetting(const std::string &file, const std::string &key, const std::string &value)
{
    QString text = QString::fromStdString(installation.readFile(file));
    const QRegularExpression line(
        "(^|\\n)" + QRegularExpression::escape(QString::fromStdString(key)) + "=[^\\n]*");
    if (!text.contains(line))
        return false;
    // The \1 puts back the line break the match took. The value goes through the same
    // substitution, so a backslash followed by a digit in it would be read as a group.
    text.replace(line, "\\1" + QString::fromStdString(key + "=" + value));
    installation.writeFile(file, text.toStdString());
    return true;
}

// Edits the copy in memory and writes it once, so values changed together reach the file in the
// same write. A missing key ends the function before the write.
void Suite::setEmulated(const std::map<std::string, std::string> &values)
{
    for (const auto &[key, value] : values) {
        const std::string start = "\n" + key + "=";
        const size_t at = m_emu.find(start);
        ASSERT_NE(at, std::string::npos) << key;
        // For a last line without a newline this is npos, and replace() then stops at the end of
        // the text.
        const size_t end = m_emu.find('\n', at + start.size());
        m_emu.replace(at + start.size(), end - at - start.size(), value);
    }
    installation.writeFile("emu.cfg", m_emu);
}

// Address 0x82 with "08FD" becomes "poke 82 08FD". The whole command has to fit in 63 characters.
bool Suite::pokeSimulated(unsigned address, const std::string &hexBytes)
{
    char line[64];
    std::snprintf(line, sizeof line, "poke %X %s", address, hexBytes.c_str());
    return m_simulator->command(line) == "ok";
}

int Suite::peekSimulated(unsigned address)
{
    return librarytest::peek(*m_simulator, int(address));
}

webtest::WebReply Suite::get(const std::string &path) const
{
    return webtest::WebClient(port).get(path);
}

webtest::WebReply Suite::send(const std::string &method, const std::string &path,
                              const std::string &body) const
{
    return webtest::WebClient(port).send(method, path, body);
}

// Asks the service anew on each call, so values that must belong together should come from one
// returned object.
qel::JsonObject Suite::unit(const std::string &id) const
{
    return get("/mon/1.1/device/" + id).json().value("device").toObject();
}

std::string Suite::log(const std::string &name) const
{
    return installation.readFile("log/" + name);
}

// Cuts the bracketed prefix from each line that has it, so a message logged over several lines can
// be searched as one text with its line breaks.
std::string Suite::logText(const std::string &name) const
{
    static const QRegularExpression prefix("^\\[[^]]*\\] \\[[A-Z]+\\] \\{[^}]*\\} ",
                                           QRegularExpression::MultilineOption);
    return QString::fromStdString(log(name)).remove(prefix).toStdString();
}

} // namespace suitetest
