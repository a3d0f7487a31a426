// The client-library loader, through a real dlopen of a fake client library that records each
// call and keeps a poll thread per connected host.

#include "fakelibrary.h"
#include "loadertest.h"

#include "bindings/libclient.h"

#include "qel/logger.h"

#include <functional>

using namespace kestravon;

namespace {

// Each row serves three tests: run against a connected client, against a forced failure, and
// against loaders that have no client object. The export's name isn't stored on its own; it is the
// part of line before the first parenthesis. It can differ from name: both connect rows are called
// "connect", but their lines begin with connectCli and connectCliWithToken.
struct Operation
{
    const char *name; // also the operation's name in the failure text
    // When the operation throws, the expectation around it is never evaluated, so the same
    // callable also fits the tests that want an exception.
    std::function<void(LibClient &)> call; // checks what came back, too
    std::string line; // the export's call as the fake recorded it
};

constexpr const char Host[] = "h1";
constexpr const char Pc[] = "pc1";

// A poll listener that counts the polls in its context.
void countPoll(void *polls)
{
    // The context has to be the address of an int that lives as long as the listener is
    // registered.
    ++*static_cast<int *>(polls);
}

// Every operation that reports failures, in its full form, with the export call it makes.
std::vector<Operation> throwingOperations()
{
    // In the expected lines #1 is the client object made by openCli, a result parameter appears as
    // an ampersand and its type, and Id appears as 0011223344. Rows after deleteDevice go on using
    // the same Id, so the table relies on the fake answering for it regardless. Numeric arguments
    // within a row differ where a mix-up is possible: changeColorDevice passes 0, 128 and 255, so
    // two swapped colours would change the record.
    return {
        { "connect", [](LibClient &l) { l.connect("http://upsbox:4470"); },
          "connectCli(#1, http://upsbox:4470)" },
        { "connect", [](LibClient &l) { l.connect(Url("http://upsbox:4470"), "s3cret"); },
          "connectCliWithToken(#1, http://upsbox:4470, s3cret)" },
        { "disconnect", [](LibClient &l) { l.disconnect(Host); }, "disconnectCli(#1, h1)" },
        { "setPollListener", [](LibClient &l) { l.setPollListener(&countPoll, nullptr); },
          "setPollListener(#1, listener)" },
        { "getHostCount", [](LibClient &l) { EXPECT_EQ(l.getHostCount(), IdList { Host }); },
          "getHostCount(#1, &IdList)" },
        { "getComputerList",
          [](LibClient &l) {
              // at() throws when the key is absent, where operator[] would quietly add an empty
              // entry and hide a map that was never filled.
              EXPECT_EQ(l.getComputerList(Host).at("localhost").hostname, "fakehost");
          },
          "getComputerList(#1, h1, &ComputerMap)" },
        { "getComputerCount",
          [](LibClient &l) { EXPECT_EQ(l.getComputerCount(Host), IdList { "localhost" }); },
          "getComputerCount(#1, h1, &IdList)" },
        { "getVersion",
          [](LibClient &l) { EXPECT_EQ(l.getVersion(Host, Pc).hostname, "fakehost"); },
          "getVersion(#1, h1, pc1, &Computer)" },
        { "getDeviceCount",
          [](LibClient &l) { EXPECT_EQ(l.getDeviceCount(Host, Pc), IdList { Id }); },
          "getDeviceCount(#1, h1, pc1, &IdList)" },
        { "getDeviceList",
          [](LibClient &l) { EXPECT_EQ(l.getDeviceList(Host, Pc).at(Id).name, "fake device"); },
          "getDeviceList(#1, h1, pc1, &DeviceMap)" },
        { "getDevice",
          [](LibClient &l) { EXPECT_EQ(l.getDevice(Host, Pc, Id).name, "fake device"); },
          "getDevice(#1, h1, pc1, 0011223344, &Device)" },
        { "deleteDevice", [](LibClient &l) { l.deleteDevice(Host, Pc, Id); },
          "deleteDevice(#1, h1, pc1, 0011223344)" },
        { "getDeviceConfig",
          [](LibClient &l) { EXPECT_EQ(l.getDeviceConfig(Host, Pc, Id).name, "fake model"); },
          "getDeviceConfig(#1, h1, pc1, 0011223344, &DeviceConfig)" },
        { "getDeviceConfigByModel",
          [](LibClient &l) {
              // Two different numbers, so passing them in the wrong order would be recorded as 7,
              // 3 and fail the comparison.
              EXPECT_EQ(l.getDeviceConfigByModel(Host, Pc, 3, 7).name, "fake model");
          },
          "getDeviceConfigByModel(#1, h1, pc1, 3, 7, &DeviceConfig)" },
        { "getRegressiveCounterList",
          [](LibClient &l) { EXPECT_EQ(l.getRegressiveCounterList(Host, Pc).at(Id).value, 1234); },
          "getRegressiveCounterList(#1, h1, pc1, &RegressiveMap)" },
        { "getRegressiveCounter",
          [](LibClient &l) { EXPECT_EQ(l.getRegressiveCounter(Host, Pc, Id).value, 1234); },
          "getRegressiveCounter(#1, h1, pc1, 0011223344, &Regressive)" },
        { "changeUserDevice",
          [](LibClient &l) { l.changeUserDevice(Host, Pc, Id, "Ana", "Rack 2"); },
          "changeUserDevice(#1, h1, pc1, 0011223344, Ana, Rack 2)" },
        { "changeColorDevice",
          [](LibClient &l) { l.changeColorDevice(Host, Pc, Id, 0, 128, 255, true); },
          "changeColorDevice(#1, h1, pc1, 0011223344, 0, 128, 255, true)" },
        { "clearEventsDevice", [](LibClient &l) { l.clearEventsDevice(Host, Pc, Id); },
          "clearEventsDevice(#1, h1, pc1, 0011223344)" },
        { "deviceLog", [](LibClient &l) { EXPECT_EQ(l.deviceLog(Host, Pc, Id).at(0).event, 7); },
          "deviceLog(#1, h1, pc1, 0011223344, &LogEntryList)" },
        { "deviceLogHour",
          [](LibClient &l) { EXPECT_EQ(l.deviceLogHour(Host, Pc, Id).at(0).event, 7); },
          "deviceLogHour(#1, h1, pc1, 0011223344, &LogEntryList)" },
        { "deviceLogDay",
          [](LibClient &l) { EXPECT_EQ(l.deviceLogDay(Host, Pc, Id).at(0).event, 7); },
          "deviceLogDay(#1, h1, pc1, 0011223344, &LogEntryList)" },
        { "deviceLogMonth",
          [](LibClient &l) { EXPECT_EQ(l.deviceLogMonth(Host, Pc, Id).at(0).event, 7); },
          "deviceLogMonth(#1, h1, pc1, 0011223344, &LogEntryList)" },
        { "devMailConfig",
          [](LibClient &l) { EXPECT_EQ(l.devMailConfig(Host, Pc, Id).server, "smtp.fake"); },
          "devMailConfig(#1, h1, pc1, 0011223344, &DeviceMailCfg)" },
        { "updDevMailConfig",
          [](LibClient &l) {
              // Nothing here sets server, so the text checked afterwards has to come from the
              // library writing through the pointer. A loader that handed over a copy would still
              // produce the right journal line but leave this record unchanged.
              DeviceMailCfg config;
              l.updDevMailConfig(Host, Pc, Id, config);
              EXPECT_EQ(config.server, "smtp.fake"); // the library saw this very record
          },
          "updDevMailConfig(#1, h1, pc1, 0011223344, &DeviceMailCfg)" },
        { "manualDevMailTest", [](LibClient &l) { l.manualDevMailTest(Host, Pc, Id); },
          "manualDevMailTest(#1, h1, pc1, 0011223344)" },
        { "cancelDevMailTest", [](LibClient &l) { l.cancelDevMailTest(Host, Pc, Id); },
          "cancelDevMailTest(#1, h1, pc1, 0011223344)" },
        { "devEventApp", [](LibClient &l) { EXPECT_EQ(l.devEventApp(Host, Pc, Id).param1, 4242); },
          "devEventApp(#1, h1, pc1, 0011223344, &DeviceEventApp)" },
        { "updDevEventApp",
          [](LibClient &l) {
              // Same check as for the mail record: 4242 arrives only if the caller's own object
              // was passed on.
              DeviceEventApp events;
              l.updDevEventApp(Host, Pc, Id, events);
              EXPECT_EQ(events.param1, 4242);
          },
          "updDevEventApp(#1, h1, pc1, 0011223344, &DeviceEventApp)" },
        { "devDialerConfig",
          [](LibClient &l) { EXPECT_EQ(l.devDialerConfig(Host, Pc, Id).phone1, "5550100"); },
          "devDialerConfig(#1, h1, pc1, 0011223344, &DeviceDialCfg)" },
        { "updDevDialerConfig",
          [](LibClient &l) {
              DeviceDialCfg config;
              l.updDevDialerConfig(Host, Pc, Id, config);
              EXPECT_EQ(config.phone1, "5550100");
          },
          "updDevDialerConfig(#1, h1, pc1, 0011223344, &DeviceDialCfg)" },
        { "devShutdownConfig",
          [](LibClient &l) { EXPECT_EQ(l.devShutdownConfig(Host, Pc, Id).cliRun, "fake command"); },
          "devShutdownConfig(#1, h1, pc1, 0011223344, &DeviceShutCfg)" },
        { "updDevShutdownConfig",
          [](LibClient &l) {
              DeviceShutCfg config;
              l.updDevShutdownConfig(Host, Pc, Id, config);
              EXPECT_EQ(config.cliRun, "fake command");
          },
          "updDevShutdownConfig(#1, h1, pc1, 0011223344, &DeviceShutCfg)" },
        { "manualDevShutdown", [](LibClient &l) { l.manualDevShutdown(Host, Pc, Id); },
          "manualDevShutdown(#1, h1, pc1, 0011223344)" },
        { "cancelDevShutdown", [](LibClient &l) { l.cancelDevShutdown(Host, Pc, Id); },
          "cancelDevShutdown(#1, h1, pc1, 0011223344)" },
        { "manualDevDischarge", [](LibClient &l) { l.manualDevDischarge(Host, Pc, Id, 2); },
          "manualDevDischarge(#1, h1, pc1, 0011223344, 2)" },
        { "deviceSetICBattery", [](LibClient &l) { l.deviceSetICBattery(Host, Pc, Id, 1); },
          "deviceSetICBattery(#1, h1, pc1, 0011223344, 1)" },
        { "deviceSetLineSense", [](LibClient &l) { l.deviceSetLineSense(Host, Pc, Id, 3); },
          "deviceSetLineSense(#1, h1, pc1, 0011223344, 3)" },
        { "deviceProgPowerLook",
          [](LibClient &l) { l.deviceProgPowerLook(Host, Pc, Id, 1, 0, 30L); },
          "deviceProgPowerLook(#1, h1, pc1, 0011223344, 1, 0, 30L)" },
        { "devSchedule",
          [](LibClient &l) { EXPECT_EQ(l.devSchedule(Host, Pc, Id).allMonth, 0xFFFu); },
          "devSchedule(#1, h1, pc1, 0011223344, &DeviceSchedule)" },
        { "updDevSchedule",
          [](LibClient &l) {
              // The fake marks allMonth with 0xFFF, the twelve lowest bits set, and the loader has
              // to let that mark through to the caller's object.
              DeviceSchedule schedule;
              l.updDevSchedule(Host, Pc, Id, schedule);
              EXPECT_EQ(schedule.allMonth, 0xFFFu);
          },
          "updDevSchedule(#1, h1, pc1, 0011223344, &DeviceSchedule)" },
        { "kestravonConfig", [](LibClient &l) { EXPECT_EQ(l.kestravonConfig(Host, Pc).style, 9u); },
          "kestravonConfig(#1, h1, pc1, &KesConfig)" },
        { "updKestravonConfig",
          [](LibClient &l) {
              KesConfig config;
              l.updKestravonConfig(Host, Pc, config);
              EXPECT_EQ(config.style, 9u);
          },
          "updKestravonConfig(#1, h1, pc1, &KesConfig)" },
        { "notifyConfig", [](LibClient &l) { EXPECT_EQ(l.notifyConfig(Host, Pc).valPercent, 42u); },
          "notifyConfig(#1, h1, pc1, &NotifyConfig)" },
        { "updNotifyConfig",
          [](LibClient &l) {
              NotifyConfig config;
              l.updNotifyConfig(Host, Pc, config);
              EXPECT_EQ(config.valPercent, 42u);
          },
          "updNotifyConfig(#1, h1, pc1, &NotifyConfig)" },
    };
}

// Gives each test a loaded client that has one client object, no connection and an empty journal.
// The helpers clear the journal around their own calls, so a test compares only the records it
// caused itself.
class LibClientTest : public testing::Test
{
protected:
    // The fake and the loader name the same file. Within a process dlopen shares one instance per
    // file, so the calls made through the loader are the ones the fake reports.
    LibClientTest()
        : fake(KESTRAVON_FAKECLIENT)
    { }

