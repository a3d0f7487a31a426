/*
 * Runs single Regressive countdowns and the RegressiveCounter that holds one per cause, and checks
 * value, active state, leader and text forms after each step. Time moves by an offset on the tick:
 * a typical test sets the tick, starts a countdown, advances, and calls update or updateAll before
 * it reads value. The passing of time alone does not change value, so without an update the old
 * number is still there. The offset is shared by the whole process, which is why the test class
 * puts it back to 0 after each test.
 */
#include "model/regressivecounter.h"
#include "qel/system.h"
#include "recordjson.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace kestravon;
using recordjson::parse;
using recordjson::text;

namespace {

// The countdowns read qel::System::tickCount; the tests move that clock through its test hook,
// so nothing waits. A few real milliseconds pass between the calls, hence the tolerance.
const int Slack = 200;

class RegressiveTest : public ::testing::Test
{
protected:
    // Runs also after a failed assertion, so a test that ends early leaves no shifted clock to the
    // next one.
    void TearDown() override { qel::System::setTickCountOffset(0); }

    // Makes the tick read about `tick` now.
    void setTick(std::uint32_t tick)
    {
        // The old offset goes first: tickCount has to give the bare clock here, or the new offset
        // would be worked out on top of the previous one.
        qel::System::setTickCountOffset(0);
        // Unsigned subtraction wraps, so a wanted tick below the real one works too: tick 1000 on
        // a clock at 5000 gives 2^32 - 4000, and adding that to 5000 gives 1000 again.
        m_offset = tick - qel::System::tickCount();
        qel::System::setTickCountOffset(m_offset);
    }

    void advance(std::uint32_t ms)
    {
        // Adds to the offset in use while the real clock runs on, so steps add up: 3000 and 3000
        // move the tick by 6000.
        m_offset += ms;
        qel::System::setTickCountOffset(m_offset);
    }

private:
    std::uint32_t m_offset = 0;
};

} // namespace

// A countdown that is not running reports -1, which keeps it apart from one that has expired at 0.
TEST_F(RegressiveTest, FreshCounterHasSixIdleCountdowns)
{
    RegressiveCounter counter;
    ASSERT_EQ(counter.counters.size(), 6u);
    // The entries have to come in rising order of cause without a gap, as counting up from Manual
    // shows; toString lists them in the same order.
    int cause = Manual;
    for (const auto &entry : counter.counters) {
        EXPECT_EQ(entry.first, cause);
        EXPECT_EQ(entry.second.cause(), cause);
        EXPECT_EQ(entry.second.remaining(), -1);
        ++cause;
    }
    const Regressive current = counter.current();
    EXPECT_EQ(current.cause(), None);
    EXPECT_EQ(current.value, -1);
    EXPECT_FALSE(counter.isActive());
    EXPECT_FALSE(counter.isExpired());
    EXPECT_FALSE(counter.isInShutdown());
    EXPECT_EQ(counter.toString(),
              "\nregressive: [{cause=Manual, value=-1}, {cause=EndAutonomy, value=-1}, "
              "{cause=LoBattery, value=-1}, {cause=Failure, value=-1}, "
              "{cause=Scheduled, value=-1}, {cause=PowerLook, value=-1}]\n");
}

TEST_F(RegressiveTest, LeaderIsTheLeastTimeLeftAndTiesGoToTheLowerCause)
{
    setTick(100000);
    RegressiveCounter counter;
    // Both starts get the same 20000 ms and no update runs in between, so the values tie and the
    // lower cause leads.
    counter.start(LoBattery, 20000);
    counter.start(Failure, 20000);
    EXPECT_EQ(counter.current().cause(), LoBattery);

    RegressiveCounter later;
    later.start(Manual, 20000);
    // Manual has 20000 - 5000 = 15000 left when Failure starts with 10000, so Failure leads
    // although it started later. updateAll has to run before the check, since Manual's value is
    // still 20000 until then.
    advance(5000);
    later.start(Failure, 10000);
    later.updateAll();
    EXPECT_NEAR(later.counters.at(Manual).remaining(), 15000, Slack);
    EXPECT_NEAR(later.counters.at(Failure).remaining(), 10000, Slack);
    EXPECT_EQ(later.current().cause(), Failure);
    EXPECT_TRUE(later.isActive());
    EXPECT_TRUE(later.isActive(Manual));
    EXPECT_FALSE(later.isActive(Scheduled));

    // A stopped countdown never leads, however little it has left.
    later.stop(Failure);
    EXPECT_EQ(later.counters.at(Failure).remaining(), -1);
    EXPECT_EQ(later.current().cause(), Manual);
    later.stopAll();
    EXPECT_EQ(later.current().cause(), None);
}

