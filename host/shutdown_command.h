// `tavolen shutdown [--workdir DIR] [--clear]`: the administrator's side of the shutdown of all
// workstations. Without --clear it asks every frame started from the working folder to leave,
// exactly as the frame's Ctrl+Alt+0 does (the marker VOAR.SYS); with --clear it removes the
// marker afterwards so the application can be started again. The marker itself is
// main/exit_routine.h; this file only parses and reports.
#pragma once

#include <iosfwd>

namespace CLI {
class App;
}

namespace host {

// Registers the `shutdown` subcommand on `app`. Its callback writes one line to `out` on
// success and a one-line error to `err`, ending a failed run with CLI::RuntimeError(1).
void addShutdownCommand(CLI::App& app, std::ostream& out, std::ostream& err);

}  // namespace host
