// The files an installation starts with: complete settings files at their defaults but for the
// logs, which record warnings and errors, and a catalogue whose family the device library can
// read, evaluate and command.

#include "configtest.h"

#include "model/clientconfig.h"
#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/installdir.h"
#include "model/telvoconfig.h"
#include "qel/file.h"
#include "qel/logger.h"
#include "qel/settings.h"
#include "qel/system.h"

#include <QRegularExpression>
#include <QScriptEngine>
#include <QScriptSyntaxCheckResult>
#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The macro must be a string literal, since the slash is joined to it at compile time; file names
// are then appended directly.
const std::string dataDir = KESTRAVON_DATA_DIR "/";
const int family = 5;
const int model = 1;

class ShippedFiles : public configtest::InstallDirTest
{
};

// Reads both shipped files through the library and compares them, as text, with
// default-constructed configurations in which just the intended differences are set.
TEST_F(ShippedFiles, SettingsFilesHoldEveryKeyAtItsDefaultButTheLogLevels)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    copyFile(dataDir + "telvo.cfg", "telvo.cfg");
    copyFile(dataDir + "client.cfg", "client.cfg");

    void *handle = lib->openTelvoConfig();
    kestravon::TelvoConfig telvo;
    // Set away from the expected value before the read, so that the comparison below shows whether
    // the library really filled the structure. The broker port of the client serves the same
    // purpose.
    telvo.general.telvoEnable = false;
    EXPECT_EQ(lib->getTelvoConfig(handle, &telvo), 1);
    lib->closeTelvoConfig(handle);
    kestravon::TelvoConfig shipped;
    shipped.logger.devicetelvoLevel = qel::Logger::Warning;
    shipped.logger.devicemanagerLevel = qel::Logger::Warning;
    shipped.logger.serialhidLevel = qel::Logger::Warning;
    EXPECT_EQ(telvo.toString(), shipped.toString());
    EXPECT_EQ(telvo.server.accessToken, "");

    handle = lib->openClientConfig();
    kestravon::ClientConfig client;
    client.zephrun.mqtt.brokerPort = 1;
    EXPECT_EQ(lib->getClientConfig(handle, &client), 1);
    lib->closeClientConfig(handle);
    kestravon::ClientConfig shippedClient;
    // The list holds pointers to the members, so the assignment changes shippedClient itself and
    // not copies of its levels.
    for (int *level : { &shippedClient.logger.telvoclientLevel, &shippedClient.logger.pelliumLevel,
                        &shippedClient.logger.treviqueLevel, &shippedClient.logger.dormexLevel,
                        &shippedClient.logger.zephrunLevel })
        *level = qel::Logger::Warning;
    // The services' own address, so no client goes on to an IPv6 one it does not listen on.
    for (std::string *host : { &shippedClient.pellium.webHost, &shippedClient.trevique.webHost,
                               &shippedClient.dormex.webHost, &shippedClient.zephrun.webHost })
        *host = "127.0.0.1";
    kestravon::ZephrunMqttConfig shippedBroker;
    shippedBroker.brokerHost = "127.0.0.1";
    // The broker settings are compared through their own toString, joined to that of the client,
    // so one comparison covers both parts.
    EXPECT_EQ(client.toString() + client.zephrun.mqtt.toString(),
              shippedClient.toString() + shippedBroker.toString());
    EXPECT_FALSE(client.zephrun.mqtt.commandsEnable);
    EXPECT_EQ(client.zephrun.mqtt.password, "");
    EXPECT_FALSE(client.dormex.remoteCommands);

    // The secrets have a file of their own, with every one of them; client.cfg holds none.
    for (const auto &[file, holds] :
         { std::pair<std::string, bool>("client.cfg", false), { "client.secrets", true } }) {
        // Opened straight from the data directory and without the configuration library, because
        // the question is whether a key is written in the file, not what value a reader ends up
        // with.
        qel::Settings settings;
        settings.openFile(dataDir + file, "UTF-8");
        for (const char *key : { "pellium/web.token", "trevique/web.token", "dormex/web.token",
                                 "zephrun/web.token", "zephrun.mqtt/mqtt.password" }) {
            // The fallback "absent" tells a missing key from one that is there with an empty
            // value: an empty string differs from "absent" and counts as present.
            const bool present
                = settings.value(key, qel::Variant("absent")).toStdString() != "absent";
            EXPECT_EQ(present, holds) << file << " " << key;
        }
        settings.close();
    }
}

