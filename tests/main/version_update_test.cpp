// The database version update against the private PostgreSQL: which steps run and which numbers
// are saved from a stored version, the INI write of step 225, step 444's update and its halt, a
// failing save, the serialisation of two workstations, the maintenance command and the external
// conversion program. Conversions are recorded by a stand-in unless a test needs the real one;
// statements are checked through tav00's statement observer.
#include "main/version_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "main/conversion/conversion.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "support/tav00/tav00.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/halted.h"
#include "tests/support/common/scratch_system_folder.h"
#include "tests/support/common/test_database.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace vu = version_update;

using tavolen_test::FakeUi;
using tavolen_test::Halted;

// The observer recognises a version save by this prefix. It records the text after the prefix up
// to the first space, so a statement continuing "491 ..." becomes "save 491".
constexpr std::string_view kSavePrefix = "UPDATE tavolen.tavolenp SET versao_bd=";

// A folder removed with everything in it at the end of the test.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder. path_ takes
        // the resulting name.
        std::string pattern = (fs::temp_directory_path() / "tavolen-vu-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error_code overload is used so that the destructor never throws, even if removal
        // fails.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

class VersionUpdateTest : public tavolen_test::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        platform::sql::Status connected = tav00::connect(database().settings());
        ASSERT_TRUE(connected) << connected.message;
        // Every statement goes into sent_. Saves also go into events_, so "save N" entries sit in
        // run order between the "convert N" entries written by recording().
        tav00::setStatementObserver([this](std::string_view statement) {
            if (statement.starts_with(kSavePrefix)) {
                std::string rest(statement.substr(kSavePrefix.size()));
                events_.push_back("save " + rest.substr(0, rest.find(' ')));
            }
            sent_.emplace_back(statement);
        });
        tav00::glo::id_empresa = 1;
    }

    void TearDown() override {
        // The observer is cleared before the disconnect, so it cannot record anything sent while
        // the connection closes.
        tav00::setStatementObserver({});
        tav00::disconnect();
        DatabaseTest::TearDown();
    }

    void store(int version) {
        exec("INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (" +
             std::to_string(version) + ", 1)");
    }

    // This expects exactly one parameter row. With no row or a non-numeric value, std::stoi
    // throws.
    int stored() { return std::stoi(db().QUERYSQL("SELECT versao_bd FROM tavolen.tavolenp")); }

    // Options whose conversions are recorded instead of run.
    vu::UpdateOptions recording() {
        // The convert callback only records the step code. No conversion program runs, so each
        // step's order can be checked against its save.
        vu::UpdateOptions options;
        options.convert = [this](int code) {
            events_.push_back("convert " + std::to_string(code));
        };
        return options;
    }

    std::string descriptionSize() {
        // The key's default is "<absent>" so that a key that was never written differs from the
        // empty value step 225 leaves.
        return platform::profile::read(vu::kSettingsFile, vu::kDescriptionSizeSection,
                                       vu::kDescriptionSizeKey, "<absent>");
    }

    // Whether another session could take the update lock now (and gives it back).
    bool lockIsFree() {
        // A second connection is needed because advisory locks stack within one session. A try
        // from the updater's own session would succeed even while it still holds the lock.
        platform::sql::Connection other = database().connect();
        const std::string key = std::to_string(vu::kUpdateLockKey);
        bool free = other.QUERYSQL("SELECT pg_try_advisory_lock(" + key + ")") == "t";
        if (free) {
            other.QUERYSQL("SELECT pg_advisory_unlock(" + key + ")");
        }
        return free;
    }

    std::vector<std::string> events_;  // "convert N" and "save N", in order
    std::vector<std::string> sent_;    // every statement of QUERYSQL and the pass-through
    tavolen_test::ScratchSystemFolder systemDir_{"tavolen-vu"};
    FakeUi ui_;
    tavolen_test::ScopedUi scopedUi_{ui_};

  private:
    tavolen_test::ScopedHaltThrows haltThrows_;
};

