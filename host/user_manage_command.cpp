// `tavolen user list|passwd|remove|check|rights`: looking after the operators of the security
// store once they exist (user_command.h). Each command checks its arguments, connects through
// tavolen.cfg of the working folder, finds the operator by login as the login window does
// (letter case ignored) and only then asks the store (support/security_service) for the one
// change, which the store makes in one transaction. Passwords are never printed or logged.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/command_line.h"
#include "host/user_command.h"
#include "host/user_command_internal.h"
#include "support/security_service/security_service.h"

namespace host::user_command {

namespace {

namespace service = security_service;

// The protected name whose mask `list` and `rights` show: the application's menu, the one a
// supervisor made by `user add` gets every right on.
constexpr std::string_view kMenuName = "Menu";

// What the commands are told: every option of the five, declared here once.
struct ManageOptions {
    std::string login;          // LOGIN: the operator concerned
    std::optional<int> number;  // remove --number: the operator, when its login is
                                //   unreadable
    std::optional<int> group;   // rights --group: the group to set
    std::string workdir;        // --workdir: the working folder; "" keeps ours
};

// The group as list and rights show it: "1 (supervisor)" or "0".
std::string groupText(std::int16_t group) {
    // Example: kSupervisorGroup gives "1 (supervisor)" when it is 1, as the help text says; any
    // other group gives just its number.
    return std::to_string(group) + (group == service::kSupervisorGroup ? " (supervisor)" : "");
}

// The mask on the menu: "all", "none" or its 32 bits in hexadecimal.
std::string maskText(std::int32_t mask) {
    // Tested before the hexadecimal form, so a full mask reads "all" rather than as bits.
    if (mask == service::kAllRights) {
        return "all";
    }
    if (mask == 0) {
        return "none";
    }
    char hex[16];
    // Through uint32_t, so a negative mask prints as eight hex digits: -2 gives "0xfffffffe", 5
    // gives "0x00000005". The 16 bytes hold the 11 needed.
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<std::uint32_t>(mask));
    return hex;
}

// The mask on "Menu", item 0. A failure ends the whole run, so `list` stops at that operator;
// lines already written stay.
std::int32_t menuMask(std::int16_t number, std::string_view command, std::ostream& err) {
    service::Outcome outcome;
    std::optional<std::int32_t> mask = service::rightsOf(number, kMenuName, 0, &outcome);
    if (!mask) {
        fail(err, command, describe(outcome, ""));
    }
    return *mask;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). Example: "José" is 5 bytes
// but 4 characters, so a width of 14 adds 10 blanks. Longer text is never cut.
std::string padded(std::string text, std::size_t width) {
    std::size_t characters = 0;
    for (char c : text) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    if (characters < width) {
        text.append(width - characters, ' ');
    }
    return text;
}

void runList(const ManageOptions& options, std::ostream& out, std::ostream& err) {
    constexpr std::string_view kCommand = "list";
    connect(kCommand, options.workdir, err);
    const std::vector<service::Operator> all = operators(kCommand, err);
    // The header is padded to the same widths as the rows, so columns line up.
    out << "number  " << padded("login", service::kLoginChars + 2) << padded("group", 16)
        << padded("rights on \"Menu\"", 18) << "name\n";
    for (const service::Operator& op : all) {
        std::string number = std::to_string(op.number);
        // Right-aligned in six columns: 42 gives "    42"; a longer number gets no padding.
        number.insert(0, number.size() < 6 ? 6 - number.size() : 0, ' ');
        const std::string login = op.login.empty() ? "(unreadable)" : op.login;
        std::string name = op.firstName;
        if (!op.surname.empty()) {
            // The blank goes between the two parts only when both are present.
            name += (name.empty() ? "" : " ") + op.surname;
        }
        std::string line = number + "  " + padded(login, service::kLoginChars + 2) +
                           padded(groupText(op.group), 16) +
                           padded(maskText(menuMask(op.number, kCommand, err)), 18) + name;
        // Drops the padding after the last column, for example when an operator has no name. The
        // line always starts with a number, so it is never all blanks.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

void runPasswd(const ManageOptions& options, std::ostream& out, std::ostream& err) {
    constexpr std::string_view kCommand = "passwd";
    connect(kCommand, options.workdir, err);
    // The operator is found before the password is asked, so a wrong login never prompts; its
    // stored spelling is used from here on.
    const service::Operator op =
        operatorNamed(operators(kCommand, err), options.login, kCommand, err);
    std::string secret = newPassword(kCommand, op.login, "nothing was changed", err);
    const service::Outcome outcome = service::setPassword(op.number, secret);
    // Wiped before a refusal can throw.
    service::wipe(secret);
    if (!outcome.ok()) {
        fail(err, kCommand, describe(outcome, op.login));
    }
    out << "password of operator " << op.login << " (number " << op.number << ") changed\n";
}

// The refusal of a change that would leave the site without a supervisor.
std::string lastSupervisor(const std::string& who) {
    return "operator " + who +
           " is the last supervisor; make another one first (tavolen user rights LOGIN --group 1)";
}

void runRemove(const ManageOptions& options, std::ostream& out, std::ostream& err) {
    constexpr std::string_view kCommand = "remove";
    // True when both are absent (true == true) or both are given (false == false); exactly one
    // must name the operator.
    if (options.login.empty() == !options.number) {
        fail(err, kCommand,
             "name the operator either by LOGIN or by --number N (for one whose login is "
             "unreadable), not both");
    }
    connect(kCommand, options.workdir, err);
    const std::vector<service::Operator> all = operators(kCommand, err);
    service::Operator op;
    if (options.number) {
        // --number is the only way to name an operator whose login is unreadable, since
        // operatorNamed skips empty logins.
        auto found = std::find_if(all.begin(), all.end(), [&](const service::Operator& o) {
            return o.number == *options.number;
        });
        if (found == all.end()) {
            fail(err, kCommand,
                 "no operator has number " + std::to_string(*options.number) +
                     "; see tavolen user list");
        }
        op = *found;
    } else {
        op = operatorNamed(all, options.login, kCommand, err);
    }
    // An unreadable operator is named by its number alone, for example "number 7".
    const std::string who = op.login.empty()
                                ? "number " + std::to_string(op.number)
                                : op.login + " (number " + std::to_string(op.number) + ")";
    const service::Outcome outcome = service::removeOperator(op.number);
    // Checked before the generic describe so the refusal says how to make another supervisor.
    if (outcome.problem == service::Problem::LastSupervisor) {
        fail(err, kCommand, lastSupervisor(who));
    }
    if (!outcome.ok()) {
        fail(err, kCommand, describe(outcome, op.login));
    }
    out << "operator " << who << " removed, with its rights\n";
}

void runCheck(const ManageOptions& options, std::ostream& out, std::ostream& err) {
    constexpr std::string_view kCommand = "check";
    connect(kCommand, options.workdir, err);
    // Only its refusal matters here; the list itself is not needed.
    operators(kCommand, err);  // refuses a site without a store
    service::Outcome outcome;
    const std::optional<service::SecretsCheck> check = service::checkSecrets(&outcome);
    if (!check) {
        fail(err, kCommand, describe(outcome, ""));
    }
    if (check->unreadable.empty()) {
        out << "all " << check->operators << " operators readable under the site's key\n";
        return;
    }
    // Every unreadable operator is listed on `out` before fail() turns the run into exit code 1.
    for (std::int16_t number : check->unreadable) {
        out << "operator number " << number
            << ": login or password not readable under the site's key (written under another "
               "FieldKey)\n";
    }
    fail(err, kCommand,
         std::to_string(check->unreadable.size()) + " of " + std::to_string(check->operators) +
             " operators unreadable; set FieldKey in win.ini to the key they were written "
             "under, or remove them (tavolen user remove --number N) and add them again");
}

void runRights(const ManageOptions& options, std::ostream& out, std::ostream& err) {
    constexpr std::string_view kCommand = "rights";
    connect(kCommand, options.workdir, err);
    const service::Operator op =
        operatorNamed(operators(kCommand, err), options.login, kCommand, err);
    const std::string who = op.login + " (number " + std::to_string(op.number) + ")";
    // Without --group the command only shows the operator; nothing is written.
    if (!options.group) {
        out << "operator " << who << ": group " << groupText(op.group) << ", rights on \""
            << kMenuName << "\": " << maskText(menuMask(op.number, kCommand, err)) << '\n';
        return;
    }
    // Within int16_t, since --group is limited to 0..32767 when parsed.
    const auto group = static_cast<std::int16_t>(*options.group);
    // Login and names are passed back unchanged, so only the group changes.
    const service::Outcome outcome = service::updateOperator(
        op.number, service::OperatorFields{op.login, op.firstName, op.surname, group});
    if (outcome.problem == service::Problem::LastSupervisor) {
        fail(err, kCommand, lastSupervisor(who));
    }
    if (!outcome.ok()) {
        fail(err, kCommand, describe(outcome, op.login));
    }
    // op.group is the value read before the update, so the line shows old -> new.
    out << "operator " << who << ": group " << groupText(op.group) << " -> " << groupText(group)
        << '\n';
}

}  // namespace

void addManageCommands(CLI::App& user, std::ostream& out, std::ostream& err) {
    // One options object serves all five commands; only the command being run reads it.
    auto options = std::make_shared<ManageOptions>();
    const auto workdir = [options](CLI::App* command) {
        command->add_option("--workdir", options->workdir,
                            "the working folder holding tavolen.cfg (default: the current "
                            "folder)");
    };
    const auto login = [options](CLI::App* command, std::string_view what) {
        return command->add_option("LOGIN", options->login,
                                   std::string(what) + " (letter case ignored)");
    };

    CLI::App* list = user.add_subcommand(
        "list",
        "List the operators: number, login, group and rights on the menu; never a "
        "password. A login not readable under the site's field key shows as "
        "(unreadable).");
    workdir(list);
    list->callback([options, &out, &err] { runList(*options, out, err); });

    CLI::App* passwd =
        user.add_subcommand("passwd",
                            "Set an operator's password, asked twice on the terminal or read from "
                            "TAVOLEN_PASSWORD.");
    login(passwd, "the operator's login")->required();
    workdir(passwd);
    passwd->callback([options, &out, &err] { runPasswd(*options, out, err); });

    CLI::App* remove = user.add_subcommand(
        "remove",
        "Remove an operator and its rights, in one transaction. The last supervisor "
        "stays.");
    // Not required here, unlike passwd and rights, because --number can replace it; runRemove
    // enforces that exactly one is given.
    login(remove, "the operator's login");
    remove
        ->add_option("--number", options->number,
                     "the operator's number instead of its login (see tavolen user list)")
        ->transform(decimalNumber(0, 32767));
    workdir(remove);
    remove->callback([options, &out, &err] { runRemove(*options, out, err); });

    CLI::App* check = user.add_subcommand(
        "check",
        "Find operators whose login or password is not readable under the site's "
        "field key (FieldKey of win.ini); exit code 1 when any.");
    workdir(check);
    check->callback([options, &out, &err] { runCheck(*options, out, err); });

    CLI::App* rights = user.add_subcommand(
        "rights",
        "Show an operator's group and rights on the menu, or set its group with "
        "--group (1 makes a supervisor). Other rights are given in the application "
        "(Ctrl+F8).");
    login(rights, "the operator's login")->required();
    rights->add_option("--group", options->group, "the new user group")
        ->transform(decimalNumber(0, 32767));
    workdir(rights);
    rights->callback([options, &out, &err] { runRights(*options, out, err); });
}

}  // namespace host::user_command
