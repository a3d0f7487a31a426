/*
 * Expands the request list into a table at compile time and finds a row by using its Id as the
 * index. That holds because the enum and the table expand the same list in the same order.
 */
#include "restrequest.h"

#include <cstring>
#include <type_traits>

namespace kestravon {

bool RestRequest::changes() const
{
    return std::strcmp(method, "GET") != 0;
}

namespace {

#define KES_REST_REQUEST_ROW(constant, operation, method, path, success, scope)                    \
    RestRequest { RestRequest::constant, operation, method, path, success, RestRequest::scope },
constexpr std::array<RestRequest, RestRequestCount> table
    = { { KES_REST_REQUESTS(KES_REST_REQUEST_ROW) } };
#undef KES_REST_REQUEST_ROW
static_assert(std::is_trivially_destructible<decltype(table)>::value,
              "read by poll threads up to the process's end");

} // namespace

const std::array<RestRequest, RestRequestCount> &restRequests()
{
    return table;
}

const RestRequest &restRequest(RestRequest::Id id)
{
    // The id must be one of the enum's constants: GetComputerList, the second, is 1 and reads
    // element 1.
    return restRequests()[static_cast<size_t>(id)];
}

} // namespace kestravon
