// The configuration-library loader, through a real dlopen of a fake configuration library that
// records each call and hands out a numbered handle per open file.

#include "fakelibrary.h"
#include "loadertest.h"

#include "bindings/libconfig.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace kestravon;

namespace {

// One settings file: its open, get and close, and the export names behind them.
struct File
{
    // Just a label for failure messages. The two devices.xml rows share their open and close
    // exports and differ in the getter.
    const char *name;
    std::function<void(LibConfig &)> open;
    std::function<void(LibConfig &)> get; // checks what came back, too
    std::function<void(LibConfig &)> close;
    const char *openExport;
    const char *getExport;
    const char *closeExport;
    const char *getRecord; // the get export's record as the journal shows it, after the handle
    // The exact exception texts: this one when the open export gives no handle, the next when the
    // getter answers with a negative number.
    const char *openFailure;
    const char *getFailure;
};

std::vector<File> files()
{
    // The fake fills each record with a mark, such as port 9999 for telvo and 9998 for client, so
    // a getter wired to the wrong export or record would be noticed.
    return {
        { "telvo.cfg", [](LibConfig &c) { c.openTelvoConfig(); },
          [](LibConfig &c) {
              TelvoConfig config;
              c.getTelvoConfig(&config);
              EXPECT_EQ(config.server.tcpPort, 9999u);
          },
          [](LibConfig &c) { c.closeTelvoConfig(); }, "openTelvoConfig", "getTelvoConfig",
          "closeTelvoConfig", "&TelvoConfig", "Error opening telvo config.",
          "Error getting telvo config." },
        { "client.cfg", [](LibConfig &c) { c.openClientConfig(); },
          [](LibConfig &c) {
              ClientConfig config;
              c.getClientConfig(&config);
              EXPECT_EQ(config.pellium.webPort, 9998u);
          },
          [](LibConfig &c) { c.closeClientConfig(); }, "openClientConfig", "getClientConfig",
          "closeClientConfig", "&ClientConfig", "Error opening client config.",
          "Error getting client config." },
        { "devices.xml detection", [](LibConfig &c) { c.openDevicesConfig(); },
          [](LibConfig &c) {
              DetectionConfig config;
              c.getDetectionConfig(&config);
              EXPECT_EQ(config.serial.size(), 1u);
          },
          [](LibConfig &c) { c.closeDevicesConfig(); }, "openDevicesConfig", "getDetectionConfig",
          "closeDevicesConfig", "&DetectionConfig", "Error opening devices config.",
          "Error getting detection config." },
        { "devices.xml model", [](LibConfig &c) { c.openDevicesConfig(); },
          [](LibConfig &c) {
              DeviceConfig config;
              // The record to fill comes first here but last in the export, which is why the
              // journal shows 3, 7, &DeviceConfig. Two different numbers also reveal a swap.
              c.getDeviceConfig(&config, 3, 7);
              EXPECT_EQ(config.name, "fake model");
          },
          [](LibConfig &c) { c.closeDevicesConfig(); }, "openDevicesConfig", "getDeviceConfig",
          "closeDevicesConfig", "3, 7, &DeviceConfig", "Error opening devices config.",
          "Error getting device config." },
    };
}

std::string call(const char *name, const std::string &arguments = "")
{
    // Builds a line as the journal writes it: closeTelvoConfig with "#1" becomes
    // closeTelvoConfig(#1), and without arguments the parentheses stay empty.
    return std::string(name) + "(" + arguments + ")";
}

class LibConfigTest : public testing::Test
{
protected:
    LibConfigTest()
        : fake(KESTRAVON_FAKECONFIG)
    { }

    void SetUp() override
    {
        config.load(KESTRAVON_FAKECONFIG);
        EXPECT_TRUE(fake.journal().empty()); // load opens no file
    }

    // Declared before the loader so that it is destroyed later: the loader's destructor may still
    // have to close open files through the library.
    FakeLibrary fake;
    LibConfig config;
};

} // namespace

TEST_F(LibConfigTest, EachFileIsOpenedReadAndClosedThroughItsHandle)
{
    for (const File &file : files()) {
        SCOPED_TRACE(file.name);
        // Each row expects #1, so the handle numbering has to start again here; without the reset
        // the second row's file would get a higher number.
        fake.reset();
        file.open(config);
        file.get(config);
        file.close(config);
        EXPECT_EQ(
            fake.journal(),
            (std::vector<std::string> { call(file.openExport),
                                        call(file.getExport, std::string("#1, ") + file.getRecord),
                                        call(file.closeExport, "#1") }));
        // Closing has to give the handle back to the library, not just forget it in the loader.
        EXPECT_EQ(fake.liveHandles(), 0);
    }
}

