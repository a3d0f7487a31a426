#pragma once

#include <optional>
#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

namespace qel {

// One received HTTP message as the server read it: what a request view refers to. The server
// fills it once per request; the view does not own it.
struct HttpMessage
{
    // Request line, headers and body. The server leaves it empty and sets textFromParts: the
    // text is then rebuilt from the parts below on demand, as few requests ever need it.
    std::string message;
    bool textFromParts = false;
    // The request target as received, query string included.
    std::string target;
    std::string body;
    std::string method;
    // The code of method (HttpServerRequest::Method) when the server has looked it up.
    std::optional<int> methodCode;
    // The path as received: not percent-decoded, without the query string.
    std::string uri;
    std::string proto;
    std::string queryString;
    int respCode = 0;
    std::string respStatusMsg;
    std::vector<std::pair<std::string, std::string>> headers;
    // The other end of the connection: numeric address, port, and whether it speaks TLS.
    std::string peerAddress;
    int peerPort = 0;
    bool secure = false;
    // The account of the program at the other end of a loopback connection, as the kernel
    // told it when the connection was accepted; none when unknown or not loopback.
    std::optional<uid_t> peerAccount;
};

} // namespace qel
