// `tavolen run`: finds libmain.so, enters the working folder and calls MENUPRINCIPAL. It must not
// take a password from argv nor keep one after the call; the application is main/entry.cpp.
#include "host/run_command.h"

#include "platform/ui.h"

#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <system_error>

#include "host/command_line.h"
#include "host/user_command.h"
#include "host/workdir.h"

namespace host {

namespace {

using MenuPrincipal = int (*)(const char*, const char*, const char*, const char*);

// Overwrites a text that held a password.
void wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) {
        bytes[i] = '\0';
    }
    secret.clear();
}

std::filesystem::path programFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

}  // namespace

std::vector<std::filesystem::path> mainLibraryFolders(const std::filesystem::path& programFolder) {
    if (programFolder.empty()) {
        return {};
    }
    return {programFolder, programFolder / ".." / "lib" / "tavolen", programFolder / ".." / "main"};
}

std::optional<std::filesystem::path> findMainLibrary(
    const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        std::error_code error;
        const auto candidate = folder / kMainLibrary;
        if (folder.is_absolute() && std::filesystem::is_regular_file(candidate, error)) {
            return candidate.lexically_normal();
        }
    }
    return std::nullopt;
}

std::optional<int> callMenuPrincipal(const std::filesystem::path& library, const std::string& login,
                                     const std::string& password, const std::string& company,
                                     std::string* error) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *error = dlerror();
        return std::nullopt;
    }
    auto entry = reinterpret_cast<MenuPrincipal>(dlsym(handle, "MENUPRINCIPAL"));
    if (entry == nullptr) {
        *error = library.string() + ": MENUPRINCIPAL not found";
        return std::nullopt;
    }
    // The library stays loaded: threads it started may still be running.
    return entry(login.c_str(), password.c_str(), "0", company.c_str());
}

void addRunCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    struct Options {
        std::string workdir;
        std::string company = "1";
        std::string login;
    };
    auto options = std::make_shared<Options>();
    CLI::App* run = app.add_subcommand(
        "run", "Start the application: log in and open the main menu (password: login window or " +
                   std::string(kPasswordVariable) + ")");
    run->add_option("--workdir", options->workdir, "working folder (holds tavolen.cfg)");
    run->add_option("--company", options->company, "company id (default 1)")
        ->transform(decimalNumber(1, INT32_MAX));
    run->add_option("--login", options->login, "login filled in the login window");
    run->callback([options, &out, &err] {
        const auto library = findMainLibrary(mainLibraryFolders(programFolder()));
        if (!library) {
            err << "tavolen run: " << kMainLibrary << " not found beside the program\n";
            throw CLI::RuntimeError(1);
        }
        if (std::string error; !enterWorkdir(options->workdir, &error)) {
            err << "tavolen run: " << error << '\n';
            throw CLI::RuntimeError(1);
        }
        if (!platform::ui::windowSystemAvailable()) {
            err << "tavolen run: no display (DISPLAY or WAYLAND_DISPLAY is not set)\n";
            throw CLI::RuntimeError(1);
        }
        // Taken out of the environment so that programs the application starts never see it.
        const std::string variable(kPasswordVariable);
        std::string password;
        if (const char* given = std::getenv(variable.c_str())) {
            password = given;
            unsetenv(variable.c_str());
        }
        std::string error;
        const auto result =
            callMenuPrincipal(*library, options->login, password, options->company, &error);
        wipe(password);
        if (!result) {
            err << "tavolen run: " << error << '\n';
            throw CLI::RuntimeError(1);
        }
        if (*result == 0) {
            // 0 is every start that opened no session: a refused or cancelled login, and a
            // database or working folder the application could not use, which it has shown in
            // its own message window already.
            err << "tavolen run: no session was opened (the login was refused or cancelled, or "
                   "the application stopped at the message it showed)\n";
            throw CLI::RuntimeError(1);
        }
        out << "tavolen run: session ended\n";
    });
}

}  // namespace host
