// The two programs in-process, their windows played by the scripted ui: titles, button texts,
// the entry with the configured folder, the confirmations and what answering Yes or No does,
// the batch run's line and exit codes, "/secdbg" naming the file the export looked for. The
// export and import themselves: export_test.cpp, import_test.cpp; the built programs run as
// processes: end_to_end_test.cpp; the same windows built by Qt: qt_windows_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "expwdxs2/export_tool.h"
#include "impwdxs2/import_tool.h"
#include "tests/support/common/test_database.h"
#include "tests/tools/tool_scene.h"

namespace tools_test {
namespace {

namespace ui = platform::ui;

// The events of the confirmation of `what` ("exportar", "importar") answered with `answer`.
std::vector<std::string> confirmation(const std::string& what, const std::string& answer) {
    // The two events in the order the fake ui records them: the message (caption, then text), then
    // the button that answered it. `contains` looks for them side by side.
    return {"message Confirme: Confirme " + what + " wdxs2.tps?", "answer " + answer};
}

// True when `run` appears in `events` as an unbroken run in the same order. An empty `run` always
// matches, because std::search then returns the first position.
bool contains(const std::vector<std::string>& events, const std::vector<std::string>& run) {
    return std::search(events.begin(), events.end(), run.begin(), run.end()) != events.end();
}

// ---- expwdxs2 -----------------------------------------------------------------------------------

class ExportWindowTest : public ::testing::Test {
  protected:
    // Each test builds its own scene in the record-file form, so every test starts from a fresh
    // root, a fresh module and an empty script. `scene_` is declared before `out_`, so it is built
    // first.
    ExportWindowTest() : scene_(security::StoreForm::RecordFile) {}

    // The store in its folder, win.ini naming that folder, and the module back to its state at
    // program start.
    void prepareStore() {
        // createStore leaves the module set up with the store folder. The two resets undo that, so
        // the program must find the folder itself through the win.ini entry written next, as at a
        // real start.
        createStore(scene_.storeFolder(), sampleRows());
        security::resetStoreForTests();
        security::resetSetupForTests();
        ASSERT_TRUE(
            platform::profile::write("win.ini", "Wardex", "Path", scene_.storeFolder().string()));
    }

    // The export writes into the current folder, which the scene made the work folder.
    fs::path transferFile() const { return scene_.workFolder() / "wdxs2.bin"; }

    // `words` is the whole command line, program name first. Batch output goes to `out_` and is
    // checked as text.
    int run(std::vector<std::string> words) { return expwdxs2::run(words, out_); }

