// The security store: the record-file store wdxs2.tps with its four tables made and filled in a
// temporary folder, the SQL store's tables in schema wardex of a real PostgreSQL database with
// their key names, the widths and keys that differ between the forms, the owner password, the
// open counts per thread, and the "NoFile" message with exit code 200 for a missing store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_open.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/record_file.h"
#include "platform/record_file_inspect.h"
#include "platform/record_file_internal.h"
#include "platform/sql.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "common/scramble.h"
#include "security/setup.h"
#include "security/store.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/halted.h"
#include "tests/support/common/scratch_system_folder.h"
#include "tests/support/common/test_database.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using namespace security;
using tavolen_test::FakeUi;
using tavolen_test::ScopedUi;

using tavolen_test::Halted;

// What every test of the module needs: a temporary system folder (TAVOLEN_SYSTEM_DIR) and
// current folder, a fresh module, the fake ui and a halt that throws; all put back at the end.
class ModuleScene {
  public:
    // Clears the module state, chooses the store form and then resets the store, so each test
    // starts with a fresh module of the given form. The command line is set to the bare program
    // name so that no switch such as /secdbg carries over from an earlier test.
    explicit ModuleScene(StoreForm form) {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer from
        // data(); on success the pattern holds the name of the new folder.
        std::string pattern = (fs::temp_directory_path() / "Tavolen-Store-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root = pattern;
        fs::create_directories(root / "Work");
        systemFolder_.emplace(root / "Sys");
        savedCurrent_ = fs::current_path();
        fs::current_path(root / "Work");
        resetSetupForTests();
        setStoreForm(form);
        resetStoreForTests();
        setCommandLine({"tool"});
    }

    // Undoes the constructor in reverse. The thread's counted files are closed first, so no table
    // is open when the folder goes. The current folder is put back before root is removed, because
    // Work lies inside root.
    ~ModuleScene() {
        closeAll();
        resetStoreForTests();
        resetSetupForTests();
        fs::current_path(savedCurrent_);
        systemFolder_.reset();
        fs::remove_all(root);
    }

    fs::path root;
    FakeUi ui;

  private:
    // Declared after ui, so it is built once ui exists (members start in declaration order) and is
    // destroyed before ui.
    ScopedUi scopedUi_{ui};
    // Kept in an optional so it can be made once root is known and dropped before root is removed.
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;  // root/Sys
    fs::path savedCurrent_;
    // Turns a halt into a thrown Halted, which the tests catch to check the exit code and text.
    tavolen_test::ScopedHaltThrows haltThrows_;
};

// The four tables in the order createStore makes them; also used to check every table after
// closeAll().
constexpr Table kAllTables[] = {Table::Operators, Table::AccessRights, Table::ProtectedNames,
                                Table::AccessLog};

// Fills the thread's instance of `table` with the given fields (texts set as text, the rest as
// numbers) and adds it; returns the error code of the add (0 when added).
int addRow(Table t, const std::vector<std::pair<std::string, std::string>>& values) {
    // The record is the table's single buffer for this thread. Clearing it keeps fields from an
    // earlier add or get out of this row.
    platform::rf::Record& r = table(t).record();
    r.clear();
    for (const auto& [field, value] : values) {
        std::string error;
        // A field that fails to convert is reported with its name and error, and the loop goes on
        // to set the other fields.
        EXPECT_TRUE(r.setFromText(r.field(field), value, 0, &error)) << field << ": " << error;
    }
    // errorCode() is read only when the add fails, so a success always reports 0.
    return table(t).add() ? 0 : platform::rf::errorCode();
}

// Reads a text field of whatever row the table's record holds now (last filled, added or fetched),
// passed through text::clip.
std::string clipped(Table t, const char* field) {
    return platform::text::clip(table(t).record().text(field));
}

// ---- The record-file store ----------------------------------------------------------------------

class RecordFileStoreTest : public ::testing::Test {
  protected:
    // Every test of this fixture runs in a scene set to the record-file form.
    RecordFileStoreTest() : scene_(StoreForm::RecordFile) {}

