// The security module's set-up: where wx_SetPath finds the store and the language file (the
// folder argument, Wardex.Ini in the current folder, win.ini in the system folder, the
// defaults), the table names of both stores, the "/SecDbg" reports with Abort and Ignore, the
// owner password that is never shown, the field key, wx_LookupText writing missing texts back,
// and the display settings. Each test runs in its own temporary system and current folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "common/scramble.h"
#include "security/setup.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/halted.h"
#include "tests/support/common/scratch_system_folder.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using namespace security;
using tavolen_test::FakeUi;
using tavolen_test::ScopedUi;

using tavolen_test::Halted;

// Every test: a fresh module, TAVOLEN_SYSTEM_DIR and the current folder in a temporary folder
// (its name has capitals, so lower-cased table names differ from the real folders), the fake ui
// and a halt that throws. Everything is put back afterwards.
class SetupTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in the buffer with a unique name and creates the folder, so
    // writable data() of the string is needed; the capitals in "Tavolen-Setup" make folded table
    // names differ from the real folder text.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "Tavolen-Setup-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "Work");
        // The scratch system folder is made under the root so win.ini and the language file land
        // where each test writes them.
        systemFolder_.emplace(root_ / "Sys");
        savedCurrent_ = fs::current_path();
        fs::current_path(root_ / "Work");
        // current_ is read back from the process after the change instead of being built from
        // root_, so it matches what the module sees as the current folder.
        current_ = fs::current_path().string();
        // The module makes its settings only once, so each test starts by clearing them; the
        // command line holds just a program name, with no /SecDbg switch and therefore no reports.
        resetSetupForTests();
        setCommandLine({"expwdxs2"});
    }

    // The module, the current folder and the system folder are all put back before the tree they
    // pointed into is deleted.
    void TearDown() override {
        resetSetupForTests();
        fs::current_path(savedCurrent_);
        systemFolder_.reset();
        fs::remove_all(root_);
    }

    // The text with {root}, {sys}, {cwd} and {exe} replaced by the test's folders ({exe} is the
    // program's folder and ends in '/').
    std::string expand(std::string text) const {
        const std::vector<std::pair<std::string, std::string>> names = {
            {"{root}", root_.string()},
            {"{sys}", (root_ / "Sys").string()},
            {"{cwd}", current_},
            {"{exe}", fs::read_symlink("/proc/self/exe").parent_path().string() + "/"},
        };
        for (const auto& [name, value] : names) {
            // The search resumes after the inserted value, so a value that happens to contain a
            // placeholder name is not expanded again.
            for (std::size_t at = text.find(name); at != std::string::npos;
                 at = text.find(name, at + value.size())) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }

    // Writes a file (contents expanded) under the root; "" writes nothing.
    void put(const std::string& relative, const std::string& contents) const {
        // Cases use an empty path to mean that no file should exist.
        if (relative.empty()) {
            return;
        }
        // Binary mode writes the expanded text byte for byte, so "\r\n" and UTF-8 reach the file
        // unchanged.
        std::ofstream(root_ / relative, std::ios::binary) << expand(contents);
    }

    // Only the message texts are kept, which makes whole report sequences easy to compare.
    static std::vector<std::string> texts(const std::vector<ui::Message>& shown) {
        std::vector<std::string> result;
        for (const ui::Message& m : shown) {
            result.push_back(m.text);
        }
        return result;
    }

    // ui_ is declared before scopedUi_, so the scope is left before the fake is destroyed.
    FakeUi ui_;
    ScopedUi scopedUi_{ui_};
    fs::path root_;
    std::string current_;
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;  // root_/Sys
    fs::path savedCurrent_;
    // While this member lives a halt throws Halted instead of ending the process, which the Abort
    // test catches.
    tavolen_test::ScopedHaltThrows haltThrows_;
};

// The whole name, folder included, is folded, so the capitals of the temporary root are
// lower-cased in table names.
std::string operatorsName(const std::string& folder) {
    return platform::text::foldCase(folder + "wdxs2.tps\\!ope");
}

