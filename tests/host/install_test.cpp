// The installed tree: `cmake --install` of this build into a temporary prefix, then the
// programs run from there as an installation runs them. They must find libmain.so and the
// schema under the prefix, and answer --help and --version without a display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/common/child_process.h"
#include "tests/support/common/test_database.h"

#if !defined(CMAKE_COMMAND_PATH) || !defined(BUILD_TREE) || !defined(TAVOLEN_VERSION)
#error "CMAKE_COMMAND_PATH, BUILD_TREE and TAVOLEN_VERSION must be defined"
#endif

namespace {

namespace fs = std::filesystem;
using tavolen_test::ChildOutcome;
using tavolen_test::ChildProcess;

// The prefix every test of this file reads; installed once.
fs::path gPrefix;

// Without any window system: a program that tried to open a window would fail.
std::map<std::string, std::string> noDisplay(const fs::path& system) {
    // Each display variable is set to an empty string rather than left unset; TAVOLEN_SYSTEM_DIR
    // points the child at the per-test system folder instead of any folder of the machine.
    return {{"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},
            {"TAVOLEN_SYSTEM_DIR", system.string()}};
}

class InstallTest : public tavolen_test::DatabaseTest {
  protected:
    // Runs once before every test of the suite: makes a unique folder, installs the build tree
    // into gPrefix/usr and fails with cmake's output if it exits nonzero; run() builds every
    // program path from gPrefix, so this must come first.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "tavolen-install-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable
        // string whose buffer is passed.
        gPrefix = ::mkdtemp(pattern.data());
        ChildProcess install(
            {CMAKE_COMMAND_PATH, "--install", BUILD_TREE, "--prefix", (gPrefix / "usr").string()},
            gPrefix, {}, "install");
        // An install may copy many files; up to 300 seconds are allowed before the wait gives up.
        const ChildOutcome outcome = install.wait(std::chrono::seconds(300));
        ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
    }
    // The error_code overload keeps a missing or half-made prefix from throwing while the suite
    // ends.
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(gPrefix, ignored);
    }
    // Each test gets its own site root: "sistema" is the working folder holding tavolen.cfg,
    // "system" is the folder named by TAVOLEN_SYSTEM_DIR.
    void SetUp() override {
        DatabaseTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "tavolen-site-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "sistema");
        fs::create_directories(root_ / "system");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        DatabaseTest::TearDown();
    }

    // Runs a program from the installed bin folder, never the build tree, in `folder` with no
    // display; each call passes the next number of runs_ (1, 2, 3...) to the child, so no two
    // children of one test get the same one.
    ChildOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                     const fs::path& folder) {
        std::vector<std::string> words{(gPrefix / "usr" / "bin" / program).string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ChildProcess child(words, folder, noDisplay(root_ / "system"), std::to_string(++runs_));
        return child.wait(std::chrono::seconds(240));
    }

    fs::path root_;
    int runs_ = 0;
};

// Only existence as a regular file under the prefix is checked, not contents or permissions.
TEST_F(InstallTest, LaysOutTheProgramsLibrarySchemaAndDocuments) {
    for (const char* file :
         {"bin/tavolen", "bin/expwdxs2", "bin/impwdxs2", "lib/tavolen/libmain.so",
          "share/tavolen/schema.sql", "share/man/man1/tavolen.1", "share/man/man1/expwdxs2.1",
          "share/man/man1/impwdxs2.1", "share/applications/tavolen.desktop",
          "share/icons/hicolor/scalable/apps/tavolen.svg", "share/doc/tavolen/installer.md",
          "share/doc/tavolen/guia-do-usuario.md", "share/doc/tavolen/guia/login.png",
          "share/doc/tavolen/examples/tavolen-backup.timer"}) {
        EXPECT_TRUE(fs::is_regular_file(gPrefix / "usr" / file)) << file;
    }
}

TEST_F(InstallTest, EveryProgramAnswersHelpAndVersionOnTheTerminal) {
    struct Case {
        const char* program;
        const char* word;
        std::string expected;
    };
    const Case cases[] = {
        {"tavolen", "--version", std::string("tavolen (Tavolen for Linux) ") + TAVOLEN_VERSION},
        {"tavolen", "--help", "db"},
        {"expwdxs2", "--version", std::string("expwdxs2 (Tavolen for Linux) ") + TAVOLEN_VERSION},
        {"expwdxs2", "--help", "Usage: expwdxs2 [--batch]"},
        {"impwdxs2", "--version", std::string("impwdxs2 (Tavolen for Linux) ") + TAVOLEN_VERSION},
        {"impwdxs2", "--help", "Usage: impwdxs2 [--batch]"},
    };
    // Each case runs one argument from root_ and needs exit 0, the expected text anywhere in
    // standard output and nothing at all on standard error.
    for (const Case& c : cases) {
        const ChildOutcome outcome = run(c.program, {c.word}, root_);
        EXPECT_EQ(outcome.code, 0) << c.program << ' ' << c.word << ": " << outcome.err;
        EXPECT_NE(outcome.out.find(c.expected), std::string::npos)
            << c.program << ' ' << c.word << ": " << outcome.out;
        EXPECT_EQ(outcome.err, "") << c.program << ' ' << c.word;
    }
}

TEST_F(InstallTest, InstalledProgramInitialisesAndConvertsFromItsOwnPrefix) {
    // tavolen.cfg goes into "sistema", the folder the later commands run from, naming the test's
    // database.
    tavolen_test::writeTavolenCfg(root_ / "sistema", database().settings());
    // Both schemas are dropped first so db init --legacy meets an empty database, as a new
    // installation does.
    exec("DROP SCHEMA tavolen CASCADE; DROP SCHEMA gestao CASCADE");

    const ChildOutcome demo = run("tavolen",
                                  {"demo", "legacy", "--dir", (root_ / "dados").string(), "--sql",
                                   (root_ / "demo.sql").string()},
                                  root_);
    // The demo command must succeed before anything else, since it writes the legacy files under
    // --dir and the SQL script under --sql that the later steps read.
    ASSERT_EQ(demo.code, 0) << demo.err;
    const ChildOutcome init = run("tavolen", {"db", "init", "--legacy"}, root_ / "sistema");
    ASSERT_EQ(init.code, 0) << init.err;
    // The printed schema path must be the prefix's own share folder, showing the installed program
    // finds its schema relative to where it was installed.
    EXPECT_NE(init.out.find("schema applied from " +
                            (gPrefix / "usr" / "share" / "tavolen" / "schema.sql").string()),
              std::string::npos)
        << init.out;
    std::ifstream script(root_ / "demo.sql");
    std::stringstream text;
    text << script.rdbuf();
    // The demo script is executed here on the test's own connection, after init, because it needs
    // the schemas init has just created.
    exec(text.str());

    const ChildOutcome migrate = run("tavolen", {"migrate"}, root_ / "sistema");
    ASSERT_EQ(migrate.code, 0) << migrate.err;
    // A "0 ->" step shows migrate started from the version 0 that --legacy left.
    EXPECT_NE(migrate.out.find("version step 0 -> "), std::string::npos) << migrate.out;

    // The library is found beside the prefix's programs: what stops `run` here is the display.
    const ChildOutcome session = run("tavolen", {"run"}, root_ / "sistema");
    // Exit code 1 with "no display" on standard error means the library loaded and the program
    // stopped only for want of a display.
    EXPECT_EQ(session.code, 1);
    EXPECT_NE(session.err.find("no display"), std::string::npos) << session.err;
}

}  // namespace
