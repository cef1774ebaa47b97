// The guarded open and the file-error messages: one table of open outcomes on real native files
// in a temporary folder (missing, already open, damaged keys, not a record file, locked, older
// layout), with an opener that fakes an error code only where a condition cannot be made for
// real; the user's answers are scripted and the program halt is intercepted. The kit's own
// open is tested with the kit (tests/support/upgrade_kit/upgrade_kit_test.cpp).
#include "common/file_open.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/halted.h"

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace ui = platform::ui;
using tavolen_test::FakeUi;
using tavolen_test::ScopedUi;

using tavolen_test::Halted;

// Drives the guarded open through tables of cases, each on a fresh temporary folder, and checks
// everything it does. Each case can prepare the file on disk, script faked error codes for the
// first opens, and queue the user's answers on a FakeUi. It then runs ABREARQUIVO or
// openSecurityFile through a RecordingOpener that wraps the plain opener, and catches the halt as
// a Halted exception. The case then compares the halt, the error code, whether the file is open,
// the opener's call log and modes, every message shown, and the answers left over. Smaller tests
// cover the access-mode choice, a security handler that returns, fileErrorText, and each
// ERROARQUIVO kind.
const rf::FileDecl& itemDecl() {
    // The lambda runs once, on first use, and the static then lives for the whole program, so
    // every caller shares one declaration and the returned reference never dangles.
    static const rf::FileDecl decl = [] {
        rf::FileDecl d;
        d.prefix = "ITEM";
        d.fields = {rf::Long("ID"), rf::Str("NOME", 20)};
        d.keys = {rf::KeyDecl{"KEYID", {"ID"}, true, true, false, false},
                  rf::KeyDecl{"KEYNOME", {"NOME"}, false, false, true, false}};
        return d;
    }();
    return decl;
}

// The same file as an older program declared it: NOME shorter, no second key.
const rf::FileDecl& olderItemDecl() {
    static const rf::FileDecl decl = [] {
        rf::FileDecl d;
        d.prefix = "ITEM";
        // Because NOME is shorter here than in itemDecl, a file made with this declaration fails
        // to open with itemDecl and reports Invalid Record Declaration (47).
        d.fields = {rf::Long("ID"), rf::Str("NOME", 10)};
        d.keys = {rf::KeyDecl{"KEYID", {"ID"}, true, true, false, false}};
        return d;
    }();
    return decl;
}

// Creates `path` with `decl` holding records (1, "um") and (2, "dois").
void makeFile(const fs::path& path, const rf::FileDecl& decl) {
    // ASSERT_TRUE in a void helper only returns from the helper, so a failure here leaves the
    // caller running; the case loop checks HasFatalFailure after preparing to catch it.
    rf::RecordFile file(decl, path.string());
    ASSERT_TRUE(file.create()) << rf::errorText();
    ASSERT_TRUE(file.open(rf::kShared)) << rf::errorText();
    const std::vector<std::pair<int, const char*>> rows = {{1, "um"}, {2, "dois"}};
    for (const auto& [id, nome] : rows) {
        // The record buffer is cleared before each row, so a field from the previous row cannot
        // carry over into the next add.
        file.record().clear();
        file.record().setInt(file.record().field("ID"), id);
        file.record().setText(file.record().field("NOME"), nome);
        ASSERT_TRUE(file.add()) << rf::errorText();
    }
    // Closed so that the open under test starts on a file nobody holds.
    file.close();
}

// A count of zero or less yields an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += piece;
    }
    return result;
}

