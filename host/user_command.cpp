#include "host/user_command.h"

namespace host {
void addUserCommand(CLI::App&, std::ostream&, std::ostream&) {}
}  // namespace host
