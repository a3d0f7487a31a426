// The loaders that open one object in their library, the monitoring agent's and the device
// library's, through a real dlopen of fake libraries that record each call.

#include "loadertest.h"
#include "loadertraits.h"

#include "qel/logger.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace kestravon;

namespace {

// Runs the same tests over both loaders, with LoaderTraits supplying what differs between them.
// The fixture loads a fake library, and a test then calls the loader and compares the fake's
// journal with the exact export calls expected, handle first. Reading the journal empties it, so a
// comparison covers only the calls since the last one. The fake also counts live handles and
// running threads, which the unload and reload tests use to show that nothing is left behind. A
// derived fixture adds a log file for the tests on shared loggers.
template<typename Loader> class LoaderTest : public testing::Test
{
protected:
    using Traits = LoaderTraits<Loader>;

    LoaderTest()
        : fake(Traits::path)
    { }

    void SetUp() override
    {
        // The operation rows expect a device called "fake device" under Id, so it is listed before
        // a test body runs.
        Traits::listOneDevice(fake);
        loader.load(Traits::path);
        // Checks that loading makes one call, the opening, and leaves the journal empty for the
        // test body.
        EXPECT_EQ(fake.journal(), std::vector<std::string> { opened() });
    }

    static std::string opened() { return std::string(Traits::openExport) + "()"; }
    // The expected closing line: for the agent, closed(1) gives "closeDeviceTelvo(#1)".
    static std::string closed(int handle)
    {
        return std::string(Traits::closeExport) + "(#" + std::to_string(handle) + ")";
    }

    // Comes before the loader so that it outlives it: the loader's destructor still closes an
    // object in the library.
    FakeLibrary fake;
    Loader loader;
};

using Loaders = testing::Types<LibTelvo, LibDevice>;

// Gives the typed tests readable names; without it GoogleTest would number them by their place in
// the type list.
class LoaderNames
{
public:
    template<typename T> static std::string GetName(int)
    {
        // Tells just the two types of the list apart, so a new loader in Loaders needs its own
        // branch here.
        return std::is_same_v<T, LibTelvo> ? "LibTelvo" : "LibDevice";
    }
};

TYPED_TEST_SUITE(LoaderTest, Loaders, LoaderNames);

// Quiet operations, as a new loader, an unloaded one or one without its object answers them.
template<typename Loader> void expectQuietAnswers(Loader &l)
{
    // Quiet operations report no failure to the caller: each of the five has a neutral answer, and
    // the tests for failing exports and for missing objects share these checks.
    EXPECT_NO_THROW(l.stop());
    EXPECT_FALSE(l.isRunning());
    EXPECT_EQ(l.getLogger(LoaderTraits<Loader>::logger), nullptr);
    EXPECT_TRUE(l.getDevicesCount().empty());
    EXPECT_TRUE(l.getDeviceList().empty());
}

} // namespace

TYPED_TEST(LoaderTest, EveryOperationCallsItsExportWithTheHandleFirst)
{
    for (const auto &op : TestFixture::Traits::throwingOperations()) {
        SCOPED_TRACE(op.name);
        // The row itself checks the returned value; the journal comparison that follows checks the
        // arguments.
        op.call(this->loader);
        EXPECT_EQ(this->fake.journal(), std::vector<std::string> { op.line });
    }
}

TYPED_TEST(LoaderTest, QuietOperationsCallTheirExportsToo)
{
    auto &l = this->loader;
    EXPECT_FALSE(l.isRunning());
    l.start();
    EXPECT_TRUE(l.isRunning());
    l.stop();
    EXPECT_FALSE(l.isRunning());
    EXPECT_EQ(l.getDevicesCount(), IdList { Id });
    EXPECT_EQ(l.getDeviceList().at(Id).name, "fake device");
    // Three isRunning lines for three questions show that the loader asks the library each time
    // and keeps no state of its own.
    EXPECT_EQ(this->fake.journal(),
              (std::vector<std::string> { "isRunning(#1)", "start(#1)", "isRunning(#1)", "stop(#1)",
                                          "isRunning(#1)", "getDevicesCount(#1, &IdList)",
                                          "getDeviceList(#1, &DeviceMap)" }));
}

