// `tavolen demo legacy`: writes the demo legacy record files (and, on request, the SQL script
// of the database rows they refer to) for trying out and testing the legacy data conversion.
// Only the command line lives here; the generator is host/demo_legacy.h. It never connects to a
// database: the script is written to a file for `psql` or the tests to load.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace host {

// Registers the `demo` subcommand (with `legacy`) on `app`. The callback writes one line per
// legacy file to `out` and a one-line error to `err`, and ends a failed run by throwing
// CLI::RuntimeError(1). `out` and `err` must outlive every parse of `app`.
void addDemoCommand(CLI::App& app, std::ostream& out, std::ostream& err);

// Runs `tavolen demo` with `args` (the words after "demo", e.g. {"legacy", "--dir", "x"}) in
// this process. Returns the exit code: 0 on success, 1 when the files or the script could not be
// written and for a usage error (one line on `err`, host::finishParse()). Never throws.
int runDemo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace host
