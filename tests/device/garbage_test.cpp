// Corrupt traffic from a unit: frames that pass the checks must carry the unit's memory.

#include "upssimulator.h"

#include "device/tavrelldevice.h"
#include "qel/exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

using namespace kestravon;

namespace {

const int FrameSize = 8;

std::vector<std::uint8_t> bytesOf(const std::string &hex)
{
    std::vector<std::uint8_t> bytes;
    for (size_t at = 0; at + 1 < hex.size(); at += 3)
        bytes.push_back(std::uint8_t(std::stoi(hex.substr(at, 2), nullptr, 16)));
    return bytes;
}

} // namespace

TEST(CorruptFrames, AStreamOfGarbageNeverReadsAsTheUnitsMemory)
{
    // Status bits all over the memory, so a flipped bit that got through would show.
    UpsSimulator simulator({ "--protocol", "quenta", "--family", "3", "--frame-size",
                             std::to_string(FrameSize), "--interval", "0", "--mode", "garbage",
                             "--poke", "0=A55A0FF000FF1234" });
    ASSERT_FALSE(simulator.path().empty());
    const std::string peeked = simulator.command("peek 0 " + std::to_string(FrameSize));
    ASSERT_EQ(peeked.rfind("ok ", 0), 0u);
    const std::vector<std::uint8_t> memory = bytesOf(peeked.substr(3));
    ASSERT_EQ(memory.size(), size_t(FrameSize));

    TavrellDevice unit(PortInfo(PortType::RS232, simulator.path(), "", 0, 0));
    unit.protocol = DeviceProtocol::Quenta;
    unit.family = 3;
    unit.port.config.timeout = 40;
    unit.open();
    int accepted = 0;
    int refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 100000; ++frame) {
        std::uint8_t buffer[FrameSize] = {};
        try {
            if (unit.readMemory(0, buffer, FrameSize) == 0) {
                ++refused;
                continue;
            }
        } catch (const qel::Exception &e) {
            // Checksum errors and short frames only; nothing else may come of garbage.
            ASSERT_TRUE(dynamic_cast<const qel::DataException *>(&e)
                        || dynamic_cast<const qel::IOException *>(&e))
                << e.getMessage();
            ++refused;
            continue;
        }
        ++accepted;
        ASSERT_EQ(std::memcmp(buffer, memory.data(), FrameSize), 0) << "frame " << frame;
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << accepted << " frames accepted, " << refused << " refused in " << seconds << " s\n";
    // Half the frames keep their bytes but one flipped bit: the check bytes catch every one.
    EXPECT_GT(refused, 40000);
}
