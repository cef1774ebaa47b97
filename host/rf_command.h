// `tavolen rf`: look into native record files without the program that declared them: `info`
// (tables, stored declarations, record counts), `dump` (every record as CSV or JSON lines) and
// `check` (open as the application would, plus the database's own integrity check), which only
// read; and `load`, which fills a legacy file (declarations in main/legacy/legacy_files.h) from
// a CSV export, writing a new file that replaces its output only when every row fits and there
// is at least one (or --allow-empty is given), and `load-folder`, which does that for a folder
// of exports named after the legacy files. The owner password comes from TAVOLEN_RF_OWNER,
// never from the command line. The driver lives in platform/record_file_native.cpp.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace host {

// The environment variable holding a protected file's owner password.
inline constexpr const char* kRfOwnerVariable = "TAVOLEN_RF_OWNER";

// Registers the `rf` subcommand (with `info`, `dump`, `check`, `load`) on `app`. Its callbacks
// write their report to `out` and one-line errors to `err`, and end a failed run by throwing
// CLI::RuntimeError(1), which CLI::App::exit() turns into the exit code without a message.
// `out` and `err` must outlive every parse of `app`.
void addRfCommand(CLI::App& app, std::ostream& out, std::ostream& err);

// Runs `tavolen rf` with `args` (the words after "rf", e.g. {"dump", "a.tps", "--format",
// "jsonl"}) in this process. Returns the exit code: 0 on success (and for --help); 1 when a file
// could not be read, `check` found a problem or `load` refused its input (then "line L, field
// PREFIX:FIELD: reason" on `err`), and for a usage error (one line on `err`,
// host::finishParse()). Never throws.
int runRf(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace host
