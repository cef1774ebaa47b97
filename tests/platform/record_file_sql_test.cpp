// The SQL record-file driver against the real private PostgreSQL: tables it creates and tables
// made by plain SQL, reading in key order across batches, lookups, writes, the error codes of
// missing tables and columns, hostile texts, date and time columns, keys the database assigns,
// NULLs, transactions and lock timeouts. Each test gets a fresh database
// (tests/support/common/test_database.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/calendar.h"
#include "platform/record_file.h"
#include "platform/sql.h"
#include "platform/text.h"
#include "tests/support/common/test_database.h"

namespace {

using namespace platform::rf;
using platform::calendar::dayNumber;
using platform::calendar::timeNumber;
using ::testing::HasSubstr;

// Tests the SQL driver behind RecordFile against a live PostgreSQL database, comparing its return
// values and codes (errorCode, driverErrorCode, driverErrorText) with what plain SQL shows in the
// tables. itemDecl builds the ITEM declaration most tests share: nine fields, with TAG holding two
// elements, and three keys. The first test shows these keys becoming a primary key on ID, a unique
// index on the lowered name, and an index on date and name that leaves out rows with a zero date
// and a blank name. The fixture lends its connection to the driver for each test. Its helpers
// write through the record buffer before add, put or get, and read the buffer after next, previous
// or get.
FileDecl itemDecl() {
    FileDecl decl;
    decl.prefix = "ITEM";
    decl.driver = DriverKind::Sql;
    decl.fields = {Long("ID"),   Str("NOME", 20), Dec("PRECO", 5, 2),
                   Short("QTD"), Real("PESO"),    CStr("OBS", 30),
                   Date("DATA"), Time("HORA"),    Long("TAG", 2)};
    decl.keys = {
        KeyDecl{"KEYID", {"ID"}, true, true, false, false},
        KeyDecl{"KEYNOME", {"NOME"}, true, false, true, false},
        KeyDecl{"KEYDATA", {"DATA", "NOME"}, false, false, false, true},
    };
    return decl;
}

// The driver reaches the database through a connection set with setSqlConnection, not through the
// RecordFile, so every test in this fixture runs its files against the fixture's own database.
class SqlFileTest : public tavolen_test::DatabaseTest {
  protected:
    void SetUp() override {
        // The base SetUp runs first because db() has to exist before it is handed to the driver.
        DatabaseTest::SetUp();
        setSqlConnection(&db());
    }
    void TearDown() override {
        // The driver lets go of the connection before the base TearDown disposes of the database.
        setSqlConnection(nullptr);
        DatabaseTest::TearDown();
    }

    // The first value of a query that must succeed.
    std::string value(const std::string& query) {
        platform::sql::Status status;
        std::string result = db().QUERYSQL(query, &status);
        // A failing query is an EXPECT, not an ASSERT, so the test goes on and compares whatever
        // text came back.
        EXPECT_TRUE(status.ok) << status.message << "\nin: " << query;
        return result;
    }

    // Creates loja.itens and opens `file` on it.
    void createItems(RecordFile& file) {
        // IF NOT EXISTS keeps this harmless when the schema is already there.
        exec("CREATE SCHEMA IF NOT EXISTS loja");
        // create() leaves the table closed (see the first test), so the open below is needed
        // before any read or write. An ASSERT here returns only from this helper, not from the
        // calling test.
        ASSERT_TRUE(file.create()) << errorCode() << " " << driverErrorText();
        ASSERT_TRUE(file.open(kShared)) << errorCode() << " " << driverErrorText();
    }

    // Clears the buffer first, so every field not set here is blank or zero. For example, QTD and
    // OBS are empty when the row is written.
    static void fill(RecordFile& file, int id, const std::string& name, const std::string& price,
                     int day = 0) {
        Record& r = file.record();
        r.clear();
        ASSERT_TRUE(r.setInt(r.field("ID"), id));
        ASSERT_TRUE(r.setText(r.field("NOME"), name));
        ASSERT_TRUE(r.setFromText(r.field("PRECO"), price));
        ASSERT_TRUE(r.setInt(r.field("DATA"), day));
    }

    static void add(RecordFile& file, int id, const std::string& name, int day = 0) {
        // The price is derived from the id: for id 3 it is "3.5", the value the key-order test
        // later reads back from PRECO.
        fill(file, id, name, std::to_string(id) + ".5", day);
        ASSERT_TRUE(file.add()) << id << ": " << errorCode() << " " << driverErrorText();
    }

    // The values of `field` of the records read from the start of the current order.
    static std::vector<std::string> readAll(RecordFile& file, const std::string& field,
                                            bool forward = true) {
        std::vector<std::string> out;
        // Reads from wherever the file stands, so callers call setOrder or setPosition first to
        // start from the beginning or from a key.
        while (forward ? file.next() : file.previous()) {
            out.push_back(file.record().text(field));
        }
        // Only kRecordNotAvailable counts as reaching the end, so a read that stops for any other
        // reason is reported as a failure.
        EXPECT_EQ(errorCode(), kRecordNotAvailable) << driverErrorText();
        return out;
    }

