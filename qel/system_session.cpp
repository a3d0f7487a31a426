// The logged-in user's graphical session, from logind's state files.
#include "system.h"

#include "lookup.h"
#include "system_p.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {

namespace detail {

// Lines without "=" are skipped, and blanks around the key and at the end of the value are
// dropped. When a key occurs twice, the later line wins.
std::map<std::string, std::string> parseKeyValues(const std::string &text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        const size_t eq = line.find('=');
        if (start == std::string::npos || line[start] == '#' || eq == std::string::npos
            || eq < start)
            continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty()
               && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // Quotes are removed only as a matching pair around the whole value; a lone quote stays
        // part of it.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'')
            && value.back() == value[0]) {
            const char quote = value[0];
            std::string plain;
            for (size_t i = 1; i + 1 < value.size(); ++i) {
                // Within double quotes a backslash is dropped and the next character kept, so
                // "a\"b" becomes a"b. The bound keeps the closing quote from being taken as the
                // escaped character. Within single quotes backslashes stay.
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size())
                    ++i;
                plain += value[i];
            }
            value = plain;
        }
        std::string key = line.substr(start, eq - start);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        values[key] = value;
    }
    return values;
}

std::string readTextFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Reads until the end of the stream rather than by file size, which matters below /proc, where
    // files report a size of 0.
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

} // namespace detail

namespace {

// NAME=value entries of a NUL-separated environment block.
std::map<std::string, std::string> environmentOf(const std::string &block)
{
    std::map<std::string, std::string> values;
    size_t pos = 0;
    while (pos < block.size()) {
        // The last entry may lack its NUL and then ends with the block.
        size_t end = block.find('\0', pos);
        if (end == std::string::npos)
            end = block.size();
        const std::string entry = block.substr(pos, end - pos);
        const size_t eq = entry.find('=');
        // Splits at the first "=", so a value may contain more of them. Of a repeated name the
        // first entry is kept, unlike in parseKeyValues.
        if (eq != std::string::npos)
            values.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        pos = end + 1;
    }
    return values;
}

bool pathExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

// Goes from the seat to its active session, then to the user and the environment, and gives up
// with no session as soon as a required step fails. Only the environment part is optional.
std::optional<System::UserSession> System::activeUserSession(const std::string &root)
{
    using detail::parseKeyValues;
    using detail::readTextFile;
    const std::string state = root + "/run/systemd/";
    const std::string id = valueOr(parseKeyValues(readTextFile(state + "seats/seat0")), "ACTIVE");
    // The id becomes a file name below, and a "/" in it could lead out of the sessions folder.
    if (id.empty() || id.find('/') != std::string::npos)
        return std::nullopt;
    const auto session = parseKeyValues(readTextFile(state + "sessions/" + id));
    const std::string type = valueOr(session, "TYPE");
    if (type != "x11" && type != "wayland" && type != "mir")
        return std::nullopt;
    const std::string uidText = valueOr(session, "UID");
    // strtoull would also accept leading blanks and a sign, so anything but digits is turned away
    // first.
    if (uidText.empty() || uidText.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;

    // Checked: a number too long for any uid (or the invalid -1) is no session.
    errno = 0;
    const unsigned long long uid = std::strtoull(uidText.c_str(), nullptr, 10);
    if (errno == ERANGE || uid >= static_cast<uid_t>(-1))
        return std::nullopt;
    UserSession result;
    result.uid = static_cast<uid_t>(uid);
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    // The account comes from the running system's user database even when root names another
    // folder.
    if (getpwuid_r(result.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    result.gid = found->pw_gid;
    result.userName = found->pw_name;
    result.home = found->pw_dir;

    // What the desktop's own processes were given, where the session leader carries it; logind's
    // own record of the session and the user's runtime folder otherwise.
    const std::string leader = valueOr(session, "LEADER");
    std::map<std::string, std::string> env;
    // The leader's environment may be unreadable or absent; the map is then empty and the
    // fallbacks below apply.
    if (!leader.empty() && leader.find_first_not_of("0123456789") == std::string::npos)
        env = environmentOf(readTextFile(root + "/proc/" + leader + "/environ"));
    // Prefers the leader's value over the fallback and adds no entry when both are empty. It
    // returns the choice so that later entries can build on it.
    auto pick = [&](const char *name, const std::string &fallback) {
        const std::string value = valueOr(env, name);
        const std::string chosen = value.empty() ? fallback : value;
        if (!chosen.empty())
            result.environment.push_back(std::string(name) + "=" + chosen);
        return chosen;
    };
    pick("DISPLAY", valueOr(session, "DISPLAY"));
    std::string runtime
        = valueOr(parseKeyValues(readTextFile(state + "users/" + uidText)), "RUNTIME");
    if (runtime.empty())
        runtime = "/run/user/" + uidText;
    // The chosen folder is kept, because the bus address is derived from it. For uid 1000 without
    // other information it is /run/user/1000, giving unix:path=/run/user/1000/bus if that socket's
    // path exists.
    runtime = pick("XDG_RUNTIME_DIR", runtime);
    pick("DBUS_SESSION_BUS_ADDRESS",
         pathExists(runtime + "/bus") ? "unix:path=" + runtime + "/bus" : std::string());
    // Without a fallback: it is passed on only when the leader has it.
    pick("XAUTHORITY", std::string());
    return result;
}

} // namespace qel
