#pragma once

class QProcess;

namespace testsupport {

// Ends a peer process a test started (a broker, a mail server): SIGTERM, and SIGKILL when it
// has not ended within 5 s. Nothing for a process that does not run.
void stopProcess(QProcess &process);

} // namespace testsupport
