#pragma once

#include "qel/object.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestravon {

// A settings file read line by line as the settings store reads it, for what the store takes in
// silence: a line that is no "key=value" (dropped), a double quote left open (the rest of the
// file then reads as one value), a section of a name the file does not have (its keys are never
// read). Messages name the file and the line: "Settings file "/x/telvo.cfg", line 12: ...".
class SettingsFileCheck : public qel::Object
{
public:
    using Key = std::pair<std::string, std::string>; // section, key

    // sections: the ones the file may have. A missing file is no fault: it reads as empty.
    SettingsFileCheck(const std::string &path, std::vector<std::string> sections);

    // Throws qel::DataFormatException (-3301) at the first line that breaks the file, and
    // qel::IOException (-320) for a file that is there but cannot be read.
    void check();
    // "Settings file "<path>", line <n>" of the key, or of the file alone when it lacks the key.
    std::string where(const std::string &section, const std::string &key) const;
    // "line <n> has \"<key>\", which may be meant" for a key of the section that is not among
    // those read and is spelt nearly as the one looked for; empty when there is none.
    std::string nearMiss(const std::string &section, const std::string &key,
                         const std::set<Key> &read) const;
    // Warns of every key of the file that is not among those read, and of keys outside any
    // section: the store drops them, and a misspelt key would keep its default unseen.
    void warnUnread(const std::set<Key> &read) const;

    // A warning on the standard error, written once per process whatever the number of readers
    // of the file (the agent and the network service read the same one).
    static void warn(const std::string &text);

private:
    std::string m_path;
    std::vector<std::string> m_sections;
    std::map<Key, int> m_lines; // the line of each key
    std::vector<std::pair<int, std::string>> m_outside; // keys before the first section
};

} // namespace kestravon
