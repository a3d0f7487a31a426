// The cost of a tick does not grow with the history kept: a tick with a day of hourly rows in
// memory takes about as long as one with an hour of them.

#include "agenttest.h"
#include "devicetelvo.h"

#include "qel/datetime.h"
#include "qel/system.h"
#include "telvo/storage/logdao.h"

#include <algorithm>
#include <cstdio>

using namespace agenttest;
using namespace kestravon;

namespace {

class TickTimeTest : public AgentTest
{
public:
    // The median tick of a started engine, in microseconds, once `warmUp` ticks have passed.
    double medianTickUs(DeviceTelvo &engine, int warmUp, int samples)
    {
        std::vector<std::uint64_t> ticks;
        std::size_t seen = 0;
        std::uint64_t last = engine.lastTickUs();
        for (int i = 0; ticks.size() < static_cast<std::size_t>(samples) && i < 4000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::uint64_t now = engine.lastTickUs();
            if (now == last)
                continue;
            last = now;
            if (++seen > static_cast<std::size_t>(warmUp))
                ticks.push_back(now);
        }
        if (ticks.empty())
            return 0;
        std::sort(ticks.begin(), ticks.end());
        return static_cast<double>(ticks[ticks.size() / 2]);
    }

    std::size_t hourCopy(DeviceTelvo &engine) { return engine.deviceLogHour(UnitId).size(); }
};

} // namespace

TEST_F(TickTimeTest, TickTimeDoesNotGrowWithTheHoursKept)
{
    fake->setDevice(unit());
    {
        DeviceTelvo engine;
        engine.start();
        ASSERT_TRUE(waitFor([&] { return engine.getDevicesCount().size() == 1; }));
        engine.stop();
    }
    // A full day of samples every 3 s, the newest first.
    const long long now = qel::DateTime::now() / 1000;
    const std::string filled
        = sql("WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 28800) "
              "INSERT INTO HISTLOGHOUR (id, dt, event, var_vInput) SELECT '"
              + std::string(UnitId) + "', " + std::to_string(now) + " - i * 3, -1, 220.0 FROM n");
    ASSERT_EQ(filled, "");

    // What re-reading the day's window on every tick would cost, for comparison.
    qel::SqlDataBase db;
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = dbPath;
    db.configure(config);
    db.open();
    const std::uint64_t begun = qel::System::tickCountUs();
    const std::size_t rows = LogDAO(&db, "HISTLOGHOUR").select(UnitId).size();
    const std::uint64_t reread = qel::System::tickCountUs() - begun;
    db.close();

    double median[2] = { 0, 0 };
    std::size_t kept[2] = { 0, 0 };
    const int hours[2] = { 24, 1 }; // the day first: an hour's run purges the rest
    for (int run = 0; run < 2; ++run) {
        writeTelvoConfig({ { "hist.hours", std::to_string(hours[run]) } });
        DeviceTelvo engine;
        engine.start();
        ASSERT_TRUE(waitFor([&] { return engine.getDevicesCount().size() == 1; }));
        median[run] = medianTickUs(engine, 5, 31);
        kept[run] = hourCopy(engine);
        engine.stop();
    }
    std::printf("tick with hist.hours 24: %.0f us (%zu rows kept); hist.hours 1: %.0f us (%zu rows "
                "kept); ratio %.2f; one read of %zu rows: %llu us\n",
                median[0], kept[0], median[1], kept[1], median[0] / std::max(median[1], 1.0), rows,
                static_cast<unsigned long long>(reread));
    EXPECT_GT(kept[0], 28000u);
    EXPECT_LT(kept[1], 1300u);
    ASSERT_GT(median[1], 0);
    // A tick that re-read the window would take tens of times longer with a day of rows.
    EXPECT_LT(median[0] / median[1], 4.0);
}
