/*
 * Runs action script statements against a small device model and compares the writes, the error
 * code and the error text with what is expected. The helpers put together a model, a recording
 * writer and an executor, run a statement or a named script, and fold the result into an Outcome,
 * so that a failure is checked together with the writes made before it. Within a fixture test the
 * same writer gathers the writes of successive runs. Delays are tried with a thread that records
 * pauses instead of sleeping, and once with a real thread that is stopped while it waits.
 */
#include "devicetest.h"

#include "device/deviceaction.h"
#include "device/deviceactionexecutor.h"
#include "qel/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using devicetest::RecordingWriter;
using devicetest::Write;
using Params = std::map<std::string, qel::Variant>;

namespace {

const int AddrT = 0x10;
const int AddrS = 0x11;
const int AddrX = 0x30;
const int AddrR = 0x31;
const int AddrLed = 0x20;

Write byte(int address, int value)
{
    return { Write::Byte, address, value };
}

// The expected values in the tests depend on the numbers and scripts set here, so a change to an
// entry can alter cases far from it.
kestravon::DeviceConfig model()
{
    kestravon::DeviceConfig config;
    auto alias = [&](const char *name, std::uint32_t addr, int bit) {
        config.aliases[name].set(name, addr, bit);
    };
    // A bit of -1 makes the alias stand for the whole byte: an assignment to it is recorded as a
    // Byte write of the value itself.
    alias("T", AddrT, -1);
    alias("S", AddrS, -1);
    alias("X", AddrX, -1);
    alias("R", AddrR, -1);
    // With bit 3 the alias is written by masks: setting uses 1 << 3 = 0x08, clearing uses the
    // complement 0xF7, so the other bits of the byte are kept.
    alias("LED", AddrLed, 3);
    auto pair = [](std::map<std::string, kestravon::DevicePair> &map, const char *name,
                   const char *value) {
        map[name].set(name, value);
    };
    pair(config.consts, "C_ON", "1");
    pair(config.consts, "C_DELAY", "20");
    // Too big for a byte: the constant is found, and the assignment then fails on the range
    // instead of on the name.
    pair(config.consts, "C_BIG", "300");
    pair(config.vars, "vBattery", "(VBAT_H * 256 + VBAT_L) / 10");
    // The semicolon at the end leaves an empty third statement, which is run like the others and
    // fails after both writes.
    pair(config.actions, "trailing", "T=1;S=2;");
    pair(config.actions, "partial", "T=1;S=$typo;LED=1");
    pair(config.actions, "typo", "T=$countr;S=1");
    pair(config.actions, "three", "T=1;S=2;LED=1");
    pair(config.actions, "bare", "T=1;T");
    pair(config.actions, "empty", "");
    pair(config.actions, "powerLookOn", "X=$counter");
    // The delay is above the 10000 ms that a pause may last, and the write after it shows whether
    // the script went on once the pause was cut short.
    pair(config.actions, "paused", "T=1;delay(60000);S=1");
    return config;
}

// What a run left behind. Code 0 with an empty message means that nothing was thrown; the writes
// are filled in either way.
struct Outcome
{
    std::vector<Write> writes;
    int code = 0;
    std::string message;
};

// Turns a qel::Exception into data to compare; an exception of another type passes through and
// fails the test.
template<typename Run> Outcome outcome(RecordingWriter &writer, Run run)
{
    Outcome result;
    try {
        run();
    } catch (const qel::Exception &e) {
        result.code = e.getCode();
        result.message = e.getMessage();
    }
    // Copied after the try block, so writes made before a failure are kept. The writer is not
    // cleared here: a caller that runs twice with the same writer gets the writes of both runs
    // unless it clears them in between.
    result.writes = writer.writes;
    return result;
}

// Builds a model, a writer and an executor for this one statement, so no case sees the writes of
// another. No thread is passed, as an assignment does not wait.
Outcome assign(const std::string &statement, const Params &params)
{
    const kestravon::DeviceConfig config = model();
    RecordingWriter writer;
    kestravon::DeviceActionExecutor executor(writer, config);
    const kestravon::DeviceAction action(kestravon::DeviceAction::Shutdown, params);
    return outcome(writer, [&] { executor.runAssignment(statement, action); });
}

const std::string paramError = "Error: param <";

// A statement with its parameters and the full result expected of it. A case that must fail lists
// no writes, which also proves that the error came before anything was sent.
struct AssignmentCase
{
    std::string statement;
    Params params;
    std::vector<Write> writes;
    int code;
    std::string message;
};

// Uses EXPECT, so one wrong case does not hide those after it. The parameters are added to the
// failure text because the same statement comes up with several values.
void check(const std::vector<AssignmentCase> &cases)
{
    for (const AssignmentCase &c : cases) {
        const Outcome result = assign(c.statement, c.params);
        std::string params;
        for (const auto &p : c.params)
            params += " " + p.first + "=" + p.second.toStdString();
        EXPECT_EQ(result.writes, c.writes) << c.statement << params;
        EXPECT_EQ(result.code, c.code) << c.statement << params;
        EXPECT_EQ(result.message, c.message) << c.statement << params;
    }
}

// The expressions are matched as fixed forms, not by a general parser: some with an unbalanced
// parenthesis are accepted, while some that are balanced are not.
TEST(ActionScriptTest, ArithmeticForms)
{
    // With 120, (FFFFh-$counter)&FFh is 65535 - 120 = 65415, or FF87h, whose low byte 87h is 135.
    // Halved first, the counter gives 255 - 60 = 195. The negative counter further down gives 255
    // + 10 = 265, which the wide mask leaves whole and the byte range then refuses.
    const Params counter { { "counter", 120 } };
    // Expected for forms that give no result, even though the parameter itself was supplied.
    const std::string noCounter = "Error: param <counter> not found.";
    check({
        { "T=(FFFFh-$counter)&FFh", counter, { byte(AddrT, 135) }, 0, "" },
        { "T=((FFFFh-$counter)&FF00h)>>8", counter, { byte(AddrT, 255) }, 0, "" },
        { "T=((FFh-($counter/2))&FFh", counter, { byte(AddrT, 195) }, 0, "" },
        { "T=((FFFFh-($counter/2)*(vBattery/30))&FFh)>>0", counter, { byte(AddrT, 134) }, 0, "" },
        { "T=((FFFFh-($counter/2)*(VBATTERY/30))&FFh)>>0", counter, { byte(AddrT, 134) }, 0, "" },
        // Not a var of the model: no factor.
        { "T=((FFFFh-($counter/2)*(vOther/30))&FFh)>>0", counter, { byte(AddrT, 195) }, 0, "" },
        { "T=((FFh-$counter)&FFh", counter, { byte(AddrT, 135) }, 0, "" },
        { "T=(FFh-$COUNTER)&FFh", counter, { byte(AddrT, 135) }, 0, "" },
        // Without a mask, or fully parenthesised without a shift, there is no result.
        { "T=(FFh-$counter)", counter, {}, -302, noCounter },
        { "T=((FFh-$counter)&FFh)", counter, {}, -302, noCounter },
        { "T=(FFh-$counter)&FFFFh",
          { { "counter", -10 } },
          {},
          -3301,
          "Error: value (265) in <T> is invalid." },
        // A misspelt parameter writes nothing (it does not count as 0).
        { "T=(FFh-$unknown)&FFh", counter, {}, -302, "Error: param <unknown> not found." },
        { "T=((FFh-($unknown/2))&FFh", counter, {}, -302, "Error: param <unknown> not found." },
        { "T=((FFh-($counter/0))&FFh",
          counter,
          {},
          -3301,
          "Error: Invalid syntax in <T=((FFh-($counter/0))&FFh>." },
        { "T=((FFFFh-($counter/2)*(vBattery/0))&FFh)>>0",
          counter,
          {},
          -3301,
          "Error: Invalid syntax in <T=((FFFFh-($counter/2)*(vBattery/0))&FFh)>>0>." },
        { "T=(", counter, {}, -3301, "Error: Invalid syntax in <T=(>." },
        { "T=(FFh-$counter", counter, {}, -3301, "Error: Invalid syntax in <T=(FFh-$counter>." },
    });
}

// Covers conditional sources: the comparison, the choice between the alternatives, and what is
// reported when a part of the condition cannot be read.
TEST(ActionScriptTest, Conditions)
{
    auto value = [](int v) {
        return Params { { "value", v } };
    };
    const std::string chain = "S=($value==0)?5:($value==2)?7:9";
    // The value 4 tells the two operators apart: it fails <=2 and ==10 and gives 3, whereas
    // reusing <= for the second condition would make 4<=10 true and give 2.
    const std::string mixed = "S=($value<=2)?1:($value==10)?2:3";
    check({
        { "S=($notmanual==1)?0:1", { { "notmanual", true } }, { byte(AddrS, 0) }, 0, "" },
        { "S=($notmanual==1)?0:1", { { "notmanual", false } }, { byte(AddrS, 1) }, 0, "" },
        // Compared as numbers: 10 is not at most 9.
        { "S=($value<=9)?1:0", value(10), { byte(AddrS, 0) }, 0, "" },
        { "S=($value<=9)?1:0", value(9), { byte(AddrS, 1) }, 0, "" },
        { "S=($value<=9)?1:0", value(-3), { byte(AddrS, 1) }, 0, "" },
        // Each condition of a chain with its own ")" and its own operator.
        { chain, value(0), { byte(AddrS, 5) }, 0, "" },
        { chain, value(2), { byte(AddrS, 7) }, 0, "" },
        { chain, value(9), { byte(AddrS, 9) }, 0, "" },
        { mixed, value(1), { byte(AddrS, 1) }, 0, "" },
        { mixed, value(10), { byte(AddrS, 2) }, 0, "" },
        { mixed, value(4), { byte(AddrS, 3) }, 0, "" },
        { "S=($value==1)?C_ON:0", value(1), { byte(AddrS, 1) }, 0, "" },
        // A final alternative is not looked up among the consts.
        { "S=($value==11)?1:C_ON", value(10), {}, -3301, "Error: value (C_ON) in <S> is invalid." },
        { "S=($value==1)?NOCONST:0", value(1), {}, -302, "Error: param <value> not found." },
        { "S=($missing==1)?1:0", value(1), {}, -302, "Error: param <missing> not found." },
        { "S=($value<=x)?1:0",
          value(1),
          {},
          -3301,
          "Error: Invalid syntax in <S=($value<=x)?1:0>." },
        { "S=($value)?1:0", value(1), {}, -3301, "Error: Invalid syntax in <S=($value)?1:0>." },
    });
}

// A plain number loses its fraction, so 12.9 is written as 12, and must then lie within 0 to 255.
// Names of targets, constants and parameters match in any case, but their blanks count.
TEST(ActionScriptTest, PlainSourcesAndTargets)
{
    const Params none;
    // The boolean shows that false reaches a bit alias as 0 and clears it, while for a byte alias
    // the number is written as it is.
    const Params colour { { "red", 254 }, { "off", false } };
    check({
        { "X=12.9", none, { byte(AddrX, 12) }, 0, "" },
        { "X=0", none, { byte(AddrX, 0) }, 0, "" },
        { "X=256", none, {}, -3301, "Error: value (256) in <X> is invalid." },
        { "X=-1", none, {}, -3301, "Error: value (-1) in <X> is invalid." },
        { "X=abc", none, {}, -3301, "Error: value (abc) in <X> is invalid." },
        { "X=nan", none, {}, -3301, "Error: value (nan) in <X> is invalid." },
        // Blanks belong to the names.
        { "X = 1", none, {}, -302, "Error: var/flag <X > not found." },
        { "NOPE=1", none, {}, -302, "Error: var/flag <NOPE> not found." },
        { "t=7", none, { byte(AddrT, 7) }, 0, "" },
        { "R=$red", colour, { byte(AddrR, 254) }, 0, "" },
        { "R=$RED", colour, { byte(AddrR, 254) }, 0, "" },
        { "R=$green", colour, {}, -302, "Error: param <green> not found." },
        { "R=$red", none, {}, -302, "Error: param <red> not found." },
        { "T=C_ON", none, { byte(AddrT, 1) }, 0, "" },
        { "T=c_on", none, { byte(AddrT, 1) }, 0, "" },
        { "T=C_BIG", none, {}, -3301, "Error: value (300) in <T> is invalid." },
        // A bit alias is set by any value but 0 and cleared by 0.
        { "LED=5", none, { { Write::Set, AddrLed, 0x08 } }, 0, "" },
        { "LED=0", none, { { Write::Clear, AddrLed, 0xF7 } }, 0, "" },
        { "LED=$off", colour, { { Write::Clear, AddrLed, 0xF7 } }, 0, "" },
        { "=5", none, {}, -3301, "Error: assignment (<empty>=5) in <=5> is invalid." },
        { "T=", none, {}, -3301, "Error: assignment (T=<empty>) in <T=> is invalid." },
    });
}

// GoogleTest makes a new fixture object for each test, so the writer and the thread pointer start
// afresh there, but not between two runs inside one test.
class ActionRunTest : public testing::Test
{
protected:
    Outcome run(const std::string &name, const Params &params = {})
    {
        // Made anew at each run, so a thread that a test assigns beforehand is the one this
        // executor gets.
        kestravon::DeviceActionExecutor executor(writer, config, thread);
        const kestravon::DeviceAction action(kestravon::DeviceAction::Shutdown, params);
        return outcome(writer, [&] { executor.run(name, action); });
    }

