// The corvane program with the real monitoring agent killed in the middle of bursts of changes:
// every change it answered as stored is in the database after the restart.
#include "chaintest.h"

#include <qel/json.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

// The rounds of the test; KESTRAVON_KILL_ROUNDS gives more for a longer look.
int rounds()
{
    const char *text = std::getenv("KESTRAVON_KILL_ROUNDS");
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : 3;
}

} // namespace

TEST(ChainCrashTest, EveryChangeAnsweredBeforeAKillIsStoredAfterTheRestart)
{
    corvanetest::Chain chain;
    ASSERT_TRUE(chain.start()) << chain.corvane->errors();
    const std::string unit = "/mon/1.1/device/" + chain.unitId;
    const webtest::WebReply stored = chain.get(unit + "/shutcfg");
    ASSERT_EQ(stored.status, 200);
    qel::JsonObject shutdown = stored.json();
    std::mt19937 random(20261216);
    int next = 1; // each change carries a number higher than every one before
    for (int round = 0; round < rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<bool> running { true };
        std::atomic<int> shutAnswered { 0 }, userAnswered { 0 }, sent { 0 };
        std::thread burst([&] {
            webtest::WebClient client(chain.port);
            client.unreachableAllowed = true;
            qel::JsonObject body = shutdown;
            while (running) {
                const int n = next++;
                sent = n;
                body.insert("counterManual", qel::JsonValue(n));
                if (client.send("POST", unit + "/shutcfg", qel::JsonDocument(body).toJson(false))
                        .status
                    == 200)
                    shutAnswered = n;
                const std::string names
                    = "{\"userName\":\"" + std::to_string(n) + "\",\"userProd\":\"burst\"}";
                if (client.send("PUT", unit + "/user", names).status == 200)
                    userAnswered = n;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1200));
        EXPECT_EQ(chain.corvane->stop(SIGKILL), -1); // killed, no exit code
        running = false;
        burst.join();
        ASSERT_GT(shutAnswered.load(), 0);
        ASSERT_TRUE(chain.restart()) << chain.corvane->errors();
        const int shutStored
            = std::stoi(corvanetest::sqlite(chain.database(), "SELECT counterManual FROM SHUTCFG"));
        const int userStored
            = std::stoi(corvanetest::sqlite(chain.database(), "SELECT userName FROM DEVICELIST"));
        // The last answered, or one sent after it whose answer the kill took.
        EXPECT_GE(shutStored, shutAnswered.load());
        EXPECT_LE(shutStored, sent.load());
        EXPECT_GE(userStored, userAnswered.load());
        EXPECT_LE(userStored, sent.load());
        std::printf("round %d: %d changes sent, last answered %d and %d, stored %d and %d\n", round,
                    sent.load(), shutAnswered.load(), userAnswered.load(), shutStored, userStored);
    }
}
