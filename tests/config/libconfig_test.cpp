// The configuration library as every deliverable reaches it: the real libconfig.so loaded from
// the installation directory by its loader.

#include "configtest.h"
#include "settingsfiletext.h"

#include "bindings/libconfig.h"
#include "model/clientconfig.h"
#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/telvoconfig.h"
#include "qel/exception.h"

#include <functional>
#include <string>

namespace {

// Copies the built library into the installation directory, loads it through the loader class and
// drives its open, get and close methods as a program would. The library's result codes do not
// surface here: the loader turns a failure into an exception with the code -305 and a text, which
// failure() makes comparable. A settings file or catalogue has to be in place before its open
// call, and a get needs the open before it. Values are only sampled, as the point is the way
// through the loader. The full catalogue comes from this data directory.
const std::string dataDir = KESTRAVON_DATA_DIR "/";

// Each test gets its own loader with the library already loaded.
class LibConfigTest : public configtest::InstallDirTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the library is loaded and
        // unloaded within its lifetime.
        configtest::InstallDirTest::SetUp();
        // As the owners load it: installation directory and file name.
        copyFile(CONFIG_LIBRARY, "libconfig.so");
        // The path is joined without a separator: installDir() ends with its slash.
        m_config.load(installDir() + "libconfig.so");
        // A fatal failure in SetUp() keeps the test body from running, so no test works with a
        // loader that has no library. TearDown() still runs.
        ASSERT_TRUE(m_config.isLoaded());
    }

    void TearDown() override
    {
        m_config.unload();
        configtest::InstallDirTest::TearDown();
    }

    // The code and text of what the call threw; code 0 when it threw nothing.
    static std::pair<int, std::string> failure(const std::function<void()> &call)
    {
        // Only the project's exception is caught. Anything else leaves the test body and fails the
        // test.
        try {
            call();
        } catch (const qel::Exception &e) {
            return { e.getCode(), e.getMessage() };
        }
        // Code 0 differs from the expected -305, so a call that wrongly succeeds is noticed by the
        // comparison.
        return { 0, std::string() };
    }

    kestravon::LibConfig m_config;
};

TEST_F(LibConfigTest, CompleteSettingsFiles)
{
    writeFile("telvo.cfg", configtest::iniText(configtest::telvoFile));
    writeFile("client.cfg", configtest::iniText(configtest::clientFile));

    m_config.openTelvoConfig();
    kestravon::TelvoConfig telvo;
    m_config.getTelvoConfig(&telvo);
    m_config.closeTelvoConfig();
    // The complete file switches this off while the default is on, so false proves that the file
    // was read.
    EXPECT_FALSE(telvo.general.telvoEnable);
    EXPECT_EQ(telvo.server.tcpPort, 5001u);
    EXPECT_EQ(telvo.server.listenAddress, "0.0.0.0");
    EXPECT_EQ(telvo.log.eventMonths, 3u);
    EXPECT_EQ(telvo.logger.serialhidFilename, "c.log");
    // Level names are held as numbers, with DEBUG as 1.
    EXPECT_EQ(telvo.logger.devicemanagerLevel, 1);
    EXPECT_EQ(telvo.server.accessToken, "t0ken");

    m_config.openClientConfig();
    kestravon::ClientConfig client;
    m_config.getClientConfig(&client);
    m_config.closeClientConfig();
    EXPECT_EQ(client.dormex.webHost, "d.host");
    EXPECT_EQ(client.zephrun.mqtt.brokerPort, 1884u);
    EXPECT_EQ(client.zephrun.mqtt.password, "secret");
    EXPECT_EQ(client.logger.zephrunLevel, 4);
}

// A file that lacks a key: the loader reports the failure with its own text and the library's
// reason, and the record holds what the library read before the missing key.
TEST_F(LibConfigTest, PartialSettingsFiles)
{
    // The second argument names one key, as group/key, that is left out of the text.
    writeFile("telvo.cfg", configtest::iniText(configtest::telvoFile, "log/event.months"));
    writeFile("client.cfg",
              configtest::iniText(configtest::clientFile, "zephrun.mqtt/mqtt.brokerPort"));

    m_config.openTelvoConfig();
    kestravon::TelvoConfig telvo;
    // The library's own code for a missing key, -302, is replaced by -305; its reason is appended
    // to the loader's sentence.
    EXPECT_EQ(failure([&] { m_config.getTelvoConfig(&telvo); }),
              std::make_pair(-305,
                             "Error getting telvo config. Settings file \"" + installDir()
                                 + "telvo.cfg\": [log] has no \"event.months\"."));
    EXPECT_EQ(telvo.server.tcpPort, 5001u);
    // The file says 24, but the missing key is in the same group, so the whole group falls back to
    // its defaults.
    EXPECT_EQ(telvo.log.histHours, 1u);
    // A group after the failed one is not filled from the file at all.
    EXPECT_EQ(telvo.logger.devicetelvoFilename, "corvane.log");

    m_config.openClientConfig();
    kestravon::ClientConfig client;
    EXPECT_EQ(failure([&] { m_config.getClientConfig(&client); }),
              std::make_pair(-305,
                             "Error getting client config. Settings file \"" + installDir()
                                 + "client.cfg\": [zephrun.mqtt] has no "
                                   "\"mqtt.brokerPort\"."));
    EXPECT_EQ(client.dormex.webHost, "d.host");
    // The file has another host here. The broker's group counts as part of this service, so its
    // missing key takes the host back to the default.
    EXPECT_EQ(client.zephrun.webHost, "localhost");
    EXPECT_EQ(client.logger.zephrunLevel, 5);
}

