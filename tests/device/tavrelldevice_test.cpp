/*
 * Runs the device class against a simulator child process on a pty and checks both ends: what the
 * device returned or threw, and what the simulator received or holds in memory. The simulator is
 * steered by text commands that poke memory, spoil answers, change its mode or unplug it, so a
 * test arranges a condition, makes one device call and then asks the simulator what happened.
 * Request and answer framings, the continuous stream and plain control lines each have their own
 * group of tests. The simulator keeps its counters, memory and pending spoils between commands, so
 * tests that loop over cases reset or subtract them.
 */
#include "protocoltest.h"
#include "testchecks.h"
#include "upssimulator.h"

#include "device/tavrelldevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

using kestravon::DeviceProtocol;
using kestravon::PortType;
using kestravon::TavrellDevice;

namespace {

// Gives upper-case hex without prefix or padding, so 0x85 becomes "85" but 5 becomes "5". Code
// that joins bytes into one string must therefore pass values from 0x10 up.
std::string hexNumber(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// A unit the simulator plays, and a device on its pty, open and with the framing known.
struct Unit
{
    Unit(const std::vector<std::string> &arguments, DeviceProtocol framing, int family,
         PortType type = PortType::CDC)
        : sim(arguments)
        , device(portAt(type, sim.path()))
    {
        // Framing and family are set by hand because no detection runs here. A family of -1 stands
        // for not known yet.
        device.protocol = framing;
        device.family = family;
        // Without a pty path the device stays closed, and the isOpen() assertion at the head of a
        // test stops it there.
        if (!sim.path().empty())
            device.open();
    }
    std::string peek(int address, int length)
    {
        // The address goes out in hex and the length in decimal: peek(0xFFF0, 16) sends "peek FFF0
        // 16".
        return answer("peek " + hexNumber(address) + " " + std::to_string(length));
    }
    // What the simulator received since last asked.
    std::string received() { return answer("received"); }
    // The text after "ok ".
    std::string answer(const std::string &command)
    {
        const std::string reply = sim.command(command);
        // A bare "ok" is only two characters long and gives an empty string.
        return reply.size() > 3 ? reply.substr(3) : std::string();
    }

    // Must stay declared before the device: members are built in this order, and the device's port
    // is made from sim.path(). The device is also destroyed first, while the pty still exists.
    UpsSimulator sim;
    TavrellDevice device;
};

std::string framingName(DeviceProtocol framing)
{
    // Serves both as the simulator's "--protocol" value and as the suffix of the test names.
    return framing == DeviceProtocol::Tobrel ? "tobrel" : "ardeno";
}

} // namespace

TEST(TavrellFrames, RequestsOnTheWire)
{
    // A silent unit still records what it receives, so the frames can be compared without answers
    // getting in the way.
    Unit unit({ "--mode", "silent" }, DeviceProtocol::Ardeno, 3);
    ASSERT_TRUE(unit.device.isOpen());
    TavrellDevice &d = unit.device;
    // The frame is header, command, address high, address low, data, check, while the calls take
    // the data before the address. The send calls build the header as A0 plus the family, with -1
    // giving A0 as family 0 does. Sum5 adds the five bytes before the check and keeps the low
    // byte: A3+04+FF+E0+08 = 28E, sent as 8E. Sum3 adds only address and data: 00+10+55 = 65.
    // writeFrame sends the check byte it is given.
    const struct
    {
        int family;
        std::function<int()> send;
        const char *bytes;
    } cases[] = {
        { 3, [&] { return d.writeFrameSum5(0xAF, 0xFE, 0, 0x8E01); }, "AF FE 8E 01 00 3C" },
        { 3, [&] { return d.sendSum5(4, 8, 0xFFE0); }, "A3 04 FF E0 08 8E" },
        { 3, [&] { return d.sendSum3(1, 0x55, 0x0010); }, "A3 01 00 10 55 65" },
        { 0, [&] { return d.sendSum5(4, 1, 0x0085); }, "A0 04 00 85 01 2A" },
        { -1, [&] { return d.sendSum3(4, 1, 0x0085); }, "A0 04 00 85 01 86" },
        { 5, [&] { return d.sendSum5(1, 0xFF, 0x1234); }, "A5 01 12 34 FF EB" },
        { 5, [&] { return d.writeFrame(0xA5, 2, 0x0F, 0xBEEF, 0x77); }, "A5 02 BE EF 0F 77" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        d.family = c.family;
        EXPECT_EQ(c.send(), 6);
        // Asking also empties the simulator's record, so each case sees its own frame alone.
        EXPECT_EQ(unit.received(), c.bytes);
    }
}

// Carries the framing as its parameter, so that the same memory tests run once for each framing in
// the instantiation below.
class TavrellMemory : public ::testing::TestWithParam<DeviceProtocol>
{
};

TEST_P(TavrellMemory, ReadsAcrossRanges)
{
    Unit unit({ "--protocol", framingName(GetParam()), "--poke", "0=0102030405060708", "--poke",
                "FFF0=F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", "--poke", "85=5A" },
              GetParam(), 3);
    ASSERT_TRUE(unit.device.isOpen());
    // Builds 255 bytes that run from 10 to EF and then start again at 10, ending with 2E. Starting
    // at 10 keeps each byte at two hex digits, which the joined string needs.
    std::string pattern;
    for (int i = 0; i < 255; ++i)
        pattern += hexNumber(0x10 + (i % 0xE0));
    unit.sim.command("poke 1000 " + pattern);

    // The ranges take in the last 16 bytes of the 16-bit address space, a single byte, the largest
    // length an 8-bit count can carry, and a stretch this test never poked.
    const struct
    {
        int address;
        int length;
    } ranges[] = { { 0, 8 }, { 0xFFF0, 16 }, { 0x85, 1 }, { 0x1000, 255 }, { 0x4000, 32 } };
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.address);
        std::uint8_t buffer[255] = {};
        EXPECT_EQ(unit.device.readMemory(r.address, buffer, std::uint8_t(r.length)), r.length);
        // The simulator's own view of its memory is the reference, so the unpoked range needs no
        // assumed content.
        EXPECT_EQ(hexOf(buffer, r.length), unit.peek(r.address, r.length));
    }
}