    // The store's folder has capitals: the lower-cased names must still reach it.
    fs::path storeFolder() const { return scene_.root / "Dados"; }
    // All four tables live inside this one file; nativeTables() lists them by their short names.
    fs::path storeFile() const { return storeFolder() / "wdxs2.tps"; }

    // wx_SetPath points the module at the store folder; each createTable() then adds its table to
    // the same file.
    void createStore() {
        fs::create_directories(storeFolder());
        wx_SetPath(storeFolder().string());
        for (Table t : kAllTables) {
            ASSERT_TRUE(createTable(t))
                << platform::rf::errorCode() << " " << platform::rf::driverErrorText();
        }
    }

    ModuleScene scene_;
};

// Writes one row per table and closes it, then reopens each table and reads the row back. This
// shows the rows survive a close.
TEST_F(RecordFileStoreTest, CreatesTheStoreWithItsFourTablesAndKeepsTheirRows) {
    createStore();
    ASSERT_TRUE(fs::exists(storeFile()));
    // Opening the file needs the owner password. The list is sorted because the order of the
    // tables inside it is not fixed.
    auto tables = platform::rf::nativeTables(storeFile().string(), ownerPassword());
    ASSERT_TRUE(tables.has_value()) << platform::rf::errorCode();
    std::sort(tables->begin(), tables->end());
    EXPECT_EQ(*tables, (std::vector<std::string>{"access", "log", "ope", "sna"}));

    // One row per table, with the fields to write and at most one text field to check after
    // reading back.
    struct Row {
        Table table;
        std::vector<std::pair<std::string, std::string>> values;
        const char* textField;  // a text field to read back, or null
        std::string text;       // its value
    };
    // The values sit at edges: ACCESS and MOREACCESS are the 32-bit signed limits, HASHNUMBER and
    // HOOK1 are negative, NAME is 43 characters and HOOK2 holds a non-ASCII UTF-8 text.
    const std::vector<Row> rows = {
        {Table::Operators,
         {{"LOGIN", "ana"},
          {"FIRSTNAME", "Ana"},
          {"SURNAME", "Silva"},
          {"PASSWORD", "segredo"},
          {"NUMBER", "7"},
          {"USERGROUP", "2"},
          {"LASTPASSWORDCHANGEDATE", "77000"},
          {"HOOK1", "-1"},
          {"HOOK2", "Jo\xC3\xA3o"}},
         "HOOK2",
         "Jo\xC3\xA3o"},
        {Table::AccessRights,
         {{"APPLICATION", "1"},
          {"OPERATOR", "7"},
          {"HASHNUMBER", "-300"},
          {"ACCESS", "-2147483648"},
          {"MOREACCESS", "2147483647"},
          {"EVENMOREACCESS", "5"}},
         nullptr,
         ""},
        {Table::ProtectedNames,
         {{"APPNUMBER", "1"}, {"NAME", std::string(43, 'N')}, {"HASHNUMBER", "-300"}},
         "NAME",
         std::string(43, 'N')},
        {Table::AccessLog,
         {{"OPERATORCODE", "ana"},
          {"APPLICATION", "1"},
          {"WINDOWNUMBER", "3"},
          {"ACTION", "4"},
          {"DATE", "77000"},
          {"TIME", "360001"},
          {"MACHINENAME", "CAIXA01"},
          {"DESCRIPTION", "Login"}},
         "DESCRIPTION",
         "Login"},
    };
    // After each close the table must really be closed, since its count falls back to 0.
    for (const Row& row : rows) {
        ASSERT_TRUE(openTable(row.table));
        EXPECT_EQ(addRow(row.table, row.values), 0) << platform::rf::driverErrorText();
        closeTable(row.table);
        EXPECT_FALSE(table(row.table).isOpen());
    }
    // setOrder() with no key reads in file order. One next() must succeed and a second must fail,
    // which proves each table holds exactly one row.
    for (const Row& row : rows) {
        ASSERT_TRUE(openTable(row.table));
        platform::rf::RecordFile& file = table(row.table);
        ASSERT_TRUE(file.setOrder());
        ASSERT_TRUE(file.next()) << platform::rf::errorCode();
        for (const auto& [field, value] : row.values) {
            // Only number fields are compared here, through to_string, so "7" matches 7 and
            // "-2147483648" matches the lowest int. Text fields are checked once through
            // textField.
            if (!file.record().decl().fields[file.record().field(field)].isText()) {
                EXPECT_EQ(std::to_string(file.record().integer(field)), value) << field;
            }
        }
        if (row.textField) {
            EXPECT_EQ(clipped(row.table, row.textField), row.text);
        }
        EXPECT_FALSE(file.next());
        closeTable(row.table);
    }
}

// In the record-file form LOGIN and PASSWORD hold at most 12 characters: setText refuses 13, and a
// 12-character value is stored whole.
TEST_F(RecordFileStoreTest, LoginOfTwelveCharactersFits) {
    createStore();
    ASSERT_TRUE(openTable(Table::Operators));
    platform::rf::Record& r = table(Table::Operators).record();
    r.clear();
    EXPECT_FALSE(r.setText(r.field("LOGIN"), "ABCDEFGHIJKLM")) << "13 characters";
    EXPECT_FALSE(r.setText(r.field("PASSWORD"), "ABCDEFGHIJKLM")) << "13 characters";
    EXPECT_EQ(addRow(Table::Operators, {{"LOGIN", "ABCDEFGHIJKL"}, {"PASSWORD", "abcdefghijkl"}}),
              0);
    r.clear();
    r.setText(r.field("LOGIN"), "abcdefghijkl");  // keys compare without regard to case
    // The get by LOGINKEY fills the record with the stored row, so LOGIN reads back in its stored
    // upper case although the search used lower case.
    ASSERT_TRUE(table(Table::Operators).get("LOGINKEY"));
    EXPECT_EQ(clipped(Table::Operators, "LOGIN"), "ABCDEFGHIJKL");
    EXPECT_EQ(clipped(Table::Operators, "PASSWORD"), "abcdefghijkl");
}

// OPE:KEY is unique in the record-file form, ignoring case and leaving blank names out.
TEST_F(RecordFileStoreTest, RefusesASecondOperatorNamedAlike) {
    // Two operators added one after the other, and the error code expected from the second add.
    struct Case {
        const char* name;
        std::pair<std::string, std::string> first;  // surname, first name
        std::pair<std::string, std::string> second;
        int expected;  // error code of the second add
    };
    // The "both blank" case adds two rows with empty names, because blank names are left out of
    // the unique key.
    const std::vector<Case> cases = {
        {"same name", {"Silva", "Ana"}, {"Silva", "Ana"}, platform::rf::kDuplicateKey},
        {"other case", {"Silva", "Ana"}, {"SILVA", "ana"}, platform::rf::kDuplicateKey},
        {"other first name", {"Silva", "Ana"}, {"Silva", "Bia"}, 0},
        {"both blank", {"", ""}, {"", ""}, 0},
    };
    createStore();
    ASSERT_TRUE(openTable(Table::Operators));
    // The login counter runs across all cases (op1, op2 and so on), so LOGINKEY never clashes and
    // only the name key decides each outcome.
    int login = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto add = [&](const std::pair<std::string, std::string>& who) {
            return addRow(Table::Operators, {{"LOGIN", "op" + std::to_string(++login)},
                                             {"SURNAME", who.first},
                                             {"FIRSTNAME", who.second}});
        };
        // Each case on an empty table.
        platform::rf::RecordFile& file = table(Table::Operators);
        // Erases every row, so a row from an earlier case cannot clash with this one.
        file.setOrder();
        while (file.next()) {
            ASSERT_TRUE(file.erase());
        }
        EXPECT_EQ(add(c.first), 0);
        EXPECT_EQ(add(c.second), c.expected);
        // One row remains when the second add is refused and two when it is taken; value_or(-1)
        // makes a failed count show as a mismatch.
        EXPECT_EQ(file.records().value_or(-1), c.expected == 0 ? 2 : 1);
    }
}