    // Built once for each test, since gtest makes a new fixture object for every test.
    const FileDecl items_ = itemDecl();
};

TEST_F(SqlFileTest, CreateMakesTheTableWithItsKeysAndLeavesItClosed) {
    RecordFile file(items_, "loja.itens");
    // The schema is created without IF NOT EXISTS because each test starts on a fresh database.
    exec("CREATE SCHEMA loja");
    ASSERT_TRUE(file.create()) << driverErrorText();
    EXPECT_FALSE(file.isOpen());

    // The integer columns of DATA and HORA show that the driver stores dates and times as numbers
    // in tables it makes. TAG, with two elements, becomes the two columns tag_1 and tag_2. The
    // length shown is the character maximum for text and the numeric precision otherwise.
    EXPECT_EQ(value("SELECT string_agg(column_name || ':' || data_type || ':' || "
                    "coalesce(character_maximum_length, numeric_precision)::text || ':' || "
                    "coalesce(numeric_scale, 0), ',' ORDER BY ordinal_position) "
                    "FROM information_schema.columns WHERE table_name = 'itens'"),
              "id:integer:32:0,nome:character varying:20:0,preco:numeric:9:2,"
              "qtd:smallint:16:0,peso:double precision:53:0,obs:character varying:30:0,"
              "data:integer:32:0,hora:integer:32:0,tag_1:integer:32:0,tag_2:integer:32:0");
    // The indexes are listed by name. KEYNOME is unique on lower(nome), and KEYDATA is a partial
    // index that leaves out rows whose date is 0 and whose name is blank.
    EXPECT_EQ(value("SELECT string_agg(indexdef, '\n' ORDER BY indexname) FROM pg_indexes "
                    "WHERE tablename = 'itens'"),
              "CREATE INDEX itens_keydata ON loja.itens USING btree (data, nome) WHERE "
              "((data <> 0) OR (rtrim((nome)::text) <> ''::text))\n"
              "CREATE UNIQUE INDEX itens_keyid ON loja.itens USING btree (id)\n"
              "CREATE UNIQUE INDEX itens_keynome ON loja.itens USING btree (lower((nome)::text))");
    EXPECT_EQ(value("SELECT constraint_type FROM information_schema.table_constraints "
                    "WHERE constraint_name = 'itens_keyid'"),
              "PRIMARY KEY");

    // 42P07 is PostgreSQL's SQLSTATE for a table that already exists. The driver reports it as the
    // general kFileSystemError.
    EXPECT_FALSE(file.create()) << "an existing table is not replaced";
    EXPECT_EQ(errorCode(), kFileSystemError);
    EXPECT_EQ(driverErrorCode(), "42P07");

    // When create() is given a missing schema it answers kPathNotFound. open() on a missing schema
    // gives kFileNotFound instead (see OpenReportsWhatIsMissing).
    RecordFile elsewhere(items_, "nenhum.itens");
    EXPECT_FALSE(elsewhere.create());
    EXPECT_EQ(errorCode(), kPathNotFound);
}

TEST_F(SqlFileTest, RowsAreReadInFileOrderAndKeyOrderBothWays) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    // Rows are added out of id order, so the order read back must come from the key and not from
    // the order of insertion.
    add(file, 5, "banana");
    add(file, 3, "Apple");
    add(file, 9, "cherry");
    add(file, 1, "date");
    EXPECT_EQ(file.records(), 4);

    // With no key name, setOrder uses the primary key. Each readAll runs to the end, so setOrder
    // is called again to start over.
    ASSERT_TRUE(file.setOrder());
    EXPECT_EQ(readAll(file, "ID"), (std::vector<std::string>{"1", "3", "5", "9"}));
    ASSERT_TRUE(file.setOrder());
    EXPECT_EQ(readAll(file, "ID", false), (std::vector<std::string>{"9", "5", "3", "1"}));

    ASSERT_TRUE(file.setOrder("KEYNOME"));
    EXPECT_EQ(readAll(file, "ID"), (std::vector<std::string>{"3", "5", "9", "1"}))
        << "names compare without regard to case";

    // Turning round gives the neighbour of the row last read.
    ASSERT_TRUE(file.setOrder());
    // Three reads reach ids 1, 3 and 5. previous() from row 5 then gives 3, the neighbour of the
    // row last read, and does not repeat row 5.
    ASSERT_TRUE(file.next());
    ASSERT_TRUE(file.next());
    ASSERT_TRUE(file.next());
    ASSERT_TRUE(file.previous());
    EXPECT_EQ(file.record().integer("ID"), 3);
    // A Str field reads back padded with blanks to its declared width: "Apple" plus 15 blanks
    // makes 20.
    EXPECT_EQ(file.record().text("NOME"), "Apple               ");
    EXPECT_EQ(file.record().decimal("PRECO").toSql(), "3.5");
}

TEST_F(SqlFileTest, ReadingCrossesBatchesAndTurnsRoundInTheMiddle) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    constexpr int kRows = 700;  // more than two batches
    // Rows are added in descending order, so the forward read must put all 700 back in ascending
    // id order across every batch.
    for (int id = kRows; id >= 1; --id) {
        add(file, id, "n" + std::to_string(id));
    }
    ASSERT_TRUE(file.setOrder());
    std::vector<std::string> forward = readAll(file, "ID");
    ASSERT_EQ(forward.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) {
        ASSERT_EQ(forward[static_cast<std::size_t>(i)], std::to_string(i + 1));
    }
    ASSERT_TRUE(file.setOrder());
    EXPECT_EQ(readAll(file, "ID", false).size(), static_cast<std::size_t>(kRows));

    ASSERT_TRUE(file.setOrder());
    // After 300 reads the current row is id 300. Stepping back gives 299, and stepping forward
    // again gives 300, not 301.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(file.next());
    }
    ASSERT_TRUE(file.previous());
    EXPECT_EQ(file.record().integer("ID"), 299);
    ASSERT_TRUE(file.next());
    EXPECT_EQ(file.record().integer("ID"), 300);
}

TEST_F(SqlFileTest, GetFindsTheRowByItsKeyIgnoringCaseWhereDeclared) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    add(file, 3, "Apple");
    add(file, 5, "banana");
    // Row 7 has an empty name and day 0, which is the entry KEYDATA leaves out.
    add(file, 7, "", 0);

    struct Case {
        std::string key;
        std::function<void(Record&)> setKey;
        int expectedId;  // 0: not found
    };
    const std::vector<Case> cases = {
        {"KEYID", [](Record& r) { r.setInt(r.field("ID"), 5); }, 5},
        {"KEYID", [](Record& r) { r.setInt(r.field("ID"), 4); }, 0},
        {"KEYNOME", [](Record& r) { r.setText(r.field("NOME"), "APPLE"); }, 3},
        {"KEYNOME", [](Record& r) { r.setText(r.field("NOME"), "Appl"); }, 0},
        {"KEYNOME", [](Record& r) { r.setText(r.field("NOME"), ""); }, 7},
        // KEYDATA leaves blank entries out: the row with no date and no name is not in it.
        {"KEYDATA", [](Record& r) { r.setText(r.field("NOME"), "banana"); }, 5},
        {"KEYDATA", [](Record& r) { r.setText(r.field("NOME"), ""); }, 0},
    };
    for (const Case& c : cases) {
        // The buffer is cleared before each case, so only the key field set by the case can affect
        // the lookup.
        file.record().clear();
        c.setKey(file.record());
        // Copied so a failed get can be checked for leaving every field of the buffer as it was.
        const Record before = file.record();
        bool found = file.get(c.key);
        EXPECT_EQ(found, c.expectedId != 0) << c.key << " " << driverErrorText();
        if (found) {
            EXPECT_EQ(file.record().integer("ID"), c.expectedId) << c.key;
        } else {
            EXPECT_EQ(errorCode(), kRecordNotFound) << c.key;
            EXPECT_EQ(file.record(), before) << c.key;
        }
    }
}

