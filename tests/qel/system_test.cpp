/*
 * Compares qel::System with what the operating system itself reports: error texts, the boot clock,
 * the user id and the path of the running program. Timing tests set firm lower limits and generous
 * upper ones, since a busy machine can lengthen a sleep.
 */
#include "qel/exception.h"
#include "qel/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using qel::System;

namespace {

uint64_t bootMs()
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

} // namespace

TEST(SystemTest, ErrorTextsAreTheSystemsOwn)
{
    EXPECT_EQ(System::errorText(ENOENT), "No such file or directory");
    EXPECT_EQ(System::errorText(EACCES), "Permission denied");
    EXPECT_FALSE(System::errorText(99999).empty());

    // The failed open sets errno, which lastError must still find, so no other system call belongs
    // in between.
    ASSERT_LT(open("/nonexistent-folder/x", O_RDONLY), 0);
    EXPECT_EQ(System::lastError(), unsigned(ENOENT));
    EXPECT_EQ(System::lastErrorText(), "No such file or directory");
}

TEST(SystemTest, TickCountIsBootTimeCutTo32Bits)
{
    const uint64_t before = bootMs();
    const uint32_t tick = System::tickCount();
    const uint64_t after = bootMs();
    EXPECT_GE(tick, uint32_t(before));
    EXPECT_LE(tick, uint32_t(after));
}

TEST(SystemTest, DurationsStayRightAcrossTheWrap)
{
    // Put the tick 30 ms before the wrap, then measure a 100 ms sleep across it.
    const uint32_t now = System::tickCount();
    // Unsigned arithmetic makes the sum 2^32 - 30, that is 4294967266.
    System::setTickCountOffset(UINT32_MAX - 30 - now + 1);
    const uint32_t start = System::tickCount();
    System::sleep(100);
    const uint32_t end = System::tickCount();
    // The offset outlives this test, so it is reset before anything is checked.
    System::setTickCountOffset(0);

    EXPECT_GT(start, UINT32_MAX - 1000);
    EXPECT_LT(end, start); // wrapped
    // Subtraction modulo 2^32 cancels the wrap: 70 - 4294967266 gives 100.
    const uint32_t elapsed = end - start;
    EXPECT_GE(elapsed, 100u);
    EXPECT_LT(elapsed, 1000u);
}

TEST(SystemTest, SleepsLastAtLeastTheirTime)
{
    uint64_t start = System::tickCountUs();
    System::sleep(50);
    EXPECT_GE(System::tickCountUs() - start, 50000u);

    start = System::tickCountUs();
    System::usleep(1500);
    const uint64_t slept = System::tickCountUs() - start;
    EXPECT_GE(slept, 1500u);
    EXPECT_LT(slept, 500000u);

    start = System::tickCountUs();
    System::sleep(0);
    // Zero and negative times must return at once.
    System::sleep(-5);
    EXPECT_LT(System::tickCountUs() - start, 50000u);
}

TEST(SystemTest, ProcessFacts)
{
    EXPECT_EQ(System::isAdmin(), geteuid() == 0);
    EXPECT_EQ(System::platformId(), 2);

    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    const std::string exe = System::executableFilename();
    // readlink adds no terminating zero, so the length is passed explicitly.
    EXPECT_EQ(exe, std::string(buffer, size_t(n)));
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "test_qel_sys");
}