// The record-file store: every source of the folder, in the order they are consulted.
TEST_F(SetupTest, RecordFileFolderFollowsTheSearchOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> folder;  // the argument; nullopt: omitted
        std::string localFile;              // name of the local profile in Work/, "" none
        std::string local;                  // its contents
        std::string win;                    // contents of Sys/win.ini ("" none)
        std::string expected;               // security folder
    };
    const std::string a = "[Wardex]\npath={root}/A\n";
    const std::string b = "[Wardex]\npath={root}/B\n";
    // Order checked: the argument (empty or blank means the root "/", "here" the current folder,
    // "ExeDir" the program folder, backslashes turned into '/'); then Wardex.Ini in the current
    // folder, found in any letter case and with case-free section, key and keywords; then win.ini;
    // then the system folder. A blank path falls through to the next source.
    const std::vector<Case> cases = {
        {"argument wins over both profiles", "{root}/Data", "Wardex.Ini", a, b, "{root}/Data/"},
        {"argument in Windows form", "{root}\\Dados\\", "", "", "", "{root}/Dados/"},
        {"argument ending in a separator", "{root}/Data/", "", "", "", "{root}/Data/"},
        {"empty argument is the root", "", "Wardex.Ini", a, b, "/"},
        {"blank argument is the root", "   ", "Wardex.Ini", a, b, "/"},
        {"argument here", "here", "Wardex.Ini", a, b, "{cwd}/"},
        {"argument ExeDir", "ExeDir", "", "", "", "{exe}"},
        {"Wardex.Ini", std::nullopt, "Wardex.Ini", a, b, "{root}/A/"},
        {"wardex.ini in other letter case", std::nullopt, "WARDEX.INI", a, b, "{root}/A/"},
        {"Wardex.Ini keyword HERE", std::nullopt, "Wardex.Ini", "[wardex]\nPATH=Here\n", b,
         "{cwd}/"},
        {"Wardex.Ini keyword EXEDIR", std::nullopt, "Wardex.Ini", "[Wardex]\npath=EXEDIR\n", b,
         "{exe}"},
        {"Wardex.Ini with a blank path", std::nullopt, "Wardex.Ini", "[Wardex]\npath=\n", b,
         "{root}/B/"},
        {"no Wardex.Ini", std::nullopt, "", "", b, "{root}/B/"},
        {"win.ini in Windows form", std::nullopt, "", "", "[Wardex]\npath={root}\\B\\\n",
         "{root}/B/"},
        {"win.ini keyword here", std::nullopt, "", "", "[Wardex]\npath=here\n", "{cwd}/"},
        {"no setting anywhere", std::nullopt, "Wardex.Ini", "[Other]\npath=x\n", "", "{sys}/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set-up runs once per process, so each case resets it and removes any profile a previous
        // case left behind, both spellings of the local one included.
        resetSetupForTests();
        setCommandLine({"expwdxs2"});
        fs::remove(root_ / "Work" / "Wardex.Ini");
        fs::remove(root_ / "Work" / "WARDEX.INI");
        fs::remove(root_ / "Sys" / "win.ini");
        put(c.localFile.empty() ? "" : "Work/" + c.localFile, c.local);
        put(c.win.empty() ? "" : "Sys/win.ini", c.win);

        wx_SetPath(c.folder ? std::optional<std::string>(expand(*c.folder)) : std::nullopt);

        const std::string expected = expand(c.expected);
        const Settings s = settings();
        EXPECT_TRUE(s.pathsSet);
        // securityFolder keeps the letter case it was given and always ends in '/'.
        EXPECT_EQ(s.securityFolder, expected);
        // Table names use the folded folder, followed by the store file name and a
        // backslash-separated table part.
        const std::string folder = platform::text::foldCase(expected);
        EXPECT_EQ(tableName(Table::Operators), operatorsName(expected));
        EXPECT_EQ(tableName(Table::AccessRights), folder + "wdxs2.tps\\!access");
        EXPECT_EQ(tableName(Table::ProtectedNames), folder + "wdxs2.tps\\!sna");
        EXPECT_EQ(tableName(Table::AccessLog), folder + "wdxs2.tps\\!log");
    }
}

