#pragma once

#include "qel/object.h"

#include <string>

namespace qel {

// One received datagram: its own copy of the bytes.
class UdpClientRequest : public Object
{
public:
    UdpClientRequest();
    UdpClientRequest(const UdpClientRequest &other);
    UdpClientRequest(const void *data, int size);
    UdpClientRequest &operator=(const UdpClientRequest &other);
    ~UdpClientRequest() override;

    virtual UdpClientRequest &copy(const UdpClientRequest &other);
    virtual void clear();
    virtual std::string getData() const;
    virtual int getSize() const;
    // Copies at most bufferSize bytes; returns the count copied.
    virtual int getData(void *buffer, unsigned bufferSize) const;

    std::string toString() const override;

private:
    std::string m_data;
};

} // namespace qel
