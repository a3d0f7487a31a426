/*
 * Checks the device record and its parts (port, measured values, status bits, failure bits)
 * through their text dumps, their JSON and their copy calls. The dump constants hold the text of
 * parts in their default or cleared state; the part tests and the whole-record dump test share
 * them, so a change of format shows at both levels. sampleDevice() builds a connected unit which
 * the record tests then alter. Round trips go through toJson() and fromJson() and are judged
 * mainly by comparing the dumps of both sides, with exact checks added where a dump rounds or
 * omits a value.
 */
#include "model/device.h"
#include "recordjson.h"
#include "tests/support/zoneguard.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kestravon;
using recordjson::keys;
using recordjson::parse;
using recordjson::text;

namespace {

// Port dumps embed this text for unknown, RS232 and CDC ports; HID dumps carry no serial settings.
const char *const DefaultSerialDump
    = "baudrate(bps)=2400, databits=8, stopbits=1, parity=0, timeout(ms)=40";

// lineSense starts at 12 and the three timers at -1, so a default record differs from one read
// from an empty object, where they are 0. cBattery and the nominal values print without decimals,
// the other measurements with one.
const char *const FreshVarsDump
    = "vInput=0.0,vOutput=0.0,iOutput=0.0,pOutput=0.0,fOutput=0.0,vBattery=0.0,cBattery=0,"
      "temperature=0.0,lineSense=12,icBattery=0,shutdownTimer=-1,wakeupTimer=-1,nightoffTimer=-1,"
      "nominalVInput=0,nominalVOutput=0,nominalPOutput=0,nominalFOutput=0,nominalVBattery=0,"
      "ledRed=0,ledGreen=0,ledBlue=0,random=0,tPowerLo=0,pPowerLo=0";

// The dump lists clear bits too, whereas the JSON form leaves them out.
const char *const ClearFlagsDump
    = "connected=0,inShutdown=0,opStartup=0,opBattery=0,opStandBy=0,opCheckup=0,opWarning=0,"
      "noVInput=0,loVInput=0,hiVInput=0,loFInput=0,hiFInput=0,noSyncInput=0,syncInput=0,"
      "noiseInput=0,hiPOutput=0,loBattery=0,maxBattery=0,noBattery=0,oldBattery=0,moreBattery=0,"
      "lessBattery=0,shutdownTimerActive=0,remoteControlActive=0,noCalibrated=0";

// Bits stand here in dump order, which is not the JSON order: there the keys come out sorted by
// name.
const char *const ClearFailDump
    = "overtemp=0,internal=0,overload=0,shortcircuit=0,inverter=0,fan=0,tiristor=0,endBattery=0,"
      "loVInput=0,abnormalVOutput=0,hiPOutput=0,abnormalVBattery=0";

// The name derived from this path is "HID#7": the text between its second "#" and the "&" that
// follows.
const char *const WindowsHidPath
    = "\\\\?\\hid#vid_0425&pid_0301#7&2f3d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Goes through operator<<, so the enumeration tests see the fallback for values without a name as
// well.
template<typename T> std::string streamed(T value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// The id must be set, because toJson() gives an empty object without one. The time of the last
// reading is left unset, so the JSON has no "last" key until a test assigns it.
Device sampleDevice()
{
    Device device;
    device.id = "0A1B2C3D01";
    device.family = 3;
    device.model = 7;
    device.version = "2.1";
    device.idPc = "PC1";
    device.name = "Halvor 1200";
    device.userName = "Rack";
    device.userProd = "Servers";
    device.setProtocol("halvor");
    // The null name makes set() derive it from the path, giving "ttyUSB0".
    device.port.set(PortType::RS232, "/dev/ttyUSB0", nullptr, 0, 0);
    // This bit also decides whether toJson() writes the measured values.
    device.flags.connected = true;
    device.flags.opBattery = true;
    device.fail.fan = true;
    device.vars.vInput = 230.1f;
    device.vars.cBattery = 87.6f;
    device.vars.lineSense = 3;
    device.vars.random = true;
    return device;
}

} // namespace

// RS232 and CDC names are what follows the last slash or backslash. HID names are the fixed prefix
// "HID", plus an identifying part if the path has one: it runs up to the next "&" and may itself
// hold slashes, as in "usb-1.2/input0". An empty or null path gives an empty name, without the
// prefix.
TEST(PortInfoTest, PortNameOfPath)
{
    struct Case
    {
        const char *path;
        PortType type;
        const char *name;
    } cases[] = {
        { "COM3", PortType::RS232, "COM3" },
        { "/dev/ttyUSB0", PortType::RS232, "ttyUSB0" },
        { "/dev/ttyACM1", PortType::CDC, "ttyACM1" },
        { "C:\\ports\\COM4", PortType::RS232, "COM4" },
        // Linux device names may hold colons: they belong to the name.
        { "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", PortType::RS232,
          "pci-0000:00:14.0-usb-0:2:1.0" },
        { WindowsHidPath, PortType::HID, "HID#7" },
        { "/dev/hidraw0", PortType::HID, "HID" },
        { "/dev/hidraw0#0003:04D8:000A.0001", PortType::HID, "HID#0003:04D8:000A.0001" },
        { "/dev/hidraw2#usb-1.2/input0&x", PortType::HID, "HID#usb-1.2/input0" },
        { "hid#nothing", PortType::HID, "HID" }, // a "#" before index 4 does not count
        { "", PortType::RS232, "" },
        { "", PortType::HID, "" },
        { nullptr, PortType::HID, "" },
    };
    // One default port serves all cases, since portName() works from the path and type passed in
    // and not from the port's own fields.
    const PortInfo port;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
        EXPECT_EQ(port.portName(c.path, c.type), c.name);
    }
}

