/*
 * Scans a settings file once, line by line, to tell of what the store would take in silence. The
 * scan stops with an exception at the first line that breaks the file; otherwise it leaves a map
 * from section and key to line number, and a list of keys that stand before any section. The
 * lookups and the final warnings work from these two, so they have nothing to tell until the scan
 * has run. After the reading, the caller hands in the set of keys it asked for, and what the map
 * holds beyond that set is reported. Warnings pass through one process-wide set of texts.
 */
#include "settingsfilecheck.h"

#include "qel/exception.h"
#include "qel/string.h"
#include "qel/system.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <vector>

namespace kestravon {

namespace {

// The sections "web" and "log" give "[web], [log]".
std::string sectionList(const std::vector<std::string> &sections)
{
    std::string text;
    for (const std::string &section : sections)
        text += (text.empty() ? "[" : ", [") + section + "]";
    return text;
}

// Whether a value leaves a double quote open, as the store reads it: a quote opens and closes
// a quoted part, a backslash inside one escapes the next character, and a ";" outside one
// starts a comment.
bool leavesQuoteOpen(const std::string &value)
{
    bool quoted = false;
    // In "a;b" ; it's "x the first semicolon is inside quotes and is passed over; the second ends
    // the scan, so the lone quote in the comment does not count.
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ';')
            return false;
    }
    return quoted;
}

} // namespace

SettingsFileCheck::SettingsFileCheck(const std::string &path, std::vector<std::string> sections)
    : m_path(path)
    , m_sections(std::move(sections))
{ }

void SettingsFileCheck::check()
{
    m_lines.clear();
    m_outside.clear();
    // Cleared so that the test below does not see a value left by an earlier call.
    errno = 0;
    std::ifstream in(m_path);
    // A file that is there but cannot be read would read as empty, every key missing.
    if (!in && errno != ENOENT)
        throw qel::IOException(where(std::string(), std::string())
                                   + " cannot be read: " + qel::System::errorText(errno),
                               qel::ErrorCode::IO);
    std::string section;
    bool inSection = false;
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string line = qel::String::trim(raw);
        // An empty key is refused below and so never enters m_lines: where() with empty names
        // gives the file alone, and the line number is added here.
        const auto fault = [&](const std::string &what) {
            throw qel::DataFormatException(where(std::string(), std::string()) + ", line "
                                               + std::to_string(number) + ": " + what + ".",
                                           qel::ErrorCode::DataFormat);
        };
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos)
                fault("the section name is not closed with \"]\"");
            // "[ web ]" gives "web"; whatever follows the bracket is ignored.
            section = qel::String::trim(line.substr(1, close - 1));
            if (std::find(m_sections.begin(), m_sections.end(), section) == m_sections.end())
                fault("unknown section [" + section + "]; the file has " + sectionList(m_sections));
            inSection = true;
            continue;
        }
        // The first "=" divides the line, so a value may itself contain "=": "a=b=c" is key "a"
        // with value "b=c".
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            fault("no \"=\" in \"" + line + "\" (a comment starts with \";\")");
        const std::string key = qel::String::trim(line.substr(0, equals));
        if (key.empty())
            fault("no key before \"=\"");
        if (leavesQuoteOpen(line.substr(equals + 1)))
            fault("the quote opened in the value of \"" + key + "\" is not closed");
        if (inSection) {
            // The store keeps the last of a key given twice, silently.
            const auto given = m_lines.find({ section, key });
            // Looked up before the entry is overwritten below, while the earlier line number is
            // still there.
            if (given != m_lines.end())
                warn(where(std::string(), std::string()) + ", line " + std::to_string(number)
                     + ": \"" + key + "\" is given again in [" + section + "] (first on line "
                     + std::to_string(given->second) + "): the value of line "
                     + std::to_string(number) + " is used.");
            m_lines[{ section, key }] = number;
        } else
            m_outside.emplace_back(number, key);
    }
}

std::string SettingsFileCheck::where(const std::string &section, const std::string &key) const
{
    std::string text = "Settings file \"" + m_path + "\"";
    const auto found = m_lines.find({ section, key });
    if (found != m_lines.end())
        text += ", line " + std::to_string(found->second);
    return text;
}

namespace {

// Edits (a character added, removed, changed, or two next to each other swapped) that turn one
// text into the other.
std::size_t editDistance(const std::string &one, const std::string &other)
{
    // d[i][j] is the number of edits between the first i characters of one and the first j of the
    // other; the first row and column stand for an empty text.
    std::vector<std::vector<std::size_t>> d(one.size() + 1,
                                            std::vector<std::size_t>(other.size() + 1));
    for (std::size_t i = 0; i <= one.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= other.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= one.size(); ++i) {
        for (std::size_t j = 1; j <= other.size(); ++j) {
            const std::size_t change = one[i - 1] == other[j - 1] ? 0 : 1;
            d[i][j] = std::min({ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change });
            // A swap counts as one edit: "prot" against "port" costs 1 here, where two changed
            // characters would cost 2.
            if (i > 1 && j > 1 && one[i - 1] == other[j - 2] && one[i - 2] == other[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[one.size()][other.size()];
}

} // namespace

// Keys already read are passed over because valid names can be close: "web.host" is two edits from
// "web.port" and would otherwise be offered for it. Case is ignored, and the first match in key
// order wins, not the nearest.
std::string SettingsFileCheck::nearMiss(const std::string &section, const std::string &key,
                                        const std::set<Key> &read) const
{
    const std::string wanted = qel::String::toLower(key);
    for (const auto &entry : m_lines) {
        if (entry.first.first != section || read.count(entry.first))
            continue;
        if (editDistance(qel::String::toLower(entry.first.second), wanted) <= 2)
            return "line " + std::to_string(entry.second) + " has \"" + entry.first.second
                + "\", which may be meant";
    }
    return std::string();
}

// Call it only after every group has been read; keys of a group still to come would be reported as
// no setting.
void SettingsFileCheck::warnUnread(const std::set<Key> &read) const
{
    const std::string file = "Settings file \"" + m_path + "\", line ";
    for (const auto &outside : m_outside)
        warn(file + std::to_string(outside.first) + ": \"" + outside.second
             + "\" stands before any section and is no setting; it is ignored.");
    for (const auto &entry : m_lines) {
        if (!read.count(entry.first))
            warn(file + std::to_string(entry.second) + ": \"" + entry.first.second
                 + "\" is no setting of [" + entry.first.first + "]; it is ignored.");
    }
}

void SettingsFileCheck::warn(const std::string &text)
{
    static std::mutex mutex;
    static std::set<std::string> written;
    // Held over both the lookup and the output, since readers on several threads share the set.
    std::lock_guard<std::mutex> guard(mutex);
    if (written.insert(text).second)
        qWarning("%s", text.c_str());
}

} // namespace kestravon
