// Tests of the native record-file driver (record_file_native.cpp): real SQLite files in a
// temporary folder per test, other processes by fork(), damage done by hand through SQLite or
// by overwriting bytes. Driver-independent behaviour of RecordFile is in the flat and SQL
// driver tests; the guarded open that acts on these error codes is in tests/common.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/calendar.h"
#include "platform/record_file.h"
#include "platform/record_file_checksum.h"
#include "platform/record_file_inspect.h"
#include "platform/record_file_internal.h"
#include "platform/record_file_native_internal.h"
#include "platform/text.h"
#include "tests/support/common/fixed_clock.h"

namespace rf = platform::rf;
namespace fs = std::filesystem;
using platform::Decimal;

namespace {

// The declaration most tests use: every kind of key over a few fields.
rf::FileDecl people() {
    rf::FileDecl decl;
    decl.prefix = "PES";
    decl.fields = {rf::Long("ID"), rf::Str("NOME", 20), rf::CStr("APELIDO", 8),
                   rf::Dec("SALDO", 5, 2), rf::Date("NASC")};
    rf::KeyDecl byId{"KEYID", {"ID"}, true, true, false, false};
    rf::KeyDecl byName{"KEYNOME", {"NOME", "ID"}, false, false, true, false};
    rf::KeyDecl byNick{"KEYAPELIDO", {"APELIDO"}, true, false, true, true};
    rf::KeyDecl byBirth{"KEYNASC", {"NASC"}, false, false, false, false};
    decl.keys = {byId, byName, byNick, byBirth};
    return decl;
}

struct Person {
    int id;
    std::string name;
    std::string nick;
};

void fill(rf::RecordFile& f, const Person& p, std::int64_t birth = 0) {
    rf::Record& r = f.record();
    r.clear();
    ASSERT_TRUE(r.setInt(r.field("ID"), p.id));
    ASSERT_TRUE(r.setText(r.field("NOME"), p.name));
    ASSERT_TRUE(r.setText(r.field("APELIDO"), p.nick));
    ASSERT_TRUE(r.setInt(r.field("NASC"), birth));
}

std::string describe() {
    return "error " + std::to_string(rf::errorCode()) + " (" + rf::driverErrorCode() + ": " +
           rf::driverErrorText() + ")";
}

std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs SQL on a file through our own connection (with the collation), as a user of the
// sqlite3 command would; fails the test on an error.
void runSql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    rf::native::registerCollation(db);
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// The first column of the first row of a query, as text ("" when there is none).
std::string querySql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    rf::native::registerCollation(db);
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0)) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// A child process running `body`; its exit status is body's result (0 = success).
pid_t spawn(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        _exit(status);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The mode bits of a file.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0u;
}

// Removes a file and the journals SQLite may have left beside it.
void removeFiles(const fs::path& p) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(p.string() + suffix);
    }
}

// The names in a folder, sorted; without the WAL files SQLite leaves beside a WAL file that a
// read-only connection looked into when `journals` is false.
std::vector<std::string> listing(const fs::path& folder, bool journals = true) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (journals || !(name.ends_with("-wal") || name.ends_with("-shm"))) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// In a child process about to test file permissions: root passes every permission check, so a
// child of root becomes "nobody" first. False when that fails.
bool becomeUnprivileged() {
    if (::geteuid() != 0) {
        return true;
    }
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// The first leaf page of a table's b-tree (its root must be an interior page: a table of a few
// pages at least), and the page size.
struct LeafPage {
    std::size_t offset = 0;  // of the page in the file
    int cells = 0;           // records on it
};
LeafPage firstLeafPage(const fs::path& file, const std::string& table) {
    const std::size_t pageSize = std::stoul(querySql(file, "PRAGMA page_size"));
    const std::size_t root = std::stoul(
        querySql(file, "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'"));
    const std::string bytes = fileBytes(file);
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes.at(at)); };
    const std::size_t rootAt = (root - 1) * pageSize;
    EXPECT_EQ(byte(rootAt), 0x05) << "the root of " << table << " is not an interior page";
    const std::size_t cell = byte(rootAt + 12) << 8 | byte(rootAt + 13);
    const std::size_t child = static_cast<std::size_t>(byte(rootAt + cell)) << 24 |
                              byte(rootAt + cell + 1) << 16 | byte(rootAt + cell + 2) << 8 |
                              byte(rootAt + cell + 3);
    LeafPage leaf;
    leaf.offset = (child - 1) * pageSize;
    EXPECT_EQ(byte(leaf.offset), 0x0D) << "the first child of " << table << " is not a leaf";
    leaf.cells = byte(leaf.offset + 3) << 8 | byte(leaf.offset + 4);
    return leaf;
}

// A pipe a child signals through once it holds what the parent waits for.
struct Signal {
    int fds[2] = {-1, -1};
    Signal() { EXPECT_EQ(pipe(fds), 0); }
    ~Signal() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void raise() { (void)!write(fds[1], "x", 1); }
    bool wait() {
        char c = 0;
        return read(fds[0], &c, 1) == 1;
    }
};

class NativeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "native_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path at(const std::string& name) const { return dir_ / name; }

    // Creates `name` with `decl` and adds `rows` (ids and names).
    void make(const rf::FileDecl& decl, const std::string& name, const std::vector<Person>& rows,
              const std::string& owner = {}) {
        rf::RecordFile f(decl, at(name).string());
        f.setOwner(owner);
        ASSERT_TRUE(f.create()) << describe();
        ASSERT_TRUE(f.open()) << describe();
        for (const Person& p : rows) {
            fill(f, p);
            ASSERT_TRUE(f.add()) << describe();
        }
    }

    // The ids read by next() (or previous()) until the end; stops at the first error.
    static std::vector<int> readIds(rf::RecordFile& f, bool forward = true) {
        std::vector<int> ids;
        while (forward ? f.next() : f.previous()) {
            ids.push_back(static_cast<int>(f.record().integer("ID")));
        }
        EXPECT_EQ(rf::errorCode(), rf::kRecordNotAvailable) << describe();
        return ids;
    }

    fs::path dir_;
};

// --- values ---------------------------------------------------------------------------------

rf::FileDecl everyType() {
    rf::FileDecl decl;
    decl.prefix = "TIP";
    decl.fields = {rf::Byte("B"),         rf::Short("S"),      rf::Long("L"),
                   rf::Real("R"),         rf::Dec("D", 5, 2),  rf::Dec("BIG", 9, 0),
                   rf::Dec("FRAC", 3, 5), rf::Str("NOME", 12), rf::CStr("OBS", 6),
                   rf::Date("DT"),        rf::Time("HR"),      rf::Long("ARR", 3),
                   rf::Str("TAG", 3, 2)};
    return decl;
}

TEST_F(NativeFile, EveryFieldTypeReadsBackAsWritten) {
    struct Case {
        const char* what;
        std::function<void(rf::Record&)> set;
    };
    auto dec = [](const char* text) { return *Decimal::parse(text); };
    const std::vector<Case> cases = {
        {"zeros and blanks", [](rf::Record&) {}},
        {"upper limits",
         [&](rf::Record& r) {
             r.setInt(0, 255);
             r.setInt(1, 32767);
             r.setInt(2, std::numeric_limits<std::int32_t>::max());
             r.setReal(3, 1e300);
             r.setDecimal(4, dec("9999999.99"));
             r.setDecimal(5, dec("99999999999999999"));
             r.setDecimal(6, dec("0.99999"));
             r.setText(7, "ABCDEFGHIJKL");
             r.setText(8, "12345");
             r.setInt(9, 3652424);  // 31/12/9999
             r.setInt(10, 8640000);
         }},
        {"lower limits",
         [&](rf::Record& r) {
             r.setInt(1, -32768);
             r.setInt(2, std::numeric_limits<std::int32_t>::min());
             r.setReal(3, -0.1);
             r.setDecimal(4, dec("-9999999.99"));
             r.setDecimal(5, dec("-99999999999999999"));
             r.setDecimal(6, dec("-0.00001"));
         }},
        {"padding, cp1252 and arrays",
         [&](rf::Record& r) {
             r.setText(7, "  Ação €‰Œ");  // leading blanks kept, trailing ones restored
             r.setText(8, "a b ");        // a CSTRING keeps its trailing blank
             r.setInt(11, 7, 0);
             r.setInt(11, -8, 2);
             r.setText(12, "x", 1);
             r.setDecimal(4, dec("0.01"));
         }},
    };
    rf::FileDecl decl = everyType();
    rf::RecordFile f(decl, at("tipos.tps").string());
    ASSERT_TRUE(f.create()) << describe();
    ASSERT_TRUE(f.open()) << describe();
    std::vector<rf::Record> written;
    for (const Case& c : cases) {
        f.record().clear();
        c.set(f.record());
        written.push_back(f.record());
        ASSERT_TRUE(f.add()) << c.what << ": " << describe();
    }
    f.close();
    ASSERT_TRUE(f.open(rf::kReadOnly | rf::kDenyNone)) << describe();
    for (const Case& c : cases) {
        f.record().clear();
        ASSERT_TRUE(f.next()) << c.what << ": " << describe();
        EXPECT_TRUE(f.record() == written[&c - cases.data()]) << c.what;
    }
    EXPECT_EQ(f.record().text("NOME"), "  Ação €‰Œ  ");
    EXPECT_EQ(f.record().text("OBS"), "a b ");
}

TEST_F(NativeFile, StoresTypedColumnsAnotherToolCanRead) {
    rf::FileDecl decl = everyType();
    {
        rf::RecordFile f(decl, at("tipos.tps").string());
        ASSERT_TRUE(f.create());
        ASSERT_TRUE(f.open());
        f.record().setDecimal(4, *Decimal::parse("12.5"));
        f.record().setText(7, "Ação");
        f.record().setInt(11, 9, 1);
        ASSERT_TRUE(f.add()) << describe();
    }
    fs::path file = at("tipos.tps");
    EXPECT_EQ(querySql(file, "SELECT typeof(d) || ' ' || d FROM tip"), "integer 1250");
    EXPECT_EQ(querySql(file, "SELECT '[' || nome || ']' FROM tip"), "[Ação]");
    EXPECT_EQ(querySql(file, "SELECT typeof(r) || ' ' || arr_2 FROM tip"), "real 9");
    EXPECT_EQ(querySql(file, "PRAGMA journal_mode"), "wal");
}

