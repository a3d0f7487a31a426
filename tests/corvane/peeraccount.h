#pragma once

#include <string>

#include <sys/types.h>

namespace webtest {

// A raw HTTP request sent to 127.0.0.1:port from a child process running as that account (see
// testsupport::AccountChild): the reply's status, -1 when none came. The status travels as the
// child's exit code, so statuses that differ by 256 cannot be told apart.
long statusAs(uid_t uid, gid_t gid, int port, const std::string &request);
// The raw request itself: method, path, the Host header of 127.0.0.1:port, the extra header
// lines given (each ending in "\r\n") and the body, the connection closed after it.
std::string rawRequest(const std::string &method, const std::string &path, int port,
                       const std::string &headers = std::string(),
                       const std::string &body = std::string());

} // namespace webtest
