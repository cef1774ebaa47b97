// Both built programs run as an installer runs them, as processes with "--batch" in a working
// folder of their own: a record-file store with the edges that matter is exported and imported
// into the private PostgreSQL, and the wardex rows decode to the original values; importing
// again, a transfer file written directly (operators named alike, only the version record); the
// failures with their exit codes and messages, the database password never in any output. The
// same steps in-process: export_test.cpp, import_test.cpp, windows_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "impwdxs2/import_tool.h"
#include "tests/support/common/test_database.h"
#include "tests/tools/tool_scene.h"

#ifndef EXPWDXS2_PATH
#error "EXPWDXS2_PATH must name the built expwdxs2"
#endif
#ifndef IMPWDXS2_PATH
#error "IMPWDXS2_PATH must name the built impwdxs2"
#endif

extern char** environ;

namespace tools_test {
namespace {

namespace sql = platform::sql;

constexpr const char* kPassword = "Senha-Que-Ninguem-Ve-77";
constexpr const char* kOwner = "Dono-Do-Arquivo-2024";
constexpr const char* kFieldKey = "Chave-De-Campo-Instalada";

struct Outcome {
    int exitCode = -1;  // 128 + signal when killed
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs `program` with `arguments` in `folder`, with this process's environment, standard input
// from /dev/null and both outputs captured, and waits for it.
Outcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const fs::path& folder, const fs::path& outputs) {
    const fs::path outFile = outputs / "stdout.txt";
    const fs::path errFile = outputs / "stderr.txt";
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(folder.c_str()) != 0 || dup2(in, 0) < 0 ||
            dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    Outcome outcome;
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return outcome;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = readBytes(outFile);
    outcome.err = readBytes(errFile);
    return outcome;
}

class EndToEndTest : public tavolen_test::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        scene_.emplace(security::StoreForm::RecordFile);
        fs::create_directories(outputs());
        // The installer's secrets and the store's folder, for the test and both programs.
        ASSERT_TRUE(
            platform::profile::write("win.ini", "Wardex", "Path", scene_->storeFolder().string()));
        ASSERT_TRUE(platform::profile::write("win.ini", "Wardex", "Owner", kOwner));
        ASSERT_TRUE(platform::profile::write("win.ini", "Wardex", "FieldKey", kFieldKey));
        writeConfig(database().settings().host);
    }

    void TearDown() override {
        scene_.reset();
        DatabaseTest::TearDown();
    }

    fs::path work() const { return scene_->workFolder(); }
    fs::path outputs() const { return scene_->root / "outputs"; }

    void writeConfig(const std::string& server) {
        const sql::ConnectionSettings db = database().settings();
        writeBytes(work() / "tavolen.cfg",
                   "[Configura\xE7\xE3o]\r\nDataBase=" + db.database + "\r\nServidor=" + server +
                       "\r\nUsu\xE1rio=" + db.user + "\r\nSenha=" + kPassword + "\r\n");
    }

    Outcome exportTool(std::vector<std::string> arguments = {"--batch"}) {
        return checked(runProgram(EXPWDXS2_PATH, arguments, work(), outputs()));
    }
    Outcome importTool(std::vector<std::string> arguments = {"--batch"}) {
        return checked(runProgram(IMPWDXS2_PATH, arguments, work(), outputs()));
    }

    // Whatever happened, the password is in no output.
    static Outcome checked(Outcome outcome) {
        EXPECT_EQ(outcome.out.find(kPassword), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.err.find(kPassword), std::string::npos) << outcome.err;
        return outcome;
    }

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

    std::optional<ToolScene> scene_;
};

