#pragma once

#include "qel/object.h"

#include <string>
#include <string_view>
#include <vector>

namespace qel {
class HttpServer;
}

namespace kestravon {

// The names and addresses by which clients reach a server: the loopback names and addresses,
// this computer's host names and the addresses of its interfaces, the address the server
// listens on, and the extra names the settings add (for a name given in a proxy or in DNS).
// A request whose Host names anything else was meant for another server, or comes from a page
// of another site that had its name point here; a page of any other origin is not this
// server's. The unspecified addresses (0.0.0.0, ::) are never a name of the server.
class ServerNames : public qel::Object
{
public:
    explicit ServerNames(const qel::HttpServer &server);
    ~ServerNames() override;

    // Names separated by commas or white space, compared without regard to case; set before
    // the server starts.
    virtual void setExtraNames(const std::string &names);
    virtual std::vector<std::string> extraNames() const;

    // host: a name or a numeric address, an IPv6 one with or without brackets; no port.
    virtual bool isOwn(const std::string &host) const;
    // The value of a Host header: a host, then ":" and a port or nothing. A request without
    // one names no other server and passes.
    virtual bool isOwnHostHeader(const std::string &value) const;
    // A Host header of a loopback name or address as clients write it ("127.0.0.1",
    // "localhost", "[::1]", with or without a port): own on every server, known without a
    // look-up or a copy. False says nothing: isOwnHostHeader decides.
    static bool isLoopbackHostHeader(std::string_view value);
    // "http://host:port" (or https for a secure server) with this server's port; a trailing
    // "/" allowed.
    virtual bool isOwnOrigin(const std::string &origin) const;

private:
    const qel::HttpServer &m_server;
    std::vector<std::string> m_extraNames;
};

} // namespace kestravon
