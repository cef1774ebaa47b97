// The import against the private PostgreSQL: tavolen.cfg read as cp1252, the connection and its
// failures ("Disk Error", never the password), schema wardex and its message, wx_CreateTables,
// and wx_ImportData: every row in the field-cipher form with the configured key, rows present
// skipped, other refusals reported once without spoiling the rest, a file of only the version
// record, damaged files refused whole before any insert, and a missing file. The window:
// windows_test.cpp; both programs end to end: end_to_end_test.cpp.
#include "security/import.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "tests/support/common/test_database.h"
#include "tests/tools/tool_scene.h"

namespace tools_test {
namespace {

namespace sql = platform::sql;
namespace ui = platform::ui;
using security::Table;

// A password no message may show. The private cluster trusts local connections, so it is sent
// and ignored.
constexpr const char* kPassword = "Senha-Do-Banco-42";

// tavolen.cfg as an installer writes it: cp1252, CR LF, the section and a key with accents.
std::string configText(const sql::ConnectionSettings& db, const std::string& password) {
    return "[Configura\xE7\xE3o]\r\nDataBase=" + db.database + "\r\nServidor=" + db.host +
           "\r\nUsu\xE1rio=" + db.user + "\r\nSenha=" + password + "\r\n";
}

// Fixture for the import tests. The base class supplies a PostgreSQL database and drops it
// afterwards. This class adds a tool scene that uses the SQL store form, and a tavolen.cfg that
// points at that database with kPassword. The scene is built in SetUp and torn down before the
// base class, so it never outlives the database.
class ImportTest : public tavolen_test::DatabaseTest {
  protected:
    // The base SetUp must run first: database().settings() only describes a live database after
    // it, and writeConfig copies those settings into tavolen.cfg.
    void SetUp() override {
        DatabaseTest::SetUp();
        // scene_ is an optional so it can be built here, after the database exists, and destroyed
        // in TearDown before the database is dropped.
        scene_.emplace(security::StoreForm::Sql);
        security::setCommandLine({"impwdxs2"});
        // The prefix appears in front of every table name the import reports, as in
        // "wardex.wdxs22" below.
        security::wx_SetPath("wardex.");
        // Every test starts with a usable tavolen.cfg. Tests about bad settings remove it or
        // overwrite it.
        writeConfig(configText(database().settings(), kPassword));
    }

    // Teardown runs in the reverse order of SetUp: the open tables and both connections are
    // released first, then the scene, and only then is the database dropped.
    void TearDown() override {
        security::closeAll();
        rf::setSqlConnection(nullptr);
        security::importConnection().close();  // before the database is dropped
        scene_.reset();
        DatabaseTest::TearDown();
    }

    ToolScene& scene() { return *scene_; }
    // tavolen.cfg and wdxs2.bin are looked for in this folder.
    fs::path work() const { return scene_->workFolder(); }

    void writeConfig(const std::string& text) { writeBytes(work() / "tavolen.cfg", text); }

    // Writes rows as the export would. A failed write stops this helper, fails the test and prints
    // the writer's error text.
    void writeTransfer(const transfer::TransferRows& rows) {
        std::string error;
        ASSERT_TRUE(transfer::writeTransferFile((work() / "wdxs2.bin").string(), rows, &error))
            << error;
    }

    // Returns every value of a query as text, with SQL NULL turned into the string "NULL". A query
    // that fails adds a non-fatal failure and yields whatever rows came back.
    std::vector<std::vector<std::string>> rows(const std::string& query) {
        sql::Status status;
        const sql::Rows result = db().query(query, &status);
        EXPECT_TRUE(status.ok) << status.message;
        std::vector<std::vector<std::string>> out;
        for (const auto& row : result.rows) {
            std::vector<std::string>& values = out.emplace_back();
            for (const auto& value : row) {
                values.push_back(value.value_or("NULL"));
            }
        }
        return out;
    }

    // Returns the first column of the first row, or "" when there is none. For example, count(*)
    // always gives one row, so its value is always read.
    std::string one(const std::string& query) {
        const auto result = rows(query);
        return result.empty() || result[0].empty() ? "" : result[0][0];
    }

    // Every text the fake has shown, for checking that the password is in none of them.
    std::string everythingShown() {
        // Joins the caption and text of every message the fake recorded, one per line.
        std::string all;
        for (const ui::Message& m : scene_->ui.shown()) {
            all += m.caption + "\n" + m.text + "\n";
        }
        return all;
    }