TYPED_TEST(LoaderTest, NegativeAnswerThrowsNamingTheOperationAndZeroIsSuccess)
{
    for (const auto &op : TestFixture::Traits::throwingOperations()) {
        SCOPED_TRACE(op.name);
        // The export answers -302 but the exception must carry -305, so the two numbers show that
        // the loader uses its own code.
        this->fake.setResult(op.name, -302);
        expectThrows<qel::SystemException>(
            [&] { op.call(this->loader); },
            std::string("Error executing ") + TestFixture::Traits::library + "::" + op.name + "().",
            -305);
        // Zero counts as success, and it also puts the export back in order for the following
        // rows.
        this->fake.setResult(op.name, 0);
        EXPECT_NO_THROW(op.call(this->loader));
        // Two equal lines: the failing call did reach the export, and so did the successful one.
        EXPECT_EQ(this->fake.journal(), (std::vector<std::string> { op.line, op.line }));
    }
}

// The agent's reason for a failure follows the operation's text and is the exception's cause,
// with the export's answer as its code; an agent without lastError keeps the text alone.
TEST(LibTelvoReason, FollowsTheOperationAndIsTheCause)
{
    // The full agent can tell a reason and the partial one cannot, so the same failure is tried on
    // both.
    for (const char *path : { KESTRAVON_FAKETELVO, KESTRAVON_FAKETELVO_PARTIAL }) {
        SCOPED_TRACE(path);
        FakeLibrary fake(path);
        LibTelvo telvo;
        telvo.load(path);
        fake.setResult("manualDevShutdown", -205);
        fake.setReason("Device id <0011223344> is in stand-by.");
        const bool tells = std::string(path) == KESTRAVON_FAKETELVO;
        try {
            telvo.manualDevShutdown(Id);
            // Records a failure without throwing, so the handler below does not mistake it for the
            // expected exception.
            ADD_FAILURE() << "no exception";
        } catch (const qel::SystemException &e) {
            EXPECT_EQ(e.getCode(), -305);
            if (tells) {
                EXPECT_EQ(e.getMessage(),
                          "Error executing libtelvo::manualDevShutdown(). Device "
                          "id <0011223344> is in stand-by.");
                // An assertion that ends the test, because the next lines go through this pointer.
                ASSERT_NE(e.getCause(), nullptr);
                EXPECT_EQ(e.getCause()->getMessage(), "Device id <0011223344> is in stand-by.");
                EXPECT_EQ(e.getCause()->getCode(), -205);
            } else {
                EXPECT_EQ(e.getMessage(), "Error executing libtelvo::manualDevShutdown().");
                EXPECT_EQ(e.getCause(), nullptr);
            }
        }
        // Asking for the reason is no call of the agent's.
        EXPECT_EQ(fake.journal(),
                  (std::vector<std::string> { "openDeviceTelvo()",
                                              "manualDevShutdown(#1, 0011223344)" }));
        fake.setReason("");
        telvo.unload();
    }
}

TYPED_TEST(LoaderTest, FailingQuietExportsGiveEmptyAnswers)
{
    for (const char *name :
         { "stop", "isRunning", "getLogger", "getDevicesCount", "getDeviceList" })
        this->fake.setResult(name, -1);
    expectQuietAnswers(this->loader);
    // Five journal lines prove that the empty answers came after real calls that failed, not from
    // skipping the library.
    EXPECT_EQ(this->fake.journal().size(), 5u);
}

TYPED_TEST(LoaderTest, WithoutLibraryOrHandleNothingIsCalled)
{
    using Traits = typename TestFixture::Traits;
    // Three loaders with nothing to call: one never loaded, one whose object was closed while its
    // library stayed, and one unloaded.
    TypeParam fresh;
    TypeParam closed;
    closed.load(Traits::path);
    Traits::close(closed);
    // isLoaded speaks of the library, not of the object, so it stays true after the closing.
    EXPECT_TRUE(closed.isLoaded());
    TypeParam unloaded;
    unloaded.load(Traits::path);
    unloaded.unload();
    // Drops the opening and closing lines of the set-up, so the last check sees only calls made
    // from here on.
    this->fake.journal();

    for (TypeParam *l : { &fresh, &closed, &unloaded }) {
        for (const auto &op : Traits::throwingOperations()) {
            SCOPED_TRACE(op.name);
            expectThrows<qel::SystemException>(
                [&] { op.call(*l); }, std::string("Library ") + Traits::library + " not loaded.",
                -305);
        }
        expectQuietAnswers(*l);
        EXPECT_NO_THROW(Traits::close(*l));
    }
    // Opening without a library answers -1 and does not throw, unlike the operations.
    EXPECT_EQ(Traits::open(fresh), -1);
    EXPECT_TRUE(this->fake.journal().empty());
}

