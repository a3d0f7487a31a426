// pellium: mails the users of each UPS unit what happens to it.
#include "notifyservice.h"

#include "service/serviceshell.h"

int main(int argc, char *argv[])
{
    return kestravon::serviceMain<kestravon::NotifyService>(kestravon::ServiceProgram::Pellium,
                                                            argc, argv);
}
