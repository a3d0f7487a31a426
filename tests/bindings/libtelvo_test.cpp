// The monitoring-agent loader, through a real dlopen of a fake agent library that records each
// call.

#include "fakelibrary.h"
#include "loadertest.h"

#include "bindings/libtelvo.h"

#include "qel/logger.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace kestravon;

namespace {

struct Operation
{
    const char *name;
    std::function<void(LibTelvo &)> call; // checks what came back, too
    std::string line; // the export's call as the fake recorded it
};

// Every operation that reports failures, with the export call it makes.
std::vector<Operation> throwingOperations()
{
    return {
        { "start", [](LibTelvo &l) { l.start(); }, "start(#1)" },
        { "getDevice", [](LibTelvo &l) { EXPECT_EQ(l.getDevice(Id).name, "fake device"); },
          "getDevice(#1, 0011223344, &Device)" },
        { "deleteDevice", [](LibTelvo &l) { l.deleteDevice(Id); }, "deleteDevice(#1, 0011223344)" },
        { "getDeviceConfig",
          [](LibTelvo &l) { EXPECT_EQ(l.getDeviceConfig(Id).name, "fake model"); },
          "getDeviceConfig(#1, 0011223344, &DeviceConfig)" },
        { "getDeviceConfigByModel",
          [](LibTelvo &l) { EXPECT_EQ(l.getDeviceConfigByModel(3, 7).name, "fake model"); },
          "getDeviceConfigByModel(#1, 3, 7, &DeviceConfig)" },
        { "getDetectionConfig",
          [](LibTelvo &l) { EXPECT_EQ(l.getDetectionConfig().serial.size(), 1u); },
          "getDetectionConfig(#1, &DetectionConfig)" },
        { "getRegressiveCounters",
          [](LibTelvo &l) { EXPECT_EQ(l.getRegressiveCounters().at(Id).value, 1234); },
          "getRegressiveCounters(#1, &RegressiveMap)" },
        { "getRegressiveCounter",
          [](LibTelvo &l) { EXPECT_EQ(l.getRegressiveCounter(Id).value, 1234); },
          "getRegressiveCounter(#1, 0011223344, &Regressive)" },
        { "changeUserDevice", [](LibTelvo &l) { l.changeUserDevice(Id, "Ana", "Rack 2"); },
          "changeUserDevice(#1, 0011223344, Ana, Rack 2)" },
        { "changeColorDevice", [](LibTelvo &l) { l.changeColorDevice(Id, 255, 0, 0, false); },
          "changeColorDevice(#1, 0011223344, 255, 0, 0, false)" },
        { "clearEventsDevice", [](LibTelvo &l) { l.clearEventsDevice(Id); },
          "clearEventsDevice(#1, 0011223344)" },
        { "deviceLog", [](LibTelvo &l) { EXPECT_EQ(l.deviceLog(Id).at(0).event, 7); },
          "deviceLog(#1, 0011223344, &LogEntryList)" },
        { "deviceLogHour", [](LibTelvo &l) { EXPECT_EQ(l.deviceLogHour(Id).at(0).event, 7); },
          "deviceLogHour(#1, 0011223344, &LogEntryList)" },
        { "deviceLogDay", [](LibTelvo &l) { EXPECT_EQ(l.deviceLogDay(Id).at(0).event, 7); },
          "deviceLogDay(#1, 0011223344, &LogEntryList)" },
        { "deviceLogMonth", [](LibTelvo &l) { EXPECT_EQ(l.deviceLogMonth(Id).at(0).event, 7); },
          "deviceLogMonth(#1, 0011223344, &LogEntryList)" },
        { "devMailConfig", [](LibTelvo &l) { EXPECT_EQ(l.devMailConfig(Id).server, "smtp.fake"); },
          "devMailConfig(#1, 0011223344, &DeviceMailCfg)" },
        { "updDevMailConfig",
          [](LibTelvo &l) {
              DeviceMailCfg config;
              l.updDevMailConfig(Id, config);
              EXPECT_EQ(config.server, "smtp.fake"); // the library saw this very record
          },
          "updDevMailConfig(#1, 0011223344, &DeviceMailCfg)" },
        { "devEventApp", [](LibTelvo &l) { EXPECT_EQ(l.devEventApp(Id).param1, 4242); },
          "devEventApp(#1, 0011223344, &DeviceEventApp)" },
        { "updDevEventApp",
          [](LibTelvo &l) {
              DeviceEventApp events;
              l.updDevEventApp(Id, events);
              EXPECT_EQ(events.param1, 4242);
          },
          "updDevEventApp(#1, 0011223344, &DeviceEventApp)" },
        { "devDialerConfig",
          [](LibTelvo &l) { EXPECT_EQ(l.devDialerConfig(Id).phone1, "5550100"); },
          "devDialerConfig(#1, 0011223344, &DeviceDialCfg)" },
        { "updDevDialerConfig",
          [](LibTelvo &l) {
              DeviceDialCfg config;
              l.updDevDialerConfig(Id, config);
              EXPECT_EQ(config.phone1, "5550100");
          },
          "updDevDialerConfig(#1, 0011223344, &DeviceDialCfg)" },
        { "devShutdownConfig",
          [](LibTelvo &l) { EXPECT_EQ(l.devShutdownConfig(Id).cliRun, "fake command"); },
          "devShutdownConfig(#1, 0011223344, &DeviceShutCfg)" },
        { "updDevShutdownConfig",
          [](LibTelvo &l) {
              DeviceShutCfg config;
              l.updDevShutdownConfig(Id, config);
              EXPECT_EQ(config.cliRun, "fake command");
          },
          "updDevShutdownConfig(#1, 0011223344, &DeviceShutCfg)" },
        { "manualDevShutdown", [](LibTelvo &l) { l.manualDevShutdown(Id); },
          "manualDevShutdown(#1, 0011223344)" },
        { "cancelDevShutdown", [](LibTelvo &l) { l.cancelDevShutdown(Id); },
          "cancelDevShutdown(#1, 0011223344)" },
        { "manualDevDischarge", [](LibTelvo &l) { l.manualDevDischarge(Id, 2); },
          "manualDevDischarge(#1, 0011223344, 2)" },
        { "deviceSetICBattery", [](LibTelvo &l) { l.deviceSetICBattery(Id, 1); },
          "deviceSetICBattery(#1, 0011223344, 1)" },
        { "deviceSetLineSense", [](LibTelvo &l) { l.deviceSetLineSense(Id, 3); },
          "deviceSetLineSense(#1, 0011223344, 3)" },
        { "deviceProgPowerLook", [](LibTelvo &l) { l.deviceProgPowerLook(Id, 1, 0, 30L); },
          "deviceProgPowerLook(#1, 0011223344, 1, 0, 30L)" },
        { "devSchedule", [](LibTelvo &l) { EXPECT_EQ(l.devSchedule(Id).allMonth, 0xFFFu); },
          "devSchedule(#1, 0011223344, &DeviceSchedule)" },
        { "updDevSchedule",
          [](LibTelvo &l) {
              DeviceSchedule schedule;
              l.updDevSchedule(Id, schedule);
              EXPECT_EQ(schedule.allMonth, 0xFFFu);
          },
          "updDevSchedule(#1, 0011223344, &DeviceSchedule)" },
        { "kestravonConfig", [](LibTelvo &l) { EXPECT_EQ(l.kestravonConfig().style, 9u); },
          "kestravonConfig(#1, &KesConfig)" },
        { "updKestravonConfig",
          [](LibTelvo &l) {
              KesConfig config;
              l.updKestravonConfig(config);
              EXPECT_EQ(config.style, 9u);
          },
          "updKestravonConfig(#1, &KesConfig)" },
        { "notifyConfig", [](LibTelvo &l) { EXPECT_EQ(l.notifyConfig().valPercent, 42u); },
          "notifyConfig(#1, &NotifyConfig)" },
        { "updNotifyConfig",
          [](LibTelvo &l) {
              NotifyConfig config;
              l.updNotifyConfig(config);
              EXPECT_EQ(config.valPercent, 42u);
          },
          "updNotifyConfig(#1, &NotifyConfig)" },
    };
}

class LibTelvoTest : public testing::Test
{
protected:
    LibTelvoTest()
        : fake(KESTRAVON_FAKETELVO)
    { }

