// `tavolen backup`: see backup_command.h. It must not make the backup itself or decide what is
// recorded: that is exit_routine::backupCommand with backup::COPIADESEGURANCA, as in the frame.
// It only reads back what was recorded, because a scheduled job that is told "made" for a
// backup the reminder does not know of keeps asking people for backups that exist.
#include "host/backup_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/workdir.h"
#include "main/exit_routine.h"
#include "platform/calendar.h"
#include "support/backup/backup.h"

namespace host {

namespace {

struct BackupOptions {
    std::string workdir;  // the working folder holding tavolen.cfg; "" keeps ours
    int company = 1;      // the company whose backup day is recorded and whose name it bears
};

}  // namespace

void addBackupCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<BackupOptions>();
    CLI::App* command = app.add_subcommand(
        "backup",
        "make a checked backup of the database and the data files, as the menu's backup does "
        "(docs/backup.md)");
    command->add_option("--workdir", options->workdir,
                        "the working folder holding tavolen.cfg (default: the current folder)");
    command->add_option("--company", options->company, "the company id (default 1)")
        ->check(CLI::Range(0, 999999));
    command->callback([options, &out, &err] {
        if (std::string error; !enterWorkdir(options->workdir, &error)) {
            err << "tavolen backup: " << error << '\n';
            throw CLI::RuntimeError(1);
        }
        namespace calendar = platform::calendar;
        const calendar::DayNumber started = calendar::clock().today();
        if (!exit_routine::backupCommand(options->company, &backup::COPIADESEGURANCA)) {
            throw CLI::RuntimeError(1);  // the backup has said why
        }
        const std::string name = exit_routine::backupName(options->company);
        out << "Backup " << name << " made.\n";
        // The day is recorded by the exit routine, which cannot tell a failed write: read it
        // back. A day between the start and now is this backup's (the run may cross midnight).
        const std::optional<calendar::DayNumber> recorded =
            exit_routine::lastBackupDay(options->company);
        if (!recorded || *recorded < started || *recorded > calendar::clock().today()) {
            out.flush();
            err << "tavolen backup: the backup " << name << " was made, but its day could not be "
                << "recorded in " << exit_routine::kConfigFile << " (["
                << exit_routine::kBackupDateSection << "] "
                << exit_routine::backupDateKey(options->company)
                << "): the backup reminder does not know of it\n";
            throw CLI::RuntimeError(1);
        }
    });
}

}  // namespace host
