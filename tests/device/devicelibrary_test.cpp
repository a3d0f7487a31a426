// The device library as the monitoring agent uses it: the built libdevice.so, through dlopen
// and its loader, with emulated units of emu.cfg.

#include "librarytest.h"

#include "bindings/deviceexports.h"
#include "device/devicedetector.h"
#include "device/deviceemulator.h"
#include "device/tavrelldevice.h"
#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"

#include <cmath>
#include <dlfcn.h>

using namespace kestravon;
using librarytest::DeviceLibraryTest;
using librarytest::emulatedUnit;
using librarytest::waitFor;

namespace {

// The last digit of the name plus one, in the fourth byte: emu0 gives 0000000100 and EMU7 gives
// 0000000800 further down, so emu1 gives 0000000200.
const char EmuId[] = "0000000200"; // group emu1

// Opens the library again at each call and never closes it. dlopen hands back the same handle for
// an object already loaded and just raises its count, so addresses taken earlier stay valid. The
// check is EXPECT because gtest's ASSERT macros need a function returning void.
void *openLibrary()
{
    // RTLD_NOW resolves the library's own undefined functions here, so a missing one fails with a
    // dlerror text and not at some later call. RTLD_LOCAL keeps its symbols out of the lookups of
    // other objects.
    void *module = ::dlopen(DEVICE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    EXPECT_NE(module, nullptr) << ::dlerror();
    return module;
}

// Fn cannot be deduced and the cast checks nothing: a caller must name the function type that
// belongs to the export, as StartFn with start, or the call has undefined behaviour.
template<typename Fn> Fn exportOf(const char *name)
{
    return reinterpret_cast<Fn>(::dlsym(openLibrary(), name));
}

} // namespace

// Resolves the whole export list by name. It needs no manager and no emulated unit, hence TEST
// without the fixture.
TEST(DeviceLibraryExports, EveryNameIsFoundInTheLibraryItself)
{
    void *module = openLibrary();
    ASSERT_NE(module, nullptr);
    std::vector<std::string> names;
// The export list calls this macro once for each entry. Just the name is used, made a string by #,
// and the other three arguments are dropped. The count below is fixed, so adding or removing an
// export means changing it too.
#define KES_TEST_NAME(Type, name, result, parameters) names.push_back(#name);
    KESTRAVON_DEVICE_EXPORTS(KES_TEST_NAME)
#undef KES_TEST_NAME
    EXPECT_EQ(names.size(), 23u);
    for (const std::string &name : names) {
        // dlsym on a handle also searches the libraries that the object depends on, so an address
        // that is not null does not yet prove that libdevice.so defines the name.
        void *address = ::dlsym(module, name.c_str());
        Dl_info info {};
        ASSERT_NE(address, nullptr) << name;
        // dladdr returns 0 for failure, not for success. It is an ASSERT because dli_fname is read
        // next and would still be null.
        ASSERT_NE(::dladdr(address, &info), 0) << name;
        // shutdown is also libc's: the one found must be the library's.
        EXPECT_NE(std::string(info.dli_fname).find("libdevice.so"), std::string::npos)
            << name << " found in " << info.dli_fname;
    }
}

// Passes a null handle with otherwise usable arguments, so that the handle alone can account for
// the -202. The same code also answers bad arguments, which the next test covers.
TEST(DeviceLibraryExports, NullHandlesAndRecordsAreRefused)
{
    namespace e = deviceexport;
    Device device;
    DeviceConfig config;
    DetectionConfig detection;
    DeviceMap devices;
    IdList ids;
    qel::Logger *logger = nullptr;
    const char *id = "0000000200";
    // Wrapping each call in a function that returns long lets exports of different signatures
    // share one table and one expected value. The lambdas capture the records above by reference,
    // so those must stay declared before the table and outlive it.
    const std::vector<std::pair<const char *, std::function<long()>>> calls = {
        { "start",
          [] {
              return exportOf<e::StartFn>(e::start)(nullptr);
          } },
        { "stop",
          [] {
              return exportOf<e::StopFn>(e::stop)(nullptr);
          } },
        { "isRunning",
          [] {
              return exportOf<e::IsRunningFn>(e::isRunning)(nullptr);
          } },
        { "getLogger",
          [&] {
              return exportOf<e::GetLoggerFn>(e::getLogger)(nullptr, "devicemanager", &logger);
          } },
        { "getDevicesCount",
          [&] {
              return exportOf<e::GetDevicesCountFn>(e::getDevicesCount)(nullptr, &ids);
          } },
        { "getDeviceList",
          [&] {
              return exportOf<e::GetDeviceListFn>(e::getDeviceList)(nullptr, &devices);
          } },
        { "getDevice",
          [&] {
              return exportOf<e::GetDeviceFn>(e::getDevice)(nullptr, id, &device);
          } },
        { "getDeviceConfig",
          [&] {
              return exportOf<e::GetDeviceConfigFn>(e::getDeviceConfig)(nullptr, id, &config);
          } },
        { "getDeviceConfigByModel",
          [&] {
              return exportOf<e::GetDeviceConfigByModelFn>(e::getDeviceConfigByModel)(nullptr, 5, 1,
                                                                                      &config);
          } },
        { "getDetectionConfig",
          [&] {
              return exportOf<e::GetDetectionConfigFn>(e::getDetectionConfig)(nullptr, &detection);
          } },
        { "shutdown",
          [&] {
              return exportOf<e::ShutdownFn>(e::shutdown)(nullptr, id, 10, true, 0);
          } },
        { "changeColor",
          [&] {
              return exportOf<e::ChangeColorFn>(e::changeColor)(nullptr, id, 1, 2, 3, false);
          } },
        { "progNightOff",
          [&] {
              return exportOf<e::ProgNightOffFn>(e::progNightOff)(nullptr, id, 10);
          } },
        { "progWakeUp",
          [&] {
              return exportOf<e::ProgWakeUpFn>(e::progWakeUp)(nullptr, id, 10, false);
          } },
        { "dischargeFullBattery",
          [&] {
              return exportOf<e::DischargeFullBatteryFn>(e::dischargeFullBattery)(nullptr, id, 1);
          } },
        { "setICBattery",
          [&] {
              return exportOf<e::SetICBatteryFn>(e::setICBattery)(nullptr, id, 1);
          } },
        { "setLineSense",
          [&] {
              return exportOf<e::SetLineSenseFn>(e::setLineSense)(nullptr, id, 2);
          } },
        { "progPowerLook",
          [&] {
              return exportOf<e::ProgPowerLookFn>(e::progPowerLook)(nullptr, id, 1, 10);
          } },
        { "changeAutonomy",
          [&] {
              return exportOf<e::ChangeAutonomyFn>(e::changeAutonomy)(nullptr, id, true);
          } },
        { "discoveryStatus",
          [&] {
              // Status 1 is a valid one. With 3, which is refused by itself, the -202 would say
              // nothing about the handle.
              return exportOf<e::DiscoveryStatusFn>(e::discoveryStatus)(nullptr, 1);
          } },
    };
    for (const auto &call : calls)
        EXPECT_EQ(call.second(), -202) << call.first;
    // Closing nothing does nothing.
    exportOf<e::CloseDeviceManagerFn>(e::closeDeviceManager)(nullptr);
}

// The manager is opened but not started, which separates the two refusals: -202 for an argument
// that is bad in itself, -302 for a good one that cannot be served. Discovery status shows the
// order: 3 gives -202 although the manager is stopped, 1 gives -302.
TEST_F(DeviceLibraryTest, ArgumentsAreCheckedBeforeAnythingElse)
{
    namespace e = deviceexport;
    // The raw handle has no owner to release it, so the test has to reach closeDeviceManager at
    // its end.
    void *handle = exportOf<e::OpenDeviceManagerFn>(e::openDeviceManager)();
    ASSERT_NE(handle, nullptr);
    Device device;
    DeviceConfig config;
    // Label, call and expected result. getDevicesCount is the exception among the null outputs:
    // its list may be left out, and the answer is then 0 and not -202.
    const std::vector<std::tuple<const char *, std::function<long()>, long>> calls = {
        // A stopped manager answers "not running", not a failure.
        { "isRunning", [&] { return exportOf<e::IsRunningFn>(e::isRunning)(handle); }, 0 },
        { "getLogger without a name",
          [&] {
              qel::Logger *logger = nullptr;
              return exportOf<e::GetLoggerFn>(e::getLogger)(handle, nullptr, &logger);
          },
          -202 },
        { "getLogger without a place for it",
          [&] { return exportOf<e::GetLoggerFn>(e::getLogger)(handle, "devicemanager", nullptr); },
          -202 },
        { "getDevicesCount without a list",
          [&] { return exportOf<e::GetDevicesCountFn>(e::getDevicesCount)(handle, nullptr); }, 0 },
        { "getDeviceList without a map",
          [&] { return exportOf<e::GetDeviceListFn>(e::getDeviceList)(handle, nullptr); }, -202 },
        { "getDevice with a null id",
          [&] { return exportOf<e::GetDeviceFn>(e::getDevice)(handle, nullptr, &device); }, -202 },
        { "getDevice with an empty id",
          [&] { return exportOf<e::GetDeviceFn>(e::getDevice)(handle, "", &device); }, -202 },
        { "getDevice of no unit",
          [&] { return exportOf<e::GetDeviceFn>(e::getDevice)(handle, EmuId, &device); }, -302 },
        { "getDeviceConfig with a null id",
          [&] {
              return exportOf<e::GetDeviceConfigFn>(e::getDeviceConfig)(handle, nullptr, &config);
          },
          -202 },
        { "getDeviceConfig of no unit",
          [&] {
              return exportOf<e::GetDeviceConfigFn>(e::getDeviceConfig)(handle, EmuId, &config);
          },
          -302 },
        { "a command with a null id",
          [&] { return exportOf<e::ShutdownFn>(e::shutdown)(handle, nullptr, 1, true, 0); }, -202 },
        { "a command with an empty id",
          [&] { return exportOf<e::ChangeAutonomyFn>(e::changeAutonomy)(handle, "", true); },
          -202 },
        { "a command before start",
          [&] { return exportOf<e::ShutdownFn>(e::shutdown)(handle, EmuId, 1, true, 0); }, -302 },
        { "a lookup before start",
          [&] {
              // Family 5, model 1 is found once the manager runs (see the next test), so the -302
              // comes from the state and not from an unknown model.
              return exportOf<e::GetDeviceConfigByModelFn>(e::getDeviceConfigByModel)(handle, 5, 1,
                                                                                      &config);
          },
          -302 },
        { "discovery status 3",
          [&] { return exportOf<e::DiscoveryStatusFn>(e::discoveryStatus)(handle, 3); }, -202 },
        { "discovery status before start",
          [&] { return exportOf<e::DiscoveryStatusFn>(e::discoveryStatus)(handle, 1); }, -302 },
    };
    // EXPECT, not ASSERT: a wrong answer must not end the test before the handle is closed, and
    // the remaining calls are still tried.
    for (const auto &call : calls)
        EXPECT_EQ(std::get<1>(call)(), std::get<2>(call)) << std::get<0>(call);
    exportOf<e::CloseDeviceManagerFn>(e::closeDeviceManager)(handle);
}

TEST_F(DeviceLibraryTest, StartWithoutTheConfigurationLibraryFailsAndMayBeRetried)
{
    // Must come before start(), which is where the configuration library is looked for.
    // installDir() ends in a slash, as the file name is appended directly.
    ASSERT_EQ(::unlink((installDir() + "libconfig.so").c_str()), 0);
    load();
    try {
        library.start();
        // FAIL() returns from the test, so a start that wrongly succeeds does not go on to the
        // retry below.
        FAIL() << "started without libconfig.so";
    } catch (const qel::Exception &e) {
        EXPECT_EQ(e.getCode(), -305); // the loader's report of the export's failure
    }
    // The failed start must leave the manager stopped. Were it left half started, the retry would
    // be taken for a second start and change nothing.
    EXPECT_FALSE(library.isRunning());
    EXPECT_EQ(logLines("Error loading libconfig.so: Error loading library").size(), 1u);

    // Restores the library under the same name. The retry uses the object already loaded, with no
    // new load().
    ASSERT_EQ(::symlink(CONFIG_LIBRARY, (installDir() + "libconfig.so").c_str()), 0);
    library.start();
    EXPECT_TRUE(library.isRunning());
    EXPECT_EQ(library.getDetectionConfig().serial.size(), 2u);
    EXPECT_EQ(library.getDeviceConfigByModel(5, 1).name, "Orvane 1200");
    // A second start changes nothing.
    library.start();
    // The second start is reported in the log and not as an exception, so a caller may repeat it.
    EXPECT_EQ(logLines("DeviceManager already started.").size(), 1u);
    library.stop();
    EXPECT_FALSE(library.isRunning());
    // After stop the configuration is refused and not served from what was read before, while
    // isRunning() still answers.
    EXPECT_THROW(library.getDetectionConfig(), qel::Exception);
}

TEST_F(DeviceLibraryTest, EmulatedUnitIsListedAndFollowsTheFile)
{
    writeFile("emu.cfg", emulatedUnit("emu1"));
    loadAndStart();
    // Detection runs on the library's own threads, so the test polls, for at most 5000 ms. ASSERT,
    // because everything below reads this unit.
    ASSERT_TRUE(waitFor([&] { return listed(EmuId); }, 5000));

    // A copy of the record as it is now. Later changes do not reach it, which is why the checks
    // further down fetch the record again.
    Device device = library.getDevice(EmuId);
    EXPECT_EQ(device.family, 5);
    EXPECT_EQ(device.model, 1);
    EXPECT_EQ(device.version, "1.2");
    EXPECT_EQ(device.protocol, DeviceProtocol::Ardeno);
    EXPECT_EQ(device.port.path, "/emu1");
    EXPECT_EQ(device.port.name, "emu1");
    EXPECT_FLOAT_EQ(device.vars.vInput, 230.0f);
    EXPECT_TRUE(device.flags.connected);
    EXPECT_TRUE(device.flags.maxBattery);
    EXPECT_FALSE(device.flags.opBattery);
    EXPECT_EQ(library.getDevicesCount(), IdList { EmuId });
    // The model's own description comes at the end of the first cycle that learnt the model.
    EXPECT_TRUE(
        waitFor([&] { return library.getDeviceConfig(EmuId).name == "Orvane 1200"; }, 3000));

    // An edit shows within two refreshes; switches may be words.
    writeFile("emu.cfg",
              emulatedUnit("emu1", { { "var.vInput", "198.5" }, { "flag.opWarning", "yes" } }));
    // Taken once the new file is written. The wait may last 5000 ms but the limit checked
    // afterwards is 500 ms, so an edit that shows late is told apart from one that never shows.
    const auto edited = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(
        [&] {
            // Both values are tested on one copy, so they must have arrived together. Comparing
            // with == is sound here because 198.5 has an exact float value.
            const Device now = library.getDevice(EmuId);
            return now.vars.vInput == 198.5f && now.flags.opWarning;
        },
        5000));
    EXPECT_LT(std::chrono::steady_clock::now() - edited, std::chrono::milliseconds(500));
    // Read on change, it still gives a reading of its own at every look, as a unit read on a
    // clock would: the monitoring acts on what two readings agree on.
    const long long looked = library.getDevice(EmuId).last;
    // The file is left alone during this pause, so a later time in the record can come only from a
    // new look and not from an edit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(library.getDevice(EmuId).last, looked);

