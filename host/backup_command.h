// `tavolen backup [--workdir DIR] [--company N] [--keep N]`: the application's backup command
// from a terminal (or a scheduled job), exactly as the frame's "&Cópia de Segurança" runs it: the
// database settings of tavolen.cfg copied to backup.cfg, the archive made and checked
// (support/backup), the day recorded for the company's backup reminder (main/exit_routine.h).
// Messages go to the terminal; this file only parses and routes.
#pragma once

#include <iosfwd>

namespace CLI {
class App;
}

namespace host {

// Registers the `backup` subcommand on `app`. A failed backup ends the run with
// CLI::RuntimeError(1) after the backup's own message; a working folder that cannot be entered
// writes a one-line error to `err` first.
void addBackupCommand(CLI::App& app, std::ostream& out, std::ostream& err);

}  // namespace host