    std::optional<ToolScene> scene_;
};

// The config deliberately uses an upper-case file name, a leading ';' comment line, trailing
// blanks and an upper-case key. Expected values are the UTF-8 form of the cp1252 bytes that were
// written.
TEST_F(ImportTest, ReadsTavolenCfgAsCp1252AndAlwaysUsesPort5432) {
    fs::remove(work() / "tavolen.cfg");  // the name is matched without regard to case
    // The password value holds ';', a blank, quotes and '='. A ';' after "Senha=" is therefore
    // part of the value, not a comment.
    writeBytes(work() / "TAVOLEN.CFG",
               "; set up by the installer\r\n[Configura\xE7\xE3o]\r\nDataBase=Gest\xE3o  \r\n"
               "Servidor=db.example\r\nUSU\xC1RIO=jos\xE9\r\nSenha=p;w d'x=\"1\"\r\n");
    const security::DatabaseSettings read = security::readDatabaseSettings();
    EXPECT_EQ(read.database, "Gest\xC3\xA3o") << "trailing blanks dropped";
    EXPECT_EQ(read.server, "db.example");
    EXPECT_EQ(read.user, "jos\xC3\xA9") << "keys match without regard to case";
    EXPECT_EQ(read.password, "p;w d'x=\"1\"") << "kept exactly";
    // The config has no port key, so the port comes from connectionSettings itself. It is "5432"
    // whatever the file holds, and the server key becomes the host.
    const sql::ConnectionSettings connection = security::connectionSettings(read);
    EXPECT_EQ(connection.port, "5432");
    EXPECT_EQ(connection.host, "db.example");
    EXPECT_EQ(connection.database, "Gest\xC3\xA3o");
    EXPECT_EQ(connection.user, "jos\xC3\xA9");
    EXPECT_EQ(connection.password, read.password);
    // An empty string means the settings give nothing to report.
    EXPECT_EQ(security::settingsProblem(read), "");
}

// Whatever keeps the import from its database ends in the file-access message with the reason
// and "Disk Error"; no value can add a connection option, and the password is shown nowhere.
TEST_F(ImportTest, UnusableSettingsOrServerEndInDiskErrorWithoutThePassword) {
    // Each variant below starts from the working settings and breaks exactly one thing.
    const sql::ConnectionSettings good = database().settings();
    sql::ConnectionSettings blankServer = good;
    blankServer.host = "";
    sql::ConnectionSettings noServer = good;
    // A folder path under the work folder, where no server listens.
    noServer.host = (work() / "no-server-here").string();
    sql::ConnectionSettings unknownDatabase = good;
    unknownDatabase.database = good.database + "_missing";
    sql::ConnectionSettings injected = good;
    // The expected message is "does not exist": the whole value is taken as one database name, so
    // the quote never starts a second option.
    injected.database = "postgres' user='" + good.user;  // would reach "postgres" if parsed
    struct Case {
        const char* name;
        std::optional<sql::ConnectionSettings> settings;  // nullopt: no tavolen.cfg
        std::string expected;                             // part of the message
    };
    const std::vector<Case> cases = {
        {"no tavolen.cfg", std::nullopt, "tavolen.cfg not found in "},
        {"blank server", blankServer, "key \"Servidor\" of section [Configura\xC3\xA7\xC3\xA3o]"},
        {"server unreachable", noServer, noServer.host},
        {"unknown database", unknownDatabase, unknownDatabase.database},
        {"a value holding options", injected, "does not exist"},
    };
    // Each case removes tavolen.cfg and rewrites it only when settings are given. The nullopt case
    // therefore really has no file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work() / "tavolen.cfg");
        if (c.settings) {
            writeConfig(configText(*c.settings, kPassword));
        }
        // A fresh fake per case keeps shown() to this case's messages. The one queued OK answers
        // the single File Access Error box.
        tavolen_test::FakeUi fake;
        fake.answer(ui::kOk);
        tavolen_test::ScopedUi scoped(fake);
        // connectDatabase ends by throwing Halted on failure, so reaching ADD_FAILURE means it
        // connected.
        try {
            security::connectDatabase();
            ADD_FAILURE() << "connected";
        } catch (const Halted& halted) {
            EXPECT_EQ(halted.code, common::kFileErrorExitCode);
            EXPECT_EQ(halted.text, "Disk Error");
        }
        ASSERT_EQ(fake.shown().size(), 1u);
        const ui::Message shown = fake.shown()[0];
        EXPECT_EQ(shown.caption, "File Access Error");
        // Whatever the cause, the message names pg_catalog.pg_namespace as the file that could not
        // be opened, and the cause is added after it.
        EXPECT_NE(shown.text.find("File (pg_catalog.pg_namespace) could not be opened."),
                  std::string::npos)
            << shown.text;
        EXPECT_NE(shown.text.find(c.expected), std::string::npos) << shown.text;
        EXPECT_EQ(shown.text.find(kPassword), std::string::npos) << shown.text;
        // A failed connection leaves nothing half open: the import connection is closed and the
        // shared rf connection is cleared.
        EXPECT_FALSE(security::importConnection().isOpen());
        EXPECT_EQ(rf::sqlConnection(), nullptr);
    }
}

// The first createSchema succeeds silently. The second returns false and shows the server's own
// text with an empty caption and an OK button. The quiet form returns false without showing
// anything.
TEST_F(ImportTest, SchemaThatExistsIsReportedWithTheServersTextAndTheImportGoesOn) {
    security::connectDatabase();
    EXPECT_TRUE(security::createSchema());
    EXPECT_TRUE(scene().ui.shown().empty());

    // The fake needs its answer queued before the call that shows the box.
    scene().ui.answer(ui::kOk);
    EXPECT_FALSE(security::createSchema());
    ASSERT_EQ(scene().ui.shown().size(), 1u);
    const ui::Message shown = scene().ui.shown()[0];
    EXPECT_NE(shown.text.find("schema \"wardex\" already exists"), std::string::npos) << shown.text;
    EXPECT_EQ(shown.caption, "");
    EXPECT_EQ(shown.buttons, ui::kOk);

    EXPECT_FALSE(security::createSchema(true)) << "quiet: nothing shown";
    EXPECT_EQ(scene().ui.shown().size(), 1u);
}

// Without the wardex schema every CREATE fails. Four answers are queued, one per table, because
// each failure shows its own box.
TEST_F(ImportTest, CreatesTheMissingTablesOnceAndReportsOnesItCannotCreate) {
    security::connectDatabase();
    // No schema: every table is reported at once, in the order they are tried.
    for (int i = 0; i < 4; ++i) {
        scene().ui.answer(ui::kOk);
    }
    std::string first;
    EXPECT_FALSE(security::wx_CreateTables(&first));
    const std::vector<ui::Message> shown = scene().ui.shown();
    ASSERT_EQ(shown.size(), 4u);
    // This is the order in which the tables are tried, which is not alphabetical.
    const char* order[] = {"wardex.wdxs22", "wardex.wdxs24", "wardex.wdxs23", "wardex.wdxs21"};
    for (std::size_t i = 0; i < 4; ++i) {
        // rfind(prefix, 0) == 0 is a starts-with check on the message text.
        EXPECT_EQ(shown[i].text.rfind(std::string("Error Creating: ") + order[i] + ": ", 0), 0u)
            << shown[i].text;
        EXPECT_EQ(shown[i].caption, "");
    }
    // The out-parameter receives the text of the first failure only.
    EXPECT_EQ(first, shown[0].text);

    ASSERT_TRUE(security::createSchema());
    EXPECT_TRUE(security::wx_CreateTables());
    EXPECT_EQ(
        rows("SELECT tablename FROM pg_tables WHERE schemaname = 'wardex' ORDER BY 1"),
        (std::vector<std::vector<std::string>>{{"wdxs21"}, {"wdxs22"}, {"wdxs23"}, {"wdxs24"}}));
    EXPECT_EQ(rows("SELECT indexname FROM pg_indexes WHERE schemaname = 'wardex' ORDER BY 1"),
              (std::vector<std::vector<std::string>>{
                  {"acc_key"}, {"log_key"}, {"nam_key"}, {"ope_key"}, {"ope_loginkey"}}));
    // The partial ope_key index carries a WHERE clause in its definition.
    EXPECT_NE(one("SELECT indexdef FROM pg_indexes WHERE indexname = 'ope_key'").find("WHERE"),
              std::string::npos)
        << "ope_key leaves blank entries out";

    // Tables that exist are left as they are.
    exec("INSERT INTO wardex.wdxs24 (log_operatorcode) VALUES ('kept')");
    // A table that already exists is not recreated, so the row inserted just before survives.
    EXPECT_TRUE(security::wx_CreateTables());
    EXPECT_EQ(one("SELECT log_operatorcode FROM wardex.wdxs24"), "kept");
    // The count is still four from the first part, so the second pass showed nothing.
    EXPECT_EQ(scene().ui.shown().size(), 4u) << "nothing more shown";
}

// The whole path: every row lands, in the field-cipher form with the configured key, numbers
// exact, two operators named alike accepted; the wait window counts every record.
TEST_F(ImportTest, ImportsEveryRowInTheFieldCipherFormOfTheConfiguredKey) {
    // The key is stored in the Wardex section of win.ini; the import reads it from there for the
    // field cipher.
    const std::string key = "Chave-Da-Instalacao-0123";
    ASSERT_TRUE(platform::profile::write("win.ini", "Wardex", "FieldKey", key));
    transfer::TransferRows input = sampleRows();
    // Named like the first operator: only the SQL form takes it.
    input.operators.push_back({"ana2", "Ana", "Silva", "outra", 9, 2, 0, 0, ""});
    writeTransfer(input);

    const security::ImportResult result = security::runImport();

    ASSERT_TRUE(result.ok) << result.message;
    // 1 version, 2 access rights, 3 protected names and 3 operators make 9 records. The version
    // record is not a row, so 8 rows are inserted.
    EXPECT_EQ(result.records, 1 + 2 + 3 + 3);
    EXPECT_EQ(result.inserted, 8);
    EXPECT_EQ(result.present, 0);
    EXPECT_EQ(result.refused, 0);
    EXPECT_EQ(result.versions, 1);
    EXPECT_TRUE(scene().ui.shown().empty()) << everythingShown();

    // The int32 extremes -2147483648 and 2147483647 come back unchanged, as do the negative
    // values.
    EXPECT_EQ(
        rows("SELECT acc_application, acc_operator, acc_hashnumber, acc_access, "
             "acc_moreaccess, acc_evenmoreaccess FROM wardex.wdxs22 ORDER BY 1"),
        (std::vector<std::vector<std::string>>{{"1", "7", "-300", "-2147483648", "2147483647", "5"},
                                               {"2", "-5", "12", "-1", "0", "3"}}));

    const auto names = rows(
        "SELECT nam_appnumber, nam_name, nam_hashnumber FROM wardex.wdxs23 "
        "ORDER BY nam_hashnumber");
    ASSERT_EQ(names.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> wantNames = {
        {"1", "Cadastro de clientes"},
        {"-2", std::string(43, 'N')},
        {"3", "Emiss\xC3\xA3o de notas"}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i][0], wantNames[i].first);
        // Every stored name is 129 characters long and begins with 0x1F, whatever its plain
        // length. Both the 43-character name and the short ones trace to 129.
        EXPECT_EQ(names[i][1].size(), 129u);
        EXPECT_EQ(names[i][1][0], '\x1F');
        EXPECT_EQ(plainText(names[i][1], key), wantNames[i].second);
    }

