#include "restrequest.h"

#include "qel/application.h"

#include <cstring>

namespace kestravon {

bool RestRequest::changes() const
{
    return std::strcmp(method, "GET") != 0;
}

const std::vector<RestRequest> &restRequests()
{
#define KES_REST_REQUEST_ROW(constant, operation, method, path, success, scope)                    \
    { RestRequest::constant, operation, method, path, success, RestRequest::scope },
    static const std::vector<RestRequest> table = { KES_REST_REQUESTS(KES_REST_REQUEST_ROW) };
#undef KES_REST_REQUEST_ROW
    return table;
}

const RestRequest &restRequest(RestRequest::Id id)
{
    return restRequests()[static_cast<size_t>(id)];
}

} // namespace kestravon
