// The catalogue an installation starts with, read through the configuration library: its
// formulas turn a memory image of the sample model into the record a user sees, and its
// actions write what each command means.

#include "devicetest.h"

#include "device/deviceaction.h"
#include "device/deviceactionexecutor.h"
#include "device/modelevaluator.h"
#include "tests/config/configtest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using devicetest::LogFile;
using devicetest::RecordingWriter;
using devicetest::Write;
using Params = std::map<std::string, qel::Variant>;

namespace {

// Holds one model of the shipped catalogue, loaded anew for each test, and turns memory images
// into device records with it.
class ShippedModel : public configtest::InstallDirTest
{
protected:
    void SetUp() override
    {
        configtest::InstallDirTest::SetUp();
        REQUIRE_CONFIG_LIBRARY(lib);
        copyFile(KESTRAVON_DATA_DIR "/devices.xml", "devices.xml");
        void *handle = lib->openDevicesConfig();
        ASSERT_NE(handle, nullptr);
        // Family 5, model 1: the same pair that read() and the readings test use.
        const int result = lib->getDeviceConfig(handle, 5, 1, &config);
        // Closed before the result is checked, because a failing ASSERT returns at once and would
        // leave the handle open.
        lib->closeDevicesConfig(handle);
        ASSERT_EQ(result, 1);
        ASSERT_EQ(config.name, "Orvane 1200");
    }

    // One polling cycle's evaluation, as a detector runs it, into a fresh record.
    kestravon::Device read(kestravon::MemoryImage memory)
    {
        // The order is fixed: evaluate() works out the values from the memory, fillDevice() puts
        // them in the record, and the two adjust steps correct a record that is already filled. A
        // new evaluator each time keeps one image from influencing the next.
        kestravon::ModelEvaluator evaluator(log.logger());
        evaluator.evaluate(config, memory);
        kestravon::Device device;
        device.family = 5;
        evaluator.fillDevice(config, device);
        evaluator.adjustFlags(config, device);
        kestravon::ModelEvaluator::adjustReadings(device);
        return device;
    }