TEST_F(SqlFileTest, SetPositionStartsAtTheBuffersKeyValues) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    add(file, 1, "Apple", 100);
    add(file, 2, "banana", 200);
    add(file, 3, "cherry", 200);
    add(file, 4, "date", 300);
    add(file, 5, "", 0);  // left out of KEYDATA

    file.record().clear();
    // Positioning puts the file before the first key not below the buffer's. "B" compares without
    // case below "banana", so forward reading yields banana, cherry and date (ids 2, 3, 4).
    ASSERT_TRUE(file.record().setText(file.record().field("NOME"), "B"));
    ASSERT_TRUE(file.setPosition("KEYNOME"));
    EXPECT_EQ(readAll(file, "ID"), (std::vector<std::string>{"2", "3", "4"}));
    // The buffer still holds whatever the last read left, but KEYNOME uses only NOME, so resetting
    // it restores the same position. Going back from there gives Apple and then the blank name of
    // row 5.
    ASSERT_TRUE(file.record().setText(file.record().field("NOME"), "B"));
    ASSERT_TRUE(file.setPosition("KEYNOME"));
    EXPECT_EQ(readAll(file, "ID", false), (std::vector<std::string>{"1", "5"}))
        << "backwards from the buffer: the keys not above it";

    file.record().clear();
    // After the clear, NOME is blank, so the position is (200, blank). Rows 2 and 3 both have day
    // 200 and sort after a blank name, so the read starts at row 2 and skips row 1 (day 100).
    ASSERT_TRUE(file.record().setInt(file.record().field("DATA"), 200));
    ASSERT_TRUE(file.setPosition("KEYDATA"));
    EXPECT_EQ(readAll(file, "ID"), (std::vector<std::string>{"2", "3", "4"}));
    // Reading the whole of KEYDATA still leaves out row 5, with its zero day and blank name. File
    // order, checked next, includes it.
    ASSERT_TRUE(file.setOrder("KEYDATA"));
    EXPECT_EQ(readAll(file, "ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
    ASSERT_TRUE(file.setOrder());
    EXPECT_EQ(readAll(file, "ID").size(), 5u) << "file order holds every row";
}

TEST_F(SqlFileTest, PutAndEraseActOnTheRowLastRead) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    add(file, 1, "one");
    add(file, 2, "two");
    add(file, 3, "three");

    // Closing and reopening leaves no current row, which is why the first put is refused.
    file.close();
    ASSERT_TRUE(file.open(kShared));
    EXPECT_FALSE(file.put()) << "nothing read since the open";
    EXPECT_EQ(errorCode(), kNoCurrentRecord);

    file.record().clear();
    ASSERT_TRUE(file.record().setInt(file.record().field("ID"), 2));
    ASSERT_TRUE(file.get("KEYID"));
    Record& r = file.record();
    ASSERT_TRUE(r.setFromText(r.field("PRECO"), "-999.99"));
    ASSERT_TRUE(r.setText(r.field("OBS"), "changed"));
    // The third argument chooses the element: 1 is TAG's second element, stored in tag_2, as the
    // query below shows.
    ASSERT_TRUE(r.setInt(r.field("TAG"), -5, 1));
    ASSERT_TRUE(file.put()) << driverErrorText();
    EXPECT_EQ(value("SELECT preco || ' ' || obs || ' ' || tag_2 FROM loja.itens WHERE id = 2"),
              "-999.99 changed -5");

    // "ONE" collides with the existing "one" in the unique lower(nome) index. The name is set back
    // to "two" before the next put.
    ASSERT_TRUE(r.setText(r.field("NOME"), "ONE"));
    EXPECT_FALSE(file.put()) << "the name is taken, whatever its case";
    EXPECT_EQ(errorCode(), kDuplicateKey);

    // Changing the primary key moves the current row with it.
    ASSERT_TRUE(r.setText(r.field("NOME"), "two"));
    // The key moves from 2 to 20. The second put finds the row by its new key: the query shows id
    // 20 carrying the price of 1.00 written after the move.
    ASSERT_TRUE(r.setInt(r.field("ID"), 20));
    ASSERT_TRUE(file.put());
    ASSERT_TRUE(r.setFromText(r.field("PRECO"), "1"));
    ASSERT_TRUE(file.put());
    EXPECT_EQ(value("SELECT id || ' ' || preco FROM loja.itens WHERE nome = 'two'"), "20 1.00");

    ASSERT_TRUE(file.setOrder());
    // In primary order the first row is id 1. After it is erased, nothing is current, so a second
    // erase fails, but the next read still moves on to id 3.
    ASSERT_TRUE(file.next());
    ASSERT_TRUE(file.erase());
    EXPECT_EQ(file.records(), 2);
    EXPECT_EQ(value("SELECT count(*) FROM loja.itens WHERE id = 1"), "0");
    EXPECT_FALSE(file.erase());
    EXPECT_EQ(errorCode(), kNoCurrentRecord);
    ASSERT_TRUE(file.next());
    EXPECT_EQ(file.record().integer("ID"), 3) << "reading goes on after the erased row";

    // Another statement deletes the current row, so put() finds no row to rewrite and answers
    // kRecordNotAvailable rather than kNoCurrentRecord.
    exec("DELETE FROM loja.itens WHERE id = 3");
    EXPECT_FALSE(file.put()) << "a row deleted by someone else";
    EXPECT_EQ(errorCode(), kRecordNotAvailable);

    // A new row is current: put() rewrites it.
    add(file, 30, "thirty");
    ASSERT_TRUE(r.setText(r.field("OBS"), "after add"));
    ASSERT_TRUE(file.put()) << driverErrorText();
    EXPECT_EQ(value("SELECT obs FROM loja.itens WHERE id = 30"), "after add");
}

