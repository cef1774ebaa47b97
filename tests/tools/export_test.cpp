// wx_ExportData on a real record-file store: every row in the file's order and encodings, a file
// the import's check takes, the transfer file readable by its owner only and renamed into place
// only when complete, the previous wdxs2.bin kept whole on every failure (missing store, a text
// with a control character, a file that cannot be created, an append that fails, a table that
// cannot be read) with no temporary file left behind. The window and the program around it:
// windows_test.cpp; with the import: end_to_end_test.cpp.
#include "security/export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "tests/tools/tool_scene.h"

namespace tools_test {
namespace {

namespace ui = platform::ui;
using security::Table;

// Everything a transfer file holds, read back with the module's reader.
struct ReadBack {
    std::vector<char> kinds;  // 'A' access right, 'N' name, 'O' operator, per row, in file order
    std::vector<transfer::AccessRow> access;
    std::vector<transfer::NameRow> names;
    std::vector<transfer::OperatorRow> operators;
    transfer::ReadResult result;
};

ReadBack readBack(const fs::path& file) {
    ReadBack back;
    transfer::TransferSink sink;
    sink.access = [&](const transfer::AccessRow& row) {
        back.kinds.push_back('A');
        back.access.push_back(row);
    };
    sink.name = [&](const transfer::NameRow& row) {
        back.kinds.push_back('N');
        back.names.push_back(row);
    };
    sink.op = [&](const transfer::OperatorRow& row) {
        back.kinds.push_back('O');
        back.operators.push_back(row);
    };
    back.result = transfer::readTransferFile(file.string(), sink);
    return back;
}

class ExportTest : public ::testing::Test {
  protected:
    ExportTest() : scene_(security::StoreForm::RecordFile) {}

    fs::path transferFile() const { return scene_.workFolder() / "wdxs2.bin"; }

    // A previous transfer file the export must leave alone when it fails.
    std::string placePreviousFile() {
        const std::string previous = rawRecord(0, "2") + rawRecord(7, "previous");
        writeBytes(transferFile(), previous);
        return previous;
    }

    // After a failed export: the previous file alone, no temporary file, no checksum file.
    void expectNoTemporaryFile() {
        EXPECT_EQ(folderEntries(scene_.workFolder()), std::vector<std::string>{"wdxs2.bin"});
    }

    void expectTablesClosed() {
        for (Table t : {Table::AccessRights, Table::ProtectedNames, Table::Operators}) {
            EXPECT_EQ(security::countedTable(t).count(), 0);
            EXPECT_FALSE(security::table(t).isOpen());
        }
    }

    ToolScene scene_;
};

TEST_F(ExportTest, WritesEveryRowInFileOrderReadableByItsOwnerOnly) {
    const transfer::TransferRows rows = sampleRows();
    createStore(scene_.storeFolder(), rows);

    const security::ExportResult result = security::wx_ExportData();

    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.accessRows, 2);
    EXPECT_EQ(result.nameRows, 3);
    EXPECT_EQ(result.operatorRows, 2);
    EXPECT_TRUE(scene_.ui.shown().empty()) << "no message reports success";
    EXPECT_EQ(folderEntries(scene_.workFolder()),
              (std::vector<std::string>{"wdxs2.bin", "wdxs2.bin.sha256"}));
    EXPECT_EQ(modeOf(transferFile()), 0600u);
    // The checksum file in the form `sha256sum -c` reads, naming the file without its folder.
    EXPECT_EQ(readBytes(scene_.workFolder() / "wdxs2.bin.sha256"),
              transfer::checksumText(*transfer::fileDigest(transferFile().string()), "wdxs2.bin"));
    EXPECT_EQ(transfer::compareChecksum(transferFile().string()).outcome,
              transfer::ChecksumCheck::Outcome::Matches);
    expectTablesClosed();

