// The file-upgrade kit on real native files: a registered file written under an older
// declaration is brought to the program's on open, keeping every value the two layouts share;
// an unregistered one is left alone and reports 47; registration is process-wide, once per
// declaration and label. Also the guarded open with the kit as its opener.
#include "support/upgrade_kit/upgrade_kit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/record_file_inspect.h"
#include "platform/record_file_internal.h"
#include "platform/record_file_native_internal.h"
#include "platform/text.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/fixed_clock.h"
#include "tests/support/common/halted.h"

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;
namespace kit = upgrade_kit;
using tavolen_test::FakeUi;
using tavolen_test::ScopedUi;

using tavolen_test::Halted;

// The layout an older program wrote: NOME shorter, PRECO smaller, no ATIVO, one key.
rf::FileDecl olderDecl() {
    rf::FileDecl d;
    d.prefix = "PAUTA";
    d.fields = {rf::Long("NUM_PAUTA"), rf::Str("NOME", 10), rf::Dec("PRECO", 3, 2)};
    d.keys = {rf::KeyDecl{"KEYNUM", {"NUM_PAUTA"}, true, true, false, false}};
    return d;
}

// Today's layout of the same file: NOME and PRECO wider, a new field and a new key.
rf::FileDecl currentDecl() {
    rf::FileDecl d;
    d.prefix = "PAUTA";
    d.fields = {rf::Long("NUM_PAUTA"), rf::Str("NOME", 30), rf::Dec("PRECO", 6, 2),
                rf::Byte("ATIVO")};
    d.keys = {rf::KeyDecl{"KEYNUM", {"NUM_PAUTA"}, true, true, false, false},
              rf::KeyDecl{"KEYNOME", {"NOME"}, false, false, true, false}};
    return d;
}

// Registrations are by the declaration's address and last for the process, as the
// application's static declarations do: every test gets declarations of its own that live as
// long as the process.
const rf::FileDecl& freshDecl() {
    static std::vector<std::unique_ptr<rf::FileDecl>> all;
    all.push_back(std::make_unique<rf::FileDecl>(currentDecl()));
    return *all.back();
}

const rf::FileDecl& nativeDummy() {
    static const rf::FileDecl decl = [] {
        rf::FileDecl d;
        d.prefix = "DUMMY";
        d.fields = {rf::Byte("B")};
        return d;
    }();
    return decl;
}

struct Row {
    std::int64_t num;
    std::string nome;
    std::string preco;
};

const std::vector<Row> kRows = {{1, "Pauta um", "1.5"}, {2, "Pauta dois", "-9.99"}, {7, "", "0"}};

// Writes `path` with the older layout holding kRows.
void makeOlderFile(const fs::path& path) {
    static const rf::FileDecl older = olderDecl();
    rf::RecordFile file(older, path.string());
    ASSERT_TRUE(file.create()) << rf::errorText();
    ASSERT_TRUE(file.open(rf::kShared)) << rf::errorText();
    for (const Row& row : kRows) {
        rf::Record& r = file.record();
        r.clear();
        ASSERT_TRUE(r.setInt(r.field("NUM_PAUTA"), row.num));
        ASSERT_TRUE(r.setText(r.field("NOME"), row.nome));
        ASSERT_TRUE(r.setFromText(r.field("PRECO"), row.preco));
        ASSERT_TRUE(file.add()) << rf::errorText();
    }
    file.close();
}

// Every record of an open file converted to the current layout, in key order.
void expectConvertedRows(rf::RecordFile& file) {
    ASSERT_TRUE(file.setOrder("KEYNUM")) << rf::errorText();
    for (const Row& row : kRows) {
        ASSERT_TRUE(file.next()) << rf::errorText();
        const rf::Record& r = file.record();
        EXPECT_EQ(r.integer("NUM_PAUTA"), row.num);
        EXPECT_EQ(platform::text::clip(r.text("NOME")), row.nome);
        EXPECT_EQ(r.decimal("PRECO").toSql(), row.preco);
        EXPECT_EQ(r.integer("ATIVO"), 0);
    }
    EXPECT_FALSE(file.next());
    EXPECT_EQ(rf::errorCode(), rf::kRecordNotAvailable);
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs SQL on a file as a user of the sqlite3 command would; fails the test on an error.
void runSql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// The names in a folder, sorted, leaving out the WAL files SQLite leaves beside a file that a
// read-only connection looked into.
std::vector<std::string> dataFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with("-wal") && !name.ends_with("-shm")) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class UpgradeKitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavolen-kit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        path_ = folder_ / "pauta.tps";
        long slot = 0;
        ASSERT_TRUE(kit::wx_AddDriver("Tps", nativeDummy(), 1, &slot));
    }
    void TearDown() override {
        fs::remove_all(folder_);
    }

    fs::path folder_;
    fs::path path_;
    tavolen_test::ScopedHaltThrows haltThrows_;
};

