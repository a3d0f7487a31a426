// Runs the monitoring agent of a library file, through the loader the network service uses,
// until it is killed: the crash tests kill it in the middle of its ticks. The fake device
// library of the installation lists the units given, each as an id or as
// "id:opBattery:loBattery:noiseInput:charge:vInput[:switchOff]" (0 or 1 for the flags, an outage
// is without input voltage, "nan" for a charge not known; switchOff: the seconds the unit still
// counts down to a switch-off it was told before).
//
//   telvo_agent_runner <libtelvo.so> <fake libdevice.so> <unit>...

#include "agenttest.h"

#include "bindings/libtelvo.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace {

kestravon::Device listed(const std::string &text, int *switchOff)
{
    std::istringstream fields(text);
    std::string id;
    std::getline(fields, id, ':');
    kestravon::Device device = agenttest::unit(id.c_str());
    std::string field;
    for (int index = 0; std::getline(fields, field, ':'); ++index) {
        switch (index) {
        case 0:
            device.flags.opBattery = field == "1";
            device.flags.noVInput = field == "1";
            break;
        case 1:
            device.flags.loBattery = field == "1";
            break;
        case 2:
            device.flags.noiseInput = field == "1";
            break;
        case 3:
            device.vars.cBattery = std::strtof(field.c_str(), nullptr);
            break;
        case 4:
            device.vars.vInput = std::strtof(field.c_str(), nullptr);
            break;
        case 5:
            *switchOff = std::atoi(field.c_str());
            break;
        default:
            break;
        }
    }
    return device;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    FakeLibrary fake(argv[2]);
    for (int unit = 3; unit < argc; ++unit) {
        int switchOff = 0;
        const kestravon::Device device = listed(argv[unit], &switchOff);
        fake.setDevice(device);
        if (switchOff > 0)
            fake.startSwitchOff(device.id.c_str(), switchOff);
    }
    kestravon::LibTelvo telvo;
    telvo.load(argv[1]);
    telvo.start();
    std::printf("started\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
