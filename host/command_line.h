// What every command of `tavolen` shares on its command line: the one reading of a number given
// as an option or argument, and the one ending of a parse that CLI11 refused. Each subcommand
// declares its options beside its logic (host/site_command.cpp and the others); this file only
// makes their refusals alike: one line on standard error, exit code kUsageExitCode, nothing run.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace CLI {
class App;
class ParseError;
class Validator;
}  // namespace CLI

namespace host {

// The exit code of a command line that is refused before anything runs (an unknown option, a
// missing argument, a number that is not one, an option without its companion). The same 1 as a
// command that refused its input later: the installer's guide promises one code for both.
inline constexpr int kUsageExitCode = 1;

// The value of `text` when it is a whole number written in decimal digits only — no sign,
// blank, base prefix ("0x"), exponent, fraction or separator — from `min` to `max`; leading
// zeros are allowed ("007" is 7). nullopt otherwise, overflow included.
std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t min,
                                          std::uint64_t max);

// The validator of every numeric option and argument of `tavolen`: refuses what parseDecimal()
// refuses, naming the value and the range ("--step: \"0x1e2\" is not a whole number from 0 to
// 2147483647 in decimal digits"), and hands CLI11 the number without leading zeros, because
// CLI11 itself reads "010" as octal and "0x10" as hexadecimal. Attach it with transform() so it
// runs before CLI11 converts the value.
CLI::Validator decimalNumber(std::uint64_t min, std::uint64_t max);

// Ends a parse of `app` (the top-level command) that threw `e`, as `tavolen`, `runRf` and
// `runDemo` do. --help and --version: their text on `out`, exit code 0. A command's own failure
// (CLI::RuntimeError): its code, the command has written its message. Anything else is a usage
// error: one line on `err`, "tavolen migrate: --again requires --step; see tavolen migrate
// --help" (the command named as far as the parse got), and kUsageExitCode.
int finishParse(const CLI::App& app, const CLI::ParseError& e, std::ostream& out,
                std::ostream& err);

}  // namespace host
