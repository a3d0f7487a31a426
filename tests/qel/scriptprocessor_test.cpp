#include "qel/scriptprocessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

using namespace std::chrono;

namespace {

long msSince(steady_clock::time_point begin)
{
    return long(duration_cast<milliseconds>(steady_clock::now() - begin).count());
}

TEST(ScriptProcessorTest, IntegerConversionsStayInRange)
{
    qel::ScriptProcessor script;
    EXPECT_EQ(script.evaluateInt("7.9"), 7);
    EXPECT_EQ(script.evaluateInt("-7.9"), -7);
    EXPECT_EQ(script.evaluateInt("'12'"), 12);
    EXPECT_EQ(script.evaluateInt("1e12"), std::numeric_limits<int>::max());
    EXPECT_EQ(script.evaluateInt("-1e12"), std::numeric_limits<int>::min());
    EXPECT_EQ(script.evaluateInt("0/0"), 0);
    EXPECT_EQ(script.evaluateUInt("-1"), 4294967295u);
    EXPECT_EQ(script.evaluateLong("1e12"), 2147483647L);
    EXPECT_EQ(script.evaluateLong("-2.5"), -2L);
    EXPECT_EQ(script.evaluateULong("4294967295"), 4294967295UL);
    EXPECT_EQ(script.evaluateLongLong("4294967296 * 4"), 17179869184LL);
    EXPECT_EQ(script.evaluateLongLong("1e30"), std::numeric_limits<long long>::max());
    EXPECT_EQ(script.evaluateLongLong("'-42'"), -42LL);
    EXPECT_EQ(script.evaluateULongLong("Math.pow(2, 54)"), 18014398509481984ULL);
    EXPECT_EQ(script.evaluateULongLong("-1"), 0ULL);
}

TEST(ScriptProcessorTest, NumberTextAndTruthConversions)
{
    qel::ScriptProcessor script;
    EXPECT_FLOAT_EQ(script.evaluateFloat("1 / 4"), 0.25f);
    EXPECT_TRUE(std::isinf(script.evaluateFloat("1e300")));
    EXPECT_DOUBLE_EQ(script.evaluateDouble("1 / 3"), 1.0 / 3.0);
    EXPECT_EQ(script.evaluateString("'a' + 1"), "a1");
    EXPECT_EQ(script.evaluateString("1 / 4"), "0.25");
    // The program is Latin-1; the text comes back as UTF-8.
    EXPECT_EQ(script.evaluateString("'\xe9'"), "\xc3\xa9");
    EXPECT_FALSE(script.evaluateBool("0"));
    EXPECT_FALSE(script.evaluateBool("0/0"));
    EXPECT_TRUE(script.evaluateBool("'x'"));
    EXPECT_TRUE(script.evaluateBool(std::string("2 > 1")));
    EXPECT_FALSE(script.failed());
}

TEST(ScriptProcessorTest, EmptyProgramGivesZeroWithoutFailing)
{
    qel::ScriptProcessor script;
    const std::string empty;
    EXPECT_EQ(script.evaluateInt(nullptr), 0);
    EXPECT_EQ(script.evaluateString(""), "");
    EXPECT_FALSE(script.evaluateBool(empty));
    EXPECT_EQ(script.evaluateDouble(empty), 0.0);
    EXPECT_FALSE(script.failed());
}

TEST(ScriptProcessorTest, DefinitionsAndGlobalsStayForLaterPrograms)
{
    qel::ScriptProcessor script;
    script.evaluateInt("var a = 5; function twice(x) { return 2 * x; }");
    EXPECT_EQ(script.evaluateInt("twice(a)"), 10);
    script.setNumber("VIN", 230.5);
    script.setBool("onBattery", true);
    EXPECT_DOUBLE_EQ(script.evaluateDouble("VIN * 2"), 461.0);
    EXPECT_TRUE(script.evaluateBool("onBattery && VIN > 200"));
    // Names are Latin-1 like the programs that use them.
    script.setNumber("\xc9TAT", 3);
    EXPECT_EQ(script.evaluateInt("\xc9TAT + 1"), 4);
    // A new processor starts empty.
    qel::ScriptProcessor other;
    EXPECT_FALSE(other.evaluateBool("typeof a !== 'undefined'"));
}

// A failed program gives zero in every form, never the engine's error value (NaN, true, or
// its text), and says why until the next evaluation.
TEST(ScriptProcessorTest, FailureGivesZeroAndItsReason)
{
    struct Case
    {
        const char *program;
        const char *reason;
    };
    const Case cases[] = {
        { "1 +", "SyntaxError" },
        { "missing + 1", "ReferenceError" },
        { "null.x", "TypeError" },
        { "throw new Error('own')", "own" },
    };
    qel::ScriptProcessor script;
    for (const Case &c : cases) {
        EXPECT_FLOAT_EQ(script.evaluateFloat(c.program), 0.0f) << c.program;
        EXPECT_TRUE(script.failed()) << c.program;
        EXPECT_FALSE(script.timedOut()) << c.program;
        EXPECT_NE(script.errorText().find(c.reason), std::string::npos) << script.errorText();
        EXPECT_FALSE(script.evaluateBool(c.program)) << c.program;
        EXPECT_EQ(script.evaluateString(c.program), "") << c.program;
        EXPECT_EQ(script.evaluateInt(c.program), 0) << c.program;
        EXPECT_DOUBLE_EQ(script.evaluateDouble(c.program), 0.0) << c.program;
    }
    EXPECT_EQ(script.evaluateInt("3"), 3);
    EXPECT_FALSE(script.failed());
    EXPECT_EQ(script.errorText(), "");
}

// The limit covers all evaluations of one processor: the first loop runs until it, every
// later loop is stopped at once, and programs that end still run.
void checkTimeLimit()
{
    // The limit counts from the processor's construction, so the wait is measured from before
    // it: a thread descheduled between construction and the first program would otherwise see
    // the loop end early.
    auto begin = steady_clock::now();
    qel::ScriptProcessor script(300);
    EXPECT_FALSE(script.evaluateBool("while (true) {} true"));
    EXPECT_GE(msSince(begin), 300);
    EXPECT_LT(msSince(begin), 10000);
    EXPECT_TRUE(script.failed());
    EXPECT_TRUE(script.timedOut());
    EXPECT_NE(script.errorText().find("300 ms"), std::string::npos) << script.errorText();

    const char *loops[] = { "for (;;) {}", "var n = 0; do { ++n } while (n > 0)",
                            "(function spin() { while (1) {} })()" };
    for (const char *loop : loops) {
        begin = steady_clock::now();
        EXPECT_EQ(script.evaluateInt(loop), 0) << loop;
        EXPECT_TRUE(script.timedOut()) << loop;
        EXPECT_LT(msSince(begin), 5000) << loop;
    }
    EXPECT_EQ(script.evaluateInt("6 * 7"), 42);
    EXPECT_FALSE(script.timedOut());
}

TEST(ScriptProcessorTest, TimeLimitAbortsLoops)
{
    checkTimeLimit();
}

// The device library evaluates on threads that Qt did not start.
TEST(ScriptProcessorTest, TimeLimitOnAPlainThread)
{
    std::thread thread(checkTimeLimit);
    thread.join();
}

} // namespace
