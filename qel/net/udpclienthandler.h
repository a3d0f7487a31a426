#pragma once

#include "qel/object.h"

namespace qel {

class UdpClientRequest;
class UdpClientResponse;

// Receives the events of a UDP client.
class UdpClientHandler : public Object
{
public:
    // The event codes onReceive receives.
    enum Event {
        EventPoll = 0,
        EventConnect = 2,
        EventReceive = 3,
        EventClose = 5,
    };

    virtual void onReceive(UdpClientRequest &request, int event, UdpClientResponse &response) = 0;
};

} // namespace qel
