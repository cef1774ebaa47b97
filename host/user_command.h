// `tavolen user add|list|passwd|remove|check|rights`: the operators of the application's
// security service from the command line. `add` creates one, for a new installation that has no
// legacy store to import (the transfer tools, expwdxs2/impwdxs2, carry an old store over), and
// makes schema wardex and its tables when they are missing (the import's own creation,
// security/import.h); the others list, re-password, remove, check and regroup operators. Every
// change goes through the service's store (support/security_service). A password is asked on the
// terminal without echo, or read from TAVOLEN_PASSWORD: never from argv. Installers' view:
// docs/installer.md (operators).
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

// Registers the `user` subcommand and its six commands on `app`. Their callbacks write what
// they report to `out` and one-line errors to `err`, and end a failed run by throwing
// CLI::RuntimeError(1). Every argument, the operator named and the password are checked
// before anything is written; a refused run changes nothing (`add` alone may leave the schema
// and tables it made, empty). `add` refuses a login an operator has (letter case ignored, as
// the login window compares) and, while an operator's login cannot be read under the site's
// field key, any login. `check` exits 1 when an operator cannot be read.
// `out` and `err` must outlive every parse of `app`.
void addUserCommand(CLI::App& app, std::ostream& out, std::ostream& err);

// Reads one line typed on terminal `fd` with echo off, after writing `prompt` to that terminal;
// the terminal's settings are restored before returning. nullopt, with the reason in *error,
// when `fd` is not a terminal or reading fails; end of input before a line counts as failure.
// The line's end is not part of the result.
std::optional<std::string> readHiddenLine(int fd, std::string_view prompt, std::string* error);

}  // namespace host
