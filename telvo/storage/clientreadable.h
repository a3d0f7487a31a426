#pragma once

namespace kestravon {

// The files of the network service that the account of the suite's client services reads: the
// database and the key of the mail passwords, which the mail service reads. Made by root, they
// are readable by that account's group where it exists, never by others and written by root
// alone; any other owner makes them readable by their owner only.
class ClientReadable
{
public:
    // Gives the open file, made readable by its owner only, to the group as well; false, the file
    // unchanged, where there is no such group or this process is not root.
    static bool share(int fd);
};

} // namespace kestravon
