/*
 * Copies, clears, tests, reads, writes and dumps a computer's record by expanding one list of text
 * members with a small macro for each operation. The two numbers, port and upTime, are handled by
 * hand after each expansion, so a text added to the list reaches all operations while a new number
 * needs a line in each. An empty text and a 0 both stand for unknown, which is why the writer
 * skips them.
 */
#include "model/computer.h"

#include "model/jsonread.h"

namespace kestravon {

Computer::Computer()
{
    clear();
}

Computer::Computer(const Computer &other)
    : qel::Object()
{
    copy(other);
}

Computer &Computer::operator=(const Computer &other)
{
    return copy(other);
}

Computer::~Computer() = default;

Computer &Computer::copy(const Computer &other)
{
#define KES_COMPUTER_COPY(member) member = other.member;
    KES_COMPUTER_TEXTS(KES_COMPUTER_COPY)
#undef KES_COMPUTER_COPY
    port = other.port;
    upTime = other.upTime;
    return *this;
}

void Computer::clear()
{
#define KES_COMPUTER_CLEAR(member) member.clear();
    KES_COMPUTER_TEXTS(KES_COMPUTER_CLEAR)
#undef KES_COMPUTER_CLEAR
    port = 0;
    upTime = 0;
}

bool Computer::isEmpty() const
{
// The return inside the macro leaves isEmpty itself, so the numbers are compared only once all the
// texts have proved empty.
#define KES_COMPUTER_EMPTY(member)                                                                 \
    if (!member.empty())                                                                           \
        return false;
    KES_COMPUTER_TEXTS(KES_COMPUTER_EMPTY)
#undef KES_COMPUTER_EMPTY
    return port == 0 && upTime == 0;
}

Computer &Computer::fromJson(const qel::JsonObject &object)
{
    clear();
// The member's name is also the JSON key, here and in toJson, so renaming a member changes the
// exchanged format.
#define KES_COMPUTER_READ(member) member = readText(object, #member);
    KES_COMPUTER_TEXTS(KES_COMPUTER_READ)
#undef KES_COMPUTER_READ
    port = readUInt32(object, "port");
    upTime = readInt64(object, "upTime");
    return *this;
}

qel::JsonObject Computer::toJson() const
{
    qel::JsonObject object;
#define KES_COMPUTER_WRITE(member)                                                                 \
    if (!member.empty())                                                                           \
        object.insert(#member, qel::JsonValue(member));
    KES_COMPUTER_TEXTS(KES_COMPUTER_WRITE)
#undef KES_COMPUTER_WRITE
    if (port != 0)
        object.insert("port", qel::JsonValue(port));
    if (upTime != 0)
        object.insert("upTime", qel::JsonValue(static_cast<long long>(upTime)));
    return object;
}

std::string Computer::toString() const
{
    std::string text;
// Each text brings its own trailing comma, so port follows without one and upTime has to bring its
// own.
#define KES_COMPUTER_DUMP(member)                                                                  \
    text += std::string(#member "=") + (member.empty() ? std::string("<unknown>") : member) + ",";
    KES_COMPUTER_TEXTS(KES_COMPUTER_DUMP)
#undef KES_COMPUTER_DUMP
    text += "port=" + (port == 0 ? std::string("<unknown>") : std::to_string(port));
    text += ",upTime=" + (upTime == 0 ? std::string("<unknown>") : std::to_string(upTime));
    return text;
}

} // namespace kestravon