TEST_F(UpgradeKitTest, ARegisteredOlderFileIsConvertedOnOpenKeepingItsValues) {
    makeOlderFile(path_);
    const rf::FileDecl& decl = freshDecl();
    rf::RecordFile file(decl, path_.string());
    ASSERT_TRUE(kit::wx_UsingFile(file, "pauta", "pauta", 201));

    ASSERT_TRUE(kit::wx_FileOpen(file, rf::kShared)) << rf::errorText();
    expectConvertedRows(file);
    // The new key works on the converted data.
    file.record().clear();
    ASSERT_TRUE(file.record().setText(file.record().field("NOME"), "pauta DOIS"));
    ASSERT_TRUE(file.get("KEYNOME")) << rf::errorText();
    EXPECT_EQ(file.record().integer("NUM_PAUTA"), 2);
    file.close();

    std::optional<rf::FileDecl> stored = rf::storedDeclaration(file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->serialize(), decl.serialize());
    EXPECT_FALSE(fs::exists(path_.string() + ".upgrading"));
}

TEST_F(UpgradeKitTest, UpgradeFileConvertsOnlyWhatDiffers) {
    makeOlderFile(path_);
    const rf::FileDecl& decl = freshDecl();
    rf::RecordFile file(decl, path_.string());
    ASSERT_TRUE(kit::wx_UsingFile(file, "PAUTA", "pauta", 201));

    EXPECT_TRUE(kit::wx_UpGradeFile(file));
    EXPECT_FALSE(kit::wx_UpGradeFile(file)) << "already in the declared layout";
    ASSERT_TRUE(file.open(rf::kShared)) << rf::errorText();
    expectConvertedRows(file);
    EXPECT_FALSE(kit::wx_UpGradeFile(file)) << "an open file is left alone";
}

TEST_F(UpgradeKitTest, AnUnregisteredMismatchStaysInvalidAndUntouched) {
    makeOlderFile(path_);
    const std::string before = readBytes(path_);
    const rf::FileDecl& decl = freshDecl();
    rf::RecordFile file(decl, path_.string());

    EXPECT_FALSE(kit::wx_UpGradeFile(file));
    EXPECT_FALSE(kit::wx_FileOpen(file, rf::kShared));
    EXPECT_EQ(rf::errorCode(), rf::kInvalidRecordDeclaration);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readBytes(path_), before);
}

// A conversion keeps the original beside the file, dated, and says so where a person looks:
// the conversion's log (standard error), the kit's notes and the file itself.
TEST_F(UpgradeKitTest, AConversionKeepsTheOriginalAsADatedCopyAndSaysWhere) {
    tavolen_test::FixedClock clock;
    clock.setDate(2024, 3, 5);
    clock.setTime(8, 9, 10);
    tavolen_test::ScopedClock scoped(clock);
    makeOlderFile(path_);
    const rf::FileDecl& decl = freshDecl();
    rf::RecordFile file(decl, path_.string());
    ASSERT_TRUE(kit::wx_UsingFile(file, "pauta", "pauta", 201));

    const std::size_t notesBefore = kit::notes().size();
    ::testing::internal::CaptureStderr();
    const bool opened = kit::wx_FileOpen(file, rf::kShared);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << rf::errorText();
    expectConvertedRows(file);
    file.close();

    const std::string copyName = "pauta.tps.before-upgrade-20240305-080910";
    EXPECT_EQ(dataFiles(folder_), (std::vector<std::string>{"pauta.tps", copyName}));
    static const rf::FileDecl older = olderDecl();
    rf::RecordFile kept(older, (folder_ / copyName).string());
    ASSERT_TRUE(kept.open(rf::kReadOnly | rf::kDenyNone)) << rf::errorText();
    EXPECT_EQ(kept.records(), static_cast<std::int64_t>(kRows.size()));
    kept.close();

    const std::string note = path_.string() +
                             ": 2024-03-05 08:09:10: table pauta converted from its stored "
                             "declaration to the program's (fields dropped: none; fields added: "
                             "ATIVO); the original file is kept as " +
                             copyName + " until a person removes it";
    EXPECT_EQ(log, note + "\n");
    std::vector<std::string> notes = kit::notes();
    ASSERT_EQ(notes.size(), notesBefore + 1);
    EXPECT_EQ(notes.back(), note);
    EXPECT_EQ(rf::native::fileNotes(path_.string()),
              std::vector<std::string>{note.substr(path_.string().size() + 2)});
}

