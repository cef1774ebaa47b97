// Saving and restoring a window's position: what GRAVAPOSICAO writes for each window state and
// what LEPOSICAO does with each kind of saved section, on a real profile file in a temporary
// system folder, with the window faked.
#include "common/window_position.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "tests/support/common/fake_window.h"
#include "tests/support/common/scratch_system_folder.h"

namespace {

namespace fs = std::filesystem;
namespace profile = platform::profile;
using Geometry = platform::ui::Window::Geometry;
using Entries = std::vector<std::pair<std::string, std::string>>;
using tavolen_test::FakeWindow;

// The profile file both functions are given; each case deletes it under folder_ first, so no case
// sees entries left by the one before.
constexpr const char* kIni = "tavolen.ini";
// The section every test saves to and restores from; other sections of the same file are expected
// to survive a save (see OtherSectionsAreLeftAlone).
constexpr const char* kSection = "Converte";

// A temporary folder installed as the system folder, so that "tavolen.ini" lands there.
class WindowPositionTest : public ::testing::Test {
  protected:
    // Writes the entries one at a time, in list order, which becomes the file order that section()
    // returns. An empty list writes nothing, so the section does not exist at all. ASSERT_TRUE
    // here ends only this helper on failure, not the calling test.
    static void writeSection(const Entries& entries) {
        for (const auto& [key, value] : entries) {
            ASSERT_TRUE(profile::write(kIni, kSection, key, value));
        }
    }
    // Reads the whole section back in file order, so a comparison with a case's Entries checks
    // keys, values and their order at once.
    static Entries section() { return profile::readSection(kIni, kSection); }

