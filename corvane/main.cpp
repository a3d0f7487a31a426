// The network service program: runs in the foreground until SIGTERM or SIGINT, or installs and
// removes its systemd unit.
#include "corvane/kesservice.h"

#include "service/serviceshell.h"

#include <malloc.h>

int main(int argc, char *argv[])
{
    // Each thread that allocates would get a malloc arena of its own, up to eight per core,
    // and keep there what it freed; the web server's workers, which read side by side, share
    // a few instead.
    mallopt(M_ARENA_MAX, 4);
    return kestravon::serviceMain<kestravon::KesService>(kestravon::ServiceProgram::Corvane, argc,
                                                         argv);
}