    void SetUp() override
    {
        telvo.load(KESTRAVON_FAKETELVO);
        EXPECT_EQ(fake.journal(), std::vector<std::string> { "openDeviceTelvo()" });
    }

    FakeLibrary fake;
    LibTelvo telvo;
};

// Quiet operations, as a new loader, an unloaded one or one without agent answers them.
void expectQuietAnswers(LibTelvo &l)
{
    EXPECT_NO_THROW(l.stop());
    EXPECT_FALSE(l.isRunning());
    EXPECT_EQ(l.getLogger("devicetelvo"), nullptr);
    EXPECT_TRUE(l.getDevicesCount().empty());
    EXPECT_TRUE(l.getDeviceList().empty());
}

} // namespace

TEST_F(LibTelvoTest, EveryOperationCallsItsExportWithTheAgentFirst)
{
    for (const Operation &op : throwingOperations()) {
        SCOPED_TRACE(op.name);
        op.call(telvo);
        EXPECT_EQ(fake.journal(), std::vector<std::string> { op.line });
    }
}

TEST_F(LibTelvoTest, QuietOperationsCallTheirExportsToo)
{
    EXPECT_FALSE(telvo.isRunning());
    telvo.start();
    EXPECT_TRUE(telvo.isRunning());
    telvo.stop();
    EXPECT_FALSE(telvo.isRunning());
    EXPECT_EQ(telvo.getDevicesCount(), IdList { Id });
    EXPECT_EQ(telvo.getDeviceList().at(Id).name, "fake device");
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> { "isRunning(#1)", "start(#1)", "isRunning(#1)", "stop(#1)",
                                          "isRunning(#1)", "getDevicesCount(#1, &IdList)",
                                          "getDeviceList(#1, &DeviceMap)" }));
}

