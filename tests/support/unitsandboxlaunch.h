#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// Where a test starts a service program of the suite to run (no arguments): through
// kestravon_unit_sandbox, fenced in as its systemd unit fences it, when the tests run under it
// (KESTRAVON_TEST_SANDBOX names that program for the test runs that check the units'
// features), else the program itself. Changes both in place.
void throughUnitSandbox(QString &program, QStringList &arguments);

} // namespace testsupport
