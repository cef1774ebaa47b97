// Tests of `tavolen rf info|dump|check|load` run in-process through host::runRf on native record
// files built with RecordFile (or the demo legacy data generator) in a private folder. What the
// native driver itself does (keys, locking, error mapping) is tested in
// tests/platform/record_file_native_test.cpp; here only what the tool adds: its reports, CSV/JSON
// escaping, CSV reading, exit codes, that no damaged file of a small corpus is reported sound or
// dumped short, that the inspecting commands never change a file and that a refused load leaves
// its output as it was.
#include "host/rf_command.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/demo_legacy.h"
#include "main/legacy/legacy_files.h"
#include "platform/record_file.h"
#include "platform/record_file_inspect.h"
#include "platform/record_file_internal.h"
#include "platform/record_file_checksum.h"
#include "platform/record_file_native_internal.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

// Runs the tool in-process with string streams, so a test sees exactly what each stream got. The
// tool reads this process's environment, so a setenv in a test reaches it directly.
RunResult runTool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    int code = host::runRf(args, out, err);
    return {code, out.str(), err.str()};
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates before writing, so shorter content replaces the whole file; the truncated-file case
// below depends on this.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs SQL on a file as a user of the sqlite3 command would (with the collation); returns the
// first column of the first row, "" when there is none. Fails the test on an error.
std::string runSql(const std::string& file, const std::string& sql) {
    // EXPECT rather than ASSERT, so a failing open or statement is recorded and the helper still
    // returns a value the caller can use.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Registered before the statement runs, so SQL touching columns declared with the tool's
    // collation can be prepared here just as it could in the sqlite3 command.
    platform::rf::native::registerCollation(db);
    std::string first;
    char* message = nullptr;
    // The callback takes a value only while the text is still empty, so it keeps the first
    // non-null first column. It returns 0, so sqlite3_exec runs the statement to its end even when
    // it yields many rows.
    int rc = sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
            auto* text = static_cast<std::string*>(out);
            if (text->empty() && columns > 0 && values[0] != nullptr) {
                *text = values[0];
            }
            return 0;
        },
        &first, &message);
    // message stays null on success; sqlite3_free(nullptr) does nothing, so it is freed
    // unconditionally.
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    return first;
}

// A person table using every field type, a DIM array and keys with every flag.
rf::FileDecl personDecl() {
    rf::FileDecl decl;
    decl.prefix = "PESSOA";
    decl.fields = {rf::Long("ID"),        rf::Str("NOME", 40),   rf::CStr("OBS", 60),
                   rf::Dec("TAXA", 4, 2), rf::Real("PESO"),      rf::Date("NASC"),
                   rf::Time("HORA"),      rf::Short("NOTAS", 3), rf::Byte("FLAG")};
    // As the info test expects them: KEYID prints "primary unique" and KEYNOME prints "nocase
    // exclude-blank". KEYCOD, whose flags are (true, false, false, false), prints only "unique".
    decl.keys = {{"KEYID", {"ID"}, true, true, false, false},
                 {"KEYNOME", {"NOME"}, false, false, true, true}};
    return decl;
}

// A second, smaller table, so the sample file holds several tables and dump must be given --table.
rf::FileDecl itemDecl() {
    rf::FileDecl decl;
    decl.prefix = "ITEM";
    decl.fields = {rf::Long("CODIGO"), rf::Str("DESCR", 20)};
    decl.keys = {{"KEYCOD", {"CODIGO"}, true, false, false, false}};
    return decl;
}

// A private folder, and TAVOLEN_RF_OWNER unset for the test and restored afterwards.
class RfCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id plus test name keep parallel runs and different tests out of each other's
        // folders. The remove_all below clears what an interrupted earlier run left.
        dir_ = fs::temp_directory_path() /
               ("tavolen_rf_cmd_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Saved and then unset, so no test inherits an owner password from the shell; a test that
        // needs one sets it itself.
        if (const char* owner = std::getenv(host::kRfOwnerVariable)) {
            savedOwner_ = owner;
        }
        unsetenv(host::kRfOwnerVariable);
    }
    // Restores the variable exactly: set again if it was set, unset if it was not.
    void TearDown() override {
        if (savedOwner_) {
            setenv(host::kRfOwnerVariable, savedOwner_->c_str(), 1);
        } else {
            unsetenv(host::kRfOwnerVariable);
        }
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Creates table `decl.prefix` in `file` and adds the records `fill` sets up, one call each.
    template <typename Fill>
    void makeTable(const std::string& file, const rf::FileDecl& decl, int records, Fill fill,
                   const std::string& owner = {}) {
        // The table is addressed inside the file by joining the file name, "\!" and the prefix.
        // This lets one file receive several tables through repeated calls.
        rf::RecordFile table(decl, file + "\\!" + decl.prefix);
        // An empty owner is the default; only the owner-password test passes one.
        table.setOwner(owner);
        // An ASSERT in a void helper returns from the helper only. The calling test keeps running,
        // but its failure is still recorded.
        ASSERT_TRUE(table.create()) << rf::errorCode() << " " << rf::driverErrorText();
        ASSERT_TRUE(table.open()) << rf::errorCode() << " " << rf::driverErrorText();
        for (int i = 0; i < records; ++i) {
            // Cleared before each fill, so fields the fill leaves alone hold the cleared value
            // rather than the previous record's.
            table.record().clear();
            fill(table.record(), i);
            ASSERT_TRUE(table.add()) << rf::errorCode() << " " << rf::driverErrorText();
        }
        table.close();
    }

    // Two tables: PESSOA with two full records, ITEM with one.
    std::string makeSampleFile(const std::string& owner = {}) {
        std::string file = path("sample.tps");
        makeTable(
            file, person_, 2,
            [](rf::Record& r, int i) {
                // Record 0 carries non-zero values and the top value 255 for FLAG. Record 1
                // carries an empty vs "x" OBS, a negative TAXA and negative NOTAS, so the dump
                // test sees signs and empty cells.
                EXPECT_TRUE(r.setInt(r.field("ID"), i + 1));
                EXPECT_TRUE(r.setText(r.field("NOME"), i == 0 ? "Ana" : "Bruno"));
                EXPECT_TRUE(r.setText(r.field("OBS"), i == 0 ? "" : "x"));
                EXPECT_TRUE(r.setFromText(r.field("TAXA"), i == 0 ? "12.5" : "-3.75"));
                EXPECT_TRUE(r.setReal(r.field("PESO"), i == 0 ? 61.25 : 0.1));
                // NASC and HORA are set as plain numbers; dump prints them back unchanged (69000,
                // 360001).
                EXPECT_TRUE(r.setInt(r.field("NASC"), i == 0 ? 69000 : 0));
                EXPECT_TRUE(r.setInt(r.field("HORA"), i == 0 ? 360001 : 0));
                for (int e = 0; e < 3; ++e) {
                    // Element index e counts from 0 here, while dump's header names the same
                    // elements NOTAS[1] to NOTAS[3].
                    EXPECT_TRUE(r.setInt(r.field("NOTAS"), i == 0 ? e + 7 : -e, e));
                }
                EXPECT_TRUE(r.setInt(r.field("FLAG"), i == 0 ? 255 : 0));
            },
            owner);
        makeTable(
            file, item_, 1,
            [](rf::Record& r, int) {
                EXPECT_TRUE(r.setInt(r.field("CODIGO"), 10));
                EXPECT_TRUE(r.setText(r.field("DESCR"), "Parafuso"));
            },
            owner);
        return file;
    }

    fs::path dir_;
    std::optional<std::string> savedOwner_;
    rf::FileDecl person_ = personDecl();
    rf::FileDecl item_ = itemDecl();
};

