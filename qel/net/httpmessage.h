#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qel {

// One received HTTP message as the server read it: what a request view refers to. The server
// fills it once per request; the view does not own it.
struct HttpMessage
{
    // Request line, headers and body, rebuilt from the parsed request.
    std::string message;
    std::string body;
    std::string method;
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
};

} // namespace qel
