// The command lines of the three programs as an installer types them: the built `tavolen`,
// `expwdxs2` and `impwdxs2` run as subprocesses, without a database or a display. Every usage
// error must end with the one documented code (1) and one line on standard error naming what was
// wrong, before anything runs; good input must still reach the command. What each command then
// does with its input is tested beside it (site_command_test.cpp, migrate_command_test.cpp, ...).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "tests/support/common/child_process.h"

#ifndef TAVOLEN_PATH
#error "TAVOLEN_PATH must name the built tavolen program"
#endif
#ifndef EXPWDXS2_PATH
#error "EXPWDXS2_PATH must name the built expwdxs2"
#endif
#ifndef IMPWDXS2_PATH
#error "IMPWDXS2_PATH must name the built impwdxs2"
#endif

namespace {

namespace fs = std::filesystem;
using tavolen_test::ChildOutcome;
using tavolen_test::ChildProcess;

TEST(ParseDecimal, TakesDecimalDigitsInRangeOnly) {
    struct Case {
        std::string text;
        std::uint64_t min;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"482", 0, 1000, 482},
        {"007", 0, 1000, 7},  // not octal
        {"0", 0, 10, 0},
        {"2147483647", 1, 2147483647, 2147483647},
        {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX},
        {"", 0, 10, std::nullopt},
        {"0x1e2", 0, 1000, std::nullopt},
        {"4.82e2", 0, 1000, std::nullopt},
        {"482abc", 0, 1000, std::nullopt},
        {"+5", 0, 10, std::nullopt},
        {"-1", 0, 10, std::nullopt},
        {" 5", 0, 10, std::nullopt},
        {"1_000", 0, 10000, std::nullopt},
        {"2147483648", 1, 2147483647, std::nullopt},
        {"0", 1, 10, std::nullopt},
        {"18446744073709551616", 0, UINT64_MAX, std::nullopt},
        {"99999999999999999999999", 0, UINT64_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::parseDecimal(c.text, c.min, c.max), c.value) << '"' << c.text << '"';
    }
}

// A private folder with a working folder inside; no tavolen.cfg, no display.
class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavolen-cli-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "sistema");
        fs::create_directories(root_ / "system");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    ChildOutcome run(const std::string& program, std::vector<std::string> words) {
        words.insert(words.begin(), program);
        ChildProcess child(words, root_ / "sistema",
                           {{"TAVOLEN_SYSTEM_DIR", (root_ / "system").string()},
                            {"DISPLAY", ""},
                            {"WAYLAND_DISPLAY", ""},
                            {"QT_QPA_PLATFORM", ""}},
                           std::to_string(++runs_));
        return child.wait();
    }

    fs::path root_;
    int runs_ = 0;
};

struct UsageCase {
    std::vector<std::string> words;
    std::string start;  // the line starts with this
    std::string part;   // and holds this
};

// Refused: exit code 1, nothing on standard output, exactly one line on standard error, which
// starts with the command and ends by pointing at its --help.
void expectRefused(const ChildOutcome& outcome, const UsageCase& c, const std::string& help) {
    EXPECT_EQ(outcome.code, 1) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(outcome.err.rfind(c.start, 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.part), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(help), std::string::npos) << outcome.err;
}

TEST_F(CommandLineTest, TavolenRefusesEveryUsageErrorWithOneLineAndExitCode1) {
    const std::string missing = (root_ / "missing").string();
    const UsageCase cases[] = {
        // numbers: decimal digits only, in the option's range
        {{"migrate", "--step", "abc"}, "tavolen migrate: ", "--step: \"abc\" is not a whole number"},
        {{"migrate", "--step", "482abc"}, "tavolen migrate: ", "--step: \"482abc\""},
        {{"migrate", "--step", "4.82e2"}, "tavolen migrate: ", "--step: \"4.82e2\""},
        {{"migrate", "--step", "2147483648"}, "tavolen migrate: ", "--step: \"2147483648\""},
        {{"migrate", "--step", "0x1e2"}, "tavolen migrate: ", "--step: \"0x1e2\""},
        {{"migrate", "--step", "482", "--step", "-1"}, "tavolen migrate: ", "--step: \"-1\""},
        {{"migrate", "--company", "0"}, "tavolen migrate: ", "--company: \"0\" is not a whole "
                                                            "number from 1 to 2147483647"},
        {{"migrate", "--company", "+1"}, "tavolen migrate: ", "--company: \"+1\""},
        {{"company", "set", "1e3"}, "tavolen company set: ", "id: \"1e3\""},
        {{"company", "set", "100000"}, "tavolen company set: ", "from 1 to 99999"},
        {{"company", "set", "5", "--head-office", "0x5"}, "tavolen company set: ",
         "--head-office: \"0x5\""},
        {{"backup", "--keep", "0"}, "tavolen backup: ", "--keep: \"0\" is not a whole number from "
                                                        "1 to 100000"},
        {{"backup", "--company", "-1"}, "tavolen backup: ", "--company: \"-1\""},
        {{"demo", "legacy", "--dir", missing, "--scale", "1.5"}, "tavolen demo legacy: ",
         "--scale: \"1.5\""},
        {{"demo", "legacy", "--dir", missing, "--seed", "18446744073709551616"},
         "tavolen demo legacy: ", "--seed: \"18446744073709551616\""},
        {{"user", "add", "ana", "--group", "0x10"}, "tavolen user add: ", "--group: \"0x10\""},
        {{"run", "--company", "1 "}, "tavolen run: ", "--company: \"1 \""},
        // an option that would do nothing without its companion, or that another one cancels
        {{"migrate", "--again"}, "tavolen migrate: ", "--again requires --step"},
        {{"migrate", "--check", "--step", "482"}, "tavolen migrate: ", "excludes"},
        {{"migrate", "--check", "--company", "2"}, "tavolen migrate: ", "excludes"},
        // what CLI11 itself refuses
        {{}, "tavolen: ", "A subcommand is required"},
        {{"db"}, "tavolen db: ", "A subcommand is required"},
        {{"frobnicate"}, "tavolen: ", "\"frobnicate\" is not a command of tavolen"},
        {{"rf", "lod", "x.csv"}, "tavolen rf: ", "\"lod\" is not a command of tavolen rf"},
        {{"migrate", "--password", "x"}, "tavolen migrate: ", "--password"},
        {{"rf", "load", "--as", "GRU"}, "tavolen rf load: ", "input is required"},
        {{"rf", "dump", "x.tps", "--format", "xml"}, "tavolen rf dump: ", "xml"},
        {{"migrate", "--company", "1", "--company", "2"}, "tavolen migrate: ", "--company"},
        {{"shutdown", "--clear", "now"}, "tavolen shutdown: ", "now"},
        {{"migrate", "--step", "5\nx"}, "tavolen migrate: ", "--step: \"5 x\""},
    };
    for (const UsageCase& c : cases) {
        std::string trace;
        for (const std::string& word : c.words) {
            trace += word + " ";
        }
        SCOPED_TRACE(trace);
        std::string command = c.start.substr(0, c.start.size() - 2);
        expectRefused(run(TAVOLEN_PATH, c.words), c, "; see " + command + " --help\n");
    }
}