TEST_P(TavrellMemory, WritesBytesAndBits)
{
    Unit unit({ "--protocol", framingName(GetParam()) }, GetParam(), 3);
    ASSERT_TRUE(unit.device.isOpen());
    TavrellDevice &d = unit.device;
    EXPECT_TRUE(d.writeByte(0x10, 0x55));
    EXPECT_EQ(unit.peek(0x10, 1), "55");
    // The argument holds the bits to set: 55 with bit 3 added is 5D.
    EXPECT_TRUE(d.setBits(0x10, 1 << 3));
    EXPECT_EQ(unit.peek(0x10, 1), "5D");
    // The argument is the mask of bits to keep, not of those to clear: 5D and FE gives 5C.
    EXPECT_TRUE(d.clearBits(0x10, ~(1 << 0) & 0xFF));
    EXPECT_EQ(unit.peek(0x10, 1), "5C");
    // The order is command, data, address, so this writes A5 at 2000.
    EXPECT_TRUE(d.sendCommand(TavrellDevice::WriteByte, 0xA5, 0x2000));
    EXPECT_EQ(unit.peek(0x2000, 1), "A5");
    // Four calls made four requests: setting and clearing bits is a single write on the wire with
    // no read before it, and an acknowledged write is not read back. The peeks do not count.
    EXPECT_EQ(unit.sim.command("stats"), "ok requests=4 writes=4");
}

TEST_P(TavrellMemory, AnswersFromAnotherUnitAreRefused)
{
    Unit unit({ "--protocol", framingName(GetParam()), "--poke", "0=11223344" }, GetParam(), 3);
    ASSERT_TRUE(unit.device.isOpen());
    // 0xB3 is no answer header; 0xA5 is the header of a unit of another family.
    for (const char *header : { "B3", "A5" }) {
        SCOPED_TRACE(header);
        unit.sim.command(std::string("answer-header ") + header);
        std::uint8_t buffer[4] = {};
        // A wrong header is reported by the return value, 0 bytes or false, and not by an
        // exception as a missing answer is.
        EXPECT_EQ(unit.device.readMemory(0, buffer, 4), 0);
        EXPECT_FALSE(unit.device.writeByte(0x10, 1));
    }
    unit.sim.command("answer-header off");
    std::uint8_t buffer[4] = {};
    // A full read right after the refusals shows that no bytes of a refused answer were left to be
    // taken for the next one.
    EXPECT_EQ(unit.device.readMemory(0, buffer, 4), 4);
}

