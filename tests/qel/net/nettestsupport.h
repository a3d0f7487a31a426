#pragma once

#include <qel/exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nettest {

// A TCP connection to 127.0.0.1:port, the socket's descriptor; -1 when refused.
int connectTo(int port);

// Sends raw bytes to 127.0.0.1:port and returns all the server sends until it closes the
// connection or timeoutMs passes without data.
std::string exchange(int port, const std::string &request, int timeoutMs = 5000);

// The same, with the sending side shut down once the request is out (the client half-closes).
std::string exchangeHalfClosed(int port, const std::string &request);

// A connection to 127.0.0.1:port, with the receive buffer cut to receiveBuffer bytes when it
// is positive; -1 when refused. The caller closes it.
int openConnection(int port, int receiveBuffer = 0);

// A connection to address:port from a client socket bound to the local address from; -1 when
// refused. The caller closes it.
int connectFrom(const std::string &from, const std::string &address, int port);

// True when the server has closed (or shut down) the connection: reading gives its end, or the
// reset that a byte sent after the end brought, at once.
bool closedByServer(int socket);

// The same from a client socket bound to the local address from (port chosen by the system,
// returned in fromPort), to address:port. Empty when the connection is refused.
std::string exchangeFrom(const std::string &from, const std::string &address, int port,
                         const std::string &request, int *fromPort = nullptr);

// A GET of path that asks the server to close afterwards.
std::string get(int port, const std::string &path, const std::string &headers = std::string());

// True when nothing accepts TCP connections on 127.0.0.1:port (or address:port).
bool refusesConnections(int port);
bool refusesConnections(const std::string &address, int port);

// Runs start(port) with ports the system hands out until one is free; returns the port.
int startOnFreePort(const std::function<void(int)> &start);

// The value of a header in a raw reply ("" when absent).
std::string headerValue(const std::string &reply, const std::string &name);
// The part after the blank line that ends the head.
std::string bodyOf(const std::string &reply);

// Expects the call to throw exactly this exception class with this code and message.
template<class ExceptionClass>
void expectThrow(const std::function<void()> &call, int code, const std::string &message)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const ExceptionClass &error) {
        EXPECT_EQ(error.getCode(), code);
        EXPECT_EQ(error.getMessage(), message);
    } catch (const qel::Exception &error) {
        ADD_FAILURE() << "other exception " << error.className() << ": " << error.getMessage();
    }
}

} // namespace nettest
