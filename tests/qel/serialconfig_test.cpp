/*
 * Checks the serial settings record without opening a port: its defaults, its text form, and how
 * values enter through set(), the accessors and copying. Most checks compare all five fields as
 * one string, so a field that changed by mistake shows up too.
 */
#include "qel/serialport.h"

#include <gtest/gtest.h>

using qel::SerialConfig;

namespace {

// Same field order as the arguments of set(), so an expected string reads like the call.
std::string fields(const SerialConfig &c)
{
    return std::to_string(c.baudrate) + " " + std::to_string(c.databits) + " "
        + std::to_string(c.stopbits) + " " + std::to_string(c.parity) + " "
        + std::to_string(c.timeout);
}

} // namespace

TEST(SerialConfig, DefaultsAndDump)
{
    SerialConfig c;
    EXPECT_EQ(fields(c), "2400 8 1 0 40");
    EXPECT_EQ(c.toString(), "baudrate(bps)=2400, databits=8, stopbits=1, parity=0, timeout(ms)=40");
    c.set(115200, 7, 2, 1, 250);
    EXPECT_EQ(c.toString(),
              "baudrate(bps)=115200, databits=7, stopbits=2, parity=1, timeout(ms)=250");
    // The port's own name for the record is the same type.
    static_assert(std::is_same_v<qel::SerialPort::SerialConfig, SerialConfig>);
}

TEST(SerialConfig, SetLeavesFieldsGivenAsMinusOne)
{
    struct Case
    {
        // -1 keeps the earlier value but 0 is stored: the last row turns timeout 250 into 0.
        int baud, data, stop, parity, timeout;
        const char *expected;
    } cases[] = {
        { 9600, -1, -1, -1, -1, "9600 7 2 1 250" },
        { 9600, -1, 1, -1, -1, "9600 7 1 1 250" },
        { -1, 8, -1, 0, 40, "-1 8 2 0 40" }, // the baud rate is always taken
        { 19200, 5, 1, 2, 0, "19200 5 1 2 0" },
    };
    for (const Case &k : cases) {
        SerialConfig c;
        // Every field starts off its default, so a kept value differs from a reset one: stopbits
        // stays 2, not 1.
        c.set(4800, 7, 2, 1, 250);
        c.set(k.baud, k.data, k.stop, k.parity, k.timeout);
        EXPECT_EQ(fields(c), k.expected) << k.baud << " " << k.data << " " << k.stop;
    }
}

TEST(SerialConfig, CopyClearAndAccessors)
{
    SerialConfig a;
    a.setBaudrate(9600);
    a.setDatabits(7);
    a.setStopbits(2);
    a.setParity(2);
    a.setTimeout(100);
    SerialConfig b(a);
    EXPECT_EQ(fields(b), "9600 7 2 2 100");
    SerialConfig c;
    EXPECT_EQ(&c.copy(a), &c);
    EXPECT_EQ(fields(c), "9600 7 2 2 100");
    // The accessor returns a reference, so assigning to it changes the record itself.
    c.getTimeout() = 5;
    EXPECT_EQ(c.timeout, 5);
    c.clear();
    EXPECT_EQ(fields(c), "2400 8 1 0 40");
    // Changing and clearing the copy must not reach its source.
    EXPECT_EQ(fields(a), "9600 7 2 2 100");
}