// Every row of the step table: its number, what runs before the number is set, and whether the
// number is saved at once. A row missing, added or changed fails here.
TEST(VersionSteps, EveryRowOfTheTable) {
    using enum vu::StepAction;
    struct Row {
        int number;
        vu::StepAction action;
        bool save;
    };
    // There are 35 rows in ascending number. The three rows with save == false are 216, 223 and
    // 225.
    const std::vector<Row> expected = {
        {216, None, false},   {220, Convert, true},       {223, None, false},
        {224, Convert, true}, {225, ClearSetting, false}, {251, Convert, true},
        {401, Convert, true}, {402, Convert, true},       {403, None, true},
        {404, Convert, true}, {407, None, true},          {408, Convert, true},
        {412, None, true},    {415, Convert, true},       {436, Convert, true},
        {439, Convert, true}, {442, None, true},          {444, PedItensIpi, true},
        {446, Convert, true}, {463, None, true},          {467, None, true},
        {471, None, true},    {472, None, true},          {480, None, true},
        {481, Convert, true}, {482, Convert, true},       {483, Convert, true},
        {484, Convert, true}, {485, Convert, true},       {486, Convert, true},
        {487, None, true},    {488, None, true},          {489, None, true},
        {490, None, true},    {491, Convert, true},
    };
    const auto steps = vu::versionSteps();
    // The sizes are asserted first so that steps[i] cannot be read out of range in the loop.
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].number);
        EXPECT_EQ(steps[i].number, expected[i].number);
        EXPECT_EQ(steps[i].action, expected[i].action);
        EXPECT_EQ(steps[i].save, expected[i].save);
    }
}

// A run from 0 saves the number of every saving step, those that only move it included, in
// table order; the three that do not save are stored with the step after them.
TEST_F(VersionUpdateTest, ARunFromZeroSavesEverySavingStepInOrder) {
    // From 0, every step runs. Saves are filtered out of events_ and compared with the numbers of
    // all saving steps, in table order.
    store(0);
    vu::updateVersion(recording());
    std::vector<std::string> saved;
    for (const std::string& event : events_) {
        if (event.starts_with("save ")) {
            saved.push_back(event.substr(5));
        }
    }
    std::vector<std::string> expected;
    for (const vu::VersionStep& step : vu::versionSteps()) {
        if (step.save) {
            expected.push_back(std::to_string(step.number));
        }
    }
    EXPECT_EQ(saved, expected);
    // 216 does not save, so the first saved number is 220.
    EXPECT_EQ(expected.front(), "220");
    EXPECT_EQ(expected.size(), vu::versionSteps().size() - 3);
}

// The step table in the form the application's table gives it.
TEST(VersionSteps, AscendEndAtTheLatestAndSaveAllButThreeSteps) {
    std::vector<int> unsaved;
    // Each number must be strictly greater than the one before. Starting from 0 accepts any
    // positive first step.
    int previous = 0;
    for (const vu::VersionStep& step : vu::versionSteps()) {
        EXPECT_GT(step.number, previous);
        previous = step.number;
        if (!step.save) {
            unsaved.push_back(step.number);
        }
    }
    EXPECT_EQ(vu::latestVersion(), 491);
    EXPECT_EQ(unsaved, (std::vector<int>{216, 223, 225}));
}