    const kestravon::DeviceConfig config = model();
    RecordingWriter writer;
    // Null means that scripts run without a thread to ask about a stop; a test that needs one sets
    // it before calling run.
    qel::Thread *thread = nullptr;
};

TEST_F(ActionRunTest, ActionsFoundByNameInAnyCase)
{
    EXPECT_EQ(run("POWERLOOKON", { { "counter", 7 } }).writes,
              std::vector<Write> { byte(AddrX, 7) });
    // An action that exists with an empty script is reported just like a name the model does not
    // have.
    for (const char *name : { "nope", "empty" }) {
        const Outcome result = run(name);
        EXPECT_EQ(result.code, -302);
        EXPECT_EQ(result.message,
                  std::string("Error: Action <") + name + "> not found into devices.xml");
    }
}

// Statements run in order; the first failure ends the script and what ran before stays.
TEST_F(ActionRunTest, FirstFailureEndsTheScript)
{
    const std::vector<Write> tAndS { byte(AddrT, 1), byte(AddrS, 2) };
    Outcome result = run("trailing");
    EXPECT_EQ(result.writes, tAndS);
    EXPECT_EQ(result.message, "Error: Invalid syntax in <>.");

    // Without this the writes of the earlier script would still be in the list and the comparison
    // below would fail.
    writer.writes.clear();
    result = run("bare");
    EXPECT_EQ(result.writes, std::vector<Write> { byte(AddrT, 1) });
    EXPECT_EQ(result.message, "Error: Invalid syntax in <T>.");

    writer.writes.clear();
    // The second statement fails on its parameter, so LED=1, though valid, must not appear among
    // the writes.
    result = run("partial", { { "counter", 1 } });
    EXPECT_EQ(result.writes, std::vector<Write> { byte(AddrT, 1) });
    EXPECT_EQ(result.message, "Error: param <typo> not found.");

    // A typo in the first statement: nothing reaches the unit.
    writer.writes.clear();
    result = run("typo", { { "counter", 1 } });
    EXPECT_TRUE(result.writes.empty());
    EXPECT_EQ(result.code, -302);
    EXPECT_EQ(result.message, "Error: param <countr> not found.");
}

TEST_F(ActionRunTest, RefusedWriteFailsTheScript)
{
    // Counted from 0, so the second write is refused. It is recorded all the same, which is why S
    // is among the writes, while the third statement is not tried.
    writer.refuseFrom = 1;
    Outcome result = run("three");
    EXPECT_EQ(result.writes, (std::vector<Write> { byte(AddrT, 1), byte(AddrS, 2) }));
    EXPECT_EQ(result.code, -320);
    EXPECT_EQ(result.message, "Error: write of <S> refused by the device.");

    // The driver's own failures reach the caller as they are.
    writer = RecordingWriter();
    // Here the first write throws before it is recorded. The code is -320 as for a refusal, so
    // just the message tells the two apart.
    writer.throwFrom = 0;
    result = run("three");
    EXPECT_TRUE(result.writes.empty());
    EXPECT_EQ(result.code, -320);
    EXPECT_EQ(result.message, "Error writing serial port");
}

// Stands in for the detector thread: records the pauses asked for, and answers whether a
// stop was requested meanwhile.
class PauseRecorder : public qel::Thread
{
public:
    // Empty because this object is never started; the executor merely calls its sleep method from
    // the test's own thread.
    void run(qel::Thread *) override { }
    // Returns at once, so a delay of 60000 costs no test time, and true stands for a stop
    // requested during the pause.
    bool sleepUnlessStopped(int milliseconds) override
    {
        pauses.push_back(milliseconds);
        return stopping;
    }
    std::vector<int> pauses;
    bool stopping = false;
};

// The counterpart of assign for call statements; the thread may be null, and then a delay really
// sleeps.
Outcome call(const std::string &statement, qel::Thread *thread, const Params &params = {})
{
    const kestravon::DeviceConfig config = model();
    RecordingWriter writer;
    kestravon::DeviceActionExecutor executor(writer, config, thread);
    const kestravon::DeviceAction action(kestravon::DeviceAction::Shutdown, params);
    return outcome(writer, [&] { executor.runCall(statement, action); });
}

// A delay takes a number, a constant or a parameter, and must come out above 0. A call by another
// name is accepted and does nothing, while a statement without a name before its parentheses is a
// syntax error.
TEST(ActionCallTest, DelayArgumentsAndOtherCalls)
{
    struct Case
    {
        std::string statement;
        std::vector<int> pauses;
        int code;
        std::string message;
    };
    const std::string invalid = "Error: Invalid arg for delay(interval).";
    const Case cases[] = {
        { "delay(500)", { 500 }, 0, "" },
        { "DELAY(C_DELAY)", { 20 }, 0, "" },
        { "delay($ms)", { 250 }, 0, "" },
        { "delay(60000)", { 10000 }, 0, "" }, // a pause holds the unit's polling: 10 s at most
        { "delay(0)", {}, -3301, invalid },
        { "delay(x)", {}, -3301, invalid },
        { "delay()", {}, -3301, invalid },
        { "delay(-5)", {}, -3301, invalid },
        { "delay($typo)", {}, -302, "Error: param <typo> not found." },
        { "beep(3)", {}, 0, "" },
        { "delay (5)", {}, 0, "" }, // not a delay: blanks belong to the name
        { "(5)", {}, -3301, "Error: Invalid syntax in <(5)>." },
        { "a)(", {}, -3301, "Error: Invalid syntax in <a)(>." },
    };
    for (const Case &c : cases) {
        // A new recorder for each case, so that the pauses compared are those of this statement
        // alone.
        PauseRecorder thread;
        const Outcome result = call(c.statement, &thread, { { "ms", 250 } });
        EXPECT_EQ(thread.pauses, c.pauses) << c.statement;
        EXPECT_EQ(result.code, c.code) << c.statement;
        EXPECT_EQ(result.message, c.message) << c.statement;
    }
}

// Only a lower bound is checked, as a busy machine may sleep longer than the 20 ms of C_DELAY.
TEST(ActionCallTest, DelayPausesTheCaller)
{
    const auto begin = steady_clock::now();
    EXPECT_EQ(call("delay(C_DELAY)", nullptr).code, 0);
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - begin).count(), 20);
}