    const auto operators = rows(
        "SELECT ope_login, ope_password, ope_firstname, ope_surname, ope_number, ope_usergroup, "
        "ope_lastpasswordchangedate, ope_hook1, ope_hook2 FROM wardex.wdxs21 ORDER BY ope_number");
    ASSERT_EQ(operators.size(), 3u);
    struct Want {
        const char* login;
        const char* password;
        std::vector<std::string> plain;  // the other columns
    };
    const std::vector<Want> want = {
        {"bia", "", {"Beatriz", "Souza", "-5", "-2", "-77", "-2147483648", ""}},
        {"ABCDEFGHIJKL", "segredo", {"Ana", "Silva", "7", "2", "77000", "-1", "Jo\xC3\xA3o"}},
        {"ana2", "outra", {"Ana", "Silva", "9", "2", "0", "0", ""}},
    };
    for (std::size_t i = 0; i < operators.size(); ++i) {
        SCOPED_TRACE(want[i].login);
        const auto& row = operators[i];
        // The login column never holds the login itself, only its ciphered form.
        EXPECT_NE(row[0], want[i].login) << "never the login itself";
        EXPECT_EQ(plainText(row[0], key), want[i].login);
        EXPECT_EQ(plainText(row[1], key), want[i].password);
        // Decoding with the built-in key must not give the login back, which shows that the
        // configured key was used.
        EXPECT_NE(plainText(row[0], security::defaultFieldKey()), want[i].login)
            << "encoded with the configured key, not the built-in one";
        // All columns after login and password are stored as plain values.
        EXPECT_EQ(std::vector<std::string>(row.begin() + 2, row.end()), want[i].plain);
    }