// The file can only be opened with the owner password of the module that made it.
TEST_F(RecordFileStoreTest, OwnerPasswordGuardsTheStore) {
    createStore();
    ASSERT_FALSE(ownerPassword().empty());
    // A record file over the same declaration and name, but with another owner, is refused with
    // kAccessDenied.
    platform::rf::RecordFile stranger(declaration(Table::Operators, StoreForm::RecordFile),
                                      tableName(Table::Operators));
    stranger.setOwner("not the owner");
    EXPECT_FALSE(stranger.open(platform::rf::kShared));
    EXPECT_EQ(platform::rf::errorCode(), platform::rf::kAccessDenied);

    // A module set up with another owner password: the standard message, then "Disk Error".
    resetStoreForTests();
    resetSetupForTests();
    ASSERT_TRUE(platform::profile::write("win.ini", "Wardex", "Owner", "not the owner"));
    wx_SetPath(storeFolder().string());
    // The Ok answer closes the "File Access Error" message. The open then halts with the common
    // file error exit code and the text "Disk Error", with exactly one message shown.
    scene_.ui.answer(ui::kOk);
    try {
        openTable(Table::Operators);
        FAIL() << "the open went on";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, common::kFileErrorExitCode);
        EXPECT_EQ(h.text, "Disk Error");
    }
    ASSERT_EQ(scene_.ui.shown().size(), 1u);
    EXPECT_EQ(scene_.ui.shown()[0].caption, "File Access Error");
}

