#pragma once

#include <map>
#include <string>

namespace qel {
namespace detail {

// NAME=value lines as os-release(5) and logind's state files write them: values may be quoted,
// "#" starts a comment line.
std::map<std::string, std::string> parseKeyValues(const std::string &text);
// The whole file, or "" when it cannot be read.
std::string readTextFile(const std::string &path);

} // namespace detail
} // namespace qel