    ASSERT_EQ(scene().ui.waits().size(), 1u);
    const tavolen_test::ShownWait wait = scene().ui.waits()[0];
    EXPECT_EQ(wait.layout.title, "Importing");
    // The wait window's layout is the one built for 9 records, and its range runs from 0 to 9.
    EXPECT_EQ(wait.layout, security::importWaitLayout(9));
    EXPECT_EQ(wait.ranges.back(), (std::pair<int, int>{0, 9}));
    // One progress call sets 0 and then each of the 9 records advances it, so there are 10 calls.
    ASSERT_EQ(wait.progress.size(), 1u + 9u) << "0, then one step per record";
    EXPECT_EQ(wait.progress.back(), (std::pair<int, int>{security::kImportProgressId, 9}));
    EXPECT_TRUE(wait.closed);
    EXPECT_EQ(security::importSummary(result),
              "8 rows inserted from wdxs2.bin (9 records), 0 skipped as present already, 0 "
              "refused");
}

TEST_F(ImportTest, ImportingAgainInsertsOnlyWhatIsNewAndKeepsExistingPasswords) {
    writeTransfer(sampleRows());
    ASSERT_TRUE(security::runImport().ok);
    // Kept to compare after the second import, whose row for the same login carries another
    // password.
    const std::string before = one("SELECT ope_password FROM wardex.wdxs21 WHERE ope_number = 7");

    transfer::TransferRows again = sampleRows();
    again.operators[0].PASSWORD = "changed";  // same login: skipped, its password stays
    again.operators.push_back({"novo", "Novo", "Operador", "x", 11, 1, 0, 0, ""});
    // An access row for the new operator number 11.
    again.access.push_back({5, 11, 1, 1, 0, 0});
    writeTransfer(again);
    // runImport creates the schema again. This time it exists, so one message is shown and must be
    // answered.
    scene().ui.answer(ui::kOk);  // the schema exists

    const security::ImportResult result = security::runImport();

    ASSERT_TRUE(result.ok) << result.message;
    // Only the new operator and its access row go in. Present: 2 access rights, 3 names and 2
    // operators make 7, and skipped() gives the same 7.
    EXPECT_EQ(result.inserted, 2);
    EXPECT_EQ(result.present, 2 + 3 + 2);
    EXPECT_EQ(result.skipped(), 7);
    ASSERT_EQ(scene().ui.shown().size(), 1u) << "only the schema's message";
    EXPECT_NE(scene().ui.shown()[0].text.find("already exists"), std::string::npos);
    EXPECT_EQ(one("SELECT ope_password FROM wardex.wdxs21 WHERE ope_number = 7"), before);
    // Each table now holds 3 rows: the two operators plus the new one, the two access rows plus
    // the new one, and the three names unchanged.
    EXPECT_EQ(one("SELECT count(*) FROM wardex.wdxs21"), "3");
    EXPECT_EQ(one("SELECT count(*) FROM wardex.wdxs22"), "3");
    EXPECT_EQ(one("SELECT count(*) FROM wardex.wdxs23"), "3");
}

