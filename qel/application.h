#pragma once

class QCoreApplication;

namespace qel {

// The process's Qt application object. Each program's main() makes its own; an entry point of
// a library that needs one (a database driver, a script engine, an event loop) calls this first,
// so that a host without one still works. It creates an object without arguments only when the
// process has none, and never deletes it: the host may keep using it until the process ends.
QCoreApplication *ensureApplication();

} // namespace qel
