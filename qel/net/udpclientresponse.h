#pragma once

#include "udpclientrequest.h"

#include "qel/object.h"

#include <sys/socket.h>

#include <string>

namespace qel {

// The reply channel of one event of a UDP client: answers go to the sender of the datagram
// (for the other events, to the client's own destination).
class UdpClientResponse : public Object
{
public:
    // The client's socket and the address answers go to.
    struct Connection
    {
        int socket = -1;
        sockaddr_storage address {};
        socklen_t addressLength = 0;
    };

    UdpClientResponse();
    UdpClientResponse(const UdpClientResponse &other);
    UdpClientResponse(const Connection *connection, const UdpClientRequest &request);
    UdpClientResponse &operator=(const UdpClientResponse &other);
    ~UdpClientResponse() override;

    virtual UdpClientResponse &copy(const UdpClientResponse &other);
    virtual void clear();
    virtual void send(const char *text);
    virtual void send(const std::string &text);
    virtual void send(const void *data, int length);

private:
    const Connection *m_connection = nullptr;
    UdpClientRequest m_request;
};

} // namespace qel