    // Commands to an emulated unit are taken and go nowhere; unknown units are refused.
    library.shutdown(EmuId, 30, true, 0);
    // 256 and -1 lie outside the range of a colour byte, yet the call must not throw for an
    // emulated unit.
    library.changeColor(EmuId, 255, 256, -1, false);
    // An id of the usual ten characters, so the refusal is about the unit not being there and not
    // about the form of the id.
    EXPECT_THROW(library.shutdown("00000009FF", 30, true, 0), qel::Exception);

    // The group gone, the unit is gone.
    writeFile("emu.cfg", "[other]\nfamily=5\n");
    // The file stays readable and still has a group, but none with a unit's name. The unit must go
    // for that reason and not because reading failed.
    EXPECT_TRUE(waitFor([&] { return library.getDeviceList().empty(); }, 5000));
}

TEST_F(DeviceLibraryTest, UnitGroupsAndTheirIds)
{
    // Five groups, of which two become units. "emu" has nothing after the prefix and "xemu1" does
    // not begin with it, so neither gives a unit. "EMU7" does, since case is ignored.
    writeFile("emu.cfg",
              emulatedUnit("emu") + emulatedUnit("xemu1") + emulatedUnit("EMU7")
                  + emulatedUnit("emuA") + emulatedUnit("emu0"));
    loadAndStart();
    // EMU7 gives 8; emu0 gives 1, and so does emuA, which comes later in the settings' order
    // (names sorted) and is left out.
    ASSERT_TRUE(waitFor([&] { return library.getDeviceList().size() == 2; }, 5000));
    EXPECT_EQ(library.getDevicesCount(), (IdList { "0000000100", "0000000800" }));
    // The name shows which of the two groups with the same id was kept. The path below keeps the
    // case the group has in the file.
    EXPECT_EQ(library.getDevice("0000000100").port.name, "emu0");
    EXPECT_EQ(library.getDevice("0000000800").port.path, "/EMU7");
    // Long enough for two more looks at one a second. A refusal repeated at every look would have
    // written its line several times by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(library.getDeviceList().size(), 2u);
    // Refused with one line, not one a second.
    EXPECT_EQ(logLines("group <emuA>").size(), 1u);
}

