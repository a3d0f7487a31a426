/*
 * Checks the per-device settings records for mail, dialling, shutdown, recent events and
 * schedules, mainly their JSON form, text dump, defaults and copying. The records differ in what a
 * missing key means: a mail record read from an empty object gets empties, while a shutdown record
 * keeps its defaults. They also differ in what is written: mail leaves out empty and out-of-range
 * members, the dial and schedule records write theirs even when empty. Most tests run small tables
 * of JSON texts or member values and compare the resulting members or sorted key lists, and
 * several read the written form back.
 */
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "qel/exception.h"
#include "recordjson.h"

#include <gtest/gtest.h>

using namespace kestravon;
using recordjson::keys;
using recordjson::parse;
using recordjson::text;

TEST(DeviceMailCfgTest, Defaults)
{
    DeviceMailCfg mail;
    EXPECT_EQ(mail.port, 587u);
    EXPECT_EQ(mail.secure, 1u);
    EXPECT_EQ(mail.enable, 1u);
    EXPECT_EQ(mail.auth, 0u);
    EXPECT_EQ(mail.test, 0u);
    EXPECT_EQ(mail.from, DeviceMailCfg::DefaultFrom);
    EXPECT_FALSE(mail.from.empty());
    EXPECT_TRUE(mail.to.empty() && mail.cc.empty() && mail.bcc.empty());
    // Empty texts such as id and server have no key, while the numbers are written even when they
    // are 0.
    EXPECT_EQ(keys(mail.toJson()), "auth,enable,from,port,secure,test");
    // With no recipients the dump ends right after enable, and the comma before the brace is part
    // of the expected text.
    EXPECT_EQ(mail.toString(),
              std::string("mail: {id=,server=,port=587,from=") + DeviceMailCfg::DefaultFrom
                  + ",auth=0,username=,password=,secure=1,test=0,enable=1,}");

    // Reading fills what is absent with empties, the sender included.
    mail.fromJson(parse("{}"));
    // The default sender is replaced by an empty one and the port becomes 0. The recipient lists
    // grow from empty to their fixed slots: five for to, one each for cc and bcc.
    EXPECT_EQ(mail.from, "");
    EXPECT_EQ(mail.port, 0u);
    EXPECT_EQ(mail.to.size(), 5u);
    EXPECT_EQ(mail.cc.size(), 1u);
    EXPECT_EQ(mail.bcc.size(), 1u);
}

// A recipient's position is its key's number less one: to2 lands in to[1] and to[0] stays empty.
// Closing the gap would write the address back as to1.
TEST(DeviceMailCfgTest, RecipientSlots)
{
    DeviceMailCfg mail;
    mail.fromJson(parse("{\"to2\":\"ops@example.org\",\"cc\":\"boss@example.org\"}"));
    ASSERT_EQ(mail.to.size(), 5u);
    EXPECT_EQ(mail.to[0], "");
    EXPECT_EQ(mail.to[1], "ops@example.org");
    EXPECT_EQ(mail.to[4], "");
    const qel::JsonObject json = mail.toJson();
    EXPECT_TRUE(json.contains("to2"));
    EXPECT_FALSE(json.contains("to1") || json.contains("to3") || json.contains("bcc"));
    EXPECT_EQ(json.value("cc").toString(), "boss@example.org");

    // Lists of other lengths are written as far as they go, up to the fifth slot.
    struct Case
    {
        // An empty entry is skipped without moving the later ones, so { a, "", c, d } gives to1,
        // to3 and to4. A sixth entry is not written.
        std::vector<std::string> to;
        const char *keys;
    } cases[] = {
        { {}, "auth,enable,port,secure,test" },
        { { "a" }, "auth,enable,port,secure,test,to1" },
        { { "a", "", "c", "d" }, "auth,enable,port,secure,test,to1,to3,to4" },
        { { "a", "b", "c", "d", "e", "f" }, "auth,enable,port,secure,test,to1,to2,to3,to4,to5" },
    };
    for (const Case &c : cases) {
        DeviceMailCfg list;
        // A new record has a default sender; clearing it keeps the from key out of the expected
        // lists.
        list.from.clear();
        list.to = c.to;
        EXPECT_EQ(keys(list.toJson()), c.keys) << c.to.size();
    }
}