TEST_F(RfCommandTest, InfoShowsEachTablesDeclarationAndCount) {
    std::string file = makeSampleFile();
    RunResult result = runTool({"info", file});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Tables by name, as the file stores them (lower case); the declarations as stored.
    const std::string person =
        "table pessoa: 2 records\n"
        "  field ID LONG\n"
        "  field NOME STRING(40)\n"
        "  field OBS CSTRING(60)\n"
        "  field TAXA DECIMAL(4,2)\n"
        "  field PESO REAL\n"
        "  field NASC DATE\n"
        "  field HORA TIME\n"
        "  field NOTAS SHORT DIM(3)\n"
        "  field FLAG BYTE\n"
        "  key KEYID (ID) primary unique\n"
        "  key KEYNOME (NOME) nocase exclude-blank\n";
    const std::string item =
        "table item: 1 record\n"
        "  field CODIGO LONG\n"
        "  field DESCR STRING(20)\n"
        "  key KEYCOD (CODIGO) unique\n";
    // item is expected before pessoa, although pessoa is created first, with one blank line
    // between tables.
    EXPECT_EQ(result.out, item + "\n" + person);

    // "item" selects the table stored as item. The dump tests accept "PESSOA" and "Item" too, so
    // --table ignores letter case.
    RunResult one = runTool({"info", file, "--table", "item"});
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.out, item);
}

TEST_F(RfCommandTest, DumpWritesCsvWithHeaderAndJsonLinesWithTypedValues) {
    std::string file = makeSampleFile();

    // CSV uses a header of field names, CRLF line ends and one column per DIM element. TAXA set
    // from "12.5" prints as 12.5 and PESO 0.1 as 0.1, with no padding digits.
    RunResult csv = runTool({"dump", file, "--table", "PESSOA"});
    EXPECT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "ID,NOME,OBS,TAXA,PESO,NASC,HORA,NOTAS[1],NOTAS[2],NOTAS[3],FLAG\r\n"
              "1,Ana,,12.5,61.25,69000,360001,7,8,9,255\r\n"
              "2,Bruno,x,-3.75,0.1,0,0,0,-1,-2,0\r\n");

    // JSON Lines end each record with LF only. Numbers are unquoted, texts are quoted, and a DIM
    // field is one array.
    RunResult json = runTool({"dump", file, "--table", "PESSOA", "--format", "jsonl"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"ID\":1,\"NOME\":\"Ana\",\"OBS\":\"\",\"TAXA\":12.5,\"PESO\":61.25,"
              "\"NASC\":69000,\"HORA\":360001,\"NOTAS\":[7,8,9],\"FLAG\":255}\n"
              "{\"ID\":2,\"NOME\":\"Bruno\",\"OBS\":\"x\",\"TAXA\":-3.75,\"PESO\":0.1,"
              "\"NASC\":0,\"HORA\":0,\"NOTAS\":[0,-1,-2],\"FLAG\":0}\n");
}

TEST_F(RfCommandTest, DumpEscapesTextsForCsvAndJson) {
    struct Case {
        std::string stored;  // the STRING field's value
        std::string csv;     // the value as its CSV cell
        std::string json;    // the value as its JSON literal
    };
    const std::vector<Case> cases = {
        {"plain", "plain", "\"plain\""},
        {"a,b", "\"a,b\"", "\"a,b\""},
        {"diz \"oi\"", "\"diz \"\"oi\"\"\"", "\"diz \\\"oi\\\"\""},
        {"\"", "\"\"\"\"", "\"\\\"\""},
        {"linha1\nlinha2", "\"linha1\nlinha2\"", "\"linha1\\nlinha2\""},
        {"cr\rlf\r\n", "\"cr\rlf\r\n\"", "\"cr\\rlf\\r\\n\""},
        {"tab\there", "tab\there", "\"tab\\there\""},
        {"c:\\dados\\", "c:\\dados\\", "\"c:\\\\dados\\\\\""},
        {"São Paulo – ação € ÿ", "São Paulo – ação € ÿ", "\"São Paulo – ação € ÿ\""},
        {std::string("\x01", 1) + "\x1f", std::string("\x01", 1) + "\x1f", "\"\\u0001\\u001f\""},
        {"  blanks kept before, cut after   ", "\"  blanks kept before, cut after\"",
         "\"  blanks kept before, cut after\""},
        {"", "", "\"\""},
    };
    rf::FileDecl decl;
    decl.prefix = "T";
    decl.fields = {rf::Long("N"), rf::Str("S", 40), rf::CStr("C", 41)};
    std::string file = path("escape.tps");
    // N is set to the case index, so each output row can be matched to its case. Fields are set by
    // position: 0 N, 1 S, 2 C.
    makeTable(file, decl, static_cast<int>(cases.size()), [&](rf::Record& r, int i) {
        const Case& c = cases[static_cast<std::size_t>(i)];
        EXPECT_TRUE(r.setInt(0, i));
        EXPECT_TRUE(r.setText(1, c.stored));
        EXPECT_TRUE(r.setText(2, c.stored));
    });

    RunResult csv = runTool({"dump", file});
    ASSERT_EQ(csv.code, 0) << csv.err;
    RunResult json = runTool({"dump", file, "--format", "jsonl"});
    ASSERT_EQ(json.code, 0) << json.err;

    // Rows are split by their known line ends: CSV cells may hold line breaks themselves.
    std::size_t csvAt = std::string("N,S,C\r\n").size();
    // JSON escapes every line break inside a value, so each record is exactly one getline.
    std::istringstream jsonLines(json.out);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // A CSTRING keeps trailing blanks; only STRING values are clipped.
        std::string cstringCsv = c.csv;
        std::string cstringJson = c.json;
        // Only the case ending in three blanks differs between the two fields. S drops them and
        // gives "\"  blanks kept before, cut after\"", while C gives the same text with the three
        // blanks; both stay quoted because of the comma.
        if (c.stored.ends_with("   ")) {
            cstringCsv = "\"" + c.stored + "\"";
            cstringJson = "\"" + c.stored + "\"";
        }
        std::string csvRow = std::to_string(i) + "," + c.csv + "," + cstringCsv + "\r\n";
        // Compares exactly the expected length at the current offset, then advances by it. A
        // missing or extra byte shifts every later row and fails them too.
        EXPECT_EQ(csv.out.substr(csvAt, csvRow.size()), csvRow) << "case " << i;
        csvAt += csvRow.size();

        std::string jsonRow;
        std::getline(jsonLines, jsonRow);
        EXPECT_EQ(jsonRow, "{\"N\":" + std::to_string(i) + ",\"S\":" + c.json +
                               ",\"C\":" + cstringJson + "}")
            << "case " << i;
    }
    // After the last case the offset must equal the output size, so no extra row follows.
    EXPECT_EQ(csvAt, csv.out.size());
}

