// Tests of `tavolen rf info|dump|check` run in-process through host::runRf on native record files
// built with RecordFile in a private folder. What the native driver itself does (keys, locking,
// error mapping) is tested in tests/platform/record_file_native_test.cpp; here only what the
// tool adds: its reports, CSV/JSON escaping, exit codes, and that it never changes a file.
#include "host/rf_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/record_file.h"

namespace {

namespace fs = std::filesystem;
namespace rf = platform::rf;

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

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

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A person table using every field type, a DIM array and keys with every flag.
rf::FileDecl personDecl() {
    rf::FileDecl decl;
    decl.prefix = "PESSOA";
    decl.fields = {rf::Long("ID"),        rf::Str("NOME", 40),   rf::CStr("OBS", 60),
                   rf::Dec("TAXA", 4, 2), rf::Real("PESO"),      rf::Date("NASC"),
                   rf::Time("HORA"),      rf::Short("NOTAS", 3), rf::Byte("FLAG")};
    decl.keys = {{"KEYID", {"ID"}, true, true, false, false},
                 {"KEYNOME", {"NOME"}, false, false, true, true}};
    return decl;
}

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
        dir_ = fs::temp_directory_path() /
               ("tavolen_rf_cmd_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (const char* owner = std::getenv(host::kRfOwnerVariable)) {
            savedOwner_ = owner;
        }
        unsetenv(host::kRfOwnerVariable);
    }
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
        rf::RecordFile table(decl, file + "\\!" + decl.prefix);
        table.setOwner(owner);
        ASSERT_TRUE(table.create()) << rf::errorCode() << " " << rf::driverErrorText();
        ASSERT_TRUE(table.open()) << rf::errorCode() << " " << rf::driverErrorText();
        for (int i = 0; i < records; ++i) {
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
                EXPECT_TRUE(r.setInt(r.field("ID"), i + 1));
                EXPECT_TRUE(r.setText(r.field("NOME"), i == 0 ? "Ana" : "Bruno"));
                EXPECT_TRUE(r.setText(r.field("OBS"), i == 0 ? "" : "x"));
                EXPECT_TRUE(r.setFromText(r.field("TAXA"), i == 0 ? "12.5" : "-3.75"));
                EXPECT_TRUE(r.setReal(r.field("PESO"), i == 0 ? 61.25 : 0.1));
                EXPECT_TRUE(r.setInt(r.field("NASC"), i == 0 ? 69000 : 0));
                EXPECT_TRUE(r.setInt(r.field("HORA"), i == 0 ? 360001 : 0));
                for (int e = 0; e < 3; ++e) {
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
    EXPECT_EQ(result.out, item + "\n" + person);

    RunResult one = runTool({"info", file, "--table", "item"});
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.out, item);
}

TEST_F(RfCommandTest, DumpWritesCsvWithHeaderAndJsonLinesWithTypedValues) {
    std::string file = makeSampleFile();

    RunResult csv = runTool({"dump", file, "--table", "PESSOA"});
    EXPECT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "ID,NOME,OBS,TAXA,PESO,NASC,HORA,NOTAS[1],NOTAS[2],NOTAS[3],FLAG\r\n"
              "1,Ana,,12.5,61.25,69000,360001,7,8,9,255\r\n"
              "2,Bruno,x,-3.75,0.1,0,0,0,-1,-2,0\r\n");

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
    std::istringstream jsonLines(json.out);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // A CSTRING keeps trailing blanks; only STRING values are clipped.
        std::string cstringCsv = c.csv;
        std::string cstringJson = c.json;
        if (c.stored.ends_with("   ")) {
            cstringCsv = "\"" + c.stored + "\"";
            cstringJson = "\"" + c.stored + "\"";
        }
        std::string csvRow = std::to_string(i) + "," + c.csv + "," + cstringCsv + "\r\n";
        EXPECT_EQ(csv.out.substr(csvAt, csvRow.size()), csvRow) << "case " << i;
        csvAt += csvRow.size();

        std::string jsonRow;
        std::getline(jsonLines, jsonRow);
        EXPECT_EQ(jsonRow, "{\"N\":" + std::to_string(i) + ",\"S\":" + c.json +
                               ",\"C\":" + cstringJson + "}")
            << "case " << i;
    }
    EXPECT_EQ(csvAt, csv.out.size());
}

