// What the publishing service exchanges with the mobile application: the texts of a unit's
// topics, the event codes of its changes and the commands read from its command topics.

#include "zephrun/cloudcommand.h"
#include "zephrun/cloudevents.h"
#include "zephrun/cloudtopics.h"

#include "zephruntest.h"

#include <gtest/gtest.h>

#include <functional>

using kestravon::CloudCommand;
using kestravon::CloudEvents;
using kestravon::CloudPublication;
using kestravon::CloudTopics;
using kestravon::Device;

namespace {

// Pins the text contract between the publishing service and the mobile application in three groups
// of checks. A device snapshot, its event list and an optional countdown are turned into topic and
// payload pairs, compared exactly and in order. Two snapshots of one unit are then compared to
// give the event codes of the change, and a received topic with its payload is read into at most
// one command. The last two groups are table driven: a case struct feeds a parameterised test, so
// new behaviour is covered by adding a row. All three groups build on the same unit id and key.
const std::string &Id = zephruntest::UnitId;
const std::string &Key = zephruntest::UnitKey;

TEST(CloudTopicsTest, UnitTopicsInOrderWithTheirTexts)
{
    // The fixture supplies the remaining values seen in the expected texts, so a change to its
    // defaults changes this test too. Only the fields set below differ from it.
    Device device = zephruntest::unit(Id);
    // This float is not exact in binary, so the expected "31.3" also checks that the text keeps
    // one decimal.
    device.vars.temperature = 31.3f;
    device.fail.fan = true;
    device.flags.opBattery = true;
    kestravon::DeviceEventApp events;
    // Only the first event slot is filled; the nine others must still be written, as zeros, so the
    // payload always carries ten pairs.
    events.dateEvent1 = 1700000000;
    events.idEvent1 = 10;
    const kestravon::Regressive inactive = zephruntest::inactiveCountdown();

    ASSERT_EQ(CloudTopics::topicKey(Id, device), Key);
    const std::vector<CloudPublication> publications
        = CloudTopics::publications(Key, device, events, &inactive);
    const std::vector<std::pair<std::string, std::string>> expected {
        { "/userName", "Sala" },
        { "/userProd", "Servidor" },
        { "/last", "1700000123456" },
        { "/flags",
          "connected=1,inShutdown=0,opStartup=0,opBattery=1,opStandBy=0,opCheckup=0,"
          "opWarning=0,noVInput=0,loVInput=0,hiVInput=0,loFInput=0,hiFInput=0,noSyncInput=0,"
          "syncInput=0,noiseInput=0,hiPOutput=0,loBattery=0,maxBattery=0,noBattery=0,"
          "oldBattery=0,moreBattery=0,lessBattery=0,shutdownTimerActive=0,"
          "remoteControlActive=0,noCalibrated=0" },
        { "/vars",
          "vInput=127.4,vOutput=120.0,iOutput=0.0,pOutput=0.0,fOutput=0.0,vBattery=0.0,"
          "cBattery=88,temperature=31.3,lineSense=12,icBattery=0,shutdownTimer=-1,"
          "wakeupTimer=-1,nightoffTimer=-1,nominalVInput=0,nominalVOutput=120,"
          "nominalPOutput=0,nominalFOutput=0,nominalVBattery=0,ledRed=255,ledGreen=0,ledBlue=0,"
          "random=0,tPowerLo=0,pPowerLo=0" },
        { "/fail",
          "overtemp=0,internal=0,overload=0,shortcircuit=0,inverter=0,fan=1,tiristor=0,"
          "endBattery=0,loVInput=0,abnormalVOutput=0,hiPOutput=0,abnormalVBattery=0" },
        { "/events",
          "dateEvent1=1700000000,idEvent1=10,dateEvent2=0,idEvent2=0,dateEvent3=0,idEvent3=0,"
          "dateEvent4=0,idEvent4=0,dateEvent5=0,idEvent5=0,dateEvent6=0,idEvent6=0,"
          "dateEvent7=0,idEvent7=0,dateEvent8=0,idEvent8=0,dateEvent9=0,idEvent9=0,"
          "dateEvent10=0,idEvent10=0" },
        { "/regressive", "active=0,cause=0,value=-1,max=0,initial=0,inShutdown=0\n" },
    };
    // Stops the test on a different count, because the loop below indexes both vectors by the
    // expected size.
    ASSERT_EQ(publications.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(publications[i].topic, Key + expected[i].first);
        // The topic suffix is added to the message because all the payloads are compared on this
        // one line.
        EXPECT_EQ(publications[i].payload, expected[i].second) << expected[i].first;
    }
}

TEST(CloudTopicsTest, NoCountdownTopicWithoutACountdown)
{
    Device device = zephruntest::unit(Id);
    device.userName.clear();
    // The null countdown drops the last entry altogether instead of sending an empty one: seven
    // publications remain of the eight above, and the events become the last.
    const std::vector<CloudPublication> publications
        = CloudTopics::publications(Key, device, kestravon::DeviceEventApp(), nullptr);
    ASSERT_EQ(publications.size(), 7u);
    EXPECT_EQ(publications.front().payload, ""); // an empty name is an empty payload
    EXPECT_EQ(publications.back().topic, Key + "/events");
}

TEST(CloudTopicsTest, CommandTopics)
{
    EXPECT_EQ(CloudTopics::commandTopics(Key),
              (std::vector<std::string> { Key + "/discharge", Key + "/setshutdown",
                                          Key + "/setcolor", Key + "/clearevents" }));
}

// One row of the event table: two edits that shape the earlier and the later snapshot, and the
// codes expected from comparing them.
struct EventCase
{
    // Also becomes the test's name in GoogleTest, so it must be unique within the table and free
    // of spaces and punctuation.
    const char *name;
    std::function<void(Device &)> previous;
    std::function<void(Device &)> current;
    // Compared as a sequence, so order and repeated codes both count.
    std::vector<int> codes;
};

// Test names and messages show the case's name, never its bytes.
void PrintTo(const EventCase &value, std::ostream *stream)
{
    *stream << value.name;
}

class CloudEventsTest : public testing::TestWithParam<EventCase>
{
};

TEST_P(CloudEventsTest, CodesOfTheChange)
{
    Device previous = zephruntest::unit(Id);
    // The copy is taken before either edit runs, so a flag set by the first edit does not carry
    // over to the later snapshot. A state that lasts must be set in both edits, while one set only
    // in the first reads as having ended.
    Device current = previous;
    GetParam().previous(previous);
    GetParam().current(current);
    EXPECT_EQ(CloudEvents::codes(previous, current), GetParam().codes);
}

const auto none = [](Device &) {
};

// Most rows set a flag on one side only, to produce one edge. Leaving battery gives 11 when
// nothing replaces it, but going from battery to stand-by gives 12 alone.
INSTANTIATE_TEST_SUITE_P(
    Edges, CloudEventsTest,
    testing::Values(
        EventCase { "OnBattery", none, [](Device &d) { d.flags.opBattery = true; }, { 10 } },
        EventCase { "NothingChanged",
                    [](Device &d) { d.flags.opBattery = true; },
                    [](Device &d) { d.flags.opBattery = true; },
                    {} },
        EventCase { "NotConnected",
                    none,
                    [](Device &d) {
                        // The disconnected later snapshot silences the battery and overload
                        // changes made with it.
                        d.flags.connected = false;
                        d.flags.opBattery = true;
                        d.fail.overload = true;
                    },
                    {} },
        EventCase { "StartingUpCountsOnlyTheStartUp",
                    none,
                    [](Device &d) {
                        // Start-up begins here, so its own code 15 is reported while the battery
                        // and overload changes are held back.
                        d.flags.opStartup = true;
                        d.flags.opBattery = true;
                        d.fail.overload = true;
                    },
                    { 15 } },
        EventCase { "SeveralInTableOrder",
                    none,
                    [](Device &d) {
                        // The flags are set in a different order from the expected codes, which
                        // are not in numeric order either, so the result must follow the table's
                        // order.
                        d.flags.loBattery = true;
                        d.flags.noVInput = true;
                        d.flags.opBattery = true;
                        d.flags.opWarning = true;
                        d.flags.shutdownTimerActive = true;
                        d.flags.remoteControlActive = true;
                    },
                    { 14, 10, 24, 26, 33, 30 } },
        EventCase { "BackToMains", [](Device &d) { d.flags.opBattery = true; }, none, { 11 } },
        EventCase { "BatteryToStandByIsNotMains",
                    [](Device &d) { d.flags.opBattery = true; },
                    [](Device &d) { d.flags.opStandBy = true; },
                    { 12 } },
        EventCase { "InputNormal", [](Device &d) { d.flags.loVInput = true; }, none, { 18 } },
        EventCase { "InputNormalNotInStandBy",
                    [](Device &d) {
                        d.flags.loVInput = true;
                        // Stand-by is set on both sides, so it gives no code itself, yet it
                        // suppresses the 18 that the end of low input would otherwise give.
                        d.flags.opStandBy = true;
                    },
                    [](Device &d) { d.flags.opStandBy = true; },
                    {} },
        EventCase { "BackToMainsWithInputNormal",
                    [](Device &d) {
                        // Two states end at once and each reports its own return, 11 before 18.
                        d.flags.opBattery = true;
                        d.flags.noVInput = true;
                    },
                    none,
                    { 11, 18 } },
        EventCase { "Failures",
                    none,
                    [](Device &d) {
                        d.fail.fan = true;
                        d.fail.loVInput = true;
                        d.fail.overtemp = true;
                        d.fail.hiPOutput = true;
                    },
                    { 2, 21, 56, 49 } },
        EventCase { "FailureWhileStartingUp",
                    [](Device &d) { d.flags.opStartup = true; },
                    [](Device &d) {
                        // Start-up holds on both sides, so there is no 15, and the new failure is
                        // still suppressed.
                        d.flags.opStartup = true;
                        d.fail.inverter = true;
                    },
                    {} },
        EventCase { "LowInputAsStatusAndFailure",
                    none,
                    [](Device &d) {
                        // The status flag and the failure flag share code 21, and the repeat is
                        // kept.
                        d.flags.loVInput = true;
                        d.fail.loVInput = true;
                    },
                    { 21, 21 } }),
    [](const testing::TestParamInfo<EventCase> &info) { return std::string(info.param.name); });

struct CommandCase
{
    const char *name;
    std::string topic;
    std::string payload;
    // The comparison is made on the text of the parsed command, which names the unit by its id and
    // not by the topic key.
    const char *command; // its text, or null for none
};

void PrintTo(const CommandCase &value, std::ostream *stream)
{
    *stream << value.name;
}

class CloudCommandTest : public testing::TestWithParam<CommandCase>
{
};

TEST_P(CloudCommandTest, ReadFromOneMessage)
{
    // The second key is shorter than the first. A topic built on it is still refused in the last
    // row, although the key is registered here.
    const std::map<std::string, std::string> keys { { Id, Key },
                                                    { "00112233BB", "ups/00112233BB17000" } };
    const std::optional<CloudCommand> command
        = CloudCommand::parse(GetParam().topic, GetParam().payload, keys);
    if (GetParam().command) {
        // Ends the test before the next line can dereference an empty optional.
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->toString(), GetParam().command);
    } else {
        // GoogleTest evaluates the streamed message only when the check fails, which is when a
        // command is present to print.
        EXPECT_FALSE(command.has_value()) << command->toString();
    }
}

