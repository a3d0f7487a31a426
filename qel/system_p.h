#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qel {

class ProcessHandle;

namespace detail {

// NAME=value lines as os-release(5) and logind's state files write them: values may be quoted,
// "#" starts a comment line.
std::map<std::string, std::string> parseKeyValues(const std::string &text);
// The whole file, or "" when it cannot be read.
std::string readTextFile(const std::string &path);
// Starts the words as a program found on PATH, without a shell, in a process group of its own
// when ownGroup is set. Returns 0 or the errno of the failure.
int spawnProgram(const std::vector<std::string> &words, pid_t &pid, bool ownGroup);
// Ends a child that is still running: SIGTERM (to its group when group is set), SIGKILL when it
// has not ended after graceMs, and collects it. Returns its exit code.
int endProcess(const ProcessHandle &process, unsigned graceMs, bool group);
// A process descriptor of the child, -1 where the kernel gives none.
int openPidfd(pid_t pid);

} // namespace detail
} // namespace qel