TEST_F(VersionUpdateTest, StepsRunAndSaveFromTheStoredVersion) {
    struct Case {
        int stored;
        std::vector<std::string> firstEvents;  // the events the run starts with
        bool iniWritten;                       // step 225 ran
    };
    // Each case starts from a single row and an ini value of "40". Step 225 empties that value, so
    // only runs that start below 225 leave "".
    const std::vector<Case> cases = {
        // 216 is never stored by itself: the first number written is 220.
        {215,
         {"convert 220", "save 220", "convert 224", "save 224", "convert 251", "save 251",
          "convert 401", "save 401"},
         true},
        // 225 writes the setting; its number is stored by 251 together with its conversion.
        {224, {"convert 251", "save 251", "convert 401", "save 401"}, true},
        // With option 53583 off, step 444 only moves the number.
        {443, {"save 444", "convert 446", "save 446", "save 463"}, false},
        {490, {"convert 491", "save 491"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stored " + std::to_string(c.stored));
        exec("DELETE FROM tavolen.tavolenp");
        store(c.stored);
        ASSERT_TRUE(platform::profile::write(vu::kSettingsFile, vu::kDescriptionSizeSection,
                                             vu::kDescriptionSizeKey, "40"));
        events_.clear();
        sent_.clear();

        // The run starts from the stored version, so only steps above it are expected in events_.
        vu::UpdateResult result = vu::updateVersion(recording());

        ASSERT_GE(events_.size(), c.firstEvents.size());
        EXPECT_EQ(std::vector<std::string>(
                      events_.begin(), events_.begin() + static_cast<long>(c.firstEvents.size())),
                  c.firstEvents);
        EXPECT_EQ(events_.back(), "save 491");
        EXPECT_EQ(result.before, c.stored);
        EXPECT_EQ(result.after, 491);
        EXPECT_EQ(stored(), 491);
        EXPECT_EQ(descriptionSize(), c.iniWritten ? "" : "40");
        // With option 53583 absent, no statement in any case may touch peditens.
        for (const std::string& statement : sent_) {
            EXPECT_EQ(statement.find("peditens"), std::string::npos) << statement;
        }
    }
    // After all the runs the advisory lock must be free, and no message may have been shown.
    EXPECT_TRUE(lockIsFree());
    EXPECT_TRUE(ui_.shown().empty());
}

TEST_F(VersionUpdateTest, EveryConversionStepRunsOnceInOrderFromZero) {
    store(0);
    vu::updateVersion(recording());
    std::vector<std::string> converted;
    for (const std::string& event : events_) {
        if (event.starts_with("convert ")) {
            converted.push_back(event.substr(8));
        }
    }
    // There are 18 conversion steps from 0, each run once, in ascending order.
    EXPECT_EQ(converted, (std::vector<std::string>{"220", "224", "251", "401", "402", "404", "408",
                                                   "415", "436", "439", "446", "481", "482", "483",
                                                   "484", "485", "486", "491"}));
    EXPECT_EQ(stored(), 491);
}

// A step whose legacy file a crash left behind its database side (the version already past it)
// is run again first, before the steps after it read that file; at the latest version too.
TEST_F(VersionUpdateTest, AStepLeftWithLegacyFilesToCompleteRunsFirst) {
    struct Case {
        int version;
        std::vector<std::string> converted;
    };
    const std::vector<Case> cases = {
        {404, {"404", "408", "415", "436", "439", "446", "481", "482", "483", "484", "485", "486",
               "491"}},
        {491, {"404"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Both tables are emptied so that each case sees only the two step rows inserted below.
        exec("DELETE FROM tavolen.tavolenp; DELETE FROM tavolen.conversao_etapa");
        store(c.version);
        // Step 404 is marked as having legacy work pending and 402 is not. Only 404 must be rerun,
        // ahead of every later step. At version 491 it is the only conversion run.
        exec("INSERT INTO tavolen.conversao_etapa (codigo, id_empresa, legado_pendente, "
             "deslocamento) VALUES (404, 1, true, 1000), (402, 1, false, 0)");
        events_.clear();
        vu::updateVersion(recording());
        std::vector<std::string> converted;
        for (const std::string& event : events_) {
            if (event.starts_with("convert ")) {
                converted.push_back(event.substr(8));
            }
        }
        EXPECT_EQ(converted, c.converted);
    }
}

TEST_F(VersionUpdateTest, AnUpToDateDatabaseIsOnlyRead) {
    // 1000 is above the latest step. A stored version at or above 491 sends no statement, converts
    // nothing and keeps its value.
    for (int version : {491, 1000}) {
        SCOPED_TRACE(version);
        exec("DELETE FROM tavolen.tavolenp");
        store(version);
        sent_.clear();
        events_.clear();
        vu::UpdateResult result = vu::updateVersion(recording());
        EXPECT_TRUE(events_.empty());
        // The first statement is printed only when the expectation fails, to show what was sent.
        EXPECT_TRUE(sent_.empty()) << sent_.front();
        EXPECT_EQ(stored(), version);
        EXPECT_EQ(result.after, version);
    }
    EXPECT_EQ(descriptionSize(), "<absent>");
}

TEST_F(VersionUpdateTest, WithoutAParameterRowOneIsCreatedForTheCompanyAndAllStepsRun) {
    // There is no parameter row, and the company is 7. The update starts from 0, inserts the row
    // for company 7 and brings it up to 491.
    tav00::glo::id_empresa = 7;
    vu::UpdateResult result = vu::updateVersion(recording());
    EXPECT_EQ(result.before, 0);
    EXPECT_EQ(events_.front(), "convert 220");
    EXPECT_EQ(db().QUERYSQL("SELECT count(*) || '/' || max(versao_bd) || '/' || max(id_empresa) "
                            "FROM tavolen.tavolenp"),
              "1/491/7");
}

TEST_F(VersionUpdateTest, Step444SetsTheMissingIpiFlagsWhenTheOptionIsOn) {
    store(443);
    // Option 53583 is set to 1, which makes step 444 run its peditens update.
    exec("INSERT INTO tavolen.cfgsistema (opcao, valor) VALUES (53583, 1)");
    exec("INSERT INTO tavolen.peditens (preco_com_ipi) VALUES (NULL), (0), (NULL)");
    vu::updateVersion(recording());
    // Only the NULL flags become 1, and the existing 0 is kept, giving "0,1,1" in sorted order.
    EXPECT_EQ(db().QUERYSQL("SELECT string_agg(preco_com_ipi::text, ',' ORDER BY 1) "
                            "FROM tavolen.peditens"),
              "0,1,1");
    EXPECT_NE(std::find(sent_.begin(), sent_.end(), std::string(vu::kPedItensIpiUpdate)),
              sent_.end());
    EXPECT_EQ(stored(), 491);
}

TEST_F(VersionUpdateTest, AFailingStep444UpdateEndsTheProgramWithCode1AndNoText) {
    store(443);
    exec("INSERT INTO tavolen.cfgsistema (opcao, valor) VALUES (53583, 1)");
    exec("INSERT INTO tavolen.peditens (preco_com_ipi) VALUES (NULL)");
    // NOT VALID skips the check for existing rows, so the insert above stands. The update that
    // sets the flag to 1 is then refused.
    exec("ALTER TABLE tavolen.peditens ADD CONSTRAINT no_ipi CHECK (preco_com_ipi <> 1) NOT VALID");
    try {
        vu::updateVersion(recording());
        FAIL() << "the update went on";
    } catch (const Halted& halt) {
        EXPECT_EQ(halt.code, 1);
        EXPECT_EQ(halt.text, "");
    }
    // The halt comes before step 444 saves. The version stays at 443, nothing was converted, no
    // message was shown and the lock is released.
    EXPECT_EQ(stored(), 443);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(ui_.shown().empty());
    EXPECT_TRUE(lockIsFree());
}

TEST_F(VersionUpdateTest, AFailedSaveIsReportedAndTheUpdateGoesOn) {
    store(484);
    // The trigger makes every update of the parameter row fail, so each save from 485 on is
    // refused.
    exec(
        "CREATE FUNCTION tavolen.refuse() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'read-only'; END $$");
    exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON tavolen.tavolenp "
        "FOR EACH ROW EXECUTE FUNCTION tavolen.refuse()");
    // answerDefaults lets each of the save error messages be dismissed.
    ui_.answerDefaults();
    vu::UpdateResult result = vu::updateVersion(recording());

    // 485 to 491: seven saving steps, each tried and reported; every conversion still ran.
    EXPECT_EQ(result.saveFailures, 7);
    std::vector<ui::Message> shown = ui_.shown();
    ASSERT_EQ(shown.size(), 7u);
    for (const ui::Message& message : shown) {
        EXPECT_EQ(message.text, vu::kSaveErrorText);
        EXPECT_EQ(message.caption, vu::kSaveErrorCaption);
        EXPECT_EQ(message.icon, ui::Icon::Information);
        EXPECT_EQ(message.buttons, ui::kOk);
    }
    EXPECT_EQ(events_, (std::vector<std::string>{"convert 485", "save 485", "convert 486",
                                                 "save 486", "save 487", "save 488", "save 489",
                                                 "save 490", "convert 491", "save 491"}));
    // The stored row never changes, yet result.after still reports 491, the last step reached.
    EXPECT_EQ(stored(), 484);
    EXPECT_EQ(result.after, 491);
}

TEST_F(VersionUpdateTest, AHaltedConversionLeavesTheVersionBelowItsStepAndFreesTheLock) {
    store(480);
    vu::UpdateOptions options = recording();
    // The conversion halts at 482. That is after 481 was converted and saved, so the stored
    // version must be 481.
    options.convert = [this](int code) {
        events_.push_back("convert " + std::to_string(code));
        if (code == 482) {
            platform::process::halt(1, "falhou");
        }
    };
    EXPECT_THROW(vu::updateVersion(options), Halted);
    EXPECT_EQ(stored(), 481);
    // The lock must be free after the Halted exception, not only after a normal return.
    EXPECT_TRUE(lockIsFree());
}

// A second workstation starting while the first updates waits for it, then finds the version
// advanced and runs nothing again.
TEST_F(VersionUpdateTest, ASecondWorkstationWaitsAndFindsTheVersionAdvanced) {
    store(300);
    // The first workstation is another session that holds the update lock before the second one
    // starts.
    platform::sql::Connection first = database().connect();
    const std::string key = std::to_string(vu::kUpdateLockKey);
    ASSERT_EQ(first.QUERYSQL("SELECT pg_try_advisory_lock(" + key + ")"), "t");

    std::promise<void> waiting;
    vu::UpdateOptions options = recording();
    // waiting fires when the second update finds the lock taken. Only then does the first session
    // advance the version and release the lock.
    options.waiting = [&waiting] { waiting.set_value(); };
    std::future<vu::UpdateResult> second =
        std::async(std::launch::async, [&options] { return vu::updateVersion(options); });

    // The update and unlock must happen after the second run is known to be blocked. Otherwise the
    // test could finish without the second run ever waiting.
    waiting.get_future().wait();
    ASSERT_TRUE(first.execute("UPDATE tavolen.tavolenp SET versao_bd = 491"));
    ASSERT_EQ(first.QUERYSQL("SELECT pg_advisory_unlock(" + key + ")"), "t");

    vu::UpdateResult result = second.get();
    EXPECT_TRUE(result.waited);
    // before is the version read after the wait, 491, not the 300 stored at the start. Nothing is
    // converted or saved again.
    EXPECT_EQ(result.before, 491);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(stored(), 491);
}

// ---- Maintenance

TEST_F(VersionUpdateTest, MaintenanceAnsweredNoSendsNothing) {
    // Answering "No" sends no statement and shows only the question. There is no cursor event
    // between the message and the answer.
    ui_.answer(ui::kNo);
    vu::maintainDatabase();
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(ui_.events(), (std::vector<std::string>{"message LEIA COM ATENÇÃO!: " +
                                                          std::string(vu::kVacuumQuestion),
                                                      "answer &Não"}));  // no cursor change
    std::vector<ui::Message> shown = ui_.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, vu::kVacuumQuestion);
    EXPECT_EQ(shown[0].caption, "LEIA COM ATENÇÃO!");
    EXPECT_EQ(shown[0].icon, ui::Icon::Question);
    EXPECT_EQ(shown[0].buttons, ui::kYes | ui::kNo);
    EXPECT_EQ(shown[0].defaultButton, ui::kNo);
}

// One "Yes" for the question and one "Ok" for the closing message are queued.
TEST_F(VersionUpdateTest, MaintenanceAnsweredYesVacuumsUnderTheWaitCursor) {
    ui_.answer(ui::kYes);
    ui_.answer(ui::kOk);
    std::vector<std::string> order;  // each statement with the cursor it was sent under
    // This observer replaces the fixture's. It tags each statement with whether the wait cursor
    // was on when it was sent.
    tav00::setStatementObserver([&](std::string_view statement) {
        order.push_back(std::string(statement) + (ui_.waitCursors() == 1 ? " (wait)" : ""));
    });
    vu::maintainDatabase();
    EXPECT_EQ(order, std::vector<std::string>{"VACUUM ANALYZE; (wait)"});
    EXPECT_EQ(ui_.waitCursors(), 0);
    const std::vector<std::string> events = ui_.events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[2], "cursor wait");
    EXPECT_EQ(events[3], "cursor normal");  // restored before the closing message
    std::vector<ui::Message> shown = ui_.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "Fim da manutenção...");
    EXPECT_EQ(shown[1].caption, "Aviso");
    EXPECT_EQ(shown[1].icon, ui::Icon::Warning);
    EXPECT_EQ(shown[1].buttons, ui::kOk);
}

