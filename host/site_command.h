// The site commands of `tavolen`, what an installer would otherwise type into SQL by hand:
// `db create` (the database and, when asked, its role, on an administrator's connection),
// `company set` (a company row and its head office) and `option list` / `option set` (the module
// options that decide which menus the frame shows, by name). Each checks every value before it
// writes, refuses bad input with one line and writes all or nothing. The schema itself is
// `db init` (host/db_command.h); operators are `user add` (host/user_command.h).
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace host {

// The environment variable a script hands the password of a role made by `db create
// --create-role` in; taken out of the environment before anything else runs.
inline constexpr std::string_view kRolePasswordVariable = "TAVOLEN_DB_PASSWORD";

// Registers `db create` (under the `db` subcommand, which addDbCommand must have registered
// first), `company set`, `option list` and `option set` on `app`. Callbacks write a summary to
// `out` and one-line errors to `err`, and end a failed run by throwing CLI::RuntimeError(1).
// `out` and `err` must outlive every parse of `app`.
void addSiteCommands(CLI::App& app, std::ostream& out, std::ostream& err);

// One module option: a system option the frame reads at start-up to remove, hide or show menus.
struct ModuleOption {
    std::string_view name;  // what `option set` takes: lower case, '_' between words
    int code;               // its number in tavolen.cfgsistema
    int allValue;           // what `option set --all` gives it (30000: 2, the newer browse)
};

// Every module option, in the order the frame applies them (menu_tree::optionOrder()).
std::span<const ModuleOption> moduleOptions();

// The option named `name` (compared exactly); nullopt when none is.
std::optional<ModuleOption> findModuleOption(std::string_view name);

// Whether `name` may name a database or role made by `db create`: 1..63 characters, lower-case
// ASCII letters, digits and '_', not starting with a digit. Narrower than the server allows, so
// that the name needs no quoting in tavolen.cfg, psql or a shell.
bool validObjectName(std::string_view name);

// The CNPJ `text` in its written form "12.345.678/0001-95", when `text` holds its 14 digits (with
// or without the punctuation) and both check digits are right; nullopt otherwise.
std::optional<std::string> normalisedCnpj(std::string_view text);

}  // namespace host
