// The terminal answers every program of the installation gives to --help and --version, before
// any window, database or settings file is touched: an installer or a package check runs them
// on machines without a display. The texts themselves live in each program's main.cpp.
#pragma once

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// What a program says about itself.
struct About {
    std::string_view program;  // its command name, "expwdxs2"
    std::string_view version;  // the installation's version, "0.1"
    std::string_view usage;    // the --help text after the first line, ending in '\n'
};

// When the command line (argv[0] first) asks for --help (or -h) or --version, prints the answer
// on `out` and returns the exit code (0); otherwise returns nullopt and prints nothing. The first
// such word wins; words after argv[0] that are neither are left to the program.
inline std::optional<int> answerAbout(const std::vector<std::string>& words, const About& about,
                                      std::ostream& out) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--version") {
            out << about.program << " (Tavolen for Linux) " << about.version << '\n';
            return 0;
        }
        if (words[i] == "--help" || words[i] == "-h") {
            out << "Usage: " << about.program << " [--batch]\n" << about.usage;
            return 0;
        }
    }
    return std::nullopt;
}

// The exit code of a command line a program does not understand: the 1 the installer's guide
// gives every refused command line (`tavolen`'s too), shared here with "no window system".
inline constexpr int kUsageExitCode = 1;

// Checks the words after argv[0] against what the program takes: `switches` compared exactly
// ("--batch"), `caseless` without regard to ASCII case ("/SecDbg"), and --help, -h, --version.
// At the first other word prints one line on `err` naming it and what is taken, and returns
// kUsageExitCode; otherwise returns nullopt and prints nothing. Call it after answerAbout() and
// before anything else runs: a mistyped switch must not open a window or touch a file.
inline std::optional<int> refuseUnknownWords(const std::vector<std::string>& words,
                                             const About& about,
                                             std::initializer_list<std::string_view> switches,
                                             std::initializer_list<std::string_view> caseless,
                                             std::ostream& err) {
    auto sameIgnoringCase = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) {
                return false;
            }
        }
        return true;
    };
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        bool known = word == "--help" || word == "-h" || word == "--version";
        for (std::string_view name : switches) {
            known = known || word == name;
        }
        for (std::string_view name : caseless) {
            known = known || sameIgnoringCase(word, name);
        }
        if (known) {
            continue;
        }
        std::string taken;
        for (std::initializer_list<std::string_view> names : {switches, caseless}) {
            for (std::string_view name : names) {
                taken += std::string(name) + ", ";
            }
        }
        std::string shown;
        for (char c : word) {
            shown += c == '\n' || c == '\r' ? ' ' : c;  // the report stays one line
        }
        err << about.program << ": \"" << shown << "\" is not an option of " << about.program
            << " (it takes " << taken << "--help and --version); see " << about.program
            << " --help\n";
        return kUsageExitCode;
    }
    return std::nullopt;
}

}  // namespace common
