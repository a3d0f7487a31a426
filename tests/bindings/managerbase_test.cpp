// The manager interfaces: the short forms reach the full forms through the virtual table with
// null pointers in the right places, and the client forms swallow or pass failures as each
// operation says.

#include "bindings/clientmanagerbase.h"
#include "bindings/telvoclientbase.h"

#include "qel/exception.h"
#include "qel/logger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <type_traits>

namespace fs = std::filesystem;
using namespace kestravon;

namespace {

// Checks the two manager interfaces with recording implementations that write each call to a
// journal as "name(arguments)". A test calls a short form on the base class, the base forwards it
// through the virtual table to the full form, and the journal shows which arguments arrived and
// where the nulls were put. The recorders are generated from the same operation tables as the
// interfaces, so they follow the tables' signatures. Failures are injected through a hook in the
// journal, which shows whether a form swallows an exception, logs it or passes it on. The
// compile-time checks below guard the tables themselves.
constexpr const char Id[] = "0011223344";

// The tables' rows as the preprocessor spells them: one whose arguments do not name its
// parameters one by one in order (swapped, missing, extra, another name) does not compile.
static_assert(exportform::NamesParameters("()", "()"));
// The left text is a parameter list and the right one the argument list that goes with it. Here
// the star sits directly before the name, and the name must still be recognised.
static_assert(exportform::NamesParameters("(const char *id, const char *userName, const char "
                                          "*userProd)",
                                          "(id, userName, userProd)"));
// The ampersand stands apart with spaces on both sides, another spelling that must be read the
// same way.
static_assert(exportform::NamesParameters("(KesConfig & config)", "(config)"));
static_assert(exportform::NamesParameters("(const char *id, const LogPage &page)", "(id, page)"));
// The two names are swapped. Both parameters are const char *, so the compiler alone would accept
// the wrong order.
static_assert(!exportform::NamesParameters("(const char *id, const char *userName, const char "
                                           "*userProd)",
                                           "(id, userProd, userName)"));
// The same swap with two int parameters, which would also compile without a complaint.
static_assert(!exportform::NamesParameters("(int family, int model)", "(model, family)"));
// A parameter with no argument, then an argument with no parameter: the counts must agree in both
// directions, also when one list is empty.
static_assert(!exportform::NamesParameters("(const char *id)", "()"));
static_assert(!exportform::NamesParameters("()", "(id)"));
// The first name matches and the lists then differ in length, so a match at the start is not
// enough.
static_assert(!exportform::NamesParameters("(int family, int model)", "(family)"));
static_assert(!exportform::NamesParameters("(int family)", "(family, model)"));
// "re" is the beginning of "red". This pair of checks, one in each direction, makes sure that
// whole names are compared and not just a common prefix.
static_assert(!exportform::NamesParameters("(int red)", "(re)"));
static_assert(!exportform::NamesParameters("(int re)", "(red)"));

// The journal of a recording implementation: each call as "name(arguments)".
class Journal
{
public:
    // Builds the line with a fold over the arguments. The separator is empty for the first one and
    // ", " afterwards, so add("getDevice", nullptr, "h1") gives "getDevice(null, h1)", and a call
    // without arguments gives "disconnect()".
    template<typename... Args> void add(const char *name, const Args &...args)
    {
        std::string line = std::string(name) + "(";
        std::string separator;
        ((line += separator + text(args), separator = ", "), ...);
        // The line is stored before the failure hook runs, so a call that throws still leaves its
        // trace in the journal.
        lines.push_back(line + ")");
        if (fail)
            fail();
    }

    // Hands over the lines and leaves the journal empty, so the next comparison starts afresh.
    // Tests that need no second comparison read the lines directly.
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(lines);
        return taken;
    }

    std::vector<std::string> lines;
    std::function<void()> fail; // run after each recorded call
    // The address of the last record passed to add, kept for comparing and not for reading: the
    // record belongs to the caller and may be gone by then.
    const void *lastRecord = nullptr;

private:
    // A null pointer becomes the word null, which is how the tests see that a short form left out
    // the host or the computer.
    static std::string text(const char *value) { return value ? value : "null"; }
    static std::string text(std::nullptr_t) { return "null"; }
    static std::string text(int value) { return std::to_string(value); }
    // The suffix tells a long from an int, so an argument that arrived through the wrong type
    // shows up in the text.
    static std::string text(long value) { return std::to_string(value) + "L"; }
    // Without this overload a bool would be promoted to int and written as 1 or 0.
    static std::string text(bool value) { return value ? "true" : "false"; }
    // Takes class types only, so numbers and pointers stay with the overloads above. It is not
    // static like them because it stores the address. The contents are not written out: a record
    // appears simply as "record".
    template<typename Record, std::enable_if_t<std::is_class_v<Record>, int> = 0>
    std::string text(const Record &record)
    {
        // The parameter is a reference all the way from add, so this is the address of the object
        // that the full form received.
        lastRecord = &record;
        return "record";
    }
};