TYPED_TEST(LoaderTest, LoadFailsWhenTheLibraryGivesNoHandle)
{
    using Traits = typename TestFixture::Traits;
    this->fake.setResult(Traits::openExport, -1);
    TypeParam other;
    expectThrows<qel::SystemException>([&] { other.load(Traits::path); }, Traits::openFailure,
                                       -305);
    // A library that gives no object must not stay loaded, and with no handle there is nothing to
    // close: the journal holds the one opening.
    EXPECT_FALSE(other.isLoaded());
    EXPECT_EQ(this->fake.journal(), std::vector<std::string> { this->opened() });
}

TYPED_TEST(LoaderTest, LoadChecksTheNameFirst)
{
    // The cast gives both entries the type const char *; a bare nullptr beside a literal would
    // leave the list without a common type.
    for (const char *name : { static_cast<const char *>(nullptr), "" })
        expectThrows<qel::InvalidArgumentException>([&] { this->loader.load(name); },
                                                    "Empty library filename.", -202);
    expectThrows<qel::InvalidArgumentException>([&] { this->loader.load(std::string()); },
                                                "Empty library filename.", -202);
    // Nothing changed: the object is still there.
    EXPECT_TRUE(this->fake.journal().empty());
    // A call with handle #1 shows that the refused names did not replace or close the first
    // object.
    this->loader.getDeviceConfig(Id);
    EXPECT_EQ(this->fake.journal(),
              std::vector<std::string> { "getDeviceConfig(#1, 0011223344, &DeviceConfig)" });

    TypeParam other;
    try {
        other.load("/nonexistent/kestravon/libsome");
        ADD_FAILURE() << "loaded";
    } catch (const qel::LibraryLoadException &e) {
        EXPECT_EQ(e.getCode(), -306);
        // The message must name the file with the added ".so"; the rest of its text is not
        // compared.
        EXPECT_NE(e.getMessage().find("\"/nonexistent/kestravon/libsome.so\""), std::string::npos)
            << e.getMessage();
    }
    EXPECT_FALSE(other.isLoaded());
}

TYPED_TEST(LoaderTest, UnloadStopsThenFreesTheHandleOnce)
{
    this->loader.start();
    EXPECT_EQ(this->fake.runningThreads(), 1);
    this->fake.journal();
    this->loader.unload();
    // The order matters: the object is stopped while its handle is still valid, then closed.
    EXPECT_EQ(this->fake.journal(), (std::vector<std::string> { "stop(#1)", this->closed(1) }));
    EXPECT_FALSE(this->loader.isLoaded());
    EXPECT_EQ(this->fake.runningThreads(), 0);
    EXPECT_EQ(this->fake.liveHandles(), 0);
    // A second unload finds nothing to do and must not close the handle again.
    this->loader.unload();
    EXPECT_TRUE(this->fake.journal().empty());
}

TYPED_TEST(LoaderTest, UnloadWithAFailingStopStillFreesTheHandleAndItsThread)
{
    this->loader.start();
    this->fake.setResult("stop", -1);
    this->loader.unload();
    // The stop was refused, so it is the closing of the object that ended the thread.
    EXPECT_EQ(this->fake.runningThreads(), 0);
    EXPECT_EQ(this->fake.liveHandles(), 0);
    EXPECT_FALSE(this->loader.isLoaded());
}

TYPED_TEST(LoaderTest, ReloadingLeavesNoHandleOrThreadBehind)
{
    using Traits = typename TestFixture::Traits;
    std::vector<std::string> expected;
    for (int round = 1; round <= 3; ++round) {
        this->loader.start();
        this->loader.load(Traits::path); // the owner never does this; it must still be clean
        EXPECT_EQ(this->fake.runningThreads(), 0);
        EXPECT_EQ(this->fake.liveHandles(), 1);
        // Each load opens a new object, so round 2 expects start(#2), stop(#2), the closing of #2
        // and then another opening.
        const std::string handle = "(#" + std::to_string(round) + ")";
        expected.insert(expected.end(),
                        { "start" + handle, "stop" + handle, this->closed(round), this->opened() });
    }
    EXPECT_EQ(this->fake.journal(), expected);
    {
        // Leaving the block must stop and close the object through the destructor alone, with no
        // unload call.
        TypeParam scoped;
        scoped.load(Traits::path);
        scoped.start();
        EXPECT_EQ(this->fake.runningThreads(), 1);
    }
    EXPECT_EQ(this->fake.runningThreads(), 0);
    // The remaining handle is that of the fixture's loader, opened in the last round.
    EXPECT_EQ(this->fake.liveHandles(), 1);
}