// The stored declaration lacks a field the table still holds (the older program's file was
// changed by hand, or damaged): converting it would drop that column with its data. The kit
// leaves the file exactly as it was and the open reports 47 naming the column.
TEST_F(UpgradeKitTest, AFileWhoseTableDisagreesWithItsDeclarationIsNeverConverted) {
    makeOlderFile(path_);
    runSql(path_,
           "UPDATE tavolen_tables SET declaration = replace(declaration, 'field' || char(9) || "
           "'NOME' || char(9) || 'STRING' || char(9) || '10' || char(9) || '0' || char(9) || '1' "
           "|| char(9) || char(10), '')");
    const std::string before = readBytes(path_);
    const rf::FileDecl& decl = freshDecl();
    rf::RecordFile file(decl, path_.string());
    ASSERT_TRUE(kit::wx_UsingFile(file, "pauta", "pauta", 201));
    const std::size_t notesBefore = kit::notes().size();

    EXPECT_FALSE(kit::wx_UpGradeFile(file));
    EXPECT_FALSE(kit::wx_FileOpen(file, rf::kShared));
    EXPECT_EQ(rf::errorCode(), rf::kInvalidRecordDeclaration);
    EXPECT_NE(rf::driverErrorText().find("column nome of pauta is not in the declaration"),
              std::string::npos)
        << rf::driverErrorText();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readBytes(path_), before);
    EXPECT_EQ(dataFiles(folder_), std::vector<std::string>{"pauta.tps"});
    EXPECT_EQ(kit::notes().size(), notesBefore);
}