    const ReadBack back = readBack(transferFile());
    EXPECT_EQ(back.result.errorCode, 0) << back.result.error;
    EXPECT_EQ(back.result.records, 1 + 2 + 3 + 2) << "the version record first";
    EXPECT_EQ(back.kinds, (std::vector<char>{'A', 'A', 'N', 'N', 'N', 'O', 'O'}));
    EXPECT_EQ(back.access, rows.access) << "negative and extreme numbers come back as they were";
    ASSERT_EQ(back.names.size(), rows.names.size());
    for (std::size_t i = 0; i < rows.names.size(); ++i) {
        EXPECT_EQ(back.names[i].APPNUMBER, rows.names[i].APPNUMBER);
        EXPECT_EQ(back.names[i].HASHNUMBER, rows.names[i].HASHNUMBER);
        EXPECT_EQ(plainText(back.names[i].NAME, security::defaultFieldKey()), rows.names[i].NAME);
    }
    ASSERT_EQ(back.operators.size(), rows.operators.size());
    for (std::size_t i = 0; i < rows.operators.size(); ++i) {
        const transfer::OperatorRow& got = back.operators[i];
        const transfer::OperatorRow& want = rows.operators[i];
        EXPECT_EQ(plainText(got.LOGIN, security::defaultFieldKey()), want.LOGIN);
        EXPECT_EQ(plainText(got.PASSWORD, security::defaultFieldKey()), want.PASSWORD);
        EXPECT_EQ(platform::text::clip(got.FIRSTNAME), want.FIRSTNAME);
        EXPECT_EQ(platform::text::clip(got.SURNAME), want.SURNAME);
        EXPECT_EQ(platform::text::clip(got.HOOK2), want.HOOK2);
        EXPECT_EQ(got.NUMBER, want.NUMBER);
        EXPECT_EQ(got.USERGROUP, want.USERGROUP);
        EXPECT_EQ(got.LASTPASSWORDCHANGEDATE, want.LASTPASSWORDCHANGEDATE);
        EXPECT_EQ(got.HOOK1, want.HOOK1);
    }

    // The file passes the import's check, row for row.
    rf::RecordFile file(transfer::transferDeclaration(), transferFile().string());
    ASSERT_TRUE(file.open(rf::kReadOnly | rf::kDenyNone));
    const transfer::CheckedTransfer checked =
        transfer::checkTransfer(file, security::defaultFieldKey());
    file.close();
    EXPECT_TRUE(checked.ok()) << checked.fileProblem
                              << (checked.problems.empty() ? "" : checked.problems[0]);
    EXPECT_EQ(checked.rows.size(), 7u);

