#pragma once

#include "accountchild.h"

#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

namespace testsupport {

// A TCP port of this computer held by another account, as a stand-in for a service: a child of
// that account listens on a loopback address, takes every connection and keeps it open without
// a word, counting the connections and the bytes they bring. Needs root, as the tests run.
class ForeignListener
{
public:
    // port 0: one the system hands out. Another process may hold the port on other addresses.
    ForeignListener(uid_t uid, gid_t gid, const std::string &address, int port = 0);
    ~ForeignListener();
    ForeignListener(const ForeignListener &) = delete;
    ForeignListener &operator=(const ForeignListener &) = delete;

    // 0 when the child could not listen there.
    int port() const { return m_port; }

    struct Seen
    {
        int connections = 0;
        long bytes = 0;
    };
    // What the child has taken so far.
    Seen seen() const;

    // Runs check with a stand-in of nobody's on each loopback address this computer has:
    // 127.0.0.1, and ::1 where there is IPv6. host: the address as a URL names it ("[::1]").
    // The number of addresses checked; a failure when there is no IPv4 loopback.
    static int onEachLoopback(
        const std::function<void(ForeignListener &standIn, const std::string &host)> &check);

private:
    int m_control = -1; // to the child
    int m_report = -1; // from the child
    int m_port = 0;
    std::unique_ptr<AccountChild> m_child;
};

} // namespace testsupport
