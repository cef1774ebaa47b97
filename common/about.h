// The terminal answers every program of the installation gives to --help and --version, before
// any window, database or settings file is touched: an installer or a package check runs them
// on machines without a display. The texts themselves live in each program's main.cpp.
#pragma once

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

}  // namespace common