// A stop is an error to the script, not an early end of the pause: S=1 must not be written
// afterwards.
TEST_F(ActionRunTest, StopRequestEndsADelayAndTheScript)
{
    PauseRecorder recorder;
    recorder.stopping = true;
    thread = &recorder;
    const Outcome result = run("paused");
    EXPECT_EQ(result.writes, std::vector<Write> { byte(AddrT, 1) });
    EXPECT_EQ(result.code, -205);
    EXPECT_EQ(result.message, "Error: delay interrupted, the thread is stopping.");
}

// The script runs on a thread of its own, as on a detector, and the thread is stopped while it
// waits in a long delay.
class ScriptThread : public qel::Thread
{
public:
    ScriptThread(RecordingWriter &writer, const kestravon::DeviceConfig &config)
        : m_executor(writer, config, this)
    { }
    // Stops the thread while the executor and the atomics still exist; they are destroyed before
    // the base class destructor runs, and run uses them.
    ~ScriptThread() override { stop(); }
    void run(qel::Thread *) override
    {
        try {
            m_executor.run("paused", kestravon::DeviceAction());
        } catch (const qel::Exception &e) {
            code = e.getCode();
        }
        done = true;
    }
    // Written by the script's thread and read by the test's, hence atomic. It stays 0 if the
    // script ends without an error.
    std::atomic<int> code { 0 };
    std::atomic<bool> done { false };

private:
    kestravon::DeviceActionExecutor m_executor;
};

