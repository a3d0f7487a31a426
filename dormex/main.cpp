// dormex: shuts the computer down when a UPS unit's shutdown countdown has run out.
#include "shutservice.h"

#include "service/serviceshell.h"

int main(int argc, char *argv[])
{
    return kestravon::serviceMain<kestravon::ShutService>(kestravon::ServiceProgram::Dormex, argc,
                                                          argv);
}