// Rewriting rows while reading them, inside and outside the caller's transaction: every row is
// read once when the writes leave the order alone, a row moved ahead is met again (as a new
// query would meet it), and a row written other than the one last read is read as written.
TEST_F(SqlFileTest, ReadingGoesOnRightAcrossPutsOfTheRowsRead) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    constexpr int kRows = 40;  // several batches, growing from a few rows
    for (int id = 1; id <= kRows; ++id) {
        // The names n101 to n140 sort in the same order as the ids, so name order and key order
        // match.
        add(file, id, "n" + std::to_string(100 + id));
    }
    Record& r = file.record();
    // Runs once on its own and once inside a transaction opened with plain SQL. Each pass undoes
    // its renaming so the next pass starts from the same names.
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in the caller's transaction" : "no transaction");
        if (inTransaction) {
            exec("BEGIN");
        }
        // Prices change: the primary-key order keeps every row in place.
        ASSERT_TRUE(file.setOrder());
        std::vector<std::int64_t> seen;
        while (file.next()) {
            seen.push_back(r.integer("ID"));
            // The k-th row read is id k and gets the price k.25, so the count query can check
            // every row with preco = id + 0.25.
            ASSERT_TRUE(r.setFromText(r.field("PRECO"), std::to_string(seen.size()) + ".25"));
            ASSERT_TRUE(file.put()) << driverErrorText();
        }
        EXPECT_EQ(errorCode(), kRecordNotAvailable);
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRows));
        for (int i = 0; i < kRows; ++i) {
            EXPECT_EQ(seen[static_cast<std::size_t>(i)], i + 1);
        }
        EXPECT_EQ(value("SELECT count(*) FROM loja.itens WHERE preco = id + 0.25"),
                  std::to_string(kRows));

        // Names change in name order: the second row moves past the fifth and is met again.
        ASSERT_TRUE(file.setOrder("KEYNOME"));
        std::vector<std::string> names;
        // next() is called before the size test, so a ninth row is read once eight names are held.
        // It is simply not recorded.
        while (file.next() && names.size() < 8) {
            std::string name = r.text("NOME");
            // Removes the blank padding of the Str field so names compare as they were written.
            names.push_back(name.erase(name.find_last_not_of(' ') + 1));
            // On the second row, n102 is renamed n105x. That sorts after n105, so reading meets it
            // again between n105 and n106.
            if (names.size() == 2) {
                ASSERT_TRUE(r.setText(r.field("NOME"), "n105x"));
                ASSERT_TRUE(file.put()) << driverErrorText();
            }
        }
        EXPECT_EQ(names, (std::vector<std::string>{"n101", "n102", "n103", "n104", "n105",
                                                    "n105x", "n106", "n107"}));
        // Looks up row 2 and names it n102 again, so the next pass and the lookups below see the
        // original names.
        ASSERT_TRUE(r.setText(r.field("NOME"), "n102"));
        ASSERT_TRUE(r.setInt(r.field("ID"), 2));
        ASSERT_TRUE(file.get("KEYID"));
        ASSERT_TRUE(r.setText(r.field("NOME"), "n102"));
        ASSERT_TRUE(file.put()) << driverErrorText();

        // A row ahead, written after a look-up, is read as written.
        ASSERT_TRUE(file.setOrder());
        // The reading position is after row 2. The lookup makes row 3 current and rewrites it, yet
        // next() continues from the order's position and returns row 3 with the new OBS.
        ASSERT_TRUE(file.next());
        ASSERT_TRUE(file.next());
        ASSERT_TRUE(r.setInt(r.field("ID"), 3));
        ASSERT_TRUE(file.get("KEYID"));
        // Each pass writes a different text, so the second pass cannot pass on the value left by
        // the first.
        ASSERT_TRUE(r.setText(r.field("OBS"), inTransaction ? "later" : "sooner"));
        ASSERT_TRUE(file.put()) << driverErrorText();
        ASSERT_TRUE(file.next());
        EXPECT_EQ(r.integer("ID"), 3);
        EXPECT_EQ(r.text("OBS"), inTransaction ? "later" : "sooner");
        if (inTransaction) {
            exec("COMMIT");
        }
    }
}

TEST_F(SqlFileTest, OpenReportsWhatIsMissing) {
    exec("CREATE SCHEMA loja");
    // This table has no obs column, so a declaration that includes OBS cannot be matched to it.
    exec(
        "CREATE TABLE loja.itens (id integer PRIMARY KEY, nome varchar(20), preco numeric, "
        "qtd smallint, peso float8, data integer, hora integer, tag_1 integer, tag_2 integer)");
    struct Case {
        std::string name;
        int code;
        std::string textPart;
    };
    // Names that match no table give kFileNotFound and quote the name. The real table, whatever
    // the case or surrounding blanks, is found but fails on its missing obs column.
    const std::vector<Case> cases = {
        {"loja.nenhuma", kFileNotFound, "nenhuma"},
        {"nenhum.itens", kFileNotFound, "itens"},
        {"a.b.c", kFileNotFound, "a.b.c"},
        {"loja.it ens", kFileNotFound, "it ens"},
        {"\"loja\"x.itens", kFileNotFound, "itens"},
        {" LOJA.ITENS ", kInvalidRecordDeclaration, "obs"},
        {"loja.itens", kInvalidRecordDeclaration, "obs"},
        {"LOJA.ITENS", kInvalidRecordDeclaration, "obs"},
    };
    for (const Case& c : cases) {
        RecordFile file(items_, c.name);
        EXPECT_FALSE(file.open(kShared)) << c.name;
        EXPECT_EQ(errorCode(), c.code) << c.name;
        EXPECT_THAT(driverErrorText(), HasSubstr(c.textPart)) << c.name;
    }
    // With no connection lent to the driver, open gives the general kFileSystemError.
    setSqlConnection(nullptr);
    RecordFile file(items_, "loja.itens");
    EXPECT_FALSE(file.open(kShared));
    EXPECT_EQ(errorCode(), kFileSystemError);
    EXPECT_THAT(driverErrorText(), HasSubstr("not connected"));
}

TEST_F(SqlFileTest, AddRefusesDuplicatesAndPassesOnTheServersOtherRefusals) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    add(file, 1, "one");
    // The same id 1 again breaks the primary key: 23505 is PostgreSQL's unique_violation, reported
    // as kDuplicateKey.
    fill(file, 1, "another", "1");
    EXPECT_FALSE(file.add());
    EXPECT_EQ(errorCode(), kDuplicateKey);
    EXPECT_EQ(driverErrorCode(), "23505");

    // A constraint the declaration knows nothing about. Its SQLSTATE 23514 (check_violation)
    // becomes kFileSystemError, and the server's text names the constraint.
    exec("ALTER TABLE loja.itens ADD CONSTRAINT qtd_positiva CHECK (qtd >= 0)");
    fill(file, 2, "two", "1");
    ASSERT_TRUE(file.record().setInt(file.record().field("QTD"), -1));
    EXPECT_FALSE(file.add());
    EXPECT_EQ(errorCode(), kFileSystemError);
    EXPECT_EQ(driverErrorCode(), "23514");
    EXPECT_THAT(driverErrorText(), HasSubstr("qtd_positiva"));
    // The refused add leaves only the first row.
    EXPECT_EQ(file.records(), 1);
}

