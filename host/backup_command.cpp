// `tavolen backup`: see backup_command.h. It must not make the backup itself or decide what is
// recorded: that is exit_routine::backupCommand with backup::COPIADESEGURANCA, as in the frame.
#include "host/backup_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>

#include "host/workdir.h"
#include "main/exit_routine.h"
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
        if (!exit_routine::backupCommand(options->company, &backup::COPIADESEGURANCA)) {
            throw CLI::RuntimeError(1);  // the backup has said why
        }
        out << "Backup " << exit_routine::backupName(options->company) << " made.\n";
    });
}

}  // namespace host
