/*
 * Each test runs formulas written in the test through a ModelEvaluator and compares the results
 * with values worked out by hand. A Model builds the configuration, evaluate turns it and a memory
 * image into consts, vars and flags, and fillDevice copies those into a device record as far as
 * the model's capabilities allow. adjustFlags and adjustReadings then infer what the record does
 * not say itself. An evaluator keeps earlier values, logged failures and the last input fault
 * between calls, so whether a test reuses one or makes a new one is part of what it checks. Tests
 * of failures also count log lines, which shows that a lasting fault is not repeated every cycle.
 */
#include "devicetest.h"

#include "device/modelevaluator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono;
using devicetest::LogFile;

namespace {

// A model description written in the test.
struct Model
{
    // formulaLines searches for exactly this family and model, so changing either number here
    // makes its searches come back empty.
    Model()
    {
        config.family = 5;
        config.model = 1;
        config.name = "Test 1";
    }
    // Without a bit the alias stands for the whole byte, which is what the default of -1 means.
    // Like the other builders it returns the model, so calls can be chained.
    Model &alias(const char *name, std::uint32_t addr, int bit = -1)
    {
        config.aliases[name].set(name, addr, bit);
        return *this;
    }
    Model &constant(const char *name, const char *value)
    {
        return pair(config.consts, name, value);
    }
    Model &var(const char *name, const char *formula) { return pair(config.vars, name, formula); }
    Model &flag(const char *name, const char *formula) { return pair(config.flags, name, formula); }