TYPED_TEST(LoaderTest, MissingExportsAreLoadFailuresEvenWhenADependencyHasTheName)
{
    using Traits = typename TestFixture::Traits;
    FakeLibrary partial(Traits::partialPath);
    TypeParam l;
    // Loading succeeds although exports are missing; a missing one shows up when it is called.
    l.load(Traits::partialPath);
    expectMissingExport([&] { l.getDevice(Id); }, "getDevice");
    // stop is quiet about a failing export, but a missing export is reported even here.
    expectMissingExport([&] { l.stop(); }, "stop");
    // A plain symbol lookup also searches a library's dependencies, so this makes sure that a
    // function of the same name there was not called.
    EXPECT_EQ(partial.dependencyCalls(), 0);
    l.unload();
    EXPECT_FALSE(l.isLoaded());
    EXPECT_EQ(partial.liveHandles(), 0);
    EXPECT_EQ(partial.journal(), (std::vector<std::string> { this->opened(), this->closed(1) }));
}

namespace {

template<typename Loader> class LoaderLoggerTest : public LoaderTest<Loader>
{
protected:
    void SetUp() override
    {
        // The base set-up is called by hand because this override replaces it; without it no
        // library would be loaded.
        LoaderTest<Loader>::SetUp();
        char name[] = "/tmp/kes-loader-XXXXXX";
        m_dir = mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string readLog()
    {
        // If the file does not exist, the stream yields nothing and the text is empty.
        std::ifstream in(m_dir / "library.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void configure(qel::Logger *logger, int level)
    {
        qel::LoggerConfig config(LoaderTraits<Loader>::logger, level, qel::Logger::OutputFile);
        config.filename = (m_dir / "library.log").string();
        logger->setConfig(config);
    }

    fs::path m_dir;
};

TYPED_TEST_SUITE(LoaderLoggerTest, Loaders, LoaderNames);

} // namespace

TYPED_TEST(LoaderLoggerTest, AdoptedLoggerIsSharedAndOutlivesTheLibrary)
{
    const char *name = TestFixture::Traits::logger;
    qel::Logger *logger = this->loader.getLogger(name);
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger, this->fake.logger(name));
    EXPECT_EQ(qel::Logger::get(name), logger);
    EXPECT_EQ(this->fake.journal(),
              std::vector<std::string> { "getLogger(#1, " + std::string(name) + ", &Logger*)" });

    // Sends the shared logger to the test's file before the library writes, so its line can be
    // found there.
    this->configure(logger, qel::Logger::Info);
    this->fake.log(name, "line of the library");
    this->loader.unload();
    // The owner still reconfigures and writes through it after the library is gone.
    this->configure(qel::Logger::get(name), qel::Logger::Warning);
    qel::Logger::get(name)->warning("line of the host");
    const std::string log = this->readLog();
    // The library's line must still be there after the second configuration, which names the same
    // file.
    EXPECT_NE(log.find("line of the library"), std::string::npos) << log;
    EXPECT_NE(log.find("line of the host"), std::string::npos) << log;
}

TYPED_TEST(LoaderLoggerTest, NoNameOrARefusalAdoptsNothing)
{
    EXPECT_EQ(this->loader.getLogger(nullptr), nullptr);
    EXPECT_TRUE(this->fake.journal().empty());

    // Makes the host's logger first, so the test can see whether the refused adoption replaced it.
    qel::Logger *own = qel::Logger::get("serialhid.host");
    this->fake.setResult("getLogger", -202);
    EXPECT_EQ(this->loader.getLogger("serialhid.host"), nullptr);
    EXPECT_EQ(qel::Logger::get("serialhid.host"), own);
    // One line for two requests: the null name was turned away before the call, the refused name
    // was passed on.
    EXPECT_EQ(this->fake.journal(),
              std::vector<std::string> { "getLogger(#1, serialhid.host, &Logger*)" });
}
