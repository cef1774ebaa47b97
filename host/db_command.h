// `tavolen db init`: creates or checks the application database's schema (db/schema.sql) on the
// database tavolen.cfg of the working folder names, and gives a new database its version step.
// It never lowers the version of a database that has one and never touches data beyond the
// parameter row; the conversion of legacy data is `tavolen migrate` (host/migrate_command.h).
// Which objects the schema holds: docs/database.md.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace host {

// Registers the `db` subcommand with `init` on `app`. Its callback writes a summary to `out`
// and one-line errors to `err`, and ends a failed run by throwing CLI::RuntimeError(1).
// `out` and `err` must outlive every parse of `app`.
void addDbCommand(CLI::App& app, std::ostream& out, std::ostream& err);

// The places the schema script is looked for, in order: beside the `tavolen` executable
// (schema.sql, then ../share/tavolen/schema.sql, the installed layout), then db/schema.sql of
// the source tree the program was built from. `--schema FILE` overrides them all.
std::vector<std::filesystem::path> schemaFileCandidates();

// What `db init` did to the version.
struct InitOutcome {
    bool newDatabase = false;  // the parameter row was created now
    int versionBefore = 0;     // the stored version before (0 for a new database)
    int version = 0;           // the stored version after
};

// Runs the schema script on tav00's connection (it is idempotent), then: a database without
// a parameter row gets one, at version version_update::latestVersion(), or 0 with `legacy`
// so that the version update converts the legacy files; a database with one keeps its version
// (never lowered, and not raised either: it may still have legacy data to convert). Holds the
// version update's lock meanwhile. Returns what it did; on failure returns false with the
// server's message in *error, and the database keeps what the script's single transaction
// did not commit (nothing of a failed script).
bool initDatabase(std::string_view schemaScript, bool legacy, InitOutcome& outcome,
                  std::string* error);

}  // namespace host