TEST_F(LibConfigTest, TheThreeFilesKeepTheirOwnHandles)
{
    // Opened as devices, telvo, client, which makes them #1, #2 and #3. They are then read in
    // another order, so a loader that kept one common handle, or used the latest, would show the
    // wrong number.
    config.openDevicesConfig();
    config.openTelvoConfig();
    config.openClientConfig();
    fake.journal();
    ClientConfig client;
    TelvoConfig telvo;
    DetectionConfig detection;
    config.getClientConfig(&client);
    config.getTelvoConfig(&telvo);
    config.getDetectionConfig(&detection);
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> { "getClientConfig(#3, &ClientConfig)",
                                          "getTelvoConfig(#2, &TelvoConfig)",
                                          "getDetectionConfig(#1, &DetectionConfig)" }));
    // unload closes them in this order, then releases the library.
    config.unload();
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> { "closeDevicesConfig(#1)", "closeTelvoConfig(#2)",
                                          "closeClientConfig(#3)" }));
    EXPECT_EQ(fake.liveHandles(), 0);
    EXPECT_FALSE(config.isLoaded());
    // Nothing is left to close, so a second unload does nothing and doesn't throw.
    config.unload();
    EXPECT_TRUE(fake.journal().empty());
}

TEST_F(LibConfigTest, FailuresThrowTheOperationsOwnText)
{
    for (const File &file : files()) {
        SCOPED_TRACE(file.name);
        fake.reset();
        // For an open export failure means a null handle, not a negative answer, and the loader
        // has to turn that null into an exception.
        fake.setResult(file.openExport, -1); // the library gives null
        expectThrows<qel::SystemException>([&] { file.open(config); }, file.openFailure, -305);
        // The handle stayed null: a get is refused without calling the library.
        expectThrows<qel::SystemException>([&] { file.get(config); },
                                           "Library libconfig not loaded.", -305);
        // Just the failed open is on record, which shows that the refused get never reached the
        // library.
        EXPECT_EQ(fake.journal(), std::vector<std::string> { call(file.openExport) });

        // The forced result stays until replaced, so the open has to be allowed again before the
        // getter's own failure can be tested.
        fake.setResult(file.openExport, 1);
        file.open(config);
        fake.setResult(file.getExport, -302);
        expectThrows<qel::SystemException>([&] { file.get(config); }, file.getFailure, -305);
        // Zero counts as success for the getters; only a negative answer throws.
        fake.setResult(file.getExport, 0);
        EXPECT_NO_THROW(file.get(config));
        // The loader is shared by all the rows. A file left open would be closed by the next row's
        // open or unload and add a record there.
        file.close(config);
    }
}

TEST_F(LibConfigTest, FilesThatAreNotOpenCannotBeRead)
{
    LibConfig fresh;
    for (const File &file : files()) {
        SCOPED_TRACE(file.name);
        // One loader has its library but no open file, the other has no library at all; a get is
        // refused with the same text in both cases.
        for (LibConfig *c : { &config, &fresh }) {
            expectThrows<qel::SystemException>([&] { file.get(*c); },
                                               "Library libconfig not loaded.", -305);
            // Closing what is not open is allowed, so callers can close without keeping track of
            // what they opened.
            EXPECT_NO_THROW(file.close(*c));
        }
        expectThrows<qel::SystemException>([&] { file.open(fresh); },
                                           "Library libconfig not loaded.", -305);
        // After a close the file is as good as never opened.
        file.open(config);
        file.close(config);
        // Drops the open and close just made, which are proper calls, before the refused get.
        fake.journal();
        expectThrows<qel::SystemException>([&] { file.get(config); },
                                           "Library libconfig not loaded.", -305);
    }
    EXPECT_TRUE(fake.journal().empty());
}

TEST_F(LibConfigTest, OpeningAnOpenFileAgainClosesTheFirstHandle)
{
    config.openTelvoConfig();
    config.openTelvoConfig();
    // The old handle is closed before the new one is requested, so the loader never holds two for
    // the same file and none is lost.
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> { "openTelvoConfig()", "closeTelvoConfig(#1)",
                                          "openTelvoConfig()" }));
    EXPECT_EQ(fake.liveHandles(), 1);
}