TEST_F(NativeFile, ValuesSQLiteCannotKeepAreRefused) {
    rf::FileDecl decl = everyType();
    rf::RecordFile f(decl, at("tipos.tps").string());
    ASSERT_TRUE(f.create());
    ASSERT_TRUE(f.open());
    f.record().setReal(3, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(f.add());
    EXPECT_EQ(rf::errorCode(), rf::kInvalidValue);
    EXPECT_EQ(f.records(), 0);
}

TEST_F(NativeFile, StoredValueThatDoesNotFitFailsTheReadAndKeepsTheBuffer) {
    make(people(), "p.tps", {{1, "ANA", "a"}, {2, "BIA", "b"}, {3, "CAIO", "c"}});
    runSql(at("p.tps"), "UPDATE pes SET nome = 'NOME BEM MAIS LONGO QUE VINTE' WHERE id = 2");
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open()) << describe();
    ASSERT_TRUE(f.next());
    rf::Record before = f.record();
    EXPECT_FALSE(f.next());
    EXPECT_EQ(rf::errorCode(), rf::kInvalidValue);
    EXPECT_TRUE(f.record() == before);
    // The damaged row is passed over, and put() still acts on the last good one.
    ASSERT_TRUE(f.next()) << describe();
    EXPECT_EQ(f.record().integer("ID"), 3);
    fill(f, {2, "BIA", "b"});
    EXPECT_FALSE(f.get("KEYID"));
    EXPECT_EQ(rf::errorCode(), rf::kInvalidValue);
}

// The driver decodes rows on a fast path and hands every row it is not sure of to the Record
// setters (record_file_native.cpp). Both must read the same record and refuse the same values
// with the same error, in a table the driver made (STRICT, NOT NULL) and in one made by hand
// without either, where any kind of value and NULL can be stored.
class RowDecoding : public NativeFile {
  protected:
    void TearDown() override {
        rf::native::setFastRowDecoding(true);
        NativeFile::TearDown();
    }

    // What one read of the file's first record gave.
    struct Read {
        bool ok = false;
        int code = 0;
        std::string text;
        rf::Record record;
    };

    // The file "tipos.tps" with everyType()'s table and no rows; `strict` false remakes the
    // table without STRICT and NOT NULL (keeping the defaults).
    void makeTable(const rf::FileDecl& decl, bool strict) {
        rf::RecordFile f(decl, at("tipos.tps").string());
        ASSERT_TRUE(f.create()) << describe();
        if (!strict) {
            std::string sql = rf::native::createTableSql(decl, "tip");
            for (std::string_view cut : {" NOT NULL", " STRICT"}) {
                for (std::size_t pos; (pos = sql.find(cut)) != std::string::npos;) {
                    sql.erase(pos, cut.size());
                }
            }
            runSql(at("tipos.tps"), "DROP TABLE tip; " + sql);
        }
    }

    // Reads the file's records in physical order, with the fast path on or off; each read
    // starts from a buffer holding `before`.
    std::vector<Read> readAll(const rf::FileDecl& decl, bool fast, const rf::Record& before) {
        rf::native::setFastRowDecoding(fast);
        std::vector<Read> reads;
        rf::RecordFile f(decl, at("tipos.tps").string());
        EXPECT_TRUE(f.open()) << describe();
        for (int i = 0; i < 20; ++i) {
            f.record() = before;
            Read r{f.next(), rf::errorCode(), rf::driverErrorText(), f.record()};
            if (!r.ok && r.code == rf::kRecordNotAvailable) {
                break;
            }
            reads.push_back(std::move(r));
        }
        return reads;
    }
};

TEST_F(RowDecoding, FastAndGeneralPathsReadAndRefuseAlike) {
    const rf::FileDecl decl = everyType();
    const std::int64_t firstDay = *platform::calendar::dayNumber(1, 1, 1);
    const std::int64_t lastDay = *platform::calendar::dayNumber(9999, 12, 31);
    struct Case {
        const char* column;
        std::string value;  // an SQL expression
        bool fits;          // read back (true) or refused with kInvalidValue
        bool strictToo;     // a STRICT NOT NULL column can hold it
    };
    const std::vector<Case> cases = {
        // integers: the ends of each type's range, and one past them
        {"b", "255", true, true},
        {"b", "256", false, true},
        {"b", "-1", false, true},
        {"s", "-32768", true, true},
        {"s", "32768", false, true},
        {"l", "-2147483648", true, true},
        {"l", "2147483648", false, true},
        {"arr_3", "-2147483649", false, true},
        {"dt", std::to_string(lastDay), true, true},
        {"dt", std::to_string(lastDay + 1), false, true},
        {"dt", std::to_string(firstDay), true, true},
        {"dt", std::to_string(firstDay - 1), false, true},
        {"hr", "8640000", true, true},
        {"hr", "8640001", false, true},
        {"hr", "-1", false, true},
        // decimals, as units at the field's places: DECIMAL(9,2), (17,0), (5,5)
        {"d", "999999999", true, true},
        {"d", "-999999999", true, true},
        {"d", "1000000000", false, true},
        {"d", "-1000000000", false, true},
        {"big", "99999999999999999", true, true},
        {"big", "-100000000000000000", false, true},
        {"frac", "99999", true, true},
        {"frac", "100000", false, true},
        {"r", "-1e300", true, true},
        {"r", "7", true, true},
        // texts: length in cp1252 characters, accents, the rarer cp1252 characters, the rest
        {"nome", "'ABCDEFGHIJKL'", true, true},
        {"nome", "'ABCDEFGHIJKLM'", false, true},
        {"nome", "'  Ação'", true, true},
        {"nome", "'ÀÉÎÕÜçãõ áéí'", true, true},
        {"nome", "'ÀÉÎÕÜçãõ áéíó'", false, true},
        {"nome", "'a€‰Œb'", true, true},
        {"nome", "'nbsp' || char(160) || '¿ÿ'", true, true},
        {"nome", "'✓'", false, true},
        {"nome", "'a' || char(128)", false, true},
        {"nome", "CAST(x'41C3' AS TEXT)", false, true},
        {"nome", "CAST(x'C328' AS TEXT)", false, true},
        {"nome", "'a' || char(0) || 'b'", true, true},
        {"nome", "'trailing   '", true, true},
        // the last bytes of a text longer than eight, where the checks read the final eight
        {"nome", "'abcdefgh'", true, true},
        {"nome", "'abcdefghijé'", true, true},
        {"nome", "'abcdefgh€'", true, true},
        {"nome", "'abcdefghi' || char(0)", true, true},
        {"nome", "'abcdefghi' || CAST(x'C3' AS TEXT)", false, true},
        {"nome", "'abcdefghi' || CAST(x'C3C3' AS TEXT)", false, true},
        {"nome", "'abcdefghi' || CAST(x'BF' AS TEXT)", false, true},
        {"nome", "''", true, true},
        {"obs", "'abcde'", true, true},
        {"obs", "'abcdef'", false, true},
        {"obs", "'çãõéí'", true, true},
        {"obs", "'çãõéíó'", false, true},
        {"obs", "'a' || char(0) || 'b'", false, true},
        {"tag_2", "'xyz'", true, true},
        {"tag_2", "'wxyz'", false, true},
        // kinds a STRICT column refuses, and NULL
        {"b", "'abc'", false, false},
        {"l", "1.5", false, false},
        {"d", "x'00ff'", false, false},
        {"r", "'x'", false, false},
        {"nome", "12", true, false},  // stored as the text '12'
        {"b", "NULL", true, false},
        {"r", "NULL", true, false},
        {"d", "NULL", true, false},
        {"nome", "NULL", true, false},
        {"obs", "NULL", true, false},
    };
    rf::Record before(decl);
    ASSERT_TRUE(before.setText(7, "ANTES"));
    for (bool strict : {true, false}) {
        makeTable(decl, strict);
        for (const Case& c : cases) {
            if (strict && !c.strictToo) {
                continue;
            }
            const std::string what =
                std::string(strict ? "STRICT " : "loose ") + c.column + " = " + c.value;
            runSql(at("tipos.tps"),
                   std::string("DELETE FROM tip; INSERT INTO tip DEFAULT VALUES; ") +
                       "UPDATE tip SET " + c.column + " = " + c.value);
            const std::vector<Read> fast = readAll(decl, true, before);
            const std::vector<Read> general = readAll(decl, false, before);
            ASSERT_EQ(fast.size(), 1u) << what;
            ASSERT_EQ(general.size(), 1u) << what;
            EXPECT_EQ(fast[0].ok, c.fits) << what << ": " << fast[0].text;
            EXPECT_EQ(fast[0].ok, general[0].ok) << what;
            EXPECT_EQ(fast[0].code, general[0].code) << what;
            EXPECT_EQ(fast[0].text, general[0].text) << what;
            EXPECT_TRUE(fast[0].record == general[0].record) << what;
            // Decimals compare by value: their representation must match too.
            for (int field : {4, 5, 6}) {
                const Decimal a = fast[0].record.getDecimal(field);
                const Decimal b = general[0].record.getDecimal(field);
                EXPECT_EQ(a.units(), b.units()) << what << ", field " << field;
                EXPECT_EQ(a.scale(), b.scale()) << what << ", field " << field;
            }
            if (!c.fits) {
                EXPECT_EQ(fast[0].code, rf::kInvalidValue) << what;
                EXPECT_TRUE(fast[0].record == before) << what << ": the buffer changed";
            }
        }
    }
}