TEST_F(SetupTest, LanguageFileFollowsTheSearchOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> file;    // language file argument
        std::optional<std::string> folder;  // language folder argument
        std::string local;                  // Work/Wardex.Ini ("" none)
        std::string win;                    // Sys/win.ini ("" none)
        std::string expected;               // full language file
    };
    // The file name and the folder are resolved separately, each from the first source that names
    // it, so they may come from different profiles; empty arguments count as absent here, whereas
    // an empty record-file folder means the root.
    const std::vector<Case> cases = {
        {"defaults", std::nullopt, std::nullopt, "", "", "{sys}/Wardex.Irf"},
        {"Wardex.Ini", std::nullopt, std::nullopt,
         "[Wardex]\nLanguageFile=pt.irf\nLanguagePath=here\n", "", "{cwd}/pt.irf"},
        {"win.ini in Windows form", std::nullopt, std::nullopt, "",
         "[Wardex]\nLanguagePath={root}\\Lang\n", "{root}/Lang/Wardex.Irf"},
        {"file and folder from different profiles", std::nullopt, std::nullopt,
         "[Wardex]\nLanguageFile=a.irf\n", "[Wardex]\nLanguageFile=b.irf\nLanguagePath={root}/L\n",
         "{root}/L/a.irf"},
        {"arguments win", "x.irf", "{root}/F/", "[Wardex]\nLanguageFile=a.irf\nLanguagePath=/y\n",
         "", "{root}/F/x.irf"},
        {"empty arguments fall back to the profiles", "", "",
         "[Wardex]\nLanguageFile=a.irf\nLanguagePath=EXEDIR\n", "", "{exe}a.irf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSetupForTests();
        setCommandLine({"expwdxs2"});
        fs::remove(root_ / "Work" / "Wardex.Ini");
        fs::remove(root_ / "Sys" / "win.ini");
        put(c.local.empty() ? "" : "Work/Wardex.Ini", c.local);
        put(c.win.empty() ? "" : "Sys/win.ini", c.win);
        const auto given = [&](const std::optional<std::string>& v) {
            return v ? std::optional<std::string>(expand(*v)) : std::nullopt;
        };

        // The first argument is the security folder, which does not take part in the language
        // search.
        wx_SetPath("/data", given(c.file), given(c.folder));

        EXPECT_EQ(settings().fullLanguageFile, expand(c.expected));
    }
}

// sLanguage from [Intl] is taken with its trailing blanks dropped, and lookups of "Messages" then
// read the section prefixed with that code, "PTMessages", so the stored text wins over the
// default.
TEST_F(SetupTest, LanguageCodeComesFromTheLanguageFile) {
    put("Sys/Wardex.Irf", "[Intl]\nsLanguage=PT  \n[PTMessages]\nNoFile=Arquivo ausente\n");
    wx_SetPath("/data");
    EXPECT_EQ(settings().languageCode, "PT");
    EXPECT_EQ(wx_LookupText("Messages", "Default", "NoFile"), "Arquivo ausente");
}

// The import tool's store: the names come from the folder it gives, whatever Wardex.Ini says.
TEST_F(SetupTest, SqlStoreNamesTheWardexTables) {
    struct Case {
        std::optional<std::string> folder;
        std::string prefix;  // expected security folder and name prefix
    };
    // For the SQL store the folder is used as a name prefix: its case is kept, no '/' is added and
    // a trailing '/' is dropped; when omitted, Wardex.Ini's "other." wins over win.ini's path.
    const std::vector<Case> cases = {
        {"wardex.", "wardex."},
        {"Wardex.", "Wardex."},
        {"wardex./", "wardex."},
        {std::nullopt, "other."},  // omitted: Wardex.Ini's path counts
    };
    put("Work/Wardex.Ini", "[Wardex]\npath=other.\n");
    put("Sys/win.ini", "[Wardex]\npath=/srv/dados\nOwner=secret\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.value_or("(omitted)"));
        resetSetupForTests();
        setCommandLine({"impwdxs2"});
        // The store form has to be chosen before wx_SetPath, because the names are formed once.
        ASSERT_TRUE(setStoreForm(StoreForm::Sql));

        wx_SetPath(c.folder);

        const Settings s = settings();
        EXPECT_EQ(s.securityFolder, c.prefix);
        const std::string prefix = platform::text::foldCase(c.prefix);
        // The four tables get the folded prefix followed by wdxs21 to wdxs24.
        EXPECT_EQ(s.tableNames,
                  (std::array<std::string, kTableCount>{prefix + "wdxs21", prefix + "wdxs22",
                                                        prefix + "wdxs23", prefix + "wdxs24"}));
        // win.ini does name an owner here, yet the SQL store leaves the password empty.
        EXPECT_EQ(s.ownerPassword, "") << "the SQL store has no owner password";
    }
}