    void SetUp() override
    {
        client.load(KESTRAVON_FAKECLIENT);
        // Reading the journal also empties it; many tests use a bare journal() call just to drop
        // records. Loading makes a single export call, openCli, and the object it returns is the
        // #1 in later records.
        EXPECT_EQ(fake.journal(), std::vector<std::string> { "openCli()" });
    }

    // Each operation of the table runs with host h1 connected, and nothing connected after.
    void runConnected(const Operation &op)
    {
        // The connection is made before the journal is cleared, so connectCli for h1 is not among
        // the records and the operation's own line is the first one. For the two connect rows this
        // means that a second host joins h1.
        client.connect("http://h1");
        fake.journal();
        op.call(client);
    }
    void disconnectAll()
    {
        fake.journal();
        // The number of rounds depends on the row: two hosts are left after a connect row, none
        // after the disconnect row, one after the others. The loop ends only because each
        // disconnect() without a host takes one connection away, so disconnectCli must not be set
        // to fail here.
        while (client.isConnected())
            client.disconnect();
        // The loop itself records isConnected and disconnectCli calls, which would otherwise turn
        // up in the next row's comparison.
        fake.journal();
    }

    // Declared before the client so that it is destroyed after it: the client's destructor still
    // disconnects and closes through the library, and the fake has to outlive those calls.
    FakeLibrary fake;
    LibClient client;
};

} // namespace

