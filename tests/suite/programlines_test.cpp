// What the client programs of an installation say on their own: at start what they talk to,
// at stop that they stopped, and, pointed at a port where nothing listens and a broker that is
// not there, one line on the standard error for each failure naming the address, the cause and
// the setting to change.

#include "chaintest.h"
#include "suitetest.h"
#include "tests/trevique/desktop.h"

#include "scriptedresponder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Counts lines, not hits: "x x", "y" and "x" on three lines give 2 for "x". A last line without a
// newline counts too, and empty text gives 0.
int linesWith(const std::string &text, const std::string &part)
{
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// Edits the text in place. The search goes on one character into the text just inserted, because
// the new value may begin with the old one: with port 44701, "web.port=44701" starts with
// "web.port=4470", and searching again from the same place would never end. For the same reason
// the new text must not hold the old one any later than at its start.
void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
        text.replace(at, from.size(), to);
}

} // namespace

// Points the installed settings at two dead ports, runs the four clients at once and gathers both
// their output streams until each has reported its failure or a minute is over. They are then
// ended, and the counts are taken over everything they wrote, so a repeated line fails the test as
// much as a lacking one.
TEST(ClientPrograms, SayWhatTheyTalkToAndWhyTheyCannot)
{
    corvanetest::TestInstallation installation;
    ASSERT_EQ(suitetest::installBuild(installation.dir()), "");

    // Two separate ports, so that the address in a line tells whether it is about the service or
    // the broker.
    const nettest::DeadPort service;
    const nettest::DeadPort broker;
    ASSERT_GT(service.port(), 0);
    ASSERT_GT(broker.port(), 0);
    std::string settings = installation.readFile("client.cfg");
    // A replacement that finds nothing changes nothing and says nothing, so the shipped value is
    // checked first.
    ASSERT_NE(settings.find("web.port=4470"), std::string::npos);
    replaceAll(settings, "web.host=localhost", "web.host=127.0.0.1");
    replaceAll(settings, "web.port=4470", "web.port=" + std::to_string(service.port()));
    replaceAll(settings, "mqtt.brokerHost=localhost", "mqtt.brokerHost=127.0.0.1");
    replaceAll(settings, "mqtt.brokerPort=1883",
               "mqtt.brokerPort=" + std::to_string(broker.port()));
    installation.writeFile("client.cfg", settings);

    desktop::Display display;
    ASSERT_TRUE(display.isValid());
    display.startTray();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string serviceAddress = "127.0.0.1:" + std::to_string(service.port());
    const std::string brokerAddress = "127.0.0.1:" + std::to_string(broker.port());

    // QProcess can be neither copied nor moved, hence the pointers. When an assertion leaves the
    // test early, the map goes and QProcess's destructor kills what still runs.
    std::map<std::string, std::unique_ptr<QProcess>> programs;
    for (const char *name : { "pellium", "dormex", "zephrun", "trevique" }) {
        QProcessEnvironment environment = installation.environment();
        if (std::string(name) == "trevique") {
            for (const auto &[key, value] : desktop::session(display, home.path().toStdString()))
                environment.insert(QString::fromStdString(key), QString::fromStdString(value));
        }
        auto program = std::make_unique<QProcess>();
        program->setProcessEnvironment(environment);
        program->start(QString::fromStdString(installation.dir() + name), QStringList());
        ASSERT_TRUE(program->waitForStarted(10000)) << name;
        programs[name] = std::move(program);
    }
    std::map<std::string, std::string> out;
    std::map<std::string, std::string> err;
    // Each says it once the client library has missed a few of its 3-second polls.
    const auto told = [&](const std::string &name) {
        // Only zephrun has the broker to report as well, so it has to name both addresses before
        // it counts as done.
        const std::string &text = err[name];
        return linesWith(text, serviceAddress) > 0
            && (name != "zephrun" || linesWith(text, brokerAddress) > 0);
    };
    // QProcess reads its pipes only when asked to.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Running out of time is no failure here: the loop just ends, and the counts below show which
    // line is lacking.
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (auto &[name, program] : programs) {
            // No event loop runs in this test, so this wait is what moves the pipes' data into
            // QProcess. A round takes up to 200 ms with four silent programs.
            program->waitForReadyRead(50);
            out[name] += program->readAllStandardOutput().toStdString();
            err[name] += program->readAllStandardError().toStdString();
            all = all && told(name);
        }
        if (all)
            break;
    }
    for (auto &[name, program] : programs) {
        program->terminate();
        EXPECT_TRUE(program->waitForFinished(15000)) << name;
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << name;
        // The stop message comes after the last round of the loop, so the pipes are read once more
        // when the program has ended.
        out[name] += program->readAllStandardOutput().toStdString();
        err[name] += program->readAllStandardError().toStdString();
    }

    for (const auto &[name, program] : programs) {
        SCOPED_TRACE(name);
        const std::string &said = out[name];
        EXPECT_EQ(linesWith(said, name + ": the network service at http://" + serviceAddress), 1)
            << said;
        EXPECT_EQ(linesWith(said, name + ": stopped"), 1) << said;
        // One line for the network service, however long it stays away.
        EXPECT_EQ(linesWith(err[name], serviceAddress), 1) << err[name];
        // Together with the count above, this proves that the only line naming the address is the
        // complete one, with cause and setting.
        EXPECT_EQ(linesWith(err[name],
                            name + ": connection refused at " + serviceAddress
                                + ": is corvane running? [" + name + "] web.port in client.cfg"),
                  1)
            << err[name];
    }
    EXPECT_EQ(linesWith(out["zephrun"], "zephrun: the MQTT broker at " + brokerAddress), 1)
        << out["zephrun"];
    EXPECT_EQ(linesWith(err["zephrun"], brokerAddress), 1) << err["zephrun"];
    EXPECT_EQ(linesWith(err["zephrun"],
                        "Error while reconnecting mqtt: connection refused at " + brokerAddress
                            + ": is the MQTT broker running? [zephrun.mqtt] mqtt.brokerHost and "
                              "mqtt.brokerPort in client.cfg"),
              1)
        << err["zephrun"];
    // In the program's own log too, not only in the client library's.
    const std::string pellium = installation.readFile("log/pellium.log");
    // Read after the programs have ended, when nothing more is added to the log.
    EXPECT_EQ(linesWith(pellium,
                        "[FATAL] {pellium} NotifyService: <onTimer> connection refused at "
                            + serviceAddress),
              1)
        << pellium;
}