TEST_F(VersionUpdateTest, AVacuumTheServerRefusesShowsItsReason) {
    // Inside a transaction the server refuses VACUUM; the user sees why instead of "done".
    ASSERT_EQ(tav00::QUERYSQL("BEGIN;"), "1");
    ui_.answer(ui::kYes);
    ui_.answer(ui::kOk);
    vu::maintainDatabase();
    tav00::QUERYSQL("ROLLBACK;");
    std::vector<ui::Message> shown = ui_.shown();
    ASSERT_EQ(shown.size(), 2u);
    // Instead of the closing text, the second message carries the server's own reason.
    EXPECT_NE(shown[1].text.find("VACUUM cannot run inside a transaction block"), std::string::npos)
        << shown[1].text;
    EXPECT_EQ(shown[1].caption, "Aviso");
    EXPECT_EQ(shown[1].icon, ui::Icon::Warning);
}

// ---- External conversion

class ExternalConversionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The current folder and PATH are saved, so TearDown can restore both after the test moves
        // into work and limits PATH to bin.
        previousFolder_ = fs::current_path();
        const char* path = std::getenv("PATH");
        previousPath_ = path ? path : "";
        fs::create_directories(root_.path() / "work");
        fs::create_directories(root_.path() / "bin");
        fs::current_path(root_.path() / "work");
        ::setenv("PATH", (root_.path() / "bin").c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(previousFolder_);
        ::setenv("PATH", previousPath_.c_str(), 1);
    }

    // A convbd that leaves a mark naming where it was found, then fails (its code is ignored).
    void putProgram(const fs::path& folder, const std::string& mark) {
        const fs::path program = folder / "convbd";
        // The script exits with code 3. The test still expects runExternalConversion to report a
        // start, so only finding the program counts, not its result.
        std::ofstream(program) << "#!/bin/sh\necho " << mark << " > \"" << markFile().string()
                               << "\"\nexit 3\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    fs::path markFile() const { return root_.path() / "mark"; }
    std::string mark() const {
        std::ifstream in(markFile());
        std::string text;
        std::getline(in, text);
        return text;
    }

    TempFolder root_;
    FakeUi ui_;
    tavolen_test::ScopedUi scopedUi_{ui_};

  private:
    fs::path previousFolder_;
    std::string previousPath_;
};

