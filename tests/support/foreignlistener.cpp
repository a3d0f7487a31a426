/*
 * Runs a silent TCP listener in a child process under another account and lets the test ask what
 * has reached it. Two pipes join the sides: the report pipe carries the bound port first and then
 * one Seen for each byte sent on the control pipe. Closing the control pipe is what ends the
 * child, so its lifetime follows the parent's object.
 */
#include "foreignlistener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace testsupport {

namespace {

int listenOn(const std::string &address, int port)
{
    // Zeroed storage with room for either family; v4 and v6 are two views of the same bytes, and
    // the family is set only once the text has parsed as that kind of address.
    sockaddr_storage storage {};
    socklen_t length = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        return -1;
    }
    const int listener = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // The chain stops at the first failure, and SO_REUSEADDR has to be set before bind to have an
    // effect on it.
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || bind(listener, reinterpret_cast<sockaddr *>(&storage), length) != 0
        || listen(listener, 64) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    return listener;
}

// With port 0 requested, the number the system picked can only be read back from the socket; 0
// here means it could not be read.
int boundPort(int socket)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return 0;
    return ntohs(storage.ss_family == AF_INET
                     ? reinterpret_cast<sockaddr_in &>(storage).sin_port
                     : reinterpret_cast<sockaddr_in6 &>(storage).sin6_port);
}

// The child's work: reports the port, then serves until the control pipe closes, answering
// each byte on it with what it has seen.
int serve(int control, int report, const std::string &address, int port)
{
    const int listener = listenOn(address, port);
    const int bound = listener < 0 ? 0 : boundPort(listener);
    // A failed listen is still reported, as port 0, because the parent is blocked reading this
    // answer.
    if (::write(report, &bound, sizeof bound) != sizeof bound || listener < 0)
        return 1;
    ForeignListener::Seen seen;
    // Slots 0 and 1 stay fixed; accepted connections follow from index 2.
    std::vector<pollfd> watched { { control, POLLIN, 0 }, { listener, POLLIN, 0 } };
    for (;;) {
        if (poll(watched.data(), watched.size(), -1) < 0)
            continue;
        // Any event counts, since a closed pipe may show as POLLHUP without POLLIN; the read then
        // returns 0 and the child ends.
        if (watched[0].revents) {
            char byte;
            if (::read(control, &byte, 1) != 1)
                return 0;
            if (::write(report, &seen, sizeof seen) != sizeof seen)
                return 2;
        }
        if (watched[1].revents & POLLIN) {
            const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                ++seen.connections;
                watched.push_back({ accepted, POLLIN, 0 });
            }
        }
        for (size_t i = 2; i < watched.size(); ++i) {
            if (!watched[i].revents)
                continue;
            char buffer[4096];
            // MSG_DONTWAIT keeps one socket from stalling the loop. At end of stream the socket
            // would stay readable and wake poll at once, hence the cleared events below.
            const ssize_t n = ::recv(watched[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                seen.bytes += n;
            } else if (n == 0) {
                // The client is gone: no more to read there.
                watched[i].events = 0;
            }
        }
    }
}

} // namespace

ForeignListener::ForeignListener(uid_t uid, gid_t gid, const std::string &address, int port)
{
    int control[2];
    int report[2];
    if (pipe2(control, O_CLOEXEC) != 0)
        return;
    if (pipe2(report, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        return;
    }
    // The child must drop its copy of the control pipe's write end, or it would not see end of
    // file when the parent closes its own.
    m_child = std::make_unique<AccountChild>(uid, gid, [&] {
        ::close(control[1]);
        ::close(report[0]);
        return serve(control[0], report[1], address, port);
    });
    ::close(control[0]);
    ::close(report[1]);
    m_control = control[1];
    m_report = report[0];
    // This read waits for the child's report, so a port that is set is already listening. If the
    // child ends without reporting, the read comes up short and the port stays 0.
    int bound = 0;
    if (::read(m_report, &bound, sizeof bound) == sizeof bound)
        m_port = bound;
}

ForeignListener::~ForeignListener()
{
    // Closing comes before the wait, as the child would otherwise sit in poll; the report end
    // stays open until the child had its time to finish.
    if (m_control >= 0)
        ::close(m_control);
    if (m_child)
        m_child->wait(5000);
    if (m_report >= 0)
        ::close(m_report);
}

ForeignListener::Seen ForeignListener::seen() const
{
    // A failed exchange gives zero counts, which look the same as a listener that nobody has
    // contacted.
    Seen seen;
    const char ask = '?';
    if (m_control < 0 || ::write(m_control, &ask, 1) != 1
        || ::read(m_report, &seen, sizeof seen) != sizeof seen)
        return Seen();
    return seen;
}

int ForeignListener::onEachLoopback(
    const std::function<void(ForeignListener &standIn, const std::string &host)> &check)
{
    int checked = 0;
    for (const std::string address : { "127.0.0.1", "::1" }) {
        ForeignListener standIn(AccountChild::nobody(), AccountChild::nobodyGroup(), address);
        if (!standIn.port()) {
            EXPECT_EQ(address, "::1") << "no IPv4 loopback";
            continue;
        }
        SCOPED_TRACE(address);
        check(standIn, address == "::1" ? "[::1]" : address);
        ++checked;
    }
    return checked;
}

} // namespace testsupport
