// Tests of `tavolen run`'s own logic: where libmain.so is looked for and what a library that
// cannot be loaded gives. Starting the application itself needs a display and a database and is
// done by hand (docs); the start-up is tested in tests/main/startup_test.cpp.
#include "host/run_command.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

class RunCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("run_command_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib" / "tavolen");
    }
    void TearDown() override { fs::remove_all(root); }
    void touch(const fs::path& file) { std::ofstream(file) << "not a library"; }
    fs::path root;
};

TEST_F(RunCommandTest, FindsTheFirstFolderHoldingTheLibrary) {
    const auto folders = host::mainLibraryFolders(root / "bin");
    EXPECT_FALSE(host::findMainLibrary(folders).has_value());
    touch(root / "lib" / "tavolen" / "libmain.so");
    EXPECT_EQ(host::findMainLibrary(folders), (root / "lib" / "tavolen" / "libmain.so"));
    touch(root / "bin" / "libmain.so");
    EXPECT_EQ(host::findMainLibrary(folders), (root / "bin" / "libmain.so"));
}

TEST_F(RunCommandTest, RelativeFoldersAreNeverSearched) {
    EXPECT_TRUE(host::mainLibraryFolders("").empty());
    const fs::path previous = fs::current_path();
    fs::current_path(root / "bin");
    touch("libmain.so");
    EXPECT_FALSE(host::findMainLibrary({fs::path(".")}).has_value());
    fs::current_path(previous);
}

TEST_F(RunCommandTest, LibraryThatCannotBeLoadedIsReported) {
    touch(root / "bin" / "libmain.so");
    std::string error;
    EXPECT_FALSE(host::callMenuPrincipal(root / "bin" / "libmain.so", "", "", "1", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
