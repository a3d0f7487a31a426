// Runs the monitoring agent of a library file, through the loader the network service uses,
// until it is killed: the crash test kills it in the middle of its ticks. The fake device
// library of the installation lists one unit.
//
//   telvo_agent_runner <libtelvo.so> <fake libdevice.so> <device id>

#include "agenttest.h"

#include "bindings/libtelvo.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    FakeLibrary fake(argv[2]);
    fake.setDevice(agenttest::unit(argv[3]));
    kestravon::LibTelvo telvo;
    telvo.load(argv[1]);
    telvo.start();
    std::printf("started\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
