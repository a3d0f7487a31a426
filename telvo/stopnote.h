#pragma once

#include <string>

namespace kestravon {

// A few lines that a stop leaves for the next start: what it could not store. The file's room is
// taken when the agent starts, so that a stop on a full disk can still write into it; the next
// start reads the lines, and empties the file without giving its room back.
class StopNote
{
public:
    // The room the file keeps, in bytes; a longer text is cut.
    static constexpr long Room = 4096;

    explicit StopNote(const std::string &path = std::string());

    void setPath(const std::string &path);
    const std::string &path() const { return m_path; }
    // The text the last stop left, empty when none; the file is emptied and its room kept (made
    // when missing). Failures of the file read as no text.
    std::string take();
    // Writes the text in place of what the file held; false when it could not.
    bool leave(const std::string &text);

private:
    std::string m_path;
};

} // namespace kestravon