TEST_F(RegressiveTest, StartDoesNotRestartARunningCountdown)
{
    setTick(5000);
    Regressive countdown(Scheduled);
    countdown.start(20000);
    // Keeps max, initial and value as the first start left them, to compare with after the second
    // one.
    const Regressive first(countdown);
    advance(3000);
    // A start on a running countdown leaves everything as it was, the elapsed time included:
    // update then gives 20000 - 3000 = 17000, not something near 60000.
    countdown.start(60000);
    EXPECT_EQ(countdown.max, first.max);
    EXPECT_EQ(countdown.initial, first.initial);
    EXPECT_EQ(countdown.value, first.value);
    countdown.update();
    EXPECT_NEAR(countdown.value, 17000, Slack);
}

TEST_F(RegressiveTest, ExpiredCountdownStaysAtZeroAndLeads)
{
    setTick(1000);
    RegressiveCounter counter;
    counter.start(Failure, 1000);
    // Long enough to outlast both steps: after 2500 and 1000000 ms Manual still has about 4997500
    // left, so it can take over the lead once Failure is reset.
    counter.start(Manual, 6000000);
    // This is 1500 ms past the end of Failure. Its value stops at 0 instead of going negative,
    // where it could be taken for the -1 of an idle countdown.
    advance(2500);
    counter.updateAll();
    EXPECT_EQ(counter.counters.at(Failure).value, 0);
    EXPECT_TRUE(counter.isExpired(Failure));
    EXPECT_FALSE(counter.isExpired(Manual));
    EXPECT_EQ(counter.current().cause(), Failure);
    EXPECT_TRUE(counter.isExpired());

    advance(1000000);
    counter.updateAll();
    EXPECT_EQ(counter.counters.at(Failure).value, 0);
    EXPECT_TRUE(counter.isExpired(Failure));

    // The mark goes to the leader only, here Failure, and leaves the running Manual alone.
    counter.setInShutdown(true);
    EXPECT_TRUE(counter.counters.at(Failure).inShutdown);
    EXPECT_FALSE(counter.counters.at(Manual).inShutdown);
    EXPECT_TRUE(counter.isInShutdown());

    // Reset clears the expiry and the shutdown mark together, and the lead falls to Manual, which
    // is still running.
    counter.reset(Failure);
    EXPECT_FALSE(counter.isExpired(Failure));
    EXPECT_FALSE(counter.counters.at(Failure).inShutdown);
    EXPECT_EQ(counter.current().cause(), Manual);
}

// Elapsed time is the unsigned difference of two ticks, right across the 32-bit wrap.
TEST_F(RegressiveTest, CountsAcrossTheWrapOfTheTick)
{
    // The tick wraps 1001 ms after this point, so the step of 3000 ends just past the wrap, near
    // 1999. The unsigned difference is still 3000, which leaves 5000 - 3000 = 2000.
    setTick(0xFFFFFFFFu - 1000);
    Regressive countdown(EndAutonomy);
    countdown.start(5000);
    advance(3000);
    EXPECT_LT(qel::System::tickCount(), 10000u); // wrapped
    countdown.update();
    EXPECT_NEAR(countdown.value, 2000, Slack);
    // That makes 6000 ms in all against a duration of 5000: the countdown has to end at 0 past the
    // wrap as well.
    advance(3000);
    countdown.update();
    EXPECT_EQ(countdown.value, 0);
}

// Stopped time counts as elapsed, also when the stop lasts far longer than the duration.
TEST_F(RegressiveTest, StopAndResume)
{
    // This is 4096 below the sign bit of a 32-bit tick. The first step of 4000 stays under it and
    // the next one of 6000 crosses it, so a signed comparison of ticks would show up here.
    setTick(0x7FFFF000u);
    Regressive countdown(Manual);
    countdown.start(20000);
    advance(4000);
    countdown.update();
    // The update before has brought value to 16000. The stop keeps that number, while remaining
    // turns to -1 because the countdown is no longer active.
    countdown.stop();
    EXPECT_FALSE(countdown.active);
    EXPECT_NEAR(countdown.value, 16000, Slack);
    EXPECT_EQ(countdown.remaining(), -1);
    EXPECT_EQ(countdown.max, 20000u);

    advance(6000);
    countdown.update(); // stopped: no change
    EXPECT_NEAR(countdown.value, 16000, Slack);
    // After the resume the 6000 ms of the stop are taken off as well: 20000 - 4000 - 6000 = 10000.
    countdown.resume();
    countdown.update();
    EXPECT_NEAR(countdown.value, 10000, Slack);

    countdown.stop();
    // 0xC0000000 is 3221225472 ms, more than a signed 32-bit number holds. Elapsed time read as
    // signed would be negative here, and the countdown would seem to gain time.
    advance(0xC0000000u); // stopped for about 37 days
    countdown.resume();
    countdown.update();
    EXPECT_EQ(countdown.value, 0);
}

