#pragma once

#include "serviceinfo.h"
#include "serviceobject.h"

#include <functional>
#include <memory>
#include <string>

namespace kestravon {

// Everything of a service program around its hosted object: the command line, the systemd unit
// ("install", "uninstall"), the single-instance lock and the foreground run that ends on SIGTERM
// or SIGINT. Diagnostics go to the standard error stream (the journal under systemd).
//
// Environment, for tests and unusual systems: KESTRAVON_UNIT_DIR (default /etc/systemd/system),
// KESTRAVON_SYSTEMCTL (default "systemctl", split like a shell command line) and
// KESTRAVON_RUN_DIR (default /run; the lock lives in its folder "kestravon").
class ServiceShell
{
public:
    using Factory = std::function<std::unique_ptr<ServiceObject>()>;

    ServiceShell(const ServiceInfo &info, Factory factory);

    // The program's exit code: 0 done, 1 failed (a message went to stderr), 2 bad command line.
    int main(int argc, char *argv[]);

    // Writes the unit file, then reloads systemd and enables and starts the unit.
    int install();
    // Disables and stops the unit, removes its file and reloads systemd.
    int uninstall();
    // Takes the lock, starts the hosted object and stops it at the first SIGTERM or SIGINT.
    int run();

    const ServiceInfo &info() const { return m_info; }
    std::string unitFilePath() const;
    // The unit that runs the program at this path.
    std::string unitFileText(const std::string &executable) const;

private:
    bool systemctl(const std::string &arguments) const;
    std::string unitName() const;

    ServiceInfo m_info;
    Factory m_factory;
};

// The whole main() of a service program hosting a T.
template<class T> int serviceMain(ServiceProgram program, int argc, char *argv[])
{
    return ServiceShell(serviceInfo(program), [] { return std::make_unique<T>(); })
        .main(argc, argv);
}

} // namespace kestravon