TEST(PortInfoTest, SetKeepsWhatEmptyArgumentsDoNotGive)
{
    PortInfo port(PortType::HID, WindowsHidPath, nullptr, 0x425, 0x301);
    EXPECT_EQ(port.name, "HID#7");
    EXPECT_EQ(port.vid, 0x425);

    // Each argument is judged alone: the vid of 0 keeps 0x425 while the pid moves from 0x301 to
    // 0x302 in the same call.
    port.set(PortType::HID, "", "", 0, 0x302);
    EXPECT_EQ(port.path, WindowsHidPath);
    EXPECT_EQ(port.name, "HID#7");
    EXPECT_EQ(port.vid, 0x425);
    EXPECT_EQ(port.pid, 0x302);

    // A name given by the caller wins over the one the path would yield, here "ttyS1".
    port.set(PortType::RS232, "/dev/ttyS1", "Console", 0, 0);
    EXPECT_EQ(port.path, "/dev/ttyS1");
    EXPECT_EQ(port.name, "Console");

    // With no earlier value to keep, a zero id stays 0, and the empty name is derived from the
    // path just as a null one is.
    PortInfo zero(PortType::CDC, std::string("/dev/ttyACM0"), std::string(), 0, 0);
    EXPECT_EQ(zero.name, "ttyACM0");
    EXPECT_EQ(zero.vid, 0);

    qel::SerialConfig settings;
    // Parity is the fourth argument, after the stop bits; the 1 is what the config.parity check
    // below expects.
    settings.set(9600, 7, 2, 1, 100);
    port.isSoftUsb = true;
    // set() clears isSoftUsb even when it is given no new path or name, so a caller has to assign
    // the mark after this call, not before.
    port.set(PortType::RS232, nullptr, nullptr, 0, 0, settings);
    EXPECT_EQ(port.config.baudrate, 9600);
    EXPECT_EQ(port.config.timeout, 100);
    EXPECT_FALSE(port.isSoftUsb);
    PortInfo withSettings(PortType::RS232, "COM1", nullptr, 0, 0, settings);
    EXPECT_EQ(withSettings.config.parity, 1);
    EXPECT_EQ(withSettings.name, "COM1");
}

