/*
 * Looks up the client account's group and gives it an open descriptor with mode 0640.
 */
#include "clientreadable.h"

#include "service/serviceinfo.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kestravon {

bool ClientReadable::share(int fd)
{
    if (::geteuid() != 0)
        return false;
    std::vector<char> buffer(16384);
    group entry {};
    group *found = nullptr;
    if (::getgrnam_r(clientAccount(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    // A uid of -1 keeps the owner; the group is set before its read bit.
    return ::fchown(fd, static_cast<uid_t>(-1), found->gr_gid) == 0 && ::fchmod(fd, 0640) == 0;
}

} // namespace kestravon
