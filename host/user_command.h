// `tavolen user add LOGIN`: creates an operator of the application's security service, for a
// new installation that has no legacy store to import (the transfer tools, expwdxs2/impwdxs2,
// carry an old store over). Makes schema wardex and its tables when they are missing (the
// import's own creation, security/import.h) and stores the operator through the service
// (support/security_service). The password is asked on the terminal without echo, or read from
// TAVOLEN_PASSWORD: never from argv. Installers' view: docs/security-service.md.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace host {

// The environment variable a script hands the new operator's password in.
inline constexpr std::string_view kPasswordVariable = "TAVOLEN_PASSWORD";

// Registers the `user` subcommand with `add` on `app`. Its callback writes one summary line to
// `out` and one-line errors to `err`, and ends a failed run by throwing CLI::RuntimeError(1).
// Values, the login's uniqueness and the password are checked before anything is created; a
// run that fails after that adds no operator (the schema and tables it made stay, empty).
// `out` and `err` must outlive every parse of `app`.
void addUserCommand(CLI::App& app, std::ostream& out, std::ostream& err);

// Reads one line typed on terminal `fd` with echo off, after writing `prompt` to that terminal;
// the terminal's settings are restored before returning. nullopt, with the reason in *error,
// when `fd` is not a terminal or reading fails; end of input before a line counts as failure.
// The line's end is not part of the result.
std::optional<std::string> readHiddenLine(int fd, std::string_view prompt, std::string* error);

}  // namespace host
