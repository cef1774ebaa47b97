// `tavolen db init`: see db_command.h. This file finds and reads the schema script, connects
// through tav00 with tavolen.cfg of the working folder, applies the script and sets the version
// of a new database. The schema is db/schema.sql; the version steps main/version_update.h.
#include "host/db_command.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>

#include "host/workdir.h"
#include "main/version_update.h"
#include "platform/decimal.h"
#include "support/tav00/tav00.h"

#ifndef TAVOLEN_SCHEMA_FILE
// Empty unless the build defines it, so schemaFileCandidates() then offers no source-tree place.
#define TAVOLEN_SCHEMA_FILE ""
#endif

namespace host {

namespace {

namespace fs = std::filesystem;

// Thrown as CLI::RuntimeError, which finishParse() passes through with this code and no extra
// usage line.
constexpr int kFailed = 1;

struct DbInitOptions {
    bool legacy = false;  // --legacy: a new database starts at version 0
    std::string workdir;  // --workdir: the working folder (tavolen.cfg); "" keeps ours
    std::string schema;   // --schema: the script; "" looks in schemaFileCandidates()
};

// Every failure of `db init` ends here: one prefixed line on `err`, then the throw that unwinds
// out of the callback.
[[noreturn]] void fail(std::ostream& err, const std::string& message) {
    err << "tavolen db init: " << message << '\n';
    throw CLI::RuntimeError(kFailed);
}

// The folder of the running executable; empty when the system does not say.
fs::path executableFolder() {
    std::error_code error;
    // On error the folder is empty, and schemaFileCandidates() then skips both places beside the
    // executable.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

// The script's text; nullopt when the file cannot be read.
std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only a read error gives nullopt; an empty file yields an empty script.
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

// The schema script named by --schema, else the first candidate that exists. Fails the run
// naming every place looked at.
fs::path schemaFile(const DbInitOptions& options, std::ostream& err) {
    // A --schema path is returned unchecked; a missing or unreadable file is reported later by the
    // readText() failure in runInit().
    if (!options.schema.empty()) {
        return options.schema;
    }
    std::string tried;
    for (const fs::path& candidate : schemaFileCandidates()) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
        // Collects the places for the message, e.g. "/opt/t/bin/schema.sql,
        // /opt/t/share/tavolen/schema.sql".
        tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    fail(err,
         "the schema script was not found (looked for " + tried + "); name it with --schema FILE");
}

void runInit(const DbInitOptions& options, std::ostream& out, std::ostream& err) {
    // Entered first, so that "." below and a relative --schema both resolve against the working
    // folder.
    if (std::string error; !enterWorkdir(options.workdir, &error)) {
        fail(err, error);
    }
    const fs::path schema = schemaFile(options, err);
    std::optional<std::string> script = readText(schema);
    if (!script) {
        fail(err, "cannot read the schema script " + schema.string());
    }
    platform::sql::Status connected = tav00::connectFromConfig(".");
    if (!connected) {
        fail(err, "cannot connect: " + connected.message);
    }
    // The database's name is only used in the messages.
    const std::string database = tav00::readDatabaseConfig(".").database;
    InitOutcome outcome;
    std::string error;
    if (!initDatabase(*script, options.legacy, outcome, &error)) {
        fail(err, "database " + database + ": " + error);
    }
    out << "database " << database << ": schema applied from " << schema.string() << "; ";
    // A new row: its version is latestVersion(), or 0 with --legacy.
    if (outcome.newDatabase) {
        out << "new database at version step " << outcome.version
            << (options.legacy ? " (the legacy files are converted by `tavolen migrate`)"
                               : " (nothing to convert)");
    } else if (options.legacy && outcome.version > 0) {
        out << "version step " << outcome.version
            << " kept (--legacy does not lower the version of an existing database)";
    } else {
        out << "version step " << outcome.version << " kept";
    }
    out << '\n';
}

// Reads the parameter row (the first by id). nullopt with the message in *error on failure;
// *exists false when the table has no row.
std::optional<int> readVersion(bool* exists, std::string* error) {
    platform::sql::Status status;
    // coalesce makes a NULL versao_bd read as 0; with ORDER BY id and LIMIT 1 only the lowest id
    // counts when several rows exist.
    platform::sql::Rows rows = tav00::connection().query(
        "SELECT coalesce(versao_bd, 0) FROM tavolen.tavolenp ORDER BY id_tavolenp LIMIT 1;",
        &status);
    if (!status) {
        *error = status.message;
        return std::nullopt;
    }
    *exists = !rows.rows.empty() && !rows.rows[0].empty() && rows.rows[0][0].has_value();
    // Any fraction is dropped, e.g. "3.00" reads as 3; without a row the result is 0 with *exists
    // false.
    return *exists ? static_cast<int>(platform::Decimal::fromText(*rows.rows[0][0]).integerPart())
                   : 0;
}

// Drops trailing newlines, carriage returns and blanks, so a server message ends the one-line
// error cleanly.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::vector<fs::path> schemaFileCandidates() {
    std::vector<fs::path> candidates;
    const fs::path folder = executableFolder();
    if (!folder.empty()) {
        candidates.push_back(folder / "schema.sql");
        candidates.push_back(
            (folder / ".." / "share" / "tavolen" / "schema.sql").lexically_normal());
    }
    // Appended last, so places beside the executable win over the source tree.
    if (std::string_view(TAVOLEN_SCHEMA_FILE).size() > 0) {
        candidates.emplace_back(TAVOLEN_SCHEMA_FILE);
    }
    return candidates;
}

bool initDatabase(std::string_view schemaScript, bool legacy, InitOutcome& outcome,
                  std::string* error) {
    std::string message;
    version_update::UpdateLock lock;
    // A lock that is not acquired means nothing is run, not even the schema script.
    if (!lock.acquired()) {
        message = "the version update lock could not be taken (connection lost)";
    } else if (platform::sql::Status applied = tav00::connection().execute(schemaScript);
               !applied) {
        message = "the schema script failed: " + trimmed(applied.message);
    } else {
        bool exists = false;
        std::optional<int> version = readVersion(&exists, &message);
        // Row missing: insert one at `start` and report versionBefore 0, e.g. with legacy {true,
        // 0, 0}.
        if (version && !exists) {
            const int start = legacy ? 0 : version_update::latestVersion();
            platform::sql::Status added = tav00::connection().execute(
                "INSERT INTO tavolen.tavolenp (versao_bd) VALUES (" + std::to_string(start) + ");");
            if (!added) {
                message = "the parameter row could not be added: " + trimmed(added.message);
            } else {
                outcome = InitOutcome{true, 0, start};
                return true;
            }
        } else if (version) {
            // Row present: before and after are the same stored value, e.g. {false, 7, 7}.
            outcome = InitOutcome{false, *version, *version};
            return true;
        } else {
            // Reached only when readVersion() failed; `message` already holds the server's text.
            message = "the version could not be read: " + trimmed(message);
        }
    }
    // A null `error` is allowed; the reason is then discarded.
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

void addDbCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<DbInitOptions>();
    CLI::App* db = app.add_subcommand("db", "Create or check the application database");
    // A bare `tavolen db` is a RequiredError, and finishParse() names a wrong word there as "not a
    // command of tavolen db".
    db->require_subcommand(1);
    CLI::App* init = db->add_subcommand(
        "init",
        "Apply the schema script to the database tavolen.cfg names (idempotent). A new "
        "database starts at the latest version step; with --legacy at 0, so that `tavolen "
        "migrate` converts the legacy files. An existing database keeps its version.");
    init->add_flag("--legacy", options->legacy,
                   "a new database starts at version 0 (legacy files to convert)");
    init->add_option("--workdir", options->workdir,
                     "the working folder holding tavolen.cfg (default: the current folder)");
    init->add_option("--schema", options->schema,
                     "the schema script (default: schema.sql beside the program, "
                     "../share/tavolen/schema.sql, or the source tree's db/schema.sql)");
    // The shared options outlive this function; CLI11 fills them during the parse, before the
    // callback reads them.
    init->callback([options, &out, &err] { runInit(*options, out, err); });
}

}  // namespace host