TEST_F(EndToEndTest, StoreTravelsToTheDatabaseAndDecodesToTheOriginalValues) {
    const transfer::TransferRows store = sampleRows();
    createStore(scene_->storeFolder(), store);
    security::closeAll();

    const Outcome exported = exportTool();
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(exported.out,
              "7 rows written to wdxs2.bin (2 access rights, 3 protected names, 2 operators), 0 "
              "skipped\n");
    EXPECT_EQ(exported.err, "");
    EXPECT_EQ(folderEntries(work()),
              (std::vector<std::string>{"tavolen.cfg", "wdxs2.bin", "wdxs2.bin.sha256"}));
    EXPECT_EQ(modeOf(work() / "wdxs2.bin"), 0600u);

    const Outcome imported = importTool();
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(imported.out,
              "7 rows inserted from wdxs2.bin (8 records), 0 skipped as present already, 0 "
              "refused\n");
    EXPECT_EQ(imported.err, "");

    const auto operators = rows(
        "SELECT ope_login, ope_password, ope_firstname, ope_surname, ope_number, "
        "ope_usergroup, ope_lastpasswordchangedate, ope_hook1, ope_hook2 "
        "FROM wardex.wdxs21 ORDER BY ope_number DESC");
    ASSERT_EQ(operators.size(), store.operators.size());
    for (std::size_t i = 0; i < operators.size(); ++i) {
        const transfer::OperatorRow& want = store.operators[i];
        SCOPED_TRACE(want.LOGIN);
        const auto& row = operators[i];
        EXPECT_EQ(row[0].size(), 129u) << "the field-cipher text, never the login itself";
        EXPECT_EQ(plainText(row[0], kFieldKey), want.LOGIN);
        EXPECT_EQ(plainText(row[1], kFieldKey), want.PASSWORD);
        EXPECT_EQ((std::vector<std::string>(row.begin() + 2, row.end())),
                  (std::vector<std::string>{
                      want.FIRSTNAME, want.SURNAME, std::to_string(want.NUMBER),
                      std::to_string(want.USERGROUP), std::to_string(want.LASTPASSWORDCHANGEDATE),
                      std::to_string(want.HOOK1), want.HOOK2}));
    }
    EXPECT_EQ(plainText(operators[0][0], kFieldKey).size(), 12u) << "a login of 12 characters";
    EXPECT_EQ(plainText(operators[1][1], kFieldKey), "") << "the blank password";

    const auto names = rows(
        "SELECT nam_appnumber, nam_name, nam_hashnumber FROM wardex.wdxs23 ORDER BY "
        "nam_hashnumber");
    ASSERT_EQ(names.size(), 3u);
    const std::vector<std::size_t> byHash = {0, 1, 2};  // -300, 12, 32767: the store's order
    for (std::size_t i = 0; i < names.size(); ++i) {
        const transfer::NameRow& want = store.names[byHash[i]];
        EXPECT_EQ(names[i][0], std::to_string(want.APPNUMBER));
        EXPECT_EQ(plainText(names[i][1], kFieldKey), want.NAME);
        EXPECT_EQ(names[i][2], std::to_string(want.HASHNUMBER));
    }
    EXPECT_EQ(
        rows("SELECT acc_application, acc_operator, acc_hashnumber, acc_access, "
             "acc_moreaccess, acc_evenmoreaccess FROM wardex.wdxs22 ORDER BY 1"),
        (std::vector<std::vector<std::string>>{{"1", "7", "-300", "-2147483648", "2147483647", "5"},
                                               {"2", "-5", "12", "-1", "0", "3"}}));

    // Again: nothing new, the schema's presence is no error in the batch run.
    const Outcome again = importTool();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out,
              "0 rows inserted from wdxs2.bin (8 records), 7 skipped as present already, 0 "
              "refused\n");

    // A transfer file written directly, with no checksum file (as an older export leaves it):
    // an operator named like another, which only the SQL store accepts, and the rows already
    // there. It imports, and says that its completeness went unchecked.
    fs::remove(work() / "wdxs2.bin.sha256");
    transfer::TransferRows direct = store;
    direct.operators.push_back({"ana2", "Ana", "Silva", "outra", 9, 2, 0, 0, ""});
    std::string error;
    ASSERT_TRUE(transfer::writeTransferFile((work() / "wdxs2.bin").string(), direct, &error))
        << error;
    const Outcome alike = importTool();
    EXPECT_EQ(alike.exitCode, 0) << alike.err;
    EXPECT_EQ(alike.out.rfind("1 rows inserted from wdxs2.bin (9 records), 7 skipped", 0), 0u)
        << alike.out;
    EXPECT_EQ(rows("SELECT count(*) FROM wardex.wdxs21 WHERE ope_surname = 'Silva' AND "
                   "ope_firstname = 'Ana'"),
              (std::vector<std::vector<std::string>>{{"2"}}));

    // Only the version record: nothing to insert, and no failure.
    ASSERT_TRUE(transfer::writeTransferFile((work() / "wdxs2.bin").string(), {}, &error)) << error;
    const Outcome empty = importTool();
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out,
              "0 rows inserted from wdxs2.bin (1 records), 0 skipped as present already, 0 "
              "refused\nNo wdxs2.bin.sha256 beside it: whether records were lost after the "
              "export could not be checked.\n");
}

