#include "host/db_command.h"

namespace host {
void addDbCommand(CLI::App&, std::ostream&, std::ostream&) {}
}  // namespace host
