// zephrun: publishes the state of the UPS units to an MQTT broker for a mobile application and
// carries out the commands the application sends back.
#include "cloudservice.h"

#include "service/serviceshell.h"

int main(int argc, char *argv[])
{
    return kestravon::serviceMain<kestravon::CloudService>(kestravon::ServiceProgram::Zephrun, argc,
                                                           argv);
}