// Good input passes the command line and reaches the command: here the command's own first
// refusal (no working folder, no settings), which is not a usage error; or it does its work.
TEST_F(CommandLineTest, TavolenPassesGoodInputToTheCommand) {
    const std::string missing = (root_ / "missing").string();
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string inErr;  // "" when standard error must be empty
    };
    const Case cases[] = {
        {{"migrate", "--workdir", missing, "--step", "0482", "--step", "401", "--again",
          "--company", "7"},
         1,
         "tavolen migrate: "},
        {{"migrate", "--check", "--workdir", missing}, 1, "tavolen migrate: "},
        {{"company", "set", "00005", "--name", "X", "--head-office", "1", "--workdir", missing},
         1,
         "tavolen company set: "},
        {{"backup", "--workdir", missing, "--company", "007", "--keep", "14"},
         1,
         "tavolen backup: "},
        {{"user", "add", "ana", "--group", "32767", "--workdir", missing}, 1, "tavolen user add: "},
        {{"demo", "legacy", "--dir", (root_ / "dados").string(), "--scale", "0", "--seed",
          "18446744073709551615"},
         0,
         ""},
        {{"shutdown", "--workdir", (root_ / "sistema").string()}, 0, ""},
        {{"shutdown", "--clear"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& word : c.words) {
            trace += word + " ";
        }
        SCOPED_TRACE(trace);
        const ChildOutcome outcome = run(TAVOLEN_PATH, c.words);
        EXPECT_EQ(outcome.code, c.code) << outcome.err;
        if (c.inErr.empty()) {
            EXPECT_EQ(outcome.err, "");
        } else {
            EXPECT_EQ(outcome.err.rfind(c.inErr, 0), 0u) << outcome.err;
            EXPECT_EQ(outcome.err.find("--help"), std::string::npos) << outcome.err;
        }
    }
    // --help and --version still answer with exit code 0, on standard output.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--help"}, {"--version"}, {"migrate", "--help"},
          {"rf", "load", "--help"}, {"company", "set", "--help"}}) {
        const ChildOutcome outcome = run(TAVOLEN_PATH, words);
        EXPECT_EQ(outcome.code, 0) << words.back() << ": " << outcome.err;
        EXPECT_FALSE(outcome.out.empty());
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(CommandLineTest, TheTransferToolsRefuseWordsTheyDoNotTake) {
    for (const auto& [program, name] :
         {std::pair{std::string(EXPWDXS2_PATH), std::string("expwdxs2")},
          std::pair{std::string(IMPWDXS2_PATH), std::string("impwdxs2")}}) {
        const std::string start = name + ": ";
        const UsageCase cases[] = {
            {{"--bogus"}, start, "\"--bogus\" is not an option of " + name},
            {{"--batch", "extra"}, start, "\"extra\" is not an option"},
            {{"--BATCH"}, start, "\"--BATCH\""},
            {{"--batch=yes"}, start, "\"--batch=yes\""},
            {{"/SecDbg", "-b"}, start, "\"-b\""},
        };
        for (const UsageCase& c : cases) {
            SCOPED_TRACE(name + " " + c.words.front());
            const ChildOutcome outcome = run(program, c.words);
            expectRefused(outcome, c, "(it takes --batch, /SecDbg, --help and --version)");
            // Refused before the program looked at anything: no file was written.
            EXPECT_FALSE(fs::exists(root_ / "sistema" / "wdxs2.bin"));
        }
        // What they take still works: help and version answer; without --batch and without a
        // display the window cannot be shown, which is the "no display" refusal, not this one.
        for (const char* word : {"--help", "-h", "--version"}) {
            const ChildOutcome outcome = run(program, {word, "--bogus"});
            EXPECT_EQ(outcome.code, 0) << word;
            EXPECT_FALSE(outcome.out.empty());
        }
        const ChildOutcome window = run(program, {"/secdbg"});
        EXPECT_EQ(window.code, 1);
        EXPECT_NE(window.err.find("no window system"), std::string::npos) << window.err;
    }
}

}  // namespace
