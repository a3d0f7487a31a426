// A manual shutdown through the device library over a serial line that spoils a share of the
// unit's answers: a program of its own, as it takes minutes and is allowed as long.

#include "simulatedunittest.h"
#include "spoilrelay.h"
#include "upssimulator.h"

#include "model/device.h"

#include <iostream>

using namespace kestravon;
using librarytest::peek;
using librarytest::waitFor;

// A manual shutdown, three writes, over a line that spoils 15 % and then 40 % of the answers:
// each command is done whole, or reported failed and logged; never done without reaching the
// unit whole.
TEST_F(SimulatedUnitTest, AShutdownOverASpoiltLineIsDoneWholeOrReportedFailed)
{
    UpsSimulator simulator(librarytest::sampleUnitArguments());
    ASSERT_FALSE(simulator.path().empty());
    SpoilRelay relay(simulator.path(), 0);
    const std::string id = startWith(relay.path());
    ASSERT_FALSE(id.empty());
    // The start commands are through.
    ASSERT_TRUE(waitFor([&] { return peek(simulator, 0xC9) == 2; }, 3000));
    const int Runs = 30;
    for (double share : { 15.0, 40.0 }) {
        SCOPED_TRACE(share);
        ASSERT_TRUE(relay.setShare(share));
        int whole = 0;
        int failed = 0;
        int runs = 0;
        const size_t logged = logLines("Error executing action <shutdown>").size();
        while (runs < Runs) {
            simulator.command("poke C0 40 00"); // the host bit only, no delay
            const auto sent = [&] {
                try {
                    library.shutdown(id.c_str(), 120, true, 0);
                    return true;
                } catch (const qel::Exception &) {
                    return false; // the unit lost for a moment: found again soon
                }
            };
            if (!sent()) {
                ASSERT_TRUE(
                    waitFor([&] { return unitId() == id; }, UpsSimulator::DetectionDeadlineMs));
                continue;
            }
            ++runs;
            CommandState state = CommandState::Waiting;
            ASSERT_TRUE(waitFor(
                [&] {
                    state = library.shutdownState(id.c_str());
                    return state != CommandState::Waiting;
                },
                10000));
            if (state == CommandState::None) {
                // Lost with its queue: found again, and asked again.
                --runs;
                ASSERT_TRUE(
                    waitFor([&] { return unitId() == id; }, UpsSimulator::DetectionDeadlineMs));
                continue;
            }
            const bool reached
                = (peek(simulator, 0xC0) & 0x81) == 0x01 && peek(simulator, 0xC1) == 120;
            if (state == CommandState::Done) {
                EXPECT_TRUE(reached)
                    << "done, but the unit holds " << simulator.command("peek C0 2");
                ++whole;
            } else {
                EXPECT_EQ(state, CommandState::Failed);
                ++failed;
            }
        }
        ASSERT_TRUE(relay.setShare(0));
        // Logged once per run of failures, the others below the default level.
        EXPECT_LE(logLines("Error executing action <shutdown>").size() - logged, size_t(failed));
        std::cout << share << " % spoilt: " << whole << " of " << runs << " shutdowns done whole, "
                  << failed << " reported failed\n";
        EXPECT_EQ(whole + failed, runs);
    }
}