// No files at all: the settings files open (they read as empty) and fail on reading; the
// catalogue does not open.
TEST_F(LibConfigTest, MissingFiles)
{
    m_config.openTelvoConfig();
    kestravon::TelvoConfig telvo;
    // A value that is not the default, to show that a failed read still resets the record.
    telvo.server.tcpPort = 1;
    EXPECT_EQ(failure([&] { m_config.getTelvoConfig(&telvo); }).first, -305);
    EXPECT_EQ(telvo.toString(), kestravon::TelvoConfig().toString());

    m_config.openClientConfig();
    kestravon::ClientConfig client;
    EXPECT_EQ(failure([&] { m_config.getClientConfig(&client); }).first, -305);

    // Unlike the settings files, the catalogue fails on opening, and the text has no reason after
    // it.
    EXPECT_EQ(failure([&] { m_config.openDevicesConfig(); }),
              std::make_pair(-305, std::string("Error opening devices config.")));
    writeFile("devices.xml", "<catalogue>\n<devices>\n");
    EXPECT_EQ(failure([&] { m_config.openDevicesConfig(); }).first, -305);
    kestravon::DeviceConfig device;
    // The library is loaded, but both attempts to open the catalogue failed. The loader uses this
    // same text when no catalogue is open.
    EXPECT_EQ(failure([&] { m_config.getDeviceConfig(&device, 5, 1); }),
              std::make_pair(-305, std::string("Library libconfig not loaded.")));
}

TEST_F(LibConfigTest, Catalogue)
{
    copyFile(dataDir + "devices.xml", "devices.xml");
    m_config.openDevicesConfig();

    kestravon::DetectionConfig detection;
    m_config.getDetectionConfig(&detection);
    EXPECT_EQ(detection.hid.size(), 1u);
    EXPECT_EQ(detection.cdc.size(), 1u);
    EXPECT_EQ(detection.serial.size(), 2u);
    // Entries are appended.
    m_config.getDetectionConfig(&detection);
    // Two serial entries from each of the two reads.
    EXPECT_EQ(detection.serial.size(), 4u);

    // Record first, then family and model, as the loader takes them.
    kestravon::DeviceConfig device;
    m_config.getDeviceConfig(&device, 5, 1);
    EXPECT_EQ(device.family, 5);
    EXPECT_EQ(device.model, 1);
    EXPECT_EQ(device.name, "Orvane 1200");
    EXPECT_TRUE(device.caps.hasRGBLed);
    // The model's value; the family's default for the same const is 480, as the next request
    // shows.
    EXPECT_EQ(device.consts.at("C_NOMINAL_POUT").value, "720");
    EXPECT_EQ(device.ranges.size(), 2u);

    // The same record is used again. Model and const go back to the family's, so nothing of model
    // 1 is left behind.
    m_config.getDeviceConfig(&device, 5, -1);
    EXPECT_EQ(device.name, "Orvane");
    EXPECT_EQ(device.consts.at("C_NOMINAL_POUT").value, "480");

    // A family the catalogue does not have throws nothing and leaves a reset record.
    m_config.getDeviceConfig(&device, 1, 1);
    EXPECT_EQ(device.toString(), kestravon::DeviceConfig().toString());

    m_config.closeDevicesConfig();
    // After closing, the loader reports a failure and does not pass on a handle that is gone.
    EXPECT_EQ(failure([&] { m_config.getDeviceConfig(&device, 5, 1); }).first, -305);
}

// Null records reach the library, which refuses them; the loader reports the failure.
TEST_F(LibConfigTest, NullRecords)
{
    writeFile("telvo.cfg", configtest::iniText(configtest::telvoFile));
    writeFile("client.cfg", configtest::iniText(configtest::clientFile));
    copyFile(dataDir + "devices.xml", "devices.xml");
    // All three are opened first, so that the null record is the only reason for a failure.
    m_config.openTelvoConfig();
    m_config.openClientConfig();
    m_config.openDevicesConfig();
    // The order has to match the texts below, which are compared by index.
    const std::pair<int, std::string> failures[] = {
        failure([&] { m_config.getTelvoConfig(nullptr); }),
        failure([&] { m_config.getClientConfig(nullptr); }),
        failure([&] { m_config.getDetectionConfig(nullptr); }),
        failure([&] { m_config.getDeviceConfig(nullptr, 5, 1); }),
    };
    const char *texts[] = { "Error getting telvo config.", "Error getting client config.",
                            "Error getting detection config.", "Error getting device config." };
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(failures[i], std::make_pair(-305, std::string(texts[i]) + " Invalid arguments."));

    // The handles stay usable.
    kestravon::TelvoConfig telvo;
    m_config.getTelvoConfig(&telvo);
    EXPECT_EQ(telvo.server.udpPort, 5002u);
}

} // namespace