// The counter opens the file on the first openTable and closes it only on the closeTable that
// brings the count to 0.
TEST_F(RecordFileStoreTest, OpenCountsOpenOnceAndCloseOnTheLast) {
    createStore();
    CountedFile& counted = countedTable(Table::AccessRights);
    platform::rf::RecordFile& file = table(Table::AccessRights);

    ASSERT_TRUE(openTable(Table::AccessRights));
    ASSERT_TRUE(openTable(Table::AccessRights));
    EXPECT_EQ(counted.count(), 2);
    closeTable(Table::AccessRights);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(counted.count(), 1);
    closeTable(Table::AccessRights);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(counted.count(), 0);
    // A close at count 0 does nothing, and the count does not go below 0.
    closeTable(Table::AccessRights);  // nothing at 0
    EXPECT_EQ(counted.count(), 0);

    // A file closed around its count is opened again.
    ASSERT_TRUE(openTable(Table::AccessRights));
    // The file is closed directly, behind its counter. openTable finds it closed and opens it
    // again, and the count then reads 1, not 2.
    file.close();
    ASSERT_TRUE(openTable(Table::AccessRights));
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(counted.count(), 1);
}

// closeAll() closes the tables and any other counted file of the thread (the transfer file).
TEST_F(RecordFileStoreTest, CloseAllClosesEveryCountedFileOfTheThread) {
    createStore();
    // A file outside the store with prefix XFR and one Long field. Once it is wrapped in a
    // CountedFile it is one of the thread's counted files.
    platform::rf::FileDecl otherDecl;
    otherDecl.prefix = "XFR";
    otherDecl.fields = {platform::rf::Long("KIND")};
    platform::rf::RecordFile other(otherDecl, (scene_.root / "other.tps").string());
    ASSERT_TRUE(other.create());
    CountedFile transfer(other);
    ASSERT_TRUE(transfer.open());
    // Opened twice and Operators opened twice, so closeAll() must close files whose counts are
    // above 1, not only those at 1.
    ASSERT_TRUE(transfer.open());
    ASSERT_TRUE(openTable(Table::Operators));
    ASSERT_TRUE(openTable(Table::Operators));
    ASSERT_TRUE(openTable(Table::ProtectedNames));

    closeAll();

    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(transfer.count(), 0);
    for (Table t : kAllTables) {
        EXPECT_FALSE(table(t).isOpen());
        EXPECT_EQ(countedTable(t).count(), 0);
    }
}

