/*
 * Reads a header map for the request and the response, which both keep their headers in one,
 * without changing it.
 */
#include "httpclientheaders.h"

#include "qel/lookup.h"
#include "qel/string.h"

namespace qel {

namespace HttpClientHeaders {

std::string toString(const Map &headers)
{
    std::string text = "headers: {";
    bool first = true;
    for (const auto &[name, value] : headers) {
        // The separator goes before every entry but the first, so A=1 and B=2 give headers:
        // {"A":"1", "B":"2"} and an empty map gives headers: {}.
        if (!first)
            text += ", ";
        first = false;
        text += "\"" + name + "\":\"" + value + "\"";
    }
    return text + "}";
}

std::vector<std::string> names(const Map &headers)
{
    std::vector<std::string> result;
    result.reserve(headers.size());
    for (const auto &entry : headers)
        result.push_back(entry.first);
    return result;
}

std::string value(const Map &headers, const char *name)
{
    return valueOr(headers, String::orEmpty(name));
}

} // namespace HttpClientHeaders

} // namespace qel