// Implements only the full forms, as the real implementations do.
class RecordingClientManager : public ClientManagerBase
{
public:
    using ClientManagerBase::connect;
    // The override would hide the inherited connect forms that take a Url or a token; the using
    // declaration above keeps them callable.
    void connect(const char *url) override { journal.add("connect", url); }
    void disconnect() override { journal.add("disconnect"); }
    void disconnect(const char *host) override { journal.add("disconnect", host); }
    bool isConnected() override
    {
        journal.add("isConnected");
        // The answer is set by the test, so isRunning can be checked with both values.
        return connected;
    }
    // Recorded with its host, so the journal tells it apart from the form without one, which is
    // written "isConnected()".
    bool isConnected(const char *host) override
    {
        journal.add("isConnected", host);
        return connected;
    }
    // Required by the interface but not part of these tests, so neither this nor the logger form
    // records anything.
    IdList getHostCount() override { return {}; }
    qel::Logger *getLogger(const char *) override { return nullptr; }
    using ClientManagerBase::getComputerList;
    ComputerMap getComputerList(const char *host) override
    {
        // The short form is expected to arrive here with a null host, recorded as
        // "getComputerList(null)".
        journal.add("getComputerList", host);
        return {};
    }

// Expands once for each row of the client operation table. It keeps the short forms visible,
// overrides the full form and records the host, the computer and then the row's own arguments,
// which arrive as the pack called values. Returning Result() also works for the operations whose
// result is void.
#define RECORDING_FULL_FORM(Type, name, Result, parameters, arguments, agent)                      \
    using ClientManagerBase::name;                                                                 \
    Result name KESTRAVON_CLIENT_FULL_FORM(parameters) override                                    \
    {                                                                                              \
        KESTRAVON_APPLY(arguments, journal.add(#name, host, computer, values...));                 \
        return Result();                                                                           \
    }
    // A row added to the table gets its recorder here without further work, but its forwarding is
    // checked only once the test table below has a row for it.
    KESTRAVON_CLIENT_OPERATIONS(RECORDING_FULL_FORM)
#undef RECORDING_FULL_FORM

    Journal journal;
    // What both isConnected forms answer; false until a test sets it.
    bool connected = false;
};

// Implements only what a client of one network service must: the computer forms and the
// three pure monitoring operations.
class RecordingTelvoClient : public TelvoClientBase
{
public:
    // These first members only make the class complete. They leave no trace in the journal, so a
    // test that expects an empty journal does not notice them.
    void stop() override { }
    bool isRunning() override { return false; }
    qel::Logger *getLogger(const char *) override { return nullptr; }
    void connect(const Url &) override { }
    void connect(const char *) override { }
    Url getUrl() override { return Url(); }
    ComputerMap getComputerList() override { return {}; }
    // This and the two mail test operations are written by hand, with the computer recorded first
    // as in the generated forms.
    Computer getVersion(const char *computer) override
    {
        journal.add("getVersion", computer);
        return Computer();
    }
    void manualDevMailTest(const char *computer, const char *id) override
    {
        journal.add("manualDevMailTest", computer, id);
    }
    // The using declarations that follow bring back the forms without a computer, which these
    // overrides would otherwise hide.
    void cancelDevMailTest(const char *computer, const char *id) override
    {
        journal.add("cancelDevMailTest", computer, id);
    }
    using TelvoClientBase::cancelDevMailTest;
    using TelvoClientBase::manualDevMailTest;

// Writes one override that takes the computer in front of the operation's own parameters and
// records it first. There is no host here, since this client speaks to one network service:
// getDevice becomes "getDevice(null, 0011223344)" when no computer is named.
#define RECORDING_COMPUTER_FORM(Result, name, parameters, arguments)                               \
    using TelvoClientBase::name;                                                                   \
    Result name KESTRAVON_PARAMETERS((const char *computer), parameters) override                  \
    {                                                                                              \
        KESTRAVON_APPLY(arguments, journal.add(#name, computer, values...));                       \
        return Result();                                                                           \
    }
// The last column of the operation table is pasted onto this prefix to choose a macro. Forward
// leads to the recorder above; Own and Base lead to empty macros, so those rows generate nothing.
#define RECORDING_COMPUTER_FORM_Forward RECORDING_COMPUTER_FORM
// Must still accept the four arguments although it expands to nothing, because the row passes them
// whichever macro is chosen.
#define RECORDING_COMPUTER_FORM_Own(Result, name, parameters, arguments)
#define RECORDING_COMPUTER_FORM_Base(Result, name, parameters, arguments)
// Adapts a table row to the recorder: Type is dropped, the result moves to the front and client
// selects the macro. A new value in that column needs a macro of its own here, or the expansion
// does not compile.
#define RECORDING_COMPUTER_FORMS(Type, name, Result, parameters, arguments, client)                \
    RECORDING_COMPUTER_FORM_##client(Result, name, parameters, arguments)
    // The three list getters that follow are written out because no Forward row produces them; if
    // one did, the class would define the same function twice.
    KESTRAVON_TELVO_OPERATIONS(RECORDING_COMPUTER_FORMS)
    RECORDING_COMPUTER_FORM(IdList, getDevicesCount, (), ())
    RECORDING_COMPUTER_FORM(DeviceMap, getDeviceList, (), ())
    RECORDING_COMPUTER_FORM(RegressiveMap, getRegressiveCounters, (), ())
#undef RECORDING_COMPUTER_FORMS
#undef RECORDING_COMPUTER_FORM_Base
#undef RECORDING_COMPUTER_FORM_Own
#undef RECORDING_COMPUTER_FORM_Forward
#undef RECORDING_COMPUTER_FORM

    Journal journal;
};

// One row of a forwarding test: the calls to make and the journal lines they must leave, in that
// order. The name only labels a failed comparison.
struct Forwarding
{
    const char *name;
    // Holds references to the test's local objects, so a row must not be used after the test that
    // built it.
    std::function<void()> call;
    std::vector<std::string> expected;
};

} // namespace

// Tries the forms without a computer, so the second position is null throughout, while the first
// holds null or h1. If a form put the host into the computer's place, getDevice("h1", Id) would
// read "getDevice(null, h1, 0011223344)" and the row would fail. The distinct numbers, such as 3
// and 7, show swapped arguments in the same way.
TEST(ClientManagerBaseTest, ShortFormsPassNullHostAndComputerInPlace)
{
    RecordingClientManager m;
    // The update forms write to the record they are given, so they need named objects; the
    // contents do not matter here because a record is written as "record".
    DeviceMailCfg mail;
    DeviceEventApp events;
    DeviceDialCfg dial;
    DeviceShutCfg shut;
    DeviceSchedule schedule;
    KesConfig kes;
    NotifyConfig notify;
    // Each operation without a host, then with one: the host always goes to the host position.
    const std::vector<Forwarding> table = {
        { "getVersion",
          [&] { m.getVersion(), m.getVersion("h1"); },
          { "getVersion(null, null)", "getVersion(h1, null)" } },
        { "getDeviceCount",
          [&] { m.getDeviceCount(), m.getDeviceCount("h1"); },
          { "getDeviceCount(null, null)", "getDeviceCount(h1, null)" } },
        { "getDeviceList",
          [&] { m.getDeviceList(), m.getDeviceList("h1"); },
          { "getDeviceList(null, null)", "getDeviceList(h1, null)" } },
        { "getDevice",
          [&] { m.getDevice(Id), m.getDevice("h1", Id); },
          { "getDevice(null, null, 0011223344)", "getDevice(h1, null, 0011223344)" } },
        { "deleteDevice",
          [&] { m.deleteDevice(Id), m.deleteDevice("h1", Id); },
          { "deleteDevice(null, null, 0011223344)", "deleteDevice(h1, null, 0011223344)" } },
        { "getDeviceConfig",
          [&] { m.getDeviceConfig(Id), m.getDeviceConfig("h1", Id); },
          { "getDeviceConfig(null, null, 0011223344)", "getDeviceConfig(h1, null, 0011223344)" } },
        { "getDeviceConfigByModel",
          [&] { m.getDeviceConfigByModel(3, 7), m.getDeviceConfigByModel("h1", 3, 7); },
          { "getDeviceConfigByModel(null, null, 3, 7)",
            "getDeviceConfigByModel(h1, null, 3, 7)" } },
        { "getRegressiveCounterList",
          [&] { m.getRegressiveCounterList(), m.getRegressiveCounterList("h1"); },
          { "getRegressiveCounterList(null, null)", "getRegressiveCounterList(h1, null)" } },
        { "getRegressiveCounter",
          [&] { m.getRegressiveCounter(Id), m.getRegressiveCounter("h1", Id); },
          { "getRegressiveCounter(null, null, 0011223344)",
            "getRegressiveCounter(h1, null, 0011223344)" } },
        { "changeUserDevice",
          [&] {
              // The comma only runs both calls in turn, so the null line is recorded before the h1
              // line.
              m.changeUserDevice(Id, "Ana", "Rack"), m.changeUserDevice("h1", Id, "Ana", "Rack");
          },
          { "changeUserDevice(null, null, 0011223344, Ana, Rack)",
            "changeUserDevice(h1, null, 0011223344, Ana, Rack)" } },
        { "changeColorDevice",
          [&] {
              // The two calls differ in the last flag, so the expected lines also show that it is
              // passed on and not fixed by the short form.
              m.changeColorDevice(Id, 255, 0, 10, true);
              m.changeColorDevice("h1", Id, 255, 0, 10, false);
          },
          { "changeColorDevice(null, null, 0011223344, 255, 0, 10, true)",
            "changeColorDevice(h1, null, 0011223344, 255, 0, 10, false)" } },
        { "clearEventsDevice",
          [&] { m.clearEventsDevice(Id), m.clearEventsDevice("h1", Id); },
          { "clearEventsDevice(null, null, 0011223344)",
            "clearEventsDevice(h1, null, 0011223344)" } },
        { "deviceLog",
          [&] { m.deviceLog(Id), m.deviceLog("h1", Id); },
          { "deviceLog(null, null, 0011223344)", "deviceLog(h1, null, 0011223344)" } },
        { "deviceLogHour",
          [&] { m.deviceLogHour(Id), m.deviceLogHour("h1", Id); },
          { "deviceLogHour(null, null, 0011223344)", "deviceLogHour(h1, null, 0011223344)" } },
        { "deviceLogDay",
          [&] { m.deviceLogDay(Id), m.deviceLogDay("h1", Id); },
          { "deviceLogDay(null, null, 0011223344)", "deviceLogDay(h1, null, 0011223344)" } },
        { "deviceLogMonth",
          [&] { m.deviceLogMonth(Id), m.deviceLogMonth("h1", Id); },
          { "deviceLogMonth(null, null, 0011223344)", "deviceLogMonth(h1, null, 0011223344)" } },
        { "devMailConfig",
          [&] { m.devMailConfig(Id), m.devMailConfig("h1", Id); },
          { "devMailConfig(null, null, 0011223344)", "devMailConfig(h1, null, 0011223344)" } },
        { "updDevMailConfig",
          [&] { m.updDevMailConfig(Id, mail), m.updDevMailConfig("h1", Id, mail); },
          { "updDevMailConfig(null, null, 0011223344, record)",
            "updDevMailConfig(h1, null, 0011223344, record)" } },
        { "manualDevMailTest",
          [&] { m.manualDevMailTest(Id), m.manualDevMailTest("h1", Id); },
          { "manualDevMailTest(null, null, 0011223344)",
            "manualDevMailTest(h1, null, 0011223344)" } },
        { "cancelDevMailTest",
          [&] { m.cancelDevMailTest(Id), m.cancelDevMailTest("h1", Id); },
          { "cancelDevMailTest(null, null, 0011223344)",
            "cancelDevMailTest(h1, null, 0011223344)" } },
        { "devEventApp",
          [&] { m.devEventApp(Id), m.devEventApp("h1", Id); },
          { "devEventApp(null, null, 0011223344)", "devEventApp(h1, null, 0011223344)" } },
        { "updDevEventApp",
          [&] { m.updDevEventApp(Id, events), m.updDevEventApp("h1", Id, events); },
          { "updDevEventApp(null, null, 0011223344, record)",
            "updDevEventApp(h1, null, 0011223344, record)" } },
        { "devDialerConfig",
          [&] { m.devDialerConfig(Id), m.devDialerConfig("h1", Id); },
          { "devDialerConfig(null, null, 0011223344)", "devDialerConfig(h1, null, 0011223344)" } },
        { "updDevDialerConfig",
          [&] { m.updDevDialerConfig(Id, dial), m.updDevDialerConfig("h1", Id, dial); },
          { "updDevDialerConfig(null, null, 0011223344, record)",
            "updDevDialerConfig(h1, null, 0011223344, record)" } },
        { "devShutdownConfig",
          [&] { m.devShutdownConfig(Id), m.devShutdownConfig("h1", Id); },
          { "devShutdownConfig(null, null, 0011223344)",
            "devShutdownConfig(h1, null, 0011223344)" } },
        { "updDevShutdownConfig",
          [&] { m.updDevShutdownConfig(Id, shut), m.updDevShutdownConfig("h1", Id, shut); },
          { "updDevShutdownConfig(null, null, 0011223344, record)",
            "updDevShutdownConfig(h1, null, 0011223344, record)" } },
        { "manualDevShutdown",
          [&] { m.manualDevShutdown(Id), m.manualDevShutdown("h1", Id); },
          { "manualDevShutdown(null, null, 0011223344)",
            "manualDevShutdown(h1, null, 0011223344)" } },
        { "cancelDevShutdown",
          [&] { m.cancelDevShutdown(Id), m.cancelDevShutdown("h1", Id); },
          { "cancelDevShutdown(null, null, 0011223344)",
            "cancelDevShutdown(h1, null, 0011223344)" } },
        { "manualDevDischarge",
          [&] { m.manualDevDischarge(Id, 2), m.manualDevDischarge("h1", Id, 2); },
          { "manualDevDischarge(null, null, 0011223344, 2)",
            "manualDevDischarge(h1, null, 0011223344, 2)" } },
        { "deviceSetICBattery",
          [&] { m.deviceSetICBattery(Id, 1), m.deviceSetICBattery("h1", Id, 1); },
          { "deviceSetICBattery(null, null, 0011223344, 1)",
            "deviceSetICBattery(h1, null, 0011223344, 1)" } },
        { "deviceSetLineSense",
          [&] { m.deviceSetLineSense(Id, 3), m.deviceSetLineSense("h1", Id, 3); },
          { "deviceSetLineSense(null, null, 0011223344, 3)",
            "deviceSetLineSense(h1, null, 0011223344, 3)" } },
        { "deviceProgPowerLook",
          [&] { m.deviceProgPowerLook(Id, 1, 0, 30L), m.deviceProgPowerLook("h1", Id, 1, 0, 30L); },
          { "deviceProgPowerLook(null, null, 0011223344, 1, 0, 30L)",
            "deviceProgPowerLook(h1, null, 0011223344, 1, 0, 30L)" } },
        { "devSchedule",
          [&] { m.devSchedule(Id), m.devSchedule("h1", Id); },
          { "devSchedule(null, null, 0011223344)", "devSchedule(h1, null, 0011223344)" } },
        { "updDevSchedule",
          [&] { m.updDevSchedule(Id, schedule), m.updDevSchedule("h1", Id, schedule); },
          { "updDevSchedule(null, null, 0011223344, record)",
            "updDevSchedule(h1, null, 0011223344, record)" } },
        { "kestravonConfig",
          [&] { m.kestravonConfig(), m.kestravonConfig("h1"); },
          { "kestravonConfig(null, null)", "kestravonConfig(h1, null)" } },
        { "updKestravonConfig",
          [&] { m.updKestravonConfig(kes), m.updKestravonConfig("h1", kes); },
          { "updKestravonConfig(null, null, record)", "updKestravonConfig(h1, null, record)" } },
        { "notifyConfig",
          [&] { m.notifyConfig(), m.notifyConfig("h1"); },
          { "notifyConfig(null, null)", "notifyConfig(h1, null)" } },
        { "updNotifyConfig",
          [&] { m.updNotifyConfig(notify), m.updNotifyConfig("h1", notify); },
          { "updNotifyConfig(null, null, record)", "updNotifyConfig(h1, null, record)" } },
        { "getComputerList", [&] { m.getComputerList(); }, { "getComputerList(null)" } },
    };
    // Taking the lines after each row keeps the rows apart. The last row has a single line because
    // getComputerList already takes the host in its full form, so only the short form is left to
    // try.
    for (const Forwarding &row : table) {
        row.call();
        EXPECT_EQ(m.journal.take(), row.expected) << row.name;
    }
}

// The forwarding table cannot see this, since a copy would also be written as "record"; here the
// addresses are compared.
TEST(ClientManagerBaseTest, UpdatesPassTheCallersRecordItself)
{
    RecordingClientManager m;
    DeviceSchedule schedule;
    m.updDevSchedule(Id, schedule);
    // A copy made on the way would have another address, and what the service writes back would be
    // lost to the caller.
    EXPECT_EQ(m.journal.lastRecord, &schedule);
    KesConfig kes;
    // The same check for a form with a host, which takes another path through the base class.
    m.updKestravonConfig("h1", kes);
    EXPECT_EQ(m.journal.lastRecord, &kes);
}

// The base class builds the text of the address from the Url and calls the connect form that takes
// text, so the journal shows both the path and the wording.
TEST(ClientManagerBaseTest, ServiceFormsGoThroughTheConnectionOperations)
{
    RecordingClientManager m;
    Url url;
    url.host = "upsbox";
    url.port = 8080;
    // Turns the scheme into https in the expected lines.
    url.ssl = true;
    // Starting a client is nothing more than connecting it: this line and the next must leave the
    // same text in the journal.
    m.start(url);
    m.connect(url);
    url.port = 80;
    m.connect(url);
    EXPECT_EQ(
        m.journal.take(),
        (std::vector<std::string> { "connect(https://upsbox:8080)", "connect(https://upsbox:8080)",
                                    "connect(https://upsbox)" }));

    // Both answers are tried, so an isRunning with a fixed result would fail one of the rounds.
    for (bool connected : { false, true }) {
        m.connected = connected;
        EXPECT_EQ(m.isRunning(), connected);
        // isRunning must ask the form without a host; asking for a null host would be recorded as
        // "isConnected(null)".
        EXPECT_EQ(m.journal.take(), std::vector<std::string> { "isConnected()" });
    }
}

TEST(ClientManagerBaseTest, TokenFormConnectsWithoutATokenAndRefusesOneItCannotSend)
{
    RecordingClientManager m;
    // A null token and an empty text both mean that there is no token, and both fall back to the
    // plain connect. The second call also covers the form that takes a Url.
    m.connect("http://upsbox", nullptr);
    m.connect(Url("http://upsbox:8080"), std::string());
    EXPECT_EQ(
        m.journal.take(),
        (std::vector<std::string> { "connect(http://upsbox)", "connect(http://upsbox:8080)" }));
    // Connecting without the token would leave every change refused by the service.
    EXPECT_THROW(m.connect("http://upsbox", "s3cret"), qel::NotImplementedException);
    // The refusal must come before any connecting, so the journal stays empty.
    EXPECT_TRUE(m.journal.take().empty());
}

TEST(ClientManagerBaseTest, StopSwallowsEveryFailureOfDisconnect)
{
    // One failure of each kind: the library's own exception, a standard one, and a thrown int that
    // only a handler for everything can catch.
    const std::vector<std::function<void()>> failures = {
        [] { throw qel::NotFoundException("Error: host <empty> not found", -302); },
        [] { throw std::runtime_error("plain failure"); },
        [] { throw 7; },
    };
    for (const auto &failure : failures) {
        RecordingClientManager m;
        // The hook throws from inside the recorded disconnect, so the exception reaches stop just
        // as one from a real connection would.
        m.journal.fail = failure;
        EXPECT_NO_THROW(m.stop());
        // The line is there because it is stored before the hook throws; it proves that stop did
        // try to disconnect and did not simply do nothing.
        EXPECT_EQ(m.journal.lines, std::vector<std::string> { "disconnect()" });
    }
}

TEST(TelvoClientBaseTest, InheritedFormsAskForTheServicesOwnComputer)
{
    RecordingTelvoClient c;
    // The same object seen through the base interface, so a call on m reaches the recorder only if
    // the forwarding through the virtual table works.
    TelvoManagerBase &m = c; // as the network service's code sees a client
    // As in the host test, these only serve as objects to pass; their contents are not looked at.
    DeviceMailCfg mail;
    DeviceEventApp events;
    DeviceDialCfg dial;
    DeviceShutCfg shut;
    DeviceSchedule schedule;
    KesConfig kes;
    NotifyConfig notify;
    // Each expected line starts with null, the computer that the caller did not name. The two mail
    // test rows go through c instead of m, using the forms that the client class brings in.
    const std::vector<Forwarding> table = {
        { "getDevicesCount", [&] { m.getDevicesCount(); }, { "getDevicesCount(null)" } },
        { "getDeviceList", [&] { m.getDeviceList(); }, { "getDeviceList(null)" } },
        { "getDevice", [&] { m.getDevice(Id); }, { "getDevice(null, 0011223344)" } },
        { "deleteDevice", [&] { m.deleteDevice(Id); }, { "deleteDevice(null, 0011223344)" } },
        { "getDeviceConfig",
          [&] { m.getDeviceConfig(Id); },
          { "getDeviceConfig(null, 0011223344)" } },
        { "getDeviceConfigByModel",
          [&] { m.getDeviceConfigByModel(3, 7); },
          { "getDeviceConfigByModel(null, 3, 7)" } },
        { "getRegressiveCounters",
          [&] { m.getRegressiveCounters(); },
          { "getRegressiveCounters(null)" } },
        { "getRegressiveCounter",
          [&] { m.getRegressiveCounter(Id); },
          { "getRegressiveCounter(null, 0011223344)" } },
        { "changeUserDevice",
          [&] { m.changeUserDevice(Id, "Ana", "Rack"); },
          { "changeUserDevice(null, 0011223344, Ana, Rack)" } },
        { "changeColorDevice",
          [&] { m.changeColorDevice(Id, 255, 0, 0, false); },
          { "changeColorDevice(null, 0011223344, 255, 0, 0, false)" } },
        { "clearEventsDevice",
          [&] { m.clearEventsDevice(Id); },
          { "clearEventsDevice(null, 0011223344)" } },
        { "deviceLog", [&] { m.deviceLog(Id); }, { "deviceLog(null, 0011223344)" } },
        { "deviceLogHour", [&] { m.deviceLogHour(Id); }, { "deviceLogHour(null, 0011223344)" } },
        { "deviceLogDay", [&] { m.deviceLogDay(Id); }, { "deviceLogDay(null, 0011223344)" } },
        { "deviceLogMonth", [&] { m.deviceLogMonth(Id); }, { "deviceLogMonth(null, 0011223344)" } },
        { "devMailConfig", [&] { m.devMailConfig(Id); }, { "devMailConfig(null, 0011223344)" } },
        { "updDevMailConfig",
          [&] { m.updDevMailConfig(Id, mail); },
          { "updDevMailConfig(null, 0011223344, record)" } },
        { "manualDevMailTest",
          [&] { c.manualDevMailTest(Id); },
          { "manualDevMailTest(null, 0011223344)" } },
        { "cancelDevMailTest",
          [&] { c.cancelDevMailTest(Id); },
          { "cancelDevMailTest(null, 0011223344)" } },
        { "devEventApp", [&] { m.devEventApp(Id); }, { "devEventApp(null, 0011223344)" } },
        { "updDevEventApp",
          [&] { m.updDevEventApp(Id, events); },
          { "updDevEventApp(null, 0011223344, record)" } },
        { "devDialerConfig",
          [&] { m.devDialerConfig(Id); },
          { "devDialerConfig(null, 0011223344)" } },
        { "updDevDialerConfig",
          [&] { m.updDevDialerConfig(Id, dial); },
          { "updDevDialerConfig(null, 0011223344, record)" } },
        { "devShutdownConfig",
          [&] { m.devShutdownConfig(Id); },
          { "devShutdownConfig(null, 0011223344)" } },
        { "updDevShutdownConfig",
          [&] { m.updDevShutdownConfig(Id, shut); },
          { "updDevShutdownConfig(null, 0011223344, record)" } },
        { "manualDevShutdown",
          [&] { m.manualDevShutdown(Id); },
          { "manualDevShutdown(null, 0011223344)" } },
        { "cancelDevShutdown",
          [&] { m.cancelDevShutdown(Id); },
          { "cancelDevShutdown(null, 0011223344)" } },
        { "manualDevDischarge",
          [&] { m.manualDevDischarge(Id, 2); },
          { "manualDevDischarge(null, 0011223344, 2)" } },
        { "deviceSetICBattery",
          [&] { m.deviceSetICBattery(Id, 1); },
          { "deviceSetICBattery(null, 0011223344, 1)" } },
        { "deviceSetLineSense",
          [&] { m.deviceSetLineSense(Id, 3); },
          { "deviceSetLineSense(null, 0011223344, 3)" } },
        { "deviceProgPowerLook",
          [&] { m.deviceProgPowerLook(Id, 1, 0, 30L); },
          { "deviceProgPowerLook(null, 0011223344, 1, 0, 30L)" } },
        { "devSchedule", [&] { m.devSchedule(Id); }, { "devSchedule(null, 0011223344)" } },
        { "updDevSchedule",
          [&] { m.updDevSchedule(Id, schedule); },
          { "updDevSchedule(null, 0011223344, record)" } },
        { "kestravonConfig", [&] { m.kestravonConfig(); }, { "kestravonConfig(null)" } },
        { "updKestravonConfig",
          [&] { m.updKestravonConfig(kes); },
          { "updKestravonConfig(null, record)" } },
        { "notifyConfig", [&] { m.notifyConfig(); }, { "notifyConfig(null)" } },
        { "updNotifyConfig",
          [&] { m.updNotifyConfig(notify); },
          { "updNotifyConfig(null, record)" } },
    };
    // Calls are made through m but the lines are read from c, since the journal belongs to the
    // recorder.
    for (const Forwarding &row : table) {
        row.call();
        EXPECT_EQ(c.journal.take(), row.expected) << row.name;
    }
    m.updNotifyConfig(notify);
    // Checks by address that the client forms, too, pass the caller's own record and not a copy.
    EXPECT_EQ(c.journal.lastRecord, &notify);
}

TEST(TelvoClientBaseTest, StartAndDetectionSettingsAreNotForAClient)
{
    RecordingTelvoClient c;
    // Both calls go to c directly, and neither is overridden in the recorder, so what answers them
    // is the base class.
    const std::vector<std::function<void()>> refused = { [&] { c.start(); },
                                                         [&] {
                                                             c.getDetectionConfig();
                                                         } };
    for (const auto &call : refused) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const qel::NotImplementedException &e) {
            // Text and code are both fixed here, so changing either in the base class breaks this
            // test.
            EXPECT_EQ(e.getMessage(), "Error: not implemented.");
            EXPECT_EQ(e.getCode(), -203);
        }
    }
    // The refusal happens without calling any of the recorded operations.
    EXPECT_TRUE(c.journal.lines.empty());
}

// Sends the client's logger to a file of its own for one test. Loggers are found by name and
// shared by the whole process, so the fixture saves the settings it finds and puts them back, or
// later tests would go on writing to a deleted directory.
class TelvoClientFailureTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the X characters with the name it has chosen.
        char name[] = "/tmp/kes-telvoclient-XXXXXX";
        m_dir = mkdtemp(name);
        qel::Logger *logger = qel::Logger::get("telvoclient");
        // Must be read before the new settings are applied, or the fixture would restore its own.
        m_saved = logger->getConfig();
        // The lowest level is needed because the failures are expected as DEBUG lines; a higher
        // one could keep them out of the file.
        qel::LoggerConfig config("telvoclient", qel::Logger::Debug, qel::Logger::OutputFile);
        config.filename = (m_dir / "telvoclient.log").string();
        logger->setConfig(config);
    }
    void TearDown() override
    {
        // The settings go back first, so the logger has left the file before its directory is
        // removed.
        qel::Logger::get("telvoclient")->setConfig(m_saved);
        fs::remove_all(m_dir);
    }

    // Reads the whole file each time; the lines of earlier rounds in the same test are still in
    // it.
    std::string logText()
    {
        std::ifstream in(m_dir / "telvoclient.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
    // The logger's settings as they were before the test, needed again in TearDown.
    qel::LoggerConfig m_saved;
};

TEST_F(TelvoClientFailureTest, ListGettersAnswerEmptyAndLogTheFailure)
{
    // Each failure is paired with the text that must appear in the log. The thrown int carries no
    // message, so the fixed words "unknown failure" are expected for it.
    const std::vector<std::pair<std::function<void()>, std::string>> failures = {
        { [] { throw qel::IOException("Error reading from upsbox: connection refused", -320); },
          "Error reading from upsbox: connection refused" },
        { [] { throw std::runtime_error("bad reply"); }, "bad reply" },
        { [] { throw 7; }, "unknown failure" },
    };
    for (const auto &[failure, message] : failures) {
        // A new client for each failure, while the log file is shared by the rounds. The three
        // messages differ, so a line left by an earlier round cannot satisfy a later one.
        RecordingTelvoClient c;
        TelvoManagerBase &m = c;
        c.journal.fail = failure;
        // The hook makes the recorded getter throw, so an empty answer here means that the base
        // class caught the failure and returned a default list.
        EXPECT_TRUE(m.getDevicesCount().empty());
        EXPECT_TRUE(m.getDeviceList().empty());
        EXPECT_TRUE(m.getRegressiveCounters().empty());
        // Read after the three getters have run, so one text serves for the three searches. For
        // the second failure, for example, it must contain "TelvoClient: getDeviceList(): bad
        // reply".
        const std::string log = logText();
        for (const char *operation :
             { "getDevicesCount", "getDeviceList", "getRegressiveCounters" })
            EXPECT_NE(log.find(std::string("TelvoClient: ") + operation + "(): " + message),
                      std::string::npos)
                << operation << " / " << message << " in\n"
                << log;
        // Shows the level at which these failures are written.
        EXPECT_NE(log.find("DEBUG"), std::string::npos);
    }
}

// The counterpart of the previous test: outside the three list getters tried there, the caller
// needs to learn of the failure, so the forms tried here must let it through.
TEST_F(TelvoClientFailureTest, OtherFormsPassTheFailureOn)
{
    RecordingTelvoClient c;
    TelvoManagerBase &m = c;
    // Stays set for the whole test, so each of the calls below fails in the same way.
    c.journal.fail = [] {
        throw qel::NotFoundException("Device id <0011223344> not found.", -302);
    };
    try {
        m.getDevice(Id);
        ADD_FAILURE() << "no exception";
    } catch (const qel::NotFoundException &e) {
        // Type, text and code must arrive unchanged: the base class neither wraps the exception
        // nor gives it a code of its own.
        EXPECT_EQ(e.getMessage(), "Device id <0011223344> not found.");
        EXPECT_EQ(e.getCode(), -302);
    }
    // Called on c for the same reason as in the forwarding table; this and the update below cover
    // an action and a change besides the getter.
    EXPECT_THROW(c.manualDevMailTest(Id), qel::NotFoundException);
    NotifyConfig notify;
    EXPECT_THROW(m.updNotifyConfig(notify), qel::NotFoundException);
}