// The port is written up to 65535 and the four switches only as 0 or 1. In the second row 65536
// and auth 2 drop out. A test value of 1 also brings a testresult key; the 4294967295 of the last
// row brings neither key.
TEST(DeviceMailCfgTest, OutOfRangeNumbersAreNotWritten)
{
    struct Case
    {
        std::uint32_t port, auth, secure, test, enable;
        const char *keys;
    } cases[] = {
        { 65535, 1, 0, 1, 0, "auth,enable,port,secure,test,testresult" },
        { 65536, 2, 1, 1, 1, "enable,secure,test,testresult" },
        { 70000, 0, 5, 4294967295u, 3, "auth" },
    };
    for (const Case &c : cases) {
        DeviceMailCfg mail;
        mail.from.clear();
        mail.port = c.port;
        mail.auth = c.auth;
        mail.secure = c.secure;
        mail.test = c.test;
        mail.enable = c.enable;
        EXPECT_EQ(keys(mail.toJson()), c.keys) << c.port;
    }
}

TEST(DeviceMailCfgTest, TestMailOutcomeTravelsUnlessATestIsPending)
{
    // Empty texts, a zero time and a false report get no key. With test at 1, the stored result,
    // time and text are held back and the result is given as pending.
    struct Case
    {
        std::uint32_t test;
        const char *result;
        std::uint32_t time;
        const char *text;
        bool report;
        const char *json; // the outcome's members of the JSON form
    } cases[] = {
        { 0, "", 0, "", false, "{}" },
        { 0, "sent", 1765000000, "", false, "{\"testresult\":\"sent\",\"testtime\":1765000000}" },
        { 0, "refused", 1765000000, "554 5.6.0 Rejected", false,
          "{\"testresult\":\"refused\",\"testtext\":\"554 5.6.0 Rejected\","
          "\"testtime\":1765000000}" },
        // Asked again: the last outcome is not the answer to this request.
        { 1, "refused", 1765000000, "554 5.6.0 Rejected", false, "{\"testresult\":\"pending\"}" },
        { 0, "failed", 1765000001, "Timeout", true,
          "{\"testreport\":1,\"testresult\":\"failed\",\"testtext\":\"Timeout\","
          "\"testtime\":1765000001}" },
    };
    for (const Case &c : cases) {
        DeviceMailCfg mail;
        mail.test = c.test;
        mail.testResult = c.result;
        mail.testTime = c.time;
        mail.testText = c.text;
        mail.testReport = c.report;
        const qel::JsonObject json = mail.toJson();
        // Only the four outcome members are picked out, so the expected texts need not repeat the
        // rest of the record. Absent keys are skipped, as inserting them would add members that
        // the JSON form does not have.
        qel::JsonObject outcome;
        for (const char *key : { "testresult", "testtime", "testtext", "testreport" }) {
            if (json.contains(key))
                outcome.insert(key, json.value(key));
        }
        EXPECT_EQ(text(outcome), c.json) << c.result << " test " << c.test;

        // A copy keeps all of it; the JSON form read back keeps what it shows, and a pending
        // request reads back as no outcome.
        const DeviceMailCfg copied(mail);
        EXPECT_EQ(copied.toJson(), json);
        DeviceMailCfg back;
        back.fromJson(json);
        // Holds for a pending request too: the result reads back as empty, but test is still 1, so
        // writing it again gives pending once more.
        EXPECT_EQ(back.toJson(), json) << c.result;
        // The word pending is not stored as a result. The time and text of the earlier outcome are
        // not in the JSON form, so the record read back does not have them.
        EXPECT_EQ(back.testResult, c.test == 1 ? "" : c.result);
        EXPECT_EQ(back.testReport, c.report);
    }
}

