/*
 * Keeps one datagram's bytes in a std::string, so zero bytes inside the data survive and the
 * sender's buffer is not needed once the constructor returns.
 */
#include "udpclientrequest.h"

#include <algorithm>
#include <cstring>

namespace qel {

UdpClientRequest::UdpClientRequest() = default;

UdpClientRequest::UdpClientRequest(const UdpClientRequest &other)
    : Object(other)
    , m_data(other.m_data)
{ }

UdpClientRequest::UdpClientRequest(const void *data, int size)
{
    // A null pointer or a size of 0 or less leaves the request empty; the cast below would turn a
    // negative size into a huge one.
    if (data && size > 0)
        m_data.assign(static_cast<const char *>(data), static_cast<size_t>(size));
}

UdpClientRequest &UdpClientRequest::operator=(const UdpClientRequest &other)
{
    return copy(other);
}

UdpClientRequest::~UdpClientRequest() = default;

UdpClientRequest &UdpClientRequest::copy(const UdpClientRequest &other)
{
    if (this != &other)
        m_data = other.m_data;
    return *this;
}

void UdpClientRequest::clear()
{
    m_data.clear();
}

std::string UdpClientRequest::getData() const
{
    return m_data;
}

int UdpClientRequest::getSize() const
{
    return static_cast<int>(m_data.size());
}

int UdpClientRequest::getData(void *buffer, unsigned bufferSize) const
{
    if (!buffer || bufferSize == 0 || m_data.empty())
        return 0;
    // With 10 bytes held and room for 4, only the first 4 are copied. No terminating zero is
    // added.
    const size_t count = std::min<size_t>(m_data.size(), bufferSize);
    std::memcpy(buffer, m_data.data(), count);
    return static_cast<int>(count);
}

std::string UdpClientRequest::toString() const
{
    return getData();
}

} // namespace qel