std::string readBytes(const fs::path& path) {
    // A missing or unreadable file gives an empty string, because the stream is already at end.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs SQL on a native file behind the driver's back, to damage it the way a crash or a
// careless tool would.
void runSql(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // ASSERT here returns from runSql only, and leaves db unopened, so there is nothing to close.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // On success the error pointer stays null. The text is copied before sqlite3_free releases it.
    std::string message = error ? error : "";
    sqlite3_free(error);
    // Closed before the assertion so a failing statement does not leak the connection.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Drops every index the declaration's keys are stored in: the keys must be rebuilt.
void damageKeys(const fs::path& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::vector<std::string> indexes;
    sqlite3_stmt* stmt = nullptr;
    // Indexes with a NULL sql column are SQLite's automatic ones for UNIQUE and PRIMARY KEY
    // constraints, which DROP INDEX refuses. Only the explicitly created indexes are listed.
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    // The connection is closed before dropping, because runSql opens its own connection for each
    // statement.
    sqlite3_close(db);
    // No explicit index would mean the keys were never stored as indexes, so there would be
    // nothing to damage.
    ASSERT_FALSE(indexes.empty());
    for (const std::string& index : indexes) {
        // The name is double-quoted as an SQL identifier.
        runSql(path, "DROP INDEX \"" + index + "\"");
    }
}

// Another user holding a native file open exclusively until released.
class LockHolder {
  public:
    explicit LockHolder(const fs::path& path) : file_(itemDecl(), path.string()) {
        // EXPECT rather than ASSERT, because a constructor cannot return early from an ASSERT.
        EXPECT_TRUE(file_.open(rf::kReadWrite | rf::kDenyAll)) << rf::errorText();
    }
    void release() { file_.close(); }

  private:
    rf::RecordFile file_;
};

// An error an open is made to report instead of opening (kReal: really open).
struct FakeOpen {
    // An entry with this code passes the open through to the wrapped opener, so `{}` in a script
    // means "really open".
    static constexpr int kReal = -1;
    FakeOpen(int c = kReal, std::string dc = {}, std::string dt = {})
        : code(c), driverCode(std::move(dc)), driverText(std::move(dt)) {}
    int code;
    std::string driverCode;
    std::string driverText;
};

// Wraps an opener: records what it is asked ("open", "upgrade"), reports the scripted errors
// for the first opens, and runs a hook after the first open.
class RecordingOpener final : public common::FileOpener {
  public:
    RecordingOpener(common::FileOpener& inner, std::vector<FakeOpen> script)
        : inner_(inner), script_(std::move(script)) {}

    // Each call takes the next script entry by its index in opens_. A faked entry only sets the
    // error state and never touches the file, so the file stays closed. It reports success only
    // when the faked code is kNoError.
    bool open(rf::RecordFile& file, int mode) override {
        calls.push_back("open");
        modes.push_back(mode);
        std::size_t n = opens_++;
        bool opened;
        if (n < script_.size() && script_[n].code != FakeOpen::kReal) {
            rf::setError(script_[n].code, script_[n].driverCode, script_[n].driverText);
            opened = script_[n].code == rf::kNoError;
        } else {
            opened = inner_.open(file, mode);
        }
        // The hook runs after the first open only. The error code is saved and put back because
        // the hook (closing a lock holder, for example) can overwrite the shared error state, and
        // the caller must still see the first open's outcome.
        if (n == 0 && afterFirstOpen) {
            int code = rf::errorCode();
            afterFirstOpen();
            rf::setError(code);
        }
        return opened;
    }
    // The real upgrade always runs first. onUpgrade then runs after it, whatever the upgrade did.
    void upgrade(rf::RecordFile& file) override {
        calls.push_back("upgrade");
        inner_.upgrade(file);
        if (onUpgrade) {
            onUpgrade();
        }
    }

    // Shared log: the security case's missing-file handler also appends "onMissing" here, so the
    // order across both is checked.
    std::vector<std::string> calls;
    std::vector<int> modes;
    std::function<void()> afterFirstOpen;
    std::function<void()> onUpgrade;

  private:
    // Held by reference: the wrapped opener must outlive this one.
    common::FileOpener& inner_;
    std::vector<FakeOpen> script_;
    std::size_t opens_ = 0;
};

// A message as the table expects it; "<name>" in the text stands for the file's name.
struct Shown {
    std::string text;
    std::string caption;
    // These defaults match the plain OK message with a warning icon that accessError builds.
    ui::Icon icon = ui::Icon::Warning;
    unsigned buttons = ui::kOk;
    ui::Button defaultButton = ui::kNoButton;
};

class FileOpenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which works because std::string::data() is
        // writable since C++17.
        std::string pattern = (fs::temp_directory_path() / "tavolen-open-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    // The tests catch platform::process::halt as a thrown Halted; this member is kept alive for
    // every test in the fixture.
    tavolen_test::ScopedHaltThrows haltThrows_;
};

// Everything one case can set up: the file, the opener's script and hooks.
struct Scene {
    // file and opener refer to the loop's locals. lock is owned here, so a held lock lasts until
    // the scene is destroyed at the end of the case.
    fs::path path;
    rf::RecordFile& file;
    RecordingOpener& opener;
    std::unique_ptr<LockHolder> lock;
};

TEST_F(FileOpenTest, OutcomesOfTheGuardedOpen) {
    using Calls = std::vector<std::string>;
    const Halted diskError{common::kFileErrorExitCode, "Disk Error"};
    const Halted creationError{common::kFileErrorExitCode, "File Creation Error!"};
    const Halted invalidFile{common::kFileErrorExitCode, "Invalid File!"};
    const Halted invalidKey{common::kFileErrorExitCode, "Invalid Key!"};
    const Halted rebuildError{common::kFileErrorExitCode, "Error Rebuilding Key!"};
    // Exit code 200 is the one the security case's missing-file handler passes to halt.
    const Halted noFile{200, ""};
    const Shown keyQuestion{"<name> key file is invalid.  Do you want to rebuild the key?",
                            "Invalid Key", ui::Icon::Question, ui::kYes | ui::kNo, ui::kYes};
    // Builds the kind 30 message, which keeps Shown's defaults: warning icon, OK button, no
    // default button.
    auto accessError = [](std::string e) {
        return Shown{"File (<name>) could not be opened.  Error: " + e + ".", "File Access Error"};
    };

    struct Case {
        const char* what = "";
        std::function<void(Scene&)> prepare = nullptr;  // the file on disk, hooks
        std::vector<FakeOpen> script = {};              // faked results of the first opens
        // Tables use create 1 unless a case says otherwise, the value that lets a missing file be
        // created.
        int create = 1;
        int quiet = 0;
        bool security = false;  // the security tools' copy of the routine
        std::vector<ui::Button> answers = {};
        std::vector<Shown> shown = {};
        std::optional<Halted> halt = std::nullopt;
        // Checked only when the case does not halt, because a halt leaves the open unfinished.
        int code = rf::kNoError;  // error code on return (no halt)
        bool open = true;         // the file is open afterwards
        Calls calls = {};         // what the opener was asked, in order
        std::function<void(Scene&)> check = nullptr;
    };

    auto existing = [](Scene& s) { makeFile(s.path, itemDecl()); };
    // Field index 0 is ID, so this looks up record 2 through KEYID. NOME is fixed at 20
    // characters, so its padding is clipped before comparing.
    auto holdsBothRecords = [](Scene& s) {
        EXPECT_EQ(s.file.records(), 2);
        s.file.record().clear();
        s.file.record().setInt(0, 2);
        EXPECT_TRUE(s.file.get("KEYID")) << rf::errorText();
        EXPECT_EQ(platform::text::clip(s.file.record().text("NOME")), "dois");
    };
    auto randomBytes = [](Scene& s) {
        // A fixed seed of 7 writes the same 4096 noise bytes on every run, so the failure is
        // repeatable.
        std::mt19937 random(7);
        std::string bytes(4096, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        // The temporary stream writes and closes at the end of the statement.
        std::ofstream(s.path, std::ios::binary) << bytes;
    };
    auto missing = [](Scene& s) { EXPECT_FALSE(fs::exists(s.path)); };
    auto damaged = [&](Scene& s) {
        existing(s);
        damageKeys(s.path);
    };
    auto older = [](Scene& s) { makeFile(s.path, olderItemDecl()); };
    const Shown invalidDeclaration{
        "Error: (Invalid Record Declaration (47)) accessing <name>.  Press OK to end this "
        "application.",
        "Invalid File"};

    // Designated initializers must follow Case's member order, so fields left out take the
    // defaults declared above.
    const std::vector<Case> cases = {
        {.what = "existing file: opened at once",
         .prepare = existing,
         .calls = {"open"},
         .check = holdsBothRecords},
        {.what = "missing, create 1: upgrade tried, then created empty and opened",
         .calls = {"open", "upgrade", "open", "open"},
         .check =
             [](Scene& s) {
                 // The call log traces it: the first open reports not found, the upgrade is tried,
                 // the second open still finds nothing, the file is created outside the opener,
                 // and the third open succeeds on an empty file.
                 EXPECT_TRUE(fs::exists(s.path));
                 EXPECT_EQ(s.file.records(), 0);
             }},
        {.what = "half-made (0 bytes, a first start killed while it made the file), create 1: "
                 "reported missing, then finished and opened",
         .prepare = [](Scene& s) { std::ofstream(s.path, std::ios::binary); },
         .calls = {"open", "upgrade", "open", "open"},
         .check = [](Scene& s) { EXPECT_EQ(s.file.records(), 0); }},
        {.what = "missing, create 0: creation error ends the program",
         .create = 0,
         .answers = {ui::kOk},
         .shown = {{"Error: (File Not Found (2)) creating <name>.  Press OK to end this "
                    "application.",
                    "File Creation Error"}},
         .halt = creationError,
         .open = false,
         .calls = {"open", "upgrade", "open"},
         .check = missing},
        {.what = "missing, create 2: only 1 creates",
         .create = 2,
         .answers = {ui::kOk},
         .shown = {{"Error: (File Not Found (2)) creating <name>.  Press OK to end this "
                    "application.",
                    "File Creation Error"}},
         .halt = creationError,
         .open = false,
         .calls = {"open", "upgrade", "open"},
         .check = missing},
        {.what = "missing, quiet: not created, reported as an access error",
         .quiet = 1,
         .answers = {ui::kOk},
         .shown = {accessError("File Not Found (2)")},
         .halt = diskError,
         .open = false,
         .calls = {"open", "upgrade", "open"},
         .check = missing},
        {.what = "missing, then locked before the create (another station made it): reported, "
                 "never replaced",
         .script = {{}, {rf::kFileLocked}},
         .answers = {ui::kOk},
         .shown = {accessError("File Is Already Locked (32)")},
         .halt = diskError,
         .open = false,
         .calls = {"open", "upgrade", "open"},
         .check = missing},
        {.what = "created but cannot be opened: kind 5",
         .script = {{}, {}, {rf::kInvalidDataFile}},
         .answers = {ui::kOk},
         .shown = {{"Error: (Invalid Data File (36)) opening created file:<name>.  Press OK to "
                    "end this application.",
                    "File Creation Error"}},
         .halt = creationError,
         .open = false,
         .calls = {"open", "upgrade", "open", "open"}},
        {.what = "already open: returns 52 at once, still open",
         .prepare =
             [&](Scene& s) {
                 existing(s);
                 // Opened before the guarded open, so that open reports kFileAlreadyOpen (52) at
                 // once and the file stays open.
                 ASSERT_TRUE(s.file.open(rf::kShared));
             },
         .code = rf::kFileAlreadyOpen,
         .calls = {"open"}},
        {.what = "damaged keys, No: ends the program",
         .prepare = damaged,
         .answers = {ui::kNo},
         .shown = {keyQuestion},
         .halt = invalidKey,
         .open = false,
         .calls = {"open"}},
        {.what = "damaged keys, Yes: rebuilt and opened",
         .prepare = damaged,
         .answers = {ui::kYes},
         .shown = {keyQuestion},
         .calls = {"open", "open"},
         .check = holdsBothRecords},
        {.what = "key rebuild fails: kind 3",
         .prepare =
             [&](Scene& s) {
                 // The keys are dropped first so the unique index cannot refuse the duplicate ID
                 // that the rebuild later trips over.
                 damaged(s);
                 // A duplicate of a unique key slipped in while the keys were gone.
                 runSql(s.path, "INSERT INTO item SELECT * FROM item WHERE id = 1");
             },
         .answers = {ui::kYes, ui::kOk},
         .shown = {keyQuestion,
                   {"Error: (Creates Duplicate Key (40)) repairing key for <name>.  Press OK to "
                    "end this application.",
                    "Key Rebuild Error"}},
         .halt = rebuildError,
         .open = false,
         .calls = {"open"}},
        {.what = "not a record file: one more upgrade attempt, then Disk Error, file untouched",
         .prepare = randomBytes,
         .answers = {ui::kOk},
         .shown = {accessError("Invalid Data File (36)")},
         .halt = diskError,
         .open = false,
         .calls = {"open", "upgrade", "open"}},
        {.what = "older layout without the kit: kind 1",
         .prepare = older,
         .answers = {ui::kOk},
         .shown = {invalidDeclaration},
         .halt = invalidFile,
         .open = false,
         .calls = {"open", "upgrade", "open"}},
        {.what = "invalid declaration the upgrade repairs: opened",
         .prepare = existing,
         .script = {{rf::kInvalidRecordDeclaration}},
         .calls = {"open", "upgrade", "open"}},
        {.what = "locked: Recover=10 sent and the open retried once",
         .prepare =
             [&](Scene& s) {
                 existing(s);
                 // The holder opens with kDenyAll, so the first shared open fails as locked. The
                 // hook then releases it, so the single retry succeeds.
                 s.lock = std::make_unique<LockHolder>(s.path);
                 s.file.send("Recover=0");  // the first open fails at once instead of waiting
                 // Captures the scene by reference; the scene outlives the open call in which the
                 // hook runs.
                 s.opener.afterFirstOpen = [&s] { s.lock->release(); };
             },
         .calls = {"open", "open"},
         .check = holdsBothRecords},
        {.what = "locked, the retry reports another code: handled as that code",
         .prepare = existing,
         .script = {{rf::kFileLocked}, {rf::kKeyMustBeRebuilt}},
         .answers = {ui::kNo},
         .shown = {keyQuestion},
         .halt = invalidKey,
         .open = false,
         .calls = {"open", "open"}},
        {.what = "locked twice: access error",
         .prepare = existing,
         .script = {{rf::kFileLocked}, {rf::kFileLocked}},
         .answers = {ui::kOk},
         .shown = {accessError("File Is Already Locked (32)")},
         .halt = diskError,
         .open = false,
         .calls = {"open", "open"}},
        {.what = "file system error with the driver's code",
         .prepare = existing,
         .script = {{rf::kFileSystemError, "10", "disk I/O error  "},
                    {rf::kFileSystemError, "10", "disk I/O error  "}},
         .answers = {ui::kOk},
         .shown = {accessError("disk I/O error (10)")},
         .halt = diskError,
         .open = false,
         .calls = {"open", "upgrade", "open"}},
        {.what = "file system error without a driver code",
         .prepare = existing,
         .script = {{rf::kFileSystemError, "", "disk full"},
                    {rf::kFileSystemError, "", "disk full"}},
         .answers = {ui::kOk},
         .shown = {accessError("disk full")},
         .halt = diskError,
         .open = false,
         .calls = {"open", "upgrade", "open"}},
        {.what = "invalid key length the upgrade repairs: opened",
         .prepare = existing,
         .script = {{rf::kInvalidKeyLength}},
         .calls = {"open", "upgrade", "open"}},
        {.what = "access denied: no upgrade attempt, access error",
         .prepare = existing,
         .script = {{rf::kAccessDenied}},
         .answers = {ui::kOk},
         .shown = {accessError("Access Denied (5)")},
         .halt = diskError,
         .open = false,
         .calls = {"open"}},

        // The security tools' copy.
        {.what = "security: a missing file goes to the tools' handler, nothing created",
         .security = true,
         .halt = noFile,
         .open = false,
         .calls = {"open", "onMissing"},
         .check = missing},
        {.what = "security: older layout straight to kind 1",
         .prepare = older,
         .security = true,
         .answers = {ui::kOk},
         .shown = {invalidDeclaration},
         .halt = invalidFile,
         .open = false,
         .calls = {"open"}},
        {.what = "security: not a record file straight to kind 30",
         .prepare = randomBytes,
         .security = true,
         .answers = {ui::kOk},
         .shown = {accessError("Invalid Data File (36)")},
         .halt = diskError,
         .open = false,
         .calls = {"open"}},
        {.what = "security: a file system error straight to kind 30",
         .prepare = existing,
         .script = {{rf::kFileSystemError, "10", "disk I/O error"}},
         .security = true,
         .answers = {ui::kOk},
         .shown = {accessError("disk I/O error (10)")},
         .halt = diskError,
         .open = false,
         .calls = {"open"}},
        {.what = "security: damaged keys rebuilt as in the application",
         .prepare = damaged,
         .security = true,
         .answers = {ui::kYes},
         .shown = {keyQuestion},
         .calls = {"open", "open"},
         .check = holdsBothRecords},
        {.what = "security: locked, retried",
         .prepare = existing,
         .script = {{rf::kFileLocked}},
         .security = true,
         .calls = {"open", "open"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so a file left by one case cannot change the
        // next.
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        const fs::path path = folder_ / "item.tps";

        FakeUi fake;
        ScopedUi scoped(fake);
        // Answers are queued in order and consumed one per message that needs an answer.
        for (ui::Button answer : c.answers) {
            fake.answer(answer);
        }
        rf::RecordFile file(itemDecl(), path.string());
        RecordingOpener opener(common::plainOpener(), c.script);
        Scene scene{path, file, opener, nullptr};
        // HasFatalFailure covers the whole test, so an earlier case's fatal failure is remembered;
        // otherwise every later case would be skipped as unprepared.
        const bool failedBefore = ::testing::Test::HasFatalFailure();
        if (c.prepare) {
            c.prepare(scene);
        }
        if (::testing::Test::HasFatalFailure() && !failedBefore) {
            ADD_FAILURE() << "could not prepare the case";
            // The open is skipped because its outcome would mean nothing on a half-made file.
            continue;
        }
        // A snapshot taken before the open, used after a halt to prove the failed open left the
        // file byte for byte unchanged.
        std::optional<std::string> before;
        if (fs::exists(path)) {
            before = readBytes(path);
        }

        std::optional<Halted> halted;
        try {
            if (c.security) {
                common::openSecurityFile(
                    file, 0, 1,
                    [&](rf::RecordFile& f) {
                        EXPECT_EQ(&f, &file);
                        EXPECT_EQ(rf::errorCode(), rf::kFileNotFound);
                        opener.calls.push_back("onMissing");
                        platform::process::halt(200);
                    },
                    opener);
            } else {
                // Going by TheAccessModeIsUsedOnlyWhenNotShared, the nonzero fifth argument makes
                // the open shared, so the 0 mode is ignored. The check below then expects kShared
                // for every recorded open.
                common::ABREARQUIVO(file, c.create, c.quiet, 0, 1, opener);
            }
        } catch (const Halted& h) {
            halted = h;
        }

        // nullopt on both sides means the case must finish without a halt. A present value must
        // match both the exit code and the text.
        EXPECT_EQ(halted, c.halt);
        if (!c.halt) {
            EXPECT_EQ(rf::errorCode(), c.code) << rf::errorText();
        }
        EXPECT_EQ(file.isOpen(), c.open);
        EXPECT_EQ(opener.calls, c.calls);
        for (int mode : opener.modes) {
            EXPECT_EQ(mode, rf::kShared);
        }
        std::vector<ui::Message> shown = fake.shown();
        EXPECT_EQ(shown.size(), c.shown.size());
        // Compares only up to the shorter list, so a count mismatch is reported once above rather
        // than indexing past the end.
        for (std::size_t i = 0; i < std::min(shown.size(), c.shown.size()); ++i) {
            std::string text = c.shown[i].text;
            // Only the first "<name>" is replaced; 6 is its length.
            if (auto at = text.find("<name>"); at != std::string::npos) {
                text.replace(at, 6, path.string());
            }
            EXPECT_EQ(shown[i].text, text);
            EXPECT_EQ(shown[i].caption, c.shown[i].caption);
            EXPECT_EQ(shown[i].icon, c.shown[i].icon);
            EXPECT_EQ(shown[i].buttons, c.shown[i].buttons);
            EXPECT_EQ(shown[i].defaultButton, c.shown[i].defaultButton);
        }
        // A leftover answer means a message the case expected was never shown.
        EXPECT_EQ(fake.pendingAnswers(), 0u);
        // Checked only when the case halted and a file existed before it. The file is closed
        // first, so the test's handle is released before the bytes are read back.
        if (c.halt && before) {
            file.close();
            EXPECT_EQ(readBytes(path), *before) << "a failed open changed the file";
        }
        // check runs last, after the open's outcome, so it can read the file the guarded open left
        // open.
        if (c.check) {
            c.check(scene);
        }
    }
}

// With a fifth argument of 0, the given mode (kReadOnly | kDenyNone) reaches the opener unchanged.
// With 7 it is replaced by kShared, even though kReadOnly is passed.
TEST_F(FileOpenTest, TheAccessModeIsUsedOnlyWhenNotShared) {
    makeFile(folder_ / "item.tps", itemDecl());
    rf::RecordFile file(itemDecl(), (folder_ / "item.tps").string());
    RecordingOpener opener(common::plainOpener(), {});
    common::ABREARQUIVO(file, 1, 0, rf::kReadOnly | rf::kDenyNone, 0, opener);
    EXPECT_EQ(opener.modes, std::vector<int>{rf::kReadOnly | rf::kDenyNone});
    // The file is closed first; otherwise the second call would report the file as already open.
    file.close();
    opener.modes.clear();
    common::ABREARQUIVO(file, 1, 0, rf::kReadOnly, 7, opener);
    EXPECT_EQ(opener.modes, std::vector<int>{rf::kShared});
}

// The handler only counts its calls and returns. The error stays File Not Found, nothing is
// created and no message appears. The default opener is used, since none is passed.
TEST_F(FileOpenTest, ASecurityHandlerThatReturnsLeavesErrorTwo) {
    rf::RecordFile file(itemDecl(), (folder_ / "wdxs2.tps").string());
    FakeUi fake;
    ScopedUi scoped(fake);
    int calls = 0;
    common::openSecurityFile(file, 0, 1, [&](rf::RecordFile&) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rf::errorCode(), rf::kFileNotFound);
    EXPECT_FALSE(fs::exists(folder_ / "wdxs2.tps"));
    EXPECT_TRUE(fake.shown().empty());
}

// ERROARQUIVO on its own: the error text E from the error state, and each kind's message.
TEST_F(FileOpenTest, ErrorTextFollowsTheErrorState) {
    // Traces fileErrorText through the error state. Driver code "13  " and text "database or disk
    // is full  " are clipped and joined as "text (code)", and a blank code "  " counts as none.
    // The alternative is used only when neither the runtime code nor the driver gives any text.
    struct Case {
        const char* what;
        int code;
        std::string driverCode, driverText, alternative;
        std::string expected;
    };
    // In the 512 cases the limit cuts 600 x's to 512, so the " (1)" code suffix is cut off too.
    // "ç" is two bytes in UTF-8, so 512 characters are 1024 bytes.
    const std::vector<Case> cases = {
        {"runtime text and code", rf::kFileNotFound, "", "", "", "File Not Found (2)"},
        {"driver text and code, clipped", rf::kFileSystemError, "13  ",
         "database or disk is full  ", "", "database or disk is full (13)"},
        {"driver text alone", rf::kFileSystemError, "", "no space", "", "no space"},
        {"nothing from the driver: the alternative", rf::kFileSystemError, "", "", "fallback",
         "fallback"},
        {"blank driver code counts as none", rf::kFileSystemError, "  ", "no space", "",
         "no space"},
        {"the alternative only when nothing else", rf::kInvalidDataFile, "", "", "fallback",
         "Invalid Data File (36)"},
        {"cut to 512 characters", rf::kFileSystemError, "1", std::string(600, 'x'), "",
         std::string(512, 'x')},
        {"characters, not bytes", rf::kFileSystemError, "", repeat("ç", 600), "", repeat("ç", 512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rf::setError(c.code, c.driverCode, c.driverText);
        EXPECT_EQ(common::fileErrorText(c.alternative), c.expected);
    }
}

// The name is passed with trailing spaces that the messages clip. Kinds 1 to 5 halt, except kind 2
// answered Yes, which returns 2. Kind 30 returns 1 after OK. Every kind leaves kAccessDenied in
// the error state.
TEST_F(FileOpenTest, EachKindShowsItsMessageAndEndsOrAnswers) {
    struct Case {
        int kind;
        ui::Button answer;
        Shown shown;
        std::optional<Halted> halt;
        int result = 0;
    };
    const int exitCode = common::kFileErrorExitCode;
    const std::vector<Case> cases = {
        {1,
         ui::kOk,
         {"Error: (Access Denied (5)) accessing dados/x.tps.  Press OK to end this application.",
          "Invalid File"},
         Halted{exitCode, "Invalid File!"}},
        {2,
         ui::kNo,
         {"dados/x.tps key file is invalid.  Do you want to rebuild the key?", "Invalid Key",
          ui::Icon::Question, ui::kYes | ui::kNo, ui::kYes},
         Halted{exitCode, "Invalid Key!"}},
        {2,
         ui::kYes,
         {"dados/x.tps key file is invalid.  Do you want to rebuild the key?", "Invalid Key",
          ui::Icon::Question, ui::kYes | ui::kNo, ui::kYes},
         std::nullopt,
         2},
        {3,
         ui::kOk,
         {"Error: (Access Denied (5)) repairing key for dados/x.tps.  Press OK to end this "
          "application.",
          "Key Rebuild Error"},
         Halted{exitCode, "Error Rebuilding Key!"}},
        {4,
         ui::kOk,
         {"Error: (Access Denied (5)) creating dados/x.tps.  Press OK to end this application.",
          "File Creation Error"},
         Halted{exitCode, "File Creation Error!"}},
        {5,
         ui::kOk,
         {"Error: (Access Denied (5)) opening created file:dados/x.tps.  Press OK to end this "
          "application.",
          "File Creation Error"},
         Halted{exitCode, "File Creation Error!"}},
        {30,
         ui::kOk,
         {"File (dados/x.tps) could not be opened.  Error: Access Denied (5).",
          "File Access Error"},
         std::nullopt,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        FakeUi fake;
        ScopedUi scoped(fake);
        // Each kind shows exactly one message, so a single queued answer is enough.
        fake.answer(c.answer);
        rf::setError(rf::kAccessDenied);
        std::optional<Halted> halted;
        int result = -1;
        try {
            result = common::ERROARQUIVO(c.kind, "dados/x.tps   ", "");
        } catch (const Halted& h) {
            halted = h;
        }
        EXPECT_EQ(halted, c.halt);
        if (!c.halt) {
            EXPECT_EQ(result, c.result);
        }
        ASSERT_EQ(fake.shown().size(), 1u);
        const ui::Message m = fake.shown()[0];
        EXPECT_EQ(m.text, c.shown.text);
        EXPECT_EQ(m.caption, c.shown.caption);
        EXPECT_EQ(m.icon, c.shown.icon);
        EXPECT_EQ(m.buttons, c.shown.buttons);
        EXPECT_EQ(m.defaultButton, c.shown.defaultButton);
        EXPECT_EQ(rf::errorCode(), rf::kAccessDenied) << "the error state must stay";
    }
}

// Kind 6 matches no message, so nothing is shown and 0 is returned with no halt.
TEST_F(FileOpenTest, AnUnknownKindShowsNothing) {
    FakeUi fake;
    ScopedUi scoped(fake);
    EXPECT_EQ(common::ERROARQUIVO(6, "x.tps", ""), 0);
    EXPECT_TRUE(fake.shown().empty());
}

}  // namespace
