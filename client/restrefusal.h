#pragma once

#include "qel/exception.h"

namespace kestravon {

// A request the service answered with a status other than the one its route succeeds with:
// still an IOException (-320) "HTTP Error <status>" for every caller, with the status kept, so
// the client can tell a refused change (4xx) from a service that failed (5xx).
class RestRefusal : public qel::IOException
{
public:
    explicit RestRefusal(int status);

    int status() const { return m_status; }
    // 400 to 499: sending the same request again gets the same answer.
    bool isRefusedRequest() const;

private:
    int m_status;
};

} // namespace kestravon