TEST_F(SqlFileTest, HostileTextsAndNamesGoInAndComeBackUnchanged) {
    const std::vector<std::string> texts = {
        "O'Brien", "back\\slash\\", "'); DROP TABLE x; --", "E'x' || '",
        "$1 $2",   "Ação € ½",      "\"quoted\"",           "tab\there",
    };
    exec("CREATE SCHEMA \"Loja Nova\"");
    // The schema and table names keep their case, a blank, a single quote and doubled double
    // quotes, so the driver must pass the quoted identifiers through as written.
    RecordFile file(items_, "\"Loja Nova\".\"It'ens \"\"2\"\"\"");
    ASSERT_TRUE(file.create()) << driverErrorText();
    ASSERT_TRUE(file.open(kShared)) << driverErrorText();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Each text goes both into NOME (Str, 20) and OBS (CStr, 30).
        fill(file, static_cast<int>(i) + 1, texts[i], "1");
        ASSERT_TRUE(file.record().setText(file.record().field("OBS"), texts[i]));
        ASSERT_TRUE(file.add()) << texts[i] << ": " << driverErrorText();
    }
    ASSERT_TRUE(file.setOrder());
    for (const std::string& text : texts) {
        ASSERT_TRUE(file.next());
        EXPECT_EQ(file.record().text("OBS"), text);
        // NOME is blank-padded, so it is clipped before comparing. OBS comes back exactly as
        // written.
        EXPECT_EQ(platform::text::clip(file.record().text("NOME")), text);
    }
    // Looking each text up by KEYNOME checks that texts in a WHERE clause arrive at the server
    // unchanged, too.
    for (const std::string& text : texts) {
        file.record().clear();
        ASSERT_TRUE(file.record().setText(file.record().field("NOME"), text));
        EXPECT_TRUE(file.get("KEYNOME")) << text;
    }
    EXPECT_EQ(value("SELECT count(*) FROM \"Loja Nova\".\"It'ens \"\"2\"\"\""), "8");
}

TEST_F(SqlFileTest, DateAndTimeColumnsHoldDayAndTimeNumbers) {
    // Real date and time columns, unlike the integer columns create() makes. The driver converts
    // them to day and time numbers.
    exec("CREATE TABLE agenda (id integer PRIMARY KEY, dia date, hora time, nome varchar(10))");
    exec(
        "INSERT INTO agenda VALUES (1, '2012-08-16', '13:45:30.25', 'x'), "
        "(2, NULL, NULL, NULL), (3, '1800-12-27', '00:00', 'y')");
    FileDecl decl;
    decl.prefix = "AG";
    decl.driver = DriverKind::Sql;
    decl.fields = {Long("ID"), Date("DIA"), Time("HORA"), Str("NOME", 10)};
    decl.keys = {KeyDecl{"KEYID", {"ID"}, true, true, false, false},
                 KeyDecl{"KEYDIA", {"DIA", "ID"}, false, false, false, false}};
    RecordFile file(decl, "agenda");
    ASSERT_TRUE(file.open(kShared)) << driverErrorText();

    ASSERT_TRUE(file.next());
    // The date reads as dayNumber(2012, 8, 16), and 30.25 seconds reads as 30 seconds and 25
    // hundredths.
    EXPECT_EQ(file.record().integer("DIA"), *dayNumber(2012, 8, 16));
    EXPECT_EQ(file.record().integer("HORA"), *timeNumber(13, 45, 30, 25));
    EXPECT_FALSE(file.record().isNull(file.record().field("DIA")));
    ASSERT_TRUE(file.next());
    // NULLs read as 0 or blanks but keep a null mark, which isNull reports.
    EXPECT_EQ(file.record().integer("DIA"), 0);
    EXPECT_EQ(file.record().integer("HORA"), 0);
    EXPECT_EQ(file.record().text("NOME"), "          ");
    EXPECT_TRUE(file.record().isNull(file.record().field("DIA")));
    EXPECT_TRUE(file.record().isNull(file.record().field("HORA")));
    EXPECT_TRUE(file.record().isNull(file.record().field("NOME")));
    ASSERT_TRUE(file.next());
    // 1800-12-27 reads as day -1, so day 0 falls on 28 December 1800. Midnight reads as 1, leaving
    // 0 for no time.
    EXPECT_EQ(file.record().integer("DIA"), -1);
    EXPECT_EQ(file.record().integer("HORA"), 1);

    Record& r = file.record();
    r.clear();
    ASSERT_TRUE(r.setInt(r.field("ID"), 4));
    ASSERT_TRUE(r.setInt(r.field("DIA"), *dayNumber(1999, 12, 31)));
    ASSERT_TRUE(r.setInt(r.field("HORA"), *timeNumber(23, 59, 59, 99)));
    // The numbers go back as a real date and time, as the query below shows.
    ASSERT_TRUE(file.add()) << driverErrorText();
    r.clear();
    // After the clear, DIA and HORA are 0, and the second query shows they are written as NULL.
    ASSERT_TRUE(r.setInt(r.field("ID"), 5));
    ASSERT_TRUE(file.add()) << driverErrorText();
    EXPECT_EQ(value("SELECT dia || ' ' || hora FROM agenda WHERE id = 4"),
              "1999-12-31 23:59:59.99");
    EXPECT_EQ(value("SELECT count(*) FROM agenda WHERE id = 5 AND dia IS NULL AND hora IS NULL"),
              "1");

    // In key order no date is day 0: after the days before 28 December 1800, before the others.
    ASSERT_TRUE(file.setOrder("KEYDIA"));
    // Day -1 (row 3) comes first, then the NULL dates taken as day 0 (rows 2 and 5, in id order),
    // then 1999 (row 4) and 2012 (row 1).
    EXPECT_EQ(readAll(file, "ID"), (std::vector<std::string>{"3", "2", "5", "4", "1"}));
    r.clear();
    // Positioning at 2000-01-01 skips every row up to 1999, leaving only row 1.
    ASSERT_TRUE(r.setInt(r.field("DIA"), *dayNumber(2000, 1, 1)));
    ASSERT_TRUE(file.setPosition("KEYDIA"));
    EXPECT_EQ(readAll(file, "ID"), (std::vector<std::string>{"1"}));
}