// The sample of the machine settings file changes nothing as it stands; with its settings
// uncommented it holds the installation path and the default power commands.
TEST_F(ShippedFiles, RegistrySampleIsInactiveUntilUncommented)
{
    // The file that stands for this registry key; the sample is written to it below, and both
    // getInstallDir and openRegistry are expected to pick it up.
    const std::string key
        = qel::Settings::registryFileName("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
    QFile sample(QString::fromStdString(dataDir + "Tavrell.ini.sample"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(sample.readAll());
    // Replaces the whole file on each call. The QFile closes when the lambda ends, so the content
    // is on disk before the next read. A failed ASSERT leaves the lambda only, not the test.
    const auto install = [&](const QString &content) {
        QFile file(QString::fromStdString(key));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.toUtf8());
    };
    const std::vector<std::pair<const char *, const char *>> settings = {
        { "KESTRAVON/PATH", "/opt/kestravon/" },
        { "POWER/POWEROFF", "systemctl poweroff -i" },
        { "POWER/REBOOT", "systemctl reboot -i" },
        { "POWER/HIBERNATE", "systemctl hibernate" },
    };

    install(text);
    // With the path still commented out, the directory of the running test program is the expected
    // answer.
    EXPECT_EQ(kestravon::getInstallDir(), qel::File::directory(qel::System::executableFilename()));
    {
        // The block ends the life of this Settings object before the file is rewritten; the second
        // check opens a new one.
        qel::Settings registry;
        registry.openRegistry("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
        for (const auto &setting : settings)
            EXPECT_EQ(registry.value(setting.first, "absent").toStdString(), "absent")
                << setting.first;
    }

    // Uncomments just the lines where the semicolon is followed directly by capitals and an equals
    // sign: ";PATH=x" becomes "PATH=x", while "; some text" stays a comment. The multiline option
    // lets ^ match at each line start, and the copy is needed because replace works in place.
    install(QString(text).replace(
        QRegularExpression("^;([A-Z]+=)", QRegularExpression::MultilineOption), "\\1"));
    EXPECT_EQ(kestravon::getInstallDir(), "/opt/kestravon/");
    qel::Settings registry;
    registry.openRegistry("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
    for (const auto &setting : settings)
        EXPECT_EQ(registry.value(setting.first, "absent").toStdString(), setting.second)
            << setting.first;
}

// What the device library does with a model description each cycle: consts, then aliases
// over the memory image, then three passes over the vars and flags.
class Evaluation
{
public:
    // Does all the work on construction; afterwards the caller reads vars, flags and errors. The
    // memory maps an address to its byte.
    Evaluation(const kestravon::DeviceConfig &config, const std::map<std::uint32_t, int> &memory)
    {
        QScriptValue global = m_engine.globalObject();
        for (const auto &c : config.consts)
            global.setProperty(QString::fromStdString(c.first),
                               QString::fromStdString(c.second.value).toDouble());
        for (const auto &a : config.aliases) {
            const auto found = memory.find(a.second.addr);
            // An address the image lacks reads as 0, so a test need only supply the bytes it cares
            // about.
            const int byte = found == memory.end() ? 0 : found->second;
            // The cast turns a negative bit number into a very large one, so a single comparison
            // sorts out both cases. Bits 0 to 7 pick one bit, for example bit 6 of 0x40 gives 1;
            // any other number yields the whole byte.
            const unsigned bit = unsigned(a.second.bit);
            global.setProperty(QString::fromStdString(a.first),
                               bit <= 7 ? (byte >> bit) & 1 : byte);
        }
        // A formula may use a name that is computed later in the same pass. If a needs b and b
        // needs c, in that order, the first pass settles c, the second b and the third a. A longer
        // chain of such forward references would need more passes.
        for (int pass = 0; pass < 3; ++pass) {
            for (const auto &v : config.vars) {
                const QScriptValue result = run(v.second.value, pass == 2);
                // A formula that fails gives an error object, which becomes NaN here and true for
                // a flag. The name is defined from then on, so a later pass can replace the value.
                vars[v.first] = result.toNumber();
                global.setProperty(QString::fromStdString(v.first), result.toNumber());
            }
            for (const auto &f : config.flags) {
                const QScriptValue result = run(f.second.value, pass == 2);
                flags[f.first] = result.toBool();
                global.setProperty(QString::fromStdString(f.first), result.toBool());
            }
        }
    }

    std::map<std::string, double> vars;
    std::map<std::string, bool> flags;
    // Filled from the last pass only, as failures in the earlier ones may come from names not yet
    // defined.
    std::vector<std::string> errors;

private:
    // Evaluates one formula against the globals set so far. For a failed formula the result is the
    // exception itself, whose text goes into errors when last is set.
    QScriptValue run(const std::string &formula, bool last)
    {
        const QScriptValue result = m_engine.evaluate(QString::fromLatin1(formula.c_str()));
        if (m_engine.hasUncaughtException()) {
            if (last)
                errors.push_back(formula + ": " + result.toString().toStdString());
            // Cleared so that the next formula starts without a pending exception.
            m_engine.clearExceptions();
        }
        return result;
    }

    // Globals persist between formulas, which is what lets them refer to each other. Each
    // Evaluation has its own engine, so no value passes from one test case to another.
    QScriptEngine m_engine;
};

// Opens the shipped catalogue for each test and loads one model into m_config. The handle stays
// open during the test, so that a test can read further parts, such as the detection settings or
// the family defaults.
class ShippedCatalogue : public configtest::InstallDirTest
{
protected:
    void SetUp() override
    {
        configtest::InstallDirTest::SetUp();
        const configtest::ConfigLibrary *lib = configtest::ConfigLibrary::get();
        // A fatal failure here skips the test body, but TearDown still runs, which is why that one
        // checks the handle.
        ASSERT_NE(lib, nullptr);
        copyFile(dataDir + "devices.xml", "devices.xml");
        m_handle = lib->openDevicesConfig();
        ASSERT_NE(m_handle, nullptr);
        ASSERT_EQ(lib->getDeviceConfig(m_handle, family, model, &m_config), 1);
    }

    void TearDown() override
    {
        if (m_handle)
            configtest::ConfigLibrary::get()->closeDevicesConfig(m_handle);
        // The base class is torn down last, after the catalogue has been closed, in the reverse
        // order of SetUp.
        configtest::InstallDirTest::TearDown();
    }

    void *m_handle = nullptr;
    kestravon::DeviceConfig m_config;
};

TEST_F(ShippedCatalogue, PortsToProbe)
{
    kestravon::DetectionConfig detection;
    ASSERT_EQ(configtest::ConfigLibrary::get()->getDetectionConfig(m_handle, &detection), 1);
    EXPECT_EQ(detection.hid.size(), 1u);
    EXPECT_EQ(detection.cdc.size(), 1u);
    // Must be an ASSERT, because front() on an empty container is undefined.
    ASSERT_FALSE(detection.serial.empty());
    // The serial defaults of the line settings come first.
    EXPECT_EQ(detection.serial.front().toString(), kestravon::DetectionConfigSer().toString());
}

TEST_F(ShippedCatalogue, FamilyAndModel)
{
    EXPECT_EQ(m_config.family, family);
    EXPECT_EQ(m_config.model, model);
    EXPECT_EQ(m_config.name, "Orvane 1200");
    EXPECT_EQ(m_config.consts.at("C_NOMINAL_POUT").value, "720");

    kestravon::DeviceConfig defaults;
    // Model -1 asks for the values of the family without those of a model. The nominal power shows
    // the difference: 480 for the family, 720 once the model overrides it, while the capabilities
    // are the same for both.
    ASSERT_EQ(configtest::ConfigLibrary::get()->getDeviceConfig(m_handle, family, -1, &defaults),
              1);
    EXPECT_EQ(defaults.name, "Orvane");
    EXPECT_EQ(defaults.consts.at("C_NOMINAL_POUT").value, "480");
    EXPECT_EQ(defaults.caps.toString(), m_config.caps.toString());

    // Every range can be read in one request of the protocol.
    ASSERT_FALSE(m_config.ranges.empty());
    for (const kestravon::DeviceRange &range : m_config.ranges) {
        EXPECT_GT(range.size, 0u);
        EXPECT_LE(range.size, 250u);
    }
    // Every alias lies in a range the device library reads.
    for (const auto &alias : m_config.aliases) {
        bool inRange = false;
        // The end of a range is exclusive: a start of 0x80 and a size of 16 cover 0x80 to 0x8F.
        for (const kestravon::DeviceRange &range : m_config.ranges)
            inRange
                |= alias.second.addr >= range.start && alias.second.addr < range.start + range.size;
        EXPECT_TRUE(inRange) << alias.first;
    }
}

// Works in two steps: the syntax check finds malformed formulas and names the entry, then a full
// evaluation finds those that parse but fail when run, such as one using an undefined name.
TEST_F(ShippedCatalogue, FormulasAreValidScripts)
{
    for (const auto *pairs : { &m_config.vars, &m_config.flags }) {
        for (const auto &entry : *pairs) {
            const QScriptSyntaxCheckResult check
                = QScriptEngine::checkSyntax(QString::fromStdString(entry.second.value));
            EXPECT_EQ(check.state(), QScriptSyntaxCheckResult::Valid)
                << entry.first << ": " << check.errorMessage().toStdString();
        }
    }
    const Evaluation evaluation(m_config, configtest::sampleOnLine());
    // The streamed message is evaluated only if the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(evaluation.errors.empty()) << evaluation.errors.front();
}

TEST_F(ShippedCatalogue, ReadingsOnLinePower)
{
    // Here the numbers computed from the sample image are checked by name; a variable missing from
    // the table goes unnoticed, whereas the flags are compared as a complete set.
    const Evaluation e(m_config, configtest::sampleOnLine());
    const std::map<std::string, double> expected = {
        { "model", 1 },           { "version", 1.2 },        { "vInput", 230.1 },
        { "vOutput", 230.0 },     { "iOutput", 2.5 },        { "pOutput", 360 },
        { "fOutput", 50.0 },      { "vBattery", 27.3 },      { "cBattery", 95 },
        { "temperature", 31 },    { "icBattery", 1 },        { "lineSense", 41 },
        { "shutdownTimer", -1 },  { "wakeupTimer", -1 },     { "nightoffTimer", 16 },
        { "nominalVInput", 230 }, { "nominalVOutput", 230 }, { "nominalPOutput", 720 },
        { "nominalFOutput", 50 }, { "nominalVBattery", 24 }, { "ledRed", 10 },
        { "ledGreen", 20 },       { "ledBlue", 30 },         { "random", 0 },
        { "tPowerLo", 5 },        { "pPowerLo", 40 },
    };
    for (const auto &v : expected) {
        // Stops with the name of the missing variable before at() would throw.
        ASSERT_TRUE(e.vars.count(v.first)) << v.first;
        // The tolerance absorbs rounding in values such as 230.1, and a NaN from a failed formula
        // does not pass.
        EXPECT_NEAR(e.vars.at(v.first), v.second, 1e-6) << v.first;
    }
    std::set<std::string> set;
    for (const auto &f : e.flags) {
        if (f.second)
            set.insert(f.first);
    }
    EXPECT_EQ(set, (std::set<std::string> { "syncInput", "maxBattery" }));
}

TEST_F(ShippedCatalogue, StatusAndFailureFlags)
{
    // One status byte placed at an address, with the exact set of flags it must raise; a flag too
    // many fails just like one missing.
    struct Case
    {
        std::uint32_t address;
        int byte;
        std::set<std::string> flags;
    };
    // The three bytes for 0x90 share no bit and together make 0xFF, so each bit is covered once:
    // 0x01 has one, 0x12 two and 0xEC five, matching the number of flags listed. 0xBF leaves out
    // bit 6 and 0x7D bit 1, the two behind syncInput and maxBattery.
    const Case cases[] = {
        { 0x90, 0x01, { "opBattery" } },
        { 0x90, 0x12, { "opStandBy", "opStartup" } },
        { 0x90,
          0xEC,
          { "opCheckup", "opWarning", "shutdownTimerActive", "remoteControlActive",
            "noCalibrated" } },
        { 0x91,
          0xBF,
          { "noVInput", "loVInput", "hiVInput", "loFInput", "hiFInput", "noSyncInput",
            "noiseInput" } },
        { 0x92,
          0x7D,
          { "loBattery", "noBattery", "oldBattery", "moreBattery", "lessBattery", "hiPOutput" } },
        { 0x93,
          0xFF,
          { "maxBattery", "syncInput", "failOvertemp", "failInternal", "failOverload",
            "failShortcircuit", "failInverter", "failFan", "failTiristor", "failEndBattery" } },
        { 0x94,
          0x0F,
          { "maxBattery", "syncInput", "failLoVInput", "failAbnormalVOutput", "failHiPOutput",
            "failAbnormalVBattery" } },
    };
    for (const Case &c : cases) {
        std::map<std::uint32_t, int> memory = configtest::sampleOnLine();
        // The sample raises syncInput and maxBattery through these bytes. They are cleared before
        // the case's own byte is stored, since that byte may belong to one of the same addresses.
        memory[0x91] = 0;
        memory[0x92] = 0;
        memory[c.address] = c.byte;
        // Cases at 0x93 and 0x94 run with the normal state restored, bit 6 of 0x91 and bit 1 of
        // 0x92, and therefore list syncInput and maxBattery next to their failures.
        if (c.address >= 0x93) {
            memory[0x91] = 0x40;
            memory[0x92] = 0x02;
        }
        const Evaluation e(m_config, memory);
        std::set<std::string> set;
        for (const auto &f : e.flags) {
            if (f.second)
                set.insert(f.first);
        }
        // The hex format stays in force for both numbers, so a failure reads like 90=12.
        EXPECT_EQ(set, c.flags) << std::hex << c.address << "=" << c.byte;
    }

    // On battery below the catalogue's low charge the battery counts as low.
    std::map<std::uint32_t, int> memory = configtest::sampleOnLine();
    memory[0x90] = 0x01;
    // The same charge of 10 is tried on battery and then on line; only the first may raise
    // loBattery. The flag thus has two sources, this rule and the status byte at 0x92 tested
    // above.
    memory[0x8D] = 10;
    EXPECT_TRUE(Evaluation(m_config, memory).flags.at("loBattery"));
    memory[0x90] = 0x00;
    EXPECT_FALSE(Evaluation(m_config, memory).flags.at("loBattery"));
}

TEST_F(ShippedCatalogue, LineSensitivityCodes)
{
    // The codes the device library turns back into the levels 0 to 4.
    const int codes[] = { 63, 55, 41, 33, 25, 12 };
    for (int level = 0; level < 6; ++level) {
        std::map<std::uint32_t, int> memory = configtest::sampleOnLine();
        // The raw level is stored in the image and the formula must turn it into the code at that
        // index: level 2 gives 41, the value also expected in the readings on line power.
        memory[0xC9] = level;
        EXPECT_EQ(Evaluation(m_config, memory).vars.at("lineSense"), codes[level]) << level;
    }
}

// Every command of the device library has its action, allowed by the family's capabilities,
// writing only aliases of the model and using only the command's parameters.
TEST_F(ShippedCatalogue, ActionsForEveryCommand)
{
    // The parameters are those an action may use; one that is listed but not used is no failure.
    struct Command
    {
        const char *action;
        bool capable;
        std::set<std::string> parameters;
    };
    const kestravon::DeviceCapabilities &caps = m_config.caps;
    const Command commands[] = {
        { "shutdown", caps.hasManualShutdown, { "counter", "notmanual" } },
        { "standby", caps.hasStandBy, { "counter", "notmanual" } },
        { "nightOff", caps.hasNightOff, { "counter" } },
        { "wakeUp", caps.hasWakeUp, { "counter", "novin" } },
        { "fullDischarge", caps.hasSetDischargeBattery, {} },
        { "cancelDischarge", caps.hasSetDischargeBattery, {} },
        { "changeAutonomy", caps.hasChangeAutonomy, { "expand" } },
        { "powerLookOn", caps.hasPowerLook, { "counter" } },
        { "powerLookOff", caps.hasPowerLook, {} },
        { "kestravonOn", true, {} },
        { "kestravonOff", true, {} },
        { "setIcBattery", caps.hasSetICBattery, { "value" } },
        { "setLineSens", caps.hasSetLineSens, { "value" } },
        { "changeColor", caps.hasRGBLed, { "red", "green", "blue", "random" } },
    };
    // Together with the lookup of each distinct name below, equal counts prove that the catalogue
    // has no further action. It does not stop the test, so the loop can still name a missing one.
    EXPECT_EQ(m_config.actions.size(), std::size(commands));
    for (const Command &command : commands) {
        EXPECT_TRUE(command.capable) << command.action;
        const auto found = m_config.actions.find(command.action);
        ASSERT_NE(found, m_config.actions.end()) << command.action;
        // Empty parts are kept by split, so an action ending in a semicolon yields an empty
        // statement and fails the check for an equals sign.
        const QStringList statements = QString::fromStdString(found->second.value).split(';');
        for (const QString &statement : statements) {
            const int equals = statement.indexOf('=');
            // Greater than 0 rejects both a statement without an equals sign, where indexOf gives
            // -1, and one with nothing before it.
            ASSERT_GT(equals, 0) << command.action << ": " << statement.toStdString();
            const std::string target = statement.left(equals).toStdString();
            // The target is not trimmed, so a space before the equals sign would make the name
            // unknown.
            EXPECT_EQ(m_config.aliases.count(target), 1u) << command.action << ": " << target;
            const QString source = statement.mid(equals + 1);
            // Visits each dollar sign in turn. In "$counter/256" the sign is at 0 and end stops at
            // the slash, 8, so the name is the 7 characters from 1, "counter". Anything but a
            // letter or digit ends a name, an underscore included.
            for (int at = source.indexOf('$'); at >= 0; at = source.indexOf('$', at + 1)) {
                int end = at + 1;
                while (end < source.size() && source.at(end).isLetterOrNumber())
                    ++end;
                const std::string parameter = source.mid(at + 1, end - at - 1).toStdString();
                EXPECT_EQ(command.parameters.count(parameter), 1u)
                    << command.action << ": $" << parameter;
            }
        }
    }
}

} // namespace
