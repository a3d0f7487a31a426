#include "fakehid.h"
#include "protocoltest.h"
#include "testchecks.h"
#include "upssimulator.h"

#include "device/deviceid.h"
#include "device/idblock.h"
#include "device/tavrelldevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>

using kestravon::DeviceId;
using kestravon::DeviceProtocol;
using kestravon::PortType;
using kestravon::TavrellDevice;

namespace {

std::string idText(std::uint32_t unitId, int family)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X%02X", unitId, family);
    return text;
}

std::string rs232IdText(const std::string &path)
{
    return idText(DeviceId::serialHash(path), 0);
}

// The feature report of a unit that keeps its identifier there.
std::string featureWithId(std::uint32_t unitId)
{
    std::string report(1, '\0');
    for (int k = 0; k < 4; ++k)
        report += char((unitId >> (8 * k)) & 0xFF);
    report.append(reinterpret_cast<const char *>(kestravon::idblock::Marker), 4);
    return report;
}

// A HID unit whose byte stream the simulator plays, through the simulated HID backend.
struct HidUnit
{
    explicit HidUnit(const std::vector<std::string> &arguments)
        : sim(arguments)
        , stream(::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        unit->attachStream(stream);
    }
    ~HidUnit() { ::close(stream); }

    fakehid::Backend backend;
    fakehid::Installed installed { backend };
    std::shared_ptr<fakehid::Unit> unit = backend.add("/dev/hidraw2");
    UpsSimulator sim;
    int stream;
    TavrellDevice device { portAt(PortType::HID, "/dev/hidraw2") };
};

struct ProductLine
{
    const char *name;
    std::vector<std::string> arguments;
    PortType type;
    DeviceProtocol protocol;
    int family;
    std::uint32_t unitId;
};

// Test output names the line, not the record's bytes.
void PrintTo(const ProductLine &line, std::ostream *stream)
{
    *stream << line.name;
}

class Identification : public ::testing::TestWithParam<ProductLine>
{
};

} // namespace

TEST_P(Identification, OfEachProductLineOnAPty)
{
    const ProductLine &line = GetParam();
    UpsSimulator sim(line.arguments);
    ASSERT_FALSE(sim.path().empty());
    TavrellDevice device(portAt(line.type, sim.path()));
    EXPECT_TRUE(device.detect(qel::SerialConfig()));
    EXPECT_TRUE(device.isDetected());
    EXPECT_EQ(device.protocol, line.protocol);
    EXPECT_EQ(device.family, line.family);
    EXPECT_EQ(device.unitId, line.unitId);
    EXPECT_EQ(device.id,
              line.type == PortType::RS232 ? rs232IdText(sim.path())
                                           : idText(line.unitId, line.family));
    EXPECT_FALSE(device.port.isSoftUsb);
    // The port is closed again, and the unit can be polled.
    EXPECT_FALSE(device.isOpen());
    device.open();
    // A stream frame carries the simulator's 32 bytes.
    std::uint8_t buffer[32];
    const int length = line.protocol == DeviceProtocol::Quenta ? 32 : 8;
    EXPECT_GE(device.readMemory(0, buffer, std::uint8_t(length)), length);
}