// Once wx_SetPath has formed the names, switching to the SQL store is refused while asking for the
// current record-file form succeeds, and a second wx_SetPath changes neither the folder nor the
// language file.
TEST_F(SetupTest, SettingsAreMadeOnce) {
    wx_SetPath("/first");
    EXPECT_FALSE(setStoreForm(StoreForm::Sql)) << "names are formed for the record-file store";
    EXPECT_TRUE(setStoreForm(StoreForm::RecordFile));
    wx_SetPath("/second", "b.irf", "/lang");
    const Settings s = settings();
    EXPECT_EQ(s.securityFolder, "/first/");
    EXPECT_EQ(tableName(Table::Operators), "/first/wdxs2.tps\\!ope");
    EXPECT_EQ(s.fullLanguageFile, expand("{sys}/Wardex.Irf"));
    EXPECT_EQ(storeForm(), StoreForm::RecordFile);
}

TEST_F(SetupTest, DebugSwitchIsFoundInAnyLetterCase) {
    struct Case {
        std::vector<std::string> words;
        bool found;
    };
    // The switch must be a whole word "/SecDbg" in any letter case after the program name; a
    // longer word, one without '/', or the program name itself do not count.
    const std::vector<Case> cases = {
        {{"expwdxs2", "/SecDbg"}, true},
        {{"expwdxs2", "/secdbg"}, true},
        {{"expwdxs2", "x", "/SECDBG"}, true},
        {{"expwdxs2"}, false},
        {{"expwdxs2", "/SecDbgX"}, false},
        {{"expwdxs2", "SecDbg"}, false},
        {{"/SecDbg"}, false},  // the program's own name is no switch
    };
    for (const Case& c : cases) {
        resetSetupForTests();
        setCommandLine(c.words);
        // With the switch set, the reports appear as message boxes, so every one is answered with
        // its default.
        ui_.answerDefaults();
        const std::size_t before = ui_.shown().size();
        wx_SetPath("/data");
        EXPECT_EQ(debugSwitch(), c.found) << c.words.back();
        // A message appears exactly when the switch was found.
        EXPECT_EQ(ui_.shown().size() > before, c.found) << c.words.back();
    }

    resetSetupForTests();
    // The argc and argv form takes a count, here 2, for an array that also ends with a null
    // pointer.
    const char* argv[] = {"expwdxs2", "/secdbg", nullptr};
    setCommandLine(2, argv);
    EXPECT_TRUE(debugSwitch());
}

