// What the `tavolen user` commands share, behind user_command.h: the one-line refusal, the
// installer's words for the security store's problems, reaching the store, and the password
// read from TAVOLEN_PASSWORD or the terminal. `add` lives in user_command.cpp; list, passwd,
// remove, check and rights in user_manage_command.cpp. None of them writes a table itself: every
// change goes through the security store (support/security_service/security_service.h).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "support/security_service/security_service.h"

namespace CLI {
class App;
}

namespace host::user_command {

// Writes "tavolen user <command>: <message>" on `err` and ends the run with exit code 1
// (CLI::RuntimeError), before or instead of any change.
[[noreturn]] void fail(std::ostream& err, std::string_view command, const std::string& message);

// The installer's words for a refusal of the store; `login` names the operator concerned.
std::string describe(const security_service::Outcome& outcome, std::string_view login);

// Enters working folder `workdir` ("" keeps the current one) and connects through its
// tavolen.cfg; fails the run (fail()) when either is impossible.
void connect(std::string_view command, const std::string& workdir, std::ostream& err);

// True when the store's operators table exists. Fails the run on a database error.
bool storeExists(std::string_view command, std::ostream& err);

// Every operator, by number: fails the run when the store does not exist yet (naming `user
// add`) or cannot be read.
std::vector<security_service::Operator> operators(std::string_view command, std::ostream& err);

// The operator whose login is `login` (letter case ignored, as the login window compares) among
// `all`; fails the run naming `user list` when none has it.
security_service::Operator operatorNamed(const std::vector<security_service::Operator>& all,
                                         std::string_view login, std::string_view command,
                                         std::ostream& err);

// A new password for `login`: TAVOLEN_PASSWORD when set (refused when empty), else asked twice
// on the terminal without echo; refused as checkNewPassword refuses it. Fails the run, naming
// `nothingDone` ("nothing was added") when the two typings differ. The caller wipes the result.
std::string newPassword(std::string_view command, std::string_view login,
                        std::string_view nothingDone, std::ostream& err);

// Registers list, passwd, remove, check and rights on `user` (user_manage_command.cpp).
void addManageCommands(CLI::App& user, std::ostream& out, std::ostream& err);

}  // namespace host::user_command