// clang-format off
const ProductLine Lines[] = {
    { "ArdenoOnRs232", { "--family", "3" },
      PortType::RS232, DeviceProtocol::Ardeno, 3, 0 },
    { "ArdenoOnCdc", { "--family", "3", "--id", "12ABCD" },
      PortType::CDC, DeviceProtocol::Ardeno, 3, 0x12ABCD },
    { "TobrelOnCdc", { "--protocol", "tobrel", "--family", "4", "--id", "9" },
      PortType::CDC, DeviceProtocol::Tobrel, 4, 9 },
    { "QuentaOnRs232", { "--protocol", "quenta", "--family", "2" },
      PortType::RS232, DeviceProtocol::Quenta, 2, 0 },
    { "QuentaOnCdc", { "--protocol", "quenta", "--family", "6", "--id", "C0FFEE01" },
      PortType::CDC, DeviceProtocol::Quenta, 6, 0xC0FFEE01 },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Lines, Identification, ::testing::ValuesIn(Lines),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(IdentificationText, DeviceIdTexts)
{
    TavrellDevice device(portAt(PortType::RS232, "COM1"));
    EXPECT_EQ(TavrellDevice::pathHash("COM1"), 0x5C54u);
    EXPECT_EQ(device.deviceIdText(), "00005C5400");
    // The family does not enter an RS232 id.
    device.family = 3;
    device.unitId = 0x12ABCD;
    EXPECT_EQ(device.deviceIdText(), "00005C5400");
    device.port.type = PortType::CDC;
    EXPECT_EQ(device.deviceIdText(), "0012ABCD03");
    device.port.type = PortType::HID;
    device.unitId = 0xFEDCBA98;
    device.family = 15;
    EXPECT_EQ(device.deviceIdText(), "FEDCBA980F");
    device.family = -1;
    EXPECT_EQ(device.deviceIdText(), "FEDCBA98FF");
    // Characters above 127 count as negative bytes.
    EXPECT_EQ(TavrellDevice::pathHash("\xC3\xA9"), ((0xFFFFFFC3u << 2) + 0xFFFFFFA9u) << 2);
}

TEST(IdentificationText, EverySerialPortOfACardHasAnIdOfItsOwn)
{
    // The path hash gives /dev/ttyS14 and /dev/ttyS20 one value, and many more pairs.
    ASSERT_EQ(DeviceId::pathHash("/dev/ttyS14"), DeviceId::pathHash("/dev/ttyS20"));
    std::map<std::string, std::string> seen; // id -> path
    for (const char *name : { "/dev/ttyS", "/dev/ttyUSB" }) {
        for (int number = 0; number < 64; ++number) {
            const std::string path = name + std::to_string(number);
            TavrellDevice device(portAt(PortType::RS232, path));
            const std::string id = device.deviceIdText();
            EXPECT_TRUE(seen.emplace(id, path).second)
                << path << " and " << seen[id] << " share " << id;
            // The first twenty of each name never collided: their ids stay.
            if (number < 20) {
                EXPECT_EQ(id, idText(DeviceId::pathHash(path), 0)) << path;
            }
        }
    }
    EXPECT_EQ(seen.size(), 128u);
    for (const char *path : { "COM1", "/dev/ttyS", "/dev/ttyS014", "/dev/serial0" })
        EXPECT_EQ(DeviceId::serialHash(path), DeviceId::pathHash(path)) << path;
}

TEST(IdentificationWhoIs, HeaderRules)
{
    // 0xC5 gives family 5.
    {
        UpsSimulator sim({ "--family", "5", "--id", "77" });
        sim.command("whois-header C5");
        TavrellDevice device(portAt(PortType::CDC, sim.path()));
        EXPECT_TRUE(device.detect(qel::SerialConfig()));
        EXPECT_EQ(device.family, 5);
        EXPECT_EQ(device.protocol, DeviceProtocol::Ardeno);
    }
    // 0xA0 leaves the family unknown, and the frame probes do not run.
    UpsSimulator sim({ "--family", "3", "--id", "77" });
    sim.command("whois-header A0");
    TavrellDevice device(portAt(PortType::CDC, sim.path()));
    EXPECT_FALSE(device.detect(qel::SerialConfig()));
    EXPECT_EQ(device.family, -1);
    const std::string received = sim.command("received");
    EXPECT_EQ(received.find("04 00 85 01"), std::string::npos) << received;
    EXPECT_NE(received.find("AF FE 8E 01 00 3C"), std::string::npos) << received;
}

TEST(IdentificationId, CdcUnitWithoutIdBlockIsNotDetected)
{
    UpsSimulator sim({ "--family", "3" });
    TavrellDevice device(portAt(PortType::CDC, sim.path()));
    EXPECT_FALSE(device.detect(qel::SerialConfig()));
    EXPECT_EQ(device.unitId, 0u);
    // A block with another marker holds no identifier either.
    sim.command("poke FFE0 0100000000000000");
    EXPECT_FALSE(device.detect(qel::SerialConfig()));
}

TEST(IdentificationAnswers, SpoiltAnswersNeverIdentifyAnotherUnit)
{
    UpsSimulator sim({ "--family", "3", "--id", "12ABCD" });
    TavrellDevice device(portAt(PortType::CDC, sim.path()));
    // A doubled or junk byte before an answer shifts the family and the identifier; junk after
    // it or a missing last byte makes it no answer of the unit's either. The first byte of a
    // cut who-is answer still gives the family, but no ID block is read.
    for (const char *kind : { "doubled", "lead", "trail", "cut" }) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(sim.command(std::string("spoil 100 ") + kind), "ok");
        EXPECT_FALSE(device.detect(qel::SerialConfig()));
        EXPECT_EQ(device.unitId, 0u);
        EXPECT_EQ(device.family, std::string(kind) == "cut" ? 3 : -1);
    }
    ASSERT_EQ(sim.command("spoil 0 cut"), "ok");
    EXPECT_TRUE(device.detect(qel::SerialConfig()));
    EXPECT_EQ(device.id, "0012ABCD03");
}