// One table feeds both parsers. A text from one vocabulary must read as Unknown in the other.
// Matching ignores case but takes the whole text, so a leading or trailing space makes it unknown.
TEST(PortInfoTest, TypeAndProtocolFromText)
{
    struct Case
    {
        const char *text;
        PortType type;
        DeviceProtocol protocol;
    } cases[] = {
        { "rs232", PortType::RS232, DeviceProtocol::Unknown },
        { "HID", PortType::HID, DeviceProtocol::Unknown },
        { "Cdc", PortType::CDC, DeviceProtocol::Unknown },
        { "HALVOR", PortType::Unknown, DeviceProtocol::Halvor },
        { "quenta", PortType::Unknown, DeviceProtocol::Quenta },
        { "ArDeNo", PortType::Unknown, DeviceProtocol::Ardeno },
        { "Tobrel", PortType::Unknown, DeviceProtocol::Tobrel },
        { " tobrel", PortType::Unknown, DeviceProtocol::Unknown },
        { "hid ", PortType::Unknown, DeviceProtocol::Unknown },
        { "", PortType::Unknown, DeviceProtocol::Unknown },
        { nullptr, PortType::Unknown, DeviceProtocol::Unknown },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // Starting from CDC shows that unrecognised text overwrites the old type with Unknown
        // instead of leaving it. The protocol below starts from Quenta for the same reason.
        PortInfo port(PortType::CDC, "x", nullptr, 0, 0);
        port.setType(c.text);
        EXPECT_EQ(port.type, c.type);
        Device device;
        device.protocol = DeviceProtocol::Quenta;
        device.setProtocol(c.text);
        EXPECT_EQ(device.protocol, c.protocol);
    }
}

TEST(PortInfoTest, EnumerationNames)
{
    EXPECT_EQ(streamed(PortType::Unknown), "Unknown");
    EXPECT_EQ(streamed(PortType::RS232), "RS232");
    EXPECT_EQ(streamed(PortType::HID), "HID");
    EXPECT_EQ(streamed(PortType::CDC), "CDC");
    // A value outside the enumeration prints as its number, so a dump still shows what was stored.
    EXPECT_EQ(streamed(static_cast<PortType>(9)), "9");
    EXPECT_EQ(streamed(DeviceProtocol::Unknown), "Unknown");
    EXPECT_EQ(streamed(DeviceProtocol::Tobrel), "Tobrel");
    EXPECT_EQ(streamed(static_cast<DeviceProtocol>(-2)), "-2");
    EXPECT_EQ(streamed(TwoLevel::Low), "Low");
    EXPECT_EQ(streamed(TwoLevel::High), "High");
    EXPECT_EQ(streamed(static_cast<TwoLevel>(2)), "2");
    // FiveLevel has two codes for some levels: 1 and 11 both print "Low", 2 and 12 both print
    // "Normal". 5 and 13 have no name and print as numbers.
    const char *five[][2] = { { "0", "Very Low" }, { "1", "Low" },       { "2", "Normal" },
                              { "3", "High" },     { "4", "Very High" }, { "11", "Low" },
                              { "12", "Normal" },  { "5", "5" },         { "13", "13" } };
    for (const auto &entry : five)
        EXPECT_EQ(streamed(static_cast<FiveLevel>(std::stoi(entry[0]))), entry[1]) << entry[0];
}

TEST(PortInfoTest, Json)
{
    PortInfo port(PortType::HID, WindowsHidPath, nullptr, 0x425, 0x301);
    port.isSoftUsb = true;
    const qel::JsonObject json = port.toJson();
    // The helper joins the keys in alphabetical order, so the expected lists must be sorted and
    // not follow the dump order.
    EXPECT_EQ(keys(json), "config,isSoftUsb,name,path,pid,type,vid");
    EXPECT_EQ(text(json.value("config").toObject()),
              "{\"baudrate\":2400,\"databits\":8,\"parity\":0,\"stopbits\":1,\"timeout\":40}");
    EXPECT_EQ(json.value("type").toString(), "HID");
    // Booleans travel as the numbers 1 and 0.
    EXPECT_EQ(json.value("isSoftUsb").toDouble(), 1.0);

    PortInfo back;
    back.fromJson(json);
    EXPECT_EQ(back.toString(), port.toString());
    EXPECT_TRUE(back.isSoftUsb);

    // The name is read as sent, nothing derived; without "config" the settings read as 0.
    back.fromJson(parse("{\"path\":\"/dev/ttyUSB0\",\"type\":\"rs232\",\"vid\":\"12\"}"));
    // The port held "HID#7" from the previous read, so an absent key resets the field. This
    // differs from set(), which keeps what it is not given.
    EXPECT_EQ(back.name, "");
    EXPECT_EQ(back.type, PortType::RS232);
    // Numbers sent as text are converted, and in decimal: "12" gives 12, although dumps print the
    // ids in hexadecimal.
    EXPECT_EQ(back.vid, 12);
    EXPECT_EQ(back.config.baudrate, 0);
    EXPECT_EQ(back.config.databits, 0);
    EXPECT_EQ(back.config.timeout, 0);
}