// The reports of each store, in order, answered with Ignore.
TEST_F(SetupTest, DebugReportsEachDecision) {
    struct Case {
        const char* name;
        StoreForm form;
        std::optional<std::string> folder;
        std::string win;  // Sys/win.ini
        std::vector<std::string> expected;
    };
    // Every run reports "Pathsset = 0" and the Wardex.Ini search, even when a folder is given; an
    // empty folder adds no "Using ... setting" line, and the owner is only ever shown as "(set)"
    // or "(empty)".
    const std::vector<Case> cases = {
        {"record-file store, folder given",
         StoreForm::RecordFile,
         "{root}/Data",
         "",
         {"Pathsset = 0", "Looking for {cwd}/Wardex.Ini", "Using Wardex.ini setting of {root}/Data",
          "Using native record-file driver",
          "opefilename = {root}/Data/wdxs2.tps\\!ope owner1 = (set)"}},
        {"record-file store, win.ini",
         StoreForm::RecordFile,
         std::nullopt,
         "[Wardex]\npath={root}/B\n",
         {"Pathsset = 0", "Looking for {cwd}/Wardex.Ini", "Using Win.ini setting of {root}/B",
          "Using native record-file driver",
          "opefilename = {root}/B/wdxs2.tps\\!ope owner1 = (set)"}},
        {"record-file store, default",
         StoreForm::RecordFile,
         std::nullopt,
         "",
         {"Pathsset = 0", "Looking for {cwd}/Wardex.Ini", "Using default setting of {sys}",
          "Using native record-file driver", "opefilename = {sys}/wdxs2.tps\\!ope owner1 = (set)"}},
        {"record-file store, empty folder given",
         StoreForm::RecordFile,
         "",
         "[Wardex]\npath={root}/B\n",
         {"Pathsset = 0", "Looking for {cwd}/Wardex.Ini", "Using native record-file driver",
          "opefilename = /wdxs2.tps\\!ope owner1 = (set)"}},
        {"SQL store",
         StoreForm::Sql,
         "wardex.",
         "",
         {"Pathsset = 0", "Looking for {cwd}/Wardex.Ini", "Using Wardex.ini setting of wardex.",
          "Using odbc driver", "Using Unknown driver",
          "opefilename = wardex.wdxs21 owner1 = (empty)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSetupForTests();
        // Any program name works; only the switch after it matters.
        setCommandLine({"tool", "/SecDbg"});
        setStoreForm(c.form);
        fs::remove(root_ / "Sys" / "win.ini");
        put(c.win.empty() ? "" : "Sys/win.ini", c.win);
        FakeUi fake;
        ScopedUi scoped(fake);
        // One Ignore per expected report; an extra report would find no answer and fail the test.
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            fake.answer(ui::kIgnore);
        }

        wx_SetPath(c.folder ? std::optional<std::string>(expand(*c.folder)) : std::nullopt);

        std::vector<std::string> expected;
        for (const std::string& e : c.expected) {
            expected.push_back(expand(e));
        }
        const std::vector<ui::Message> shown = fake.shown();
        // Every report is a "Stop" box offering Abort and Ignore, with Ignore as the default.
        EXPECT_EQ(texts(shown), expected);
        for (const ui::Message& m : shown) {
            EXPECT_EQ(m.caption, "Stop");
            EXPECT_EQ(m.buttons, ui::kAbort | ui::kIgnore);
            EXPECT_EQ(m.defaultButton, ui::kIgnore);
        }
    }
}

// The first call runs without the switch, so it shows nothing; the switch is read on each call,
// and the later call only reports "Pathsset = 1" and changes no setting.
TEST_F(SetupTest, LaterCallsOnlyReportTheSetFlag) {
    wx_SetPath("/data");
    setCommandLine({"expwdxs2", "/SecDbg"});
    ui_.answer(ui::kIgnore);
    wx_SetPath("/elsewhere");
    EXPECT_EQ(texts(ui_.shown()), std::vector<std::string>{"Pathsset = 1"});
    EXPECT_EQ(settings().securityFolder, "/data/");
}

// Answering Abort to the second report halts with kSetupAbortExitCode and no text, and no report
// after it is shown; FAIL is reached only if wx_SetPath returns.
TEST_F(SetupTest, AbortEndsTheProgramAtOnce) {
    setCommandLine({"expwdxs2", "/SecDbg"});
    ui_.answer(ui::kIgnore);
    ui_.answer(ui::kAbort);
    try {
        wx_SetPath("/data");
        FAIL() << "Abort did not end the program";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, kSetupAbortExitCode);
        EXPECT_EQ(h.text, "");
    }
    EXPECT_EQ(texts(ui_.shown()), (std::vector<std::string>{
                                      "Pathsset = 0", "Looking for " + current_ + "/Wardex.Ini"}));
}

