#pragma once

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The address of one network service: scheme, host and port.
class Url : public qel::Object
{
public:
    Url() = default;
    Url(const Url &other) = default;
    explicit Url(const char *text);
    explicit Url(const std::string &text);
    Url &operator=(const Url &other) = default;
    ~Url() override = default;

    // url="http://upsbox:4470",host="upsbox",port=4470,ssl=0
    std::string toString() const override;
    virtual Url &copy(const Url &other);
    virtual Url &copy(const char *text);
    virtual Url &copy(const std::string &text);
    virtual void clear();
    // "http://" or "https://", the host, and ":port" unless the port is 80 or 0; "" for an empty
    // host.
    virtual std::string toUrlString() const;
    virtual void assign(const Url &other);
    // Reads [scheme://]host[:port][path] in lower case. The host ends at ':', '/', '?' or '#';
    // a bracketed IPv6 literal is one host. A port that is not a number from 1 to 65535, or no
    // port, gives 80. A null or empty text, or a scheme alone, leaves localhost:4470.
    virtual void parse(const char *text);
    virtual void parse(const std::string &text);

    bool ssl = false;
    std::string host = "localhost";
    std::uint32_t port = 4470;
};

} // namespace kestravon