TEST_F(LibTelvoTest, NegativeAnswerThrowsNamingTheOperationAndZeroIsSuccess)
{
    for (const Operation &op : throwingOperations()) {
        SCOPED_TRACE(op.name);
        fake.setResult(op.name, -302);
        expectThrows<qel::SystemException>(
            [&] { op.call(telvo); }, std::string("Error executing libtelvo::") + op.name + "().",
            -305);
        fake.setResult(op.name, 0);
        EXPECT_NO_THROW(op.call(telvo));
        EXPECT_EQ(fake.journal(), (std::vector<std::string> { op.line, op.line }));
    }
}

TEST_F(LibTelvoTest, FailingQuietExportsGiveEmptyAnswers)
{
    for (const char *name :
         { "stop", "isRunning", "getLogger", "getDevicesCount", "getDeviceList" })
        fake.setResult(name, -1);
    expectQuietAnswers(telvo);
    EXPECT_EQ(fake.journal().size(), 5u);
}

TEST_F(LibTelvoTest, WithoutLibraryOrAgentNothingIsCalled)
{
    LibTelvo fresh;
    LibTelvo closed;
    closed.load(KESTRAVON_FAKETELVO);
    closed.closeDeviceTelvo();
    EXPECT_TRUE(closed.isLoaded());
    LibTelvo unloaded;
    unloaded.load(KESTRAVON_FAKETELVO);
    unloaded.unload();
    fake.journal();

    for (LibTelvo *l : { &fresh, &closed, &unloaded }) {
        for (const Operation &op : throwingOperations()) {
            SCOPED_TRACE(op.name);
            expectThrows<qel::SystemException>([&] { op.call(*l); }, "Library libtelvo not loaded.",
                                               -305);
        }
        expectQuietAnswers(*l);
        EXPECT_NO_THROW(l->closeDeviceTelvo());
    }
    EXPECT_EQ(fresh.openDeviceTelvo(), -1);
    EXPECT_TRUE(fake.journal().empty());
}

TEST_F(LibTelvoTest, LoadFailsWhenTheLibraryGivesNoAgent)
{
    fake.setResult("openDeviceTelvo", -1);
    LibTelvo other;
    expectThrows<qel::SystemException>([&] { other.load(KESTRAVON_FAKETELVO); },
                                       "Error opening DeviceTelvo.", -305);
    EXPECT_FALSE(other.isLoaded());
    EXPECT_EQ(fake.journal(), std::vector<std::string> { "openDeviceTelvo()" });
}

TEST_F(LibTelvoTest, LoadChecksTheNameFirst)
{
    for (const char *name : { static_cast<const char *>(nullptr), "" })
        expectThrows<qel::InvalidArgumentException>([&] { telvo.load(name); },
                                                    "Empty library filename.", -202);
    expectThrows<qel::InvalidArgumentException>([&] { telvo.load(std::string()); },
                                                "Empty library filename.", -202);
    // Nothing changed: the agent is still there.
    EXPECT_TRUE(fake.journal().empty());
    telvo.deleteDevice(Id);
    EXPECT_EQ(fake.journal(), std::vector<std::string> { "deleteDevice(#1, 0011223344)" });

    LibTelvo other;
    try {
        other.load("/nonexistent/kestravon/libtelvo");
        ADD_FAILURE() << "loaded";
    } catch (const qel::LibraryLoadException &e) {
        EXPECT_EQ(e.getCode(), -306);
        EXPECT_NE(e.getMessage().find("\"/nonexistent/kestravon/libtelvo.so\""), std::string::npos)
            << e.getMessage();
    }
    EXPECT_FALSE(other.isLoaded());
}

TEST_F(LibTelvoTest, UnloadStopsThenFreesTheAgentOnce)
{
    telvo.start();
    EXPECT_EQ(fake.runningThreads(), 1);
    fake.journal();
    telvo.unload();
    EXPECT_EQ(fake.journal(), (std::vector<std::string> { "stop(#1)", "closeDeviceTelvo(#1)" }));
    EXPECT_FALSE(telvo.isLoaded());
    EXPECT_EQ(fake.runningThreads(), 0);
    EXPECT_EQ(fake.liveHandles(), 0);
    telvo.unload();
    EXPECT_TRUE(fake.journal().empty());
}