TEST(IdentificationAnswers, AUnitThatAnswersWhoIsWithItsHeaderAloneIsIdentified)
{
    UpsSimulator sim({ "--family", "3", "--id", "12ABCD" });
    ASSERT_EQ(sim.command("whois-truncate 1"), "ok");
    TavrellDevice device(portAt(PortType::CDC, sim.path()));
    EXPECT_TRUE(device.detect(qel::SerialConfig()));
    EXPECT_EQ(device.family, 3);
    EXPECT_EQ(device.id, "0012ABCD03");
    // The ID block's marker still decides: without one, the header alone is no unit.
    ASSERT_EQ(sim.command("noid"), "ok");
    EXPECT_FALSE(device.detect(qel::SerialConfig()));
}

TEST(IdentificationEcho, AnEchoingPortIsNoUnit)
{
    for (PortType type : { PortType::RS232, PortType::CDC }) {
        SCOPED_TRACE(kestravon::portTypeName(type));
        UpsSimulator sim({ "--mode", "echo" });
        TavrellDevice device(portAt(type, sim.path()));
        EXPECT_FALSE(device.detect(qel::SerialConfig()));
        EXPECT_EQ(device.family, -1);
        EXPECT_EQ(device.protocol, DeviceProtocol::Unknown);
    }
}

