// `tavolen run [--workdir DIR] [--company N] [--login L]`: the application host. It loads
// libmain.so from beside the program and calls MENUPRINCIPAL, which logs in and opens the frame.
// The password comes only from TAVOLEN_PASSWORD or the login window, never from argv. The
// application itself is main/entry.cpp; the other subcommands live beside this one.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace host {

// The library that exports MENUPRINCIPAL, and the folders it is looked for in, in order: the
// program's own folder, <that folder>/../lib/tavolen, and <that folder>/../main (the build tree).
inline constexpr std::string_view kMainLibrary = "libmain.so";
std::vector<std::filesystem::path> mainLibraryFolders(const std::filesystem::path& programFolder);

// The first folder of `folders` holding kMainLibrary, as a path to the file; nullopt when none.
std::optional<std::filesystem::path> findMainLibrary(
    const std::vector<std::filesystem::path>& folders);

// Loads `library`, calls its MENUPRINCIPAL(login, password, "0", company) and returns its result
// (1 logged in, 0 refused). nullopt, with the reason in *error, when the library or the symbol
// cannot be found; nothing is called then.
std::optional<int> callMenuPrincipal(const std::filesystem::path& library, const std::string& login,
                                     const std::string& password, const std::string& company,
                                     std::string* error);

// Registers `run` on `app`. A refused login or a library that cannot be loaded ends the run with
// CLI::RuntimeError(1) after one line on `err`; a working folder that cannot be entered likewise.
// `out` and `err` must outlive every parse of `app`.
void addRunCommand(CLI::App& app, std::ostream& out, std::ostream& err);

}  // namespace host
