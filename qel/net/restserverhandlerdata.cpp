/*
 * Builds, copies and prints a single route entry, with assignment passed on to the virtual copy so
 * that an override of it takes part.
 */
#include "restserverhandlerdata.h"

#include "httpserverrequest.h"

namespace qel {

RestServerHandlerData::RestServerHandlerData() = default;

RestServerHandlerData::RestServerHandlerData(const RestServerHandlerData &other)
    : Object(other)
    , handler(other.handler)
    , method(other.method)
    , uriPattern(other.uriPattern)
{ }

// A null pattern is stored as the empty one, which RestServer matches with every path.
RestServerHandlerData::RestServerHandlerData(int method, const char *uriPattern,
                                             RestHandler handler)
    : handler(handler)
    , method(method)
    , uriPattern(uriPattern ? uriPattern : "")
{ }

RestServerHandlerData &RestServerHandlerData::operator=(const RestServerHandlerData &other)
{
    return copy(other);
}

RestServerHandlerData::~RestServerHandlerData() = default;

RestServerHandlerData &RestServerHandlerData::copy(const RestServerHandlerData &other)
{
    method = other.method;
    uriPattern = other.uriPattern;
    handler = other.handler;
    return *this;
}

std::string RestServerHandlerData::toString() const
{
    const std::string methodText = HttpServerRequest::methodToText(method);
    // A method code without a text is shown as "*", as in "* /{id}".
    return (methodText.empty() ? std::string("*") : methodText) + " " + uriPattern;
}

} // namespace qel