// Ids appear for USB types only: the RS232 case has both and prints neither. The CDC case with pid
// 0 drops its vid too. HID ports omit the serial settings and show a soft USB port as "HID(S)".
TEST(PortInfoTest, Dump)
{
    struct Case
    {
        PortInfo port;
        bool soft;
        std::string dump;
    } cases[] = {
        { PortInfo(), false,
          std::string("port=Unknown, path=<empty>, name=<empty>, config: {") + DefaultSerialDump
              + "}" },
        { PortInfo(PortType::RS232, "/dev/ttyUSB0", nullptr, 0x4D8, 0xA), false,
          std::string("port=RS232, path=/dev/ttyUSB0, name=ttyUSB0, config: {") + DefaultSerialDump
              + "}" },
        { PortInfo(PortType::CDC, "/dev/ttyACM0", nullptr, 0x4D8, 0xA), false,
          std::string("port=CDC, path=/dev/ttyACM0, name=ttyACM0, vid=04D8, pid=000A, config: {")
              + DefaultSerialDump + "}" },
        { PortInfo(PortType::CDC, "/dev/ttyACM0", nullptr, 0x4D8, 0), false,
          std::string("port=CDC, path=/dev/ttyACM0, name=ttyACM0, config: {") + DefaultSerialDump
              + "}" },
        { PortInfo(PortType::HID, WindowsHidPath, nullptr, 0x425, 0x301), true,
          std::string("port=HID(S), path=") + WindowsHidPath + ", name=HID#7, vid=0425, pid=0301" },
        { PortInfo(PortType::HID, "/dev/hidraw1", nullptr, 0, 0), false,
          "port=HID, path=/dev/hidraw1, name=HID" },
    };
    for (Case &c : cases) {
        // The constructors used in the table take no such argument, so the mark is set here,
        // before the dump.
        c.port.isSoftUsb = c.soft;
        EXPECT_EQ(c.port.toString(), c.dump);
    }
}

TEST(DeviceVarsTest, DefaultsDumpAndJson)
{
    DeviceVars vars;
    EXPECT_EQ(vars.toString(), FreshVarsDump);
    const qel::JsonObject json = vars.toJson();
    // Values are written even when they equal their defaults, unlike flags. A new field has to
    // change this count and FreshVarsDump together.
    EXPECT_EQ(json.size(), 24);
    EXPECT_EQ(json.value("lineSense").toDouble(), 12.0);
    EXPECT_EQ(json.value("wakeupTimer").toDouble(), -1.0);
    EXPECT_EQ(json.value("random").toDouble(), 0.0);

    // An empty object reads as zeros, not as the defaults.
    vars.fromJson(parse("{}"));
    EXPECT_EQ(vars.lineSense, 0);
    EXPECT_EQ(vars.shutdownTimer, 0);
    EXPECT_EQ(vars.wakeupTimer, 0);
    EXPECT_EQ(vars.nightoffTimer, 0);
}

