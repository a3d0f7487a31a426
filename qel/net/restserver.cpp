#include "restserver.h"

#include "qel/application.h"

#include "qel/exception.h"
#include "qel/string.h"

namespace qel {

RestServer::RestServer()
{
    setServerName("QelRestServer/1.0");
}

RestServer::~RestServer()
{
    stop();
    removeAllHandlers();
}

void RestServer::onEvent(HttpServerRequest &request, int event, HttpServerResponse &response)
{
    if (event != EventRequest)
        return;
    RestNamedParts parts;
    try {
        const std::string uri = request.getUri();
        const int method = request.getMethod();
        RestHandler handler = findHandler(method, uri, parts);
        (this->*handler)(request, parts, response);
    } catch (...) {
        defaultHandler(request, parts, response);
    }
}

RestHandler RestServer::findHandler(int method, const std::string &uri, RestNamedParts &parts)
{
    for (const RestServerHandlerData &route : m_routes) {
        if ((route.method == method || route.method == 0) && route.handler
            && matchUri(route.uriPattern, uri, parts))
            return route.handler;
    }
    throw NotFoundException("Handler for method: " + HttpServerRequest::methodToText(method)
                                + " and URI: \"" + uri + "\" not found.",
                            ErrorCode::NotFound);
}

void RestServer::defaultHandler(HttpServerRequest &, RestNamedParts &, HttpServerResponse &response)
{
    try {
        response.serveHttp();
    } catch (...) { }
}

bool RestServer::matchUri(const std::string &uriPattern, const std::string &uri,
                          RestNamedParts &parts)
{
    parts.clear();
    if (uriPattern.empty())
        return true;
    const std::vector<std::string> patternPieces = String::split(uriPattern, "/");
    const std::vector<std::string> uriPieces = String::split(uri, "/");
    if (patternPieces.size() != uriPieces.size())
        return false;
    for (size_t i = 0; i < patternPieces.size(); ++i) {
        const std::string &piece = patternPieces[i];
        if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}')
            parts[piece.substr(1, piece.size() - 2)] = uriPieces[i];
        else if (piece != uriPieces[i])
            return false;
    }
    return true;
}

void RestServer::addHandler(int method, const char *uriPattern, RestHandler handler)
{
    const std::string pattern = uriPattern ? uriPattern : "";
    for (auto route = m_routes.begin(); route != m_routes.end(); ++route) {
        if (route->uriPattern == pattern && (route->method == method || route->method == 0)) {
            m_routes.erase(route);
            break;
        }
    }
    m_routes.emplace_back(method, pattern.c_str(), handler);
}

void RestServer::addHandler(int method, const std::string &uriPattern, RestHandler handler)
{
    addHandler(method, uriPattern.c_str(), handler);
}

void RestServer::removeAllHandlers()
{
    m_routes.clear();
}

} // namespace qel
