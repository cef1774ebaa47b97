// Command lines without a shell, procedure threads and the program halt.
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/common/halted.h"

namespace {

namespace fs = std::filesystem;
using platform::process::RunResult;
using platform::process::Wait;
using tavolen_test::Halted;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavolen-process-XXXXXX").string();
        // mkdtemp fills in the X characters in place and returns the buffer, which becomes the
        // folder that the destructor removes again.
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    // The istreambuf_iterator range reads the whole file, newlines included; a file that cannot be
    // opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SplitCommandLine, Table) {
    using Words = std::vector<std::string>;
    // The rows fix the splitting rules. Runs of blanks and tabs separate words, and double quotes
    // group text even inside a word. A backslash-quote gives a literal quote, and an empty quoted
    // pair is an empty word. An unclosed quote runs to the end, and shell characters are plain
    // text.
    const std::vector<std::pair<std::string, Words>> cases = {
        {"", {}},
        {"   ", {}},
        {"java -jar x.jar", {"java", "-jar", "x.jar"}},
        {"  a\t b  ", {"a", "b"}},
        {"\"C:\\Program Files\\x.exe\" /q", {"C:\\Program Files\\x.exe", "/q"}},
        {"a\"b c\"d", {"ab cd"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"empty \"\" word", {"empty", "", "word"}},
        {"unclosed \"quote here", {"unclosed", "quote here"}},
        {"x;y $(z) `w` | v", {"x;y", "$(z)", "`w`", "|", "v"}},
    };
    for (const auto& [line, words] : cases) {
        EXPECT_EQ(platform::process::splitCommandLine(line), words) << line;
    }
}

TEST(Run, WaitsAndReportsTheExitCode) {
    EXPECT_EQ(platform::process::run("true", Wait::Yes).exitCode, 0);
    RunResult failed = platform::process::run("false", Wait::Yes);
    EXPECT_TRUE(failed.started);
    EXPECT_EQ(failed.exitCode, 1);
    RunResult killed =
        platform::process::run(std::vector<std::string>{"sh", "-c", "kill -TERM $$"}, Wait::Yes);
    // A child killed by a signal is reported as shells report it, 128 plus the signal number, with
    // the error text naming the signal.
    EXPECT_EQ(killed.exitCode, 128 + SIGTERM);
    EXPECT_THAT(killed.error, testing::HasSubstr("signal"));
}

TEST(Run, MissingProgramOrEmptyLineIsAnErrorNotACrash) {
    RunResult missing = platform::process::run("no-such-program-tavolen --x", Wait::Yes);
    EXPECT_FALSE(missing.started);
    EXPECT_THAT(missing.error, testing::HasSubstr("no-such-program-tavolen"));
    // A blank line has no program to start, so started stays false even without waiting.
    EXPECT_FALSE(platform::process::run("   ", Wait::No).started);
}

// Shell metacharacters in a command line are plain characters of the words.
TEST(Run, NoShellInterpretsTheLine) {
    TempFolder folder;
    std::string dir = folder.path().string();
    // The line has three words: a quoted path with a space, and paths containing $(id) and ";".
    // Each must become a file of exactly that name, which happens only if nothing expands or
    // splits them.
    RunResult result = platform::process::run(
        "touch \"" + dir + "/a b\" " + dir + "/$(id) " + dir + "/x;rm", Wait::Yes);
    ASSERT_EQ(result.exitCode, 0) << result.error;
    EXPECT_TRUE(fs::exists(folder.path() / "a b"));
    EXPECT_TRUE(fs::exists(folder.path() / "$(id)"));
    EXPECT_TRUE(fs::exists(folder.path() / "x;rm"));
}

TEST(Run, WorkingFolderAndEnvironment) {
    TempFolder folder;
    platform::process::RunOptions options;
    options.workingFolder = folder.path().string();
    // The value with spaces checks that entries pass as whole strings, and overriding HOME checks
    // that given entries replace inherited ones.
    options.environment = {{"TAVOLEN_TEST_VALUE", "valor com espaço"}, {"HOME", "/nowhere"}};
    RunResult result = platform::process::run(
        std::vector<std::string>{"sh", "-c",
                                 "pwd > out; echo \"$TAVOLEN_TEST_VALUE|$HOME\" >> out"},
        Wait::Yes, options);
    ASSERT_EQ(result.exitCode, 0) << result.error;
    // pwd prints the resolved folder, so the expected text uses canonical in case the temporary
    // folder sits behind a symbolic link.
    EXPECT_EQ(readAll(folder.path() / "out"),
              fs::canonical(folder.path()).string() + "\nvalor com espaço|/nowhere\n");
}

TEST(Run, WithoutWaitingReturnsAtOnceAndLeavesNoZombie) {
    TempFolder folder;
    fs::path done = folder.path() / "done";
    RunResult result = platform::process::run(
        std::vector<std::string>{"sh", "-c", "sleep 0.2; touch '" + done.string() + "'"}, Wait::No);
    ASSERT_TRUE(result.started) << result.error;
    // Without waiting there is no exit code yet, so exitCode stays -1.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_FALSE(fs::exists(done));  // still sleeping when run() returned
    // Once it has finished, the background reaper removes it from the process table.
    for (int i = 0; i < 200 && (!fs::exists(done) || kill(result.pid, 0) == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop polls up to 200 times, 50 ms apart, about ten seconds in all. kill with signal 0
    // succeeds while the pid still exists, even as an unreaped zombie, so a nonzero result means
    // the child was reaped.
    EXPECT_TRUE(fs::exists(done));
    EXPECT_NE(kill(result.pid, 0), 0) << "child still in the process table";
}

TEST(Threads, StackSizeIsRaisedToTheMinimumAndRoundedToPages) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t minimum = platform::process::kMinimumStackBytes;
    // Requests below the minimum are raised to it, and larger ones are rounded up to whole pages.
    // The minimum plus one byte becomes the minimum plus one page, while eight times the minimum
    // needs no rounding and stays.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, minimum},
        {25000, minimum},
        {50000, minimum},
        {minimum + 1, minimum + page},
        {8 * minimum, 8 * minimum},
    };
    for (const auto& [requested, expected] : cases) {
        EXPECT_EQ(platform::process::effectiveStackSize(requested), expected) << requested;
    }
}

TEST(Threads, BodyRunsOnAThreadWithTheGivenStack) {
    std::size_t observed = 0;
    std::thread::id bodyThread;
    platform::process::Thread thread = platform::process::startThread(
        [&] {
            pthread_attr_t attr;
            // pthread_getattr_np reports the stack the running thread actually got, which may
            // exceed the requested size, hence the GE check below.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &observed);
            pthread_attr_destroy(&attr);
            bodyThread = std::this_thread::get_id();
        },
        4 * platform::process::kMinimumStackBytes);
    ASSERT_TRUE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_NE(bodyThread, std::this_thread::get_id());
    EXPECT_EQ(thread.stackSize(), 4 * platform::process::kMinimumStackBytes);
    EXPECT_GE(observed, thread.stackSize());
}

// The handler installed by hand here is what tests/support/common/halted.h wraps for other tests.
TEST(Halt, TestsInterceptItWithAHandler) {
    // setHaltHandler returns the handler it replaces, which is put back at the end so later tests
    // see the normal halt.
    auto previous = platform::process::setHaltHandler([](int code, std::string_view text) {
        // Throwing from the handler unwinds through halt, so control reaches the catch instead of
        // the process ending.
        throw Halted{code, std::string(text)};
    });
    try {
        platform::process::halt(1, "Erro 2 ao abrir ../dados/grupo.tps");
        FAIL() << "halt returned";
    } catch (const Halted& halted) {
        EXPECT_EQ(halted.code, 1);
        EXPECT_EQ(halted.text, "Erro 2 ao abrir ../dados/grupo.tps");
    }
    platform::process::setHaltHandler(previous);
}

TEST(HaltDeathTest, ShowsTheTextAndExitsWithTheCode) {
    // EXPECT_EXIT runs the statement in a child process and matches its stderr against the regex;
    // the empty regex in the second case accepts any output.
    EXPECT_EXIT(platform::process::halt(200, "NoFile"), testing::ExitedWithCode(200), "NoFile");
    EXPECT_EXIT(platform::process::halt(0), testing::ExitedWithCode(0), "");
}

}  // namespace