// The name generator puts the framing in place of an index, as in
// "Framings/TavrellMemory.ReadsAcrossRanges/tobrel". These names must be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(Framings, TavrellMemory,
                         ::testing::Values(DeviceProtocol::Ardeno, DeviceProtocol::Tobrel),
                         [](const auto &info) { return framingName(info.param); });

TEST(TavrellAnswers, MissingAndShortAnswersFail)
{
    Unit unit({ "--mode", "silent" }, DeviceProtocol::Ardeno, 3);
    ASSERT_TRUE(unit.device.isOpen());
    const std::string path = unit.sim.path();
    std::uint8_t buffer[8];
    // Complete silence ends the message with ": timeout". The answer cut short further down has
    // the same code but no such ending.
    expectThrow<qel::IOException>([&] { unit.device.readMemory(0, buffer, 8); }, -320,
                                  "Error reading device at port \"" + path + "\": timeout");
    expectThrow<qel::IOException>([&] { unit.device.writeByte(0, 1); }, -320,
                                  "Error reading device at port \"" + path + "\": timeout");

    unit.sim.command("mode normal");
    unit.sim.command("truncate 5");
    expectThrow<qel::IOException>([&] { unit.device.readMemory(0, buffer, 8); }, -320,
                                  "Error reading device at port \"" + path + "\"");

    // The unit is unplugged: the port's own failure comes through.
    unit.sim.command("vanish");
    // Only the exception's type is checked, since code and text belong to the port layer here.
    EXPECT_THROW(unit.device.readMemory(0, buffer, 8), qel::IOException);
}

// The spoils of a line that is only slightly off: each would shift, pad or cut an answer
// whose header still looks right.
const char *const SlightSpoils[] = { "doubled", "lead", "trail", "cut" };

TEST(TavrellAnswers, AnAnswerThatIsNotExactIsAFailedReadNeverTheMemory)
{
    Unit unit({ "--family", "3", "--poke", "80=0102030405060708" }, DeviceProtocol::Ardeno, 3);
    ASSERT_TRUE(unit.device.isOpen());
    // Taken from the simulator once, before anything is spoilt, as the reference for the answers
    // accepted below.
    const std::string memory = unit.peek(0x80, 8);
    const struct
    {
        const char *what;
        std::function<bool()> read; // true when the answer was taken
    } reads[] = {
        { "memory",
          [&] {
              std::uint8_t buffer[8] = {};
              // A count other than 8 means the answer was refused. When it is 8, the bytes are
              // checked on the spot, so an accepted but shifted answer fails the test even if the
              // caller expected a refusal.
              if (unit.device.readMemory(0x80, buffer, 8) != 8)
                  return false;
              EXPECT_EQ(hexOf(buffer, 8), memory);
              return true;
          } },
        { "write",
          [&] {
              return unit.device.writeByte(0x10, 0x55);
          } },
    };
    for (const auto &read : reads) {
        for (const char *kind : SlightSpoils) {
            SCOPED_TRACE(std::string(read.what) + " " + kind);
            // A write is sent again while its acknowledgement and the reading back of its byte
            // are spoilt (only the acknowledgement when none came), up to its tries.
            const bool readBack = std::string(kind) != "cut";
            // The count has to be used up exactly. One too few would let a try succeed, and one
            // too many would spoil the clean read at the end of the loop.
            const int spoils = std::string(read.what) != "write" ? 1
                : readBack                                       ? 2 * TavrellDevice::WriteTries
                                                                 : TavrellDevice::WriteTries;
            ASSERT_EQ(unit.sim.command("spoil " + std::to_string(spoils) + " " + kind), "ok");
            // Refusal may come as a false result or as an exception. Both end up in this flag, and
            // an exception must also carry -320.
            bool taken = true;
            try {
                taken = read.read();
            } catch (const qel::IOException &e) {
                taken = false;
                EXPECT_EQ(e.getCode(), -320);
            }
            EXPECT_FALSE(taken);
            // What was left of it is gone: the next answer is read as the unit sent it.
            EXPECT_TRUE(read.read());
        }
    }
    // Bytes after the answer are named in the failure.
    ASSERT_EQ(unit.sim.command("spoil 1 doubled"), "ok");
    std::uint8_t buffer[8];
    expectThrow<qel::IOException>([&] { unit.device.readMemory(0x80, buffer, 8); }, -320,
                                  "Error reading device at port \"" + unit.sim.path()
                                      + "\": 1 bytes more than the answer");
}