TEST(DeviceVarsTest, ValuesRoundTripAndDumpWithTheirPrecision)
{
    DeviceVars vars;
    vars.vInput = 230.1f;
    // Chosen to round up across the decimal point: 119.96 prints as 120.0. Likewise 87.6 prints as
    // 88, 219.6 as 220 and -3.24 as -3.2.
    vars.vOutput = 119.96f;
    vars.cBattery = 87.6f;
    vars.nominalVInput = 219.6f;
    vars.temperature = -3.24f;
    vars.icBattery = 1;
    vars.ledBlue = 253;
    vars.random = true;
    vars.pPowerLo = -7;

    const qel::JsonObject json = vars.toJson();
    // The expected value is the float widened to double. The literal 230.1 as a double is a
    // slightly different number and would not compare equal.
    EXPECT_EQ(json.value("vInput").toDouble(), static_cast<double>(230.1f));
    EXPECT_EQ(json.value("random").toDouble(), 1.0);
    DeviceVars back;
    back.fromJson(json);
    // Exact comparison is needed because the dumps compared next show one decimal and would hide a
    // small loss.
    EXPECT_EQ(back.vInput, 230.1f);
    EXPECT_EQ(back.temperature, -3.24f);
    EXPECT_EQ(back.toString(), vars.toString());
    EXPECT_EQ(back.toString(),
              "vInput=230.1,vOutput=120.0,iOutput=0.0,pOutput=0.0,fOutput=0.0,vBattery=0.0,"
              "cBattery=88,temperature=-3.2,lineSense=12,icBattery=1,shutdownTimer=-1,"
              "wakeupTimer=-1,nightoffTimer=-1,nominalVInput=220,nominalVOutput=0,"
              "nominalPOutput=0,nominalFOutput=0,nominalVBattery=0,ledRed=0,ledGreen=0,"
              "ledBlue=253,random=1,tPowerLo=0,pPowerLo=-7");

    // Mixed input is converted, not refused: numbers in text are parsed, "true" sets a boolean,
    // and fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3.
    back.fromJson(
        parse("{\"icBattery\":\"2\",\"lineSense\":3.9,\"ledRed\":-3.9,\"random\":\"true\","
              "\"vBattery\":\"13.5\"}"));
    EXPECT_EQ(back.icBattery, 2);
    EXPECT_EQ(back.lineSense, 3);
    EXPECT_EQ(back.ledRed, -3);
    EXPECT_TRUE(back.random);
    EXPECT_EQ(back.vBattery, 13.5f);
}

TEST(DeviceFlagsTest, BitsDumpAndJson)
{
    DeviceFlags flags;
    EXPECT_EQ(flags.toString(), ClearFlagsDump);
    // Only set bits are written, so a reader must take a missing key as a clear bit.
    EXPECT_EQ(text(flags.toJson()), "{}");
    flags.noCalibrated = true;
    EXPECT_EQ(text(flags.toJson()), "{\"noCalibrated\":1}");
    flags.connected = true;
    // The 25 characters cover the first two bits and the 15 below cover the last one, so a setter
    // that reached a neighbouring bit at either end would show.
    EXPECT_EQ(flags.toString().substr(0, 25), "connected=1,inShutdown=0,");
    EXPECT_EQ(flags.toString().substr(flags.toString().size() - 15), ",noCalibrated=1");

    DeviceFlags back;
    // Set beforehand and absent from the JSON, to prove that fromJson() clears bits that are not
    // mentioned.
    back.opBattery = true;
    back.fromJson(parse("{\"connected\":\"true\",\"noCalibrated\":1,\"opStandBy\":0,"
                        "\"loBattery\":\"1\",\"hiFInput\":\"yes\"}"));
    EXPECT_TRUE(back.connected);
    EXPECT_TRUE(back.noCalibrated);
    EXPECT_TRUE(back.loBattery);
    EXPECT_FALSE(back.opBattery);
    EXPECT_FALSE(back.opStandBy);
    // "true", "1" and 1 count as set; other text such as "yes" does not.
    EXPECT_FALSE(back.hiFInput);

    DeviceFailFlags fail;
    EXPECT_EQ(fail.toString(), ClearFailDump);
    fail.abnormalVBattery = true;
    fail.overtemp = true;
    EXPECT_EQ(text(fail.toJson()), "{\"abnormalVBattery\":1,\"overtemp\":1}");
    DeviceFailFlags failBack;
    failBack.fromJson(fail.toJson());
    EXPECT_EQ(failBack.toString(), fail.toString());
    failBack.clear();
    EXPECT_EQ(failBack.toString(), ClearFailDump);
}