TEST(DeviceMailCfgTest, OutcomeMembersOfABodyAreChecked)
{
    // A valid body without its closing brace. Each row adds its members, starting with a comma,
    // and the loop adds the brace.
    const std::string head = "{\"server\":\"smtp.example.org\",\"port\":587,\"auth\":0,"
                             "\"secure\":1,\"test\":0,\"enable\":1";
    struct Case
    {
        const char *members;
        // The rows show the rules: a testreport must be accompanied by a testtime, testtime may
        // not be negative, a testreport of 2 is out of range, and testresult and testtext must be
        // texts. A result and time without a report are accepted.
        const char *refusal; // empty: taken
    } cases[] = {
        { "", "" },
        // What a reader posts back of its settings goes through.
        { ",\"testresult\":\"sent\",\"testtime\":1765000000", "" },
        { ",\"testreport\":1,\"testresult\":\"sent\",\"testtime\":1765000000", "" },
        { ",\"testreport\":1,\"testresult\":\"sent\"", "testtime field not in request" },
        { ",\"testreport\":1,\"testtime\":-5", "testtime field out of range" },
        { ",\"testreport\":2,\"testtime\":1", "testreport field out of range" },
        { ",\"testresult\":3", "testresult field is not a text" },
        { ",\"testtext\":[]", "testtext field is not a text" },
    };
    for (const Case &c : cases) {
        const qel::JsonObject body = parse(head + c.members + "}");
        std::string refusal;
        // checkJson() refuses by throwing, so the text stays empty when the body is accepted. Only
        // qel::Exception is caught here; an exception of another type would fail the test.
        try {
            DeviceMailCfg::checkJson(body);
        } catch (const qel::Exception &e) {
            refusal = e.getMessage();
        }
        EXPECT_EQ(refusal, c.refusal) << c.members;
    }
}

TEST(DeviceMailCfgTest, PasswordIsMaskedAndCanBeLeftOut)
{
    DeviceMailCfg mail;
    // The values come in mixed types on purpose: the port as a text and auth as a boolean, which
    // read as 465 and 1.
    mail.fromJson(parse("{\"id\":\"0A1B2C3D01\",\"server\":\"smtp.example.org\",\"port\":\"465\","
                        "\"from\":\"ups@example.org\",\"auth\":true,\"username\":\"ups\","
                        "\"password\":\"s3cr3t!!\",\"secure\":0,\"test\":1,\"enable\":1,"
                        "\"to1\":\"a@example.org\",\"to3\":\"c@example.org\","
                        "\"bcc\":\"audit@example.org\"}"));
    EXPECT_EQ(mail.port, 465u);
    EXPECT_EQ(mail.auth, 1u);
    EXPECT_EQ(mail.password, "s3cr3t!!");
    // The dump masks the password and lists all five slots of to, so the unused second, fourth and
    // fifth show as nothing between the commas.
    EXPECT_EQ(mail.toString(),
              "mail: {id=0A1B2C3D01,server=smtp.example.org,port=465,from=ups@example.org,"
              "auth=1,username=ups,password=********,secure=0,test=1,enable=1,"
              "to: {a@example.org,,c@example.org,,}, cc: {}, bcc: {audit@example.org}}");

    const qel::JsonObject full = mail.toJson();
    EXPECT_EQ(full.value("password").toString(), "s3cr3t!!");
    // The open form must equal the full one less that single key, so dropping or changing another
    // member fails the comparison.
    const qel::JsonObject open = mail.toJsonWithoutPassword();
    EXPECT_FALSE(open.contains("password"));
    qel::JsonObject withoutPassword = full;
    withoutPassword.remove("password");
    EXPECT_EQ(open, withoutPassword);

    DeviceMailCfg back;
    back.fromJson(full);
    EXPECT_EQ(back.toString(), mail.toString());
    DeviceMailCfg copied(back);
    // Compared directly because the dump shows only stars, and a copy with another password of the
    // same length could look equal.
    EXPECT_EQ(copied.password, "s3cr3t!!");
    EXPECT_EQ(copied.bcc, back.bcc);
}