TEST_F(ExternalConversionTest, RunsTheWorkingFoldersProgramFirstThenPathAndWaits) {
    struct Case {
        bool inWorkFolder;
        bool onPath;
        std::string expectedMark;  // "" : not started
    };
    // The working-folder program wins over the one on PATH. With neither present nothing runs, and
    // a single message naming convbd is shown.
    const std::vector<Case> cases = {
        {true, true, "work"},
        {false, true, "path"},
        {false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedMark);
        // Both programs and the mark are removed on every pass, so no case sees a file left by an
        // earlier one.
        fs::remove(root_.path() / "work" / "convbd");
        fs::remove(root_.path() / "bin" / "convbd");
        fs::remove(markFile());
        if (c.inWorkFolder) {
            putProgram(root_.path() / "work", "work");
        }
        if (c.onPath) {
            putProgram(root_.path() / "bin", "path");
        }
        if (c.expectedMark.empty()) {
            // An "Ok" is queued only when no program exists, because only then is a message shown.
            ui_.answer(ui::kOk);
        }
        bool started = vu::runExternalConversion();
        // Waited for: the mark is there as soon as the call returns.
        EXPECT_EQ(started, !c.expectedMark.empty());
        EXPECT_EQ(mark(), c.expectedMark);
    }
    std::vector<ui::Message> shown = ui_.shown();
    // Over all three cases exactly one message appears, from the case where no program was found.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("convbd"), std::string::npos);
    EXPECT_EQ(shown[0].caption, "Aviso");
}

}  // namespace