TEST_F(RfCommandTest, DumpNeedsTableWhenTheFileHoldsSeveral) {
    std::string file = makeSampleFile();
    RunResult result = runTool({"dump", file});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("holds several tables"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--table"), std::string::npos) << result.err;

    RunResult unknown = runTool({"dump", file, "--table", "NADA"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_NE(unknown.err.find("no table NADA in " + file), std::string::npos) << unknown.err;

    RunResult item = runTool({"dump", file, "--table", "Item"});
    EXPECT_EQ(item.code, 0) << item.err;
    EXPECT_EQ(item.out, "CODIGO,DESCR\r\n10,Parafuso\r\n");
}

TEST_F(RfCommandTest, CheckReportsOkForASoundFile) {
    std::string file = makeSampleFile();
    RunResult result = runTool({"check", file});
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("pessoa: ok\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("item: ok\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("integrity: ok\n"), std::string::npos) << result.out;

    RunResult one = runTool({"check", file, "--table", "item"});
    EXPECT_EQ(one.code, 0) << one.out << one.err;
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
    ASSERT_GT(bytes.size(), 8u * 4096u);
    // Overwrite most of the third page from the end: a b-tree page of data or index.
    std::size_t page = bytes.size() - 3 * 4096;
    for (std::size_t i = 8; i < 4000; ++i) {
        bytes[page + i] = static_cast<char>(0x5A ^ (i & 0xFF));
    }
    writeBytes(file, bytes);

    RunResult result = runTool({"check", file});
    EXPECT_EQ(result.code, 1) << result.out;
    EXPECT_EQ(result.out.find("integrity: ok"), std::string::npos) << result.out;
    EXPECT_EQ(readBytes(file), bytes);
}

TEST_F(RfCommandTest, OwnerPasswordComesOnlyFromTheEnvironment) {
    std::string file = makeSampleFile("segredo");

    RunResult without = runTool({"info", file});
    EXPECT_EQ(without.code, 1);
    EXPECT_EQ(without.out, "");
    EXPECT_NE(without.err.find("error 5: Access Denied"), std::string::npos) << without.err;
    EXPECT_NE(without.err.find(host::kRfOwnerVariable), std::string::npos) << without.err;

    // There is no option for it: a password in argv would show in every process list.
    RunResult inArgv = runTool({"info", file, "--owner", "segredo"});
    EXPECT_NE(inArgv.code, 0);
    EXPECT_EQ(inArgv.out, "");

    setenv(host::kRfOwnerVariable, "errado", 1);
    EXPECT_EQ(runTool({"check", file}).code, 1);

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
    writeBytes(path("junk.tps"), std::string(5000, '\x7f'));
    fs::create_directories(path("folder.tps"));
    for (std::string name : {"junk.tps", "folder.tps", "missing.tps"}) {
        for (const char* command : {"info", "dump"}) {
            SCOPED_TRACE(name + " " + command);
            RunResult result = runTool({command, path(name)});
            EXPECT_EQ(result.code, 1);
            EXPECT_EQ(result.out, "");
            ASSERT_FALSE(result.err.empty());
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
            EXPECT_EQ(result.err.rfind(std::string("tavolen rf ") + command + ": cannot read", 0),
                      0u)
                << result.err;
        }
    }
    EXPECT_NE(runTool({"info", path("missing.tps")}).err.find("error 2: File Not Found"),
              std::string::npos);
    // A folder is refused as access denied, which is no matter of the owner password.
    RunResult folder = runTool({"info", path("folder.tps")});
    EXPECT_NE(folder.err.find("error 5: Access Denied"), std::string::npos) << folder.err;
    EXPECT_EQ(folder.err.find(host::kRfOwnerVariable), std::string::npos) << folder.err;
}

TEST_F(RfCommandTest, UsageErrorsAreReportedByTheCommandLine) {
    std::string file = makeSampleFile();
    struct Case {
        std::vector<std::string> args;
        std::string inErr;  // part of the message
    };
    const std::vector<Case> cases = {
        {{}, "subcommand"},
        {{"info"}, "file"},
        {{"dump", file, "--format", "xml"}, "xml"},
        {{"list", file}, "subcommand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inErr);
        RunResult result = runTool(c.args);
        EXPECT_NE(result.code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
    }

    RunResult help = runTool({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* word : {"info", "dump", "check", "TAVOLEN_RF_OWNER"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;
    }
}

}  // namespace
