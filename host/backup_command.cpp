// `tavolen backup`: see backup_command.h. It must not make the backup itself or decide what is
// recorded: that is exit_routine::backupCommand with backup::COPIADESEGURANCA, as in the frame.
// It only reads back what was recorded, because a scheduled job that is told "made" for a
// backup the reminder does not know of keeps asking people for backups that exist.
#include "host/backup_command.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <vector>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/command_line.h"
#include "host/workdir.h"
#include "main/exit_routine.h"
#include "platform/calendar.h"
#include "support/backup/backup.h"

namespace host {

namespace {

struct BackupOptions {
    std::string workdir;  // the working folder holding tavolen.cfg; "" keeps ours
    int company = 1;      // the company whose backup day is recorded and whose name it bears
    int keep = 0;         // --keep: archives of the company kept after this one; 0 keeps all
};

// Whether `file` is an archive the backup named `name` made: "<name>-YYYYMMDD-HHMMSS.tar".
// Nothing else in the folder (a copy someone renamed, a .partial, another company's) is ever
// removed by the retention.
bool madeArchive(const std::string& file, const std::string& name) {
    const std::string tail = "-YYYYMMDD-HHMMSS.tar";
    if (file.size() != name.size() + tail.size() || file.compare(0, name.size(), name) != 0) {
        return false;
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = file[name.size() + i];
        const bool digit = tail[i] == 'Y' || tail[i] == 'M' || tail[i] == 'D' ||
                           tail[i] == 'H' || tail[i] == 'S';
        if (digit ? !(c >= '0' && c <= '9') : c != tail[i]) {
            return false;
        }
    }
    return true;
}

// Removes the oldest archives named for `name` in `folder` beyond the newest `keep` (their
// names sort by the time they were made). Reports each removal on `out`; returns false, with
// the reason on `err`, when one could not be removed (the others are still handled).
bool pruneArchives(const std::filesystem::path& folder, const std::string& name, int keep,
                   std::ostream& out, std::ostream& err) {
    namespace fs = std::filesystem;
    std::vector<fs::path> archives;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && madeArchive(entry.path().filename().string(), name)) {
            archives.push_back(entry.path());
        }
    }
    if (ec) {
        err << "tavolen backup: the old archives in " << folder.string()
            << " could not be listed: " << ec.message() << '\n';
        return false;
    }
    std::sort(archives.begin(), archives.end());
    bool ok = true;
    for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < archives.size(); ++i) {
        if (fs::remove(archives[i], ec)) {
            out << "Removed the old backup " << archives[i].filename().string() << ".\n";
        } else {
            err << "tavolen backup: the old backup " << archives[i].string()
                << " could not be removed: " << ec.message() << '\n';
            ok = false;
        }
    }
    return ok;
}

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
        ->transform(decimalNumber(0, 999999));
    command
        ->add_option("--keep", options->keep,
                     "after a good backup, keep only the newest N archives of the company in the "
                     "backup folder (default: keep all)")
        ->transform(decimalNumber(1, 100000));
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
        if (options->keep > 0) {
            // The folder the backup used: backup.cfg exists, the backup has just read it.
            const std::optional<backup::BackupSettings> settings = backup::readBackupSettings(".");
            if (!settings || !pruneArchives(settings->folder, name, options->keep, out, err)) {
                throw CLI::RuntimeError(1);
            }
        }
    });
}

}  // namespace host