// The owner password comes from win.ini (the built-in one when it is missing or blank) and no
// report ever shows it.
TEST_F(SetupTest, OwnerPasswordIsSetButNeverShown) {
    struct Case {
        const char* name;
        std::string win;
        std::optional<std::string> expected;  // nullopt: the built-in one
    };
    // A blank Owner counts as missing; "missing" runs first and records the built-in password, and
    // "blank" must give the same one.
    const std::vector<Case> cases = {
        {"from win.ini", "[Wardex]\nOwner=S3cret-Owner\npath=S3cret-Owner\n", "S3cret-Owner"},
        {"missing", "", std::nullopt},
        {"blank", "[Wardex]\nOwner=  \n", std::nullopt},
    };
    std::string builtIn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSetupForTests();
        setCommandLine({"expwdxs2", "/SecDbg"});
        fs::remove(root_ / "Sys" / "win.ini");
        put(c.win.empty() ? "" : "Sys/win.ini", c.win);
        FakeUi fake;
        fake.answerDefaults();
        ScopedUi scoped(fake);

        wx_SetPath("/data");

        const std::string owner = ownerPassword();
        ASSERT_FALSE(owner.empty());
        if (c.expected) {
            EXPECT_EQ(owner, *c.expected);
        } else if (builtIn.empty()) {
            builtIn = owner;
        } else {
            EXPECT_EQ(owner, builtIn) << "one built-in password";
        }
        EXPECT_EQ(settings().ownerPassword, owner);
        for (const std::string& t : texts(fake.shown())) {
            // No report may contain the password, whichever source it came from.
            EXPECT_EQ(t.find(owner), std::string::npos) << t;
        }
        // The last report only says that an owner is set.
        EXPECT_EQ(texts(fake.shown()).back(), "opefilename = /data/wdxs2.tps\\!ope owner1 = (set)");
    }
}

TEST_F(SetupTest, FieldKeyComesFromWinIni) {
    struct Case {
        std::string win;
        std::string expected;  // cp1252 bytes
    };
    // Missing or empty FieldKey gives defaultFieldKey(); UTF-8 in win.ini is turned into cp1252
    // bytes, so "ação" becomes the bytes E7 and E3 after "A"; quotes keep leading blanks.
    const std::vector<Case> cases = {
        {"", std::string(defaultFieldKey())},
        {"[Wardex]\nFieldKey=\n", std::string(defaultFieldKey())},
        {"[Wardex]\nFieldKey=Chave-De-Campo-0123456789\n", "Chave-De-Campo-0123456789"},
        {"[Wardex]\nFieldKey=A\xC3\xA7\xC3\xA3o\n", "A\xE7\xE3o"},
        {"[Wardex]\nFieldKey=\"            x\"\n", "            x"},  // quotes keep blanks
    };
    for (const Case& c : cases) {
        resetSetupForTests();
        fs::remove(root_ / "Sys" / "win.ini");
        put(c.win.empty() ? "" : "Sys/win.ini", c.win);
        // The second call, after win.ini is gone, must return the same key.
        EXPECT_EQ(fieldKey(), c.expected);
        // Kept for the life of the process.
        fs::remove(root_ / "Sys" / "win.ini");
        EXPECT_EQ(fieldKey(), c.expected);
    }
}

// A FieldKey in quotes keeps its leading blanks; such a key used to make the field cipher's
// key set-up spin for ever. It must encode and decode like any other key.
TEST_F(SetupTest, BlankLedFieldKeyEncodesAndDecodes) {
    // CRLF line ends must still give the quoted key with its twelve leading blanks.
    put("Sys/win.ini", "[Wardex]\r\nFieldKey=\"            x\"\r\n");
    const std::string key = fieldKey();
    ASSERT_EQ(key, std::string(12, ' ') + "x");
    // Only the first kEncodedChars of the result form the encoded field, and its first byte must
    // be kEncodedMarker.
    const std::string encoded = wx_CryptField("senha", key).substr(0, kEncodedChars);
    EXPECT_EQ(static_cast<unsigned char>(encoded[0]), kEncodedMarker);
    // Differing from the default-key encoding proves the given key was actually used.
    EXPECT_NE(encoded, wx_CryptField("senha").substr(0, kEncodedChars));
    // Decoding with the same key gives "senha" padded with blanks to kScrambledBytes, hence the
    // count minus its five letters.
    EXPECT_EQ(wx_CryptField(encoded, key), "senha" + std::string(kScrambledBytes - 5, ' '));
}