TEST_F(SqlFileTest, AStoredTextLongerThanItsFieldFailsTheReadNamingTheField) {
    exec("CREATE TABLE longos (id integer PRIMARY KEY, nome varchar(50))");
    // Row 2 holds 11 characters for a 10-character field. Row 3 exceeds the width only with
    // trailing blanks.
    exec(
        "INSERT INTO longos VALUES (1, 'short'), (2, repeat('x', 11)), "
        "(3, 'blanks' || repeat(' ', 30))");
    FileDecl decl;
    decl.prefix = "L";
    decl.driver = DriverKind::Sql;
    decl.fields = {Long("ID"), Str("NOME", 10)};
    decl.keys = {KeyDecl{"KEYID", {"ID"}, true, true, false, false}};
    RecordFile file(decl, "longos");
    ASSERT_TRUE(file.open(kShared)) << driverErrorText();
    ASSERT_TRUE(file.next());
    const Record before = file.record();
    // The failing read names the field as prefix:NAME and leaves the buffer holding the row read
    // before it.
    EXPECT_FALSE(file.next());
    EXPECT_EQ(errorCode(), kInvalidValue);
    EXPECT_THAT(driverErrorText(), HasSubstr("L:NOME"));
    EXPECT_EQ(file.record(), before);
    // The next read moves past the bad row to row 3, whose blanks are cut back to the field's 10
    // characters.
    ASSERT_TRUE(file.next()) << "only trailing blanks over the size are fine";
    EXPECT_EQ(file.record().text("NOME"), "blanks    ");
}

TEST_F(SqlFileTest, TransactionsCommitOrRollBackEveryFileInThem) {
    RecordFile items(items_, "loja.itens");
    createItems(items);
    FileDecl otherDecl = itemDecl();
    otherDecl.prefix = "OUTRO";
    RecordFile others(otherDecl, "loja.outros");
    ASSERT_TRUE(others.create());
    ASSERT_TRUE(others.open(kShared));
    // A second connection sees only committed rows, so it shows what the transaction has really
    // written.
    platform::sql::Connection observer = database().connect();
    auto seen = [&observer](const std::string& table) {
        return observer.QUERYSQL("SELECT count(*) FROM loja." + table);
    };

    {
        Transaction transaction;
        // begin takes the number 5 and the files the transaction covers. Both tables take part.
        ASSERT_TRUE(transaction.begin(5, {&items, &others})) << driverErrorText();
        add(items, 1, "one");
        add(others, 1, "one");
        EXPECT_EQ(seen("itens"), "0") << "not visible before commit";
        ASSERT_TRUE(transaction.rollback());
    }
    // The rollback undoes the adds of both files.
    EXPECT_EQ(items.records(), 0);
    EXPECT_EQ(others.records(), 0);

    Transaction transaction;
    ASSERT_TRUE(transaction.begin(5, {&items, &others}));
    add(items, 1, "one");
    fill(items, 1, "again", "1");
    // The duplicate is refused, but the rows added before and after it are kept.
    EXPECT_FALSE(items.add());
    EXPECT_EQ(errorCode(), kDuplicateKey);
    add(items, 2, "two");  // the failed add did not spoil the transaction
    add(others, 7, "seven");
    ASSERT_TRUE(transaction.commit()) << driverErrorText();
    EXPECT_FALSE(transaction.active());
    EXPECT_EQ(seen("itens"), "2");
    EXPECT_EQ(seen("outros"), "1");
    // After commit the transaction is over, so a second commit answers kNoTransaction.
    EXPECT_FALSE(transaction.commit());
    EXPECT_EQ(errorCode(), kNoTransaction);

    {
        // This transaction is never committed or rolled back. Going out of scope while active
        // undoes row 3.
        Transaction dropped;
        ASSERT_TRUE(dropped.begin(5, {&items}));
        add(items, 3, "three");
    }
    EXPECT_EQ(seen("itens"), "2") << "a transaction still active when destroyed rolls back";
}

TEST_F(SqlFileTest, AFailedStatementLeavesTheCallersTransactionUsable) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    // The transaction is opened with plain SQL, outside any Transaction object.
    exec("BEGIN");
    add(file, 1, "one");
    fill(file, 1, "one again", "1");
    EXPECT_FALSE(file.add());
    EXPECT_EQ(errorCode(), kDuplicateKey);
    add(file, 2, "two");
    {
        Transaction inner;
        // A Transaction begun inside the caller's transaction: its rollback drops only row 3, and
        // the outer COMMIT still keeps rows 1 and 2.
        ASSERT_TRUE(inner.begin(1, {&file}));
        add(file, 3, "three");
        ASSERT_TRUE(inner.rollback());
    }
    exec("COMMIT");
    EXPECT_EQ(value("SELECT string_agg(id::text, ',' ORDER BY id) FROM loja.itens"), "1,2");
}

TEST_F(SqlFileTest, ALockHeldElsewherePastTheTimeoutGivesFileLocked) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    add(file, 1, "one");
    platform::sql::Connection other = database().connect();

    ASSERT_TRUE(other.execute("BEGIN").ok);
    // While the other connection holds this lock, begin fails with 55P03 (lock_not_available),
    // reported as kFileLocked, and no transaction is left open.
    ASSERT_TRUE(other.execute("LOCK TABLE loja.itens IN EXCLUSIVE MODE").ok);
    Transaction transaction;
    EXPECT_FALSE(transaction.begin(1, {&file}));
    EXPECT_EQ(errorCode(), kFileLocked);
    EXPECT_EQ(driverErrorCode(), "55P03");
    EXPECT_FALSE(transaction.active());
    ASSERT_TRUE(other.execute("ROLLBACK").ok);

    ASSERT_TRUE(other.execute("BEGIN").ok);
    // A row lock, unlike the table lock, lets begin succeed. It blocks only writes to row 1, so
    // reading the row works but put() fails.
    ASSERT_TRUE(other.execute("SELECT * FROM loja.itens WHERE id = 1 FOR UPDATE").ok);
    ASSERT_TRUE(transaction.begin(1, {&file})) << driverErrorText();
    file.record().clear();
    ASSERT_TRUE(file.record().setInt(file.record().field("ID"), 1));
    ASSERT_TRUE(file.get("KEYID")) << "reading is not blocked by a row lock";
    EXPECT_FALSE(file.put());
    EXPECT_EQ(errorCode(), kFileLocked);
    // After the refused put, the transaction still takes a new row and commits it.
    add(file, 2, "two");  // the transaction goes on
    ASSERT_TRUE(transaction.commit());
    // Releases the other connection's row lock only after the commit.
    ASSERT_TRUE(other.execute("ROLLBACK").ok);
    EXPECT_EQ(file.records(), 2);
}