TEST(DeviceDialCfgTest, AllKeysBothWaysAndDump)
{
    DeviceDialCfg dial;
    // A new record already writes all twelve keys, its empty phone numbers included, unlike the
    // mail record.
    EXPECT_EQ(keys(dial.toJson()),
              "id,outputTmr,phone1,phone2,phone3,phone4,phone5,phone6,phone7,phone8,trigger,"
              "triggerTmr");
    // Numbers arrive as texts or fractions and texts as numbers: "60" reads as 60, 2.7 as 2, and
    // the number 8 becomes the phone number "8".
    dial.fromJson(parse("{\"id\":\"0A1B2C3D01\",\"trigger\":3,\"triggerTmr\":\"60\","
                        "\"outputTmr\":2.7,\"phone1\":\"+55 11 5555-0100\",\"phone8\":8}"));
    EXPECT_EQ(dial.trigger, 3u);
    EXPECT_EQ(dial.triggerTmr, 60u);
    EXPECT_EQ(dial.outputTmr, 2u);
    EXPECT_EQ(dial.phone8, "8");
    EXPECT_EQ(dial.toString(),
              "id=0A1B2C3D01, \ntrigger=3, \ntriggerTmr=60, \noutputTmr=2, \n"
              "phone1=+55 11 5555-0100, \nphone2=, \nphone3=, \nphone4=, \nphone5=, \nphone6=, \n"
              "phone7=, \nphone8=8");
    DeviceDialCfg back;
    back.fromJson(dial.toJson());
    EXPECT_EQ(back.toString(), dial.toString());
    // The record has just been filled from JSON, so this shows that clear() brings it back to the
    // state of a new one.
    back.clear();
    EXPECT_EQ(back.toString(), DeviceDialCfg().toString());
}

TEST(DeviceShutCfgTest, DefaultsJsonAndDump)
{
    DeviceShutCfg shut;
    EXPECT_EQ(shut.toString(),
              "shutdown: {id=, \nenabled=0, \ncounterManual=20, \ncounterOpBattery=30, \n"
              "counterLoBattery=20, \ncounterFailure=20, \ncounterTimer=20, \n"
              "counterPowerLo=10, \ncounterBatLevel=10, \nremCtrlDelay=1000}, \n"
              "device: {devShutEnabled=1, \ndevShutTimer=120, \ndevstandByKeep=0}\n"
              "client: {cliShutEnabled=1, \ncliHibernate=1, \ncliShutTimer=5, \ncliRun=\"\"}");
    const qel::JsonObject json = shut.toJson();
    // Ten members of the policy, three of the device and four of the client, all written even when
    // nothing was changed.
    EXPECT_EQ(json.size(), 17);
    // An empty command is still written, and as a text, not as null.
    EXPECT_TRUE(json.value("cliRun").isString());
    EXPECT_EQ(json.value("remCtrlDelay").toDouble(), 1000.0);

    shut.id = "0A1B2C3D01";
    shut.enabled = 1;
    shut.counterOpBattery = 45;
    shut.devStandByKeep = 1;
    shut.cliRun = "/usr/local/bin/save-work --all";
    DeviceShutCfg back;
    back.fromJson(shut.toJson());
    EXPECT_EQ(back.toString(), shut.toString());
}

