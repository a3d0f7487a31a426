// The device-library loader: its operations for the loader tests (loader_test.cpp), and what
// only it does: text forms of the ids, the units of the library, a name that the C library has
// too.

#include "loadertest.h"
#include "loadertraits.h"

#include "qel/logger.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace kestravon;

// Supplies the device library's part of the shared loader tests and checks what only LibDevice
// does. The operation table pairs a call on the loader with the journal line that the fake library
// must record for it, and the shared tests run those rows against the one device listed here. The
// fixture's own tests load the fake library through the loader, call it and read the journal back.
// Reading the journal empties it, and the listed devices live in the fake, so the fixture clears
// both around a test.
void LoaderTraits<LibDevice>::listOneDevice(FakeLibrary &fake)
{
    Device device;
    device.id = Id;
    device.name = "fake device";
    fake.setDevice(device);
}

// The shared tests use a row's name twice, to make that export fail and to build the expected
// exception text, so it must be spelled exactly like the export. The handle is #1 because the
// fixture has opened one object when the rows run. An argument such as 255, 0, 7 shows a swapped
// pair; equal numbers would hide it.
std::vector<Operation<LibDevice>> LoaderTraits<LibDevice>::throwingOperations()
{
    return {
        { "start", [](LibDevice &l) { l.start(); }, "start(#1)" },
        { "getDevice", [](LibDevice &l) { EXPECT_EQ(l.getDevice(Id).name, "fake device"); },
          "getDevice(#1, 0011223344, &Device)" },
        { "getDeviceConfig",
          [](LibDevice &l) { EXPECT_EQ(l.getDeviceConfig(Id).name, "fake model"); },
          "getDeviceConfig(#1, 0011223344, &DeviceConfig)" },
        { "getDeviceConfigByModel",
          [](LibDevice &l) { EXPECT_EQ(l.getDeviceConfigByModel(3, 7).name, "fake model"); },
          "getDeviceConfigByModel(#1, 3, 7, &DeviceConfig)" },
        { "getDetectionConfig",
          [](LibDevice &l) { EXPECT_EQ(l.getDetectionConfig().serial.size(), 1u); },
          "getDetectionConfig(#1, &DetectionConfig)" },
        { "shutdown", [](LibDevice &l) { l.shutdown(Id, 120, true, 1); },
          "shutdown(#1, 0011223344, 120, true, 1)" },
        { "changeColor", [](LibDevice &l) { l.changeColor(Id, 255, 0, 7, true); },
          "changeColor(#1, 0011223344, 255, 0, 7, true)" },
        { "progNightOff", [](LibDevice &l) { l.progNightOff(Id, 5L); },
          "progNightOff(#1, 0011223344, 5L)" },
        { "progWakeUp", [](LibDevice &l) { l.progWakeUp(Id, 3600L, true); },
          "progWakeUp(#1, 0011223344, 3600L, true)" },
        { "dischargeFullBattery", [](LibDevice &l) { l.dischargeFullBattery(Id, 2); },
          "dischargeFullBattery(#1, 0011223344, 2)" },
        { "changeAutonomy", [](LibDevice &l) { l.changeAutonomy(Id, false); },
          "changeAutonomy(#1, 0011223344, false)" },
        { "progPowerLook", [](LibDevice &l) { l.progPowerLook(Id, 1, 30L); },
          "progPowerLook(#1, 0011223344, 1, 30L)" },
        { "setICBattery", [](LibDevice &l) { l.setICBattery(Id, 1); },
          "setICBattery(#1, 0011223344, 1)" },
        { "setLineSense", [](LibDevice &l) { l.setLineSense(Id, 3); },
          "setLineSense(#1, 0011223344, 3)" },
        { "discoveryStatus", [](LibDevice &l) { l.discoveryStatus(2); }, "discoveryStatus(#1, 2)" },
    };
}

namespace {

class LibDeviceTest : public testing::Test
{
protected:
    LibDeviceTest()
        : fake(KESTRAVON_FAKEDEVICE)
    { }

    void SetUp() override
    {
        // Loading opens an object, which the fake records, so the journal is emptied after this
        // and not before.
        device.load(KESTRAVON_FAKEDEVICE);
        fake.removeDevice(nullptr);
        fake.journal();
    }
    void TearDown() override { fake.removeDevice(nullptr); }