TEST_F(RfCommandTest, DumpNeedsTableWhenTheFileHoldsSeveral) {
    std::string file = makeSampleFile();
    RunResult result = runTool({"dump", file});
    // Exit 1 with nothing on stdout: the choice of table is refused before any row is written.
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("holds several tables"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--table"), std::string::npos) << result.err;

    RunResult unknown = runTool({"dump", file, "--table", "NADA"});
    EXPECT_EQ(unknown.code, 1);
    // The refusal names both the unknown table and the file.
    EXPECT_NE(unknown.err.find("no table NADA in " + file), std::string::npos) << unknown.err;

    RunResult item = runTool({"dump", file, "--table", "Item"});
    EXPECT_EQ(item.code, 0) << item.err;
    EXPECT_EQ(item.out, "CODIGO,DESCR\r\n10,Parafuso\r\n");
}

TEST_F(RfCommandTest, CheckReportsOkForASoundFile) {
    std::string file = makeSampleFile();
    RunResult result = runTool({"check", file});
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    // check prints one "name: ok" line per table and then a whole-file "integrity: ok" line.
    EXPECT_NE(result.out.find("pessoa: ok\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("item: ok\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("integrity: ok\n"), std::string::npos) << result.out;

    RunResult one = runTool({"check", file, "--table", "item"});
    EXPECT_EQ(one.code, 0) << one.out << one.err;
    // With --table, only that table's line is printed, but the integrity line still follows.
    EXPECT_EQ(one.out, "item: ok\nintegrity: ok\n");
}

TEST_F(RfCommandTest, CheckReportsTheOpenErrorAndFails) {
    struct Case {
        std::string name;
        std::string bytes;     // the file's content; "-" for no file at all
        std::string expected;  // in the report
    };
    const std::vector<Case> cases = {
        {"missing.tps", "-", "error 2: File Not Found"},
        {"text.tps", "this is not a record file\n", "error 36: Invalid Data File"},
        {"empty.tps", "", "error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes != "-") {
            writeBytes(path(c.name), c.bytes);
        }
        RunResult result = runTool({"check", path(c.name)});
        EXPECT_EQ(result.code, 1);
        // The file itself is reported first: it holds no table that could be opened.
        EXPECT_EQ(result.out.rfind(path(c.name) + ": " + c.expected, 0), 0u) << result.out;
    }
    // A file of another program (the old installation's, say) is told what to do instead.
    RunResult foreign = runTool({"info", path("text.tps")});
    EXPECT_EQ(foreign.code, 1);
    EXPECT_NE(foreign.err.find("not a record file of this system: export it as CSV from the old "
                               "system and load it with `tavolen rf load`"),
              std::string::npos)
        << foreign.err;
}

// A file made before the page checks had a salt of their own: its pages still read, and the
// check says in one line what their older check cannot see; a file of today has no such line.
TEST_F(RfCommandTest, CheckSaysWhenPagesCarryTheOlderCheck) {
    std::string file = makeSampleFile();
    RunResult salted = runTool({"check", file});
    EXPECT_EQ(salted.code, 0) << salted.out << salted.err;
    // A freshly made file carries today's page checks, so its report has no "pages:" line at all.
    EXPECT_EQ(salted.out.find("pages:"), std::string::npos) << salted.out;

    // As the version before the salt wrote it: application id 0, checks seeded with the page
    // number only.
    std::string bytes = readBytes(file);
    // Bytes 68 to 71 of the SQLite header are the application id, here set to zero.
    std::fill(bytes.begin() + 68, bytes.begin() + 72, '\0');
    const std::size_t page = 4096;
    // Pages are rewritten whole; a partial last page would make the loop write past the buffer's
    // end.
    ASSERT_EQ(bytes.size() % page, 0u);
    // Each page's check covers its body and is seeded with its page number counted from 1. For
    // example, the page at offset 8192 is seeded with 3. The 64-bit check is stored low byte first
    // in the page's last kPageCheckBytes bytes.
    for (std::size_t at = 0; at < bytes.size(); at += page) {
        auto* data = reinterpret_cast<unsigned char*>(bytes.data() + at);
        const std::size_t body = page - rf::native::kPageCheckBytes;
        std::uint64_t check =
            rf::native::pageCheck(data, body, static_cast<std::uint32_t>(at / page + 1));
        for (int i = 0; i < rf::native::kPageCheckBytes; ++i, check >>= 8) {
            data[body + static_cast<std::size_t>(i)] = static_cast<unsigned char>(check);
        }
    }
    writeBytes(file, bytes);
    // --table item keeps the report short enough to compare whole: the table line, then the single
    // "pages:" line, then integrity.
    RunResult older = runTool({"check", file, "--table", "item"});
    EXPECT_EQ(older.code, 0) << older.out << older.err;
    EXPECT_EQ(older.out,
              "item: ok\n"
              "pages: the older check, without the file's own salt: a page copied from another "
              "record file passes it\n"
              "integrity: ok\n");
}

TEST_F(RfCommandTest, CheckFindsADamagedPage) {
    std::string file = path("big.tps");
    // Enough records for several pages, so a page in the middle can be spoilt.
    makeTable(file, person_, 400, [](rf::Record& r, int i) {
        EXPECT_TRUE(r.setInt(r.field("ID"), i + 1));
        EXPECT_TRUE(r.setText(r.field("NOME"), "Pessoa número " + std::to_string(i)));
        EXPECT_TRUE(r.setText(r.field("OBS"), std::string(50, 'o')));
    });
    std::string bytes = readBytes(file);
    // More than eight pages, so the third page from the end lies well inside the file, not at its
    // header.
    ASSERT_GT(bytes.size(), 8u * 4096u);
    // Overwrite most of the third page from the end: a b-tree page of data or index.
    std::size_t page = bytes.size() - 3 * 4096;
    // Bytes 8 to 3999 of that page get a pattern that changes with the index, so the page content
    // differs throughout. Its first 8 and last 96 bytes are left as they were.
    for (std::size_t i = 8; i < 4000; ++i) {
        bytes[page + i] = static_cast<char>(0x5A ^ (i & 0xFF));
    }
    writeBytes(file, bytes);

    RunResult result = runTool({"check", file});
    EXPECT_EQ(result.code, 1) << result.out;
    EXPECT_EQ(result.out.find("integrity: ok"), std::string::npos) << result.out;
    // check fails without touching the file: the damaged bytes are still exactly those written.
    EXPECT_EQ(readBytes(file), bytes);
}

TEST_F(RfCommandTest, OwnerPasswordComesOnlyFromTheEnvironment) {
    std::string file = makeSampleFile("segredo");

    RunResult without = runTool({"info", file});
    // Without the variable, info prints nothing and exits 1. The error names code 5 and the
    // variable, so the user learns where the password goes.
    EXPECT_EQ(without.code, 1);
    EXPECT_EQ(without.out, "");
    EXPECT_NE(without.err.find("error 5: Access Denied"), std::string::npos) << without.err;
    EXPECT_NE(without.err.find(host::kRfOwnerVariable), std::string::npos) << without.err;

    // There is no option for it: a password in argv would show in every process list.
    RunResult inArgv = runTool({"info", file, "--owner", "segredo"});
    // --owner is no option: any non-zero code and no output, since it ends as a usage error.
    EXPECT_NE(inArgv.code, 0);
    EXPECT_EQ(inArgv.out, "");

    setenv(host::kRfOwnerVariable, "errado", 1);
    // A wrong password in the variable fails as well.
    EXPECT_EQ(runTool({"check", file}).code, 1);

    // With the right password, all three commands read the file as if it had no owner.
    setenv(host::kRfOwnerVariable, "segredo", 1);
    RunResult with = runTool({"info", file});
    EXPECT_EQ(with.code, 0) << with.err;
    EXPECT_NE(with.out.find("table pessoa: 2 records"), std::string::npos) << with.out;
    RunResult dump = runTool({"dump", file, "--table", "ITEM"});
    EXPECT_EQ(dump.code, 0) << dump.err;
    EXPECT_EQ(dump.out, "CODIGO,DESCR\r\n10,Parafuso\r\n");
    RunResult check = runTool({"check", file});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

TEST_F(RfCommandTest, CommandsNeverChangeTheFile) {
    std::string file = makeSampleFile();
    const std::string before = readBytes(file);
    // Each command's output is discarded; after every one the file is compared byte for byte with
    // its first state.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", file},
             {"dump", file, "--table", "PESSOA"},
             {"dump", file, "--table", "ITEM", "--format", "jsonl"},
             {"check", file}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(runTool(args).code, 0);
        EXPECT_EQ(readBytes(file), before);
    }
}

TEST_F(RfCommandTest, UnreadableFilesGiveOneLineErrors) {
    // Three ways a path fails to be read: 5000 bytes of 0x7f, a folder named like a record file,
    // and no file at all.
    writeBytes(path("junk.tps"), std::string(5000, '\x7f'));
    fs::create_directories(path("folder.tps"));
    for (std::string name : {"junk.tps", "folder.tps", "missing.tps"}) {
        for (const char* command : {"info", "dump"}) {
            SCOPED_TRACE(name + " " + command);
            RunResult result = runTool({command, path(name)});
            EXPECT_EQ(result.code, 1);
            EXPECT_EQ(result.out, "");
            ASSERT_FALSE(result.err.empty());
            // The first newline is the last character, so the error is exactly one line ending in
            // a newline.
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
            // Every such error starts with the command's own name, then "cannot read".
            EXPECT_EQ(result.err.rfind(std::string("tavolen rf ") + command + ": cannot read", 0),
                      0u)
                << result.err;
        }
    }
    EXPECT_NE(runTool({"info", path("missing.tps")}).err.find("error 2: File Not Found"),
              std::string::npos);
    // A folder is refused as access denied, which is no matter of the owner password.
    RunResult folder = runTool({"info", path("folder.tps")});
    // A folder gives error 5 like a wrong password would, but without the hint about the owner
    // variable.
    EXPECT_NE(folder.err.find("error 5: Access Denied"), std::string::npos) << folder.err;
    EXPECT_EQ(folder.err.find(host::kRfOwnerVariable), std::string::npos) << folder.err;
}

TEST_F(RfCommandTest, UsageErrorsAreReportedByTheCommandLine) {
    std::string file = makeSampleFile();
    struct Case {
        std::vector<std::string> args;
        std::string inErr;  // part of the message
    };
    // No subcommand, info without a file, an unknown --format, and an unknown command. Each must
    // exit non-zero, print nothing on stdout, and name what is wrong.
    const std::vector<Case> cases = {
        {{}, "subcommand"},
        {{"info"}, "file"},
        {{"dump", file, "--format", "xml"}, "xml"},
        {{"list", file}, "\"list\" is not a command of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inErr);
        RunResult result = runTool(c.args);
        // Only non-zero is required; the exact code of a usage error is not pinned here.
        EXPECT_NE(result.code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
    }

    // --help goes to stdout with exit 0 and names every inspecting command and the owner variable.
    RunResult help = runTool({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* word : {"info", "dump", "check", "TAVOLEN_RF_OWNER"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;
    }
}

// ---- load

TEST_F(RfCommandTest, LoadRoundTripsEveryGeneratedLegacyFile) {
    std::string error;
    // The demo legacy data is generated into "dados", one .tps per legacy file.
    ASSERT_TRUE(host::demo::generateLegacy(path("dados"), 1, 21, &error)) << error;
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        SCOPED_TRACE(std::string(file.prefix));
        const std::string original = path("dados/" + std::string(file.fileName()) + ".tps");
        // dump's CSV carries a header row, so the load below also covers reading a header.
        RunResult dump = runTool({"dump", original});
        ASSERT_EQ(dump.code, 0) << dump.err;
        const std::string csv = path(std::string(file.fileName()) + ".csv");
        writeBytes(csv, dump.out);

        const std::string copy = path(std::string(file.fileName()) + ".tps");
        // The copy is made under the legacy file's prefix given with --as; load reads the CSV and
        // writes copy.
        RunResult load = runTool({"load", "--as", std::string(file.prefix), csv, copy});
        ASSERT_EQ(load.code, 0) << load.err;
        EXPECT_EQ(load.err, "");
        EXPECT_NE(load.out.find("CSV read as UTF-8"), std::string::npos) << load.out;

        // Same records, and the copy opens under the legacy declaration as the original does.
        RunResult again = runTool({"dump", copy});
        // Same CSV out of the copy means the same records and the same column order as the
        // original.
        EXPECT_EQ(again.out, dump.out);
        rf::RecordFile opened(file.declaration(), copy);
        // Opening with the legacy declaration, not only dumping, shows the copy's stored layout
        // matches what the program expects.
        EXPECT_TRUE(opened.open(rf::kShared)) << rf::errorCode();
        opened.close();
    }
    // Nothing but the CSV files and the copies beside them: no temporary file is left.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "dados" || name.ends_with(".csv") || name.ends_with(".tps")) << name;
        ++entries;
    }
    // One entry for "dados" plus a CSV and a copy per legacy file; a leftover staged file would
    // raise the count.
    EXPECT_EQ(entries, 1 + 2 * legacy::legacyFiles().size());
}

// The old system's exports, one CSV per legacy file named after it, loaded in one command.
TEST_F(RfCommandTest, LoadFolderLoadsEveryExportByItsNameOrNone) {
    std::string error;
    ASSERT_TRUE(host::demo::generateLegacy(path("dados"), 1, 21, &error)) << error;
    fs::create_directories(path("exports"));
    fs::create_directories(path("novo"));
    std::map<std::string, std::string> dumps;
    for (const legacy::LegacyFile& file : legacy::legacyFiles()) {
        RunResult dump = runTool({"dump", path("dados/" + std::string(file.fileName()) + ".tps")});
        ASSERT_EQ(dump.code, 0) << dump.err;
        dumps[std::string(file.fileName())] = dump.out;
        // Named by the default name, in any letter case, or by the prefix.
        std::string name = std::string(file.fileName()) + ".csv";
        // GRU's export is named by its default name in capitals, and FORPAG's by its prefix in
        // lower case. The other exports use the default name as it is.
        if (file.prefix == "GRU") {
            name = "GRUPO.CSV";
        } else if (file.prefix == "FORPAG") {
            name = "forpag.csv";
        }
        writeBytes(path("exports/" + name), dump.out);
    }
    // load-folder takes the exports folder first and the data folder second.
    RunResult loaded = runTool({"load-folder", path("exports"), path("novo")});
    ASSERT_EQ(loaded.code, 0) << loaded.err;
    // One report line per legacy file: every export was placed.
    EXPECT_EQ(static_cast<std::size_t>(std::count(loaded.out.begin(), loaded.out.end(), '\n')),
              legacy::legacyFiles().size())
        << loaded.out;
    for (const auto& [name, dump] : dumps) {
        EXPECT_EQ(runTool({"dump", path("novo/" + name + ".tps")}).out, dump) << name;
    }

    // One row that does not fit: no file of the folder changes, no temporary file is left.
    const std::string groupsBefore = readBytes(path("novo/grupo.tps"));
    fs::create_directories(path("bad"));
    writeBytes(path("bad/grupo.csv"), dumps["grupo"]);
    // pcpsetor.csv holds a row whose decimal column is "dez", which load refuses; grupo.csv beside
    // it is valid.
    writeBytes(path("bad/pcpsetor.csv"), "1,Corte,dez\r\n");
    RunResult refused = runTool({"load-folder", path("bad"), path("novo")});
    EXPECT_EQ(refused.code, 1);
    // The whole folder is refused, although grupo.csv alone would load.
    EXPECT_NE(refused.err.find("nothing was loaded"), std::string::npos) << refused.err;
    EXPECT_EQ(readBytes(path("novo/grupo.tps")), groupsBefore);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(path("novo"))) {
        // Beside the record files only their journals (of the dumps above), no staged file.
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".loading-"), std::string::npos) << name;
        // The .tps count still equals the number of legacy files, so the refused run added no
        // record file.
        files += entry.path().extension() == ".tps" ? 1 : 0;
    }
    EXPECT_EQ(files, legacy::legacyFiles().size());
}

TEST_F(RfCommandTest, LoadFolderRefusesExportsItCannotPlace) {
    for (const char* folder : {"empty", "unknown", "twice", "out"}) {
        fs::create_directories(path(folder));
    }
    // clientes.csv matches no legacy file. notes.txt is no .csv, so it cannot be what the error
    // names.
    writeBytes(path("unknown/clientes.csv"), "1\r\n");
    // grupo.csv (default name) and gru.csv (prefix) both name GRU, and empty content is enough for
    // that clash.
    writeBytes(path("twice/grupo.csv"), "");
    writeBytes(path("twice/gru.csv"), "");
    writeBytes(path("unknown/notes.txt"), "not an export\n");
    struct Case {
        std::vector<std::string> args;
        std::string inErr;
    };
    const Case cases[] = {
        {{"load-folder", path("empty"), path("out")}, "holds no .csv file (socios.csv, vendedor.csv"},
        {{"load-folder", path("unknown"), path("out")}, "clientes.csv is not named after a legacy"},
        {{"load-folder", path("twice"), path("out")}, "are both for GRU"},
        {{"load-folder", path("nowhere"), path("out")}, "is not a folder"},
        {{"load-folder", path("twice"), path("no-data")}, "the data folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inErr);
        RunResult result = runTool(c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
    }
    // No case wrote into "out", including the ones refused before anything was read.
    EXPECT_TRUE(fs::is_empty(path("out")));
}

TEST_F(RfCommandTest, LoadReadsCp1252OrUtf8WithOrWithoutHeader) {
    struct Case {
        std::string name;
        std::string bytes;     // the CSV file
        std::string encoding;  // as the report names it
    };
    // Two sectors, one with a comma, an accent and a line break inside quotes.
    const std::vector<Case> cases = {
        {"utf-8 with header and CRLF",
         "ID,DESCR,CUSTO_HORA\r\n4,Expedição,35.50\r\n5,\"Corte, dobra\nsolda\",-1\r\n", "UTF-8"},
        {"utf-8 with byte-order mark, lower-case header, LF, no final line end",
         "\xEF\xBB\xBFid, descr ,Custo_Hora\n4,Expedição,35.5\n5,\"Corte, dobra\nsolda\",-1",
         "UTF-8"},
        {"cp1252 without header, blank lines at the end",
         "4,Expedi\xE7\xE3o,35.50\r\n5,\"Corte, dobra\nsolda\",-1.00\r\n\r\n\r\n", "cp1252"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path("in.csv"), c.bytes);
        // --as accepts the legacy file's name in lower case. The same s.tps is replaced by each
        // case's load.
        RunResult load = runTool({"load", "--as", "pcpsetor_old", path("in.csv"), path("s.tps")});
        ASSERT_EQ(load.code, 0) << load.err;
        EXPECT_EQ(load.out, "loaded 2 records into " + path("s.tps") +
                                " (PCPSETOR_OLD, CSV read as " + c.encoding + ")\n");
        RunResult dump = runTool({"dump", path("s.tps")});
        // Decimals are stored as values: 35.50 and 35.5 both dump as 35.5, and -1.00 as -1. The
        // cp1252 text dumps as the same UTF-8 as the others.
        EXPECT_EQ(dump.out,
                  "ID,DESCR,CUSTO_HORA\r\n4,Expedição,35.5\r\n5,\"Corte, dobra\nsolda\",-1\r\n");
    }
}

TEST_F(RfCommandTest, LoadRefusesTheWholeFileForOneRowThatDoesNotFit) {
    struct Case {
        std::string as;
        std::string csv;
        std::string message;  // after "tavolen rf load: "
    };
    // PAUTA: ID, NUM_PAUTA, DT_CADAST, DESCRICAO, ATIVO, PERC_ACRESC[1..4], PERC_COMISS[1..4],
    // BLOQUEAR_PRECO, DT_INI, DT_FIM.
    const std::string list = "7,P1,01/02/2008,Varejo,1,1,2,3,4,5,6,7,8,0,2008-01-01,";
    const std::vector<Case> cases = {
        {"PCPSETOR_OLD", "1,Corte,10\r\n2," + std::string(31, 'x') + ",10\r\n",
         "line 2, field PCPSETOR_OLD:DESCR: text of 31 characters is longer than 30"},
        {"PCPSETOR_OLD", "1,Corte,dez\r\n",
         "line 1, field PCPSETOR_OLD:CUSTO_HORA: \"dez\" is not a valid DECIMAL"},
        {"PCPSETOR_OLD", "1,Corte,12345678901234\r\n",
         "line 1, field PCPSETOR_OLD:CUSTO_HORA: value 12345678901234 does not fit DECIMAL(7,2)"},
        {"PCPSETOR_OLD", "1,Corte,10,5\r\n",
         "line 1, field PCPSETOR_OLD:CUSTO_HORA: followed by 1 value too many; the row has 4 "
         "values, PCPSETOR_OLD has 3 columns"},
        {"PCPSETOR_OLD", "1,Corte,10\r\n2,Dobra\r\n",
         "line 2, field PCPSETOR_OLD:CUSTO_HORA: missing; the row has 2 values, PCPSETOR_OLD has "
         "3 columns"},
        {"PCPSETOR_OLD", "1,\"Cor\r\nte\",10\r\n2,Dobra,1.5\r\n3,Solda,x\r\n",
         "line 4, field PCPSETOR_OLD:CUSTO_HORA: \"x\" is not a valid DECIMAL"},
        {"PCPSETOR_OLD", "1,\"Corte,10\r\n",
         "line 1, field PCPSETOR_OLD:DESCR: the double quote opening the value is never closed"},
        {"PCPSETOR_OLD", "1,\"Corte\"x,10\r\n",
         "line 1, field PCPSETOR_OLD:DESCR: text follows the closing double quote"},
        {"PCPSETOR_OLD", "1,Cor\"te,10\r\n",
         "line 1, field PCPSETOR_OLD:DESCR: a double quote inside a value that is not in double "
         "quotes"},
        {"PCPSETOR_OLD", "1,Corte ✓,10\r\n",
         "line 1, field PCPSETOR_OLD:DESCR: text holds a character outside cp1252"},
        {"PCPSETOR_OLD", "1,Corte,10\r\n1,Dobra,20\r\n",
         "line 2, key PCPSETOR_OLD:KEYID: ID=1 is on line 1 already (the key takes each value "
         "once)"},
        {"PAUTA", list + "31/12/2008\r\n" + list + "31/02/2009\r\n",
         "line 2, field PAUTA:DT_FIM: \"31/02/2009\" is not a valid DATE"},
        {"PAUTA", "7,P1,01/02/2008,Varejo,1,1,dois,3,4,5,6,7,8,0,,\r\n",
         "line 1, field PAUTA:PERC_ACRESC[2]: \"dois\" is not a valid DECIMAL"},
        {"GRU", "1,Ferragens,300,0,0,0,,0,0,0,0,0,0,0,0,0,,,0,0\r\n",
         "line 1, field GRU:TIPO: value 300 out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        writeBytes(path("in.csv"), c.csv);
        // out.tps does not exist before any case, so each refusal must leave it absent.
        RunResult load = runTool({"load", "--as", c.as, path("in.csv"), path("out.tps")});
        EXPECT_EQ(load.code, 1);
        EXPECT_EQ(load.out, "");
        EXPECT_EQ(load.err.rfind("tavolen rf load: " + c.message, 0), 0u) << load.err;
        // For an output that did not exist, the error says it "is not written"; an existing one is
        // "left as it was".
        EXPECT_NE(load.err.find(path("out.tps") + " is not written\n"), std::string::npos)
            << load.err;
        EXPECT_FALSE(fs::exists(path("out.tps")));
        // Only the input is left: the temporary file is gone too.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    }
}

TEST_F(RfCommandTest, LoadReplacesItsOutputOnlyWhenEveryRowFits) {
    const std::string output = path("setores.tps");
    writeBytes(path("good.csv"), "1,Corte,10\r\n");
    // The first load creates the output; its bytes are the baseline for the refused load.
    ASSERT_EQ(runTool({"load", "--as", "PCPSETOR_OLD", path("good.csv"), output}).code, 0);
    const std::string before = readBytes(output);

    writeBytes(path("bad.csv"), "2,Dobra,20\r\n3,Solda,vinte\r\n");
    RunResult refused = runTool({"load", "--as", "PCPSETOR_OLD", path("bad.csv"), output});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(output + " is left as it was"), std::string::npos) << refused.err;
    EXPECT_EQ(readBytes(output), before);

    // A header row is skipped. The load replaces the file, so record 1 from the first load is
    // gone.
    writeBytes(path("other.csv"), "ID,DESCR,CUSTO_HORA\r\n2,Dobra,20\r\n3,Solda,30\r\n");
    RunResult replaced = runTool({"load", "--as", "PCPSETOR_OLD", path("other.csv"), output});
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_EQ(runTool({"dump", output}).out, "ID,DESCR,CUSTO_HORA\r\n2,Dobra,20\r\n3,Solda,30\r\n");

    writeBytes(path("empty.csv"), "");
    RunResult empty =
        runTool({"load", "--as", "PCPSETOR_OLD", path("empty.csv"), output, "--allow-empty"});
    EXPECT_EQ(empty.code, 0) << empty.err;
    EXPECT_EQ(empty.out.rfind("loaded 0 records into " + output, 0), 0u) << empty.out;
    // An empty table dumps as its header line only.
    EXPECT_EQ(runTool({"dump", output}).out, "ID,DESCR,CUSTO_HORA\r\n");
}

// What the record layer takes but the conversion would get wrong — no record at all, a NUL byte,
// a negative date, a value a unique key holds already — is refused naming the line (and field or
// key), and the legacy file already there stays byte for byte as it was.
TEST_F(RfCommandTest, LoadRefusesWhatWouldConvertWronglyAndKeepsTheLegacyFile) {
    // PAUTA: ID, NUM_PAUTA, DT_CADAST, DESCRICAO, ATIVO, PERC_ACRESC[1..4], PERC_COMISS[1..4],
    // BLOQUEAR_PRECO, DT_INI, DT_FIM. STI's primary key is (IDST, UF).
    const std::string pauta = "7,P1,01/02/2008,Varejo,1,1,2,3,4,5,6,7,8,0,,";
    const std::string sectors = "ID,DESCR,CUSTO_HORA\r\n";
    struct Case {
        std::string name;
        std::string as;
        std::string csv;
        std::string message;  // after "tavolen rf load: "
    };
    const std::vector<Case> cases = {
        {"empty", "PCPSETOR_OLD", "",
         path("in.csv") + " holds no record (it is empty or holds only the header row): give "
                          "--allow-empty to load it as an empty file"},
        {"blank lines only", "PCPSETOR_OLD", "\r\n\r\n", path("in.csv") + " holds no record"},
        {"header only", "PCPSETOR_OLD", sectors, path("in.csv") + " holds no record"},
        {"NUL in a text", "PCPSETOR_OLD", sectors + "1,Cor" + std::string(1, '\0') + "te,10\r\n",
         "line 2, field PCPSETOR_OLD:DESCR: the value holds a NUL (zero) byte, which no field "
         "takes"},
        {"NUL in a number", "PCPSETOR_OLD", "1,Corte,10" + std::string(1, '\0') + "\r\n",
         "line 1, field PCPSETOR_OLD:CUSTO_HORA: the value holds a NUL (zero) byte"},
        {"negative day number", "PAUTA", "7,P1,-1,Varejo,1,1,2,3,4,5,6,7,8,0,,\r\n",
         "line 1, field PAUTA:DT_CADAST: \"-1\" is a negative day number: a DATE holds no day "
         "before 28/12/1800 (day 0)"},
        {"date before the first day", "PAUTA",
         pauta + "\r\n8,P2,01/02/2008,Atacado,1,1,2,3,4,5,6,7,8,0,2008-01-01,31/12/1799\r\n",
         "line 2, field PAUTA:DT_FIM: \"31/12/1799\" is a negative day number"},
        {"duplicate key, lines apart", "PCPSETOR_OLD",
         sectors + "1,Corte,10\r\n2,Dobra,20\r\n1,Solda,30\r\n",
         "line 4, key PCPSETOR_OLD:KEYID: ID=1 is on line 2 already (the key takes each value "
         "once)"},
        {"duplicate key of two fields", "STI",
         "1,SC,1,2,3,4,0,0,0,0,0,0\r\n1,PR,1,2,3,4,0,0,0,0,0,0\r\n1,SC,9,9,9,9,0,0,0,0,0,0\r\n",
         "line 3, key STI:KEYID: IDST=1, UF=SC is on line 1 already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = path(c.as + ".tps");
        // The output is named after --as and made only once per legacy file, by a valid load.
        // Later cases for the same file refuse against that existing file.
        if (!fs::exists(output)) {
            // The legacy file as an earlier load left it.
            writeBytes(path("good.csv"), c.as == "PAUTA" ? pauta + "\r\n"
                                         : c.as == "STI" ? "1,SC,1,2,3,4,0,0,0,0,0,0\r\n"
                                                         : "1,Corte,10\r\n");
            RunResult good = runTool({"load", "--as", c.as, path("good.csv"), output});
            ASSERT_EQ(good.code, 0) << good.err;
        }
        const std::string before = readBytes(output);
        writeBytes(path("in.csv"), c.csv);
        RunResult load = runTool({"load", "--as", c.as, path("in.csv"), output});
        EXPECT_EQ(load.code, 1);
        EXPECT_EQ(load.out, "");
        // The message starts the error. It is followed by "; <output> is left as it was", all on
        // exactly one line.
        EXPECT_EQ(load.err.rfind("tavolen rf load: " + c.message, 0), 0u) << load.err;
        EXPECT_NE(load.err.find("; " + output + " is left as it was\n"), std::string::npos)
            << load.err;
        EXPECT_EQ(std::count(load.err.begin(), load.err.end(), '\n'), 1) << load.err;
        EXPECT_EQ(readBytes(output), before);
        // No ".loading-" staged file is left anywhere in the folder after a refusal.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename().string().find(".loading-"), std::string::npos);
        }
    }

    // Asked for, an empty export does empty the file.
    const std::string output = path("PCPSETOR_OLD.tps");
    // A header with no records, loaded with --allow-empty given before --as, empties the file and
    // reports 0 records.
    writeBytes(path("in.csv"), sectors);
    RunResult emptied =
        runTool({"load", "--allow-empty", "--as", "PCPSETOR_OLD", path("in.csv"), output});
    EXPECT_EQ(emptied.code, 0) << emptied.err;
    EXPECT_EQ(emptied.out,
              "loaded 0 records into " + output + " (PCPSETOR_OLD, CSV read as UTF-8)\n");
    EXPECT_EQ(runTool({"dump", output}).out, sectors);

    // load --help says what an empty value becomes.
    RunResult help = runTool({"load", "--help"});
    EXPECT_EQ(help.code, 0);
    // The help states how empty values convert for each type, and names --allow-empty.
    for (const char* words : {"An empty value of a LONG, SHORT, BYTE or DECIMAL column is 0",
                              "an empty REAL value is refused", "--allow-empty"}) {
        EXPECT_NE(help.out.find(words), std::string::npos) << words << "\n" << help.out;
    }
}

// load-folder checks each export as load does: one without records stops them all, unless
// --allow-empty.
TEST_F(RfCommandTest, LoadFolderRefusesAnEmptyExportUnlessAllowed) {
    fs::create_directories(path("exports"));
    fs::create_directories(path("dados"));
    // A first load-folder creates both record files from valid one-row exports.
    writeBytes(path("exports/pcpsetor.csv"), "1,Corte,10\r\n");
    writeBytes(path("exports/grupo.csv"), "1,Ferragens,1,0,0,0,,0,0,0,0,0,0,0,0,0,,,0,0\r\n");
    ASSERT_EQ(runTool({"load-folder", path("exports"), path("dados")}).code, 0);
    const std::string sectors = readBytes(path("dados/pcpsetor.tps"));
    const std::string groups = readBytes(path("dados/grupo.tps"));

    writeBytes(path("exports/pcpsetor.csv"), "2,Dobra,20\r\n");
    // grupo.csv is now empty, while pcpsetor.csv holds a new valid row.
    writeBytes(path("exports/grupo.csv"), "");
    RunResult refused = runTool({"load-folder", path("exports"), path("dados")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    // A single line names the empty export, the record file kept as it was, and that nothing was
    // loaded.
    EXPECT_EQ(refused.err, "tavolen rf load-folder: " + path("exports/grupo.csv") +
                               " holds no record (it is empty or holds only the header row): "
                               "give --allow-empty to load it as an empty file; " +
                               path("dados/grupo.tps") +
                               " is left as it was; nothing was loaded\n");
    // pcpsetor.tps is unchanged as well, although its own export was valid.
    EXPECT_EQ(readBytes(path("dados/pcpsetor.tps")), sectors);
    EXPECT_EQ(readBytes(path("dados/grupo.tps")), groups);

    RunResult allowed =
        runTool({"load-folder", "--allow-empty", path("exports"), path("dados")});
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    EXPECT_EQ(runTool({"dump", path("dados/pcpsetor.tps")}).out,
              "ID,DESCR,CUSTO_HORA\r\n2,Dobra,20\r\n");
    const std::string emptied = runTool({"dump", path("dados/grupo.tps")}).out;
    EXPECT_EQ(std::count(emptied.begin(), emptied.end(), '\n'), 1) << emptied;  // the header
}

TEST_F(RfCommandTest, LoadNeedsAKnownLegacyFileAndAReadableInput) {
    writeBytes(path("in.csv"), "1,Corte,10\r\n");
    writeBytes(path("notes.txt"), "not a record file\n");
    fs::create_directories(path("folder.tps"));
    struct Case {
        std::vector<std::string> args;
        // -1 marks a usage error whose code is only required to be non-zero.
        int code;           // 1 for a refused run, -1 for any usage error of the command line
        std::string inErr;  // part of the message
    };
    const std::vector<Case> cases = {
        {{"load", "--as", "XYZ", path("in.csv"), path("o.tps")},
         1,
         "tavolen rf load: no legacy file XYZ (known: SOC, VEN, FORPAG"},
        {{"load", "--as", "GRU", path("missing.csv"), path("o.tps")},
         1,
         "tavolen rf load: cannot read " + path("missing.csv") + ": "},
        {{"load", "--as", "PCPSETOR_OLD", path("in.csv"), path("folder.tps")},
         1,
         path("folder.tps") + " is a folder"},
        {{"load", "--as", "PCPSETOR_OLD", path("in.csv"), path("notes.txt")},
         1,
         path("notes.txt") + " exists and is not a record file; it is left as it was"},
        {{"load", path("in.csv"), path("o.tps")}, -1, "--as"},
        {{"load", "--as", "GRU", path("in.csv")}, -1, "output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inErr);
        RunResult result = runTool(c.args);
        if (c.code == 1) {
            EXPECT_EQ(result.code, 1);
        } else {
            EXPECT_NE(result.code, 0);
        }
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
        // No case, refused or misused, ever creates o.tps.
        EXPECT_FALSE(fs::exists(path("o.tps")));
    }
    // The non-record file refused above still holds its text.
    EXPECT_EQ(readBytes(path("notes.txt")), "not a record file\n");
}

// ---- damaged files

// A small corpus of damaged files, each as a person or a program could have left it: none may
// be reported sound by check, nor dumped with exit code 0, and looking changes none of them.
TEST_F(RfCommandTest, DamagedFilesAreNeverReportedSoundOrDumpedShort) {
    std::string error;
    ASSERT_TRUE(host::demo::generateLegacy(path("dados"), 1, 21, &error)) << error;
    // Generated SOC data for the column damages, and a 400-record table spanning several leaf
    // pages for the page damages.
    const std::string partners = path("dados/socios.tps");
    // Enough records for several leaf pages of the table.
    const std::string people = path("people.tps");
    makeTable(people, person_, 400, [](rf::Record& r, int i) {
        EXPECT_TRUE(r.setInt(r.field("ID"), i + 1));
        EXPECT_TRUE(r.setText(r.field("NOME"), "Pessoa número " + std::to_string(i)));
        EXPECT_TRUE(r.setText(r.field("OBS"), std::string(50, 'o')));
    });
    // Lowers the record count in the header of the table's first leaf page: the records on it
    // past the new count are no longer reached by a read, and no read fails.
    auto loseRecords = [](const std::string& file) {
        // page_size is needed to find pages; rootpage from sqlite_master is the table's b-tree
        // root, counted from 1.
        const std::size_t page = std::stoul(runSql(file, "PRAGMA page_size"));
        const std::size_t root =
            std::stoul(runSql(file, "SELECT rootpage FROM sqlite_master WHERE name = 'pessoa'"));
        std::string bytes = readBytes(file);
        auto at = [&](std::size_t offset) { return static_cast<unsigned char>(bytes.at(offset)); };
        // Byte offset of the root page; page 1 would start with the 100-byte file header, and the
        // 0x05 check below catches that.
        const std::size_t rootAt = (root - 1) * page;
        ASSERT_EQ(at(rootAt), 0x05);  // an interior page
        // An interior page's header is 12 bytes, so offset 12 holds its first cell pointer, two
        // bytes big-endian.
        const std::size_t cell = at(rootAt + 12) << 8 | at(rootAt + 13);
        // That cell starts with the left child's page number, four bytes big-endian; minus 1 gives
        // the page index from 0.
        const std::size_t leaf =
            (static_cast<std::size_t>(at(rootAt + cell)) << 24 | at(rootAt + cell + 1) << 16 |
             at(rootAt + cell + 2) << 8 | at(rootAt + cell + 3)) -
            1;
        ASSERT_EQ(at(leaf * page), 0x0D);  // a leaf page
        // Byte 4 of a b-tree page header is the low byte of its cell count. Requiring more than 2
        // means halving lowers the count and still leaves at least one; 17, for example, becomes
        // 8.
        ASSERT_GT(at(leaf * page + 4), 2);
        bytes[leaf * page + 4] = static_cast<char>(at(leaf * page + 4) / 2);
        writeBytes(file, bytes);
    };
    // The exact line SOC:NACIONA has in the stored declaration; removing it leaves a declaration
    // that no longer names the column the table holds.
    const std::string field = "field\tNACIONA\tSTRING\t20\t0\t1\t\n";
    struct Case {
        const char* what;
        std::string source;                              // the sound file it is made from
        std::string table;                               // its table
        std::function<void(const std::string&)> damage;  // done to a copy
        std::string checkSays;                           // in check's report
        std::string dumpSays;                            // in dump's error
    };
    // Each damage is something the sqlite3 command or a bad copy could do. checkSays must appear
    // in check's stdout and dumpSays in dump's stderr.
    const std::vector<Case> cases = {
        {"a text column dropped", partners, "soc",
         [](const std::string& f) { runSql(f, "ALTER TABLE soc DROP COLUMN naciona"); },
         "soc: error 47: Invalid Record Declaration (column naciona of soc (field SOC:NACIONA) "
         "is missing from the table)",
         "column naciona of soc"},
        {"a column renamed", partners, "soc",
         [](const std::string& f) { runSql(f, "ALTER TABLE soc RENAME COLUMN cpf TO documento"); },
         "column cpf of soc (field SOC:CPF) is missing from the table", "column cpf of soc"},
        {"a declaration without a field the table holds", partners, "soc",
         [&](const std::string& f) {
             runSql(f, "UPDATE tavolen_tables SET declaration = replace(declaration, '" + field +
                           "', '')");
         },
         "soc: error 47: Invalid Record Declaration (column naciona of soc is not in the "
         "declaration)",
         "column naciona of soc is not in the declaration"},
        // The page checks see the changed page before the count of records read could.
        {"records a read no longer reaches", people, "pessoa", loseRecords, "pessoa: ",
         "does not match its check"},
        {"a truncated file", people, "pessoa",
         [](const std::string& f) {
             std::string bytes = readBytes(f);
             writeBytes(f, bytes.substr(0, bytes.size() - 3 * 4096));
         },
         "integrity: ", "tavolen rf dump: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("damaged.tps");
        // Overwritten from the sound source each time, so the damages never add up across cases.
        fs::copy_file(c.source, file, fs::copy_options::overwrite_existing);
        c.damage(file);
        // Taken after the damage, so the final compare shows check and dump changed nothing.
        const std::string bytes = readBytes(file);

        RunResult check = runTool({"check", file});
        EXPECT_EQ(check.code, 1) << check.out;
        EXPECT_NE(check.out.find(c.checkSays), std::string::npos) << check.out;
        // Whatever check finds, the damaged table is never reported "ok".
        EXPECT_EQ(check.out.find(c.table + ": ok"), std::string::npos) << check.out;

        RunResult dump = runTool({"dump", file});
        // dump exits 1 even when it could print some rows: a short dump never passes as complete.
        EXPECT_EQ(dump.code, 1) << dump.err;
        EXPECT_NE(dump.err.find(c.dumpSays), std::string::npos) << dump.err;
        // A column's name never stands in for its values.
        EXPECT_EQ(dump.out.find(",naciona,"), std::string::npos);

        EXPECT_EQ(readBytes(file), bytes);
    }
}

TEST_F(RfCommandTest, InspectingLeavesTheJournalModeAsItWas) {
    std::string file = makeSampleFile();
    // Set through SQLite before the run; each command must leave the mode as DELETE and make no
    // -wal file.
    runSql(file, "PRAGMA journal_mode = DELETE");
    const std::string before = readBytes(file);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", file}, {"dump", file, "--table", "PESSOA"}, {"check", file}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(runTool(args).code, 0);
        EXPECT_EQ(runSql(file, "PRAGMA journal_mode"), "delete");
        EXPECT_EQ(readBytes(file), before);
        EXPECT_FALSE(fs::exists(file + "-wal"));
    }
}

// A data folder the support account may only read: the file is looked into as usual, and
// nothing is made beside it.
TEST_F(RfCommandTest, InspectsAFileInAReadOnlyFolder) {
    std::string file = makeSampleFile();
    // The file 0444 and the folder 0555 leave nothing writable, neither the file nor a place
    // beside it.
    fs::permissions(file, fs::perms(0444));
    fs::permissions(dir_, fs::perms(0555));
    // The commands run in a child process, so dropping root there leaves this test process's user
    // as it was.
    pid_t child = fork();
    if (child == 0) {
        // Root passes every permission check: its child becomes "nobody" first.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            // _exit ends the child without running this process's atexit handlers or flushing its
            // copied streams.
            _exit(90);
        }
        if (access(dir_.c_str(), R_OK | X_OK) != 0) {
            // 89 means an unprivileged user cannot reach the folder at all; the parent then skips
            // instead of failing.
            _exit(89);
        }
        int failed = 0;
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"info", file}, {"dump", file, "--table", "ITEM"}, {"check", file}}) {
            // Each command adds one bit, info highest. Only dump failing gives 2, and all three
            // give 7; both stay clear of 89 and 90.
            failed = failed * 2 + (runTool(args).code != 0 ? 1 : 0);
        }
        _exit(failed);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Write access is restored before any ASSERT can end the test, so TearDown can remove the
    // folder.
    fs::permissions(dir_, fs::perms(0700));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 89) {
        GTEST_SKIP() << "the temporary folder is out of an unprivileged account's reach";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: info, dump, check failed; 90: cannot drop root";
    // Only sample.tps is in the folder: none of the commands made a journal or other file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(RfCommandTest, InfoShowsWhatUpgradesDidToTheFile) {
    std::string file = makeSampleFile();
    rf::FileDecl wider = item_;
    // ITEM gains a LONG column, so its stored table no longer matches and upgradeNativeTable
    // rewrites it.
    wider.fields.push_back(rf::Long("ESTOQUE"));
    rf::RecordFile item(wider, file + "\\!ITEM");
    ASSERT_TRUE(rf::upgradeNativeTable(item)) << rf::errorCode() << " " << rf::driverErrorText();
    const std::string note = rf::native::lastUpgradeNote();
    // The upgrade keeps the file as it was under a name starting sample.tps.before-upgrade-.
    ASSERT_NE(note.find("the original file is kept as sample.tps.before-upgrade-"),
              std::string::npos)
        << note;
    RunResult info = runTool({"info", file});
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("  field ESTOQUE LONG\n"), std::string::npos) << info.out;
    // info ends with the note from the upgrade, after the tables.
    EXPECT_TRUE(info.out.ends_with("\nnote " + note + "\n")) << info.out;
}

TEST_F(RfCommandTest, LoadRefusesACsvThatIsNotWhollyOneEncoding) {
    struct Case {
        std::string what;
        std::string bytes;
        std::string message;  // after "tavolen rf load: "
    };
    const std::vector<Case> cases = {
        {"UTF-8 with one cp1252 byte",
         "ID,DESCR,CUSTO_HORA\r\n4,Expedição,35.50\r\n5,Usinagem,1\r\n6,Pe\xE7"
         "as,2\r\n",
         "line 4: byte 0xE7 is not UTF-8, while line 2 holds UTF-8 text"},
        {"cp1252 with one UTF-8 character",
         "4,Expedi\xE7\xE3o,35.50\r\n5,\"Corte\nsolda\",1\r\n6,Montagem ✓,2\r\n",
         "line 1: byte 0xE7 is not UTF-8, while line 4 holds UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path("in.csv"), c.bytes);
        RunResult load = runTool({"load", "--as", "PCPSETOR_OLD", path("in.csv"), path("s.tps")});
        EXPECT_EQ(load.code, 1);
        EXPECT_EQ(load.out, "");
        EXPECT_EQ(load.err.rfind("tavolen rf load: " + c.message, 0), 0u) << load.err;
        EXPECT_NE(load.err.find(path("s.tps") + " is not written\n"), std::string::npos)
            << load.err;
        // The output did not exist before, and a mixed-encoding input does not create it.
        EXPECT_FALSE(fs::exists(path("s.tps")));
    }
}

}  // namespace
