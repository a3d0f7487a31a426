// Prints the installation directory that a program in this file's place finds, so that a test
// can run copies of it from folders of its choosing.

#include "model/installdir.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", kestravon::getInstallDir().c_str());
    return 0;
}