TEST(DeviceTest, DefaultsAndEmptyId)
{
    Device device;
    EXPECT_EQ(device.family, -1);
    EXPECT_EQ(device.model, -1);
    EXPECT_EQ(device.protocol, DeviceProtocol::Unknown);
    EXPECT_EQ(device.protocolName(), "Unknown");
    EXPECT_EQ(device.port.type, PortType::Unknown);
    EXPECT_EQ(device.vars.lineSense, 12);

    // Nothing is written for a record that names no unit.
    device.family = 3;
    device.flags.connected = true;
    // The id alone decides this: a family and a set flag are present and still nothing is written.
    EXPECT_TRUE(device.toJson().isEmpty());

    // Reading an empty object: missing numbers give 0, and the parts are read from empty
    // objects (serial settings 0, lineSense 0).
    device.fromJson(parse("{}"));
    EXPECT_EQ(device.family, 0);
    EXPECT_EQ(device.model, 0);
    EXPECT_EQ(device.id, "");
    EXPECT_EQ(device.last, 0);
    EXPECT_EQ(device.vars.lineSense, 0);
    EXPECT_EQ(device.port.config.baudrate, 0);
    EXPECT_FALSE(device.flags.connected);
}

// Each case alters its own fresh sample. Empty texts, an unknown protocol and a cleared port drop
// their keys, but idPc, family and model stay even when empty or -1. The "vars" key depends on the
// connected flag.
TEST(DeviceTest, JsonKeys)
{
    struct Case
    {
        const char *what;
        void (*change)(Device &);
        const char *keys;
    } cases[] = {
        { "full", [](Device &) {},
          "failures,family,id,idPc,model,name,port,protocol,status,userName,userProd,vars,"
          "version" },
        { "disconnected: no vars", [](Device &d) { d.flags.connected = false; },
          "failures,family,id,idPc,model,name,port,protocol,status,userName,userProd,version" },
        { "bare",
          [](Device &d) {
              d.version.clear();
              d.idPc.clear();
              d.name.clear();
              d.userName.clear();
              d.userProd.clear();
              d.protocol = DeviceProtocol::Unknown;
              d.port.clear();
              d.family = -1;
              d.model = -1;
          },
          "failures,family,id,idPc,model,status,vars" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Device device = sampleDevice();
        c.change(device);
        EXPECT_EQ(keys(device.toJson()), c.keys);
    }

    Device bare;
    bare.id = "0000000001";
    const qel::JsonObject json = bare.toJson();
    // Writing -1 lets "unknown" survive a round trip; a missing key would be read back as 0.
    EXPECT_EQ(json.value("family").toDouble(), -1.0);
    EXPECT_EQ(json.value("idPc").toString(), "");
    EXPECT_EQ(text(json.value("status").toObject()), "{}");
}

TEST(DeviceTest, JsonRoundTrip)
{
    Device device = sampleDevice();
    // Milliseconds since 1970 in UTC; the final 123 is the fraction of a second and must survive
    // the text form.
    device.last = 1551794829123; // 2019-03-05T14:07:09.123Z
    const qel::JsonObject json = device.toJson();
    EXPECT_EQ(json.value("protocol").toString(), "Halvor");
    EXPECT_EQ(text(json.value("status").toObject()), "{\"connected\":1,\"opBattery\":1}");
    EXPECT_EQ(text(json.value("failures").toObject()), "{\"fan\":1}");
    // The time is sent as text, although fromJson() also accepts a number, as checked further
    // down.
    EXPECT_TRUE(json.value("last").isString());

    Device back;
    back.fromJson(json);
    EXPECT_EQ(back.toString(), device.toString());
    EXPECT_EQ(back.last, device.last);
    EXPECT_EQ(back.vars.vInput, 230.1f);

    // The time of the last reading names one instant whatever the reader's zone.
    {
        // Sao Paulo is three hours behind UTC on that date. Reading the text as local time would
        // give 1551805629123, which is 10800000 too much.
        ZoneGuard zone("America/Sao_Paulo");
        back.fromJson(parse("{\"id\":\"0A1B2C3D01\",\"last\":\"2019-03-05T14:07:09.123Z\"}"));
        EXPECT_EQ(back.last, 1551794829123);
        // A plain number is taken as milliseconds, with the fraction cut.
        back.fromJson(parse("{\"id\":\"0A1B2C3D01\",\"last\":1000.9}"));
        EXPECT_EQ(back.last, 1000);
    }

    // Without the connected bit the values are not sent, and read back as zeros.
    device.flags.connected = false;
    back.fromJson(device.toJson());
    EXPECT_EQ(back.vars.vInput, 0.0f);
    EXPECT_EQ(back.vars.lineSense, 0);
    // The unset marker -1 is not restored for a disconnected unit, so 0 here does not mean that a
    // timer was sent.
    EXPECT_EQ(back.vars.shutdownTimer, 0);
}

TEST(DeviceTest, Dump)
{
    // The dump prints the last reading in local time, so the zone must be fixed before toString()
    // runs.
    ZoneGuard zone("UTC");
    Device device = sampleDevice();
    device.last = 1551794829123;
    device.flags.clear();
    device.fail.clear();
    // Clearing brings back the defaults (lineSense 12, timers -1), not the zeros of an empty JSON
    // object, which is why FreshVarsDump fits below.
    device.vars.clear();
    EXPECT_EQ(device.toString(),
              std::string("\nid=0A1B2C3D01, \nname=Halvor 1200, \nuserName=Rack, \n"
                          "userProd=Servers, \nfamily=3, \nmodel=7, \nversion=2.1, \n"
                          "protocol=Halvor, \nport: {port=RS232, path=/dev/ttyUSB0, "
                          "name=ttyUSB0, config: {")
                  + DefaultSerialDump + "}}, \nvars: {" + FreshVarsDump + "}, \nflags: {"
                  + ClearFlagsDump + "}, \nfail: {" + ClearFailDump
                  + "}, \nidPc=PC1, \nlast=2019/03/05 14:07:09.123\n");

    // In a fresh record, id, family, model, version and idPc print as <unknown>, while the name,
    // the user texts and the last reading are left out altogether.
    Device fresh;
    EXPECT_EQ(fresh.toString(),
              std::string("\nid=<unknown>, \nfamily=<unknown>, \nmodel=<unknown>, \n"
                          "version=<unknown>, \nprotocol=Unknown, \nport: {port=Unknown, "
                          "path=<empty>, name=<empty>, config: {")
                  + DefaultSerialDump + "}}, \nvars: {" + FreshVarsDump + "}, \nflags: {"
                  + ClearFlagsDump + "}, \nfail: {" + ClearFailDump + "}, \nidPc=<unknown>\n");
}

// The connection watch belongs to the record that watches the unit.
TEST(DeviceTest, ConnectionWatchIsLeftAlone)
{
    Device watched = sampleDevice();
    watched.connOkCount = 4;

    // Copy construction starts the count at 0, while copy() and assignment below keep the count
    // the target already had.
    Device copied(watched);
    EXPECT_EQ(copied.connOkCount, 0);
    EXPECT_EQ(copied.toString(), watched.toString());

    Device target;
    target.connOkCount = 2;
    target.copy(watched);
    EXPECT_EQ(target.connOkCount, 2);
    // Assigning a fresh record empties the other fields, as the id shows, yet the count of 2
    // stays.
    target = Device();
    EXPECT_EQ(target.connOkCount, 2);
    EXPECT_EQ(target.id, "");
    target.clear();
    EXPECT_EQ(target.connOkCount, 2);
    target.fromJson(watched.toJson());
    EXPECT_EQ(target.connOkCount, 2);
    EXPECT_FALSE(watched.toJson().contains("connOkCount"));
    EXPECT_EQ(watched.toString().find("connOk"), std::string::npos);
}
