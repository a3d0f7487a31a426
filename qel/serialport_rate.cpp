// Rates outside the termios speed table go through termios2 with BOTHER. The kernel header that
// declares it clashes with <termios.h>, hence this separate source.
#include "serialport_p.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace qel::serialport_p {

int setCustomRate(int fd, int baudrate)
{
    termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = static_cast<speed_t>(baudrate);
    t.c_ispeed = static_cast<speed_t>(baudrate);
    if (ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    return 0;
}

int getRates(int fd, int &output, int &input)
{
    termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    output = static_cast<int>(t.c_ospeed);
    input = static_cast<int>(t.c_ispeed);
    return 0;
}

} // namespace qel::serialport_p
