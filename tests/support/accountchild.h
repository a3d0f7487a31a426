#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// A child process that runs work under another account: it drops root's supplementary groups,
// then takes the group and the user, and only then calls work, so that whatever work opens
// belongs to that account. Its exit code is work's result (127 when the drop failed). The tests
// run as root; the child is killed if it still runs when this goes away. The paths the child
// must reach through folders closed to the account (a checkout in a folder of root's) are
// opened to it in a mount namespace of its own (openTheWay).
class AccountChild
{
public:
    AccountChild(uid_t uid, gid_t gid, const std::function<int()> &work,
                 const std::vector<std::string> &reachable = {});
    ~AccountChild();
    AccountChild(const AccountChild &) = delete;
    AccountChild &operator=(const AccountChild &) = delete;

    // The exit code once the child ended; -1 when it did not end within timeoutMs or was
    // killed by a signal.
    int wait(int timeoutMs = 30000);

    // The account "nobody" of the user database, and another one besides root and nobody
    // ("daemon").
    static uid_t nobody();
    static gid_t nobodyGroup();
    static uid_t daemon();
    static gid_t daemonGroup();
    // The account as the suite's messages name it: account "nobody" (uid 65534).
    static std::string named(uid_t uid);

private:
    pid_t m_pid = -1;
};

} // namespace testsupport