    kestravon::DeviceConfig config;
    LogFile log { testing::UnitTest::GetInstance()->current_test_info()->name() };
};

// A unit of the sample model on line power.
kestravon::MemoryImage onLine()
{
    const std::map<std::uint32_t, int> bytes = configtest::sampleOnLine();
    kestravon::MemoryImage memory;
    for (const auto &b : bytes)
        memory[b.first] = std::uint8_t(b.second);
    return memory;
}

std::set<std::string> setBits(const qel::JsonObject &bits)
{
    // The key names alone matter here, and a set makes the comparison independent of their order.
    const std::vector<std::string> keys = bits.keys();
    return std::set<std::string>(keys.begin(), keys.end());
}

TEST_F(ShippedModel, ReadingsOnLinePower)
{
    const kestravon::Device device = read(onLine());
    EXPECT_EQ(device.model, 1);
    EXPECT_EQ(device.version, "1.2");
    EXPECT_EQ(device.name, "Orvane 1200");
    const kestravon::DeviceVars expected = devicetest::readings({
        { "vInput", 230.1 },       { "vOutput", 230 },       { "iOutput", 2.5 },
        { "pOutput", 360 },        { "fOutput", 50 },        { "vBattery", 27.3 },
        { "cBattery", 95 },        { "temperature", 31 },    { "icBattery", 1 },
        { "lineSense", 2 },        { "shutdownTimer", -1 },  { "wakeupTimer", -1 },
        { "nightoffTimer", 16 },   { "nominalVInput", 230 }, { "nominalVOutput", 230 },
        { "nominalPOutput", 720 }, { "nominalFOutput", 50 }, { "nominalVBattery", 24 },
        { "ledRed", 10 },          { "ledGreen", 20 },       { "ledBlue", 30 },
        { "random", 0 },           { "tPowerLo", 5 },        { "pPowerLo", 40 },
    });
    // Compared as text, so a mismatch prints both records in full.
    EXPECT_EQ(device.vars.toString(), expected.toString());
    EXPECT_EQ(setBits(device.flags.toJson()),
              (std::set<std::string> { "syncInput", "maxBattery" }));
    EXPECT_EQ(setBits(device.fail.toJson()), std::set<std::string>());
    // The evaluator reports to this log, so it must stay empty. front() is evaluated only when the
    // check fails, that is, when there is a line.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(ShippedModel, StatusAndFailureBits)
{
    struct Case
    {
        // One byte to change in the line-power image, and the complete sets of flags and failures
        // expected from it, so that an extra bit fails the test as well as a missing one.
        std::uint32_t address;
        std::uint8_t byte;
        std::set<std::string> flags;
        std::set<std::string> fail;
    };
    const std::set<std::string> normal { "syncInput", "maxBattery" };
    // Most rows set several bits of a byte at once. BFh at 91h has seven bits set and brings seven
    // flags; "syncInput", normally there, goes as "noSyncInput" comes. FFh at 93h brings eight
    // failures and leaves the normal flags alone.
    const Case cases[] = {
        { 0x90, 0x01, { "opBattery", "syncInput", "maxBattery" }, {} },
        // Starting up shows on battery without input, and nothing else.
        { 0x90, 0x12, { "opStartup", "opBattery", "noVInput" }, {} },
        { 0x90,
          0xEC,
          { "opCheckup", "opWarning", "shutdownTimerActive", "remoteControlActive", "noCalibrated",
            "syncInput", "maxBattery" },
          {} },
        { 0x91,
          0xBF,
          { "noVInput", "loVInput", "hiVInput", "loFInput", "hiFInput", "noSyncInput", "noiseInput",
            "maxBattery" },
          {} },
        { 0x92,
          0x7D,
          { "loBattery", "noBattery", "oldBattery", "moreBattery", "lessBattery", "hiPOutput",
            "syncInput" },
          {} },
        { 0x93,
          0xFF,
          normal,
          { "overtemp", "internal", "overload", "shortcircuit", "inverter", "fan", "tiristor",
            "endBattery" } },
        { 0x94, 0x0F, normal, { "loVInput", "abnormalVOutput", "hiPOutput", "abnormalVBattery" } },
    };
    for (const Case &c : cases) {
        // Starts from a clean image in each row, so that bits do not add up from row to row.
        kestravon::MemoryImage memory = onLine();
        memory[c.address] = c.byte;
        const kestravon::Device device = read(memory);
        EXPECT_EQ(setBits(device.flags.toJson()), c.flags) << std::hex << c.address;
        EXPECT_EQ(setBits(device.fail.toJson()), c.fail) << std::hex << c.address;
    }

    // On battery below the catalogue's low charge the battery counts as low.
    kestravon::MemoryImage memory = onLine();
    memory[0x90] = 0x01;
    memory[0x8D] = 15;
    EXPECT_TRUE(read(memory).flags.loBattery);
    // The same charge of 15 is not low once the battery bit in 90h is off: the flag needs both
    // conditions.
    memory[0x90] = 0x00;
    EXPECT_FALSE(read(memory).flags.loBattery);
}

TEST_F(ShippedModel, LineSensitivityLevels)
{
    // These levels come through unchanged.
    const int levels[] = { 0, 1, 2, 3, 4 };
    for (int level : levels) {
        kestravon::MemoryImage memory = onLine();
        memory[0xC9] = std::uint8_t(level);
        EXPECT_EQ(read(memory).vars.lineSense, level);
    }
    kestravon::MemoryImage memory = onLine();
    // 9 is none of the levels above and reads as 12.
    memory[0xC9] = 9;
    EXPECT_EQ(read(memory).vars.lineSense, 12);
}

Write byte(int address, int value)
{
    return { Write::Byte, address, value };
}
Write set(int address, int mask)
{
    // The mask holds the bits to turn on; the others stay as they are.
    return { Write::Set, address, mask };
}
Write clear(int address, int mask)
{
    // Here the mask holds the bits that stay, the reverse of set(): "powerLookOn" sets 20h, and
    // "powerLookOff" clears with DFh, which is every bit but that one.
    return { Write::Clear, address, mask };
}

// Every command with the parameters the device manager gives it.
TEST_F(ShippedModel, ActionsWriteTheirCommands)
{
    struct Case
    {
        const char *action;
        Params params;
        std::vector<Write> writes;
    };
    // The order of the writes is part of what is expected. Where a command has a delay, its bytes
    // go first and the command bit in C0h last, so the delay is complete when the command arrives.
    // For "nightOff", 65535 - 300 = 65235 = FED3h, written as D3h to C4h and FEh to C5h. In
    // "shutdown" and "standby", "notmanual" decides bit 80h of C0h: false clears it with 7Fh, true
    // sets it.
    const Case cases[] = {
        { "shutdown",
          { { "counter", 4u }, { "notmanual", false } },
          { byte(0xC1, 4), clear(0xC0, 0x7F), set(0xC0, 0x01) } },
        { "standby",
          { { "counter", 254u }, { "notmanual", true } },
          { byte(0xC1, 254), set(0xC0, 0x80), set(0xC0, 0x02) } },
        // 16-bit delays as FFFFh minus the minutes, low byte first.
        { "nightOff",
          { { "counter", 300L } },
          { byte(0xC4, 0xD3), byte(0xC5, 0xFE), set(0xC0, 0x10) } },
        { "wakeUp",
          { { "counter", 60L }, { "novin", 1 } },
          { byte(0xC2, 0xC3), byte(0xC3, 0xFF), set(0xC8, 0x04), set(0xC0, 0x08) } },
        { "fullDischarge", {}, { set(0xC0, 0x04) } },
        { "cancelDischarge", {}, { clear(0xC0, 0xFB) } },
        { "changeAutonomy", { { "expand", 1 } }, { set(0xC8, 0x02) } },
        { "powerLookOn",
          { { "counter", 90L } },
          { byte(0xC6, 0xA5), byte(0xC7, 0xFF), set(0xC0, 0x20) } },
        { "powerLookOff", {}, { clear(0xC0, 0xDF) } },
        { "kestravonOn", {}, { set(0xC0, 0x40) } },
        { "kestravonOff", {}, { clear(0xC0, 0xBF) } },
        { "setIcBattery", { { "value", 0 } }, { clear(0xC8, 0xFE) } },
        { "setLineSens", { { "value", 2 } }, { byte(0xC9, 2) } },
        { "changeColor",
          { { "red", 254 }, { "green", 0 }, { "blue", 100 }, { "random", true } },
          { byte(0xCA, 254), byte(0xCB, 0), byte(0xCC, 100), set(0xC8, 0x08) } },
    };
    for (const Case &c : cases) {
        // A new writer for each row, so that its list holds the writes of this action alone.
        RecordingWriter writer;
        kestravon::DeviceActionExecutor executor(writer, config);
        // The action is found by its name; the DeviceAction, of type None, brings the parameters.
        // An exception fails this row, and the remaining rows still run.
        EXPECT_NO_THROW(executor.run(
            c.action, kestravon::DeviceAction(kestravon::DeviceAction::None, c.params)))
            << c.action;
        EXPECT_EQ(writer.writes, c.writes) << c.action;
    }
}

} // namespace
