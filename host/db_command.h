// Placeholder: the `db` subcommand arrives with its implementation.
#pragma once

#include <iosfwd>

namespace CLI {
class App;
}

namespace host {
void addDbCommand(CLI::App& app, std::ostream& out, std::ostream& err);
}  // namespace host
