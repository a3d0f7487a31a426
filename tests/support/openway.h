#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// A test's folders lie in folders of root's that no one else may enter (a temporary folder, a
// checkout in one), as a real installation never does. In the caller's mount namespace (one of
// its own, with private mounts), each such folder on the way to the paths shows the account
// only the entries that lead there; the entries are those of the file system, with their own
// modes. Returns the step that failed (errno tells why), or an empty text.
std::string openTheWay(std::vector<std::string> paths, uid_t uid, gid_t gid);

// The folder that holds the path ("/" for a path in the root).
std::string parentOf(const std::string &path);

} // namespace testsupport
