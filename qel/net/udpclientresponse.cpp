/*
 * Sends answers as datagrams through a connection that the response only points to. The text
 * overloads work out a length and end in the send that takes raw bytes, where the checks are made
 * and failures become exceptions.
 */
#include "udpclientresponse.h"

#include "qel/exception.h"
#include "qel/system.h"

#include <cerrno>

#include <cstring>

namespace qel {

UdpClientResponse::UdpClientResponse() = default;

UdpClientResponse::UdpClientResponse(const UdpClientResponse &other)
    : Object(other)
    , m_connection(other.m_connection)
    , m_request(other.m_request)
{ }

UdpClientResponse::UdpClientResponse(const Connection *connection, const UdpClientRequest &request)
    : m_connection(connection)
    , m_request(request)
{ }

UdpClientResponse &UdpClientResponse::operator=(const UdpClientResponse &other)
{
    return copy(other);
}

UdpClientResponse::~UdpClientResponse() = default;

UdpClientResponse &UdpClientResponse::copy(const UdpClientResponse &other)
{
    // Only the pointer is copied, so the Connection must outlive this response and its copies; the
    // request's bytes are duplicated.
    m_connection = other.m_connection;
    m_request.copy(other.m_request);
    return *this;
}

void UdpClientResponse::clear()
{
    m_connection = nullptr;
    m_request.clear();
}

void UdpClientResponse::send(const char *text)
{
    // Null text becomes length 0, which sends nothing but still needs a connection.
    send(text, text ? static_cast<int>(std::strlen(text)) : 0);
}

void UdpClientResponse::send(const std::string &text)
{
    send(text.c_str());
}

void UdpClientResponse::send(const void *data, int length)
{
    // Checked before the length, so even an empty send throws after clear().
    if (!m_connection || m_connection->socket < 0)
        throw NullPointerException("Connection is NULL.", ErrorCode::NullPointer);
    if (length <= 0)
        return;
    if (!data)
        throw InvalidArgumentException("Data is NULL.", ErrorCode::InvalidArgument);
    if (::sendto(m_connection->socket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr *>(&m_connection->address),
                 m_connection->addressLength)
        < 0)
        throw IOException("Error sending datagram: " + System::errorText(errno), ErrorCode::IO);
}

} // namespace qel
