/*
 * Moves the calling thread into a new network namespace and back again when the object goes. The
 * way back is a descriptor opened before leaving, and the first step that fails leaves its text in
 * the error and ends the setup. A namespace belongs to a thread, so the object must be destroyed
 * on the thread that made it.
 */
#include "netnamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

std::string failure(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

bool setUp(int socket, const char *name)
{
    ifreq request {};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    if (ioctl(socket, SIOCGIFFLAGS, &request) != 0)
        return false;
    // Adds IFF_UP to the flags just read, so the others keep their values.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ioctl(socket, SIOCSIFFLAGS, &request) == 0;
}

} // namespace

NetNamespace::NetNamespace(const std::vector<std::string> &addresses)
{
    // The path names the calling thread's namespace; /proc/self would give the main thread's.
    m_original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_original < 0) {
        m_error = failure("open /proc/thread-self/ns/net");
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        m_error = failure("unshare(CLONE_NEWNET)");
        return;
    }
    // A socket stays in the namespace it was created in, so this one must come after unshare.
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0 || !setUp(control, "lo")) {
        // The text is built before close, which could change errno.
        m_error = failure("loopback up");
        if (control >= 0)
            close(control);
        return;
    }
    // Each address on an alias of the loopback interface, "lo:1" and on.
    for (size_t i = 0; i < addresses.size() && m_error.empty(); ++i) {
        ifreq request {};
        const std::string alias = "lo:" + std::to_string(i + 1);
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", alias.c_str());
        auto *address = reinterpret_cast<sockaddr_in *>(&request.ifr_addr);
        address->sin_family = AF_INET;
        if (inet_pton(AF_INET, addresses[i].c_str(), &address->sin_addr) != 1
            || ioctl(control, SIOCSIFADDR, &request) != 0 || !setUp(control, request.ifr_name))
            m_error = failure("address " + addresses[i]);
    }
    close(control);
}

NetNamespace::~NetNamespace()
{
    if (m_original < 0)
        return;
    setns(m_original, CLONE_NEWNET);
    close(m_original);
}

} // namespace testsupport