// The whole file is read in binary so byte-for-byte comparisons see any rewrite.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// No language file exists yet, so the default is returned and written to Wardex.Irf in the system
// folder under the plain "Messages" section, with its bar and trailing blank kept as given.
TEST_F(SetupTest, LookupWritesAMissingTextBackToTheLanguageFile) {
    const std::string text =
        "Unable to open Security Access file. | Consult your application "
        "supplier. ";
    wx_SetPath("/data");
    EXPECT_EQ(wx_LookupText("Messages", text, "NoFile"), text);
    const fs::path file = root_ / "Sys" / "Wardex.Irf";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(platform::profile::read(file.string(), "Messages", "NoFile", ""), text);

    // Found now: returned as it is, the file left alone.
    const std::string before = slurp(file);
    // The key is found now, so the stored text beats the new default and the file stays byte for
    // byte the same.
    EXPECT_EQ(wx_LookupText("Messages", "other default", "NoFile"), text);
    EXPECT_EQ(slurp(file), before);
}

// With code PT the lookup reads and writes "PTMessages"; the unprefixed "Messages" entry is
// neither used nor changed.
TEST_F(SetupTest, LookupUsesTheLanguageCodeSection) {
    put("Sys/Wardex.Irf", "[Intl]\nsLanguage=PT\n[Messages]\nNoFile=English\n");
    wx_SetPath("/data");
    EXPECT_EQ(wx_LookupText("Messages", "Padrao", "NoFile"), "Padrao");
    EXPECT_EQ(platform::profile::read((root_ / "Sys" / "Wardex.Irf").string(), "PTMessages",
                                      "NoFile", ""),
              "Padrao");
    EXPECT_EQ(
        platform::profile::read((root_ / "Sys" / "Wardex.Irf").string(), "Messages", "NoFile", ""),
        "English");
}

// Writing below a plain file fails; the default is still returned and the file keeps its one byte.
TEST_F(SetupTest, LookupKeepsTheDefaultWhenTheFileCannotBeWritten) {
    // The language folder is a plain file: nothing can be written below it.
    put("NotAFolder", "x");
    wx_SetPath("/data", "Wardex.Irf", (root_ / "NotAFolder").string());
    EXPECT_EQ(wx_LookupText("Messages", "Default text", "NoFile"), "Default text");
    EXPECT_EQ(slurp(root_ / "NotAFolder"), "x");
}

// Before wx_SetPath there is no language file to use: the default comes back and nothing is
// created in the system folder.
TEST_F(SetupTest, LookupBeforeSetUpWritesNothing) {
    EXPECT_EQ(wx_LookupText("Messages", "Default text", "NoFile"), "Default text");
    EXPECT_TRUE(fs::is_empty(root_ / "Sys"));
}

TEST_F(SetupTest, DisplaySettingsRefuseWhatDoesNotFit) {
    EXPECT_TRUE(wx_SetDefaultFont("Ms Sans Serif", 8, 0, 400));
    EXPECT_TRUE(setAppNameDesc("Tavolen Plus"));
    struct FontCase {
        std::string face;
        int size;
        int style;
    };
    // A face name longer than 20 characters, or a size or style this far out of range, is refused.
    const std::vector<FontCase> refused = {
        {"A face name of 21 char", 8, 400}, {"Arial", 40000, 400}, {"Arial", 8, -40000}};
    for (const FontCase& f : refused) {
        EXPECT_FALSE(wx_SetDefaultFont(f.face, f.size, 0x00FF00, f.style)) << f.face;
    }
    EXPECT_FALSE(setAppNameDesc("Twenty-one characters"));
    EXPECT_TRUE(wx_SetDefaultFont("Exactly twenty chars", 10, 0x0000FF, 700));
    // The limit counts characters: this name is 20 characters in 22 bytes and is accepted.
    EXPECT_TRUE(setAppNameDesc("Aplica\xC3\xA7\xC3\xA3o de vinte c"));  // 20 characters

    // The stored settings are those of the last accepted calls; the refused calls and their colour
    // 0x00FF00 left nothing behind.
    const Settings s = settings();
    EXPECT_EQ(s.defaultFont.face, "Exactly twenty chars");
    EXPECT_EQ(s.defaultFont.size, 10);
    EXPECT_EQ(s.defaultFont.colour, 0x0000FF);
    EXPECT_EQ(s.defaultFont.style, 700);
    EXPECT_EQ(s.AppNameDesc, "Aplica\xC3\xA7\xC3\xA3o de vinte c");
}

}  // namespace
