/*
 * Makes a random access token and writes one into the settings file's "[web]" section. The storing
 * half reads the whole file into lines, changes or adds the entry in memory, writes the result to
 * a temporary file and renames that over the original. Every failing step throws through fail, and
 * until the rename the original file is untouched.
 */
#include "corvane/accesstoken.h"

#include "qel/exception.h"
#include "qel/filedescriptor.h"
#include "qel/string.h"
#include "qel/system.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace kestravon {

namespace {

const char Section[] = "[web]";
const char Key[] = "access.token";

[[noreturn]] void fail(const std::string &file, const std::string &what, int error)
{
    throw qel::IOException("Error writing the access token to <" + file + ">: " + what + ": "
                               + qel::System::errorText(error),
                           qel::ErrorCode::IO);
}

bool isSectionLine(const std::string &line)
{
    const std::string text = qel::String::trim(line);
    return !text.empty() && text.front() == '[';
}

bool isKeyLine(const std::string &line)
{
    const size_t equals = line.find('=');
    return equals != std::string::npos && qel::String::trim(line.substr(0, equals)) == Key;
}

} // namespace

std::string AccessToken::make()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Eight words give eight digits each, highest first and leading zeros kept: 0x0A2B3C4D becomes
    // "0a2b3c4d".
    for (quint32 word : words) {
        for (int shift = 28; shift >= 0; shift -= 4)
            text += digits[(word >> shift) & 0xF];
    }
    return text;
}

void AccessToken::store(const std::string &file, const std::string &token)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        fail(file, "open", errno);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    in.close();
    struct stat status
    {
    };
    if (::stat(file.c_str(), &status) != 0)
        fail(file, "stat", errno);

    const std::string entry = std::string(Key) + "=" + token;
    bool inSection = false;
    bool done = false;
    size_t sectionEnd = lines.size();
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        if (isSectionLine(lines[i])) {
            // The next section line ends "[web]", so a key of the same name in a later section is
            // left alone.
            if (inSection) {
                sectionEnd = i;
                break;
            }
            inSection = qel::String::trim(lines[i]) == Section;
            if (inSection)
                sectionEnd = lines.size();
        } else if (inSection && isKeyLine(lines[i])) {
            // Binary reading leaves the "\r" of a CRLF line in place, so it is put back after the
            // new value.
            const std::string end = !lines[i].empty() && lines[i].back() == '\r' ? "\r" : "";
            lines[i] = entry + end;
            done = true;
        }
    }
    if (!done && inSection) {
        // After the section's last line that says anything.
        size_t at = sectionEnd;
        // With the lines "[web]", "port=1", "" and "[log]", sectionEnd is 3 and at becomes 2, so
        // the entry goes before the blank line. The section's own header is not blank and stops
        // the loop at the latest.
        while (at > 0 && qel::String::trim(lines[at - 1]).empty())
            --at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    } else if (!done) {
        lines.push_back(Section);
        lines.push_back(entry);
    }
    std::ostringstream text;
    for (const std::string &line : lines)
        text << line << '\n';
    const std::string bytes = text.str();

    // A new file beside the old one takes its place at once: a reader never sees half of it.
    std::string temporary = file + ".XXXXXX";
    const qel::FileDescriptor fd(::mkstemp(temporary.data()));
    if (!fd)
        fail(file, "mkstemp", errno);
    const auto abandon = [&](const char *what) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(file, what, error);
    };
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        abandon("fchmod");
    // A process that may not give files away gets EPERM; the new file then keeps the process's own
    // user.
    if (::fchown(fd.get(), status.st_uid, status.st_gid) != 0 && errno != EPERM)
        abandon("fchown");
    if (::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        abandon("write");
    // The bytes must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0)
        abandon("fsync");
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        abandon("rename");
}

} // namespace kestravon
