#include "qel/filedescriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

using qel::FileDescriptor;

namespace {

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

int openNull()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

// Every way an owner lets go closes the descriptor once; one given up or moved away is left
// to its new owner.
TEST(FileDescriptor, ClosesWhatItOwnsOnce)
{
    const int a = openNull();
    {
        FileDescriptor first(a);
        EXPECT_TRUE(first);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.isValid());
        EXPECT_EQ(first.get(), -1);
        EXPECT_EQ(second.get(), a);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_EQ(third.get(), a);
        EXPECT_TRUE(isOpen(a));
    }
    EXPECT_FALSE(isOpen(a));

    const int b = openNull();
    const int c = openNull();
    FileDescriptor owner(b);
    owner.reset(c); // closes b, owns c
    EXPECT_FALSE(isOpen(b));
    owner.reset(c); // the same number again: still owned, not closed
    EXPECT_TRUE(isOpen(c));
    EXPECT_EQ(owner.release(), c);
    owner.reset();
    EXPECT_TRUE(isOpen(c));
    ::close(c);
    EXPECT_FALSE(FileDescriptor(-7).isValid());
}