TEST_F(LibClientTest, EveryOperationCallsItsExportWithTheClientFirst)
{
    for (const Operation &op : throwingOperations()) {
        SCOPED_TRACE(op.name);
        runConnected(op);
        // Comparing the whole journal, not searching it, also shows that the operation made no
        // second export call.
        EXPECT_EQ(fake.journal(), std::vector<std::string> { op.line });
        // Rows share one client. If upsbox stayed connected after the connect rows, getHostCount,
        // which expects h1 alone, would fail.
        disconnectAll();
    }
}

// An overload with fewer names fills the missing places with null pointers, which the fake writes
// as null. A single name before the Id is taken as the host, not the computer, so
// updDevMailConfig(Host, Id, config) is recorded with h1, null.
TEST_F(LibClientTest, ShortFormsReachTheExportWithNullHostAndComputer)
{
    client.connect("http://h1");
    fake.journal();
    DeviceMailCfg config;
    client.updDevMailConfig(Id, config);
    client.updDevMailConfig(Host, Id, config);
    client.getDeviceList();
    client.getComputerList();
    client.getComputerCount();
    client.disconnect();
    EXPECT_EQ(
        fake.journal(),
        (std::vector<std::string> {
            "updDevMailConfig(#1, null, null, 0011223344, &DeviceMailCfg)",
            "updDevMailConfig(#1, h1, null, 0011223344, &DeviceMailCfg)",
            "getDeviceList(#1, null, null, &DeviceMap)", "getComputerList(#1, null, &ComputerMap)",
            "getComputerCount(#1, null, &IdList)", "disconnectCli(#1, null)" }));
}

