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
// server's. Behind a reverse proxy the page comes from the proxy's origin, which the settings
// name as a public origin: its host is a name of the server too. The unspecified addresses
// (0.0.0.0, ::) are never a name of the server.
class ServerNames : public qel::Object
{
public:
    explicit ServerNames(const qel::HttpServer &server);
    ~ServerNames() override;

    // Names separated by commas or white space, compared without regard to case; set before
    // the server starts.
    virtual void setExtraNames(const std::string &names);
    virtual std::vector<std::string> extraNames() const;
    // Origins ("https://ups.example.lan", "http://10.0.0.5:8080") separated by commas or white
    // space, compared without regard to case and with the scheme's port written or not; set
    // before the server starts. False, with the first text that is none in *wrong, for an
    // entry that is no origin (scheme, host, optional port, nothing else): none is taken then.
    virtual bool setPublicOrigins(const std::string &origins, std::string *wrong = nullptr);
    virtual std::vector<std::string> publicOrigins() const;

    // host: a name or a numeric address, an IPv6 one with or without brackets; no port.
    virtual bool isOwn(const std::string &host) const;
    // The value of a Host header: a host, then ":" and a port or nothing. A request without
    // one names no other server and passes.
    virtual bool isOwnHostHeader(const std::string &value) const;
    // A Host header of a loopback name or address as clients write it ("127.0.0.1",
    // "localhost", "[::1]", with or without a port): own on every server, known without a
    // look-up or a copy. False says nothing: isOwnHostHeader decides.
    static bool isLoopbackHostHeader(std::string_view value);
    // "http://host:port" (or https for a secure server) with this server's port, or one of
    // the public origins; a trailing "/" allowed.
    virtual bool isOwnOrigin(const std::string &origin) const;

private:
    const qel::HttpServer &m_server;
    std::vector<std::string> m_extraNames;
    std::vector<std::string> m_publicOrigins; // "scheme://host:port", as origin() writes them
    std::vector<std::string> m_publicHosts;
};

} // namespace kestravon