    // Public because the tests set capabilities and the model number directly; the builders cover
    // only names with a value or formula.
    kestravon::DeviceConfig config;

private:
    // Constants, readings and flags share one map type, so one helper serves all three. A second
    // call with the same name replaces the first formula, since the map holds one entry for a
    // name.
    Model &pair(std::map<std::string, kestravon::DevicePair> &map, const char *name,
                const char *value)
    {
        map[name].set(name, value);
        return *this;
    }
};

// Gives each test's log the name of the running test. It works only while a test runs: outside
// one, current_test_info() is null and the call would dereference it.
std::string testName()
{
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The lines of the log that name a formula of the test model.
std::vector<std::string> formulaLines(const LogFile &log, const std::string &name)
{
    // The text starts at "Error:", so lines that carry a log prefix in front of it are found as
    // well. A model with another number needs its own search text.
    return log.matching("Error: formula <" + name + "> of <family=5,model=1> failed: ");
}

TEST(ModelEvaluatorTest, ConstsAndAliases)
{
    Model m;
    // Two of the three constants are not usable numbers: "abc" and "nan" both count as 0, so a bad
    // constant cannot bring NaN into the formulas that use it.
    m.constant("A_HALF", "12.5").constant("A_TEXT", "abc").constant("A_NAN", "nan");
    // The byte at 0x90 is 0x08, so bit 3 gives 1 and the whole byte gives 8. Bit 9 does not exist
    // in a byte, and such an alias falls back to the whole value, 8. FAR points at an address the
    // image lacks and reads as 0.
    m.alias("B3", 0x90, 3).alias("WHOLE", 0x90).alias("BIT9", 0x90, 9).alias("FAR", 0x500);
    m.var("half", "A_HALF").var("text", "A_TEXT + 1").var("nan", "A_NAN");
    m.var("b3", "B3").var("whole", "WHOLE").var("bit9", "BIT9").var("far", "FAR");
    // Not const: evaluate adds the addresses it had to look up and did not find.
    kestravon::MemoryImage memory { { 0x90, 0x08 } };
    kestravon::ModelEvaluator evaluator;
    evaluator.evaluate(m.config, memory);

    EXPECT_EQ(
        evaluator.consts,
        (std::map<std::string, float> { { "A_HALF", 12.5f }, { "A_NAN", 0 }, { "A_TEXT", 0 } }));
    const std::map<std::string, float> vars { { "half", 12.5f }, { "text", 1 },  { "nan", 0 },
                                              { "b3", 1 },       { "whole", 8 }, { "bit9", 8 },
                                              { "far", 0 } };
    EXPECT_EQ(evaluator.vars, vars);
    // An address the image did not hold is there now, with 0.
    EXPECT_EQ(memory, (kestravon::MemoryImage { { 0x90, 0x08 }, { 0x500, 0 } }));
}

TEST(ModelEvaluatorTest, LaterPassesResolveNamesUsedBeforeTheirFormula)
{
    LogFile log(testName());
    Model m;
    // The maps are ordered by name, so x comes before the y it needs, and f1 before f2. A first
    // pass gives a = 5, b = 10 and y = 1; x = 2 needs another one. The flags then build on these
    // readings: f2 is true because x is 2, and f1 because f2 is true and b is 10.
    m.var("a", "5").var("b", "a * 2").var("x", "y + 1").var("y", "1");
    m.flag("f1", "f2 && b == 10").flag("f2", "x == 2");
    kestravon::MemoryImage memory;
    kestravon::ModelEvaluator evaluator(log.logger());
    evaluator.evaluate(m.config, memory);
    EXPECT_EQ(evaluator.vars,
              (std::map<std::string, float> { { "a", 5 }, { "b", 10 }, { "x", 2 }, { "y", 1 } }));
    EXPECT_EQ(evaluator.flags, (std::map<std::string, bool> { { "f1", true }, { "f2", true } }));
    // A name missing in an early pass is no failure as long as a later pass finds it, so nothing
    // may be logged.
    EXPECT_TRUE(log.lines().empty());
}

// A chain longer than the passes: the first formula has no value yet after one evaluation
// (never NaN), takes the value the next cycle and is logged once.
TEST(ModelEvaluatorTest, ChainLongerThanThePasses)
{
    LogFile log(testName());
    Model m;
    // Each formula needs the one after it in name order, so one more link is solved per pass: c4 =
    // 1 in the first, c3 = 2 in the second, c2 = 3 in the third. c1 would need a fourth.
    m.var("c1", "c2 + 1").var("c2", "c3 + 1").var("c3", "c4 + 1").var("c4", "1");
    kestravon::MemoryImage memory;
    kestravon::ModelEvaluator evaluator(log.logger());
    evaluator.evaluate(m.config, memory);
    // The name must be absent, not present with 0 or NaN, so that nobody takes it for a reading.
    EXPECT_EQ(evaluator.vars.count("c1"), 0u);
    EXPECT_EQ(evaluator.vars.at("c2"), 3);
    EXPECT_EQ(formulaLines(log, "c1").size(), 1u);
    // The same evaluator still holds c2 = 3 from the cycle before, so c1 becomes 4 now. The log
    // stays at one line.
    evaluator.evaluate(m.config, memory);
    EXPECT_EQ(evaluator.vars.at("c1"), 4);
    EXPECT_EQ(log.lines().size(), 1u);
}

// A formula that fails, or gives no finite number, leaves its reading at the previous value
// and its flag false; each is logged once however often it fails.
TEST(ModelEvaluatorTest, FailedFormulasNeverBecomeValues)
{
    LogFile log(testName());
    Model m;
    m.alias("IDX", 0x10);
    // The conditional expressions let one byte switch a formula between working and failing: below
    // 2 they give a value, from 2 on they reach an unknown name or undefined.
    m.var("reading", "IDX < 2 ? IDX * 10 : missingName");
    m.var("ratio", "10 / IDX");
    m.var("nothing", "IDX < 2 ? IDX : undefined");
    m.flag("failOverload", "IDX ==");
    m.flag("broken", "IDX < 2 ? true : missingName.x");
    kestravon::ModelEvaluator evaluator(log.logger());

    // One row is one evaluation by the same evaluator, so the expected values depend on the rows
    // before. With 5 in the third row, reading fails and keeps the 0 of the second row, while
    // ratio works again and gives 10 / 5 = 2. The flag broken does not keep its earlier true: a
    // failed flag turns false.
    struct Cycle
    {
        std::uint8_t idx;
        float reading, ratio, nothing;
        bool broken;
    };
    const Cycle cycles[] = {
        { 1, 10, 10, 1, true },
        { 0, 0, 10, 0, true }, // 10 / 0 is infinite: the ratio stays
        { 5, 0, 2, 0, false }, // no such name, undefined: both readings stay
        { 5, 0, 2, 0, false },
    };
    for (const Cycle &c : cycles) {
        kestravon::MemoryImage memory { { 0x10, c.idx } };
        evaluator.evaluate(m.config, memory);
        EXPECT_EQ(evaluator.vars.at("reading"), c.reading) << int(c.idx);
        EXPECT_EQ(evaluator.vars.at("ratio"), c.ratio) << int(c.idx);
        EXPECT_EQ(evaluator.vars.at("nothing"), c.nothing) << int(c.idx);
        EXPECT_EQ(evaluator.flags.at("broken"), c.broken) << int(c.idx);
        EXPECT_FALSE(evaluator.flags.at("failOverload")) << int(c.idx);
    }

    for (const char *name : { "reading", "ratio", "nothing", "failOverload", "broken" })
        EXPECT_EQ(formulaLines(log, name).size(), 1u) << name;
    // Five formulas fail at least once, some in several cycles, and each leaves one line. The
    // total also shows that nothing else was logged.
    EXPECT_EQ(log.lines().size(), 5u);
    const std::vector<std::string> syntax = formulaLines(log, "failOverload");
    // Stops the test here if the line is missing, because the checks below index into the vector.
    ASSERT_EQ(syntax.size(), 1u);
    EXPECT_NE(syntax[0].find("[FATAL]"), std::string::npos) << syntax[0];
    EXPECT_NE(syntax[0].find("failed: SyntaxError"), std::string::npos) << syntax[0];
    EXPECT_NE(formulaLines(log, "ratio")[0].find("not a finite number"), std::string::npos);
}

// A formula that loops is aborted at the time limit; the other formulas still give their
// values, and the broken ones leave the record as it was.
TEST(ModelEvaluatorTest, BrokenFormulasLeaveTheUnitAlone)
{
    LogFile log(testName());
    Model m;
    // Both bits are set in the image: bit 0 of 0x01 and bit 2 of 0xFF. So opBattery must come out
    // true, and failOverload stays false only because its formula is broken, not because its bit
    // is clear.
    m.alias("ST", 0x90, 0).alias("FL", 0x93, 2);
    m.var("aLoop", "while (true) {}").var("vInput", "230");
    m.flag("failFan", "for (;;) {}").flag("failOverload", "FL == ").flag("opBattery", "ST == 1");
    // Without this capability fillDevice would not copy vInput, and the 230 checked below would
    // never reach the record.
    m.config.caps.hasVInput = true;
    kestravon::ModelEvaluator evaluator(log.logger());
    // Short, to keep the test quick. The number appears again in the log message checked at the
    // end.
    evaluator.setTimeLimit(200);
    evaluator.setLogPrefix("DeviceDetector: <ttyS9> ");

    kestravon::Device device;
    const kestravon::MemoryImage image { { 0x90, 0x01 }, { 0x93, 0xFF } };
    for (int cycle = 0; cycle < 3; ++cycle) {
        // A new copy for each cycle, since evaluate may add addresses to the image it is given.
        // Here both aliases are present, so the copy must come back unchanged.
        kestravon::MemoryImage memory = image;
        const auto begin = steady_clock::now();
        evaluator.evaluate(m.config, memory);
        const auto ms = duration_cast<milliseconds>(steady_clock::now() - begin).count();
        // The lower bound holds in every cycle, so a looping formula is tried again each time and
        // not dropped after its first abort. The upper bound is wide to allow for slow machines.
        EXPECT_GE(ms, 200) << cycle;
        EXPECT_LT(ms, 10000) << cycle;
        evaluator.fillDevice(m.config, device);
        EXPECT_EQ(memory, image);
        EXPECT_EQ(device.fail.toString(), kestravon::DeviceFailFlags().toString()) << cycle;
        EXPECT_TRUE(device.flags.opBattery);
        EXPECT_EQ(device.vars.vInput, 230.0f);
        EXPECT_EQ(evaluator.vars.count("aLoop"), 0u);
    }
    for (const char *name : { "aLoop", "failFan" }) {
        const std::vector<std::string> lines = formulaLines(log, name);
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_NE(lines[0].find("DeviceDetector: <ttyS9> Error: formula"), std::string::npos);
        EXPECT_NE(lines[0].find("Time limit of 200 ms reached"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(formulaLines(log, "failOverload").size(), 1u);
    // One line each for aLoop, failFan and failOverload, over three cycles.
    EXPECT_EQ(log.lines().size(), 3u);
}

// A reading whose formula never gave a value is unknown, never 0; a reading outside its
// quantity's range (a spoilt byte) keeps the value before it, said once until it is back. The
// flags made from a reading see what the record shows of it, not the refused value.
TEST(ModelEvaluatorTest, NoValueIsNoReading)
{
    LogFile log(testName());
    Model m;
    m.alias("CBAT", 0x8D).alias("FH", 0x89).alias("TEMP", 0x8E);
    // A missing member is undefined, and reading x from that fails in every cycle, so the charge
    // never gets a value.
    m.var("cBattery", "CBAT.missing.x");
    m.var("fOutput", "FH * 10");
    m.var("temperature", "TEMP");
    // These two flags would turn true on a refused value: 2500 is above 55 and 140 is above 100.
    // They must stay false, because they are to see the 50 and 31 that the record keeps.
    m.flag("hiFInput", "fOutput > 55");
    m.flag("failOvertemp", "temperature > 100");
    m.config.caps.hasCBattery = true;
    m.config.caps.hasFOutput = true;
    m.config.caps.hasTemperature = true;
    kestravon::ModelEvaluator evaluator(log.logger());
    kestravon::Device device;

    // The record and evaluator live through all rows, so a refused value shows the last accepted
    // one. A byte of 250 makes 2500 Hz and leaves 50 in place; 6 makes 60 Hz, which is accepted
    // and sets hiFInput. The 255 after it is refused, but 60 stays and so does the flag.
    const struct
    {
        std::uint8_t fh, temp;
        float fOutput, temperature; // NaN: unknown
        bool hiFInput, overtemp;
    } cycles[] = {
        { 200, 200, NAN, NAN, false, false }, // out of range before any value: unknown
        { 5, 31, 50, 31, false, false },
        { 250, 31, 50, 31, false, false }, // 2500 Hz: the value before
        { 250, 140, 50, 31, false, false },
        { 6, 32, 60, 32, true, false },
        { 255, 32, 60, 32, true, false },
    };
    for (const auto &c : cycles) {
        SCOPED_TRACE(int(c.fh));
        kestravon::MemoryImage memory { { 0x89, c.fh }, { 0x8E, c.temp } };
        evaluator.evaluate(m.config, memory);
        evaluator.fillDevice(m.config, device);
        EXPECT_TRUE(std::isnan(device.vars.cBattery)) << device.vars.cBattery;
        // NaN is not equal to itself, so an unknown reading needs its own check instead of
        // EXPECT_EQ.
        if (std::isnan(c.fOutput))
            EXPECT_TRUE(std::isnan(device.vars.fOutput)) << device.vars.fOutput;
        else
            EXPECT_EQ(device.vars.fOutput, c.fOutput);
        if (std::isnan(c.temperature))
            EXPECT_TRUE(std::isnan(device.vars.temperature)) << device.vars.temperature;
        else
            EXPECT_EQ(device.vars.temperature, c.temperature);
        EXPECT_EQ(bool(device.flags.hiFInput), c.hiFInput);
        EXPECT_EQ(bool(device.fail.overtemp), c.overtemp);
    }
    // Each episode out of range once: the frequency twice, the temperature twice.
    const std::vector<std::string> frequency = log.matching("Error: reading <fOutput>");
    // The first row gives 2000 Hz, rows three and four give 2500 Hz as one episode, and the last
    // gives 2550 Hz. The accepted values between them, 50 and 60, end an episode, so the next
    // refusal is logged anew. For the temperature the episodes are 200 and 140.
    ASSERT_EQ(frequency.size(), 3u);
    EXPECT_NE(frequency[1].find("is 2500.0, not a frequency from 0 to 1000"), std::string::npos)
        << frequency[1];
    EXPECT_NE(frequency[1].find("[ERROR]"), std::string::npos) << frequency[1];
    EXPECT_EQ(log.matching("Error: reading <temperature>").size(), 2u);
    EXPECT_EQ(log.matching("Error: formula <cBattery>").size(), 1u);
    // On battery, an unknown charge says nothing of a low battery.
    device.flags.connected = true;
    // The input fault is given as well, and family 5 set, so that the charge is the only thing
    // left to infer. The record still holds the unknown cBattery from the last row.
    device.flags.opBattery = true;
    device.flags.noVInput = true;
    device.family = 5;
    evaluator.adjustFlags(m.config, device);
    EXPECT_FALSE(device.flags.loBattery);
}

// Each model reports its own formulas.
TEST(ModelEvaluatorTest, EachModelReportsItsFormulas)
{
    LogFile log(testName());
    Model m;
    m.flag("bad", "(");
    kestravon::ModelEvaluator evaluator(log.logger());
    kestravon::MemoryImage memory;
    evaluator.evaluate(m.config, memory);
    // Only the model number changes; evaluator and formula stay the same. The failure is logged
    // again for model 2, then not a second time when model 2 is evaluated once more.
    m.config.model = 2;
    evaluator.evaluate(m.config, memory);
    evaluator.evaluate(m.config, memory);
    EXPECT_EQ(log.matching("<bad> of <family=5,model=1>").size(), 1u);
    EXPECT_EQ(log.matching("<bad> of <family=5,model=2>").size(), 1u);
    EXPECT_EQ(log.lines().size(), 2u);
}

// Runs a model once with no memory, a new evaluator and a new record, so nothing carries over from
// another call. There is no logger either: a formula that fails shows only as a value left at its
// default.
kestravon::Device filled(const Model &m)
{
    kestravon::MemoryImage memory;
    kestravon::ModelEvaluator evaluator;
    evaluator.evaluate(m.config, memory);
    kestravon::Device device;
    evaluator.fillDevice(m.config, device);
    return device;
}

// Every reading of a model with all capabilities; a model without them keeps the defaults,
// shows model 0, no version and the red light at 300.
TEST(ModelEvaluatorTest, ReadingsFollowTheCapabilities)
{
    Model m;
    // Some values are chosen to show the conversion into the record: model 3.9 is cut to 3, 12 /
    // 10 becomes the version text "1.2", shutdownTimer -1.5 is cut to -1, lineSense 41 becomes
    // code 2, and random 0.5 becomes 1 where cutting would give 0.
    const char *readings[][2] = {
        { "model", "3.9" },          { "version", "12 / 10" },    { "vInput", "230.5" },
        { "vOutput", "229" },        { "iOutput", "2.5" },        { "pOutput", "360" },
        { "fOutput", "50" },         { "vBattery", "27.3" },      { "cBattery", "95" },
        { "temperature", "31" },     { "icBattery", "1" },        { "lineSense", "41" },
        { "shutdownTimer", "-1.5" }, { "wakeupTimer", "90" },     { "nightoffTimer", "16" },
        { "nominalVInput", "230" },  { "nominalVOutput", "220" }, { "nominalPOutput", "720" },
        { "nominalFOutput", "60" },  { "nominalVBattery", "24" }, { "ledRed", "10" },
        { "ledGreen", "20" },        { "ledBlue", "30" },         { "random", "0.5" },
        { "tPowerLo", "5" },         { "pPowerLo", "40" },
    };
    for (const auto &reading : readings)
        m.var(reading[0], reading[1]);

    // Has to be made before the capabilities are switched on below, since both records come from
    // the same model.
    kestravon::Device plain = filled(m);
    EXPECT_EQ(plain.model, 0);
    EXPECT_EQ(plain.version, "");
    EXPECT_EQ(plain.name, "Test 1");
    kestravon::DeviceVars defaults;
    defaults.ledRed = 300;
    EXPECT_EQ(plain.vars.toString(), defaults.toString());

#define KES_TEST_ALL_CAPS(member, key, slot) m.config.caps.member = true;
    // The list macro applies the helper to every capability it names, so one added to that list is
    // switched on here without a change to this test.
    KES_DEVICE_CAPABILITIES(KES_TEST_ALL_CAPS)
#undef KES_TEST_ALL_CAPS
    const kestravon::Device device = filled(m);
    EXPECT_EQ(device.model, 3);
    EXPECT_EQ(device.version, "1.2");
    const kestravon::DeviceVars expected = devicetest::readings({
        { "vInput", 230.5 },       { "vOutput", 229 },       { "iOutput", 2.5 },
        { "pOutput", 360 },        { "fOutput", 50 },        { "vBattery", 27.3 },
        { "cBattery", 95 },        { "temperature", 31 },    { "icBattery", 1 },
        { "lineSense", 2 },        { "shutdownTimer", -1 },  { "wakeupTimer", 90 },
        { "nightoffTimer", 16 },   { "nominalVInput", 230 }, { "nominalVOutput", 220 },
        { "nominalPOutput", 720 }, { "nominalFOutput", 60 }, { "nominalVBattery", 24 },
        { "ledRed", 10 },          { "ledGreen", 20 },       { "ledBlue", 30 },
        { "random", 1 },           { "tPowerLo", 5 },        { "pPowerLo", 40 },
    });
    EXPECT_EQ(device.vars.toString(), expected.toString());
}

TEST(ModelEvaluatorTest, LineSensitivityAndChargeCurrentCodes)
{
    // The match is exact, not to the nearest value: 41 gives 2 while 40 gives 12. The fraction is
    // cut first, so 41.9 counts as 41.
    const std::pair<const char *, int> lineSense[] = {
        { "63", 0 }, { "55", 1 },  { "41", 2 }, { "33", 3 },   { "25", 4 },
        { "1", 11 }, { "40", 12 }, { "0", 12 }, { "41.9", 2 },
    };
    for (const auto &c : lineSense) {
        Model m;
        m.config.caps.hasLineSens = true;
        m.var("lineSense", c.first);
        EXPECT_EQ(filled(m).vars.lineSense, c.second) << c.first;
    }
    // Only a value whose whole part is 1 counts as charging current code 1. So 1.5 gives 1, while
    // 2, 0 and -1 give 0.
    const std::pair<const char *, int> icBattery[]
        = { { "1", 1 }, { "1.5", 1 }, { "2", 0 }, { "0", 0 }, { "-1", 0 } };
    for (const auto &c : icBattery) {
        Model m;
        m.config.caps.hasICBattery = true;
        m.var("icBattery", c.first);
        EXPECT_EQ(filled(m).vars.icBattery, c.second) << c.first;
    }
}

// The status bits come from the flags of the same name, the failure bits from the "fail"
// flags; the device library's own bits are left alone.
TEST(ModelEvaluatorTest, StatusAndFailureBits)
{
    Model all;
    const char *status[] = {
        "opStartup",
        "opBattery",
        "opStandBy",
        "opCheckup",
        "opWarning",
        "noVInput",
        "loVInput",
        "hiVInput",
        "loFInput",
        "hiFInput",
        "noSyncInput",
        "syncInput",
        "noiseInput",
        "hiPOutput",
        "loBattery",
        "maxBattery",
        "noBattery",
        "oldBattery",
        "moreBattery",
        "lessBattery",
        "shutdownTimerActive",
        "remoteControlActive",
        "noCalibrated",
    };
    for (const char *name : status)
        all.flag(name, "true");
    // Formulas with these names must have no effect: connected is set in the record beforehand and
    // has to stay set although its formula says false.
    all.flag("connected", "false").flag("inShutdown", "false");
    kestravon::MemoryImage memory;
    kestravon::ModelEvaluator evaluator;
    evaluator.evaluate(all.config, memory);
    kestravon::Device device;
    device.flags.connected = true;
    evaluator.fillDevice(all.config, device);
    // The 23 flags listed above and connected.
    EXPECT_EQ(device.flags.toJson().size(), 24);
    EXPECT_TRUE(device.flags.connected);
    EXPECT_FALSE(device.flags.inShutdown);

    using Bit = std::function<void(kestravon::DeviceFailFlags &)>;
    // The formula name carries the prefix "fail" and the member does not, so each row pairs the
    // name with a function that sets its bit in the expected record.
    const std::pair<const char *, Bit> failures[] = {
        { "failOvertemp",
          [](auto &f) {
              f.overtemp = true;
          } },
        { "failInternal",
          [](auto &f) {
              f.internal = true;
          } },
        { "failOverload",
          [](auto &f) {
              f.overload = true;
          } },
        { "failShortcircuit",
          [](auto &f) {
              f.shortcircuit = true;
          } },
        { "failInverter",
          [](auto &f) {
              f.inverter = true;
          } },
        { "failFan",
          [](auto &f) {
              f.fan = true;
          } },
        { "failTiristor",
          [](auto &f) {
              f.tiristor = true;
          } },
        { "failEndBattery",
          [](auto &f) {
              f.endBattery = true;
          } },
        { "failLoVInput",
          [](auto &f) {
              f.loVInput = true;
          } },
        { "failAbnormalVOutput",
          [](auto &f) {
              f.abnormalVOutput = true;
          } },
        { "failHiPOutput",
          [](auto &f) {
              f.hiPOutput = true;
          } },
        { "failAbnormalVBattery",
          [](auto &f) {
              f.abnormalVBattery = true;
          } },
    };
    for (const auto &failure : failures) {
        Model m;
        // The second flag is named like a failure bit but lacks the prefix, so it must set neither
        // a failure nor a status bit.
        m.flag(failure.first, "1 == 1").flag("overload", "true");
        kestravon::DeviceFailFlags expected;
        failure.second(expected);
        EXPECT_EQ(filled(m).fail.toString(), expected.toString()) << failure.first;
        // A failure must not reach the status bit of a like name: failLoVInput sets loVInput among
        // the failures and leaves the status flag loVInput alone.
        EXPECT_EQ(filled(m).flags.toString(), kestravon::DeviceFlags().toString());
    }
}

// adjustFlags and adjustReadings on one reading: the record before, what changes, and the model
// it runs for.
struct AdjustCase
{
    const char *what;
    // Applied to connectedUnit() to make the input; change is then applied to a copy of that
    // input, so a case states only what the adjustment should alter.
    std::function<void(kestravon::Device &)> before;
    std::function<void(kestravon::Device &)> change;
    // Whether the model reports a charge; without it a low cBattery must be ignored.
    bool hasCBattery = true;
};

// A connected unit of family 5 on line power, as the emulator shows one.
kestravon::Device connectedUnit()
{
    // The values are chosen so that no rule applies: input present, not on battery, charge well
    // above the low mark. A case then triggers just the rule it sets up.
    kestravon::Device device;
    device.family = 5;
    device.flags.connected = true;
    device.flags.syncInput = true;
    device.vars.vInput = 230;
    device.vars.vOutput = 229;
    device.vars.cBattery = 90;
    return device;
}

// Compares all flags, failures and readings at once, so an unexpected side effect also fails the
// test. As text, two unknown readings are equal, which NaN as a number never is. Family, model and
// name are not covered.
std::string dump(const kestravon::Device &device)
{
    return device.flags.toString() + " " + device.fail.toString() + " " + device.vars.toString();
}

TEST(ModelEvaluatorTest, AdjustFlagsOnOneReading)
{
    using kestravon::Device;
    const AdjustCase cases[] = {
        { "on line: nothing changes", [](Device &) {},
          [](Device &) {
          } },
        { "stand-by: no output", [](Device &d) { d.flags.opStandBy = true; },
          [](Device &d) {
              d.vars.vOutput = 0;
          } },
        { "no input: no input voltage, on battery", [](Device &d) { d.flags.noVInput = true; },
          [](Device &d) {
              d.vars.vInput = 0;
              d.flags.opBattery = true;
          } },
        { "starting up: on battery without input, nothing else",
          [](Device &d) {
              d.flags.opStartup = true;
              d.flags.opStandBy = true;
              d.flags.loBattery = true;
              d.flags.maxBattery = true;
              d.flags.noCalibrated = true;
              d.flags.oldBattery = true;
              d.flags.remoteControlActive = true;
              d.fail.overload = true;
              d.vars.lineSense = 2;
              d.vars.shutdownTimer = 30;
          },
          [](Device &d) {
              // Saved before clear() wipes it: oldBattery is the one flag besides connected and
              // opStartup that survives a start-up. Failures and readings are all dropped.
              const bool old = d.flags.oldBattery;
              d.flags.clear();
              d.flags.connected = true;
              d.flags.opStartup = true;
              d.flags.opBattery = true;
              d.flags.noVInput = true;
              d.flags.oldBattery = old;
              d.fail.clear();
              d.vars.clear();
          } },
        { "low input voltage: on battery with low input", [](Device &d) { d.vars.vInput = 8; },
          [](Device &d) {
              d.flags.opBattery = true;
              d.flags.loVInput = true;
          } },
        { "family 0 infers nothing",
          [](Device &d) {
              // The 8 volts would make a connected unit of family 5 show opBattery and loVInput,
              // as in the case above. The two cases after this one use the same voltage for the
              // same reason.
              d.family = 0;
              d.vars.vInput = 8;
          },
          [](Device &) {
          } },
        { "a unit not connected infers nothing",
          [](Device &d) {
              d.flags.connected = false;
              d.vars.vInput = 8;
          },
          [](Device &) {
          } },
        { "checking up infers nothing",
          [](Device &d) {
              d.flags.opCheckup = true;
              d.vars.vInput = 8;
          },
          [](Device &) {
          } },
        { "on battery with input and no fault seen: no input",
          [](Device &d) { d.flags.opBattery = true; },
          [](Device &d) {
              d.flags.noVInput = true;
              d.vars.vInput = 0;
          } },
        { "on battery with a low charge",
          [](Device &d) {
              d.flags.opBattery = true;
              // A known input fault keeps the rule for a missing input out of the way, so that
              // only the charge rule can change the record. Here 9.5 counts as low; in the next
              // case 0 counts as no reading, not as an empty battery.
              d.flags.hiFInput = true;
              d.vars.cBattery = 9.5f;
          },
          [](Device &d) {
              d.flags.loBattery = true;
          } },
        { "on battery with no charge reading",
          [](Device &d) {
              d.flags.opBattery = true;
              d.flags.hiFInput = true;
              d.vars.cBattery = 0;
          },
          [](Device &) {
          } },
        { "on battery, low charge, model without charge",
          [](Device &d) {
              d.flags.opBattery = true;
              d.flags.hiFInput = true;
              d.vars.cBattery = 5;
          },
          [](Device &) {}, false },
        { "on line with a low charge", [](Device &d) { d.vars.cBattery = 5; },
          [](Device &) {
          } },
    };
    for (const AdjustCase &c : cases) {
        kestravon::Device device = connectedUnit();
        c.before(device);
        // Copied after before has run and ahead of the adjustment, so it holds the same input the
        // evaluator gets.
        kestravon::Device expected = device;
        c.change(expected);
        Model m;
        m.config.caps.hasCBattery = c.hasCBattery;
        // A new evaluator for each case, because an input fault remembered from one case would
        // change the result of the next.
        kestravon::ModelEvaluator evaluator;
        evaluator.adjustFlags(m.config, device);
        // Runs second because it is static and sees only the record: on battery with no fault
        // shown, noVInput has to be inferred first for vInput to become 0.
        kestravon::ModelEvaluator::adjustReadings(device);
        EXPECT_EQ(dump(device), dump(expected)) << c.what;
    }
}

// On battery with input and no fault shown, the input fault seen last is shown again; each
// unit remembers its own, and forgets it when it is not connected or starts up.
TEST(ModelEvaluatorTest, AdjustFlagsRemembersTheLastInputFault)
{
    const Model m;
    // The voltage stays at 230, so loVInput can come only from the argument or from the
    // evaluator's memory, not from a low reading.
    auto onBattery = [](bool fault) {
        kestravon::Device device = connectedUnit();
        device.flags.opBattery = true;
        device.flags.loVInput = fault;
        return device;
    };
    kestravon::ModelEvaluator first;
    kestravon::ModelEvaluator second;
    // The first evaluator sees the fault here; in the next step it gets a record without one and
    // has to restore it.
    kestravon::Device device = onBattery(true);
    first.adjustFlags(m.config, device);

    device = onBattery(false);
    first.adjustFlags(m.config, device);
    EXPECT_TRUE(device.flags.loVInput);
    EXPECT_FALSE(device.flags.noVInput);

    // The same record for an evaluator that never saw a fault: it falls back to noVInput, so the
    // memory is not shared between evaluators.
    device = onBattery(false);
    second.adjustFlags(m.config, device);
    EXPECT_FALSE(device.flags.loVInput);
    EXPECT_TRUE(device.flags.noVInput);

    // One record that is not connected is enough to wipe the memory. The same on-battery record
    // that gave loVInput before now gives noVInput.
    device = connectedUnit();
    device.flags.connected = false;
    first.adjustFlags(m.config, device);
    device = onBattery(false);
    first.adjustFlags(m.config, device);
    EXPECT_FALSE(device.flags.loVInput);
    EXPECT_TRUE(device.flags.noVInput);
}

} // namespace
