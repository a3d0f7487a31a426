#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace testsupport {

// Where a test starts a service program of the suite to run (no arguments): through
// kestravon_unit_sandbox, fenced in as its systemd unit fences it, when the tests run under it
// (KESTRAVON_TEST_SANDBOX names that program for the test runs that check the units'
// features), else the program itself. Changes both in place.
void throughUnitSandbox(QString &program, QStringList &arguments);

// Where a client service that the unit sandbox runs under the clients' account logs, given the
// run folder it was started with: its unit's logs folder, which the sandbox makes in that run
// folder. Empty when the tests do not run under the sandbox.
std::string sandboxLogFolder(const std::string &runFolder);

} // namespace testsupport
