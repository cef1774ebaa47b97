#include "host/demo_command.h"

namespace host {
void addDemoCommand(CLI::App&, std::ostream&, std::ostream&) {}
}  // namespace host
