// The shared command-line pieces of `tavolen`: see command_line.h. Nothing here knows a
// subcommand; the subcommands register their options in their own files.
#include "host/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <ostream>
#include <string>
#include <system_error>

namespace host {

std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t min,
                                          std::uint64_t max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;  // ec: past 2^64 - 1
    }
    return value;
}

CLI::Validator decimalNumber(std::uint64_t min, std::uint64_t max) {
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](std::string& value) -> std::string {
            const std::optional<std::uint64_t> number = parseDecimal(value, min, max);
            if (!number) {
                return "\"" + value + "\" is not a whole number from " + range +
                       " in decimal digits";
            }
            value = std::to_string(*number);  // no leading zero left for CLI11 to read as octal
            return "";
        },
        "NUMBER " + range, "decimal number");
}

int finishParse(const CLI::App& app, const CLI::ParseError& e, std::ostream& out,
                std::ostream& err) {
    if (e.get_exit_code() == 0 || e.get_name() == "RuntimeError") {
        return app.exit(e, out, err);  // help, version, or a command's own failure
    }
    // The command as far as the parse got: "tavolen db init".
    std::string command = app.get_name();
    const CLI::App* at = &app;
    for (;;) {
        const std::vector<CLI::App*> chosen = at->get_subcommands();
        if (chosen.empty()) {
            break;
        }
        at = chosen.front();
        command += " " + at->get_name();
    }
    std::string what = e.what();
    // A word where a command was due is not one; CLI11 says only that a command is missing.
    if (e.get_name() == "RequiredError" && !at->get_subcommands({}).empty() &&
        !at->remaining().empty()) {
        what = "\"" + at->remaining().front() + "\" is not a command of " + command;
    }
    for (char& c : what) {
        if (c == '\n' || c == '\r') {
            c = ' ';  // one line, whatever CLI11 or the value held
        }
    }
    while (!what.empty() && what.back() == ' ') {
        what.pop_back();
    }
    err << command << ": " << what << "; see " << command << " --help\n" << std::flush;
    return kUsageExitCode;
}

}  // namespace host