    ASSERT_EQ(scene_.ui.waits().size(), 1u);
    const tavolen_test::ShownWait wait = scene_.ui.waits()[0];
    EXPECT_EQ(wait.layout, security::exportWaitLayout());
    EXPECT_EQ(wait.layout.title, "Exporting");
    ASSERT_EQ(wait.layout.controls.size(), 1u);
    EXPECT_EQ(wait.layout.controls[0].text, "Please Wait");
    EXPECT_TRUE(wait.closed);
}

TEST_F(ExportTest, ReplacesThePreviousFileWholeEvenInAnotherLetterCase) {
    createStore(scene_.storeFolder(), sampleRows());
    const fs::path upper = scene_.workFolder() / "WDXS2.BIN";
    writeBytes(upper, rawRecord(0, "2"));
    fs::permissions(upper, fs::perms(0644));

    ASSERT_TRUE(security::wx_ExportData().ok);
    EXPECT_EQ(folderEntries(scene_.workFolder()),
              (std::vector<std::string>{"WDXS2.BIN", "WDXS2.BIN.sha256"}));
    EXPECT_EQ(fs::file_size(upper), 8 * transfer::kRecordBytes);
    EXPECT_EQ(modeOf(upper), 0600u) << "the new file, not the old one's mode";

    // Pressed again: the same file once more (the cipher has no randomness).
    const std::string first = readBytes(upper);
    ASSERT_TRUE(security::wx_ExportData().ok);
    EXPECT_EQ(readBytes(upper), first);
}

TEST_F(ExportTest, EmptyAccessRightsGoStraightToTheNames) {
    transfer::TransferRows rows = sampleRows();
    rows.access.clear();
    createStore(scene_.storeFolder(), rows);
    ASSERT_TRUE(security::wx_ExportData().ok);
    const ReadBack back = readBack(transferFile());
    EXPECT_EQ(back.kinds, (std::vector<char>{'N', 'N', 'N', 'O', 'O'}));
}

// A store text with a control character is not a text the import takes, so the export refuses
// it, naming the field, rather than write a file the import would refuse.
TEST_F(ExportTest, ControlCharacterInAStoreTextIsReportedAndKeepsThePreviousFile) {
    transfer::TransferRows rows = sampleRows();
    rows.operators[1].FIRSTNAME = "Bea\ttriz";
    createStore(scene_.storeFolder(), rows);
    const std::string previous = placePreviousFile();
    scene_.ui.answer(ui::kOk);

    const security::ExportResult result = security::wx_ExportData();

    EXPECT_FALSE(result.ok);
    ASSERT_EQ(scene_.ui.shown().size(), 1u);
    const std::string shown = scene_.ui.shown()[0].text;
    EXPECT_EQ(shown.rfind("Error Adding To Table: ", 0), 0u) << shown;
    EXPECT_NE(shown.find("OPE:FIRSTNAME: a control character at character 4"), std::string::npos)
        << shown;
    EXPECT_EQ(readBytes(transferFile()), previous);
    expectNoTemporaryFile();
    expectTablesClosed();
}

// A missing store ends the program before anything is created: the previous file stays as it
// was and no temporary file is made.
TEST_F(ExportTest, MissingStoreEndsWithNoFileAndKeepsThePreviousFile) {
    struct Case {
        const char* name;
        bool storeWithoutNames;  // wdxs2.tps exists, without the protected-names table
    };
    for (const Case& c : {Case{"missing store", false}, Case{"missing table", true}}) {
        SCOPED_TRACE(c.name);
        security::resetStoreForTests();
        security::resetSetupForTests();
        fs::remove_all(scene_.storeFolder());
        security::wx_SetPath(scene_.storeFolder().string());
        if (c.storeWithoutNames) {
            fs::create_directories(scene_.storeFolder());
            ASSERT_TRUE(security::createTable(Table::AccessRights));
        }
        const std::string previous = placePreviousFile();
        tavolen_test::FakeUi fake;
        fake.answer(ui::kOk);
        tavolen_test::ScopedUi scoped(fake);
        try {
            security::wx_ExportData();
            ADD_FAILURE() << "the export went on";
        } catch (const Halted& halted) {
            EXPECT_EQ(halted.code, security::kNoFileExitCode);
        }
        ASSERT_EQ(fake.shown().size(), 1u);
        EXPECT_EQ(fake.shown()[0].caption, "Security");
        EXPECT_EQ(readBytes(transferFile()), previous);
        expectNoTemporaryFile();
        expectTablesClosed();
    }
}

// The transfer file cannot be made or put in place: "Error Creating: " and the error text, back
// to the caller with the previous file (if any) as it was.
TEST_F(ExportTest, FileThatCannotBeCreatedIsReportedAndNothingIsLeft) {
    createStore(scene_.storeFolder(), sampleRows());

    // wdxs2.bin is a folder: the rename over it fails after everything was written.
    fs::create_directories(transferFile() / "inside");
    scene_.ui.answer(ui::kOk);
    security::ExportResult result = security::wx_ExportData();
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(scene_.ui.shown().size(), 1u);
    ui::Message shown = scene_.ui.shown()[0];
    EXPECT_EQ(shown.text.rfind("Error Creating: ", 0), 0u) << shown.text;
    EXPECT_GT(shown.text.size(), std::string("Error Creating: ").size()) << "with the reason";
    EXPECT_EQ(shown.text, result.message);
    EXPECT_EQ(shown.caption, "");
    EXPECT_EQ(shown.buttons, ui::kOk);
    EXPECT_TRUE(fs::is_directory(transferFile() / "inside"));
    expectNoTemporaryFile();
    expectTablesClosed();
    ASSERT_EQ(scene_.ui.waits().size(), 1u);
    EXPECT_TRUE(scene_.ui.waits()[0].closed);

    // The current folder is gone: the temporary file cannot even be made.
    fs::remove_all(scene_.workFolder());
    scene_.ui.answer(ui::kOk);
    result = security::wx_ExportData();
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(scene_.ui.shown().size(), 2u);
    shown = scene_.ui.shown()[1];
    EXPECT_EQ(shown.text.rfind("Error Creating: ", 0), 0u) << shown.text;
    EXPECT_EQ(scene_.ui.waits().size(), 1u) << "no wait window before the file exists";
    expectTablesClosed();
}

// Every append is checked: the file size limit makes the version record, or a later row, fail.
// (Works for root too, unlike a read-only folder.)
TEST_F(ExportTest, FailedAppendIsReportedAndKeepsThePreviousFile) {
    struct Case {
        const char* name;
        rlim_t limit;  // bytes the process may write into one file
    };
    const std::vector<Case> cases = {
        {"version record", 0},
        {"second access right, cut in the middle", 2 * transfer::kRecordBytes + 10},
        {"last operator", 7 * transfer::kRecordBytes},
    };
    createStore(scene_.storeFolder(), sampleRows());
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string previous = placePreviousFile();
        // The store is opened before the limit, so that its own files are not held to it.
        for (Table t : {Table::AccessRights, Table::ProtectedNames, Table::Operators}) {
            ASSERT_TRUE(security::openTable(t));
        }
        tavolen_test::FakeUi fake;
        fake.answer(ui::kOk);
        security::ExportResult result;
        {
            tavolen_test::ScopedUi scoped(fake);
            rlimit limited = saved;
            limited.rlim_cur = c.limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            result = security::wx_ExportData();
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        }
        for (Table t : {Table::AccessRights, Table::ProtectedNames, Table::Operators}) {
            security::closeTable(t);
        }
        EXPECT_FALSE(result.ok);
        ASSERT_EQ(fake.shown().size(), 1u);
        const ui::Message shown = fake.shown()[0];
        EXPECT_EQ(shown.text.rfind("Error Adding To Table: ", 0), 0u) << shown.text;
        EXPECT_NE(shown.text.find("File too large"), std::string::npos) << shown.text;
        EXPECT_EQ(shown.caption, "");
        EXPECT_EQ(readBytes(transferFile()), previous);
        expectNoTemporaryFile();
        expectTablesClosed();
    }
    signal(SIGXFSZ, previousHandler);
}

// A store row that cannot be read would leave the file short of it: reported instead.
TEST_F(ExportTest, TableThatCannotBeReadToItsEndIsReported) {
    createStore(scene_.storeFolder(), sampleRows());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((scene_.storeFolder() / "wdxs2.tps").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc =
        sqlite3_exec(db,
                     "UPDATE \"ope\" SET \"hook2\" = 'A HOOK TEXT MUCH TOO LONG FOR ITS FIELD' "
                     "WHERE rowid = (SELECT max(rowid) FROM \"ope\")",
                     nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    const std::string previous = placePreviousFile();

    scene_.ui.answer(ui::kOk);
    const security::ExportResult result = security::wx_ExportData();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.operatorRows, 1) << "the first operator was written before";
    ASSERT_EQ(scene_.ui.shown().size(), 1u);
    const std::string text = scene_.ui.shown()[0].text;
    EXPECT_EQ(text.rfind("Error Reading Table: ", 0), 0u) << text;
    EXPECT_NE(text.find(security::tableName(Table::Operators)), std::string::npos) << text;
    EXPECT_EQ(readBytes(transferFile()), previous);
    expectNoTemporaryFile();
    expectTablesClosed();
}

}  // namespace
}  // namespace tools_test
