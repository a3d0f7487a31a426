#pragma once

#include <map>
#include <string>
#include <vector>

namespace qel {

// What the client's request and response share about their header maps.
namespace HttpClientHeaders {

using Map = std::map<std::string, std::string>;

// headers: {"<name>":"<value>", ...}, in map order; nothing escaped.
std::string toString(const Map &headers);
std::vector<std::string> names(const Map &headers);
// "" when absent; a null name is the empty one.
std::string value(const Map &headers, const char *name);

} // namespace HttpClientHeaders

} // namespace qel