    ToolScene scene_;
    std::ostringstream out_;
};

TEST_F(ExportWindowTest, WindowShowsTheConfiguredFolderAndItsButtons) {
    prepareStore();
    // Only Close is scripted, so the window is shown and closed with no export and no
    // confirmation.
    scene_.ui.scriptWindow().press(expwdxs2::kCloseButton);

    EXPECT_EQ(run({"expwdxs2"}), 0);

    const std::vector<tavolen_test::ShownWindow> windows = scene_.ui.windows();
    ASSERT_EQ(windows.size(), 1u);
    const ui::WindowLayout& layout = windows[0].layout;
    EXPECT_EQ(layout.title, "Exportar wdxs2.tps");
    EXPECT_EQ(layout.font.face, "Microsoft Sans Serif");
    EXPECT_EQ(layout.width, 260);
    EXPECT_EQ(layout.height, 100);
    // One expected control per row, in the order the layout lists them. The loop compares by
    // index, so a reordered layout fails even if every control is present.
    struct Want {
        ui::ControlKind kind;
        int id;
        std::string text;
        int x, y, width, height;
    };
    const std::vector<Want> want = {
        {ui::ControlKind::Button, 1, "&Exportar", 157, 79, 45, 14},
        {ui::ControlKind::Button, 2, "&Fechar", 207, 79, 45, 14},
        {ui::ControlKind::Prompt, 0, "Pasta arquivo \"wdxs2.tps\":", 8, 8, 0, 0},
        {ui::ControlKind::Entry, 4, scene_.storeFolder().string(), 92, 7, 160, 10},
    };
    ASSERT_EQ(layout.controls.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        const ui::Control& c = layout.controls[i];
        EXPECT_EQ(c.kind, want[i].kind);
        EXPECT_EQ(c.id, want[i].id);
        EXPECT_EQ(c.text, want[i].text);
        // Comparing the four numbers as vectors gives one failure message showing the whole
        // rectangle.
        EXPECT_EQ((std::vector<int>{c.x, c.y, c.width, c.height}),
                  (std::vector<int>{want[i].x, want[i].y, want[i].width, want[i].height}));
    }
    EXPECT_EQ(layout.controls[3].maxLength, 255);
    // `atClose` holds the controls as they were when the window closed. The entry still shows the
    // folder read from win.ini.
    EXPECT_EQ(windows[0].atClose.find(expwdxs2::kFolderEntry)->text, scene_.storeFolder().string());
    EXPECT_TRUE(scene_.ui.shown().empty());
    EXPECT_FALSE(fs::exists(transferFile()));
}

TEST_F(ExportWindowTest, AnsweringNoLeavesAnExistingFileUntouched) {
    prepareStore();
    // One hand-made record of kind 0 stands in for an earlier export. Its exact bytes are compared
    // afterwards, so any rewrite would show.
    const std::string previous = rawRecord(0, "2");
    writeBytes(transferFile(), previous);
    scene_.ui.scriptWindow().press(expwdxs2::kExportButton).press(expwdxs2::kCloseButton);
    // Answers the one confirmation that the Export press brings up.
    scene_.ui.answer(ui::kNo);

    EXPECT_EQ(run({"expwdxs2"}), 0);

    const std::vector<ui::Message> shown = scene_.ui.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, ui::Icon::Question);
    EXPECT_EQ(shown[0].buttons, ui::kYes | ui::kNo);
    EXPECT_TRUE(contains(scene_.ui.events(), confirmation("exportar", "&Não")));
    EXPECT_EQ(readBytes(transferFile()), previous);
    // No wait window: answering No means no export ran.
    EXPECT_TRUE(scene_.ui.waits().empty());
}

// Yes exports, the window stays open for another export; the folder typed into the entry is
// not read back: the store is the one configured at start.
TEST_F(ExportWindowTest, YesExportsFromTheFolderFixedAtStartAndTheWindowStaysOpen) {
    prepareStore();
    // The typed folder does not exist. Both exports still succeed, because the store is the one
    // configured at start. Each press gets its own Yes.
    scene_.ui.scriptWindow()
        .type(expwdxs2::kFolderEntry, (scene_.root / "elsewhere").string())
        .press(expwdxs2::kExportButton)
        .press(expwdxs2::kExportButton)
        .close();
    scene_.ui.answer(ui::kYes);
    scene_.ui.answer(ui::kYes);

    EXPECT_EQ(run({"expwdxs2"}), 0);

    const std::vector<std::string> events = scene_.ui.events();
    EXPECT_TRUE(contains(events, confirmation("exportar", "&Sim")))
        << ::testing::PrintToString(events);
    // One wait window for each of the two exports.
    EXPECT_EQ(scene_.ui.waits().size(), 2u);
    // sampleRows has 2 access rights, 3 names and 2 operators: 7 rows, plus the version record,
    // makes 8 records.
    EXPECT_EQ(fs::file_size(transferFile()), 8 * transfer::kRecordBytes);
    // Owner read and write only, checked on the raw permission bits.
    EXPECT_EQ(modeOf(transferFile()), 0600u);
    EXPECT_EQ(scene_.ui.windows()[0].result, ui::WindowHandler::kWindowClosed);
    EXPECT_EQ(security::countedTable(security::Table::Operators).count(), 0);
}

TEST_F(ExportWindowTest, MissingStoreEndsTheProgramFromTheWindow) {
    // The configured folder does not exist, so opening the store fails after the confirmation.
    ASSERT_TRUE(
        platform::profile::write("win.ini", "Wardex", "Path", (scene_.root / "no-store").string()));
    scene_.ui.scriptWindow().press(expwdxs2::kExportButton);
    scene_.ui.answer(ui::kYes);
    // The Ok answers the error message. The halt then throws Halted out of run, which is why run
    // sits inside try.
    scene_.ui.answer(ui::kOk);
    try {
        run({"expwdxs2"});
        ADD_FAILURE() << "the program went on";
    } catch (const Halted& halted) {
        EXPECT_EQ(halted.code, security::kNoFileExitCode);
    }
    // Compared exactly, so it differs from the caption with a trailing blank in the /secdbg test
    // below.
    EXPECT_EQ(scene_.ui.shown().back().caption, "Security");
    EXPECT_FALSE(fs::exists(transferFile()));
}

TEST_F(ExportWindowTest, BatchExportsWithoutWindowAndPrintsOneLine) {
    prepareStore();
    // With --batch there is no window and no confirmation; the summary line is the only output.
    EXPECT_EQ(run({"expwdxs2", "--batch"}), 0);
    EXPECT_EQ(out_.str(),
              "7 rows written to wdxs2.bin (2 access rights, 3 protected names, 2 operators), 0 "
              "skipped\n");
    EXPECT_TRUE(scene_.ui.windows().empty());
    EXPECT_TRUE(scene_.ui.shown().empty()) << "no confirmation";
    EXPECT_EQ(fs::file_size(transferFile()), 8 * transfer::kRecordBytes);
}

TEST_F(ExportWindowTest, BatchFailureGivesTheFileErrorCodeAndNoLine) {
    prepareStore();
    // A folder already sits at the file's path, so creating the file fails.
    fs::create_directories(transferFile());  // cannot be replaced
    scene_.ui.answer(ui::kOk);
    EXPECT_EQ(run({"expwdxs2", "--batch"}), common::kFileErrorExitCode);
    EXPECT_EQ(out_.str(), "");
    ASSERT_EQ(scene_.ui.shown().size(), 1u);
    // rfind from position 0 is a prefix test: the message starts with "Error Creating: ".
    EXPECT_EQ(scene_.ui.shown()[0].text.rfind("Error Creating: ", 0), 0u);
}

// No "Path" under "Wardex": the folder counts as given and empty, so the store is looked for in
// the root folder; "/secdbg" names the file in the message.
TEST_F(ExportWindowTest, NoConfiguredFolderLooksInTheRootFolder) {
    // Nothing is set up under "Wardex". Every message, including the reports /secdbg adds, gets
    // its default answer.
    scene_.ui.answerDefaults();  // the "/SecDbg" reports and the message
    try {
        run({"expwdxs2", "--batch", "/secdbg"});
        ADD_FAILURE() << "the program went on";
    } catch (const Halted& halted) {
        EXPECT_EQ(halted.code, security::kNoFileExitCode);
    }
    const ui::Message last = scene_.ui.shown().back();
    EXPECT_EQ(last.caption, "Security ");
    // The looked-for path appears in the last message's text, table name included.
    EXPECT_NE(last.text.find(" /wdxs2.tps\\!access"), std::string::npos) << last.text;
}

TEST_F(ExportWindowTest, NoWindowSystemEndsWithItsOwnCode) {
    prepareStore();
    // The scripted ui reports that no window can be shown, so the program returns its own exit
    // code instead of halting.
    scene_.ui.scriptWindow().unavailable();
    EXPECT_EQ(run({"expwdxs2"}), expwdxs2::kNoWindowExitCode);
}

// ---- impwdxs2 -----------------------------------------------------------------------------------

class ImportWindowTest : public tavolen_test::DatabaseTest {
  protected:
    // DatabaseTest is set up first, because its settings go into tavolen.cfg. The scene is built
    // after it in the SQL form.
    void SetUp() override {
        DatabaseTest::SetUp();
        scene_.emplace(security::StoreForm::Sql);
        const platform::sql::ConnectionSettings db = database().settings();
        // Settings file in the current folder: single-byte text with CRLF line ends and an empty
        // Senha, naming the test database's name, host and user.
        writeBytes(scene_->workFolder() / "tavolen.cfg",
                   "[Configura\xE7\xE3o]\r\nDataBase=" + db.database + "\r\nServidor=" + db.host +
                       "\r\nUsu\xE1rio=" + db.user + "\r\nSenha=\r\n");
        std::string error;
        // The module's own writer makes the file the import reads. No checksum file is written
        // beside it, and the batch test relies on that.
        ASSERT_TRUE(transfer::writeTransferFile((scene_->workFolder() / "wdxs2.bin").string(),
                                                sampleRows(), &error))
            << error;
    }