    // Declared before folder_ so it is constructed first; folder_ takes its path from it during
    // construction.
    tavolen_test::ScratchSystemFolder system_{"tavolen-winpos"};
    fs::path folder_ = system_.path();
};

// The fake window always stands at {40, -12, 300, 200} when closing, so every case that writes
// must write those numbers, the negative y included.
TEST_F(WindowPositionTest, SavingWritesTheNormalGeometryAndTheMaximizedState) {
    struct Case {
        const char* what;
        bool maximized;
        bool minimized;
        Entries before;                  // section before closing
        Entries after;                   // section afterwards, in file order
        std::vector<std::string> calls;  // what was done to the window
    };
    const Entries earlier = {
        {"Maximize", "Yes"}, {"XPosit", "7"}, {"YPosit", "8"}, {"Width", "9"}, {"Height", "10"}};
    const Entries written = {{"Maximize", "No"},
                             {"XPosit", "40"},
                             {"YPosit", "-12"},
                             {"Width", "300"},
                             {"Height", "200"}};
    // Only the first entry, Maximize, changes, so the expected order of keys stays the same as in
    // `written`.
    Entries writtenMaximized = written;
    writtenMaximized[0].second = "Yes";
    const std::vector<Case> cases = {
        {"normal window", false, false, {}, written, {}},
        {"maximized window: its restored geometry is saved",
         true,
         false,
         {},
         writtenMaximized,
         {"setMaximized(false)"}},
        {"earlier entries are replaced in place", false, false, earlier, written, {}},
        {"minimized window keeps the earlier entries", false, true, earlier, earlier, {}},
        {"minimized window writes nothing at all", false, true, {}, {}, {}},
        {"minimized while maximized: only taken out of maximized",
         true,
         true,
         earlier,
         earlier,
         {"setMaximized(false)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder_ / kIni);
        writeSection(c.before);
        // Arguments are geometry, maximized, minimized and resizable, as in the other tests.
        FakeWindow window({40, -12, 300, 200}, c.maximized, c.minimized, true);
        EXPECT_TRUE(common::GRAVAPOSICAO(window, kIni, kSection));
        EXPECT_EQ(section(), c.after);
        EXPECT_EQ(window.calls(), c.calls);
        // Holds in every case: saving takes a maximized window out of that state, even when it is
        // also minimized and nothing is written.
        EXPECT_FALSE(window.isMaximized());
    }
}

TEST_F(WindowPositionTest, RestoringAppliesWhatIsSavedInTheRightOrder) {
    struct Case {
        const char* what;
        Entries saved;
        bool maximized;  // the window when it opens
        bool resizable;
        std::vector<std::string> calls;
    };
    const Entries full = {{"Maximize", "No"},
                          {"XPosit", "40"},
                          {"YPosit", "30"},
                          {"Width", "300"},
                          {"Height", "200"}};
    // Copies `full` and replaces the value of one key in place, keeping the other entries and
    // their order; a key that `full` lacks is not added.
    auto with = [&](const char* key, const char* value) {
        Entries entries = full;
        for (auto& [k, v] : entries) {
            if (k == key) {
                v = value;
            }
        }
        return entries;
    };
    // Taken together the cases give the rule: XPosit of 0, or not a number, skips everything; a
    // zero or absent YPosit, Width or Height, or a window that opens maximized, skips only
    // setGeometry; setGeometry always comes before setMaximized; and only the exact text "Yes"
    // maximizes.
    const std::vector<Case> cases = {
        {"no section: nothing changes, not even the maximized state", {}, true, true, {}},
        {"x of 0 counts as nothing saved", with("XPosit", "0"), true, true, {}},
        {"x that is not a number counts as 0", with("XPosit", "left"), false, true, {}},
        {"normal window", full, false, true, {"setGeometry(40,30,300,200)", "setMaximized(false)"}},
        {"placed first, then maximized",
         with("Maximize", "Yes"),
         false,
         true,
         {"setGeometry(40,30,300,200)", "setMaximized(true)"}},
        {"a window that opens maximized is only (un)maximized",
         full,
         true,
         true,
         {"setMaximized(false)"}},
        {"y of 0: position and size skipped",
         with("YPosit", "0"),
         false,
         true,
         {"setMaximized(false)"}},
        {"width absent: position and size skipped",
         {{"Maximize", "No"}, {"XPosit", "40"}, {"YPosit", "30"}, {"Height", "200"}},
         false,
         true,
         {"setMaximized(false)"}},
        {"height of 0: position and size skipped",
         with("Height", "0"),
         false,
         true,
         {"setMaximized(false)"}},
        {"not resizable keeps its own size",
         full,
         false,
         false,
         {"setGeometry(40,30,120,80)", "setMaximized(false)"}},
        {"not resizable needs no saved size",
         {{"Maximize", "No"}, {"XPosit", "40"}, {"YPosit", "30"}},
         false,
         false,
         {"setGeometry(40,30,120,80)", "setMaximized(false)"}},
        {"negative position (a screen on the left) is restored",
         with("XPosit", "-1280"),
         false,
         true,
         {"setGeometry(-1280,30,300,200)", "setMaximized(false)"}},
        {"blanks and a fraction are tolerated",
         with("Width", " 300.75 "),
         false,
         true,
         {"setGeometry(40,30,300,200)", "setMaximized(false)"}},
        {"only \"Yes\" maximizes",
         with("Maximize", "yes"),
         false,
         true,
         {"setGeometry(40,30,300,200)", "setMaximized(false)"}},
        {"absent Maximize: not maximized",
         {{"XPosit", "40"}, {"YPosit", "30"}, {"Width", "300"}, {"Height", "200"}},
         true,
         true,
         {"setMaximized(false)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder_ / kIni);
        writeSection(c.saved);
        // Its own size 120x80 is what setGeometry gets for a window that is not resizable, with
        // the saved position.
        FakeWindow window({5, 6, 120, 80}, c.maximized, false, c.resizable);
        common::LEPOSICAO(window, kIni, kSection);
        EXPECT_EQ(window.calls(), c.calls);
    }
}

// A round trip through both functions: the saved restored geometry is applied first and the window
// is then maximized on top of it.
TEST_F(WindowPositionTest, AMaximizedWindowComesBackMaximizedOverItsNormalPlace) {
    FakeWindow closing({40, 30, 300, 200}, true, false, true);
    ASSERT_TRUE(common::GRAVAPOSICAO(closing, kIni, kSection));

    FakeWindow opening({0, 0, 100, 100}, false, false, true);
    common::LEPOSICAO(opening, kIni, kSection);
    EXPECT_EQ(opening.geometry(), (Geometry{40, 30, 300, 200}));
    EXPECT_TRUE(opening.isMaximized());
    EXPECT_EQ(opening.calls(),
              (std::vector<std::string>{"setGeometry(40,30,300,200)", "setMaximized(true)"}));
}

// Saving writes XPosit 0, and restoring treats an x of 0 as nothing saved, so the opening window
// gets no call at all.
TEST_F(WindowPositionTest, AWindowAtTheLeftEdgeIsNotRestored) {
    FakeWindow closing({0, 30, 300, 200}, false, false, true);
    ASSERT_TRUE(common::GRAVAPOSICAO(closing, kIni, kSection));
    FakeWindow opening({5, 6, 120, 80}, false, false, true);
    common::LEPOSICAO(opening, kIni, kSection);
    EXPECT_TRUE(opening.calls().empty());
}

TEST_F(WindowPositionTest, OtherSectionsAreLeftAlone) {
    // Written first, so the later save has to keep an entry of another section in the same file.
    ASSERT_TRUE(profile::write(kIni, "MenuPrincipal", "XPosit", "99"));
    FakeWindow window({40, 30, 300, 200}, false, false, true);
    ASSERT_TRUE(common::GRAVAPOSICAO(window, kIni, kSection));
    EXPECT_EQ(profile::read(kIni, "MenuPrincipal", "XPosit", ""), "99");
    EXPECT_EQ(profile::read(kIni, kSection, "XPosit", ""), "40");
}

TEST_F(WindowPositionTest, AFileThatCannotBeWrittenIsReportedAndTheWindowIsUntouched) {
    // The system folder is a file: nothing can be created under it.
    fs::remove_all(folder_);
    { std::ofstream(folder_.string()) << "not a folder"; }
    FakeWindow window({40, 30, 300, 200}, false, false, true);
    EXPECT_FALSE(common::GRAVAPOSICAO(window, kIni, kSection));
    EXPECT_TRUE(window.calls().empty());
    // Puts an empty folder back where the fixture made one.
    fs::remove(folder_);
    fs::create_directory(folder_);
}

}  // namespace