// table() and countedTable() give each thread its own instance. Both instances still work on the
// same store file.
TEST_F(RecordFileStoreTest, EachThreadHasItsOwnTablesAndCounts) {
    createStore();
    ASSERT_TRUE(openTable(Table::Operators));
    ASSERT_EQ(addRow(Table::Operators, {{"LOGIN", "main"}}), 0);
    // The main thread's instance, kept to compare with the worker's and to check after the worker
    // ends.
    platform::rf::RecordFile* mainFile = &table(Table::Operators);

    platform::rf::RecordFile* threadFile = nullptr;
    int countBefore = -1;
    bool opened = false;
    bool added = false;
    // The worker starts at count 0 although the main thread has Operators open. It opens the
    // table, adds its row and closes everything it opened.
    std::thread worker([&] {
        threadFile = &table(Table::Operators);
        countBefore = countedTable(Table::Operators).count();
        opened = openTable(Table::Operators);
        added = addRow(Table::Operators, {{"LOGIN", "worker"}}) == 0;
        closeAll();
    });
    worker.join();

    EXPECT_NE(threadFile, mainFile);
    EXPECT_EQ(countBefore, 0);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(added);
    EXPECT_TRUE(mainFile->isOpen()) << "the worker's closeAll() closed only its own files";
    EXPECT_EQ(countedTable(Table::Operators).count(), 1);
    // Seen from the main thread, the file holds both the main thread's row and the worker's row.
    EXPECT_EQ(table(Table::Operators).records().value_or(-1), 2);
}