// A damaged or foreign wdxs2.bin ends with its own exit code: nothing of it is inserted, the
// summary says so on standard output and the reasons are on standard error. The same file
// undamaged then imports whole. Records of the export: 1 version, 2-3 access rights, 4-6
// protected names, 7-8 operators.
TEST_F(EndToEndTest, DamagedTransferFileIsRefusedWholeWithItsOwnExitCode) {
    createStore(scene_->storeFolder(), sampleRows());
    security::closeAll();
    ASSERT_EQ(exportTool().exitCode, 0);
    const std::string valid = readBytes(work() / "wdxs2.bin");
    std::string flipped = valid;
    const std::size_t firstName = 6 * transfer::kRecordBytes + 1 + 128 + 17;  // record 7
    flipped[firstName] = static_cast<char>(flipped[firstName] ^ 0x40);
    struct Case {
        const char* what;
        std::string bytes;
        std::string out;  // standard output
        std::string err;  // part of standard error
    };
    const std::string refusedLine = " refused: the file is not as the export writes it\n";
    const std::vector<Case> cases = {
        {"empty", "",
         "0 rows inserted from wdxs2.bin (0 records), 0 skipped as present already, 0" +
             refusedLine,
         "The file is empty, so it does not begin with a version record."},
        {"cut in its last record", valid.substr(0, valid.size() - 10),
         "0 rows inserted from wdxs2.bin (7 records), 0 skipped as present already, 6" +
             refusedLine,
         "not a whole number of 1025-byte records"},
        {"one byte changed in an operator", flipped,
         "0 rows inserted from wdxs2.bin (8 records), 0 skipped as present already, 7" +
             refusedLine,
         "record 7 (operator): OPE:FIRSTNAME: "},
        // Whole records lost: every record left is one the export writes, so only the checksum
        // file beside it shows the loss.
        {"cut after its first operator", valid.substr(0, 7 * transfer::kRecordBytes),
         "0 rows inserted from wdxs2.bin (7 records), 0 skipped as present already, 6" +
             refusedLine,
         "does not match its checksum file wdxs2.bin.sha256: it was changed, cut or added to "
         "after the export"},
        {"its second protected name dropped",
         valid.substr(0, 4 * transfer::kRecordBytes) + valid.substr(5 * transfer::kRecordBytes),
         "0 rows inserted from wdxs2.bin (7 records), 0 skipped as present already, 6" +
             refusedLine,
         "does not match its checksum file wdxs2.bin.sha256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(work() / "wdxs2.bin", c.bytes);
        const Outcome outcome = importTool();
        EXPECT_EQ(outcome.exitCode, impwdxs2::kRefusedFileExitCode) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_NE(outcome.err.find("wdxs2.bin was refused and nothing of it was inserted"),
                  std::string::npos)
            << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_EQ(rows("SELECT (SELECT count(*) FROM wardex.wdxs21) + (SELECT count(*) FROM "
                       "wardex.wdxs22) + (SELECT count(*) FROM wardex.wdxs23)"),
                  (std::vector<std::vector<std::string>>{{"0"}}));
    }

    writeBytes(work() / "wdxs2.bin", valid);
    const Outcome whole = importTool();
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(whole.out,
              "7 rows inserted from wdxs2.bin (8 records), 0 skipped as present already, 0 "
              "refused\n");
}

// The endings an installer's script tests for: 200 for a missing store or transfer file, the
// file-error code with "Disk Error" when the database cannot be reached; each with its message
// on standard error and nothing on standard output.
TEST_F(EndToEndTest, FailuresEndWithTheirExitCodesAndMessages) {
    struct Case {
        const char* name;
        bool importing;
        std::function<void()> arrange;
        int exitCode;
        std::string message;  // part of standard error
    };
    const std::vector<Case> cases = {
        {"export without wdxs2.tps", false, [] {}, security::kNoFileExitCode,
         "Unable to open Security Access file."},
        {"import without wdxs2.bin", true, [] {}, security::kNoFileExitCode,
         "Unable to open Security Access file."},
        {"import with the server out of reach", true,
         [this] {
             writeBytes(work() / "wdxs2.bin", rawRecord(0, "2"));
             writeConfig((scene_->root / "no-server").string());
         },
         common::kFileErrorExitCode, "Disk Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work() / "wdxs2.bin");
        writeConfig(database().settings().host);
        c.arrange();
        const Outcome outcome = c.importing ? importTool() : exportTool();
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        if (!c.importing) {
            EXPECT_EQ(folderEntries(work()), std::vector<std::string>{"tavolen.cfg"})
                << "the failed export made no file";
        }
    }
}

}  // namespace
}  // namespace tools_test
