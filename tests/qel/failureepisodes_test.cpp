#include "qel/failureepisodes.h"

#include <gtest/gtest.h>

#include <string>

using qel::FailureEpisodes;

// Each step: fail (with its text) or recover a kind, and whether that began or ended an episode.
TEST(FailureEpisodesTest, OneLinePerEpisode)
{
    struct Step
    {
        bool fail;
        const char *what, *text;
        bool told;
    } steps[] = {
        { true, "open", "", true },
        { true, "open", "", false }, // still the same episode
        { true, "commit", "", true }, // another kind has its own
        { false, "open", "", true },
        { false, "open", "", false }, // no episode to end
        { true, "open", "", true }, // a failure after a success begins another
        { true, "GET /devices", "refused", true },
        { true, "GET /devices", "refused", false },
        { true, "GET /devices", "timed out", true }, // another failure of the same operation
        { true, "GET /devices", "timed out", false },
        { false, "GET /devices", "", true },
    };
    FailureEpisodes episodes;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.fail ? "fail " : "recover ") + s.what + " " + s.text);
        EXPECT_EQ(s.fail ? episodes.fail(s.what, s.text) : episodes.recover(s.what), s.told);
        EXPECT_EQ(episodes.isFailing(s.what), s.fail);
    }
    EXPECT_TRUE(episodes.isFailing("commit"));
    episodes.clear();
    EXPECT_FALSE(episodes.isFailing("commit"));
    EXPECT_TRUE(episodes.fail("commit"));
}

// Kinds made of outside names (units, queries) cannot make the record grow for ever: past its
// bound it starts over, and a kind still failing is told once more.
TEST(FailureEpisodesTest, ManyKindsStartTheRecordOver)
{
    FailureEpisodes episodes;
    EXPECT_TRUE(episodes.fail("kind 0"));
    for (int i = 1; i < 1000; ++i)
        episodes.fail("kind " + std::to_string(i));
    EXPECT_FALSE(episodes.isFailing("kind 0"));
    EXPECT_TRUE(episodes.fail("kind 0"));
}
