#pragma once

#include <string>

namespace kestravon {

// A few lines that the agent leaves for its next start where a full disk keeps them from the
// database: what a stop could not store, the switch-offs handed out. The file's room is taken
// when the agent starts, so that it can still be written on a full disk; the next start reads
// the lines, and empties the file (or keeps them) without giving its room back.
class StopNote
{
public:
    // The room the file keeps by default, in bytes; a longer text is cut.
    static constexpr long Room = 4096;

    explicit StopNote(const std::string &path = std::string(), long room = Room);

    void setPath(const std::string &path);
    const std::string &path() const { return m_path; }
    long room() const { return m_room; }
    // The text the last stop left, empty when none; the file is emptied and its room kept (made
    // when missing). Failures of the file read as no text.
    std::string take();
    // The same, the text kept in the file.
    std::string read();
    // Writes the text in place of what the file held; false when it could not.
    bool leave(const std::string &text);

private:
    std::string readOut(bool empty);

    std::string m_path;
    long m_room;
};

} // namespace kestravon