TEST_F(SqlFileTest, ATableWithoutPrimaryKeyIsReadWholeButNotRewritten) {
    exec("CREATE TABLE solta (n integer, t varchar(5))");
    // Two rows are identical and some values are NULL, so without a primary key no row can be told
    // apart. Reading works, but put and erase answer kFunctionNotSupported.
    exec("INSERT INTO solta VALUES (2, 'b'), (NULL, NULL), (2, 'b'), (1, NULL)");
    FileDecl decl;
    decl.prefix = "S";
    decl.driver = DriverKind::Sql;
    decl.fields = {Long("N"), Str("T", 5)};
    decl.keys = {KeyDecl{"KEYN", {"N"}, false, false, false, false}};
    RecordFile file(decl, "solta");
    ASSERT_TRUE(file.open(kShared)) << driverErrorText();
    EXPECT_EQ(readAll(file, "N").size(), 4u);
    ASSERT_TRUE(file.setOrder("KEYN"));
    // The NULL n reads as 0 and sorts first, and both rows with 2 are kept.
    EXPECT_EQ(readAll(file, "N"), (std::vector<std::string>{"0", "1", "2", "2"}))
        << "NULL reads as zero and keeps its place";
    ASSERT_TRUE(file.setOrder("KEYN"));
    ASSERT_TRUE(file.next());
    EXPECT_FALSE(file.put());
    EXPECT_EQ(errorCode(), kFunctionNotSupported);
    EXPECT_FALSE(file.erase());
    EXPECT_EQ(errorCode(), kFunctionNotSupported);
}

TEST_F(SqlFileTest, AKeyLeftClearIsAssignedByTheDatabaseAndReadIntoTheRecord) {
    struct Case {
        std::string column;  // the key column's definition
        bool keyChangeable;  // put() may give the row another key
    };
    const std::vector<Case> cases = {
        {"serial PRIMARY KEY", true},
        {"bigserial PRIMARY KEY", true},
        {"integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY", true},
        {"integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY", false},
    };
    FileDecl decl;
    decl.prefix = "SETOR";
    decl.driver = DriverKind::Sql;
    decl.fields = {Long("ID"), Str("NOME", 10)};
    decl.keys = {KeyDecl{"KEYID", {"ID"}, true, true, false, false}};
    for (const Case& c : cases) {
        exec("DROP TABLE IF EXISTS setor");
        // A fresh table per case, so each case's sequence starts at 1.
        exec("CREATE TABLE setor (id " + c.column + ", nome varchar(10) NOT NULL DEFAULT '')");
        RecordFile file(decl, "setor");
        ASSERT_TRUE(file.open(kShared)) << c.column << ": " << driverErrorText();
        Record& r = file.record();
        const int id = r.field("ID");
        const int name = r.field("NOME");
        // How each add leaves the key, and the key the record holds after it.
        const std::vector<std::pair<std::function<void()>, int>> adds = {
            {[&] { r.clear(); }, 1},
            {[&] { ASSERT_TRUE(r.setInt(id, 0)); }, 2},  // the buffer held 1 from the last add
            {[&] { ASSERT_TRUE(r.setInt(id, 50)); }, 50},
            {[&] { ASSERT_TRUE(r.setNull(id)); }, 3},
        };
        for (std::size_t i = 0; i < adds.size(); ++i) {
            adds[i].first();
            ASSERT_TRUE(r.setText(name, std::string(1, static_cast<char>('a' + i))));
            ASSERT_TRUE(file.add()) << c.column << " add " << i << ": " << driverErrorText();
            EXPECT_EQ(r.integer("ID"), adds[i].second) << c.column << " add " << i;
            // The key the database gave is read into the buffer without a null mark.
            EXPECT_FALSE(r.isNull(id)) << c.column;
        }
        // The row just added is current: put() rewrites it by the key the database gave.
        ASSERT_TRUE(r.setText(name, "d2"));
        ASSERT_TRUE(file.put()) << c.column << ": " << driverErrorText();
        EXPECT_EQ(value("SELECT string_agg(id || ':' || nome, ',' ORDER BY id) FROM setor"),
                  "1:a,2:b,3:d2,50:c")
            << c.column;

        r.clear();
        ASSERT_TRUE(r.setInt(id, 2));
        ASSERT_TRUE(file.get("KEYID"));
        EXPECT_EQ(r.text("NOME"), "b         ");
        // Moving row 2 to key 60 works for every case except GENERATED ALWAYS, where the server
        // refuses it as kFileSystemError.
        ASSERT_TRUE(r.setInt(id, 60));
        EXPECT_EQ(file.put(), c.keyChangeable) << c.column << ": " << driverErrorText();
        if (!c.keyChangeable) {
            EXPECT_EQ(errorCode(), kFileSystemError) << "the database keeps its own key";
        }
    }
}

TEST_F(SqlFileTest, AnAssignedKeyTheFieldCannotHoldIsTakenOutAgain) {
    exec("CREATE TABLE curto (id serial PRIMARY KEY, nome varchar(10))");
    // The next serial value is 40001, which the Short ID field cannot hold.
    exec("SELECT setval('curto_id_seq', 40000)");
    FileDecl decl;
    decl.prefix = "CURTO";
    decl.driver = DriverKind::Sql;
    decl.fields = {Short("ID"), Str("NOME", 10)};
    decl.keys = {KeyDecl{"KEYID", {"ID"}, true, true, false, false}};
    RecordFile file(decl, "curto");
    ASSERT_TRUE(file.open(kShared)) << driverErrorText();
    ASSERT_TRUE(file.record().setText(file.record().field("NOME"), "x"));
    const Record before = file.record();
    // The add is refused as kInvalidValue, naming the field and the number. The row is not kept
    // (count 0), the buffer is unchanged and no row becomes current.
    EXPECT_FALSE(file.add());
    EXPECT_EQ(errorCode(), kInvalidValue);
    EXPECT_THAT(driverErrorText(), HasSubstr("CURTO:ID"));
    EXPECT_THAT(driverErrorText(), HasSubstr("40001"));
    EXPECT_EQ(file.record(), before);
    EXPECT_EQ(value("SELECT count(*) FROM curto"), "0");
    EXPECT_FALSE(file.put()) << "no row became current";
    EXPECT_EQ(errorCode(), kNoCurrentRecord);
}

