#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A network namespace of the test's own, for peers that must not be loopback: made for the
// calling thread with its loopback interface up and the given IPv4 addresses on it as well, so
// that a connection to one of them comes from that address and never leaves the namespace. The
// threads and processes the thread starts meanwhile live in it; at the end the thread goes back
// to the namespace it came from. Needs root, as the tests run.
class NetNamespace
{
public:
    explicit NetNamespace(const std::vector<std::string> &addresses);
    ~NetNamespace();
    NetNamespace(const NetNamespace &) = delete;
    NetNamespace &operator=(const NetNamespace &) = delete;

    // Empty once the namespace stands; else what failed.
    const std::string &error() const { return m_error; }

private:
    int m_original = -1;
    std::string m_error;
};

} // namespace testsupport
