// The `tavolen` command: one CLI11 application whose subcommands are registered by small
// functions beside their logic (addRfCommand in host/rf_command.h, ...). This file only routes:
// no command logic, and never a password in argv (commands read it from the environment or ask).
// A subcommand ends a failed run by throwing CLI::RuntimeError(code); every other CLI11 error is
// a usage error, which host::finishParse() reports as one line with exit code 1.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "host/backup_command.h"
#include "host/command_line.h"
#include "host/db_command.h"
#include "host/demo_command.h"
#include "host/migrate_command.h"
#include "host/rf_command.h"
#include "host/run_command.h"
#include "host/shutdown_command.h"
#include "host/site_command.h"
#include "host/user_command.h"

#ifndef TAVOLEN_VERSION
#error "TAVOLEN_VERSION must give the installation's version"
#endif

int main(int argc, char** argv) {
    CLI::App app{"Tavolen for Linux: the application host and the installer's tools", "tavolen"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "tavolen (Tavolen for Linux) " TAVOLEN_VERSION);
    app.footer("Each command has its own --help (tavolen db init --help). Manual: man tavolen.");
    host::addRfCommand(app, std::cout, std::cerr);
    host::addDbCommand(app, std::cout, std::cerr);
    host::addSiteCommands(app, std::cout, std::cerr);  // adds `db create` to `db`
    host::addMigrateCommand(app, std::cout, std::cerr);
    host::addDemoCommand(app, std::cout, std::cerr);
    host::addUserCommand(app, std::cout, std::cerr);
    host::addRunCommand(app, std::cout, std::cerr);
    host::addShutdownCommand(app, std::cout, std::cerr);
    host::addBackupCommand(app, std::cout, std::cerr);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return host::finishParse(app, e, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "tavolen: unexpected error: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