    void TearDown() override {
        // Torn down in reverse order: the scene, with its module state and folders, goes before
        // the database.
        scene_.reset();
        DatabaseTest::TearDown();
    }

    int run(std::vector<std::string> words) { return impwdxs2::run(words, out_); }

    std::string count(const std::string& table) {
        // QUERYSQL gives the value as text, so counts are compared as strings.
        return db().QUERYSQL("SELECT count(*) FROM " + table);
    }

    // An optional, so the scene can be built in SetUp after the database rather than in the
    // constructor.
    std::optional<ToolScene> scene_;
    std::ostringstream out_;
};

TEST_F(ImportWindowTest, WindowTitleAndButtons) {
    scene_->ui.scriptWindow().close();
    EXPECT_EQ(run({"impwdxs2"}), 0);
    const std::vector<tavolen_test::ShownWindow> windows = scene_->ui.windows();
    ASSERT_EQ(windows.size(), 1u);
    const ui::WindowLayout& layout = windows[0].layout;
    EXPECT_EQ(layout.title, "Importar wdxs2.tps");
    EXPECT_EQ(layout.font, ui::Font{}) << "the platform's default font";
    EXPECT_EQ(layout.width, 260);
    EXPECT_EQ(layout.height, 100);
    ASSERT_EQ(layout.controls.size(), 2u);
    EXPECT_EQ(layout.controls[0].text, "&Importar");
    EXPECT_EQ((std::vector<int>{layout.controls[0].id, layout.controls[0].x, layout.controls[0].y,
                                layout.controls[0].width, layout.controls[0].height}),
              (std::vector<int>{1, 159, 79, 45, 14}));
    EXPECT_EQ(layout.controls[1].text, "&Fechar");
    EXPECT_EQ((std::vector<int>{layout.controls[1].id, layout.controls[1].x, layout.controls[1].y,
                                layout.controls[1].width, layout.controls[1].height}),
              (std::vector<int>{2, 207, 79, 45, 14}));
}

TEST_F(ImportWindowTest, AnsweringNoTouchesNeitherTheDatabaseNorTheSettings) {
    // Without the settings file any connection attempt would fail. The test passing proves that No
    // stops before connecting.
    fs::remove(scene_->workFolder() / "tavolen.cfg");  // no connection is even tried
    scene_->ui.scriptWindow().press(impwdxs2::kImportButton).press(impwdxs2::kCloseButton);
    scene_->ui.answer(ui::kNo);
    EXPECT_EQ(run({"impwdxs2"}), 0);
    EXPECT_TRUE(contains(scene_->ui.events(), confirmation("importar", "&Não")));
    EXPECT_EQ(scene_->ui.shown().size(), 1u);
    // The schema was never created.
    EXPECT_EQ(db().QUERYSQL("SELECT count(*) FROM pg_namespace WHERE nspname = 'wardex'"), "0");
}

// Yes imports and the window stays open; the second import shows the schema's message and
// inserts nothing again.
TEST_F(ImportWindowTest, YesImportsAndASecondImportInsertsNothingNew) {
    scene_->ui.scriptWindow()
        .press(impwdxs2::kImportButton)
        .press(impwdxs2::kImportButton)
        .press(impwdxs2::kCloseButton);
    scene_->ui.answer(ui::kYes);
    scene_->ui.answer(ui::kYes);
    // The third message: the second import reports the schema as existing.
    scene_->ui.answer(ui::kOk);  // schema "wardex" already exists

    EXPECT_EQ(run({"impwdxs2"}), 0);

    const std::vector<ui::Message> shown = scene_->ui.shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Confirme importar wdxs2.tps?");
    EXPECT_EQ(shown[0].icon, ui::Icon::Question);
    EXPECT_EQ(shown[1].text, "Confirme importar wdxs2.tps?");
    EXPECT_NE(shown[2].text.find("already exists"), std::string::npos);
    EXPECT_EQ(scene_->ui.waits().size(), 2u);
    EXPECT_EQ(scene_->ui.waits()[0].layout.title, "Importing");
    // Two tables with 2 rows, one with 3 and one empty match sampleRows exactly. The second import
    // added nothing.
    EXPECT_EQ(count("wardex.wdxs21"), "2");
    EXPECT_EQ(count("wardex.wdxs22"), "2");
    EXPECT_EQ(count("wardex.wdxs23"), "3");
    EXPECT_EQ(count("wardex.wdxs24"), "0");
    // The program closes its connection before run returns.
    EXPECT_FALSE(security::importConnection().isOpen()) << "closed at the end of the program";
}

// The scene's file has no checksum file beside it (an older export's file): it imports, and a
// second line says what could not be checked.
TEST_F(ImportWindowTest, BatchImportsQuietlyAndPrintsOneLine) {
    const std::string unchecked =
        "No wdxs2.bin.sha256 beside it: whether records were lost after the export could not be "
        "checked.\n";
    // The first run inserts all 7 rows of the 8 records. The second finds them all and skips 7.
    // The unchecked line follows both summaries.
    EXPECT_EQ(run({"impwdxs2", "--batch"}), 0);
    EXPECT_EQ(out_.str(),
              "7 rows inserted from wdxs2.bin (8 records), 0 skipped as present already, 0 "
              "refused\n" +
                  unchecked);
    out_.str("");
    EXPECT_EQ(run({"impwdxs2", "--batch"}), 0);
    EXPECT_EQ(out_.str(),
              "0 rows inserted from wdxs2.bin (8 records), 7 skipped as present already, 0 "
              "refused\n" +
                  unchecked);
    EXPECT_TRUE(scene_->ui.shown().empty()) << "no confirmation, no schema message";
    EXPECT_TRUE(scene_->ui.windows().empty());
}

// A file cut short is refused whole: its own exit code, the summary line, the report.
TEST_F(ImportWindowTest, BatchRefusesADamagedFileWithItsOwnExitCode) {
    const fs::path file = scene_->workFolder() / "wdxs2.bin";
    const std::string whole = readBytes(file);
    // Dropping the last byte leaves 8·1025−1 = 8199 bytes: 7 whole records and a stray tail, so
    // the size check refuses the file.
    writeBytes(file, whole.substr(0, whole.size() - 1));
    // Answers the report of the refusal.
    scene_->ui.answer(ui::kOk);
    EXPECT_EQ(run({"impwdxs2", "--batch"}), impwdxs2::kRefusedFileExitCode);
    // Of the 7 whole records counted, the version record is not a row, leaving the 6 refused.
    EXPECT_EQ(out_.str(),
              "0 rows inserted from wdxs2.bin (7 records), 0 skipped as present already, 6 "
              "refused: the file is not as the export writes it\n");
    ASSERT_EQ(scene_->ui.shown().size(), 1u);
    EXPECT_NE(scene_->ui.shown()[0].text.find("not a whole number of 1025-byte records"),
              std::string::npos)
        << scene_->ui.shown()[0].text;
    // Refused whole: no table got even the rows before the cut.
    EXPECT_EQ(count("wardex.wdxs21"), "0");
    EXPECT_EQ(count("wardex.wdxs22"), "0");
    EXPECT_EQ(count("wardex.wdxs23"), "0");
}

}  // namespace
}  // namespace tools_test
