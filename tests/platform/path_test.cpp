// Tests of platform/path: Windows-separator conversion and case-insensitive resolution of names
// against a real temporary folder tree. Profile-file name resolution (system folder, win.ini) is
// tested in profile_test.
#include "platform/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::path {
namespace {

namespace fs = std::filesystem;

// Each case checks that only backslashes change: wildcards, non-ASCII letters and a leading double
// separator pass through untouched, and the empty string stays empty.
TEST(PathFromWindows, ConvertsSeparatorsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"..\\dados\\*.tps", "../dados/*.tps"},
        {"dados\\Configuração.ini", "dados/Configuração.ini"},
        {"\\\\servidor\\share", "//servidor/share"},
        {"already/unix", "already/unix"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromWindows(c.in), c.out) << c.in;
    }
}

// A fresh folder tree per test, removed afterwards.
class PathCaseTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing six X characters in place and creates the folder, so the
        // buffer itself becomes the created path that root_ takes.
        std::string pattern = (fs::temp_directory_path() / "path_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    void touch(const fs::path& relative) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }

    fs::path root_;
};

TEST_F(PathCaseTest, ExistingPathComesBackAsGiven) {
    touch("Dados/TavolenP.INI");
    EXPECT_EQ(findCaseInsensitive(root_ / "Dados/TavolenP.INI"), root_ / "Dados/TavolenP.INI");
    // A trailing separator is kept, so a folder path also comes back unchanged.
    EXPECT_EQ(findCaseInsensitive(root_ / "Dados/"), root_ / "Dados/");
}

TEST_F(PathCaseTest, ResolvesEachComponentIgnoringCase) {
    touch("Dados/Sub/TavolenP.INI");
    touch("CONFIGURAÇÃO/Usuário.ini");
    struct Case {
        std::string asked;
        std::string found;
    };
    // "." and ".." components are kept as written, yet the component after ".." is still matched
    // on disk, so "sub/../Sub" becomes "Sub/../Sub" rather than being collapsed.
    const std::vector<Case> cases = {
        {"Dados/Sub/Tavolenp.ini", "Dados/Sub/TavolenP.INI"},
        {"dados/SUB/tavolenp.ini", "Dados/Sub/TavolenP.INI"},
        {"dados/./sub/../Sub/TAVOLENP.ini", "Dados/./Sub/../Sub/TavolenP.INI"},
        {"configuração/USUÁRIO.INI", "CONFIGURAÇÃO/Usuário.ini"},
        // Missing components and everything after them stay as given: the path to create.
        {"DADOS/sub/Novo.ini", "Dados/Sub/Novo.ini"},
        {"dados/Nova/Pasta/x.ini", "Dados/Nova/Pasta/x.ini"},
        {"dados/sub/tavolenp.ini/extra", "Dados/Sub/TavolenP.INI/extra"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findCaseInsensitive(root_ / c.asked), root_ / c.found) << c.asked;
    }
}

TEST_F(PathCaseTest, SeveralMatchesTakeTheFirstInByteOrder) {
    touch("dados.ini");
    touch("DADOS.ini");
    touch("Dados.INI");
    // Matches are ordered by raw bytes, where uppercase ASCII sorts before lowercase, so
    // "DADOS.ini" comes before "Dados.INI" (A before a) and before "dados.ini" (D before d).
    EXPECT_EQ(findCaseInsensitive(root_ / "dAdOs.Ini"), root_ / "DADOS.ini");
}

TEST_F(PathCaseTest, RelativePathsAreResolvedFromTheWorkingFolder) {
    touch("Dados/Arquivo.TPS");
    const fs::path saved = fs::current_path();
    // The working folder is process-wide, so it is restored before any expectation runs and a
    // failure cannot leave it changed.
    fs::current_path(root_);
    const fs::path found = findCaseInsensitive("dados/arquivo.tps");
    const fs::path up = findCaseInsensitive("Dados/../DADOS/arquivo.tps");
    fs::current_path(saved);
    // A relative query gives a relative result, not one prefixed with the working folder.
    EXPECT_EQ(found, "Dados/Arquivo.TPS");
    EXPECT_EQ(up, "Dados/../Dados/Arquivo.TPS");
}

TEST_F(PathCaseTest, AFileIsNotSearchedAsAFolder) {
    touch("plain");
    // "plain" matches the file, but a file has no entries to search, so "x" and "X" below it stay
    // as asked.
    EXPECT_EQ(findCaseInsensitive(root_ / "PLAIN/x"), root_ / "plain/x");
    EXPECT_EQ(findCaseInsensitive(root_ / "plain/X"), root_ / "plain/X");
    EXPECT_EQ(findCaseInsensitive(fs::path()), fs::path());
}

}  // namespace
}  // namespace platform::path
