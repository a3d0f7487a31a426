#pragma once

#include "qel/object.h"

namespace qel {

class HttpServerRequest;
class HttpServerResponse;

// Receives the events of an HTTP server.
class HttpServerHandler : public Object
{
public:
    // The event codes onEvent receives. The web server reports requests only; the other codes
    // keep their numbers for handlers written against the full set.
    enum Event {
        EventOther = 0,
        EventAccept = 1,
        EventConnect = 2,
        EventReceive = 3,
        EventSend = 4,
        EventClose = 5,
        EventTimer = 6,
        EventRequest = 100,
        EventReply = 101,
        EventChunk = 102,
        EventSsiCall = 105,
        EventSsiCallContext = 106,
    };

    virtual void onEvent(HttpServerRequest &request, int event, HttpServerResponse &response) = 0;
};

} // namespace qel
