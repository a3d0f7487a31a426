// The network service program: runs in the foreground until SIGTERM or SIGINT, or installs and
// removes its systemd units.
#include "corvane/kesservice.h"

#include "bindings/libconfig.h"
#include "model/installdir.h"
#include "model/telvoconfig.h"
#include "qel/exception.h"
#include "qel/net/net.h"
#include "service/serviceshell.h"

namespace {

// Where the socket unit listens: the configured address and port ("0.0.0.0" for every IPv4
// address, as the service binds when run by hand); the defaults when telvo.cfg cannot be read.
std::string listenStream()
{
    kestravon::TelvoConfig config;
    try {
        kestravon::LibConfig library;
        library.load(kestravon::getInstallDir() + "libconfig.so");
        library.openTelvoConfig();
        library.getTelvoConfig(&config);
        library.closeTelvoConfig();
    } catch (const qel::Exception &) {
        config = kestravon::TelvoConfig();
    }
    const std::string &address = config.server.listenAddress;
    return qel::Net::endpointText(address.empty() ? "0.0.0.0" : address,
                                  static_cast<int>(config.server.tcpPort));
}

} // namespace

int main(int argc, char *argv[])
{
    return kestravon::serviceMain<kestravon::KesService>(kestravon::ServiceProgram::Corvane, argc,
                                                         argv, listenStream);
}