TEST_F(UpgradeKitTest, AMissingFileIsNeitherConvertedNorCreated) {
    const rf::FileDecl& decl = freshDecl();
    rf::RecordFile file(decl, path_.string());
    ASSERT_TRUE(kit::wx_UsingFile(file, "pauta", "pauta", 201));
    EXPECT_FALSE(kit::wx_UpGradeFile(file));
    EXPECT_FALSE(kit::wx_FileOpen(file, rf::kShared));
    EXPECT_EQ(rf::errorCode(), rf::kFileNotFound);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(UpgradeKitTest, RegistrationHappensOncePerDeclarationAndLabel) {
    const rf::FileDecl& decl = freshDecl();
    rf::RecordFile file(decl, path_.string());
    auto registrations = [&] {
        int count = 0;
        for (const kit::FileRegistration& r : kit::settings().files) {
            count += r.decl == &decl;
        }
        return count;
    };
    EXPECT_FALSE(kit::isRegistered(decl));
    ASSERT_TRUE(kit::wx_UsingFile(file, "pauta", "pauta", 201));
    ASSERT_TRUE(kit::wx_UsingFile(file, "pauta", "pauta", 201));
    EXPECT_EQ(registrations(), 1);
    EXPECT_TRUE(kit::isRegistered(decl));

    // Another instance of the same declaration (another thread's) is the same file.
    rf::RecordFile other(decl, path_.string());
    ASSERT_TRUE(kit::wx_UsingFile(other, "pauta", "pauta", 201));
    EXPECT_EQ(registrations(), 1);

    // Refused registrations change nothing.
    EXPECT_FALSE(kit::wx_UsingFile(file, "pauxpro", "pauta", 201));
    EXPECT_FALSE(kit::wx_UsingFile(file, "pauta", "", 201));
    EXPECT_EQ(registrations(), 1);
}

TEST_F(UpgradeKitTest, RegistrationIsSharedByEveryThreadAndSafeUnderRaces) {
    makeOlderFile(path_);
    const rf::FileDecl& decl = freshDecl();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            rf::RecordFile mine(decl, path_.string());  // each thread its own instance
            for (int j = 0; j < 50; ++j) {
                kit::wx_UsingFile(mine, "pauta", "pauta", 201);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    int count = 0;
    for (const kit::FileRegistration& r : kit::settings().files) {
        count += r.decl == &decl;
    }
    EXPECT_EQ(count, 1);

    // Registered on other threads, converted through this thread's instance.
    rf::RecordFile file(decl, path_.string());
    ASSERT_TRUE(kit::wx_FileOpen(file, rf::kShared)) << rf::errorText();
    expectConvertedRows(file);
}

TEST_F(UpgradeKitTest, OptionsAndDriversAreRecorded) {
    EXPECT_EQ(kit::wx_PassHandleForUpgrading(), 0);
    kit::wx_SetUPGPath("..\\dados");
    kit::wx_SetOption("BadFile", 0);
    kit::wx_IgnoreDriver("AllFiles", 1);
    kit::wx_IgnoreDriver("AllFiles", 1);
    kit::wx_SetOption("SPCreate", 1);
    long first = 0;
    long again = 0;
    ASSERT_TRUE(kit::wx_AddDriver("Tps", nativeDummy(), 1, &first));
    ASSERT_TRUE(kit::wx_AddDriver("TPS", nativeDummy(), 1, &again));
    EXPECT_EQ(first, again);
    EXPECT_GE(first, 1);

    rf::FileDecl flat = nativeDummy();
    flat.driver = rf::DriverKind::Flat;
    long untouched = -5;
    EXPECT_FALSE(kit::wx_AddDriver("Flat", flat, 1, &untouched));
    EXPECT_EQ(untouched, -5);

    kit::Settings s = kit::settings();
    EXPECT_EQ(s.upgradePath, "..\\dados");
    EXPECT_EQ(s.options.at("BadFile"), 0);
    EXPECT_EQ(s.options.at("SPCreate"), 1);
    EXPECT_EQ(s.ignored, std::vector<std::string>{"AllFiles"});
    EXPECT_EQ(std::count(s.drivers.begin(), s.drivers.end(), "Tps"), 1);
    EXPECT_EQ(std::count(s.drivers.begin(), s.drivers.end(), "Flat"), 0);
}

// The guarded open with the kit: a registered older file opens without a word; an unregistered
// one is reported as an invalid file; a missing one is created in today's layout.
TEST_F(UpgradeKitTest, TheGuardedOpenWithTheKit) {
    FakeUi fake;
    ScopedUi scoped(fake);

    makeOlderFile(path_);
    const rf::FileDecl& registered = freshDecl();
    rf::RecordFile file(registered, path_.string());
    ASSERT_TRUE(kit::wx_UsingFile(file, "pauta", "pauta", 201));
    common::ABREARQUIVO(file, 1, 0, 0, 1, kit::kitOpener());
    EXPECT_EQ(rf::errorCode(), rf::kNoError);
    ASSERT_TRUE(file.isOpen());
    expectConvertedRows(file);
    EXPECT_TRUE(fake.shown().empty());

    const fs::path otherPath = folder_ / "other.tps";
    makeOlderFile(otherPath);
    const std::string before = readBytes(otherPath);
    const rf::FileDecl& unregistered = freshDecl();
    rf::RecordFile other(unregistered, otherPath.string());
    fake.answer(platform::ui::kOk);
    std::optional<Halted> halted;
    try {
        common::ABREARQUIVO(other, 1, 0, 0, 1, kit::kitOpener());
    } catch (const Halted& h) {
        halted = h;
    }
    ASSERT_TRUE(halted);
    EXPECT_EQ(halted->code, common::kFileErrorExitCode);
    EXPECT_EQ(halted->text, "Invalid File!");
    ASSERT_EQ(fake.shown().size(), 1u);
    EXPECT_EQ(fake.shown()[0].text, "Error: (Invalid Record Declaration (47)) accessing " +
                                        otherPath.string() +
                                        ".  Press OK to end this application.");
    EXPECT_EQ(readBytes(otherPath), before);

    const fs::path newPath = folder_ / "new.tps";
    const rf::FileDecl& fresh = freshDecl();
    rf::RecordFile created(fresh, newPath.string());
    ASSERT_TRUE(kit::wx_UsingFile(created, "pauta", "pauta", 201));
    common::ABREARQUIVO(created, 1, 0, 0, 1, kit::kitOpener());
    EXPECT_EQ(rf::errorCode(), rf::kNoError);
    EXPECT_TRUE(created.isOpen());
    EXPECT_EQ(created.records(), 0);
    EXPECT_EQ(fake.shown().size(), 1u);
}

// The guarded open creates what it finds missing (create 1). A table whose stored declaration
// was lost is damage, not a missing table: creating it would put an empty table in place of its
// records. The open ends the program instead and the file keeps every byte.
TEST_F(UpgradeKitTest, TheGuardedOpenNeverCreatesOverATableWhoseDeclarationIsLost) {
    FakeUi fake;
    ScopedUi scoped(fake);
    makeOlderFile(path_);
    runSql(path_, "DELETE FROM tavolen_tables");
    const std::string before = readBytes(path_);
    const rf::FileDecl& decl = freshDecl();
    rf::RecordFile file(decl, path_.string());
    ASSERT_TRUE(kit::wx_UsingFile(file, "pauta", "pauta", 201));
    fake.answer(platform::ui::kOk);
    std::optional<Halted> halted;
    try {
        common::ABREARQUIVO(file, 1, 0, 0, 1, kit::kitOpener());
    } catch (const Halted& h) {
        halted = h;
    }
    ASSERT_TRUE(halted);
    EXPECT_EQ(halted->code, common::kFileErrorExitCode);
    ASSERT_EQ(fake.shown().size(), 1u);
    EXPECT_NE(fake.shown()[0].text.find("Invalid Data File (36)"), std::string::npos)
        << fake.shown()[0].text;
    EXPECT_EQ(readBytes(path_), before);
    EXPECT_EQ(dataFiles(folder_), std::vector<std::string>{"pauta.tps"});
}

}  // namespace