// A write whose acknowledgement is spoilt is sent again only while the unit's memory does not
// show it: its byte is read back first. A unit that took the write is not sent it again (a
// command bit sent again may restart what it started).
TEST(TavrellAnswers, AWriteWhoseAcknowledgementIsSpoiltIsSentAgainOnlyWhenNotTaken)
{
    Unit unit({ "--family", "3" }, DeviceProtocol::Ardeno, 3);
    ASSERT_TRUE(unit.device.isOpen());
    const auto writes = [&] {
        // The counter runs on over the simulator's life, so cases compare the values before and
        // after. The 7 skips "writes=", and stoi stops at the first character that is no digit.
        const std::string stats = unit.sim.command("stats");
        return std::stoi(stats.substr(stats.find("writes=") + 7));
    };
    // Each try uses up to two answers: the acknowledgement and, if that is spoilt, the reading
    // back. With 2 * WriteTries - 1 spoils only the last reading back is clean, so the write
    // counts as taken after WriteTries sends. One more spoil leaves the outcome unknown and the
    // call fails.
    const struct
    {
        const char *kind;
        int spoils; // answers spoilt from the write on: acknowledgements and readings back
        bool taken;
        int sent;
    } cases[] = {
        // The byte read back shows the write.
        { "header", 1, true, 1 },
        { "doubled", 1, true, 1 },
        { "lead", 1, true, 1 },
        { "trail", 1, true, 1 },
        // The byte read back was spoilt too: unknown, sent again.
        { "header", 2, true, 2 },
        { "trail", 2 * TavrellDevice::WriteTries - 1, true, TavrellDevice::WriteTries },
        { "header", 2 * TavrellDevice::WriteTries, false, TavrellDevice::WriteTries },
        // Nothing came back: sent again at once.
        { "cut", 1, true, 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.spoils));
        // Without this reset the 04 left by the case before would make a reading back show a write
        // that had not happened.
        ASSERT_EQ(unit.sim.command("poke 10 00"), "ok");
        ASSERT_EQ(unit.sim.command("spoil " + std::to_string(c.spoils) + " " + c.kind), "ok");
        const int before = writes();
        bool taken = false;
        try {
            taken = unit.device.setBits(0x10, 0x04);
        } catch (const qel::IOException &) {
            taken = false;
        }
        EXPECT_EQ(taken, c.taken);
        // Holds for the failed case too: spoiling touches the answers, not the requests, so the
        // unit has taken the write even when the device cannot tell.
        EXPECT_EQ(unit.peek(0x10, 1), "04");
        EXPECT_EQ(writes() - before, c.sent);
        // Drops any spoils not used up, so that a failed case does not disturb the next one.
        ASSERT_EQ(unit.sim.command("spoil 0 cut"), "ok");
    }
}

TEST(TavrellAnswers, AnEchoIsNoAnswer)
{
    Unit unit({ "--mode", "echo" }, DeviceProtocol::Ardeno, 3);
    ASSERT_TRUE(unit.device.isOpen());
    std::uint8_t answer[9] = {};
    unit.device.writeFrameSum5(0xAF, 0xFE, 0, 0x8E01);
    // The echo starts with the request's own AF. It is refused with 0, and the caller's buffer
    // stays untouched, as its first byte shows.
    EXPECT_EQ(unit.device.readAnswer(answer, 8), 0);
    EXPECT_EQ(answer[0], 0);
    std::uint8_t buffer[5];
    EXPECT_EQ(unit.device.readMemory(0, buffer, 5), 0);
}