TEST_F(LibClientTest, ConnectionsAsTheLibraryKeepsThem)
{
    Url url;
    url.host = "upsbox";
    url.port = 8080;
    // start is recorded as connectCli, so it opens a connection just as connect does, and the two
    // can be mixed on one client.
    client.start(url);
    client.connect("http://other:4470");
    EXPECT_TRUE(client.isConnected());
    // isRunning has no export of its own. It asks isConnected with a null host, hence the two
    // identical records below.
    EXPECT_TRUE(client.isRunning());
    EXPECT_TRUE(client.isConnected("upsbox"));
    EXPECT_FALSE(client.isConnected("elsewhere"));
    // The names are expected in alphabetical order, not in the order of connecting, since upsbox
    // was connected first.
    EXPECT_EQ(client.getHostCount(), (IdList { "other", "upsbox" }));
    // One poll thread for each connected host. The count comes from the fake and adds no record to
    // the journal.
    EXPECT_EQ(fake.runningThreads(), 2);
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> {
                  "connectCli(#1, http://upsbox:8080)", "connectCli(#1, http://other:4470)",
                  "isConnected(#1, null)", "isConnected(#1, null)", "isConnected(#1, upsbox)",
                  "isConnected(#1, elsewhere)", "getHostCount(#1, &IdList)" }));
    // A stop ends one connection, not all of them, so two hosts need two calls. Unlike disconnect,
    // which throws when the export reports a failure, stop keeps it to itself.
    client.stop();
    client.stop();
    client.stop(); // no connection left: the failure stays inside
    EXPECT_FALSE(client.isRunning());
    EXPECT_EQ(fake.runningThreads(), 0);
}