// A refresh reads the keys in a fixed order and stops at the first one missing. Values before that
// key are already stored, those from it on stay as they were: vBattery follows the edit to 26.0,
// cBattery keeps 100 and temperature keeps 31 although the file now says 40.
TEST_F(DeviceLibraryTest, MissingKeyFreezesTheValuesFromItOn)
{
    writeFile("emu.cfg", emulatedUnit("emu1"));
    loadAndStart();
    ASSERT_TRUE(waitFor([&] { return listed(EmuId); }, 5000));

    writeFile("emu.cfg",
              emulatedUnit("emu1", { { "var.vBattery", "26.0" }, { "var.temperature", "40" } },
                           { "var.cBattery" }));
    ASSERT_TRUE(waitFor([&] { return library.getDevice(EmuId).vars.vBattery == 26.0f; }, 5000));
    // Leaves time for more refreshes of the same incomplete file. If they counted as failed
    // readings, the unit would be given up and the log would show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const Device device = library.getDevice(EmuId);
    EXPECT_FLOAT_EQ(device.vars.cBattery, 100.0f);
    EXPECT_FLOAT_EQ(device.vars.temperature, 31.0f); // after the missing key
    // Not a read failure: the unit stays.
    EXPECT_TRUE(logLines("Aborting").empty());
    EXPECT_FALSE(logLines("DeviceEmulator: Error opening <").empty());
}