TEST_F(LibConfigTest, LoadingAgainClosesTheOpenFilesFirst)
{
    config.openClientConfig();
    config.load(KESTRAVON_FAKECONFIG);
    // The close goes out before the library is replaced, while the handle can still be given back
    // to the library that made it.
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> { "openClientConfig()", "closeClientConfig(#1)" }));
    EXPECT_TRUE(config.isLoaded());
    // Open files don't carry over: after a second load the caller has to open them again, even
    // when the library is the same.
    expectThrows<qel::SystemException>(
        [&] {
            ClientConfig client;
            config.getClientConfig(&client);
        },
        "Library libconfig not loaded.", -305);
}

TEST_F(LibConfigTest, LoadChecksTheNameFirst)
{
    // An open file makes a premature unload visible: it would record closeTelvoConfig(#1), and the
    // get below would be refused.
    config.openTelvoConfig();
    fake.journal();
    for (const char *name : { static_cast<const char *>(nullptr), "" })
        expectThrows<qel::InvalidArgumentException>([&] { config.load(name); },
                                                    "Empty library filename.", -202);
    // Nothing changed: the library and its open file are still there.
    TelvoConfig telvo;
    config.getTelvoConfig(&telvo);
    EXPECT_EQ(fake.journal(), std::vector<std::string> { "getTelvoConfig(#1, &TelvoConfig)" });
}

TEST(LibConfigPathTest, ExtensionIsAddedOnlyWhenTheFileNameHasNone)
{
    // Only the part after the last separator, slash or backslash, is searched for a dot, so
    // app.old/config still gets .so. An existing extension is kept even if it is .lib, while a
    // trailing dot doesn't count as one and gives config..so. The paths don't exist, so every load
    // fails and its message tells which name was tried.
    const std::vector<std::pair<std::string, std::string>> table = {
        { "/nonexistent/app/config", "/nonexistent/app/config.so" },
        { "/nonexistent/app/config.so", "/nonexistent/app/config.so" },
        { "/nonexistent/app/config.lib", "/nonexistent/app/config.lib" },
        { "/nonexistent/app.old/config", "/nonexistent/app.old/config.so" },
        { "/nonexistent/app/config.", "/nonexistent/app/config..so" },
        { "C:\\app.old\\config", "C:\\app.old\\config.so" },
    };
    for (const auto &[given, loaded] : table) {
        LibConfig config;
        try {
            config.load(given);
            ADD_FAILURE() << given << " loaded";
        } catch (const qel::LibraryLoadException &e) {
            EXPECT_EQ(e.getCode(), -306);
            // Searching with the quotation marks makes the match exact; a bare "config" would also
            // be found inside "config.so".
            EXPECT_NE(e.getMessage().find('"' + loaded + '"'), std::string::npos)
                << given << ": " << e.getMessage();
        }
        EXPECT_FALSE(config.isLoaded());
    }
}

TEST(LibConfigPathTest, AFileNameWithoutExtensionLoadsTheSharedLibrary)
{
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/kes-libconfig-XXXXXX";
    const fs::path dir = mkdtemp(name);
    fs::copy_file(KESTRAVON_FAKECONFIG, dir / "libconfig.so");
    {
        // The inner block ends the loader, and with it the open file and the library, before the
        // directory is removed.
        LibConfig config;
        config.load((dir / "libconfig").string());
        EXPECT_TRUE(config.isLoaded());
        // An open that doesn't throw shows that the library found under the completed name has
        // usable exports, beyond merely being loaded.
        config.openTelvoConfig();
    }
    fs::remove_all(dir);
}

TEST_F(LibConfigTest, MissingExportsAreLoadFailuresEvenWhenADependencyHasTheName)
{
    FakeLibrary partial(KESTRAVON_FAKECONFIG_PARTIAL);
    LibConfig c;
    c.load(KESTRAVON_FAKECONFIG_PARTIAL);
    // Both files are opened first because the loader checks the handle before it needs the export.
    // With no file open, the get would be refused with another text and the close would quietly do
    // nothing.
    c.openDevicesConfig();
    c.openClientConfig();
    DetectionConfig detection;
    expectMissingExport([&] { c.getDetectionConfig(&detection); }, "getDetectionConfig");
    expectMissingExport([&] { c.closeClientConfig(); }, "closeClientConfig");
    EXPECT_EQ(partial.dependencyCalls(), 0);
    // unload goes on past the close it cannot make.
    c.unload();
    EXPECT_FALSE(c.isLoaded());
    EXPECT_EQ(partial.journal(),
              (std::vector<std::string> { "openDevicesConfig()", "openClientConfig()",
                                          "closeDevicesConfig(#1)" }));
}