TEST_F(LibClientTest, ThePollListenerHearsEachPollUntilItIsTakenBack)
{
    int polls = 0;
    client.setPollListener(&countPoll, &polls);
    // The counter is read straight after the polls, so the test relies on poll() having called the
    // listener by the time it returns. It leaves no record, and the journal at the end holds just
    // the two registrations.
    fake.poll();
    fake.poll();
    EXPECT_EQ(polls, 2);
    // A null listener is passed on to the export and removes the old one, so the third poll leaves
    // the count at 2. It must also happen before polls goes out of scope, because the library has
    // been given its address.
    client.setPollListener(nullptr, nullptr);
    fake.poll();
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> { "setPollListener(#1, listener)",
                                          "setPollListener(#1, null)" }));
}

TEST_F(LibClientTest, NegativeAnswerThrowsNamingTheOperationAndZeroIsSuccess)
{
    for (const Operation &op : throwingOperations()) {
        SCOPED_TRACE(op.name);
        // Results are forced by export name, not by operation name. For the second row the line
        // "connectCliWithToken(#1, ...)" gives connectCliWithToken, while the exception text still
        // says connect.
        const std::string exportName = op.line.substr(0, op.line.find('('));
        client.connect("http://h1");
        fake.journal();
        // The library's own code is not passed on: it answers -302, yet the exception carries -305
        // and names the operation.
        fake.setResult(exportName.c_str(), -302);
        expectThrows<qel::SystemException>(
            [&] { op.call(client); }, std::string("Error executing libclient::") + op.name + "().",
            -305);
        // Zero is the border case: only an answer below it counts as a failure, and the results
        // are still delivered, since the expectations inside the call run again here.
        fake.setResult(exportName.c_str(), 0);
        EXPECT_NO_THROW(op.call(client));
        // Two equal lines, because the failed call reached the export as well; the exception comes
        // from its answer, not from a check made beforehand.
        EXPECT_EQ(fake.journal(), (std::vector<std::string> { op.line, op.line }));
        // A forced answer stays in force until it is replaced. It goes back to 1 before
        // disconnectAll, which itself depends on disconnectCli, the export forced in the
        // disconnect row.
        fake.setResult(exportName.c_str(), 1);
        disconnectAll();
    }
}

TEST_F(LibClientTest, FailingQuietExportsGiveFalseOrNull)
{
    // These two exports stand outside the table of throwing operations: a negative answer becomes
    // an ordinary return value and no exception leaves the loader.
    fake.setResult("isConnected", -202);
    fake.setResult("getLogger", -202);
    client.connect("http://upsbox");
    // The host really is connected, so the false comes from the negative answer alone.
    EXPECT_FALSE(client.isConnected("upsbox"));
    EXPECT_EQ(client.getLogger("telvoclient.refused"), nullptr);
    // A refused logger must not be entered in this program's registry either. Looking the name up
    // there has to give something other than the library's logger.
    EXPECT_NE(qel::Logger::get("telvoclient.refused"), fake.logger("telvoclient.refused"));
}