    // Declared before the loader, so it is destroyed after it and still there while the loader
    // closes its object.
    FakeLibrary fake;
    LibDevice device;
};

} // namespace

TEST_F(LibDeviceTest, TextFormsPassTheCharactersOfTheId)
{
    // A std::string variable picks the text overloads; passing Id itself would pick the pointer
    // forms that the operation table already covers.
    const std::string id = Id;
    device.getDeviceConfig(id);
    device.shutdown(id, 0, false, 0);
    device.changeColor(id, 1, 2, 3, false);
    device.progNightOff(id, 5L);
    device.progWakeUp(id, 7L, false);
    device.dischargeFullBattery(id, 3);
    device.changeAutonomy(id, true);
    device.progPowerLook(id, 0, 0L);
    qel::Logger *adopted = device.getLogger(std::string("devicemanager"));
    // The adopted logger must be the very object that the host finds under that name, not a second
    // one with equal settings.
    EXPECT_EQ(adopted, qel::Logger::get("devicemanager"));
    EXPECT_EQ(
        fake.journal(),
        (std::vector<std::string> {
            "getDeviceConfig(#1, 0011223344, &DeviceConfig)",
            "shutdown(#1, 0011223344, 0, false, 0)", "changeColor(#1, 0011223344, 1, 2, 3, false)",
            "progNightOff(#1, 0011223344, 5L)", "progWakeUp(#1, 0011223344, 7L, false)",
            "dischargeFullBattery(#1, 0011223344, 3)", "changeAutonomy(#1, 0011223344, true)",
            "progPowerLook(#1, 0011223344, 0, 0L)", "getLogger(#1, devicemanager, &Logger*)" }));
}

TEST_F(LibDeviceTest, UnitsComeAsTheLibraryListsThem)
{
    Device unit;
    unit.id = "00AABBCC01";
    unit.family = 1;
    unit.flags.opBattery = true;
    fake.setDevice(unit);
    // Only the id changes, so the second unit also has family 1 and the opBattery flag that is
    // checked below.
    unit.id = "00AABBCC02";
    fake.setDevice(unit);

    EXPECT_EQ(device.getDevicesCount(), (IdList { "00AABBCC01", "00AABBCC02" }));
    const DeviceMap list = device.getDeviceList();
    // Stops the test on a wrong count, before the lookup by id below could throw for a missing
    // unit.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.at("00AABBCC02").flags.opBattery);
    EXPECT_EQ(device.getDevice("00AABBCC01").family, 1);
    // The library's own code for an unknown unit does not cross the boundary.
    expectThrows<qel::SystemException>([&] { device.getDevice("00AABBCC03"); },
                                       "Error executing libdevice::getDevice().", -305);
}

// The C library has a function of the same name; the loader must call the library's.
TEST_F(LibDeviceTest, ShutdownIsTheLibrarysOwnFunction)
{
    device.shutdown(Id, 120, false, 0);
    EXPECT_EQ(fake.journal(),
              std::vector<std::string> { "shutdown(#1, 0011223344, 120, false, 0)" });
    // A separate plain loader is used to get at the raw address of the symbol.
    qel::LibLoader library;
    library.load(KESTRAVON_FAKEDEVICE);
    Dl_info info;
    // dladdr answers 0 when no loaded file holds the address; otherwise it fills in the file that
    // does.
    ASSERT_NE(::dladdr(library.symbol("shutdown"), &info), 0);
    // Both paths are made canonical because the linker may report the same file under another
    // spelling.
    EXPECT_EQ(fs::canonical(info.dli_fname), fs::canonical(KESTRAVON_FAKEDEVICE));
}

TEST_F(LibDeviceTest, ANameWithoutExtensionGetsTheLibrarySuffix)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/kes-libdevice-XXXXXX";
    const fs::path dir = mkdtemp(name);
    fs::copy_file(KESTRAVON_FAKEDEVICE, dir / "libdevice.so");
    // Both spellings must reach the one file: "libdevice" gets ".so" added, and "libdevice.so"
    // must not become "libdevice.so.so".
    for (const fs::path &given : { dir / "libdevice", dir / "libdevice.so" }) {
        LibDevice other;
        other.load(given.string());
        EXPECT_TRUE(other.isLoaded()) << given;
        other.unload();
    }
    // Runs after both loaders have let go of the copied library.
    fs::remove_all(dir);
}