// The value is a signed 32-bit number, so a duration above 2147483647 is held at that number and
// one below 0 becomes 0. Thirty days are 2592000000 ms and reach the upper end.
TEST_F(RegressiveTest, DurationIsClampedToTheSignedRange)
{
    struct Case
    {
        long long ms;
        std::int32_t value;
    } cases[] = {
        { 0, 0 },
        { 20000, 20000 },
        { 2147483647LL, 2147483647 },
        { 30LL * 24 * 3600 * 1000, 2147483647 }, // 30 days
        { 5000000000LL, 2147483647 },
        { -5, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        Regressive countdown(Manual);
        countdown.start(c.ms);
        EXPECT_EQ(countdown.value, c.value);
        EXPECT_EQ(countdown.max, static_cast<std::uint32_t>(c.value));
        // Some milliseconds may have passed since the start, so the value can only be bounded: not
        // negative, and not above the clamped duration.
        countdown.update();
        EXPECT_GE(countdown.value, 0);
        EXPECT_LE(countdown.value, c.value);
    }
}

TEST_F(RegressiveTest, ResetKeepsTheCause)
{
    setTick(777);
    Regressive countdown(PowerLook);
    countdown.start(10000);
    countdown.inShutdown = true;
    EXPECT_EQ(countdown.toString(),
              "active=1,cause=6,value=10000,max=10000,initial=" + std::to_string(countdown.initial)
                  + ",inShutdown=1\n");
    EXPECT_EQ(text(countdown.toJson()),
              "{\"active\":1,\"cause\":6,\"inShutdown\":1,\"value\":10000}");
    // Everything but the cause returns to its idle state, value to -1 and not to 0. The JSON form
    // leaves out active and inShutdown when they are off.
    countdown.reset();
    EXPECT_EQ(countdown.cause(), PowerLook);
    EXPECT_EQ(countdown.toString(), "active=0,cause=6,value=-1,max=0,initial=0,inShutdown=0\n");
    EXPECT_EQ(text(countdown.toJson()), "{\"cause\":6,\"value\":-1}");
}

TEST_F(RegressiveTest, JsonWritesActiveFromTheValue)
{
    setTick(50);
    Regressive countdown(LoBattery);
    countdown.start(8000);
    // No update runs before the stop, so value is still the full 8000 of the start.
    countdown.stop();
    // Stopped, but its value is 0 or more: "active" is still written.
    EXPECT_EQ(text(countdown.toJson()), "{\"active\":1,\"cause\":3,\"value\":8000}");
}

// A copy read from JSON has no start: it reports what was sent and does not count.
TEST_F(RegressiveTest, CopyFromJsonDoesNotCount)
{
    setTick(123456);
    Regressive countdown;
    // Here active comes as a string and value with a fraction: the string is read as on, and
    // 15000.7 is cut to 15000, not rounded.
    countdown.fromJson(parse("{\"cause\":2,\"active\":\"true\",\"value\":15000.7,"
                             "\"inShutdown\":1}"));
    EXPECT_EQ(countdown.cause(), EndAutonomy);
    EXPECT_TRUE(countdown.active);
    EXPECT_EQ(countdown.value, 15000);
    EXPECT_TRUE(countdown.inShutdown);
    EXPECT_EQ(countdown.max, 0u);
    EXPECT_EQ(countdown.initial, 0u);
    countdown.update();
    EXPECT_EQ(countdown.value, 15000);
    EXPECT_EQ(countdown.remaining(), 15000);

    // Missing fields are read as 0 or off, so nothing of the earlier contents survives; value
    // becomes 0, not the idle -1.
    countdown.fromJson(parse("{}"));
    EXPECT_EQ(countdown.cause(), None);
    EXPECT_FALSE(countdown.active);
    EXPECT_EQ(countdown.value, 0);
}

TEST_F(RegressiveTest, CausesWithoutACountdownAreIgnored)
{
    setTick(10);
    RegressiveCounter counter;
    // One below the first cause, one above the last, and a negative number. Ignoring them also
    // means adding no entry for them, hence the size check in each round.
    for (int cause : { 0, 7, -1 }) {
        SCOPED_TRACE(cause);
        counter.start(cause, 1000);
        counter.stop(cause);
        counter.resume(cause);
        counter.reset(cause);
        EXPECT_FALSE(counter.isActive(cause));
        EXPECT_FALSE(counter.isExpired(cause));
        EXPECT_EQ(counter.counters.size(), 6u);
        EXPECT_EQ(counter.current().cause(), None);
    }
    counter.setInShutdown(true); // no leader: nothing happens
    for (const auto &entry : counter.counters)
        EXPECT_FALSE(entry.second.inShutdown);
}

// A resume of a countdown that never ran must not keep a later start of its cause from
// counting: the low-battery shutdown would never come.
TEST_F(RegressiveTest, StartAfterResumingANeverStartedCountdownCounts)
{
    setTick(5000);
    RegressiveCounter counter;
    counter.resume(LoBattery);
    // LoBattery has now been resumed twice without a start, once by itself and once with all the
    // others.
    counter.resumeAll();
    EXPECT_FALSE(counter.isActive(LoBattery));
    counter.start(LoBattery, 2000);
    EXPECT_TRUE(counter.isActive(LoBattery));
    EXPECT_EQ(counter.current().cause(), LoBattery);
    advance(2500);
    counter.updateAll();
    EXPECT_TRUE(counter.isExpired(LoBattery));

    // The same for a countdown that was reset.
    Regressive countdown(Failure);
    countdown.start(1000);
    countdown.reset();
    countdown.resume();
    EXPECT_FALSE(countdown.active);
    countdown.start(1000);
    EXPECT_EQ(countdown.remaining(), 1000);
}

TEST_F(RegressiveTest, AllOperations)
{
    setTick(1000);
    RegressiveCounter counter;
    counter.start(Manual, 5000);
    counter.start(Scheduled, 3000);
    counter.stopAll();
    EXPECT_FALSE(counter.isActive(Manual) || counter.isActive(Scheduled));
    counter.resumeAll();
    // resumeAll runs the stopped countdowns again; those that never ran stay off.
    EXPECT_TRUE(counter.isActive(Manual) && counter.isActive(Scheduled));
    EXPECT_FALSE(counter.isActive(Failure));
    EXPECT_EQ(counter.current().cause(), Scheduled);
    // Scheduled had 3000 and is at 0 now, while Manual has about 1000 left, so the leader is an
    // expired countdown.
    advance(4000);
    counter.updateAll();
    EXPECT_EQ(counter.counters.at(Failure).value, -1);
    EXPECT_EQ(counter.current().cause(), Scheduled);
    EXPECT_TRUE(counter.isExpired());

    // The copy holds countdowns of its own: resetting the original leaves Scheduled leading in the
    // copy, until the assignment overwrites it.
    RegressiveCounter copied(counter);
    counter.resetAll();
    EXPECT_EQ(counter.current().cause(), None);
    EXPECT_EQ(copied.current().cause(), Scheduled);
    copied = counter;
    EXPECT_EQ(copied.toString(), counter.toString());
}

TEST(RegressiveCauseTest, Names)
{
    const char *names[]
        = { "None", "Manual", "EndAutonomy", "LoBattery", "Failure", "Scheduled", "PowerLook" };
    for (int cause = 0; cause <= 6; ++cause)
        EXPECT_EQ(Regressive(static_cast<RegressiveCause>(cause)).causeName(), names[cause]);
    // A number that is no cause is named by its digits, negative ones included.
    EXPECT_EQ(Regressive(static_cast<RegressiveCause>(9)).causeName(), "9");
    EXPECT_EQ(regressiveCauseName(-3), "-3");
}

// The start on the wall clock tells one countdown of a cause from the next: it travels in the
// JSON form and in copies, and goes with a reset.
TEST_F(RegressiveTest, TheStartTravelsWithTheCountdownAndGoesWithAReset)
{
    setTick(1000);
    Regressive countdown(Manual);
    countdown.start(20000);
    EXPECT_EQ(countdown.started, 0); // set by the owner that runs it
    countdown.started = 1700000000123;
    EXPECT_EQ(text(countdown.toJson()),
              "{\"active\":1,\"cause\":1,\"started\":1700000000123,\"value\":20000}");
    Regressive read;
    // This start does not fit in 32 bits, so it has to pass through the JSON form and back without
    // losing digits.
    read.fromJson(countdown.toJson());
    EXPECT_EQ(read.started, 1700000000123);
    EXPECT_EQ(Regressive(read).started, 1700000000123);
    countdown.reset();
    EXPECT_EQ(countdown.started, 0);
    // A start of 0 is left out of the JSON form, as it was never set or has been reset.
    EXPECT_EQ(text(countdown.toJson()), "{\"cause\":1,\"value\":-1}");
}
