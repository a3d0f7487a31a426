/*
 * Picks a member function for an HTTP request by method and path and runs it. onEvent asks
 * findHandler, which cuts the path into pieces once and tries the routes in table order; the first
 * fit wins, and its named pieces reach the handler in parts. Without a fit defaultHandler answers,
 * and an exception from a handler ends in handlerFailed. m_routes and m_patternPieces are read by
 * the same index, so addHandler and removeAllHandlers must change both together.
 */
#include "restserver.h"

#include "qel/exception.h"
#include "qel/jsondocument.h"
#include "qel/logger.h"
#include "qel/string.h"

#include <algorithm>
#include <string_view>

namespace qel {

namespace {

std::vector<std::string> patternPieces(const std::string &pattern)
{
    return String::split(pattern, "/");
}

bool isAscii(const std::string &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The pieces of a path between "/", as String::split gives them: views into the path itself,
// or, for a path that is not plain ASCII (whose malformed bytes the split replaces), into the
// split's pieces, kept in kept.
std::vector<std::string_view> uriPieces(const std::string &uri, std::vector<std::string> &kept)
{
    std::vector<std::string_view> pieces;
    // A path with a NUL byte is also left to String::split, so that it is cut by the function that
    // cut the patterns.
    if (!isAscii(uri) || uri.find('\0') != std::string::npos) {
        kept = String::split(uri, "/");
        pieces.assign(kept.begin(), kept.end());
        return pieces;
    }
    // An empty path has no pieces at all, whereas "/" has two empty ones.
    if (uri.empty())
        return pieces;
    pieces.reserve(8);
    const std::string_view text(uri);
    for (size_t start = 0;;) {
        const size_t end = text.find('/', start);
        // "/a/b" gives "", "a" and "b". For the last piece end is npos, and substr cuts the
        // oversized count at the end of the text.
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return pieces;
        start = end + 1;
    }
}

// Pieces between "/" compare exactly; a pattern piece "{name}" takes any piece into
// parts[name]. An empty pattern (no pieces) is left to the caller: it takes every path.
bool matchPieces(const std::vector<std::string> &pattern, const std::vector<std::string_view> &uri,
                 RestNamedParts &parts)
{
    // Drops what an earlier route's failed attempt stored: "/{id}/x" tried on "/7/y" sets id to 7
    // before its last piece fails.
    parts.clear();
    if (pattern.size() != uri.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const std::string &piece = pattern[i];
        if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}')
            parts[piece.substr(1, piece.size() - 2)] = std::string(uri[i]);
        else if (piece != uri[i])
            return false;
    }
    return true;
}

} // namespace

RestServer::RestServer() = default;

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
    const RestHandler handler = findHandler(request.getMethod(), request.getUri(), parts);
    if (!handler) {
        // This call is outside the try, so an exception from it goes to the caller of onEvent and
        // not to handlerFailed.
        defaultHandler(request, parts, response);
        return;
    }
    try {
        (this->*handler)(request, parts, response);
    } catch (...) {
        handlerFailed(request, response, currentExceptionText());
    }
}

void RestServer::handlerFailed(HttpServerRequest &request, HttpServerResponse &response,
                               const std::string &what)
{
    Logger::get(getLoggerName())
        ->error("RestServer: <onEvent> Error: "
                + HttpServerRequest::methodToText(request.getMethod()) + " " + request.getUri()
                + ": " + what);
    if (response.hasWritten())
        return;
    JsonObject body;
    body.insert("error", JsonValue("Request failed: " + what));
    response.send(JsonDocument(body).toJson(false), 500, "application/json");
}

RestHandler RestServer::findHandler(int method, const std::string &uri, RestNamedParts &parts)
{
    // The path is split once, the patterns were at their registration.
    std::vector<std::string> kept;
    const std::vector<std::string_view> pieces = uriPieces(uri, kept);
    for (size_t i = 0; i < m_routes.size(); ++i) {
        const RestServerHandlerData &route = m_routes[i];
        // A route with a null handler is passed over, so a later route may still take the request.
        if ((route.method != method && route.method != 0) || !route.handler)
            continue;
        // This takes every path, so the routes behind it are reached only by methods it does not
        // accept.
        if (route.uriPattern.empty()) {
            parts.clear();
            return route.handler;
        }
        if (matchPieces(m_patternPieces[i], pieces, parts))
            return route.handler;
    }
    return nullptr;
}

void RestServer::defaultHandler(HttpServerRequest &, RestNamedParts &, HttpServerResponse &response)
{
    response.serveHttp();
}

bool RestServer::matchUri(const std::string &uriPattern, const std::string &uri,
                          RestNamedParts &parts)
{
    if (uriPattern.empty()) {
        parts.clear();
        return true;
    }
    // The views may point into kept, so it has to outlive the matching.
    std::vector<std::string> kept;
    return matchPieces(patternPieces(uriPattern), uriPieces(uri, kept), parts);
}

void RestServer::addHandler(int method, const char *uriPattern, RestHandler handler)
{
    const std::string pattern = uriPattern ? uriPattern : "";
    for (auto route = m_routes.begin(); route != m_routes.end(); ++route) {
        // A new route for one method also displaces a method 0 route of its pattern. The reverse
        // does not hold: adding method 0 leaves a route for a single method in place, ahead of the
        // new one.
        if (route->uriPattern == pattern && (route->method == method || route->method == 0)) {
            // The index is computed from route, so this must come before m_routes.erase, which
            // invalidates the iterator.
            m_patternPieces.erase(m_patternPieces.begin() + (route - m_routes.begin()));
            m_routes.erase(route);
            break;
        }
    }
    m_routes.emplace_back(method, pattern.c_str(), handler);
    m_patternPieces.push_back(patternPieces(pattern));
}

void RestServer::addHandler(int method, const std::string &uriPattern, RestHandler handler)
{
    addHandler(method, uriPattern.c_str(), handler);
}

void RestServer::removeAllHandlers()
{
    m_routes.clear();
    m_patternPieces.clear();
}

} // namespace qel