// A reading the file never gave a good value is unknown, as a catalogue formula that never gave
// one: not 0, and on battery no low battery. Whole numbers keep their defaults; a good value
// later shows as usual.
TEST_F(DeviceLibraryTest, AnEmulatedReadingThatNeverHadAValueIsUnknown)
{
    // Bad from the very first write, so no earlier good value can stand in. The two flags put the
    // unit on battery, where a charge taken as 0 would show as a low battery.
    std::map<std::string, std::string> values { { "flag.opBattery", "1" },
                                                { "flag.maxBattery", "0" },
                                                { "var.cBattery", "abc" },
                                                { "var.shutdownTimer", "x" } };
    writeFile("emu.cfg", emulatedUnit("emu1", values));
    loadAndStart();
    ASSERT_TRUE(waitFor([&] { return listed(EmuId); }, 5000));
    // Two readings agree on everything shown by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * DeviceDetector::CycleMs));
    Device device = library.getDevice(EmuId);
    // isnan is needed, since NaN compares unequal even to itself and EXPECT_EQ could not pass.
    EXPECT_TRUE(std::isnan(device.vars.cBattery)) << device.vars.cBattery;
    EXPECT_EQ(device.vars.shutdownTimer, -1);
    EXPECT_TRUE(device.flags.opBattery);
    EXPECT_FALSE(device.flags.loBattery);

    // The map is kept and the whole file written again, so the charge is the one thing that
    // changes. shutdownTimer still holds its bad text, which must not hold back the new charge.
    values["var.cBattery"] = "55";
    writeFile("emu.cfg", emulatedUnit("emu1", values));
    EXPECT_TRUE(waitFor([&] { return library.getDevice(EmuId).vars.cBattery == 55.0f; }, 5000));
}

