// `tavolen user add`: see user_command.h. This file checks the values, connects through tav00
// with tavolen.cfg of the working folder, makes the store's schema and tables with the import's
// own creation (security::wx_CreateTables), asks the password and adds the operator through the
// security service in one transaction. It never prints, logs or passes on the password.
#include "host/user_command.h"

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include "host/command_line.h"
#include "host/workdir.h"
#include "platform/text.h"
#include "security/import.h"
#include "security/setup.h"
#include "support/security_service/security_service.h"
#include "support/tav00/tav00.h"

namespace host {

namespace {

namespace service = security_service;

constexpr int kFailed = 1;

// The protected name whose every right a supervisor made here gets: the application's menu.
constexpr std::string_view kMenuName = "Menu";

struct UserAddOptions {
    std::string login;         // the new operator's login
    std::string firstName;     // --first
    std::string surname;       // --surname
    std::optional<int> group;  // --group; absent: 1 for the first operator, else 0
    std::string workdir;       // --workdir: the working folder (tavolen.cfg); "" keeps ours
};

[[noreturn]] void fail(std::ostream& err, const std::string& message) {
    err << "tavolen user add: " << message << '\n';
    throw CLI::RuntimeError(kFailed);
}

// The installer's words for a refusal of the service.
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
            return "the operator disappeared meanwhile";
        case Problem::NoOperatorNumber:
            return "every operator number (1 to 32767) is taken";
        case Problem::LastSupervisor:
            return "the store must keep a supervisor";
        case Problem::Database:
            return "database error: " + outcome.detail;
    }
    return "";
}

// True when the store's operators table exists.
bool storeExists(std::ostream& err) {
    platform::sql::Status status;
    const std::string exists = tav00::connection().QUERYSQL(
        "SELECT to_regclass(" +
            platform::sql::TXTSQL(service::tableName(service::StoreTable::Operators)) +
            ") IS NOT NULL",
        &status);
    if (!status) {
        fail(err, "database error: " + status.message);
    }
    return exists == "t";
}

// Makes the schema and whichever of the four tables are missing.
void ensureStore(std::ostream& err) {
    const std::string prefix = service::settings().prefix;
    const std::string schema = prefix.substr(0, prefix.size() - 1);  // the prefix ends in '.'
    platform::sql::Connection& connection = tav00::connection();
    platform::sql::Status status;
    if (!schema.empty()) {
        status = connection.execute("CREATE SCHEMA IF NOT EXISTS " +
                                    platform::sql::quoteIdentifier(schema));
        if (!status) {
            fail(err, "schema " + schema + " could not be created: " + status.message);
        }
    }
    // The import's creation, so both make the same tables; it reaches them through the SQL
    // record-file driver, which tav00::connect() pointed at this connection.
    if (!security::setStoreForm(security::StoreForm::Sql)) {
        fail(err, "the security module is set up for the record-file store in this process");
    }
    security::wx_SetPath(prefix);
    std::string message;
    if (!security::wx_CreateTables(&message)) {
        fail(err, "the security tables could not be created: " + message);
    }
}

// The password: TAVOLEN_PASSWORD when set, else asked twice on the terminal.
std::string password(std::string_view login, std::ostream& err) {
    if (const char* given = std::getenv(std::string(kPasswordVariable).c_str())) {
        if (*given == '\0') {
            fail(err, std::string(kPasswordVariable) + " is set but empty");
        }
        return given;
    }
    std::string error;
    std::optional<std::string> first =
        readHiddenLine(STDIN_FILENO, "Password for " + std::string(login) + ": ", &error);
    if (!first) {
        fail(err, "cannot ask the password (" + error + "); set " + std::string(kPasswordVariable) +
                      " to pass it from a script");
    }
    std::optional<std::string> second = readHiddenLine(STDIN_FILENO, "Password again: ", &error);
    if (!second || *second != *first) {
        service::wipe(*first);
        if (second) {
            service::wipe(*second);
        }
        fail(err, second ? "the two passwords differ; nothing was added"
                         : "cannot ask the password (" + error + ")");
    }
    service::wipe(*second);
    return std::move(*first);
}

void runAdd(const UserAddOptions& options, std::ostream& out, std::ostream& err) {
    if (std::string error; !enterWorkdir(options.workdir, &error)) {
        fail(err, error);
    }
    service::OperatorFields fields{options.login, options.firstName, options.surname, 0};
    for (service::Problem problem :
         {service::checkLogin(fields.login), service::checkName(fields.firstName),
          service::checkName(fields.surname), service::checkGroup(options.group.value_or(0))}) {
        if (problem != service::Problem::None) {
            fail(err, describe(service::Outcome{problem, ""}, fields.login));
        }
    }
    if (platform::sql::Status connected = tav00::connectFromConfig("."); !connected) {
        fail(err, "cannot connect: " + connected.message);
    }
    // Nothing is created before the values and the password are known to be good.
    const bool existed = storeExists(err);
    service::Outcome outcome;
    std::optional<std::vector<service::Operator>> operators =
        existed ? service::listOperators(&outcome) : std::vector<service::Operator>{};
    if (!operators) {
        fail(err, describe(outcome, fields.login));
    }
    const bool first = operators->empty();
    if (first && options.group && *options.group != service::kSupervisorGroup) {
        fail(err, "the first operator must be a supervisor (group " +
                      std::to_string(service::kSupervisorGroup) + "): leave out --group");
    }
    fields.group =
        static_cast<std::int16_t>(first ? service::kSupervisorGroup : options.group.value_or(0));
    for (const service::Operator& op : *operators) {
        if (platform::text::equalsIgnoreCase(op.login, fields.login)) {
            fail(err, describe(service::Outcome{service::Problem::LoginTaken, ""}, fields.login));
        }
    }

    std::string secret = password(fields.login, err);
    if (service::Problem problem = service::checkNewPassword(secret);
        problem != service::Problem::None) {
        service::wipe(secret);
        fail(err, describe(service::Outcome{problem, ""}, fields.login));
    }
    ensureStore(err);
    const bool supervisor = fields.group == service::kSupervisorGroup;
    std::vector<service::Right> rights;
    if (supervisor) {
        rights.push_back(service::Right{std::string(kMenuName), 0, service::kAllRights});
    }
    std::int16_t number = 0;
    outcome = service::addOperator(fields, secret, &number, rights);
    service::wipe(secret);
    if (!outcome.ok()) {
        fail(err, describe(outcome, fields.login));
    }

    const std::string table = service::tableName(service::StoreTable::Operators);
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
    termios saved{};
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) {
        *error = "standard input is not a terminal";
        return std::nullopt;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        *error = std::string("the terminal's echo cannot be switched off: ") + std::strerror(errno);
        return std::nullopt;
    }
    bool ok = ::write(fd, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size());
    std::string line;
    while (ok) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = false;
            *error = got == 0 ? "end of input before the password"
                              : std::string("reading the terminal: ") + std::strerror(errno);
            break;
        }
        if (c == '\n' || c == '\r') {
            break;
        }
        line += c;
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    if (!ok) {
        service::wipe(line);
        return std::nullopt;
    }
    return line;
}

void addUserCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<UserAddOptions>();
    CLI::App* user = app.add_subcommand("user", "Operators of the application's security service");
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
    add->add_option("--group", options->group,
                    "user group: 1 makes a supervisor (default: 1 for the first operator, else 0)")
        ->transform(decimalNumber(0, 32767));
    add->add_option("--workdir", options->workdir,
                    "the working folder holding tavolen.cfg (default: the current folder)");
    add->callback([options, &out, &err] { runAdd(*options, out, err); });
}

}  // namespace host
