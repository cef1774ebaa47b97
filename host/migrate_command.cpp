#include "host/migrate_command.h"

namespace host {
void addMigrateCommand(CLI::App&, std::ostream&, std::ostream&) {}
}  // namespace host
