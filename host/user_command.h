// Placeholder: the `user` subcommand arrives with its implementation.
#pragma once

#include <iosfwd>

namespace CLI {
class App;
}

namespace host {
void addUserCommand(CLI::App& app, std::ostream& out, std::ostream& err);
}  // namespace host