// Rows the fast path takes, rows it hands to the setters (NULL) and refused rows, one after
// the other, with buffers that carry null marks: the same records either way, and no marks
// left after a read (the native driver never marks what it reads).
TEST_F(RowDecoding, MixedRowsReadAlikeAndLeaveNoNullMarks) {
    const rf::FileDecl decl = everyType();
    makeTable(decl, false);
    runSql(at("tipos.tps"),
           "INSERT INTO tip (b, nome, obs, arr_2) VALUES (1, 'Peças', 'ok', 5);"
           "INSERT INTO tip (b, nome, obs) VALUES (2, NULL, 'nulo');"
           "INSERT INTO tip (b, nome, obs) VALUES (3, 'São Paulo', 'é');"
           "INSERT INTO tip (b, nome, obs) VALUES (4, 'longo demais aqui', 'x');"
           "INSERT INTO tip (b, nome, obs, tag_1) VALUES (5, 'Goiânia', '', 'abc');");
    rf::Record marked(decl);
    marked.setNull(2);
    marked.setNull(7);
    marked.setNull(11, 2);
    const std::vector<Read> fast = readAll(decl, true, marked);
    const std::vector<Read> general = readAll(decl, false, marked);
    ASSERT_EQ(fast.size(), 5u);
    ASSERT_EQ(general.size(), 5u);
    for (std::size_t i = 0; i < fast.size(); ++i) {
        EXPECT_EQ(fast[i].ok, i != 3) << "row " << i + 1;
        EXPECT_EQ(fast[i].ok, general[i].ok) << "row " << i + 1;
        EXPECT_EQ(fast[i].text, general[i].text) << "row " << i + 1;
        EXPECT_TRUE(fast[i].record == general[i].record) << "row " << i + 1;
        if (fast[i].ok) {
            EXPECT_FALSE(fast[i].record.isNull(2) || fast[i].record.isNull(7) ||
                         fast[i].record.isNull(11, 2))
                << "row " << i + 1;
            EXPECT_EQ(fast[i].record.integer("B"), static_cast<std::int64_t>(i + 1));
        }
    }
    EXPECT_EQ(fast[2].record.text("NOME"), "São Paulo   ");
    EXPECT_EQ(fast[0].record.integer("ARR", 1), 5);

    // Without marks in the buffer, row after row into the same buffer, as a scan reads.
    rf::native::setFastRowDecoding(true);
    rf::RecordFile f(decl, at("tipos.tps").string());
    ASSERT_TRUE(f.open()) << describe();
    std::vector<rf::Record> scanned;
    while (f.next() || rf::errorCode() == rf::kInvalidValue) {
        scanned.push_back(f.record());
    }
    ASSERT_EQ(scanned.size(), 5u);
    for (std::size_t i : {0u, 1u, 2u, 4u}) {
        EXPECT_TRUE(scanned[i] == general[i].record) << "row " << i + 1;
    }
    EXPECT_TRUE(scanned[3] == scanned[2]) << "a refused row keeps the buffer";
}

// --- orders and positions -------------------------------------------------------------------