TEST(TavrellAnswers, RefusalsBeforeAnythingIsSent)
{
    // The simulator and the device are made apart here because Unit would set the family and open
    // the port, and both of those states are under test.
    UpsSimulator sim({ "--mode", "silent" });
    TavrellDevice d(portAt(PortType::CDC, sim.path()));
    std::uint8_t buffer[8];
    const std::string closed = "Device port closed \"" + sim.path() + "\"";
    // Closed comes first, even while the family is not known.
    expectThrow<qel::FileNotOpenException>([&] { d.readMemory(0, buffer, 8); }, -32012, closed);
    expectThrow<qel::FileNotOpenException>([&] { d.writeByte(0, 1); }, -32012, closed);
    d.open();
    // With the port open the checks go on in a fixed order: first the family, then the framing.
    // Each step below supplies just what the one before lacked.
    expectThrow<qel::IllegalStateException>([&] { d.readMemory(0, buffer, 8); }, -205,
                                            "Device not detected");
    expectThrow<qel::IllegalStateException>([&] { d.setBits(0, 1); }, -205, "Device not detected");
    d.family = 3;
    expectThrow<qel::NotImplementedException>([&] { d.readMemory(0, buffer, 8); }, -203,
                                              "Unknown device protocol");
    // This framing can be read, as the stream tests show, but a byte write over it is refused.
    d.protocol = DeviceProtocol::Quenta;
    expectThrow<qel::NotImplementedException>([&] { d.writeByte(0, 1); }, -203,
                                              "Unknown device protocol");
    // A bare "ok" means no bytes arrived: each refusal came before anything was written to the
    // port.
    EXPECT_EQ(sim.command("received"), "ok");
}

TEST(TavrellAnswers, OpenFailureCarriesTheCause)
{
    // The path names no existing port, so opening has to fail in the port layer.
    TavrellDevice d(portAt(PortType::RS232, "/dev/ttyKestravonMissing"));
    try {
        d.open();
        ADD_FAILURE() << "opened";
    } catch (const qel::IOException &e) {
        EXPECT_EQ(e.getMessage(), "Error opening device");
        EXPECT_EQ(e.getCode(), -320);
        // The device wraps the port's exception: its own code is -320 and the cause keeps the
        // port's code. The assertion stops the test before a null cause would be followed.
        ASSERT_NE(e.getCause(), nullptr);
        EXPECT_EQ(e.getCause()->getCode(), -32017);
    }
    EXPECT_FALSE(d.isOpen());
}

TEST(TavrellStream, FramesAndTheirCheckBytes)
{
    Unit unit({ "--protocol", "quenta", "--family", "2", "--frame-size", "3", "--poke", "0=010203",
                "--interval", "50" },
              DeviceProtocol::Quenta, -1, PortType::RS232);
    ASSERT_TRUE(unit.device.isOpen());
    std::uint8_t frame[8] = {};
    EXPECT_EQ(unit.device.readStreamFrame(frame, 8, true), 8);
    // Two 55 bytes, the header A2, three data bytes and two check bytes. The first six add up to
    // 152: the first check byte is the high part, 01, and the second is the low part plus the
    // first, 52+01 = 53.
    EXPECT_EQ(hexOf(frame, 8), "55 55 A2 01 02 03 01 53");
    // The family comes from the header while it is not known.
    EXPECT_EQ(unit.device.family, 2);

    std::uint8_t data[3] = {};
    // The stream carries no address, so 1234 still yields the bytes poked at 0. The result is the
    // length of the whole frame, 3 data bytes plus 5, and not the number of data bytes.
    EXPECT_EQ(unit.device.readMemory(0x1234, data, 3), 8);
    EXPECT_EQ(hexOf(data, 3), "01 02 03");

    // A sum whose low byte and first check byte add up past 255: the second check byte wraps.
    unit.sim.command("poke 0 B30000");
    // Here the sum is 1FF, so the check bytes are 01 and FF+01, which wraps to 00.
    EXPECT_EQ(unit.device.readMemory(0, data, 3), 8);
    EXPECT_EQ(hexOf(data, 3), "B3 00 00");

    unit.sim.command("mode badsum");
    try {
        unit.device.readMemory(0, data, 3);
        ADD_FAILURE() << "no checksum error";
    } catch (const qel::DataFormatException &e) {
        EXPECT_EQ(e.getCode(), -3301);
        // The rfind call with position 0 tests only how the message begins, since the rest lists
        // values of the frame.
        EXPECT_EQ(e.getMessage().rfind("Checksum error \nid=", 0), 0u) << e.getMessage();
    }
}