TEST_F(LibClientTest, WithoutLibraryOrClientObjectNothingIsCalled)
{
    LibClient fresh;
    LibClient unloaded;
    unloaded.load(KESTRAVON_FAKECLIENT);
    unloaded.unload();
    // Set after unloaded has been through its load, so that only nullHandle is refused a client
    // object.
    fake.setResult("openCli", -1);
    LibClient nullHandle; // the library gave no client object
    nullHandle.load(KESTRAVON_FAKECLIENT);
    // isLoaded speaks of the library alone and is true even without a client object. The
    // operations therefore have to check the client object too, or they would pass a null one to
    // the exports.
    EXPECT_TRUE(nullHandle.isLoaded());
    // Drops the records left by loading and unloading, so the empty journal at the end covers the
    // calls made in the loop.
    fake.journal();

    for (LibClient *l : { &fresh, &unloaded, &nullHandle }) {
        for (const Operation &op : throwingOperations()) {
            SCOPED_TRACE(op.name);
            // All three states give the same text, including nullHandle, whose library is in fact
            // loaded.
            expectThrows<qel::SystemException>([&] { op.call(*l); },
                                               "Library libclient not loaded.", -305);
        }
        // The quiet functions stay quiet in these states too: they give false or null, or simply
        // return, where the operations of the table throw.
        EXPECT_FALSE(l->isConnected());
        EXPECT_FALSE(l->isConnected("upsbox"));
        EXPECT_EQ(l->getLogger("telvoclient"), nullptr);
        EXPECT_NO_THROW(l->stop());
        EXPECT_NO_THROW(l->closeCli(nullptr));
    }
    // Asked of fresh alone. nullHandle still has its library, so openCli there could reach the
    // export and leave a record.
    EXPECT_EQ(fresh.openCli(), nullptr);
    EXPECT_TRUE(fake.journal().empty());
}

TEST_F(LibClientTest, KestravonSettingsAreBoundLikeEveryOtherExport)
{
    KesConfig config;
    // No host is connected here. The loader doesn't check for that; it passes two nulls and leaves
    // it to the library to choose the host and computer or to refuse.
    client.updKestravonConfig(config);
    EXPECT_EQ(client.kestravonConfig().style, 9u);
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> { "updKestravonConfig(#1, null, null, &KesConfig)",
                                          "kestravonConfig(#1, null, null, &KesConfig)" }));
}

TEST_F(LibClientTest, MissingExportsAreLoadFailuresEvenWhenADependencyHasTheName)
{
    // This library lacks some exports, while a library it depends on defines functions with those
    // names. dlsym on a handle also searches the dependencies, so a lookup that merely succeeds is
    // not enough: the loader has to tell whose symbol it found.
    FakeLibrary partial(KESTRAVON_FAKECLIENT_PARTIAL);
    LibClient l;
    // Loading succeeds all the same; an absent export is reported by the call that needs it.
    l.load(KESTRAVON_FAKECLIENT_PARTIAL);
    KesConfig config;
    expectMissingExport([&] { l.kestravonConfig(); }, "kestravonConfig");
    expectMissingExport([&] { l.updKestravonConfig(config); }, "updKestravonConfig");
    // isConnected turns a failing answer into false, but an absent export is an error even here.
    expectMissingExport([&] { l.isConnected(); }, "isConnected");
    // Zero calls shows that the dependency's functions were rejected before being run, not after.
    EXPECT_EQ(partial.dependencyCalls(), 0);
    EXPECT_EQ(partial.journal(), std::vector<std::string> { "openCli()" });
}

TEST_F(LibClientTest, LoadChecksTheNameAndAddsTheExtension)
{
    // The cast gives both elements one type; a braced list of nullptr and a string literal has no
    // common type for the loop to deduce.
    for (const char *name : { static_cast<const char *>(nullptr), "" })
        expectThrows<qel::InvalidArgumentException>([&] { client.load(name); },
                                                    "Empty library filename.", -202);
    // The name is checked before the old library is given up. Had load unloaded first,
    // disconnectCli and closeCli would be in the journal and the client would be gone.
    EXPECT_TRUE(client.isLoaded());
    EXPECT_TRUE(fake.journal().empty());

    LibClient other;
    try {
        other.load(std::string("/nonexistent/kestravon/libclient"));
        ADD_FAILURE() << "loaded";
    } catch (const qel::LibraryLoadException &e) {
        EXPECT_EQ(e.getCode(), -306);
        // The quotation marks are part of the search, so the whole name has to match, with the
        // added .so and nothing after it.
        EXPECT_NE(e.getMessage().find("\"/nonexistent/kestravon/libclient.so\""), std::string::npos)
            << e.getMessage();
    }
    EXPECT_FALSE(other.isLoaded());
    EXPECT_TRUE(fake.journal().empty());
}

