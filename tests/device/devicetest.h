#pragma once

// Test support for the device library: a memory writer that records what a script writes, and
// a logger whose lines a test can read back.

#include "device/memorywriter.h"
#include "model/devicevars.h"
#include "qel/exception.h"
#include "qel/logger.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace devicetest {

// One write as the unit's protocol driver would send it.
struct Write
{
    enum Kind { Byte, Set, Clear };
    Kind kind;
    int address;
    int value; // the byte, or the mask

    bool operator==(const Write &other) const
    {
        return kind == other.kind && address == other.address && value == other.value;
    }
};

inline std::ostream &operator<<(std::ostream &stream, const Write &write)
{
    static const char *const names[] = { "writeByte", "setBits", "clearBits" };
    return stream << names[write.kind] << "(" << std::hex << "0x" << write.address << ", 0x"
                  << write.value << std::dec << ")";
}

// Records every write; refuses (answers false) or fails (throws) from a given write on.
class RecordingWriter : public kestravon::MemoryWriter
{
public:
    bool writeByte(int address, std::uint8_t value) override
    {
        return record({ Write::Byte, address, value });
    }
    bool setBits(int address, std::uint8_t mask) override
    {
        return record({ Write::Set, address, mask });
    }
    bool clearBits(int address, std::uint8_t mask) override
    {
        return record({ Write::Clear, address, mask });
    }

    std::vector<Write> writes;
    int refuseFrom = -1; // index of the first write answered with false
    int throwFrom = -1; // index of the first write that throws

private:
    bool record(const Write &write)
    {
        const int index = int(writes.size());
        if (throwFrom >= 0 && index >= throwFrom)
            throw qel::IOException("Error writing serial port", qel::ErrorCode::IO);
        writes.push_back(write);
        return refuseFrom < 0 || index < refuseFrom;
    }
};

// Readings from name and value pairs; the fields not named keep their defaults.
inline kestravon::DeviceVars readings(const std::map<std::string, double> &values)
{
    kestravon::DeviceVars vars;
#define KES_TEST_READING(member, type, value, precision, slot)                                     \
    if (values.count(#member))                                                                     \
        vars.member = type(values.at(#member));
    KES_DEVICE_VARS(KES_TEST_READING)
#undef KES_TEST_READING
    return vars;
}

// A logger of its own, writing every level into a file of a temporary folder.
class LogFile
{
public:
    explicit LogFile(const std::string &name)
        : m_path(m_dir.path().toStdString() + "/test.log")
        , m_logger(qel::Logger::get("test." + name))
    {
        qel::LoggerConfig config(name, qel::Logger::Trace, qel::Logger::OutputFile);
        config.filename = m_path;
        m_logger->setConfig(config);
    }
    ~LogFile() { m_logger->setConfig(qel::LoggerConfig()); }

    qel::Logger *logger() const { return m_logger; }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> lines;
        std::ifstream file(m_path);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // The lines that contain the text.
    std::vector<std::string> matching(const std::string &text) const
    {
        std::vector<std::string> found;
        for (const std::string &line : lines()) {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

private:
    QTemporaryDir m_dir;
    std::string m_path;
    qel::Logger *m_logger;
};

} // namespace devicetest