// A key missing from the start leaves its reading and those after it unknown (a unit whose
// every refresh stops at a missing key never runs, but its record says so all the same).
TEST_F(DeviceLibraryTest, AnEmulatedReadingAfterAMissingKeyIsUnknown)
{
    // Uses the classes directly, without the loaded library or its threads, so a single refresh
    // can be run and its exception seen. The emulator writes into this unit, which therefore has
    // to outlive it.
    TavrellDevice unit(PortInfo(PortType::Unknown, "/emu1", "emu1", 0, 0));
    DeviceEmulator emulator(&unit, nullptr);
    writeFile("emu.cfg", emulatedUnit("emu1", {}, { "var.cBattery" }));
    // Detection succeeds although a key is missing. It is the refresh that fails.
    ASSERT_TRUE(emulator.detect());
    // The exception does not undo the refresh: vBattery, read before the missing key, is stored
    // and can be checked below.
    EXPECT_THROW(emulator.update(), qel::NotFoundException);
    EXPECT_FLOAT_EQ(unit.vars.vBattery, 27.3f); // before the key
    EXPECT_TRUE(std::isnan(unit.vars.cBattery)) << unit.vars.cBattery;
    EXPECT_TRUE(std::isnan(unit.vars.temperature)) << unit.vars.temperature;
    EXPECT_EQ(unit.vars.shutdownTimer, -1);
}