TEST(TavrellStream, ASpoiltFrameNeverReadsAsTheMemory)
{
    Unit unit({ "--protocol", "quenta", "--family", "2", "--frame-size", "8", "--poke",
                "0=1122334455667788", "--interval", "50" },
              DeviceProtocol::Quenta, 2, PortType::RS232);
    ASSERT_TRUE(unit.device.isOpen());
    const std::string memory = unit.peek(0, 8);
    for (const char *kind : SlightSpoils) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(unit.sim.command(std::string("spoil 1 ") + kind), "ok");
        // The frames go on: one of them is spoilt, the others are the unit's.
        for (int frame = 0; frame < 3; ++frame) {
            std::uint8_t data[8] = {};
            try {
                // A result of 0 is a refused frame, which is allowed here. What must not happen is
                // an accepted frame with other bytes.
                if (unit.device.readMemory(0, data, 8) == 0)
                    continue;
            } catch (const qel::Exception &e) {
                EXPECT_TRUE(dynamic_cast<const qel::DataException *>(&e)
                            || dynamic_cast<const qel::IOException *>(&e))
                    << e.getMessage();
                continue;
            }
            EXPECT_EQ(hexOf(data, 8), memory);
        }
        // Shows that the spoilt frame really went out during the three reads. Otherwise the loop
        // could pass on good frames alone.
        EXPECT_EQ(unit.sim.command("spoiling"), "ok 0");
    }
    // A frame of another family is not this unit's.
    unit.sim.command("family 4");
    std::uint8_t data[8] = {};
    // The device still holds family 2, so frames headed A4 are passed over and the result is 0
    // with no exception.
    EXPECT_EQ(unit.device.readMemory(0, data, 8), 0);
}

TEST(TavrellStream, SizeRules)
{
    Unit unit({ "--protocol", "quenta", "--mode", "silent" }, DeviceProtocol::Quenta, 2,
              PortType::RS232);
    ASSERT_TRUE(unit.device.isOpen());
    // Room for the largest length, 255, plus the five bytes of a frame. In 8 bits such totals
    // wrap: 251+5 becomes 0 and 255+5 becomes 4, below the minimum of 5, which is why lengths from
    // 251 up are refused below.
    std::uint8_t buffer[260];
    expectThrow<qel::InvalidArgumentException>(
        [&] { unit.device.readStreamFrame(buffer, 4, true); }, -202,
        "Read error: 'size' argument may be >= 5");
    expectThrow<qel::InvalidArgumentException>(
        [&] { unit.device.readStreamFrame(buffer, 2, false); }, -202,
        "Read error: 'size' argument may be >= 3");
    // A stream frame adds five bytes to an 8-bit size.
    for (int length = 251; length <= 255; ++length)
        expectThrow<qel::InvalidArgumentException>(
            [&] { unit.device.readMemory(0, buffer, std::uint8_t(length)); }, -202,
            "Read error: 'size' argument may be >= 5");
}

TEST(TavrellStream, TheHuntIsBoundedWhateverTheUnitSends)
{
    Unit unit({ "--mode", "noise" }, DeviceProtocol::Quenta, -1, PortType::RS232);
    ASSERT_TRUE(unit.device.isOpen());
    std::uint8_t buffer[40];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(unit.device.readStreamFrame(buffer, 40, false), 0);
    const int took = elapsedMs(start);
    // The lower bound shows that noise does not end the hunt early, with 20 ms allowed for timer
    // rounding. The upper bound shows that bytes which keep coming do not prolong it without end.
    EXPECT_GE(took, TavrellDevice::StreamHuntMs - 20);
    EXPECT_LT(took, 2 * TavrellDevice::StreamHuntMs);

    // A stop request ends it at once.
    std::atomic<bool> stop { false };
    unit.device.setStopCheck([&] { return stop.load(); });
    // Raises the flag from a second thread after 200 ms, because the read blocks this one. The
    // flag is atomic as both threads use it.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(unit.device.readStreamFrame(buffer, 40, false), 0);
    // The thread must be joined before it goes out of scope, or its destructor would end the whole
    // process.
    stopper.join();
    EXPECT_LT(elapsedMs(start), 1000);
}

