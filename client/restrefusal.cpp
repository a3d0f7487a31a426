/*
 * Keeps the HTTP status beside the error text: 404 counts as a refused request, 503 does not.
 */
#include "restrefusal.h"

#include <string>

namespace kestravon {

RestRefusal::RestRefusal(int status)
    : qel::IOException("HTTP Error " + std::to_string(status), qel::ErrorCode::IO)
    , m_status(status)
{ }

bool RestRefusal::isRefusedRequest() const
{
    return m_status >= 400 && m_status < 500;
}

} // namespace kestravon
