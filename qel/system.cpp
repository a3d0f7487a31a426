/*
 * Wraps kernel and C library calls for clocks, sleeps, error texts and account data. The two
 * clocks share one reader, and both sleeps go through one helper that outlasts signals. Error
 * texts start from the calling thread's errno, so they must be asked for right after the call that
 * failed. The tick offset is the one state shared between threads here, and it is atomic.
 */
#include "system.h"

#include "exception.h"
#include "string.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qel {

namespace {

std::atomic<uint32_t> g_tickOffset { 0 };

uint64_t clockUs(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void sleepFor(uint64_t us)
{
    // Splits the time into seconds and nanoseconds, so 2500000 us becomes 2 s and 500000000 ns. An
    // interrupted nanosleep writes the rest back into left, so a retry doesn't start the full time
    // again.
    timespec left { time_t(us / 1000000u), long(us % 1000000u) * 1000 };
    while (nanosleep(&left, &left) != 0 && errno == EINTR) { }
}

std::string trimmed(const char *text)
{
    std::string s(String::orEmpty(text));
    const char *space = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

} // namespace

System::System() = default;
System::~System() = default;

unsigned int System::lastError()
{
    return unsigned(errno);
}

std::string System::errorText(int code)
{
    char buffer[256];
    // The GNU form returns either the buffer or a static text.
    return trimmed(strerror_r(code, buffer, sizeof buffer));
}

std::string System::lastErrorText()
{
    // Taken first, because building the text may itself change errno.
    const int code = errno;
    return errorText(code);
}

uint32_t System::tickCount()
{
    // The sum wraps modulo 2^32, so an offset close to 2^32 brings the wrap of the tick count near
    // without a long uptime.
    return uint32_t(clockUs(CLOCK_BOOTTIME) / 1000u) + g_tickOffset.load();
}

uint64_t System::tickCountUs()
{
    return clockUs(CLOCK_MONOTONIC);
}

void System::sleep(int ms)
{
    if (ms > 0)
        sleepFor(uint64_t(ms) * 1000u);
}

void System::usleep(uint64_t us)
{
    if (us > 0)
        sleepFor(us);
}

void System::setTickCountOffset(uint32_t offsetMs)
{
    g_tickOffset = offsetMs;
}

bool System::isAdmin()
{
    return geteuid() == 0;
}

int System::platformId()
{
    return 2;
}

std::string System::executableFilename()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            throw PathNotFoundException("Error getting executable filename: " + lastErrorText(),
                                        ErrorCode::PathNotFound);
        // readlink neither terminates the text nor reports a cut. A result that fills the buffer
        // may be incomplete, so the buffer doubles (256, 512, ...) until some room is left.
        if (size_t(n) < buffer.size())
            return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string System::homeDir()
{
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry;
    passwd *found = nullptr;
    int rc;
    // ERANGE means the entry did not fit; growth stops at 1 MiB, and the lookup then counts as
    // failed.
    while ((rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return String::orEmpty(getenv("HOME"));
}

} // namespace qel
