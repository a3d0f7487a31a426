#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qel {
namespace detail {

// NAME=value lines as os-release(5) and logind's state files write them: values may be quoted,
// "#" starts a comment line.
std::map<std::string, std::string> parseKeyValues(const std::string &text);
// The whole file, or "" when it cannot be read.
std::string readTextFile(const std::string &path);
// Starts the words as a program found on PATH, without a shell. Returns 0 or the errno of the
// failure.
int spawnProgram(const std::vector<std::string> &words, pid_t &pid);
// A process descriptor of the child, -1 where the kernel gives none.
int openPidfd(pid_t pid);

} // namespace detail
} // namespace qel
