/*
 * Sends a raw request from a child process under another account and recovers the HTTP status from
 * the child's exit code. rawRequest builds the text that statusAs can send, with a Content-Length
 * when there is a body.
 */
#include "peeraccount.h"

#include "../qel/net/nettestsupport.h"
#include "tests/support/accountchild.h"

#include <cstdlib>

namespace webtest {

long statusAs(uid_t uid, gid_t gid, int port, const std::string &request)
{
    testsupport::AccountChild child(uid, gid, [&] {
        const std::string reply = nettest::exchange(port, request);
        if (reply.compare(0, 9, "HTTP/1.1 ") != 0)
            return 255;
        // strtol stops at the space after the digits. A 404 leaves as 404 % 256 = 148, and the
        // parent's search from 200 upwards first meets 148 again at 404.
        return static_cast<int>(std::strtol(reply.c_str() + 9, nullptr, 10) % 256);
    });
    const int code = child.wait();
    if (code < 0 || code == 255)
        return -1;
    // The statuses a test expects: 2xx, 4xx and 5xx.
    for (long status = 200; status < 600; ++status) {
        if (status % 256 == code)
            return status;
    }
    return -1;
}

std::string rawRequest(const std::string &method, const std::string &path, int port,
                       const std::string &headers, const std::string &body)
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nConnection: close\r\n" + headers;
    if (!body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
            + "\r\n";
    return text + "\r\n" + body;
}

} // namespace webtest