TEST_F(SqlFileTest, ANullElementIsWrittenAsNullAndReadBackAsNull) {
    exec(
        "CREATE TABLE nulos (id integer PRIMARY KEY, n integer, t varchar(10), c varchar(10), "
        "d numeric(7,2), r float8, dia date, hora time, tag_1 integer, tag_2 integer)");
    FileDecl decl;
    decl.prefix = "NU";
    decl.driver = DriverKind::Sql;
    decl.fields = {Long("ID"), Long("N"),   Str("T", 10), CStr("C", 10), Dec("D", 4, 2),
                   Real("R"),  Date("DIA"), Time("HORA"), Long("TAG", 2)};
    decl.keys = {KeyDecl{"KEYID", {"ID"}, true, true, false, false},
                 KeyDecl{"KEYN", {"N"}, false, false, false, false}};
    RecordFile file(decl, "nulos");
    ASSERT_TRUE(file.open(kShared)) << driverErrorText();
    Record& r = file.record();
    // Row n (from 1) holds case n-1's element NULL and the other cases' values.
    struct Case {
        std::string field;
        int element;
        std::string column;
        std::string text;  // its value in the other rows
    };
    // Each case gives a field, the element that goes NULL in its row, that element's column, and
    // the text every other row holds there.
    const std::vector<Case> cases = {
        {"N", 0, "n", "7"},           {"T", 0, "t", "t"},       {"C", 0, "c", "c"},
        {"D", 0, "d", "1.5"},         {"R", 0, "r", "2.5"},     {"DIA", 0, "dia", "16/08/2012"},
        {"HORA", 0, "hora", "13:45"}, {"TAG", 1, "tag_2", "2"},
    };
    const std::string columns = "n, t, c, d, r, dia, hora, tag_1, tag_2";
    auto named = [](const std::string& field, int element) {
        // Element 0 keeps the field's own name, and element 1 becomes "[2]": TAG[2] for tag_2.
        return element ? field + "[" + std::to_string(element + 1) + "]" : field;
    };
    // The elements of the record marked null.
    auto nulls = [&] {
        std::vector<std::string> out;
        for (std::size_t f = 0; f < decl.fields.size(); ++f) {
            // dim is the element count, so every element of every field is checked, including both
            // TAG elements.
            for (int e = 0; e < decl.fields[f].dim; ++e) {
                if (r.isNull(static_cast<int>(f), e)) {
                    out.push_back(named(decl.fields[f].name, e));
                }
            }
        }
        return out;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        r.clear();
        ASSERT_TRUE(r.setInt(r.field("ID"), static_cast<int>(i) + 1));
        // tag_1 gets a value, so only the case's own element can be NULL.
        ASSERT_TRUE(r.setInt(r.field("TAG"), 1, 0));
        for (const Case& other : cases) {
            ASSERT_TRUE(r.setFromText(r.field(other.field), other.text, other.element));
        }
        // Every field is set first and then one element is made NULL, so num_nulls must be exactly
        // 1 and must fall on the case's column.
        ASSERT_TRUE(r.setNull(r.field(c.field), c.element));
        ASSERT_TRUE(file.add()) << c.column << ": " << driverErrorText();
        EXPECT_EQ(value("SELECT num_nulls(" + columns + ") || ' ' || (" + c.column +
                        " IS NULL) FROM nulos WHERE id = " + std::to_string(i + 1)),
                  "1 true")
            << c.column;
    }

    // Read in order, each row leaves the marks of its own NULL only.
    ASSERT_TRUE(file.setOrder());
    for (const Case& c : cases) {
        ASSERT_TRUE(file.next()) << driverErrorText();
        EXPECT_EQ(nulls(), std::vector<std::string>{named(c.field, c.element)}) << c.column;
        // A NULL reads as the value a fresh Record holds for that element.
        EXPECT_EQ(r.value(r.field(c.field), c.element),
                  Record(decl).value(r.field(c.field), c.element))
            << c.column << " reads blank";
        // put() of the row as read keeps the NULL.
        ASSERT_TRUE(r.setInt(r.field("TAG"), 9, 0));
        ASSERT_TRUE(file.put()) << c.column << ": " << driverErrorText();
    }
    EXPECT_EQ(
        value("SELECT string_agg(num_nulls(" + columns + ") || ':' || tag_1, ',') FROM nulos"),
        "1:9,1:9,1:9,1:9,1:9,1:9,1:9,1:9");

    // Lookups and orders take a NULL as the zero it reads as (unlike SQL, which sorts NULL
    // last).
    r.clear();
    ASSERT_TRUE(file.get("KEYN")) << driverErrorText();
    EXPECT_EQ(r.integer("ID"), 1);
    EXPECT_TRUE(r.isNull(r.field("N")));
    ASSERT_TRUE(file.setOrder("KEYN"));
    // Row 1's NULL is taken as 0 and comes first. Rows 2 to 8 all hold 7 and follow in id order.
    EXPECT_EQ(readAll(file, "ID"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));

    // A setter takes the mark away: the zero or blank is written as itself.
    r.clear();
    ASSERT_TRUE(r.setInt(r.field("ID"), 1));
    ASSERT_TRUE(file.get("KEYID"));
    ASSERT_TRUE(r.isNull(r.field("N")));
    // Setting 0 and "" clears the null marks, even right after setNull, so the row is written with
    // 0 and an empty text. The query shows no NULLs left.
    ASSERT_TRUE(r.setInt(r.field("N"), 0));
    ASSERT_TRUE(r.setNull(r.field("T")));
    ASSERT_TRUE(r.setText(r.field("T"), ""));
    ASSERT_TRUE(file.put()) << driverErrorText();
    EXPECT_EQ(
        value("SELECT n || ':' || t || ':' || num_nulls(" + columns + ") FROM nulos WHERE id = 1"),
        "0::0");
}

TEST_F(SqlFileTest, ANullForANotNullColumnIsRefusedByTheServer) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    fill(file, 1, "one", "1");
    // The column create() made for OBS refuses NULL: 23502 is PostgreSQL's not_null_violation, and
    // no row is added.
    ASSERT_TRUE(file.record().setNull(file.record().field("OBS")));
    EXPECT_FALSE(file.add());
    EXPECT_EQ(errorCode(), kFileSystemError);
    EXPECT_EQ(driverErrorCode(), "23502");
    EXPECT_THAT(driverErrorText(), HasSubstr("obs"));
    EXPECT_EQ(file.records(), 0);
}

TEST_F(SqlFileTest, AReadOnlyOpenRefusesWrites) {
    RecordFile file(items_, "loja.itens");
    createItems(file);
    add(file, 1, "one");
    file.close();
    // A read-only open allows reading, but put and add both answer kAccessDenied.
    ASSERT_TRUE(file.open(kReadOnly | kDenyNone));
    ASSERT_TRUE(file.next());
    EXPECT_FALSE(file.put());
    EXPECT_EQ(errorCode(), kAccessDenied);
    fill(file, 2, "two", "1");
    EXPECT_FALSE(file.add());
    EXPECT_EQ(errorCode(), kAccessDenied);
}

}  // namespace