TEST_F(LibTelvoTest, UnloadWithAFailingStopStillFreesTheAgentAndItsThread)
{
    telvo.start();
    fake.setResult("stop", -1);
    telvo.unload();
    EXPECT_EQ(fake.runningThreads(), 0);
    EXPECT_EQ(fake.liveHandles(), 0);
    EXPECT_FALSE(telvo.isLoaded());
}

TEST_F(LibTelvoTest, ReloadingLeavesNoAgentOrThreadBehind)
{
    for (int round = 0; round < 3; ++round) {
        telvo.start();
        telvo.load(KESTRAVON_FAKETELVO); // the owner never does this; it must still be clean
        EXPECT_EQ(fake.runningThreads(), 0);
        EXPECT_EQ(fake.liveHandles(), 1);
    }
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> {
                  "start(#1)", "stop(#1)", "closeDeviceTelvo(#1)", "openDeviceTelvo()", "start(#2)",
                  "stop(#2)", "closeDeviceTelvo(#2)", "openDeviceTelvo()", "start(#3)", "stop(#3)",
                  "closeDeviceTelvo(#3)", "openDeviceTelvo()" }));
    {
        LibTelvo scoped;
        scoped.load(KESTRAVON_FAKETELVO);
        scoped.start();
        EXPECT_EQ(fake.runningThreads(), 1);
    }
    EXPECT_EQ(fake.runningThreads(), 0);
    EXPECT_EQ(fake.liveHandles(), 1);
}

TEST_F(LibTelvoTest, MissingExportsAreLoadFailuresEvenWhenADependencyHasTheName)
{
    FakeLibrary partial(KESTRAVON_FAKETELVO_PARTIAL);
    LibTelvo l;
    l.load(KESTRAVON_FAKETELVO_PARTIAL);
    expectMissingExport([&] { l.getDevice(Id); }, "getDevice");
    expectMissingExport([&] { l.stop(); }, "stop");
    EXPECT_EQ(partial.dependencyCalls(), 0);
    l.unload();
    EXPECT_FALSE(l.isLoaded());
    EXPECT_EQ(partial.liveHandles(), 0);
    EXPECT_EQ(partial.journal(),
              (std::vector<std::string> { "openDeviceTelvo()", "closeDeviceTelvo(#1)" }));
}

class LibTelvoLoggerTest : public LibTelvoTest
{
protected:
    void SetUp() override
    {
        LibTelvoTest::SetUp();
        char name[] = "/tmp/kes-libtelvo-XXXXXX";
        m_dir = mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string readLog()
    {
        std::ifstream in(m_dir / "agent.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void configure(qel::Logger *logger, int level)
    {
        qel::LoggerConfig config("devicetelvo", level, qel::Logger::OutputFile);
        config.filename = (m_dir / "agent.log").string();
        logger->setConfig(config);
    }

    fs::path m_dir;
};

TEST_F(LibTelvoLoggerTest, AdoptedLoggerIsSharedAndOutlivesTheLibrary)
{
    qel::Logger *logger = telvo.getLogger("devicetelvo");
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger, fake.logger("devicetelvo"));
    EXPECT_EQ(qel::Logger::get("devicetelvo"), logger);
    EXPECT_EQ(fake.journal(), std::vector<std::string> { "getLogger(#1, devicetelvo, &Logger*)" });

    configure(logger, qel::Logger::Info);
    fake.log("devicetelvo", "line of the agent");
    telvo.unload();
    // The owner still reconfigures and writes through it after the library is gone.
    configure(qel::Logger::get("devicetelvo"), qel::Logger::Warning);
    qel::Logger::get("devicetelvo")->warning("line of the host");
    const std::string log = readLog();
    EXPECT_NE(log.find("line of the agent"), std::string::npos) << log;
    EXPECT_NE(log.find("line of the host"), std::string::npos) << log;
}

TEST_F(LibTelvoLoggerTest, NoNameOrARefusalAdoptsNothing)
{
    EXPECT_EQ(telvo.getLogger(nullptr), nullptr);
    EXPECT_TRUE(fake.journal().empty());

    qel::Logger *own = qel::Logger::get("serialhid.host");
    fake.setResult("getLogger", -202);
    EXPECT_EQ(telvo.getLogger("serialhid.host"), nullptr);
    EXPECT_EQ(qel::Logger::get("serialhid.host"), own);
    EXPECT_EQ(fake.journal(),
              std::vector<std::string> { "getLogger(#1, serialhid.host, &Logger*)" });
}
