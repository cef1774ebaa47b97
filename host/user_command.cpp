// `tavolen user add`: see user_command.h. This file checks the values, connects through tav00
// with tavolen.cfg of the working folder, makes the store's schema and tables with the import's
// own creation (security::wx_CreateTables), asks the password and adds the operator through the
// security service in one transaction. It never prints, logs or passes on the password. It also
// holds what every `tavolen user` command shares (user_command_internal.h); the other commands
// are in user_manage_command.cpp.
#include "host/user_command.h"

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include "host/command_line.h"
#include "host/user_command_internal.h"
#include "host/workdir.h"
#include "platform/text.h"
#include "security/import.h"
#include "security/setup.h"
#include "support/security_service/security_service.h"
#include "support/tav00/tav00.h"

namespace host {

namespace user_command {

namespace service = security_service;

constexpr int kFailed = 1;

// Callers count on this never returning: it throws CLI::RuntimeError carrying kFailed, so nothing
// after a fail() call in the same branch runs, and the parse ends with exit code 1.
void fail(std::ostream& err, std::string_view command, const std::string& message) {
    err << "tavolen user " << command << ": " << message << '\n';
    throw CLI::RuntimeError(kFailed);
}
// Maps each store Problem to one installer-readable phrase; `login` is used only for LoginTaken,
// and Problem::None gives an empty string, so callers pass it only for an outcome they have
// already found failed.
std::string describe(const service::Outcome& outcome, std::string_view login) {
    using service::Problem;
    switch (outcome.problem) {
        case Problem::None:
            return "";
        case Problem::LoginEmpty:
            return "the login is empty";
        case Problem::LoginTooLong:
            return "the login has more than " + std::to_string(service::kLoginChars) +
                   " characters";
        case Problem::LoginCharacters:
            return "the login has a character that is not allowed (a control character, one "
                   "outside Windows-1252, or a blank at either end)";
        case Problem::LoginTaken:
            return "an operator with login " + std::string(login) +
                   " exists already (letter case ignored)";
        case Problem::NameTooLong:
            return "--first and --surname take at most " + std::to_string(service::kNameChars) +
                   " characters";
        case Problem::NameCharacters:
            return "--first or --surname has a control character or one outside Windows-1252";
        case Problem::GroupInvalid:
            return "--group takes a number from 0 to 32767";
        case Problem::PasswordEmpty:
            return "the password is empty";
        case Problem::PasswordTooLong:
            return "the password has more than " + std::to_string(service::kPasswordBytes) +
                   " characters";
        case Problem::PasswordCharacters:
            return "the password has a control character or one outside Windows-1252, or ends "
                   "in a blank";
        case Problem::OperatorMissing:
            return "the operator disappeared meanwhile; nothing was changed";
        case Problem::NoOperatorNumber:
            return "every operator number (1 to 32767) is taken";
        case Problem::LastSupervisor:
            return "the store must keep a supervisor";
        case Problem::Database:
            return "database error: " + outcome.detail;
    }
    // Reached only for a value none of the cases names; the message is then empty.
    return "";
}

// The order matters: enterWorkdir changes the current folder first, so the "." handed to
// connectFromConfig then means the working folder holding tavolen.cfg.
void connect(std::string_view command, const std::string& workdir, std::ostream& err) {
    if (std::string error; !enterWorkdir(workdir, &error)) {
        fail(err, command, error);
    }
    if (platform::sql::Status connected = tav00::connectFromConfig("."); !connected) {
        fail(err, command, "cannot connect: " + connected.message);
    }
}

// to_regclass yields NULL rather than an error for a missing table, so the query succeeds whether
// or not the store exists; the table name goes in as a text value, not as an identifier.
bool storeExists(std::string_view command, std::ostream& err) {
    platform::sql::Status status;
    const std::string exists = tav00::connection().QUERYSQL(
        "SELECT to_regclass(" +
            platform::sql::TXTSQL(service::tableName(service::StoreTable::Operators)) +
            ") IS NOT NULL",
        &status);
    if (!status) {
        fail(err, command, "database error: " + status.message);
    }
    // PostgreSQL returns a boolean in text form as "t" or "f"; anything other than "t" counts as
    // no store.
    return exists == "t";
}

// Existence is checked first so that a site without a store gets a hint to run `user add` instead
// of a raw database error from listOperators.
std::vector<service::Operator> operators(std::string_view command, std::ostream& err) {
    if (!storeExists(command, err)) {
        fail(err, command,
             "there are no operators yet (no table " +
                 service::tableName(service::StoreTable::Operators) +
                 "); add the first with tavolen user add LOGIN");
    }
    service::Outcome outcome;
    std::optional<std::vector<service::Operator>> all = service::listOperators(&outcome);
    if (!all) {
        // No single operator is concerned here, so the login passed to describe is empty.
        fail(err, command, describe(outcome, ""));
    }
    return std::move(*all);
}

service::Operator operatorNamed(const std::vector<service::Operator>& all, std::string_view login,
                                std::string_view command, std::ostream& err) {
    // The login window's comparison: letter case ignored, an exact spelling preferred.
    const service::Operator* found = nullptr;
    // Each case-insensitive match is kept only if nothing is found yet or it matches exactly.
    // Example: stored "Ana" then "ana", asked "ana": "Ana" is found first, then "ana" replaces it.
    // Asked "ANA": "Ana" stays, since "ana" is not an exact spelling. Empty (unreadable) logins
    // never match.
    for (const service::Operator& op : all) {
        if (!op.login.empty() && platform::text::equalsIgnoreCase(op.login, login) &&
            (found == nullptr || op.login == login)) {
            found = &op;
        }
    }
    if (found == nullptr) {
        fail(err, command,
             "no operator has login " + std::string(login) +
                 " (letter case ignored); see tavolen user list");
    }
    // The result is a copy, so it stays valid whatever happens to `all`.
    return *found;
}

std::string newPassword(std::string_view command, std::string_view login,
                        std::string_view nothingDone, std::ostream& err) {
    std::string secret;
    // getenv gives null only when the variable is unset; only then is the terminal asked.
    if (const char* given = std::getenv(std::string(kPasswordVariable).c_str())) {
        // A set but empty variable is refused rather than falling back to the prompt, so a script
        // with a missing value stops instead of hanging on a terminal.
        if (*given == '\0') {
            fail(err, command, std::string(kPasswordVariable) + " is set but empty");
        }
        secret = given;
    } else {
        std::string error;
        std::optional<std::string> first =
            readHiddenLine(STDIN_FILENO, "Password for " + std::string(login) + ": ", &error);
        if (!first) {
            fail(err, command,
                 "cannot ask the password (" + error + "); set " + std::string(kPasswordVariable) +
                     " to pass it from a script");
        }
        std::optional<std::string> second =
            readHiddenLine(STDIN_FILENO, "Password again: ", &error);
        // Covers both a failed second read and two typings that differ. Each copy read so far is
        // wiped before fail() throws and the strings are destroyed.
        if (!second || *second != *first) {
            service::wipe(*first);
            if (second) {
                service::wipe(*second);
            }
            // The message depends on whether the second line was read: if it was, the two typings
            // differed; if not, the terminal could not be read.
            fail(err, command,
                 second ? "the two passwords differ; " + std::string(nothingDone)
                        : "cannot ask the password (" + error + ")");
        }
        // The second typing has served its purpose and is wiped; the first is moved into `secret`,
        // not copied.
        service::wipe(*second);
        secret = std::move(*first);
    }
    // Both sources go through the same checkNewPassword rules, so a password from the environment
    // is held to what a typed one is.
    if (service::Problem problem = service::checkNewPassword(secret);
        problem != service::Problem::None) {
        // Wiped before fail(), because fail() throws and the string would otherwise be destroyed
        // with the password still in it.
        service::wipe(secret);
        fail(err, command, describe(service::Outcome{problem, ""}, login));
    }
    return secret;
}

}  // namespace user_command

namespace {

namespace service = security_service;
using user_command::describe;
using user_command::fail;

// The command name every refusal of `user add` starts with.
constexpr std::string_view kAdd = "add";

// The protected name whose every right a supervisor made here gets: the application's menu.
constexpr std::string_view kMenuName = "Menu";

// Filled by CLI11 while parsing; the callback reads it through the shared_ptr it captures.
struct UserAddOptions {
    std::string login;         // the new operator's login
    std::string firstName;     // --first
    std::string surname;       // --surname
    std::optional<int> group;  // --group; absent: 1 for the first operator, else 0
    std::string workdir;       // --workdir: the working folder (tavolen.cfg); "" keeps ours
};
// Makes the schema and whichever of the four tables are missing.
void ensureStore(std::ostream& err) {
    // Example: prefix "wardex." gives schema "wardex". An empty prefix makes size() - 1 the
    // largest size_t, and substr of an empty string is then empty, so no schema is made.
    const std::string prefix = service::settings().prefix;
    const std::string schema = prefix.substr(0, prefix.size() - 1);  // the prefix ends in '.'
    platform::sql::Connection& connection = tav00::connection();
    platform::sql::Status status;
    if (!schema.empty()) {
        // IF NOT EXISTS keeps a run on an existing store harmless; quoteIdentifier keeps the name
        // intact whatever it holds.
        status = connection.execute("CREATE SCHEMA IF NOT EXISTS " +
                                    platform::sql::quoteIdentifier(schema));
        if (!status) {
            fail(err, kAdd, "schema " + schema + " could not be created: " + status.message);
        }
    }
    // The import's creation, so both make the same tables; it reaches them through the SQL
    // record-file driver, which tav00::connect() pointed at this connection.
    if (!security::setStoreForm(security::StoreForm::Sql)) {
        fail(err, kAdd, "the security module is set up for the record-file store in this process");
    }
    // The tables are made under the same prefix the service reads its settings with, so both name
    // the same tables.
    security::wx_SetPath(prefix);
    std::string message;
    if (!security::wx_CreateTables(&message)) {
        fail(err, kAdd, "the security tables could not be created: " + message);
    }
}

// Steps run in a fixed order: argument checks (no database needed), connection, first-operator and
// duplicate-login rules, readability of existing operators, password, and only then store creation
// and the insert. A refusal before ensureStore therefore creates nothing.
void runAdd(const UserAddOptions& options, std::ostream& out, std::ostream& err) {
    // The group is a placeholder here; it is decided once the operators are known.
    service::OperatorFields fields{options.login, options.firstName, options.surname, 0};
    // Only the first problem found is reported. An absent --group is checked as 0.
    for (service::Problem problem :
         {service::checkLogin(fields.login), service::checkName(fields.firstName),
          service::checkName(fields.surname), service::checkGroup(options.group.value_or(0))}) {
        if (problem != service::Problem::None) {
            fail(err, kAdd, describe(service::Outcome{problem, ""}, fields.login));
        }
    }
    user_command::connect(kAdd, options.workdir, err);
    // Nothing is created before the values and the password are known to be good.
    const bool existed = user_command::storeExists(kAdd, err);
    // Without the table there is nothing to read, and operators() would refuse, so an empty list
    // stands in.
    const std::vector<service::Operator> operators =
        existed ? user_command::operators(kAdd, err) : std::vector<service::Operator>{};
    // Also true for an existing but empty operators table, so that store's first operator becomes
    // a supervisor too.
    const bool first = operators.empty();
    // An explicit --group equal to the supervisor group passes; any other explicit group is
    // refused for the first operator.
    if (first && options.group && *options.group != service::kSupervisorGroup) {
        fail(err, kAdd,
             "the first operator must be a supervisor (group " +
                 std::to_string(service::kSupervisorGroup) + "): leave out --group");
    }
    // The cast keeps the value, because --group is limited to 0..32767 when parsed and checkGroup
    // has accepted it.
    fields.group =
        static_cast<std::int16_t>(first ? service::kSupervisorGroup : options.group.value_or(0));
    for (const service::Operator& op : operators) {
        if (platform::text::equalsIgnoreCase(op.login, fields.login)) {
            fail(err, kAdd,
                 describe(service::Outcome{service::Problem::LoginTaken, ""}, fields.login));
        }
    }
    // An operator written under another field key hides its login: the new one could be its
    // twin, which is how a second "ana" got in. Refuse until the keys agree again.
    if (!first) {
        // checkSecrets reports operators stored under another field key; their logins are empty
        // here, so the loop above could not compare them.
        service::Outcome outcome;
        std::optional<service::SecretsCheck> check = service::checkSecrets(&outcome);
        if (!check) {
            fail(err, kAdd, describe(outcome, fields.login));
        }
        if (!check->unreadable.empty()) {
            fail(err, kAdd,
                 "operator number " + std::to_string(check->unreadable.front()) +
                     " cannot be read under the site's field key, so the login cannot be "
                     "checked; run tavolen user check");
        }
    }

    // Asked only after every check has passed, so a refused run never prompts for nothing.
    std::string secret = user_command::newPassword(kAdd, fields.login, "nothing was added", err);
    // Runs on every add, including on an existing store, where it only creates what is missing.
    ensureStore(err);
    const bool supervisor = fields.group == service::kSupervisorGroup;
    std::vector<service::Right> rights;
    if (supervisor) {
        // Item 0 with every right on the menu.
        rights.push_back(service::Right{std::string(kMenuName), 0, service::kAllRights});
    }
    std::int16_t number = 0;
    service::Outcome outcome = service::addOperator(fields, secret, &number, rights);
    // Wiped right after use and before fail() can throw.
    service::wipe(secret);
    if (!outcome.ok()) {
        fail(err, kAdd, describe(outcome, fields.login));
    }

    const std::string table = service::tableName(service::StoreTable::Operators);
    // Reports creation only when the table was missing at the start of the run.
    if (!existed) {
        out << "security store created (" << table << " and the other wardex tables); ";
    }
    out << "operator " << fields.login << " added as number " << number << ", group "
        << fields.group;
    if (supervisor) {
        out << " (supervisor), with every right on \"" << kMenuName << "\"\n";
    } else {
        out << "; a supervisor gives the rights (Ctrl+F8 in the application)\n";
    }
}

}  // namespace

std::optional<std::string> readHiddenLine(int fd, std::string_view prompt, std::string* error) {
    // `saved` holds the terminal's settings, restored after reading whatever happens.
    termios saved{};
    // A redirected or piped input fails here, before any setting is changed.
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) {
        *error = "standard input is not a terminal";
        return std::nullopt;
    }
    termios quiet = saved;
    // Only echo is cleared; with ECHONL the newline still shows, so the next output starts on a
    // fresh line.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
    // TCSAFLUSH also discards input typed before the prompt, so stray keystrokes cannot end up in
    // the password.
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        *error = std::string("the terminal's echo cannot be switched off: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The prompt goes to the terminal itself, not to `out`, so a redirected standard output never
    // sees it.
    bool ok = ::write(fd, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size());
    std::string line;
    while (ok) {
        char c = 0;
        // One byte at a time, so nothing after the line's end is taken from the terminal.
        const ssize_t got = ::read(fd, &c, 1);
        // A read interrupted by a signal is retried, not taken as a failure.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = false;
            *error = got == 0 ? "end of input before the password"
                              : std::string("reading the terminal: ") + std::strerror(errno);
            break;
        }
        // Either CR or LF ends the line, and neither becomes part of it.
        if (c == '\n' || c == '\r') {
            break;
        }
        line += c;
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    if (!ok) {
        // A partial password read before a failure is wiped.
        service::wipe(line);
        return std::nullopt;
    }
    return line;
}

void addUserCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    // One options object, kept alive by the callback's copy of the shared_ptr after this function
    // returns.
    auto options = std::make_shared<UserAddOptions>();
    CLI::App* user = app.add_subcommand("user", "Operators of the application's security service");
    // `tavolen user` on its own is refused; exactly one of its commands must follow.
    user->require_subcommand(1);
    CLI::App* add = user->add_subcommand(
        "add",
        "Add an operator (for a new installation without a legacy store). Creates schema "
        "wardex and its tables when missing. The password is asked on the terminal, or read "
        "from TAVOLEN_PASSWORD. The first operator becomes a supervisor (group 1) with every "
        "right on the application's menu.");
    add->add_option("LOGIN", options->login, "the operator's login (at most 12 characters)")
        ->required();
    add->add_option("--first", options->firstName, "first name (at most 20 characters)");
    add->add_option("--surname", options->surname, "surname (at most 20 characters)");
    // decimalNumber(0, 32767) keeps the value within int16_t, which the later cast relies on.
    add->add_option("--group", options->group,
                    "user group: 1 makes a supervisor (default: 1 for the first operator, else 0)")
        ->transform(decimalNumber(0, 32767));
    add->add_option("--workdir", options->workdir,
                    "the working folder holding tavolen.cfg (default: the current folder)");
    add->callback([options, &out, &err] { runAdd(*options, out, err); });
    user_command::addManageCommands(*user, out, err);
}

}  // namespace host