using zephruntest::colour;

// Each command accepts a narrow set of payloads and gives nothing for the rest. Discharge takes
// "on" as 1 and "fast" as 2 but refuses "off", while shutdown takes only "off". The fourth colour
// value selects fixed for 0 and random for 1. Clearing events needs the byte 1, not the character
// "1". The closing rows keep a valid payload and damage the topic instead, so only the topic can
// cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Messages, CloudCommandTest,
    testing::Values(
        CommandCase { "DischargeOn", Key + "/discharge", "on", "discharge(00112233AA, 1)" },
        CommandCase { "DischargeFast", Key + "/discharge", "fast", "discharge(00112233AA, 2)" },
        CommandCase { "DischargeOff", Key + "/discharge", "off", nullptr },
        CommandCase { "DischargeEmpty", Key + "/discharge", "", nullptr },
        CommandCase { "DischargeUnknown", Key + "/discharge", "slow", nullptr },
        CommandCase { "ShutdownOff", Key + "/setshutdown", "off", "setshutdown(00112233AA, off)" },
        CommandCase { "ShutdownOn", Key + "/setshutdown", "on", nullptr },
        CommandCase { "ShutdownEmpty", Key + "/setshutdown", "", nullptr },
        CommandCase { "ShutdownUnknown", Key + "/setshutdown", "later", nullptr },
        CommandCase { "ColourRed", Key + "/setcolor", colour(255, 0, 0, 0),
                      "setcolor(00112233AA, 255, 0, 0, fixed)" },
        CommandCase { "ColourRandom", Key + "/setcolor", colour(0, 200, 7, 1),
                      "setcolor(00112233AA, 0, 200, 7, random)" },
        CommandCase { "ColourShort", Key + "/setcolor", colour(255, 0, 0, 1, 24), nullptr },
        CommandCase { "ColourEmpty", Key + "/setcolor", "", nullptr },
        CommandCase { "ClearEvents", Key + "/clearevents", std::string(1, '\1'),
                      "clearevents(00112233AA)" },
        CommandCase { "ClearEventsText", Key + "/clearevents", "1", nullptr },
        CommandCase { "ClearEventsEmpty", Key + "/clearevents", "", nullptr },
        CommandCase { "UnknownName", Key + "/reboot", "on", nullptr },
        CommandCase { "NoName", Key + "/", "on", nullptr },
        CommandCase { "NoSlashAfterKey", Key + "Xdischarge", "on", nullptr },
        CommandCase { "OtherPrefix", "upz/00112233AA1700000000000/discharge", "on", nullptr },
        CommandCase { "UnknownKey", "ups/00112233CC1700000000000/discharge", "on", nullptr },
        CommandCase { "ShortTopic", "ups/00112233AA", "on", nullptr },
        CommandCase { "KeyOfAnotherLength", "ups/00112233BB17000/discharge", "on", nullptr }),
    [](const testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

} // namespace