TEST(IdentificationStop, ANoisyPortDoesNotHoldAStop)
{
    UpsSimulator sim({ "--mode", "noise" });
    TavrellDevice device(portAt(PortType::RS232, sim.path()));
    std::atomic<bool> stop { false };
    device.setStopCheck([&] { return stop.load(); });
    std::atomic<bool> detected { true };
    std::thread detector([&] { detected = device.detect(qel::SerialConfig()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    detector.join();
    EXPECT_LT(elapsedMs(asked), 1000);
    EXPECT_FALSE(detected);
    EXPECT_FALSE(device.isOpen());
}

TEST(IdentificationHid, IdentifierInMemory)
{
    HidUnit hid({ "--protocol", "tobrel", "--family", "4", "--id", "12ABCD" });
    EXPECT_TRUE(hid.device.detect(qel::SerialConfig()));
    EXPECT_EQ(hid.device.protocol, DeviceProtocol::Tobrel);
    EXPECT_EQ(hid.device.family, 4);
    EXPECT_EQ(hid.device.unitId, 0x12ABCDu);
    EXPECT_TRUE(hid.device.port.isSoftUsb);
    EXPECT_EQ(hid.device.id, "0012ABCD04");
    EXPECT_EQ(hid.unit->counters().featureGets, 0);

    // Its identifier is not ours to write.
    try {
        hid.device.writeID();
        ADD_FAILURE() << "written";
    } catch (const qel::NotImplementedException &e) {
        EXPECT_EQ(e.getCode(), -203);
        EXPECT_EQ(e.getMessage(),
                  "Method not supported in this device (writeID) " + hid.device.toString());
    }
}

TEST(IdentificationHid, IdentifierInTheFeatureReport)
{
    HidUnit hid({ "--family", "3" });
    hid.unit->setFeature(featureWithId(0xA1B2C3D4));
    EXPECT_TRUE(hid.device.detect(qel::SerialConfig()));
    EXPECT_EQ(hid.device.protocol, DeviceProtocol::Ardeno);
    EXPECT_EQ(hid.device.unitId, 0xA1B2C3D4u);
    EXPECT_FALSE(hid.device.port.isSoftUsb);
    EXPECT_EQ(hid.device.id, "A1B2C3D403");
    EXPECT_EQ(hid.unit->counters().featureSets, 0);
}

TEST(IdentificationHid, AnIdentifierOfThePortWhenThereIsNone)
{
    for (bool stored : { true, false }) {
        SCOPED_TRACE(stored);
        HidUnit hid({ "--family", "3" });
        hid.unit->setStoreFeature(stored);
        EXPECT_TRUE(hid.device.detect(qel::SerialConfig()));
        const std::uint32_t first = hid.device.unitId;
        EXPECT_NE(first, 0u);
        for (int k = 0; k < 4; ++k)
            EXPECT_LT((first >> (8 * k)) & 0xFF, 0xFFu);
        EXPECT_EQ(hid.device.protocol, DeviceProtocol::Ardeno);
        // Written three times, whatever came back.
        EXPECT_EQ(hid.unit->counters().featureSets, 3);

        // Read back when the unit keeps it; made again from the port when it does not: the
        // unit keeps one id on its port either way.
        EXPECT_EQ(first, DeviceId::hidIdentifier("/dev/hidraw2"));
        EXPECT_TRUE(hid.device.detect(qel::SerialConfig()));
        EXPECT_EQ(hid.device.protocol, DeviceProtocol::Ardeno);
        EXPECT_EQ(hid.device.unitId, first);
    }
}

TEST(IdentificationHid, UnitsSetUpAtOnceGetDifferentIdentifiers)
{
    fakehid::Backend backend;
    fakehid::Installed installed(backend);
    backend.add("/dev/hidraw0");
    backend.add("/dev/hidraw1");
    TavrellDevice first(portAt(PortType::HID, "/dev/hidraw0"));
    TavrellDevice second(portAt(PortType::HID, "/dev/hidraw1"));
    std::thread a([&] { first.detect(qel::SerialConfig()); });
    std::thread b([&] { second.detect(qel::SerialConfig()); });
    a.join();
    b.join();
    // Neither unit answers: no family, no detection, but each got an identifier of its own.
    EXPECT_FALSE(first.isDetected());
    EXPECT_NE(first.unitId, 0u);
    EXPECT_NE(second.unitId, 0u);
    EXPECT_NE(first.unitId, second.unitId);
}

// The lines answer alike at every line speed: a round of settings tests them once, and a
// detect told to leave the test out changes no line after the port's open.
TEST(IdentificationLines, TheLineTestRunsOnlyWhenAskedAndSaysSo)
{
    LineDevice device;
    device.line.lines = 1 << 3 | 1 << 2;
    EXPECT_FALSE(device.detect(qel::SerialConfig(), false));
    EXPECT_FALSE(device.linesTested());
    EXPECT_EQ(device.line.changes, (std::vector<std::string> { "6-", "7+" }));
    device.line.changes.clear();
    EXPECT_TRUE(device.detect(qel::SerialConfig(), true));
    EXPECT_TRUE(device.linesTested());
    EXPECT_EQ(device.protocol, DeviceProtocol::Halvor);
}

TEST(IdentificationLines, StatusLineUnits)
{
    const struct
    {
        const char *name;
        int lines;
        bool followsRts;
        bool detected;
    } cases[] = {
        { "lines follow RTS", 1 << 3 | 1 << 2, true, true },
        { "lines stay with RTS off", 1 << 5, false, false },
        { "no lines", 0, true, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LineDevice device;
        device.line.lines = c.lines;
        device.line.followsRts = c.followsRts;
        EXPECT_EQ(device.detect(qel::SerialConfig()), c.detected);
        if (c.detected) {
            EXPECT_EQ(device.protocol, DeviceProtocol::Halvor);
            EXPECT_EQ(device.family, 0);
            EXPECT_EQ(device.id, rs232IdText("/dev/ttyS9"));
        } else {
            EXPECT_EQ(device.protocol, DeviceProtocol::Unknown);
        }
        EXPECT_FALSE(device.line.isOpen());
    }
}
