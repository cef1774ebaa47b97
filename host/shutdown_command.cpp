// `tavolen shutdown`: see shutdown_command.h. It enters the working folder, then requests or
// clears the shutdown through main/exit_routine.h; it decides nothing about the marker itself.
#include "host/shutdown_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "host/workdir.h"
#include "main/exit_routine.h"

namespace host {

namespace {

struct ShutdownOptions {
    std::string workdir;  // the working folder the frames were started from; "" keeps ours
    bool clear = false;   // remove the marker instead of creating it
};

[[noreturn]] void fail(std::ostream& err, const std::string& message) {
    err << "tavolen shutdown: " << message << '\n';
    throw CLI::RuntimeError(1);
}

}  // namespace

void addShutdownCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<ShutdownOptions>();
    CLI::App* command = app.add_subcommand(
        "shutdown",
        "ask every workstation running from the working folder to leave (VOAR.SYS); "
        "--clear ends the shutdown so the application can start again");
    command->add_option("--workdir", options->workdir,
                        "the shared working folder (default: the current folder)");
    command->add_flag("--clear", options->clear, "remove the shutdown marker");
    command->callback([options, &out, &err] {
        if (std::string error; !enterWorkdir(options->workdir, &error)) {
            fail(err, error);
        }
        const std::string folder = std::filesystem::current_path().string();
        std::string error;
        if (options->clear) {
            if (!exit_routine::clearShutdown(&error)) {
                fail(err, error);
            }
            out << "Shutdown cleared in " << folder << ": the application can be started again.\n";
            return;
        }
        if (!exit_routine::requestShutdown(&error)) {
            fail(err, error);
        }
        out << "Shutdown requested in " << folder
            << ": every frame started from here closes within about eleven seconds; run "
               "`tavolen shutdown --clear` before starting the application again.\n";
    });
}

}  // namespace host
