/*
 * Serialises the response's JSON document as text; the status stays out.
 */
#include "httpjsonresponse.h"

namespace qel {

HttpJsonResponse::HttpJsonResponse() = default;
HttpJsonResponse::~HttpJsonResponse() = default;

std::string HttpJsonResponse::toString() const
{
    return document.toJson(false);
}

} // namespace qel