// A missing store, or a missing table in it: the "NoFile" message and exit code 200, and no
// file is made. With "/secdbg" the message names the error and the file.
TEST_F(RecordFileStoreTest, MissingStoreEndsWithTheNoFileMessage) {
    // One case per way of missing the store. The detailed caption "Security " ends with a space,
    // unlike the plain one.
    struct Case {
        const char* name;
        std::vector<std::string> words;  // command line
        bool storeWithoutTable;          // wdxs2.tps exists, without the access-rights table
        const char* caption;
        bool detailed;
    };
    const std::vector<Case> cases = {
        {"missing file", {"expwdxs2"}, false, "Security", false},
        {"missing file, /secdbg", {"expwdxs2", "/secdbg"}, false, "Security ", true},
        {"missing file, /SecDbg", {"expwdxs2", "/SecDbg"}, false, "Security ", true},
        {"missing table", {"expwdxs2"}, true, "Security", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a fresh module, no store folder and no language file. This way the
        // NoFile text is written there again each time.
        resetStoreForTests();
        resetSetupForTests();
        fs::remove_all(storeFolder());
        fs::remove(scene_.root / "Sys" / "Wardex.Irf");
        setCommandLine(c.words);
        FakeUi fake;
        fake.answerDefaults();  // the /SecDbg reports and the message
        ScopedUi scoped(fake);
        wx_SetPath(storeFolder().string());
        // For the missing-table case only Operators is made, so wdxs2.tps exists but has no
        // access-rights table.
        if (c.storeWithoutTable) {
            fs::create_directories(storeFolder());
            ASSERT_TRUE(createTable(Table::Operators));
        }
        // Messages shown before the open (the /SecDbg reports) are counted, so exactly one more,
        // the NoFile message, is expected.
        const std::size_t reports = fake.shown().size();

        try {
            openTable(Table::AccessRights);
            FAIL() << "the open went on";
        } catch (const Halted& h) {
            // The halt carries kNoFileExitCode and an empty text. All the wording is in the
            // message shown.
            EXPECT_EQ(h.code, kNoFileExitCode);
            EXPECT_EQ(h.text, "");
        }

        const std::vector<ui::Message> shown = fake.shown();
        ASSERT_EQ(shown.size(), reports + 1);
        const ui::Message& m = shown.back();
        EXPECT_EQ(m.caption, c.caption);
        EXPECT_EQ(m.icon, ui::Icon::Warning);
        EXPECT_EQ(m.buttons, ui::kOk);
        const std::string name = tableName(Table::AccessRights);
        // With /secdbg in any case of letters, the default text is replaced by the detailed one,
        // which ends with "File Not Found " and the table's file name.
        EXPECT_EQ(m.text, c.detailed ? "Unable to open Security Access file. | Consult your "
                                       "application supplier.File Not Found " +
                                           name
                                     : std::string(kNoFileDefault));
        EXPECT_FALSE(table(Table::AccessRights).isOpen());
        EXPECT_EQ(countedTable(Table::AccessRights).count(), 0);
        // The open must not create the store: the file exists afterwards only where the case made
        // it beforehand.
        EXPECT_EQ(fs::exists(storeFile()), c.storeWithoutTable) << "nothing is created";
        // The text was missing from the language file: written there for translators.
        EXPECT_EQ(platform::profile::read((scene_.root / "Sys" / "Wardex.Irf").string(), "Messages",
                                          "NoFile", ""),
                  std::string(kNoFileDefault));
    }
}

// Intl/sLanguage set to PT makes the message come from the PTMessages section. No store was made,
// so the open halts with that text.
TEST_F(RecordFileStoreTest, NoFileMessageComesFromTheLanguageFile) {
    ASSERT_TRUE(platform::profile::write((scene_.root / "Sys" / "Wardex.Irf").string(), "Intl",
                                         "sLanguage", "PT"));
    ASSERT_TRUE(platform::profile::write((scene_.root / "Sys" / "Wardex.Irf").string(),
                                         "PTMessages", "NoFile",
                                         "Arquivo de seguran\xC3\xA7"
                                         "a ausente."));
    wx_SetPath(storeFolder().string());
    scene_.ui.answer(ui::kOk);
    EXPECT_THROW(openTable(Table::Operators), Halted);
    ASSERT_EQ(scene_.ui.shown().size(), 1u);
    EXPECT_EQ(scene_.ui.shown()[0].text,
              "Arquivo de seguran\xC3\xA7"
              "a ausente.");
}

// No wx_SetPath call is made: createTable runs set-up itself and sets pathsSet. With path "here"
// in win.ini, the file lands in the current folder, Work.
TEST_F(RecordFileStoreTest, OpenRunsTheSetUpWhenNobodyDid) {
    ASSERT_TRUE(platform::profile::write("win.ini", "Wardex", "path", "here"));
    ASSERT_TRUE(createTable(Table::Operators)) << platform::rf::errorCode();
    EXPECT_TRUE(settings().pathsSet);
    EXPECT_TRUE(fs::exists(scene_.root / "Work" / "wdxs2.tps"));
    ASSERT_TRUE(openTable(Table::Operators));
    EXPECT_EQ(countedTable(Table::Operators).count(), 1);
}

// ---- The SQL store ----------------------------------------------------------------------------

class SqlStoreTest : public tavolen_test::DatabaseTest {
  protected:
    // The database comes up first. Then the SQL scene, the command line and the schema prefix
    // "wardex." are set. Last, the connection is handed to the record-file layer that the SQL form
    // uses.
    void SetUp() override {
        DatabaseTest::SetUp();
        scene_.emplace(StoreForm::Sql);
        setCommandLine({"impwdxs2"});
        wx_SetPath("wardex.");
        platform::rf::setSqlConnection(&db());
    }
    // The scene goes first, so its closeAll() runs while the connection is still set. Only then is
    // the connection taken away.
    void TearDown() override {
        scene_.reset();
        platform::rf::setSqlConnection(nullptr);
        DatabaseTest::TearDown();
    }

    // The schema must exist before any table is made. Without it createTable fails with
    // kPathNotFound.
    void createStore() {
        exec("CREATE SCHEMA wardex");
        for (Table t : kAllTables) {
            ASSERT_TRUE(createTable(t))
                << platform::rf::errorCode() << " " << platform::rf::driverErrorText();
        }
    }

    // Returns the first column of each row as text, with NULL written as "NULL". A failed query is
    // reported and gives an empty list.
    std::vector<std::string> column(const std::string& query) {
        platform::sql::Status status;
        platform::sql::Rows rows = db().query(query, &status);
        EXPECT_TRUE(status.ok) << status.message;
        std::vector<std::string> values;
        for (const auto& row : rows.rows) {
            values.push_back(row[0].value_or("NULL"));
        }
        return values;
    }

    std::optional<ModuleScene> scene_;
};

// Operators, access rights, protected names and access log become wdxs21 to wdxs24. acc_key,
// nam_key and ope_loginkey are primary keys, while ope_key and log_key are plain indexes. LOGIN
// and PASSWORD are 129 characters wide here, against 12 in the record-file form.
TEST_F(SqlStoreTest, CreatesTheWardexTablesWithTheirColumnsAndKeyNames) {
    createStore();
    EXPECT_EQ(column("SELECT tablename FROM pg_tables WHERE schemaname = 'wardex' ORDER BY 1"),
              (std::vector<std::string>{"wdxs21", "wdxs22", "wdxs23", "wdxs24"}));
    EXPECT_EQ(
        column("SELECT indexname FROM pg_indexes WHERE schemaname = 'wardex' ORDER BY 1"),
        (std::vector<std::string>{"acc_key", "log_key", "nam_key", "ope_key", "ope_loginkey"}));
    EXPECT_EQ(column("SELECT conname FROM pg_constraint c JOIN pg_namespace n ON n.oid = "
                     "c.connamespace WHERE n.nspname = 'wardex' AND contype = 'p' ORDER BY 1"),
              (std::vector<std::string>{"acc_key", "nam_key", "ope_loginkey"}));
    EXPECT_EQ(
        column("SELECT column_name || ' ' || data_type || coalesce('(' || "
               "character_maximum_length || ')', '') FROM information_schema.columns "
               "WHERE table_schema = 'wardex' AND table_name = 'wdxs21' "
               "ORDER BY ordinal_position"),
        (std::vector<std::string>{
            "ope_login character varying(129)", "ope_firstname character varying(20)",
            "ope_surname character varying(20)", "ope_password character varying(129)",
            "ope_number smallint", "ope_usergroup smallint", "ope_lastpasswordchangedate integer",
            "ope_hook1 integer", "ope_hook2 character varying(20)"}));
    EXPECT_EQ(column("SELECT column_name FROM information_schema.columns WHERE table_schema = "
                     "'wardex' AND table_name = 'wdxs24' ORDER BY ordinal_position"),
              (std::vector<std::string>{"log_operatorcode", "log_application", "log_windownumber",
                                        "log_action", "log_date", "log_time", "log_machinename",
                                        "log_description"}));
    EXPECT_EQ(column("SELECT column_name FROM information_schema.columns WHERE table_schema = "
                     "'wardex' AND table_name = 'wdxs23' ORDER BY ordinal_position"),
              (std::vector<std::string>{"nam_appnumber", "nam_name", "nam_hashnumber"}));
}

TEST_F(SqlStoreTest, HoldsTheFieldCipherTextAndOperatorsNamedAlike) {
    createStore();
    ASSERT_TRUE(openTable(Table::Operators));
    // Encrypts with the field key, keeps kEncodedChars characters and converts from CP1252, which
    // gives the 129 characters the login column holds.
    const auto cipher = [](const std::string& plain) {
        return platform::text::fromCp1252(
            wx_CryptField(plain, fieldKey()).substr(0, kEncodedChars));
    };
    const std::string login = cipher("ABCDEFGHIJKL");
    ASSERT_EQ(platform::text::length(login), 129u);
    EXPECT_EQ(addRow(Table::Operators, {{"LOGIN", login},
                                        {"PASSWORD", cipher("")},
                                        {"SURNAME", "Silva"},
                                        {"FIRSTNAME", "Ana"}}),
              0);
    // ope_key is not unique in the SQL form, so a second Silva, Ana is added. A login used twice
    // is refused through ope_loginkey.
    EXPECT_EQ(addRow(Table::Operators, {{"LOGIN", cipher("other")},
                                        {"PASSWORD", cipher("")},
                                        {"SURNAME", "Silva"},
                                        {"FIRSTNAME", "Ana"}}),
              0)
        << "the SQL form takes two operators named alike";
    EXPECT_EQ(addRow(Table::Operators, {{"LOGIN", login}, {"SURNAME", "Souza"}}),
              platform::rf::kDuplicateKey)
        << "a login is taken once";

    // Finds the row by the encrypted login and reads it back unchanged.
    platform::rf::Record& r = table(Table::Operators).record();
    r.clear();
    r.setText(r.field("LOGIN"), login);
    ASSERT_TRUE(table(Table::Operators).get("LOGINKEY"));
    EXPECT_EQ(clipped(Table::Operators, "LOGIN"), login);
    const std::optional<std::string> stored =
        platform::text::toCp1252(clipped(Table::Operators, "LOGIN"));
    ASSERT_TRUE(stored.has_value());
    // Running wx_CryptField again with the same key on the stored text gives back the plain login
    // in its first 12 characters.
    EXPECT_EQ(platform::text::clip(wx_CryptField(*stored, fieldKey()).substr(0, 12)),
              "ABCDEFGHIJKL");
    EXPECT_EQ(column("SELECT count(*) FROM wardex.wdxs21 WHERE ope_surname = 'Silva'"),
              std::vector<std::string>{"2"});
}

// createTable fails in three ways, each with its own code: no schema gives kPathNotFound, an open
// table gives kFileAlreadyOpen and an existing table gives kFileSystemError.
TEST_F(SqlStoreTest, CreateRefusesWhatItCannotMakeAndLeavesNothingBehind) {
    // No schema yet.
    EXPECT_FALSE(createTable(Table::Operators));
    EXPECT_EQ(platform::rf::errorCode(), platform::rf::kPathNotFound);

    createStore();
    ASSERT_TRUE(openTable(Table::AccessRights));
    ASSERT_EQ(addRow(Table::AccessRights, {{"APPLICATION", "1"}, {"OPERATOR", "2"}}), 0);
    EXPECT_FALSE(createTable(Table::AccessRights)) << "open";
    EXPECT_EQ(platform::rf::errorCode(), platform::rf::kFileAlreadyOpen);
    closeTable(Table::AccessRights);

    EXPECT_FALSE(createTable(Table::AccessRights)) << "exists";
    EXPECT_EQ(platform::rf::errorCode(), platform::rf::kFileSystemError);
    // The refused create leaves the existing table and its one row in place.
    EXPECT_EQ(column("SELECT count(*) FROM wardex.wdxs22"), std::vector<std::string>{"1"});
    // A query still runs afterwards, so the failed creates left no broken transaction on the
    // connection.
    EXPECT_EQ(db().QUERYSQL("SELECT 1"), "1") << "the connection is usable, no transaction left";
}

// Inside a transaction the caller has begun, createTable does not commit on its own. Rolling back
// removes the table, and committing keeps it along with its log_key index.
TEST_F(SqlStoreTest, CreateInsideTheCallersTransactionJoinsIt) {
    exec("CREATE SCHEMA wardex");
    exec("BEGIN");
    ASSERT_TRUE(createTable(Table::AccessLog)) << platform::rf::driverErrorText();
    exec("ROLLBACK");
    EXPECT_EQ(column("SELECT count(*) FROM pg_tables WHERE schemaname = 'wardex'"),
              std::vector<std::string>{"0"});

    exec("BEGIN");
    ASSERT_TRUE(createTable(Table::AccessLog));
    exec("COMMIT");
    EXPECT_EQ(column("SELECT indexname FROM pg_indexes WHERE schemaname = 'wardex'"),
              std::vector<std::string>{"log_key"});
}

// In the SQL form a missing table also ends with the default NoFile message under the caption
// "Security". The open creates no table.
TEST_F(SqlStoreTest, MissingTableEndsWithTheNoFileMessage) {
    exec("CREATE SCHEMA wardex");
    scene_->ui.answer(ui::kOk);
    try {
        openTable(Table::ProtectedNames);
        FAIL() << "the open went on";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, kNoFileExitCode);
    }
    ASSERT_EQ(scene_->ui.shown().size(), 1u);
    EXPECT_EQ(scene_->ui.shown()[0].caption, "Security");
    EXPECT_EQ(scene_->ui.shown()[0].text, std::string(kNoFileDefault));
    EXPECT_EQ(column("SELECT count(*) FROM pg_tables WHERE schemaname = 'wardex'"),
              std::vector<std::string>{"0"});
}

}  // namespace