TEST(ActionThreadTest, StopOfTheThreadEndsItsDelay)
{
    const kestravon::DeviceConfig config = model();
    RecordingWriter writer;
    ScriptThread thread(writer, config);
    thread.start();
    // Gives the new thread time to write T and enter the delay, so that the stop arrives during
    // the wait.
    std::this_thread::sleep_for(milliseconds(200));
    const auto begin = steady_clock::now();
    thread.stop();
    // The delay is held to 10000 ms, so about 9.8 seconds are left at this point; returning in
    // under 5 shows that the stop cut it short.
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - begin).count(), 5000);
    EXPECT_TRUE(thread.done);
    EXPECT_EQ(thread.code, -205);
    EXPECT_EQ(writer.writes, std::vector<Write> { byte(AddrT, 1) });
}

// The parameters are listed in the order of their names, not as given, and booleans appear as 0 or
// 1. A command without a name is shown by its number.
TEST(DeviceActionTest, DumpCopyAndClear)
{
    kestravon::DeviceAction action(kestravon::DeviceAction::Shutdown,
                                   { { "notmanual", true }, { "counter", 4u } });
    EXPECT_EQ(action.toString(), "command=Shutdown, params: [counter=4, notmanual=1]");
    EXPECT_EQ(kestravon::DeviceAction(kestravon::DeviceAction::Command(99)).toString(),
              "command=99, params: []");

    kestravon::DeviceAction other(kestravon::DeviceAction::ChangeColor, { { "red", 10 } });
    // Starts with a parameter the source lacks: red must be gone after the copy, which replaces
    // the parameters and does not merge them.
    other.copy(action);
    EXPECT_EQ(other.toString(), action.toString());
    const kestravon::DeviceAction copied(action);
    EXPECT_EQ(copied.toString(), action.toString());
    other.clear();
    EXPECT_EQ(other.toString(), "command=None, params: []");
}

} // namespace
