// The network service program: runs in the foreground until SIGTERM or SIGINT, or installs and
// removes its systemd unit.
#include "corvane/kesservice.h"

#include "service/serviceshell.h"

int main(int argc, char *argv[])
{
    return kestravon::serviceMain<kestravon::KesService>(kestravon::ServiceProgram::Corvane, argc,
                                                         argv);
}
