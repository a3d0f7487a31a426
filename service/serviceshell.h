#pragma once

#include "serviceinfo.h"
#include "serviceobject.h"

#include <QCoreApplication>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestravon {

// Everything of a service program around its hosted object: the command line, the systemd unit
// ("install", "uninstall"), the single-instance locks (one of the installation, one of the
// machine) and the foreground run that ends on SIGTERM
// or SIGINT. Diagnostics go to the standard error stream (the journal under systemd).
//
// Environment, for tests and unusual systems: KESTRAVON_UNIT_DIR (default /etc/systemd/system),
// KESTRAVON_SYSTEMCTL (default "systemctl", split like a shell command line),
// KESTRAVON_UNIT_CHECK_MS (default 3000: how long install watches the started unit) and
// KESTRAVON_RUN_DIR (default /run; the machine's lock lives in its folder "kestravon", the
// installation's in the installation directory). The installing
// shell's KESTRAVON_REGISTRY_DIR and KESTRAVON_RUN_DIR are written into the unit.
class ServiceShell
{
public:
    using Factory = std::function<std::unique_ptr<ServiceObject>()>;
    // For a network service: where its socket unit listens, as ListenStream= takes it
    // ("127.0.0.1:4470", "[::1]:4470").
    using ListenStream = std::function<std::string()>;

    ServiceShell(const ServiceInfo &info, Factory factory, ListenStream listenStream = {});

    // The program's exit code: 0 done, 1 failed (a message went to stderr), 2 bad command line.
    int main(int argc, char *argv[]);

    // Writes the unit file, reloads systemd, enables and starts the unit and, a few seconds
    // later, tells its state (1 unless it is active). Where systemd does not run, or refuses
    // the unit, nothing stays behind.
    int install();
    // Disables and stops the unit, removes its file (whatever systemctl says) and reloads
    // systemd.
    int uninstall();
    // Takes the locks, starts the hosted object and stops it at the first SIGTERM or SIGINT.
    int run();

    const ServiceInfo &info() const { return m_info; }
    std::string unitFilePath() const;
    // The unit that runs the program at this path: restarted after a failure, with the
    // hardening of its kind and the carried environment.
    std::string unitFileText(const std::string &executable) const;
    // A network service's socket unit, beside its service unit: systemd holds the port from
    // boot on, before any user session, and across the service's restarts, and hands it to the
    // service (sd_listen_fds), so no other account can take it in between.
    std::string socketUnitFilePath() const;
    std::string socketUnitText(const std::string &listenStream) const;
    // A folder in /tmp or /var/tmp: a unit whose installation or carried folders lie there gets
    // no private /tmp, which would hide them from the service.
    static bool isUnderTmp(const std::string &path);

private:
    // The variables of the installing shell that the unit sets, those that are set.
    static std::vector<std::pair<std::string, std::string>> carriedEnvironment();
    // False, with a message, when it cannot run or fails; output: its standard output, and no
    // message for a failure.
    bool systemctl(const std::string &arguments, std::string *output = nullptr) const;
    void removeUnit(const std::string &path) const;
    // A client's account made where it is missing, and what its unit opens to it handed over:
    // its lock, its machine lock folder where the run folder is given, the secrets it reads.
    bool handOverToAccount() const;
    std::string unitName() const;
    std::string socketUnitName() const;

    ServiceInfo m_info;
    Factory m_factory;
    ListenStream m_listenStream;
};

// The whole main() of a service program hosting a T: its own application object, then the shell.
template<class T>
int serviceMain(ServiceProgram program, int argc, char *argv[],
                ServiceShell::ListenStream listenStream = {})
{
    // With TZ unset the C library looks at /etc/localtime again for every local time it makes;
    // named, the zone is read once, before any thread runs (a new zone takes a restart).
    ::setenv("TZ", ":/etc/localtime", 0);
    QCoreApplication application(argc, argv);
    return ServiceShell(serviceInfo(program), [] { return std::make_unique<T>(); },
                        std::move(listenStream))
        .main(argc, argv);
}

} // namespace kestravon
