// `tavolen shutdown` run as an administrator runs it: the built program as a subprocess in a
// temporary working folder. Covers the request (marker and flag), the clear, and a working
// folder that cannot be entered. What the frames do with the marker is tested in
// tests/main/exit_routine_process_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "main/exit_routine.h"
#include "platform/profile.h"
#include "tests/support/common/child_process.h"

#ifndef TAVOLEN_PATH
#error "TAVOLEN_PATH must name the built tavolen program"
#endif

namespace {

namespace fs = std::filesystem;
using tavolen_test::ChildOutcome;
using tavolen_test::ChildProcess;

// Each test gets a fresh temporary root with a "work" folder for the marker and a "system" folder
// that the child is pointed at through TAVOLEN_SYSTEM_DIR, so the flag file is written there and
// not in a real system folder.
class ShutdownCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavolen-shutcmd-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which is why it is handed the string's
        // own writable buffer.
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "system");
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root_, ignored);
    }

    ChildOutcome run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {TAVOLEN_PATH, "shutdown"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The pre-incremented counter gives each child of one test its own tag: 1 for the first
        // run, 2 for the next, and so on.
        ChildProcess child(argv, root_,
                           {{"TAVOLEN_SYSTEM_DIR", (root_ / "system").string()}},
                           std::to_string(++runs_));
        return child.wait();
    }
    std::string flag() const {
        // The empty default keeps a missing key apart from a stored "0".
        return platform::profile::read((root_ / "system" / "Tavolenp.ini").string(),
                                       "FinalizandoSistema", "Zerar", "");
    }

    fs::path root_;
    int runs_ = 0;
};

TEST_F(ShutdownCommandTest, RequestCreatesTheMarkerAndClearRemovesIt) {
    const std::string work = (root_ / "work").string();
    const ChildOutcome requested = run({"--workdir", work});
    ASSERT_EQ(requested.code, 0) << requested.err;
    EXPECT_NE(requested.out.find("Shutdown requested in " + work), std::string::npos)
        << requested.out;
    ASSERT_TRUE(fs::exists(root_ / "work" / "VOAR.SYS"));
    // The marker holds exactly one record.
    EXPECT_EQ(fs::file_size(root_ / "work" / "VOAR.SYS"),
              static_cast<std::uintmax_t>(exit_routine::kMarkerRecordBytes));
    EXPECT_EQ(flag(), "1");

    const ChildOutcome cleared = run({"--workdir", work, "--clear"});
    ASSERT_EQ(cleared.code, 0) << cleared.err;
    EXPECT_FALSE(fs::exists(root_ / "work" / "VOAR.SYS"));
    EXPECT_EQ(flag(), "0");
    // A second clear, with no marker left, still exits 0.
    EXPECT_EQ(run({"--workdir", work, "--clear"}).code, 0);  // nothing left to clear
}

TEST_F(ShutdownCommandTest, FolderThatCannotBeUsedFailsWithItsReason) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    fs::create_directories(root_ / "work" / "VOAR.SYS" / "inside");
    const std::vector<Case> cases = {
        {{"--workdir", (root_ / "missing").string()}, "cannot enter"},
        {{"--workdir", (root_ / "work").string()}, "VOAR.SYS"},  // a folder in its place
    };
    for (const Case& c : cases) {
        const ChildOutcome outcome = run(c.args);
        // args[1] is the folder path, so a failure names the case.
        EXPECT_EQ(outcome.code, 1) << c.args[1];
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(fs::is_directory(root_ / "work" / "VOAR.SYS" / "inside"));
}

}  // namespace