TEST_F(ImportTest, FileOfOnlyTheVersionRecordInsertsNothing) {
    // An empty TransferRows still writes the version record, so the file holds exactly one record.
    writeTransfer({});
    const security::ImportResult result = security::runImport();
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.records, 1);
    EXPECT_EQ(result.inserted, 0);
    EXPECT_EQ(one("SELECT count(*) FROM wardex.wdxs21"), "0");
    ASSERT_EQ(scene().ui.waits().size(), 1u);
    const tavolen_test::ShownWait wait = scene().ui.waits()[0];
    // With 1 record the wait range is 0 to 1, and progress ends at 1.
    EXPECT_EQ(wait.ranges.back(), (std::pair<int, int>{0, 1}));
    EXPECT_EQ(wait.progress.back(), (std::pair<int, int>{security::kImportProgressId, 1}));
    EXPECT_TRUE(scene().ui.shown().empty());
}

// A row the server refuses for a reason other than its key is not lost without a word: the
// rows around it go in, and one report at the end gives the count and the reason, without the
// row's values.
TEST_F(ImportTest, RowsRefusedForAnotherReasonAreReportedOnceAndTheRestGoesIn) {
    transfer::TransferRows input = sampleRows();
    // The row is inserted at index 1, so after the version record and the first access row it
    // becomes record 3.
    input.access.insert(input.access.begin() + 1, {9, 9, 9, 13, 0, 0});
    writeTransfer(input);
    // The schema and tables are made here so the CHECK constraints can be added before
    // wx_ImportData runs.
    security::connectDatabase();
    ASSERT_TRUE(security::createSchema());
    ASSERT_TRUE(security::wx_CreateTables());
    exec("ALTER TABLE wardex.wdxs22 ADD CONSTRAINT no_thirteen CHECK (acc_access <> 13)");
    // The constraint refuses the "bia" operator. It is the second operator, so record 9, with 2-4
    // access rights and 5-7 names ahead of it.
    exec("ALTER TABLE wardex.wdxs21 ADD CONSTRAINT no_bia CHECK (ope_firstname <> 'Beatriz')");
    // One OK for the single report shown at the end.
    scene().ui.answer(ui::kOk);

    const security::ImportResult result = security::wx_ImportData();

    EXPECT_FALSE(result.ok);
    // Inserted: the two other access rows, all 3 names and the remaining operator. The refused
    // record 3 and record 9 do not stop the rows after them.
    EXPECT_EQ(result.inserted, 2 + 3 + 1);
    EXPECT_EQ(result.refused, 2);
    EXPECT_EQ(one("SELECT count(*) FROM wardex.wdxs22"), "2") << "the rows before and after";
    ASSERT_EQ(scene().ui.shown().size(), 1u);
    const ui::Message shown = scene().ui.shown()[0];
    // The caption names wdxs2.tps although the file read is wdxs2.bin.
    EXPECT_EQ(shown.caption, "Importar wdxs2.tps");
    EXPECT_EQ(shown.icon, ui::Icon::Warning);
    EXPECT_EQ(shown.buttons, ui::kOk);
    const std::vector<std::string> lines = ui::messageLines(shown.text);
    ASSERT_EQ(lines.size(), 3u) << shown.text;
    EXPECT_EQ(lines[0], "2 rows of wdxs2.bin could not be inserted:");
    EXPECT_EQ(lines[1].rfind("record 3 (access rights): ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("no_thirteen"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("record 9 (operators): ", 0), 0u) << lines[2];
    // The server's detail line, which would carry the row's values, is left out of the report.
    EXPECT_EQ(shown.text.find("Failing row"), std::string::npos) << "no row values";
    ASSERT_EQ(scene().ui.waits().size(), 1u);
    EXPECT_TRUE(scene().ui.waits()[0].closed) << "the report comes after the wait window";
}

// A file the export could not have written is refused whole, before the first insert: empty,
// not whole records, a kind the export does not write, a damaged row, or no transfer file at all.
// Records of sampleRows(): 1 version, 2-3 access rights, 4-6 protected names, 7-8 operators.
TEST_F(ImportTest, DamagedFilesAreRefusedWholeAndInsertNothing) {
    writeTransfer(sampleRows());
    // The valid bytes serve as the base for each damaged variant and are written back at the end.
    const std::string valid = readBytes(work() / "wdxs2.bin");
    std::string flipped = valid;
    // Record 8 begins at 7 * 1025 = 7175, so this byte is at offset 7450.
    const std::size_t surname = 7 * transfer::kRecordBytes + 1 + 256 + 18;  // record 8
    // Flipping the lowest bit is enough for the row check to refuse record 8.
    flipped[surname] = static_cast<char>(flipped[surname] ^ 0x01);
    struct Case {
        const char* what;
        std::string bytes;
        std::int64_t records, versions, refused, badRecords;
        std::vector<std::string> lines;  // of the report after its first line; each the start
    };
    // "A cut tail": 8 whole records are 8200 bytes, plus 100 gives 8300, and only the 8 whole ones
    // are counted. "Not a transfer file": every byte is 'x', which is 120, so every record reads
    // as kind 120.
    const std::vector<Case> cases = {
        {"empty file",
         "",
         0,
         0,
         0,
         0,
         {"The file is empty, so it does not begin with a version record."}},
        {"a cut tail",
         valid + std::string(100, 'x'),
         8,
         1,
         7,
         0,
         {"The file is 8300 bytes long, not a whole number of 1025-byte records (a piece of 100 "
          "bytes is left at its end)."}},
        {"a kind the export does not write",
         valid + rawRecord(7, "unknown"),
         9,
         1,
         8,
         1,
         {"1 of 9 records are damaged:", "record 9: kind 7 is not one the export writes"}},
        {"a flipped byte in an operator's surname",
         flipped,
         8,
         1,
         7,
         1,
         {"1 of 8 records are damaged:", "record 8 (operator): OPE:SURNAME: "}},
        {"not a transfer file",
         std::string(3 * transfer::kRecordBytes, 'x'),
         3,
         0,
         3,
         3,
         {"3 of 3 records are damaged:",
          "record 1: the file does not begin with a version record (kind 120)",
          "record 2: kind 120 is not one the export writes",
          "record 3: kind 120 is not one the export writes"}},
    };
    // The tables stay from one case to the next, so each case also checks that nothing was
    // inserted by any earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(work() / "wdxs2.bin", c.bytes);
        tavolen_test::FakeUi fake;
        fake.answer(ui::kOk);
        tavolen_test::ScopedUi scoped(fake);

        // Although the schema exists from the first case on, the fake sees only the refusal report
        // in each case; with true, no schema message is shown.
        const security::ImportResult result = security::runImport(true);

        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.fileRefused);
        EXPECT_EQ(result.records, c.records);
        EXPECT_EQ(result.inserted, 0);
        EXPECT_EQ(result.present, 0);
        EXPECT_EQ(result.versions, c.versions);
        EXPECT_EQ(result.refused, c.refused);
        EXPECT_EQ(result.badRecords, c.badRecords);
        // Every record is counted exactly once, either as a version or as refused.
        EXPECT_EQ(result.versions + result.refused, result.records) << "every record counted";
        for (const char* table : {"wdxs21", "wdxs22", "wdxs23"}) {
            EXPECT_EQ(one(std::string("SELECT count(*) FROM wardex.") + table), "0") << table;
        }
        // The summary gains a suffix naming the reason when the whole file is refused.
        EXPECT_EQ(security::importSummary(result),
                  "0 rows inserted from wdxs2.bin (" + std::to_string(c.records) +
                      " records), 0 skipped as present already, " + std::to_string(c.refused) +
                      " refused: the file is not as the export writes it");

        ASSERT_EQ(fake.shown().size(), 1u);
        const ui::Message shown = fake.shown()[0];
        EXPECT_EQ(shown.caption, "Importar wdxs2.tps");
        EXPECT_EQ(shown.icon, ui::Icon::Warning);
        const std::vector<std::string> lines = ui::messageLines(shown.text);
        // After the fixed first line come the case's own lines, each checked as a prefix.
        ASSERT_EQ(lines.size(), 1 + c.lines.size()) << shown.text;
        EXPECT_EQ(lines[0],
                  "wdxs2.bin was refused and nothing of it was inserted: it is not a transfer "
                  "file as the export writes it.");
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines[1 + i].rfind(c.lines[i], 0), 0u) << lines[1 + i];
        }
        ASSERT_EQ(fake.waits().size(), 1u);
        EXPECT_TRUE(fake.waits()[0].closed) << "the report comes after the wait window";
    }

    // The good file still goes in whole afterwards.
    writeBytes(work() / "wdxs2.bin", valid);
    const security::ImportResult good = security::runImport(true);
    ASSERT_TRUE(good.ok) << good.message;
    // The 8 records minus the version record give 7 rows, so no earlier case left anything behind.
    EXPECT_EQ(good.inserted, 7);
}

TEST_F(ImportTest, MissingTransferFileEndsWithNoFile) {
    // The one queued OK answers the Security box that reports the missing file.
    scene().ui.answer(ui::kOk);
    try {
        security::runImport();
        ADD_FAILURE() << "the import went on";
    } catch (const Halted& halted) {
        // The missing file halts with its own exit code and no text, unlike the "Disk Error" of a
        // failed connection.
        EXPECT_EQ(halted.code, security::kNoFileExitCode);
        EXPECT_EQ(halted.text, "");
    }
    ASSERT_EQ(scene().ui.shown().size(), 1u);
    EXPECT_EQ(scene().ui.shown()[0].caption, "Security");
    EXPECT_EQ(scene().ui.shown()[0].text, std::string(security::kNoFileDefault));
    EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE schemaname = 'wardex'"), "4")
        << "the tables are made before the file is looked for";
}

}  // namespace
}  // namespace tools_test