TEST(EmulatedSwitches, WordsAndDigitsOnly)
{
    // Case and surrounding blanks are ignored, but digits are compared as text and not as numbers:
    // "01" and "1.0" are no switches although both equal 1.
    const struct
    {
        const char *text;
        int value; // -1: no switch
    } cases[] = {
        { "1", 1 },   { "0", 0 },      { "true", 1 }, { "TRUE", 1 },  { " Yes ", 1 },
        { "no", 0 },  { "On", 1 },     { "OFF", 0 },  { "False", 0 }, { "2", -1 },
        { "-1", -1 }, { "maybe", -1 }, { "", -1 },    { "01", -1 },   { "1.0", -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Empty means the text is no switch, which differs from a switch that is off: "0" gives a
        // present false and so 0, "2" gives nothing and so -1.
        const std::optional<bool> on = DeviceEmulator::switchOf(c.text);
        EXPECT_EQ(on ? int(*on) : -1, c.value);
    }
}

TEST_F(DeviceLibraryTest, EmulatedTextsThatAreNoReadingsKeepTheValueBefore)
{
    // The emulator runs inside the test here, so its log has to be set up before the logger is
    // taken, for logLines() to find what it writes.
    logHere();
    TavrellDevice unit(PortInfo(PortType::Unknown, "/emu1", "emu1", 0, 0));
    DeviceEmulator emulator(&unit, qel::Logger::get("devicemanager"));
    std::map<std::string, std::string> values;
    int marker = 0; // a temperature that changes with every write, to see each refresh
    // One write and one refresh. The new temperature makes the file differ each time, and it is
    // read after cBattery, so seeing it also proves that a bad text did not stop the refresh as a
    // missing key would.
    const auto refresh = [&] {
        values["var.temperature"] = std::to_string(++marker);
        writeFile("emu.cfg", emulatedUnit("emu1", values));
        emulator.update();
        EXPECT_FLOAT_EQ(unit.vars.temperature, float(marker));
    };
    writeFile("emu.cfg", emulatedUnit("emu1"));
    ASSERT_TRUE(emulator.detect());

    // The key, a good text for it, how to read the field, and texts to be refused. The getters are
    // lambdas without captures, so they fit a plain function pointer, and all return double so
    // that floats, whole numbers and flags compare alike.
    const struct
    {
        const char *key;
        const char *good;
        double (*value)(const Device &);
        std::vector<std::string> bad;
    } cases[] = {
#define KES_FIELD(field)                                                                           \
    [](const Device &d) {                                                                          \
        return double(d.field);                                                                    \
    }
        { "var.cBattery",
          "80",
          KES_FIELD(vars.cBattery),
          { "abc", "1e40", "5%", "''", "", "0x10", "-5", "100.5", "nan", "inf" } },
        { "var.vInput", "221.5", KES_FIELD(vars.vInput), { "abc", "-5", "1e40", "230 V", "-inf" } },
        { "var.nightoffTimer", "12", KES_FIELD(vars.nightoffTimer), { "-2", "5.5", "x" } },
        { "var.ledRed", "7", KES_FIELD(vars.ledRed), { "256", "-1", "0x10" } },
        { "flag.opBattery", "1", KES_FIELD(flags.opBattery), { "2", "-1", "maybe", "", "TRUE!" } },
        { "fail.internal", "yes", KES_FIELD(fail.internal), { "2", "y" } },
#undef KES_FIELD
    };
    // The map is carried from one key to the next. Each key is left at its good text, so at most
    // one text in the file is bad at a time.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        values[c.key] = c.good;
        refresh();
        const double good = c.value(unit);
        // If the good value equalled the default, a bad text that reset the field would look the
        // same as one that left it alone.
        EXPECT_NE(good, c.value(Device())) << "a value other than the default";
        for (const std::string &bad : c.bad) {
            SCOPED_TRACE(bad);
            values[c.key] = bad;
            refresh();
            EXPECT_EQ(c.value(unit), good);
            // Written once while the text stays, however often the file changes.
            refresh();
            // The second refresh changes just the temperature, so the bad text is met twice and
            // must be logged once. The quotes in the searched text make it match whole: "1" is not
            // found in "-1".
            EXPECT_EQ(logLines(std::string("<emu1> ") + c.key + "=\"" + bad + "\"").size(), 1u);
        }
        values[c.key] = c.good;
        refresh();
    }
    // The line is written again once the key held a good value in between.
    values["var.cBattery"] = "abc";
    // The loop logged this text once and then restored 80, so this is its second line, and 80 is
    // the value that has to stay.
    refresh();
    EXPECT_EQ(logLines("<emu1> var.cBattery=\"abc\"").size(), 2u);
    EXPECT_FLOAT_EQ(unit.vars.cBattery, 80.0f);
    const std::vector<std::string> lines = logLines("<emu1> var.cBattery=\"abc\"");
    EXPECT_NE(lines.back().find("[FATAL]"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("is not a charge from 0 to 100 %; the value before it stays."),
              std::string::npos)
        << lines.back();
}

// The unit was identified as family 5. Finding 6 under the same name counts as a failed reading,
// unlike a missing key, which leaves the unit in place.
TEST_F(DeviceLibraryTest, ChangedFamilyDisconnectsTheUnit)
{
    writeFile("emu.cfg", emulatedUnit("emu1"));
    loadAndStart();
    ASSERT_TRUE(waitFor([&] { return listed(EmuId); }, 5000));
    library.discoveryStatus(0); // so the unit is not identified anew

    writeFile("emu.cfg", emulatedUnit("emu1", { { "family", "6" } }));
    // The first failed refresh takes the id from the record; the third ends the detector.
    EXPECT_TRUE(waitFor([&] { return !listed(EmuId); }, 5000));
    // Waits for the detector's last line, so the log checks after it need no wait of their own.
    EXPECT_TRUE(waitFor([&] { return !logLines("<emu1> Aborting...").empty(); }, 5000));
    EXPECT_FALSE(logLines("Error reading data from device: Device disconnected").empty());
    EXPECT_EQ(logLines("<emu1> Aborting...").size(), 1u);
}

// Discovery is switched off before the file exists. Written earlier, the unit might be found in
// between and the empty list would depend on timing.
TEST_F(DeviceLibraryTest, DiscoveryOffFindsNothing)
{
    loadAndStart();
    library.discoveryStatus(0);
    writeFile("emu.cfg", emulatedUnit("emu1"));
    // That nothing happens can only be waited out. The same file is found once discovery is on
    // again, which shows that the switch and not the file kept the list empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_TRUE(library.getDeviceList().empty());
    library.discoveryStatus(1);
    EXPECT_TRUE(waitFor([&] { return listed(EmuId); }, 5000));
}

TEST_F(DeviceLibraryTest, StopEndsEveryThreadQuickly)
{
    // Two units, so that stop() has more than one detector to end.
    writeFile("emu.cfg", emulatedUnit("emu1") + emulatedUnit("emu2"));
    loadAndStart();
    ASSERT_TRUE(waitFor([&] { return library.getDeviceList().size() == 2; }, 5000));
    // Just stop() is timed. Threads that slept out a long interval before noticing the stop would
    // exceed the limit.
    const auto before = std::chrono::steady_clock::now();
    library.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_FALSE(library.isRunning());
    // Checked at once, without waitFor: the units must be gone when stop() returns. A stopped
    // manager answers this call with an empty list, whereas getDetectionConfig() throws.
    EXPECT_TRUE(library.getDeviceList().empty());
    // Started again, it finds the units again.
    library.start();
    EXPECT_TRUE(waitFor([&] { return library.getDeviceList().size() == 2; }, 5000));
}