TEST_F(NativeFile, PhysicalOrderIsTheOrderOfAdding) {
    make(people(), "p.tps", {{3, "C", "c"}, {1, "A", "a"}, {2, "B", "b"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.setOrder());
    EXPECT_EQ(readIds(f), (std::vector<int>{3, 1, 2}));
    ASSERT_TRUE(f.setOrder());
    EXPECT_EQ(readIds(f, false), (std::vector<int>{2, 1, 3}));
    // Changing direction continues from the record last read.
    ASSERT_TRUE(f.setOrder());
    ASSERT_TRUE(f.next());
    ASSERT_TRUE(f.next());
    ASSERT_TRUE(f.previous());
    EXPECT_EQ(f.record().integer("ID"), 3);
}

TEST_F(NativeFile, KeyOrdersAndPositions) {
    // Names repeat with different case and accents; ties go by physical order.
    make(people(), "p.tps",
         {{5, "joão", "j5"},
          {1, "MARIA", "m1"},
          {4, "JOÃO", "j4"},
          {2, "ana", "a2"},
          {3, "Ana", "a3"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    struct Case {
        const char* what;
        const char* key;
        std::function<void(rf::Record&)> position;  // null: setOrder(key)
        bool forward;
        std::vector<int> ids;
    };
    auto name = [](const char* n, int id) {
        return [=](rf::Record& r) {
            r.setText(r.field("NOME"), n);
            r.setInt(r.field("ID"), id);
        };
    };
    const std::vector<Case> cases = {
        {"unique key", "KEYID", nullptr, true, {1, 2, 3, 4, 5}},
        {"unique key backward", "KEYID", nullptr, false, {5, 4, 3, 2, 1}},
        {"case-insensitive key", "KEYNOME", nullptr, true, {2, 3, 4, 5, 1}},
        {"case-insensitive key backward", "KEYNOME", nullptr, false, {1, 5, 4, 3, 2}},
        {"position at an equal key", "KEYNOME", name("ANA", 3), true, {3, 4, 5, 1}},
        {"position between keys", "KEYNOME", name("B", 0), true, {4, 5, 1}},
        {"position folds accents", "KEYNOME", name("joÃo", 5), true, {5, 1}},
        {"position backward takes keys up to it", "KEYNOME", name("JOÃO", 4), false, {4, 3, 2}},
        {"position past the end", "KEYNOME", name("ZZ", 0), true, {}},
        {"position on a number",
         "KEYID",
         [](rf::Record& r) { r.setInt(r.field("ID"), 4); },
         true,
         {4, 5}},
    };
    for (const Case& c : cases) {
        if (c.position) {
            f.record().clear();
            c.position(f.record());
            ASSERT_TRUE(f.setPosition(c.key)) << c.what;
        } else {
            ASSERT_TRUE(f.setOrder(c.key)) << c.what;
        }
        EXPECT_EQ(readIds(f, c.forward), c.ids) << c.what;
    }
}

TEST_F(NativeFile, ReadingContinuesFromItsPositionAcrossWrites) {
    make(people(), "p.tps", {{1, "A", "a"}, {2, "B", "b"}, {3, "C", "c"}, {4, "D", "d"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.setOrder("KEYID"));
    std::vector<int> seen;
    while (f.next()) {
        int id = static_cast<int>(f.record().integer("ID"));
        seen.push_back(id);
        if (id == 2) {
            ASSERT_TRUE(f.erase()) << describe();  // erase the record just read
            fill(f, {10, "J", "j"});
            ASSERT_TRUE(f.add()) << describe();  // a record further on is seen
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 10}));
    EXPECT_EQ(f.records(), 4);
}

TEST_F(NativeFile, GetFindsByEveryComponentIgnoringCaseWhereDeclared) {
    make(people(), "p.tps", {{1, "AÇÃO", "x"}, {2, "ação", "y"}, {3, "Acao", "z"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    struct Case {
        std::string name;
        int id;
        bool found;
    };
    const std::vector<Case> cases = {
        {"ação", 1, true}, {"AçãO", 2, true}, {"ACAO", 3, true}, {"ação", 3, false}};
    for (const Case& c : cases) {
        f.record().clear();
        f.record().setText(f.record().field("NOME"), c.name);
        f.record().setInt(f.record().field("ID"), c.id);
        EXPECT_EQ(f.get("KEYNOME"), c.found) << c.name << " " << c.id;
        if (c.found) {
            EXPECT_EQ(f.record().integer("ID"), c.id);
        } else {
            EXPECT_EQ(rf::errorCode(), rf::kRecordNotFound);
        }
    }
    // A case-sensitive key does not fold: NASC is a number, ID is exact.
    f.record().clear();
    f.record().setInt(0, 4);
    EXPECT_FALSE(f.get("KEYID"));
    EXPECT_EQ(rf::errorCode(), rf::kRecordNotFound);
    // get() sets the current record without moving the reading position.
    ASSERT_TRUE(f.setOrder("KEYID"));
    ASSERT_TRUE(f.next());
    f.record().setInt(0, 3);
    ASSERT_TRUE(f.get("KEYID"));
    ASSERT_TRUE(f.record().setText(f.record().field("APELIDO"), "novo"));
    ASSERT_TRUE(f.put()) << describe();
    ASSERT_TRUE(f.next());
    EXPECT_EQ(f.record().integer("ID"), 2);
    f.record().setInt(0, 3);
    ASSERT_TRUE(f.get("KEYID"));
    EXPECT_EQ(f.record().text("APELIDO"), "novo");
}

TEST_F(NativeFile, UniqueKeysRefuseDuplicatesOnAddAndPut) {
    make(people(), "p.tps", {{1, "A", "a"}, {2, "B", "b"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    struct Case {
        const char* what;
        Person person;
    };
    const std::vector<Case> adds = {{"same id", {1, "X", "x"}},
                                    {"nickname differing only in case", {3, "X", "A"}}};
    for (const Case& c : adds) {
        fill(f, c.person);
        EXPECT_FALSE(f.add()) << c.what;
        EXPECT_EQ(rf::errorCode(), rf::kDuplicateKey) << c.what;
    }
    ASSERT_TRUE(f.setOrder("KEYID"));
    ASSERT_TRUE(f.next());
    f.record().setInt(0, 2);
    EXPECT_FALSE(f.put());
    EXPECT_EQ(rf::errorCode(), rf::kDuplicateKey);
    EXPECT_EQ(f.records(), 2);
}

TEST_F(NativeFile, BlankEntriesAreLeftOutOfTheirKey) {
    // KEYAPELIDO is unique and leaves blank nicknames out.
    make(people(), "p.tps", {{1, "A", ""}, {2, "B", "b"}, {3, "C", ""}, {4, "D", "   "}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.records(), 4);  // the blank ones did not collide
    ASSERT_TRUE(f.setOrder("KEYAPELIDO"));
    EXPECT_EQ(readIds(f), (std::vector<int>{2}));
    fill(f, {0, "", ""});
    EXPECT_FALSE(f.get("KEYAPELIDO"));
    EXPECT_EQ(rf::errorCode(), rf::kRecordNotFound);
    // A key that keeps blank entries orders them first.
    ASSERT_TRUE(f.setOrder("KEYNASC"));
    EXPECT_EQ(readIds(f), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(NativeFile, PutAndEraseActOnTheCurrentRecord) {
    make(people(), "p.tps", {{1, "A", "a"}, {2, "B", "b"}, {3, "C", "c"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    EXPECT_FALSE(f.put());
    EXPECT_EQ(rf::errorCode(), rf::kNoCurrentRecord);
    EXPECT_FALSE(f.erase());
    EXPECT_EQ(rf::errorCode(), rf::kNoCurrentRecord);
    ASSERT_TRUE(f.next());
    ASSERT_TRUE(f.record().setText(1, "ALTERADO"));
    ASSERT_TRUE(f.put()) << describe();
    ASSERT_TRUE(f.next());
    ASSERT_TRUE(f.erase()) << describe();
    EXPECT_FALSE(f.erase());
    EXPECT_EQ(rf::errorCode(), rf::kNoCurrentRecord);
    fill(f, {9, "NOVO", "n"});
    ASSERT_TRUE(f.add());
    ASSERT_TRUE(f.record().setText(1, "NOVO DE NOVO"));
    ASSERT_TRUE(f.put()) << describe();  // add() made the new record current
    f.close();
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.setOrder());
    std::vector<std::string> names;
    while (f.next()) {
        names.push_back(platform::text::clip(f.record().text("NOME")));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ALTERADO", "C", "NOVO DE NOVO"}));
}

// --- files, tables, owners ------------------------------------------------------------------

TEST_F(NativeFile, MultiTableFileKeepsTablesApart) {
    rf::FileDecl ope = people();
    ope.prefix = "OPE";
    rf::FileDecl log = people();
    log.prefix = "LOG";
    fs::path file = at("x.tps");
    rf::RecordFile fo(ope, file.string() + "\\!ope");
    rf::RecordFile fl(log, file.string() + "/!LOG");
    ASSERT_TRUE(fo.create()) << describe();
    ASSERT_TRUE(fl.create()) << describe();
    ASSERT_TRUE(fo.open());
    ASSERT_TRUE(fl.open());
    fill(fo, {1, "OPERADOR", "o"});
    ASSERT_TRUE(fo.add());
    for (int i = 1; i <= 2; ++i) {
        fill(fl, {i, "LOG", std::to_string(i)});
        ASSERT_TRUE(fl.add());
    }
    EXPECT_EQ(fo.records(), 1);
    EXPECT_EQ(fl.records(), 2);
    fl.close();
    EXPECT_EQ(rf::nativeTables(file.string()), (std::vector<std::string>{"log", "ope"}));
    // Creating one table again empties it and leaves the other alone.
    ASSERT_TRUE(fl.create());
    ASSERT_TRUE(fl.open());
    EXPECT_EQ(fl.records(), 0);
    EXPECT_EQ(fo.records(), 1);
    // Without "!" the table is the prefix's.
    rf::RecordFile byPrefix(ope, file.string());
    ASSERT_TRUE(byPrefix.open()) << describe();
    EXPECT_EQ(byPrefix.records(), 1);
    rf::RecordFile missing(ope, file.string() + "\\!nada");
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(rf::errorCode(), rf::kFileNotFound);
}

TEST_F(NativeFile, ASingleTableIsFoundWhateverItsName) {
    rf::FileDecl decl = people();
    make(decl, "one.tps\\!antiga", {{1, "A", "a"}});
    rf::FileDecl other = people();
    other.prefix = "OUTRO";
    rf::RecordFile f(other, at("one.tps").string());
    ASSERT_TRUE(f.open()) << describe();
    EXPECT_EQ(f.records(), 1);
}

TEST_F(NativeFile, NamesUseBackslashesAndAnyLetterCase) {
    fs::create_directories(at("Dados"));
    make(people(), "Dados/Pessoas.TPS", {{1, "A", "a"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, (dir_.string() + "\\DADOS\\pessoas.tps"));
    ASSERT_TRUE(f.open()) << describe();
    EXPECT_EQ(f.records(), 1);
}

TEST_F(NativeFile, NamesSQLiteReadsSpeciallyAreOrdinaryFiles) {
    fs::path before = fs::current_path();
    fs::current_path(dir_);
    rf::FileDecl decl = people();
    for (const char* name : {":memory:", "file:x.tps"}) {
        rf::RecordFile f(decl, name);
        EXPECT_TRUE(f.create()) << name << ": " << describe();
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    }
    for (const char* name : {"", "\\!pes"}) {
        rf::RecordFile f(decl, name);
        EXPECT_FALSE(f.create()) << name;
        EXPECT_EQ(rf::errorCode(), rf::kFileNotFound) << name;
        EXPECT_FALSE(f.open()) << name;
        EXPECT_EQ(rf::errorCode(), rf::kFileNotFound) << name;
    }
    fs::current_path(before);
}

TEST_F(NativeFile, OwnerPasswordGuardsTheFileWithoutBeingStored) {
    const std::string password = "Segredo-Do-Dono-123";
    make(people(), "dono.tps", {{1, "A", "a"}}, password);
    rf::FileDecl decl = people();
    struct Case {
        std::string owner;
        int code;
    };
    for (const Case& c : std::vector<Case>{
             {password, 0}, {"segredo-do-dono-123", rf::kAccessDenied}, {"", rf::kAccessDenied}}) {
        rf::RecordFile f(decl, at("dono.tps").string());
        f.setOwner(c.owner);
        EXPECT_EQ(rf::storedDeclaration(f).has_value(), c.code == 0) << c.owner;
        EXPECT_EQ(f.open(), c.code == 0) << c.owner;
        EXPECT_EQ(rf::errorCode(), c.code) << c.owner;
        EXPECT_EQ(rf::nativeTables(at("dono.tps").string(), c.owner).has_value(), c.code == 0);
    }
    // Adding a table to a protected file takes the owner too.
    rf::RecordFile more(decl, at("dono.tps").string() + "\\!mais");
    EXPECT_FALSE(more.create());
    EXPECT_EQ(rf::errorCode(), rf::kAccessDenied);
    std::string bytes = fileBytes(at("dono.tps"));
    EXPECT_EQ(bytes.find(password), std::string::npos);
    EXPECT_NE(querySql(at("dono.tps"), "SELECT value FROM tavolen_file WHERE key = 'owner'")
                  .rfind("pbkdf2-sha256$", 0),
              std::string::npos);
    // A file made without an owner opens whatever owner is given.
    make(people(), "livre.tps", {});
    rf::RecordFile free(decl, at("livre.tps").string());
    free.setOwner("qualquer");
    EXPECT_TRUE(free.open()) << describe();
}

TEST_F(NativeFile, OpenAndCreateReportWhatIsWrong) {
    make(people(), "p.tps", {{1, "A", "a"}});
    writeBytes(at("lixo.tps"), std::string(5000, '\x5a'));
    std::string good = fileBytes(at("p.tps"));
    writeBytes(at("cortado.tps"), good.substr(0, 2000));
    {
        sqlite3* db = nullptr;
        sqlite3_open(at("alheio.db").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE pes (id INTEGER); INSERT INTO pes VALUES (1)", nullptr,
                     nullptr, nullptr);
        sqlite3_close(db);
    }
    fs::create_directories(at("pasta.tps"));
    rf::FileDecl decl = people();
    rf::FileDecl otherFields = people();
    otherFields.fields.push_back(rf::Long("NOVO"));
    rf::FileDecl bad = people();
    bad.keys[0].components = {"NADA"};
    struct Case {
        const char* what;
        const rf::FileDecl* decl;
        std::string name;
        bool create;
        int code;
    };
    const std::vector<Case> cases = {
        {"missing file", &decl, "nada.tps", false, rf::kFileNotFound},
        {"missing folder on open", &decl, "nada/p.tps", false, rf::kFileNotFound},
        {"missing folder on create", &decl, "nada/p.tps", true, rf::kPathNotFound},
        {"missing table", &decl, "p.tps\\!outra", false, rf::kFileNotFound},
        {"random bytes", &decl, "lixo.tps", false, rf::kInvalidDataFile},
        {"random bytes on create", &decl, "lixo.tps", true, rf::kInvalidDataFile},
        {"another program's database", &decl, "alheio.db", false, rf::kInvalidDataFile},
        {"another program's database on create", &decl, "alheio.db", true, rf::kInvalidDataFile},
        {"a folder", &decl, "pasta.tps", false, rf::kAccessDenied},
        {"a folder on create", &decl, "pasta.tps", true, rf::kAccessDenied},
        {"fields differ", &otherFields, "p.tps", false, rf::kInvalidRecordDeclaration},
        {"unsound declaration", &bad, "p.tps", false, rf::kInvalidRecordDeclaration},
    };
    for (const Case& c : cases) {
        rf::RecordFile f(*c.decl, at(c.name).string());
        EXPECT_FALSE(c.create ? f.create() : f.open()) << c.what;
        EXPECT_EQ(rf::errorCode(), c.code) << c.what << ": " << describe();
        EXPECT_FALSE(f.isOpen());
    }
    // A truncated file fails when its missing pages are needed, never crashes.
    rf::RecordFile cut(decl, at("cortado.tps").string());
    if (cut.open()) {
        cut.setOrder("KEYNOME");
        EXPECT_FALSE(cut.next() && cut.next());
    }
    EXPECT_NE(rf::errorCode(), 0);
    EXPECT_EQ(fileBytes(at("lixo.tps")), std::string(5000, '\x5a'));
    EXPECT_EQ(querySql(at("alheio.db"), "SELECT count(*) FROM sqlite_master"), "1");
    EXPECT_FALSE(fs::exists(at("nada")));
}

TEST_F(NativeFile, OpenStateErrorsComeFromTheRecordFile) {
    make(people(), "p.tps", {});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    EXPECT_FALSE(f.next());
    EXPECT_EQ(rf::errorCode(), rf::kFileNotOpen);
    ASSERT_TRUE(f.open());
    EXPECT_FALSE(f.open());
    EXPECT_EQ(rf::errorCode(), rf::kFileAlreadyOpen);
    EXPECT_TRUE(f.isOpen());
    EXPECT_FALSE(f.create());
    EXPECT_EQ(rf::errorCode(), rf::kFileAlreadyOpen);
}

TEST_F(NativeFile, OtherSQLiteFailuresCarrySQLitesCodeAndText) {
    make(people(), "p.tps", {});
    runSql(at("p.tps"),
           "CREATE TRIGGER recusa BEFORE INSERT ON pes BEGIN SELECT RAISE(ABORT, 'recusado'); END");
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    fill(f, {1, "A", "a"});
    EXPECT_FALSE(f.add());
    EXPECT_EQ(rf::errorCode(), rf::kFileSystemError);
    EXPECT_EQ(rf::driverErrorCode(), std::to_string(SQLITE_CONSTRAINT_TRIGGER));
    EXPECT_EQ(rf::driverErrorText(), "recusado");
}

TEST_F(NativeFile, ReadOnlyAccessRefusesWrites) {
    make(people(), "p.tps", {{1, "A", "a"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open(rf::kReadOnly | rf::kDenyNone)) << describe();
    ASSERT_TRUE(f.next());
    fill(f, {2, "B", "b"});
    EXPECT_FALSE(f.add());
    EXPECT_EQ(rf::errorCode(), rf::kAccessDenied);
    EXPECT_EQ(f.records(), 1);
}

TEST_F(NativeFile, NewFilesAreReadableByTheirOwnerAndGroupOnly) {
    const mode_t umaskBefore = ::umask(022);
    make(people(), "livre.tps", {{1, "A", "a"}});
    make(people(), "dono.tps", {{1, "A", "a"}}, "senha do dono");
    EXPECT_EQ(modeOf(at("livre.tps")), 0640u);
    EXPECT_EQ(modeOf(at("dono.tps")), 0600u);
    {
        // The journals SQLite makes while the file is written take the file's mode.
        rf::FileDecl decl = people();
        rf::RecordFile f(decl, at("dono.tps").string());
        f.setOwner("senha do dono");
        ASSERT_TRUE(f.open()) << describe();
        fill(f, {2, "B", "b"});
        ASSERT_TRUE(f.add()) << describe();
        ASSERT_TRUE(fs::exists(at("dono.tps-wal")));
        EXPECT_EQ(modeOf(at("dono.tps-wal")), 0600u);
        EXPECT_EQ(modeOf(at("dono.tps-shm")), 0600u);
    }
    // A table added to an existing file leaves the file's mode as its owner set it.
    fs::permissions(at("livre.tps"), fs::perms(0660));
    rf::FileDecl decl = people();
    rf::RecordFile more(decl, at("livre.tps").string() + "\\!mais");
    EXPECT_TRUE(more.create()) << describe();
    EXPECT_EQ(modeOf(at("livre.tps")), 0660u);
    ::umask(umaskBefore);
}

// A data folder the program may not write (a read-only share, a copy on a read-only medium):
// its files open, read and count as usual, whatever mode the open asks for, a write fails with
// 5, and nothing is made beside them. A WAL file cannot be read that way without care: SQLite
// needs a shared-memory file it cannot make there.
TEST_F(NativeFile, FilesInAReadOnlyFolderAreReadReadOnly) {
    make(people(), "wal.tps", {{1, "A", "a"}, {2, "B", "b"}});
    make(people(), "delete.tps", {{1, "A", "a"}, {2, "B", "b"}});
    runSql(at("delete.tps"), "PRAGMA journal_mode = DELETE");
    for (const char* name : {"wal.tps", "delete.tps"}) {
        fs::permissions(at(name), fs::perms(0444));
    }
    const std::vector<std::string> before = listing(dir_);
    const std::string walBytes = fileBytes(at("wal.tps"));
    fs::permissions(dir_, fs::perms(0555));
    pid_t child = spawn([&]() -> int {
        if (!becomeUnprivileged()) {
            return 90;
        }
        if (::access(dir_.c_str(), R_OK | X_OK) != 0) {
            return 89;
        }
        for (const char* name : {"wal.tps", "delete.tps"}) {
            for (int mode : {rf::kShared, rf::kReadOnly | rf::kDenyNone}) {
                rf::FileDecl decl = people();
                rf::RecordFile f(decl, at(name).string());
                if (!f.open(mode)) {
                    return 10 + rf::errorCode() % 80;
                }
                if (readIds(f) != std::vector<int>{1, 2} || f.records() != 2) {
                    return 91;
                }
                fill(f, {3, "C", "c"});
                if (f.add() || rf::errorCode() != rf::kAccessDenied) {
                    return 92;
                }
                f.close();
                if (!rf::storedDeclaration(f) || !rf::nativeTables(at(name).string()) ||
                    !rf::native::structureProblems(at(name).string(), true).empty()) {
                    return 93;
                }
            }
        }
        return 0;
    });
    int status = waitFor(child);
    fs::permissions(dir_, fs::perms(0700));
    if (status == 89) {
        GTEST_SKIP() << "the temporary folder is out of an unprivileged account's reach";
    }
    EXPECT_EQ(status, 0) << "90: cannot drop root; 91: records; 92: the write; 93: whole-file "
                            "functions; 10 + code: the open";
    EXPECT_EQ(listing(dir_), before);
    EXPECT_EQ(fileBytes(at("wal.tps")), walBytes);
    EXPECT_EQ(querySql(at("delete.tps"), "PRAGMA journal_mode"), "delete");
}

// --- the table against its declaration ------------------------------------------------------

// Partners as a legacy file holds them: text columns that no key uses, as in the file whose
// dropped column once read as its own name.
rf::FileDecl partners() {
    rf::FileDecl decl;
    decl.prefix = "SOC";
    decl.fields = {rf::Long("ID"), rf::Str("NOME", 40), rf::Str("NACIONA", 20),
                   rf::Dec("QUOTAS", 8, 2)};
    decl.keys = {{"KEYID", {"ID"}, true, true, false, false}};
    return decl;
}

// A table changed by hand or by damage so that it no longer holds what its stored declaration
// says is refused with 47 naming the column by every open, key rebuild and upgrade, which
// leave the file exactly as it was: read as declared, a missing column would come back as
// blanks or as its own name, and an upgrade would drop an undeclared column with its data.
TEST_F(NativeFile, ATableThatDisagreesWithItsDeclarationIsRefusedNamingTheColumn) {
    struct Case {
        const char* what;
        std::string sql;     // what was done to the file
        std::string column;  // the column the refusal names
    };
    const std::vector<Case> cases = {
        {"a text column dropped", "ALTER TABLE soc DROP COLUMN naciona", "naciona"},
        {"a column renamed", "ALTER TABLE soc RENAME COLUMN nome TO nome_novo", "nome"},
        {"a column of another kind",
         "CREATE TABLE outra (id INTEGER NOT NULL DEFAULT 0, nome TEXT NOT NULL DEFAULT '', "
         "naciona TEXT NOT NULL DEFAULT '', quotas TEXT NOT NULL DEFAULT '') STRICT; "
         "INSERT INTO outra SELECT id, nome, naciona, quotas FROM soc; DROP TABLE soc; "
         "ALTER TABLE outra RENAME TO soc",
         "quotas"},
        {"a column the declaration lacks", "ALTER TABLE soc ADD COLUMN obs TEXT DEFAULT 'x'",
         "obs"},
        {"a field missing from the stored declaration",
         "UPDATE tavolen_tables SET declaration = "
         "replace(declaration, 'field' || char(9) || 'NACIONA' || char(9) || 'STRING' || char(9) "
         "|| '20' || char(9) || '0' || char(9) || '1' || char(9) || char(10), '')",
         "naciona"},
    };
    rf::FileDecl decl = partners();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = at("soc.tps");
        removeFiles(file);
        {
            rf::RecordFile f(decl, file.string());
            ASSERT_TRUE(f.create()) << describe();
            ASSERT_TRUE(f.open()) << describe();
            for (int id : {1, 2}) {
                f.record().clear();
                f.record().setInt(0, id);
                f.record().setText(1, "Sócio " + std::to_string(id));
                f.record().setText(2, "brasileira");
                ASSERT_TRUE(f.add()) << describe();
            }
        }
        runSql(file, c.sql);
        const std::string bytes = fileBytes(file);
        const std::vector<std::string> files = listing(dir_, false);
        auto expectRefused = [&](bool done, const char* by, bool namesColumn = true) {
            EXPECT_FALSE(done) << by;
            EXPECT_EQ(rf::errorCode(), rf::kInvalidRecordDeclaration) << by << ": " << describe();
            if (namesColumn) {
                EXPECT_NE(rf::driverErrorText().find("column " + c.column + " of soc"),
                          std::string::npos)
                    << by << ": " << describe();
            }
        };

        // As the application opens it, with the program's declaration.
        rf::RecordFile f(decl, file.string());
        const bool storedLacksAField = c.column == "naciona" && c.sql.starts_with("UPDATE");
        expectRefused(f.open(), "open", !storedLacksAField);
        expectRefused(rf::upgradeNativeTable(f), "upgrade");
        expectRefused(f.rebuildKeys(), "key rebuild", !storedLacksAField);
        // As the support tools open it, with the declaration stored in the file.
        std::optional<rf::FileDecl> stored = rf::storedDeclaration(f);
        ASSERT_TRUE(stored) << describe();
        rf::RecordFile asStored(*stored, file.string());
        expectRefused(asStored.open(rf::kReadOnly | rf::kDenyNone), "open as stored");

        EXPECT_EQ(fileBytes(file), bytes);
        EXPECT_EQ(listing(dir_, false), files);  // no copy kept or left
    }
}

// A table whose stored declaration is lost (its row removed, or the page of declarations
// overwritten by another page) is damage, reported 36 and never 2: on 2 the guarded open
// creates the table, which would put an empty table in place of the records.
TEST_F(NativeFile, ATableWhoseDeclarationIsLostIsDamageNotAMissingTable) {
    std::vector<Person> rows;
    for (int i = 1; i <= 400; ++i) {
        rows.push_back({i, "NOME " + std::to_string(i), "n" + std::to_string(i)});
    }
    make(people(), "sound.tps", rows);
    const fs::path sound = at("sound.tps");
    const std::size_t pageSize = std::stoul(querySql(sound, "PRAGMA page_size"));
    const std::size_t declarations = std::stoul(
        querySql(sound, "SELECT rootpage FROM sqlite_master WHERE name = 'tavolen_tables'"));
    const LeafPage leaf = firstLeafPage(sound, "pes");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<Case> cases = {
        {"its row removed",
         [](const fs::path& f) { runSql(f, "DELETE FROM tavolen_tables WHERE name = 'pes'"); }},
        {"a page of records over the page of declarations",
         [&](const fs::path& f) {
             std::string bytes = fileBytes(f);
             bytes.replace((declarations - 1) * pageSize, pageSize,
                           bytes.substr(leaf.offset, pageSize));
             writeBytes(f, bytes);
         }},
    };
    rf::FileDecl decl = people();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = at("p.tps");
        removeFiles(file);
        fs::copy_file(sound, file);
        c.damage(file);
        const std::string bytes = fileBytes(file);
        rf::RecordFile f(decl, file.string());
        EXPECT_FALSE(f.open());
        EXPECT_EQ(rf::errorCode(), rf::kInvalidDataFile) << describe();
        EXPECT_FALSE(rf::storedDeclaration(f));
        EXPECT_EQ(rf::errorCode(), rf::kInvalidDataFile) << describe();
        EXPECT_EQ(fileBytes(file), bytes);
    }
}

// --- keys: damage and rebuild ---------------------------------------------------------------

TEST_F(NativeFile, KeysStoredWrongAreReportedAndRebuilt) {
    struct Case {
        const char* what;
        std::string sql;
        int code;
    };
    const std::vector<Case> cases = {
        {"dropped index", "DROP INDEX pes_keynome", rf::kKeyMustBeRebuilt},
        {"index made differently", "DROP INDEX pes_keyid; CREATE INDEX pes_keyid ON pes (id DESC)",
         rf::kInvalidKeyLength},
        {"uniqueness lost",
         "DROP INDEX pes_keyapelido; CREATE INDEX pes_keyapelido ON pes (apelido)",
         rf::kInvalidKeyLength},
    };
    rf::FileDecl decl = people();
    for (const Case& c : cases) {
        make(decl, "p.tps", {{2, "B", "b"}, {1, "A", "a"}});
        runSql(at("p.tps"), c.sql);
        rf::RecordFile f(decl, at("p.tps").string());
        EXPECT_FALSE(f.open()) << c.what;
        EXPECT_EQ(rf::errorCode(), c.code) << c.what;
        ASSERT_TRUE(f.rebuildKeys()) << c.what << ": " << describe();
        EXPECT_FALSE(f.isOpen());
        ASSERT_TRUE(f.open()) << c.what << ": " << describe();
        ASSERT_TRUE(f.setOrder("KEYNOME"));
        EXPECT_EQ(readIds(f), (std::vector<int>{1, 2})) << c.what;
        fill(f, {3, "C", "A"});
        EXPECT_FALSE(f.add()) << c.what;  // the unique nickname key is back
        EXPECT_EQ(rf::errorCode(), rf::kDuplicateKey);
    }
}

TEST_F(NativeFile, DamagedIndexPagesAskForARebuildThatRepairsThem) {
    std::vector<Person> rows;
    for (int i = 1; i <= 400; ++i) {
        rows.push_back({i, "NOME " + std::to_string(1000 - i), "n" + std::to_string(i)});
    }
    make(people(), "p.tps", rows);
    fs::path file = at("p.tps");
    int pageSize = std::stoi(querySql(file, "PRAGMA page_size"));
    int root =
        std::stoi(querySql(file, "SELECT rootpage FROM sqlite_master WHERE name = 'pes_keynome'"));
    std::string bytes = fileBytes(file);
    for (int i = 0; i < pageSize; ++i) {
        bytes[static_cast<std::size_t>((root - 1) * pageSize + i)] = static_cast<char>(i * 7);
    }
    writeBytes(file, bytes);
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, file.string());
    ASSERT_TRUE(f.open()) << describe();
    ASSERT_TRUE(f.setOrder("KEYNOME"));
    EXPECT_FALSE(f.next());
    EXPECT_EQ(rf::errorCode(), rf::kKeyMustBeRebuilt) << describe();
    ASSERT_TRUE(f.rebuildKeys()) << describe();
    ASSERT_TRUE(f.setOrder("KEYNOME"));
    std::vector<int> ids = readIds(f);
    ASSERT_EQ(ids.size(), 400u);
    EXPECT_EQ(ids.front(), 400);
    EXPECT_EQ(querySql(file, "PRAGMA integrity_check"), "ok");
}

// The structure check the tools run before they trust a file: damage a plain read does not
// notice (a leaf page that lost records, a truncated file) is found, and the file is not
// changed by looking.
TEST_F(NativeFile, TheStructureCheckFindsDamageAReadDoesNotNotice) {
    std::vector<Person> rows;
    for (int i = 1; i <= 400; ++i) {
        rows.push_back({i, "NOME " + std::to_string(i), "n" + std::to_string(i)});
    }
    make(people(), "p.tps", rows);
    const std::string sound = fileBytes(at("p.tps"));
    const LeafPage leaf = firstLeafPage(at("p.tps"), "pes");
    ASSERT_GT(leaf.cells, 2);
    std::string fewer = sound;
    fewer[leaf.offset + 4] = static_cast<char>(leaf.cells / 2);  // its cell count, low byte
    writeBytes(at("cut.tps"), sound.substr(0, sound.size() - 3 * 4096));
    writeBytes(at("fewer.tps"), fewer);
    writeBytes(at("text.tps"), "not a database at all, but long enough to look like one");
    struct Case {
        std::string name;
        bool sound;
    };
    for (const Case& c : std::vector<Case>{{"p.tps", true},
                                           {"fewer.tps", false},
                                           {"cut.tps", false},
                                           {"text.tps", false},
                                           {"missing.tps", false}}) {
        for (bool quick : {true, false}) {
            SCOPED_TRACE(c.name + (quick ? " quick" : " full"));
            const std::string bytes = fs::exists(at(c.name)) ? fileBytes(at(c.name)) : "";
            std::vector<std::string> problems =
                rf::native::structureProblems(at(c.name).string(), quick);
            EXPECT_EQ(problems.empty(), c.sound) << (problems.empty() ? "" : problems[0]);
            EXPECT_EQ(fs::exists(at(c.name)) ? fileBytes(at(c.name)) : "", bytes);
        }
    }
    // What the check saw: the read meets the changed page and fails on its page check.
    rf::FileDecl decl = people();
    {
        rf::RecordFile f(decl, at("fewer.tps").string());
        ASSERT_TRUE(f.open(rf::kReadOnly | rf::kDenyNone)) << describe();
        EXPECT_EQ(f.records(), 400);
        ASSERT_TRUE(f.setOrder());
        while (f.next()) {
        }
        EXPECT_EQ(rf::errorCode(), rf::kInvalidDataFile) << describe();
    }
    // In a file made without page checks (as files were before them) the leaf's lost records
    // read as no error at all: only the structure check sees them.
    rf::native::setPageChecksForNewFiles(false);
    make(people(), "old.tps", rows);
    rf::native::setPageChecksForNewFiles(true);
    const LeafPage oldLeaf = firstLeafPage(at("old.tps"), "pes");
    std::string oldFewer = fileBytes(at("old.tps"));
    oldFewer[oldLeaf.offset + 4] = static_cast<char>(oldLeaf.cells / 2);
    writeBytes(at("old.tps"), oldFewer);
    EXPECT_FALSE(rf::native::structureProblems(at("old.tps").string(), true).empty());
    rf::RecordFile f(decl, at("old.tps").string());
    ASSERT_TRUE(f.open(rf::kReadOnly | rf::kDenyNone)) << describe();
    EXPECT_EQ(f.records(), 400);
    EXPECT_EQ(readIds(f).size(),
              400u - static_cast<std::size_t>(oldLeaf.cells - oldLeaf.cells / 2));
}

TEST_F(NativeFile, DamagedDataIsNotMistakenForADamagedKey) {
    std::vector<Person> rows;
    for (int i = 1; i <= 400; ++i) {
        rows.push_back({i, "NOME " + std::to_string(i), "n" + std::to_string(i)});
    }
    make(people(), "p.tps", rows);
    fs::path file = at("p.tps");
    int pageSize = std::stoi(querySql(file, "PRAGMA page_size"));
    int root = std::stoi(querySql(file, "SELECT rootpage FROM sqlite_master WHERE name = 'pes'"));
    std::string bytes = fileBytes(file);
    for (int i = 0; i < pageSize; ++i) {
        bytes[static_cast<std::size_t>((root - 1) * pageSize + i)] = static_cast<char>(0xff - i);
    }
    writeBytes(file, bytes);
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, file.string());
    ASSERT_TRUE(f.open()) << describe();
    EXPECT_FALSE(f.next());
    EXPECT_EQ(rf::errorCode(), rf::kInvalidDataFile) << describe();
    EXPECT_FALSE(f.rebuildKeys());
    EXPECT_EQ(rf::errorCode(), rf::kInvalidDataFile) << describe();
    f.close();
    EXPECT_EQ(fileBytes(file), bytes);  // the failed rebuild changed nothing
}

// --- locking, transactions, processes -------------------------------------------------------

TEST_F(NativeFile, TransactionsCommitAndRollBack) {
    make(people(), "p.tps", {});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    rf::Transaction t;
    ASSERT_TRUE(t.begin(1, {&f})) << describe();
    fill(f, {1, "A", "a"});
    ASSERT_TRUE(f.add());
    ASSERT_TRUE(t.rollback());
    EXPECT_EQ(f.records(), 0);
    ASSERT_TRUE(t.begin(1, {&f}));
    ASSERT_TRUE(f.add());
    ASSERT_TRUE(t.commit()) << describe();
    EXPECT_FALSE(t.commit());
    EXPECT_EQ(rf::errorCode(), rf::kNoTransaction);
    f.close();
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.records(), 1);
    EXPECT_FALSE(f.driver().commitTransaction());
    EXPECT_EQ(rf::errorCode(), rf::kNoTransaction);
}

TEST_F(NativeFile, ReadingAndWritingBackInsideATransaction) {
    make(people(), "p.tps", {{1, "A", "a"}, {2, "B", "b"}, {3, "C", "c"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open());
    for (bool commit : {false, true}) {
        rf::Transaction t;
        ASSERT_TRUE(t.begin(1, {&f})) << describe();
        f.record().clear();
        f.record().setInt(0, 2);
        ASSERT_TRUE(f.setPosition("KEYID"));
        int written = 0;
        while (f.next()) {
            ASSERT_TRUE(f.record().setText(f.record().field("NOME"), "NOVO")) << describe();
            ASSERT_TRUE(f.put()) << describe();
            ++written;
        }
        EXPECT_EQ(written, 2);
        ASSERT_TRUE(commit ? t.commit() : t.rollback()) << describe();
        ASSERT_TRUE(f.setOrder("KEYID"));
        std::vector<std::string> names;
        while (f.next()) {
            names.push_back(platform::text::clip(f.record().text("NOME")));
        }
        std::vector<std::string> expected = {"A", "B", "C"};
        if (commit) {
            expected = {"A", "NOVO", "NOVO"};
        }
        EXPECT_EQ(names, expected);
    }
}

TEST_F(NativeFile, RecoverSetsHowLongOperationsWaitForALock) {
    make(people(), "p.tps", {});
    rf::FileDecl decl = people();
    Signal holding;
    // The child holds the write lock for 2.5 s.
    pid_t child = spawn([&] {
        rf::RecordFile f(decl, at("p.tps").string());
        rf::Transaction t;
        if (!f.open() || !t.begin(1, {&f})) {
            return 1;
        }
        fill(f, {1, "A", "a"});
        if (!f.add()) {
            return 2;
        }
        holding.raise();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return t.commit() ? 0 : 3;
    });
    ASSERT_TRUE(holding.wait());
    rf::RecordFile f(decl, at("p.tps").string());
    EXPECT_EQ(f.send("Recover=1"), "ok");
    EXPECT_EQ(f.send("Recover=x"), "");
    EXPECT_EQ(f.send("Compress"), "");
    ASSERT_TRUE(f.open()) << describe();  // readers are not kept out
    fill(f, {2, "B", "b"});
    EXPECT_FALSE(f.add());
    EXPECT_EQ(rf::errorCode(), rf::kFileLocked);
    rf::Transaction t;
    EXPECT_FALSE(t.begin(0, {&f}));
    EXPECT_EQ(rf::errorCode(), rf::kFileLocked);
    f.send("Recover=10");
    EXPECT_TRUE(f.add()) << describe();
    EXPECT_EQ(waitFor(child), 0);
    EXPECT_EQ(f.records(), 2);
}

// A mark is durable exactly when the transaction it was written in commits.
TEST_F(NativeFile, MarkCommitsAndRollsBackWithItsTransaction) {
    make(people(), "p.tps", {{1, "A", "a"}});
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open()) << describe();
    EXPECT_EQ(f.send("Mark=conversao:7"), "") << "outside a transaction";
    EXPECT_EQ(rf::errorCode(), rf::kNoTransaction);
    struct Case {
        std::string token;
        bool commit;
        std::string marked;  // "Marked=" afterwards, from another instance
    };
    const std::vector<Case> cases = {
        {"conversao:404:1", false, "no"},
        {"conversao:404:1", true, "yes"},
        {"conversao:408:2", true, "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token + (c.commit ? " commit" : " rollback"));
        rf::Transaction t;
        ASSERT_TRUE(t.begin(1, {&f})) << describe();
        const int id = static_cast<int>(f.records().value_or(0)) + 1;
        fill(f, {id, "N", "n" + std::to_string(id)});
        ASSERT_TRUE(f.add()) << describe();
        EXPECT_EQ(f.send("Mark=" + c.token), "ok") << describe();
        ASSERT_TRUE(c.commit ? t.commit() : t.rollback()) << describe();
        rf::RecordFile other(decl, at("p.tps").string());
        ASSERT_TRUE(other.open()) << describe();
        EXPECT_EQ(other.send("Marked=" + c.token), c.marked);
    }
    for (const char* bad : {"Marked=", "Marked=a b", "Marked=x'y", "Marked=--;DROP"}) {
        EXPECT_EQ(f.send(bad), "") << bad;
    }
    // The marks are not records: the file still holds its own rows only, and checks clean.
    EXPECT_EQ(f.records(), 3);
}

TEST_F(NativeFile, ExclusiveOpenKeepsOthersOut) {
    make(people(), "p.tps", {});
    rf::FileDecl decl = people();
    rf::RecordFile mine(decl, at("p.tps").string());
    ASSERT_TRUE(mine.open(rf::kReadWrite | rf::kDenyAll)) << describe();
    rf::RecordFile other(decl, at("p.tps").string());
    other.send("Recover=0");
    EXPECT_FALSE(other.open());
    EXPECT_EQ(rf::errorCode(), rf::kFileLocked);
    mine.close();
    ASSERT_TRUE(mine.open(rf::kReadOnly | rf::kDenyAll)) << describe();
    EXPECT_EQ(mine.records(), 0) << describe();
    fill(mine, {1, "A", "a"});
    EXPECT_FALSE(mine.add());
    EXPECT_EQ(rf::errorCode(), rf::kAccessDenied);
    EXPECT_FALSE(other.open());
    EXPECT_EQ(rf::errorCode(), rf::kFileLocked);
    mine.close();
    ASSERT_TRUE(other.open()) << describe();
    EXPECT_FALSE(mine.open(rf::kReadWrite | rf::kDenyAll));
    EXPECT_EQ(rf::errorCode(), rf::kFileLocked);
}

TEST_F(NativeFile, TwoProcessesShareAFile) {
    make(people(), "p.tps", {});
    rf::FileDecl decl = people();
    constexpr int kAdds = 1500;
    pid_t writer = spawn([&] {
        rf::RecordFile f(decl, at("p.tps").string());
        if (!f.open()) {
            return 10 + rf::errorCode() % 100;
        }
        for (int i = 1; i <= kAdds; ++i) {
            fill(f, {i, "NOME " + std::to_string(i), "n" + std::to_string(i)});
            if (!f.add()) {
                return 10 + rf::errorCode() % 100;
            }
        }
        return 0;
    });
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open()) << describe();
    int passes = 0;
    std::int64_t seen = 0;
    while (seen < kAdds && passes < 100000) {
        ++passes;
        ASSERT_TRUE(f.setOrder("KEYID"));
        std::int64_t count = 0;
        int last = 0;
        while (f.next()) {
            int id = static_cast<int>(f.record().integer("ID"));
            ASSERT_GT(id, last);  // in key order, nothing torn
            last = id;
            ++count;
        }
        ASSERT_EQ(rf::errorCode(), rf::kRecordNotAvailable) << describe();
        ASSERT_GE(count, seen);
        seen = count;
    }
    EXPECT_EQ(waitFor(writer), 0);
    EXPECT_EQ(f.records(), kAdds);
}

TEST_F(NativeFile, AKilledProcessLeavesNothingOfItsTransaction) {
    make(people(), "p.tps", {{1, "A", "a"}});
    rf::FileDecl decl = people();
    Signal added;
    pid_t child = spawn([&] {
        rf::RecordFile f(decl, at("p.tps").string());
        rf::Transaction t;
        if (!f.open() || !t.begin(1, {&f})) {
            return 1;
        }
        for (int i = 2; i <= 200; ++i) {
            fill(f, {i, "X", std::to_string(i)});
            if (!f.add()) {
                return 2;
            }
        }
        added.raise();
        pause();
        return 0;
    });
    ASSERT_TRUE(added.wait());
    kill(child, SIGKILL);
    EXPECT_EQ(waitFor(child), -1);
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(f.open()) << describe();
    EXPECT_EQ(f.records(), 1);
    fill(f, {2, "B", "b"});
    EXPECT_TRUE(f.add()) << describe();  // and the lock went with it
}

// --- upgrade --------------------------------------------------------------------------------

TEST_F(NativeFile, UpgradeKeepsSharedFieldsAndFillsNewOnes) {
    rf::FileDecl before;
    before.prefix = "CLI";
    before.fields = {rf::Long("ID"),    rf::Str("NOME", 10),    rf::Str("VELHO", 5),
                     rf::Str("NUM", 6), rf::Dec("VALOR", 4, 2), rf::Long("COD", 2)};
    before.keys = {{"KEYID", {"ID"}, true, true, false, false}};
    rf::FileDecl after;
    after.prefix = "CLI";
    after.fields = {rf::Long("ID"),         rf::Str("NOME", 20), rf::Long("NUM"),
                    rf::Dec("VALOR", 6, 3), rf::Long("COD", 3),  rf::Str("NOVO", 4),
                    rf::Date("QUANDO")};
    after.keys = {{"KEYID", {"ID"}, true, true, false, false},
                  {"KEYNOME", {"NOME"}, false, false, true, false}};
    fs::path file = at("cli.tps");
    {
        rf::RecordFile f(before, file.string());
        ASSERT_TRUE(f.create());
        ASSERT_TRUE(f.open());
        struct Row {
            int id;
            const char* name;
            const char* num;
            const char* value;
        };
        for (Row row : {Row{2, "Ação", "123", "-12.34"}, Row{1, "B", "abc", "0.01"}}) {
            rf::Record& r = f.record();
            r.clear();
            r.setInt(0, row.id);
            r.setText(1, row.name);
            r.setText(2, "sai");
            r.setText(3, row.num);
            r.setDecimal(4, *Decimal::parse(row.value));
            r.setInt(5, row.id * 10, 0);
            r.setInt(5, row.id * 100, 1);
            ASSERT_TRUE(f.add());
        }
    }
    rf::RecordFile f(after, file.string());
    EXPECT_FALSE(f.open());
    EXPECT_EQ(rf::errorCode(), rf::kInvalidRecordDeclaration);
    ASSERT_TRUE(rf::upgradeNativeTable(f)) << describe();
    EXPECT_FALSE(fs::exists(file.string() + ".upgrading"));
    EXPECT_EQ(rf::storedDeclaration(f)->serialize(), after.serialize());
    EXPECT_EQ(querySql(file, "SELECT group_concat(name) FROM pragma_table_info('cli')"),
              "id,nome,num,valor,cod_1,cod_2,cod_3,novo,quando");
    ASSERT_TRUE(f.open()) << describe();
    ASSERT_TRUE(f.setOrder());  // physical order kept
    ASSERT_TRUE(f.next());
    const rf::Record& r = f.record();
    EXPECT_EQ(r.integer("ID"), 2);
    EXPECT_EQ(r.text("NOME"), platform::text::padRight("Ação", 20));
    EXPECT_EQ(r.integer("NUM"), 123);  // "123" converts exactly
    EXPECT_EQ(r.decimal("VALOR"), *Decimal::parse("-12.34"));
    EXPECT_EQ(r.integer("COD", 0), 20);
    EXPECT_EQ(r.integer("COD", 1), 200);
    EXPECT_EQ(r.integer("COD", 2), 0);
    EXPECT_EQ(r.text("NOVO"), "    ");
    EXPECT_EQ(r.integer("QUANDO"), 0);
    ASSERT_TRUE(f.next());
    EXPECT_EQ(f.record().integer("NUM"), 0);  // "abc" is no number
    ASSERT_TRUE(f.setOrder("KEYNOME"));
    EXPECT_EQ(readIds(f), (std::vector<int>{2, 1}));
    f.close();
    EXPECT_TRUE(rf::upgradeNativeTable(f)) << describe();  // nothing left to do
}

// An upgrade that converts records drops fields and blanks values that do not convert: the
// original stays beside the file, dated by the application's clock, until a person removes it,
// and the note stored in the file says so. An upgrade of keys alone keeps no copy.
TEST_F(NativeFile, UpgradeKeepsTheOriginalAsADatedCopyAndNotesIt) {
    tavolen_test::FixedClock clock;
    clock.setDate(2024, 6, 11);
    clock.setTime(10, 22, 33);
    tavolen_test::ScopedClock scoped(clock);
    make(people(), "p.tps", {{1, "A", "ap1"}, {2, "B", "ap2"}});
    const fs::path file = at("p.tps");
    fs::permissions(file, fs::perms(0600));
    const std::string original = querySql(file, "SELECT group_concat(apelido) FROM pes");

    rf::FileDecl after = people();
    after.fields.erase(after.fields.begin() + 2);  // APELIDO
    after.keys.erase(after.keys.begin() + 2);      // its key
    after.fields.push_back(rf::Long("EXTRA"));
    rf::RecordFile f(after, file.string());
    ASSERT_TRUE(rf::upgradeNativeTable(f)) << describe();

    const std::string copyName = "p.tps.before-upgrade-20240611-102233";
    const std::string note =
        "2024-06-11 10:22:33: table pes converted from its stored "
        "declaration to the program's (fields dropped: APELIDO; fields "
        "added: EXTRA); the original file is kept as " +
        copyName + " until a person removes it";
    EXPECT_EQ(rf::native::lastUpgradeNote(), note);
    EXPECT_EQ(rf::native::fileNotes(file.string()), std::vector<std::string>{note});
    ASSERT_TRUE(fs::exists(at(copyName)));
    EXPECT_EQ(modeOf(at(copyName)), 0600u);
    EXPECT_EQ(querySql(at(copyName), "SELECT group_concat(apelido) FROM pes"), original);
    rf::FileDecl before = people();
    rf::RecordFile kept(before, at(copyName).string());
    EXPECT_TRUE(kept.open(rf::kReadOnly | rf::kDenyNone)) << describe();
    EXPECT_EQ(kept.records(), 2);
    kept.close();

    // Nothing to do, then keys alone: no copy, no note.
    ASSERT_TRUE(rf::upgradeNativeTable(f)) << describe();
    EXPECT_EQ(rf::native::lastUpgradeNote(), "");
    rf::FileDecl keysOnly = after;
    keysOnly.keys.pop_back();
    rf::RecordFile rekeyed(keysOnly, file.string());
    ASSERT_TRUE(rf::upgradeNativeTable(rekeyed)) << describe();
    EXPECT_EQ(rf::native::lastUpgradeNote(), "");
    EXPECT_EQ(listing(dir_, false), (std::vector<std::string>{"p.tps", copyName}));

    // A second conversion within the same second keeps its own copy; both notes stay.
    rf::FileDecl again = keysOnly;
    again.fields.push_back(rf::Long("MAIS"));
    rf::RecordFile third(again, file.string());
    ASSERT_TRUE(rf::upgradeNativeTable(third)) << describe();
    EXPECT_TRUE(fs::exists(at(copyName + "-2")));
    std::optional<std::vector<std::string>> notes = rf::native::fileNotes(file.string());
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 2u);
    EXPECT_EQ(notes->front(), note);
    EXPECT_NE(notes->back().find("fields dropped: none; fields added: MAIS"), std::string::npos)
        << notes->back();
    EXPECT_NE(notes->back().find("kept as " + copyName + "-2 until"), std::string::npos);
}

TEST_F(NativeFile, FailedUpgradeLeavesTheFileAsItWas) {
    make(people(), "p.tps", {{1, "MESMO", "a"}, {2, "mesmo", "b"}});
    fs::path file = at("p.tps");
    rf::FileDecl after = people();
    after.fields.push_back(rf::Long("EXTRA"));
    after.keys[1].components = {"NOME"};
    after.keys[1].unique = true;  // the rows collide on it
    rf::RecordFile f(after, file.string());
    std::string storedBefore = querySql(file, "SELECT declaration FROM tavolen_tables");
    EXPECT_FALSE(rf::upgradeNativeTable(f));
    EXPECT_EQ(rf::errorCode(), rf::kDuplicateKey) << describe();
    EXPECT_FALSE(fs::exists(file.string() + ".upgrading"));
    EXPECT_EQ(querySql(file, "SELECT declaration FROM tavolen_tables"), storedBefore);
    EXPECT_EQ(querySql(file, "SELECT group_concat(nome) FROM pes"), "MESMO,mesmo");
    rf::FileDecl decl = people();
    rf::RecordFile old(decl, file.string());
    EXPECT_TRUE(old.open()) << describe();
    // A file kept busy by another is not upgraded either.
    f.send("Recover=0");
    EXPECT_FALSE(rf::upgradeNativeTable(f));
    EXPECT_EQ(rf::errorCode(), rf::kFileLocked);
}

TEST_F(NativeFile, UpgradeRepairsKeysStoredDifferently) {
    make(people(), "p.tps", {{1, "A", "a"}});
    runSql(at("p.tps"), "DROP INDEX pes_keyid; CREATE INDEX pes_keyid ON pes (id DESC)");
    rf::FileDecl decl = people();
    rf::RecordFile f(decl, at("p.tps").string());
    ASSERT_TRUE(rf::upgradeNativeTable(f)) << describe();
    ASSERT_TRUE(f.open()) << describe();
    EXPECT_EQ(f.records(), 1);
}

// --- files made whole --------------------------------------------------------------------------

// Runs `sql` on `file` through SQLite itself (in this process, so through the page-check layer),
// with the room for page checks asked for first when `reserve`.
void makeRaw(const fs::path& file, const std::string& sql, bool reserve) {
    ASSERT_EQ(rf::native::installPageChecks(), SQLITE_OK);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    if (reserve) {
        ASSERT_EQ(rf::native::reservePageChecks(db), SQLITE_OK);
    }
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// A file a create cut short left under its own name, as the versions that made the file there
// and then filled it did when killed: 0 bytes, a database without any table, the header alone.
// Such a file holds nothing: the open reports it missing, and the create that follows (what the
// guarded open does) finishes it into a working file, with the page checks and the salt of a
// new one where its header leaves room for them. A file holding another program's table is
// still refused and left as it was.
TEST_F(NativeFile, AFileACreateLeftHalfMadeIsFinished) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::uintmax_t size;      // of the half-made file, as the case makes it
        int openCode;             // of the first open
        rf::native::PageCheckKind checks;  // of the finished file
    };
    const std::vector<Case> cases = {
        {"0 bytes", [](const fs::path& f) { writeBytes(f, ""); }, 0, rf::kFileNotFound,
         rf::native::PageCheckKind::Salted},
        {"a database without tables",
         [](const fs::path& f) { makeRaw(f, "CREATE TABLE t (x); DROP TABLE t", false); }, 8192,
         rf::kFileNotFound, rf::native::PageCheckKind::None},
        {"the header `PRAGMA journal_mode = WAL` wrote, room for checks reserved",
         [](const fs::path& f) { makeRaw(f, "PRAGMA journal_mode = WAL", true); }, 4096,
         rf::kFileNotFound, rf::native::PageCheckKind::Salted},
        {"another program's table",
         [](const fs::path& f) { makeRaw(f, "CREATE TABLE t (x)", false); }, 8192,
         rf::kInvalidDataFile, rf::native::PageCheckKind::None},
    };
    const rf::FileDecl decl = people();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = at("meio.tps");
        fs::remove(file);
        c.make(file);
        ASSERT_EQ(fs::file_size(file), c.size);
        const std::string before = fileBytes(file);
        rf::RecordFile f(decl, file.string());
        EXPECT_FALSE(f.open());
        EXPECT_EQ(rf::errorCode(), c.openCode) << describe();
        if (c.openCode != rf::kFileNotFound) {
            EXPECT_FALSE(f.create());
            EXPECT_EQ(rf::errorCode(), c.openCode) << describe();
            EXPECT_EQ(fileBytes(file), before) << "refused and left as it was";
            continue;
        }
        ASSERT_TRUE(f.create()) << describe();
        ASSERT_TRUE(f.open()) << describe();
        fill(f, {7, "Sete", "s"});
        EXPECT_TRUE(f.add()) << describe();
        f.close();
        ASSERT_TRUE(f.open(rf::kReadOnly)) << describe();
        EXPECT_EQ(readIds(f), std::vector<int>{7});
        f.close();
        EXPECT_EQ(rf::native::pageCheckKind(file.string()), c.checks);
        EXPECT_TRUE(rf::native::structureProblems(file.string(), false).empty());
    }
}

// What lies in a folder besides `keep`: the temporaries and journals a create left.
std::vector<std::string> leftovers(const fs::path& folder, const std::string& keep) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        if (e.path().filename() != keep) {
            names.push_back(e.path().filename().string());
        }
    }
    return names;
}

// A process killed while it creates a file leaves nothing under the file's name, or the whole
// file, never a half-made one: the child is killed at the n-th change the folder reports (the
// first being the first file it makes). The temporary it leaves does not disturb a later
// create, which clears it.
TEST_F(NativeFile, ACreateKilledAtAnyPointLeavesTheFileWholeOrAbsent) {
    const rf::FileDecl decl = people();
    int made = 0;
    for (int n : {1, 2, 3, 4, 6, 8, 12, 16}) {
        SCOPED_TRACE("killed at change " + std::to_string(n));
        const fs::path folder = at("k" + std::to_string(n));
        fs::create_directories(folder);
        const fs::path file = folder / "p.tps";
        int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(),
                                    IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE),
                  0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rf::RecordFile f(decl, file.string());
            _exit(f.create() ? 0 : 1);
        }
        int seen = 0;
        int status = 0;
        bool exited = false;
        while (seen < n && !exited) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                alignas(inotify_event) char buffer[4096];
                ssize_t got = read(watch, buffer, sizeof buffer);
                for (ssize_t at = 0; at < got && seen < n; ++seen) {
                    at += static_cast<ssize_t>(sizeof(inotify_event) +
                                               reinterpret_cast<inotify_event*>(buffer + at)->len);
                }
            } else {
                exited = waitpid(child, &status, WNOHANG) == child;
            }
        }
        if (!exited) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ::close(watch);
        if (fs::exists(file)) {
            ++made;
            rf::RecordFile f(decl, file.string());
            EXPECT_TRUE(f.open(rf::kReadOnly)) << "a file under its name is whole: " << describe();
        }
        rf::RecordFile again(decl, file.string());
        EXPECT_TRUE(again.create()) << describe();
        EXPECT_TRUE(again.open()) << describe();
        again.close();
        EXPECT_EQ(leftovers(folder, "p.tps"), std::vector<std::string>{});
    }
    EXPECT_LT(made, 8) << "no kill came before the file was in place: the test shows nothing";
}

// A create that fails midway — here the index of key FILE of table "tavolen" takes the name of
// the file table, which SQLite refuses after the tables were made — leaves no file under the
// name and no temporary beside it.
TEST_F(NativeFile, ACreateThatFailsMidwayLeavesNothing) {
    rf::FileDecl clash;
    clash.prefix = "TAVOLEN";
    clash.fields = {rf::Long("ID")};
    clash.keys = {{"FILE", {"ID"}, true, false, false, false}};
    rf::RecordFile f(clash, at("t.tps").string());
    EXPECT_FALSE(f.create());
    EXPECT_NE(rf::errorCode(), rf::kNoError);
    EXPECT_EQ(leftovers(dir_, ""), std::vector<std::string>{});
}

TEST_F(NativeFile, WholeFileFunctionsRefuseBadFiles) {
    writeBytes(at("lixo.tps"), std::string(3000, '\x01'));
    fs::create_directories(at("pasta.tps"));
    rf::FileDecl decl = people();
    struct Case {
        std::string name;
        int code;
    };
    for (const Case& c : std::vector<Case>{{"nada.tps", rf::kFileNotFound},
                                           {"lixo.tps", rf::kInvalidDataFile},
                                           {"pasta.tps", rf::kAccessDenied}}) {
        rf::RecordFile f(decl, at(c.name).string());
        EXPECT_FALSE(rf::storedDeclaration(f)) << c.name;
        EXPECT_EQ(rf::errorCode(), c.code) << c.name;
        EXPECT_FALSE(rf::upgradeNativeTable(f)) << c.name;
        EXPECT_EQ(rf::errorCode(), c.code) << c.name;
        EXPECT_FALSE(f.rebuildKeys()) << c.name;
        EXPECT_EQ(rf::errorCode(), c.code) << c.name;
        EXPECT_FALSE(rf::nativeTables(at(c.name).string())) << c.name;
        EXPECT_EQ(rf::errorCode(), c.code) << c.name;
    }
    EXPECT_EQ(fileBytes(at("lixo.tps")), std::string(3000, '\x01'));
}

}  // namespace