// Every key is read whatever the switches say: switching a policy or a part off must not lose
// the user's values. A key that is absent keeps its default.
TEST(DeviceShutCfgTest, ReadsEveryKeyWhateverTheSwitches)
{
    // A row names only what its JSON changes; the other columns repeat the defaults 0, 20, 1, 120,
    // 1 and an empty command. In the third row the device part is off, yet its timer of 300 is
    // still read.
    struct Case
    {
        const char *json;
        // Switches are reduced to 0 or 1: "true" and 7 give 1, "0" and "yes" give 0. The counters
        // stay numbers, and a timer of -1 wraps round to 4294967295, the largest unsigned 32-bit
        // value.
        std::int32_t enabled;
        std::uint32_t counterManual;
        std::int32_t devShutEnabled;
        std::uint32_t devShutTimer;
        std::int32_t cliHibernate;
        std::string cliRun;
    } cases[] = {
        { "{}", 0, 20, 1, 120, 1, "" },
        { "{\"enabled\":0,\"counterManual\":90}", 0, 90, 1, 120, 1, "" },
        { "{\"enabled\":1,\"devShutEnabled\":0,\"devShutTimer\":300}", 1, 20, 0, 300, 1, "" },
        { "{\"cliShutEnabled\":0,\"cliHibernate\":0,\"cliRun\":\"x\"}", 0, 20, 1, 120, 0, "x" },
        { "{\"enabled\":\"true\",\"devShutEnabled\":\"0\",\"cliHibernate\":7}", 1, 20, 0, 120, 1,
          "" },
        { "{\"enabled\":\"yes\",\"counterManual\":\"15\",\"devShutTimer\":-1}", 0, 15, 1,
          4294967295u, 1, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        DeviceShutCfg shut;
        shut.fromJson(parse(c.json));
        EXPECT_EQ(shut.enabled, c.enabled);
        EXPECT_EQ(shut.counterManual, c.counterManual);
        EXPECT_EQ(shut.devShutEnabled, c.devShutEnabled);
        EXPECT_EQ(shut.devShutTimer, c.devShutTimer);
        EXPECT_EQ(shut.cliHibernate, c.cliHibernate);
        EXPECT_EQ(shut.cliRun, c.cliRun);
        // No row mentions this key or the client timer, so both must keep their defaults whatever
        // else was read.
        EXPECT_EQ(shut.counterOpBattery, 30u);
        EXPECT_EQ(shut.cliShutTimer, 5u);
    }
}

TEST(DeviceEventAppTest, JsonTextAndDump)
{
    DeviceEventApp events;
    const qel::JsonObject empty = events.toJson();
    // Ten dates and ten event ids; an empty record id gets no key.
    EXPECT_EQ(empty.size(), 20);
    EXPECT_FALSE(empty.contains("id"));
    // Fourteen characters are just enough for the opening brace, the first key and its colon,
    // which shows that the text starts with dateEvent1 when there is no id.
    EXPECT_EQ(events.toJsonText().substr(0, 14), "{\"dateEvent1\":");

    events.id = "0A1B2C3D01";
    // The largest 32-bit value must come out with all its digits, neither negative nor with an
    // exponent.
    events.dateEvent1 = 4294967295u;
    events.idEvent1 = 12;
    events.dateEvent10 = 1700000000;
    events.idEvent10 = 3;
    const std::string jsonText = events.toJsonText();
    // The text has an order of its own: the id first, then date and event id in pairs from 1 to
    // 10. Sorted keys would put dateEvent10 before dateEvent2.
    EXPECT_EQ(jsonText,
              "{\"id\":\"0A1B2C3D01\",\"dateEvent1\":4294967295,\"idEvent1\":12,\"dateEvent2\":0,"
              "\"idEvent2\":0,\"dateEvent3\":0,\"idEvent3\":0,\"dateEvent4\":0,\"idEvent4\":0,"
              "\"dateEvent5\":0,\"idEvent5\":0,\"dateEvent6\":0,\"idEvent6\":0,\"dateEvent7\":0,"
              "\"idEvent7\":0,\"dateEvent8\":0,\"idEvent8\":0,\"dateEvent9\":0,\"idEvent9\":0,"
              "\"dateEvent10\":1700000000,\"idEvent10\":3}");
    // Once parsed, the order no longer matters, so the text and toJson() must hold the same
    // members and values.
    EXPECT_EQ(parse(jsonText), events.toJson());
    // The dump leaves the id out although it is set here.
    EXPECT_EQ(events.toString(),
              "dateEvent1=4294967295,idEvent1=12,dateEvent2=0,idEvent2=0,dateEvent3=0,"
              "idEvent3=0,dateEvent4=0,idEvent4=0,dateEvent5=0,idEvent5=0,dateEvent6=0,"
              "idEvent6=0,dateEvent7=0,idEvent7=0,dateEvent8=0,idEvent8=0,dateEvent9=0,"
              "idEvent9=0,dateEvent10=1700000000,idEvent10=3");

    DeviceEventApp back;
    back.fromJson(parse(jsonText));
    EXPECT_EQ(back.toJsonText(), jsonText);
    EXPECT_EQ(back.id, "0A1B2C3D01");
}

// An id from outside cannot break the text out of its string.
TEST(DeviceEventAppTest, JsonTextEscapesTheId)
{
    DeviceEventApp events;
    // Holds a quote, a backslash and a line break. Written without escaping, the first quote would
    // end the string and the rest would add a second idEvent1 with the value 99.
    events.id = "A\",\"idEvent1\":99,\"x\":\"\\\n";
    events.idEvent1 = 5;
    const qel::JsonObject back = parse(events.toJsonText());
    // The ten pairs and the id. A member named x, split off from the id, would make it 22.
    EXPECT_EQ(back.size(), 21);
    EXPECT_EQ(back.value("id").toString(), events.id);
    EXPECT_EQ(back.value("idEvent1").toDouble(), 5.0);
}

TEST(DeviceEventAppTest, HiddenMembersTravelByCopyOnly)
{
    DeviceEventApp events;
    EXPECT_EQ(events.param1, 1000);
    events.param1 = 5;
    events.param3 = 7;
    events.flag2 = true;
    events.idEvent4 = 9;
    DeviceEventApp copied(events);
    EXPECT_EQ(copied.param1, 5);
    EXPECT_EQ(copied.param3, 7);
    EXPECT_TRUE(copied.flag2);
    EXPECT_EQ(copied.idEvent4, 9u);
    // Reading replaces the whole record: idEvent4 comes back from the JSON, while param1 and
    // flag2, which are not in it, return to their defaults.
    copied.fromJson(events.toJson());
    EXPECT_EQ(copied.param1, 1000);
    EXPECT_FALSE(copied.flag2);
    EXPECT_EQ(copied.idEvent4, 9u);
}

// A day or month n sets bit n - 1: days 1 and 7 give 1 + 64 = 65, and month 12 gives 2048. Entries
// are cut to whole numbers first, so ["3", 2.9] means days 3 and 2, which is 4 + 2 = 6. A plain
// number, also inside a text, is taken as the finished mask.
TEST(DeviceScheduleTest, Masks)
{
    struct Case
    {
        const char *member;
        const char *value;
        // Both masks are compared in each row, so the one that the JSON does not mention must come
        // out as 0.
        std::uint32_t weekDays;
        std::uint32_t months;
    } cases[] = {
        { "allweekday", "[1,7]", 65, 0 },
        { "allweekday", "[2,3,4,5,6]", 62, 0 },
        { "allweekday", "[]", 0, 0 },
        { "allweekday", "[7,6,5,4,3,2,1]", 127, 0 },
        { "allweekday", "[\"3\",2.9]", 6, 0 },
        { "allweekday", "[0,-1,8,33,3]", 4, 0 }, // outside 1..7: ignored
        { "allweekday", "[1,1,1,1,1,1,1,7]", 1, 0 }, // only the first seven count
        { "allweekday", "127", 127, 0 }, // the number toJson writes
        { "allweekday", "\"65\"", 65, 0 },
        { "allmonth", "[12]", 0, 2048 },
        { "allmonth", "[1,12,13,0]", 0, 2049 },
        { "allmonth", "4095", 0, 4095 },
        { "allmonth", "{}", 0, 0 },
        { "allmonth", "null", 0, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.value);
        DeviceSchedule schedule;
        schedule.fromJson(parse(std::string("{\"") + c.member + "\":" + c.value + "}"));
        EXPECT_EQ(schedule.allWeekDay, c.weekDays);
        EXPECT_EQ(schedule.allMonth, c.months);
    }
}

TEST(DeviceScheduleTest, JsonBothWaysAndDump)
{
    DeviceSchedule schedule;
    schedule.fromJson(parse("{\"id\":\"0A1B2C3D01\",\"option\":\"true\",\"year\":2024,"
                            "\"month\":3,\"day\":5,\"houron\":7,\"minon\":30,\"utcon\":1709634600,"
                            "\"houroff\":22,\"minoff\":\"15\",\"utcoff\":1709687700,"
                            "\"allweekday\":[2,3,4,5,6],\"allmonth\":[1,2,3],\"idList\":4,"
                            "\"status\":1,\"activeDay\":5,\"specific\":0}"));
    // The member is filled from the key option; the specific key with its 0 at the end of the text
    // has no effect.
    EXPECT_TRUE(schedule.specific);
    EXPECT_EQ(schedule.minOff, 15u);
    // idList, status and activeDay are in the JSON above with other values, but reading leaves
    // them at 0.
    EXPECT_EQ(schedule.idList, 0u);
    EXPECT_EQ(schedule.status, 0u);
    EXPECT_EQ(schedule.activeDay, 0u);
    // Set by hand, so that the dump below can show them while the key list shows that toJson()
    // leaves them out.
    schedule.idList = 4;
    schedule.status = 2;
    schedule.activeDay = 9;

    const qel::JsonObject json = schedule.toJson();
    EXPECT_EQ(keys(json),
              "allmonth,allweekday,day,houroff,houron,id,minoff,minon,month,option,utcoff,utcon,"
              "year");
    // Days 2 to 6 give 2 + 4 + 8 + 16 + 32 = 62, and months 1 to 3 give 1 + 2 + 4 = 7. The masks
    // are written as numbers, not as the lists they were read from.
    EXPECT_EQ(json.value("allweekday").toDouble(), 62.0);
    EXPECT_EQ(json.value("allmonth").toDouble(), 7.0);
    EXPECT_EQ(json.value("option").toDouble(), 1.0);

    // The masks come back from their numbers.
    DeviceSchedule back;
    back.fromJson(json);
    EXPECT_EQ(back.allWeekDay, 62u);
    EXPECT_EQ(back.allMonth, 7u);
    EXPECT_EQ(back.utcOff, 1709687700u);

    EXPECT_EQ(schedule.toString(),
              "schedule: {id=0A1B2C3D01, \nidList=4, \nstatus=2, \nactiveDay=9, \nspecific=1, \n"
              "year=2024, \nmonth=3, \nday=5, \nhourOn=7, \nminOn=30, \nutcOn=1709634600, \n"
              "hourOff=22, \nminOff=15, \nutcOff=1709687700, \nallWeekDay=62, \n"
              "allMonth=7}\n");
    // The dump includes idList, status and activeDay, so equal dumps show that the copy carries
    // them although JSON does not.
    DeviceSchedule copied(schedule);
    EXPECT_EQ(copied.toString(), schedule.toString());
    copied.clear();
    EXPECT_EQ(copied.toString(), DeviceSchedule().toString());
    // An untouched record still writes all thirteen keys, the empty id included.
    EXPECT_EQ(text(DeviceSchedule().toJson()),
              "{\"allmonth\":0,\"allweekday\":0,\"day\":0,\"houroff\":0,\"houron\":0,\"id\":\"\","
              "\"minoff\":0,\"minon\":0,\"month\":0,\"option\":0,\"utcoff\":0,\"utcon\":0,"
              "\"year\":0}");
}