TEST(TavrellLines, LineImageAndLineCommands)
{
    LineDevice d;
    d.protocol = DeviceProtocol::Halvor;
    d.family = 0;
    d.open();
    // RS232 opening: DTR off, RTS on.
    EXPECT_EQ(d.line.changes, (std::vector<std::string> { "6-", "7+" }));
    // Bits 2 and 5 are on. A memory read turns them into one byte per line, 00 or 01, so bytes 2
    // and 5 of the image are 01. The address plays no part: 40 and 0 give the same image.
    d.line.lines = 1 << 2 | 1 << 5;
    std::uint8_t image[9] = {};
    EXPECT_EQ(d.readMemory(0x40, image, 8), 8);
    EXPECT_EQ(hexOf(image, 8), "00 00 01 00 00 01 00 00");
    // There are only eight lines, so a ninth byte is refused with 0 and not padded.
    EXPECT_EQ(d.readMemory(0, image, 9), 0);
    EXPECT_EQ(d.readMemory(0, image, 3), 3);
    EXPECT_EQ(hexOf(image, 3), "00 00 01");

    // A memory write becomes switching one line. In these cases setBits and writeByte switch on
    // for a non-zero value, while clearBits takes a keep mask: FE drops bit 0 and switches off, FF
    // drops nothing and switches on.
    const struct
    {
        std::function<bool()> command;
        bool on;
    } cases[] = {
        { [&] { return d.setBits(7, 0x01); }, true },
        { [&] { return d.setBits(7, 0x00); }, false },
        { [&] { return d.setBits(6, 0x80); }, true },
        { [&] { return d.clearBits(6, 0xFE); }, false },
        { [&] { return d.clearBits(7, 0xFF); }, true },
        { [&] { return d.writeByte(0, 0x02); }, true },
        { [&] { return d.writeByte(0, 0x00); }, false },
    };
    for (const auto &c : cases) {
        d.line.changes.clear();
        EXPECT_TRUE(c.command());
        ASSERT_EQ(d.line.changes.size(), 1u);
        EXPECT_EQ(d.line.changes[0].back(), c.on ? '+' : '-');
    }
    // The address is printed as eight hex digits, so -1 appears as FFFFFFFF.
    expectThrow<qel::IOException>([&] { d.setBits(5, 1); }, -320, "Invalid address: 00000005H");
    expectThrow<qel::IOException>([&] { d.clearBits(-1, 1); }, -320, "Invalid address: FFFFFFFFH");
    expectThrow<qel::NotImplementedException>([&] { d.sendLineCommand(4, 1, 7); }, -203,
                                              "Unknown command: 04H");
}

TEST(TavrellRecord, CopyTakesTheUnitAndKeepsTheNames)
{
    TavrellDevice from(portAt(PortType::HID, "/dev/hidraw3"));
    from.unitId = 0x12ABCD;
    from.protocol = DeviceProtocol::Tobrel;
    from.family = 4;
    from.model = 2;
    from.version = "1.2";
    from.id = "0012ABCD04";
    from.name = "from";
    from.idPc = "pc-a";
    from.vars.vInput = 220;
    from.hid.getConfig().setTimeout(90);
    TavrellDevice to;
    to.name = "to";
    to.idPc = "pc-b";
    // Takes over the unit's identity, port, readings and HID settings, but leaves the name and
    // idPc that the target already had.
    to.copy(from);
    EXPECT_EQ(to.unitId, 0x12ABCDu);
    EXPECT_EQ(to.protocol, DeviceProtocol::Tobrel);
    EXPECT_EQ(to.port.path, "/dev/hidraw3");
    EXPECT_EQ(to.id, "0012ABCD04");
    EXPECT_EQ(to.model, 2);
    EXPECT_EQ(to.version, "1.2");
    EXPECT_EQ(to.vars.vInput, 220);
    EXPECT_EQ(to.hid.getConfig().timeout, 90);
    EXPECT_EQ(to.name, "to");
    EXPECT_EQ(to.idPc, "pc-b");
    TavrellDevice copied(from);
    EXPECT_EQ(copied.unitId, 0x12ABCDu);
    // Copy construction follows the same rule as copy(): the source's name is not taken, and a new
    // device has none of its own to keep.
    EXPECT_EQ(copied.name, "");
}
