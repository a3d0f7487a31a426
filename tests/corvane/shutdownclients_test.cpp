// The shutdown services seen for each unit, by a seeded random run of reads from a few
// addresses, time jumping ahead (across the wrap of the 32-bit tick) and now and then a flood
// of addresses: what is listed was seen lately, what was seen lately is listed unless the
// bound was reached, and no list passes the bound.

#include <corvane/shutdownclients.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using kestravon::ShutdownClients;

namespace {

TEST(ShutdownClientsTest, ListsWhatWasSeenLatelyWithinTheBound)
{
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ShutdownClients clients;
    // id -> address -> the last tick it was seen
    std::map<std::string, std::map<std::string, std::uint32_t>> seen;
    std::uint32_t tick = 0xFFFFFFFFu - 200000u; // wraps during the run
    const std::vector<std::string> ids = { "0000000200", "0000000300" };
    for (int step = 0; step < 3000; ++step) {
        tick += std::uniform_int_distribution<std::uint32_t>(0, 4000)(random);
        if (random() % 200 == 0)
            tick += ShutdownClients::SeenWithinMs + 1; // every service gone at once
        const std::string &id = ids[random() % ids.size()];
        const bool flood = random() % 100 == 0;
        const int count = flood ? 50 : 1;
        for (int i = 0; i < count; ++i) {
            const std::string address = flood ? "198.51.100." + std::to_string(i)
                                              : "127.0.0." + std::to_string(random() % 6 + 1);
            // Whether it must be listed: known already, or room among those seen lately.
            std::size_t recent = 0;
            for (const auto &[other, at] : seen[id])
                recent += tick - at <= ShutdownClients::SeenWithinMs && other != address;
            const bool known = seen[id].count(address) != 0
                && tick - seen[id][address] <= ShutdownClients::SeenWithinMs;
            clients.seen(id, address, tick);
            if (known || recent < ShutdownClients::MaxPerUnit)
                seen[id][address] = tick;
        }
        for (const std::string &unit : ids) {
            const std::vector<std::string> listed = clients.connected(unit, tick);
            ASSERT_LE(listed.size(), ShutdownClients::MaxPerUnit) << "step " << step;
            ASSERT_TRUE(std::is_sorted(listed.begin(), listed.end()));
            for (const auto &[address, at] : seen[unit]) {
                const bool lately = tick - at <= ShutdownClients::SeenWithinMs;
                const bool shown = std::find(listed.begin(), listed.end(), address) != listed.end();
                ASSERT_EQ(shown, lately) << "step " << step << ", " << unit << " " << address;
            }
            for (const std::string &address : listed)
                ASSERT_EQ(seen[unit].count(address), 1u) << "step " << step << " " << address;
        }
    }
}

TEST(ShutdownClientsTest, TellsAShutdownServiceByTheEndOfItsUserAgent)
{
    const struct
    {
        const char *agent;
        bool shutdownService;
    } cases[] = {
        { "Kestravon/8.10.0 (Debian GNU/Linux 12 (bookworm)) dormex", true },
        { "Kestravon/8.10.0 (Debian GNU/Linux 12 (bookworm)) trevique", false },
        { "dormex", false }, // no program of the suite sends only its name
        { "Kestravon/8.10.0 (dormex) pellium", false },
        { "", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShutdownClients::isShutdownService(c.agent), c.shutdownService) << c.agent;
}

} // namespace
