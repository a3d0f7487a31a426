#pragma once

#include "httpserver.h"
#include "restserverhandlerdata.h"

#include <string>
#include <type_traits>
#include <vector>

namespace qel {

// The HTTP server with an ordered table of routes. A request goes to the handler of the first
// route whose method and path pattern fit; a request no route takes is answered by the static
// file server. A handler that throws is a fault of the server: its request gets a 500 with a
// JSON error (handlerFailed), never a file.
class RestServer : public HttpServer
{
public:
    RestServer();
    // Stops the server before the routes go away.
    ~RestServer() override;

    void onEvent(HttpServerRequest &request, int event, HttpServerResponse &response) override;

    // The handler of the first fitting route; a null handler when none fits.
    virtual RestHandler findHandler(int method, const std::string &uri, RestNamedParts &parts);
    virtual void defaultHandler(HttpServerRequest &request, RestNamedParts &parts,
                                HttpServerResponse &response);
    // Pieces between "/" compare exactly; a piece "{name}" takes any piece into parts[name].
    virtual bool matchUri(const std::string &uriPattern, const std::string &uri,
                          RestNamedParts &parts);
    // Replaces the first route of the same pattern whose method is the same or 0; the new
    // route goes to the end. Routes are registered while the server is stopped.
    virtual void addHandler(int method, const char *uriPattern, RestHandler handler);
    virtual void addHandler(int method, const std::string &uriPattern, RestHandler handler);
    virtual void removeAllHandlers();

    // Registration of a derived server's own member operations.
    template<class Server>
    void addHandler(int method, const char *uriPattern,
                    void (Server::*handler)(HttpServerRequest &, RestNamedParts &,
                                            HttpServerResponse &))
    {
        static_assert(std::is_base_of<RestServer, Server>::value, "not a RestServer");
        addHandler(method, uriPattern, static_cast<RestHandler>(handler));
    }
    template<class Server>
    void addHandler(int method, const std::string &uriPattern,
                    void (Server::*handler)(HttpServerRequest &, RestNamedParts &,
                                            HttpServerResponse &))
    {
        addHandler(method, uriPattern.c_str(), handler);
    }

    const std::vector<RestServerHandlerData> &getHandlers() const { return m_routes; }

protected:
    // A route's handler let an exception out (what: its text): one ERROR line on the server's
    // logger, and, unless its reply had begun, a 500 whose body is {"error": "..."}. A reply
    // that had begun is cut short (its connection closes).
    virtual void handlerFailed(HttpServerRequest &request, HttpServerResponse &response,
                               const std::string &what);

private:
    std::vector<RestServerHandlerData> m_routes;
    // The pieces of each route's pattern, in the same order.
    std::vector<std::vector<std::string>> m_patternPieces;
};

} // namespace qel