TEST_F(LibClientTest, UnloadWithoutConnectionStillFreesTheClientAndTheLibrary)
{
    client.unload();
    // unload tries to disconnect without asking whether there is a connection. The failure of that
    // call must not stop it from closing the client object, which would otherwise be left behind.
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> { "disconnectCli(#1, null)", "closeCli(#1)" }));
    EXPECT_FALSE(client.isLoaded());
    EXPECT_EQ(fake.liveHandles(), 0);
    // A second unload finds no library: its disconnect fails and nothing else happens.
    client.unload();
    EXPECT_TRUE(fake.journal().empty());
}

TEST_F(LibClientTest, UnloadLeavesNoPollThreadBehind)
{
    client.connect("http://upsbox");
    client.connect("http://other");
    client.connect("http://third:8080");
    EXPECT_EQ(fake.runningThreads(), 3);
    fake.journal();
    client.unload(); // ends the default connection, then the client object ends the others
    EXPECT_EQ(fake.journal(),
              (std::vector<std::string> { "disconnectCli(#1, null)", "closeCli(#1)" }));
    EXPECT_EQ(fake.runningThreads(), 0);
    EXPECT_EQ(fake.liveHandles(), 0);

    // Repeated so that a thread or client object left over from one round would show up in the
    // counts of the next.
    for (int round = 0; round < 3; ++round) {
        client.load(KESTRAVON_FAKECLIENT);
        client.connect("http://upsbox");
        client.connect("http://other");
        client.load(KESTRAVON_FAKECLIENT); // reloading frees the old client object first
        EXPECT_EQ(fake.runningThreads(), 0);
        // The one live object belongs to the new load. The two hosts went with the old object, so
        // the caller has to connect again after a reload.
        EXPECT_EQ(fake.liveHandles(), 1);
        client.unload();
    }
    {
        // Neither disconnected nor unloaded by hand: the destructor alone has to end the poll
        // thread and free the client object.
        LibClient scoped;
        scoped.load(KESTRAVON_FAKECLIENT);
        scoped.connect("http://upsbox");
    }
    EXPECT_EQ(fake.runningThreads(), 0);
    EXPECT_EQ(fake.liveHandles(), 0);
}

TEST_F(LibClientTest, AdoptedLoggerIsTheLibrarysOwn)
{
    // A null name is answered by the loader itself, without asking the library.
    EXPECT_EQ(client.getLogger(nullptr), nullptr);
    EXPECT_TRUE(fake.journal().empty());
    // A name this program has not used yet: the registry does not free a logger it replaces.
    qel::Logger *logger = client.getLogger("telvoclient.poll");
    // An assertion that ends the test, since the pointer is dereferenced further down.
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger, fake.logger("telvoclient.poll"));
    // Adoption replaces the program's own entry: from here on a lookup by this name gives the
    // library's logger, so both sides share one object and one configuration.
    EXPECT_EQ(qel::Logger::get("telvoclient.poll"), logger);
    EXPECT_EQ(fake.journal(),
              std::vector<std::string> { "getLogger(#1, telvoclient.poll, &Logger*)" });
    // The registry still holds the adopted pointer after this. The logger must therefore stay
    // usable once the client is unloaded, or the lookups below would reach a dead object.
    client.unload();
    qel::LoggerConfig config = logger->getConfig();
    // Only the level is changed in the copied configuration. Reading it back by name shows that
    // the write went to the logger the registry hands out.
    config.level = qel::Logger::Error;
    EXPECT_NO_THROW(qel::Logger::get("telvoclient.poll")->setConfig(config));
    EXPECT_EQ(qel::Logger::get("telvoclient.poll")->getConfig().level, qel::Logger::Error);
}
