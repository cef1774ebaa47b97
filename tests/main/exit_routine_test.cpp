// Tests of the backup command and reminder, the exit routine and the shutdown marker, in a
// working folder and a system folder of their own, with a fixed clock, the scripted ui and a
// recording backup tool. The real backup tool has its own tests
// (tests/support/backup/backup_test.cpp); two real frames sharing a marker are tested in
// exit_routine_process_test.cpp.
#include "main/exit_routine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/support/common/fake_ui.h"
#include "tests/support/common/fixed_clock.h"
#include "tests/support/common/scratch_system_folder.h"

namespace {

namespace fs = std::filesystem;
namespace profile = platform::profile;
namespace ui = platform::ui;

// Opened in binary so the bytes, trailing padding spaces included, are compared exactly. A file
// that cannot be opened gives an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh tree under the temporary folder. The working directory is root_/work, so
// the relative files the routine writes (tavolen.cfg, backup.cfg, VOAR.SYS, Tavolenp.ini) land
// there, and the system folder is root_/system.
class ExitRoutineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and different tests out of each
        // other's folders. remove_all first clears anything a crashed earlier run left behind.
        root_ = fs::temp_directory_path() /
                ("tavolen_exit_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "work");
        // Saved so TearDown can step back out. The working directory must leave root_ before the
        // tree is removed, or later tests would run inside a deleted folder.
        previous_ = fs::current_path();
        fs::current_path(root_ / "work");
        systemFolder_.emplace(root_ / "system");
    }
    void TearDown() override {
        fs::current_path(previous_);
        // The system folder is released while its directory still exists, and only then is the
        // whole tree removed.
        systemFolder_.reset();
        fs::remove_all(root_);
    }

    // A backup tool that records its calls and answers `result`.
    exit_routine::BackupTool tool(std::uint8_t result) {
        // Captures this so every call lands in the fixture's calls vector as one "name pattern"
        // string, e.g. "tavolen_000001 ..\\dados\\*.tps". The tests use 1 for a backup that worked
        // and 0 for one that failed.
        return [this, result](std::string_view name, std::string_view pattern) {
            calls.push_back(std::string(name) + " " + std::string(pattern));
            return result;
        };
    }

    // ASSERT_TRUE in a void helper only returns from the helper. The calling test goes on, with
    // the failure already recorded.
    void writeConfig(std::string_view key, std::string_view value) {
        ASSERT_TRUE(
            profile::write(exit_routine::kConfigFile, exit_routine::kConfigSection, key, value));
    }
    // Writes under data_000001, the key backupDateKey(1) gives. Every test here works with number
    // 1.
    void recordBackup(std::int64_t day) {
        ASSERT_TRUE(profile::write(exit_routine::kConfigFile, exit_routine::kBackupDateSection,
                                   "data_000001", std::to_string(day)));
    }
    // An empty result means no day is recorded, which the tests tell apart from any stored day.
    std::string recorded() {
        return profile::read(exit_routine::kConfigFile, exit_routine::kBackupDateSection,
                             "data_000001", "");
    }

    fs::path root_;
    fs::path previous_;
    // Kept optional so it is built in SetUp, once root_ is known, and destroyed in TearDown before
    // the tree is removed.
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;  // root_/system
    std::vector<std::string> calls;
    tavolen_test::FixedClock clock;  // 16/08/2012 at 10:30
    // Members are built in declaration order, so clock and fakeUi already exist when the scoped
    // guards take them. For the whole test they replace the routine's clock and ui.
    tavolen_test::ScopedClock scopedClock{clock};
    tavolen_test::FakeUi fakeUi;
    tavolen_test::ScopedUi scopedUi{fakeUi};
};

TEST(ExitRoutineNames, BackupNameAndDateKeyArePaddedToSixDigits) {
    // Numbers are zero-padded to six digits; 123456 already fills them and gets no padding.
    EXPECT_EQ(exit_routine::backupName(1), "tavolen_000001");
    EXPECT_EQ(exit_routine::backupName(123456), "tavolen_123456");
    EXPECT_EQ(exit_routine::backupDateKey(42), "data_000042");
}

// The day count is the distance between the last backup and today, whichever way. A last day five
// days in the future gives 5, not -5, and a backup made today gives no question at all.
TEST(ExitRoutineReminder, QuestionTellsTheDaysAsAPositiveNumber) {
    const platform::calendar::DayNumber today = *platform::calendar::dayNumber(2012, 8, 16);
    const std::string offer = "|Deseja fazer uma agora? (Recomendado)";
    struct Case {
        std::optional<platform::calendar::DayNumber> last;
        std::optional<std::string> question;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "Não existe registro de cópia de segurança." + offer},
        {today - 1, "Você está a 1 dia(s) sem fazer cópia de segurança." + offer},
        {today - 400, "Você está a 400 dia(s) sem fazer cópia de segurança." + offer},
        {today + 5,
         "Você está a 5 dia(s) sem fazer cópia de segurança." + offer},  // clock set back
        {today, std::nullopt},
    };
    for (const Case& c : cases) {
        // The streamed day, or "none", names the failing case.
        EXPECT_EQ(exit_routine::reminderQuestion(c.last, today), c.question)
            << (c.last ? std::to_string(*c.last) : "none");
    }
}

TEST_F(ExitRoutineTest, LastBackupDayReadsOnlyValidDates) {
    // Nothing has been written yet, so the missing file itself must read as no day.
    EXPECT_EQ(exit_routine::lastBackupDay(1), std::nullopt);  // no tavolen.cfg at all
    const std::vector<std::pair<std::string, std::optional<platform::calendar::DayNumber>>> cases =
        {{"0", std::nullopt}, {"abc", std::nullopt},
         {"", std::nullopt},  {"99999999", std::nullopt},  // past the year 9999
         {" 77000 ", 77000},  {std::to_string(clock.today()), clock.today()}};
    for (const auto& [stored, day] : cases) {
        // Each case overwrites the same key, so the cases run in turn on one file.
        ASSERT_TRUE(profile::write(exit_routine::kConfigFile, exit_routine::kBackupDateSection,
                                   "data_000001", stored));
        EXPECT_EQ(exit_routine::lastBackupDay(1), day) << stored;
    }
}

TEST_F(ExitRoutineTest, BackupCommandCopiesTheSettingsOwnerOnlyAndRecordsTheDay) {
    writeConfig("Servidor", "db.empresa.local");
    writeConfig("Usuário", "tavolen");
    writeConfig("DataBase", "gestao");  // no "Senha": copied as an empty value
    ASSERT_TRUE(profile::write(exit_routine::kBackupFile, "Backup", "Pasta", "/srv/copias"));
    // Widening an existing file first proves the command narrows a mode it finds, not only the
    // mode of a file it creates.
    ASSERT_EQ(chmod("backup.cfg", 0644), 0);

    // tool(1) answers success, so the command returns true and records today.
    EXPECT_TRUE(exit_routine::backupCommand(1, tool(1)));
    EXPECT_EQ(calls, std::vector<std::string>{"tavolen_000001 ..\\dados\\*.tps"});
    const std::vector<std::pair<std::string, std::string>> expected = {{"Pasta", "/srv/copias"},
                                                                       {"Host", "db.empresa.local"},
                                                                       {"User", "tavolen"},
                                                                       {"Database", "gestao"},
                                                                       {"Password", ""}};
    // Compared as an ordered vector, so the key order is checked too. Pasta stays first, then the
    // four settings copied under their new names.
    EXPECT_EQ(profile::readSection(exit_routine::kBackupFile, "Backup"), expected);
    struct stat info {};
    ASSERT_EQ(stat("backup.cfg", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u)
        << "narrowed: nothing for others, the group keeps reading";
    EXPECT_EQ(recorded(), std::to_string(clock.today()));
}

// A day that cannot be recorded does not undo the backup, but the user is told, since the
// reminder will ask again. Here the disk refuses to let tavolen.cfg grow (a file-size limit,
// which binds root too).
TEST_F(ExitRoutineTest, BackupWhoseDayCannotBeRecordedSaysSo) {
    // Makes tavolen.cfg thousands of bytes long, so a limit just above its size still leaves room
    // for the short backup.cfg.
    writeConfig("Observação", std::string(3000, 'o'));  // not copied to backup.cfg
    const auto size = static_cast<rlim_t>(fs::file_size(exit_routine::kConfigFile));
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // With SIGXFSZ ignored, a write past the file-size limit fails with an error instead of
    // killing the test process.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Adding the date section grows tavolen.cfg by more than 8 bytes, so only that write fails.
    limited.rlim_cur = size + 8;  // room for backup.cfg, not for the day in tavolen.cfg
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The warning needs an answer from the scripted ui.
    fakeUi.answer(ui::kOk);
    const bool made = exit_routine::backupCommand(1, tool(1));
    // Restored right after the call, before anything else writes files.
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(made);
    // Nothing recorded, so the reminder will ask again on the next exit.
    EXPECT_EQ(recorded(), "");
    EXPECT_EQ(calls.size(), 1u);
    ASSERT_EQ(fakeUi.shown().size(), 1u);
    EXPECT_EQ(fakeUi.shown()[0].caption, "Cópia de Segurança");
    EXPECT_EQ(fakeUi.shown()[0].icon, ui::Icon::Warning);
    // rfind(prefix, 0) == 0 checks only that the text starts with the prefix; the rest of the
    // message is not fixed.
    EXPECT_EQ(fakeUi.shown()[0].text.rfind("A cópia de segurança foi feita, mas a data dela não "
                                           "pôde ser registrada",
                                           0),
              0u)
        << fakeUi.shown()[0].text;
}

// The nightly backup's account reads what an operator's menu backup wrote: the file is the
// group's, and nobody else's.
TEST_F(ExitRoutineTest, NewBackupSettingsFileIsTheOwnersAndTheGroupsOnly) {
    writeConfig("Senha", "segredo");
    // The backup fails, yet backup.cfg exists afterwards. The settings file is written before the
    // tool runs.
    EXPECT_FALSE(exit_routine::backupCommand(7, tool(0)));
    struct stat info {};
    ASSERT_EQ(stat("backup.cfg", &info), 0);
    // A file the command creates gets 0660, not the 0640 an existing one is narrowed to.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(profile::read(exit_routine::kBackupFile, "Backup", "Password", ""), "segredo");
    // Number 7 becomes "tavolen_000007".
    EXPECT_EQ(calls, std::vector<std::string>{"tavolen_000007 ..\\dados\\*.tps"});
}

TEST_F(ExitRoutineTest, FailedBackupFromTheReminderLetsTheExitGoOnAndAsksAgainNextTime) {
    recordBackup(clock.today() - 1);
    const std::string question =
        "Você está a 1 dia(s) sem fazer cópia de segurança.|Deseja fazer uma agora? (Recomendado)";

    int logouts = 0;
    // savePosition stays unset. It is not called here, since the window never opened.
    exit_routine::ExitServices services;
    services.backup = tool(0);
    services.logout = [&logouts] { ++logouts; };
    fakeUi.answer(ui::kYes);
    // Logged in, window not opened, number 1, so the steps are the question and the logout.
    exit_routine::run(true, false, 1, services);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(logouts, 1);
    // The failed backup leaves yesterday in place, so the next exit asks the same question.
    EXPECT_EQ(recorded(), std::to_string(clock.today() - 1));

    fakeUi.answer(ui::kNo);
    exit_routine::run(true, false, 1, services);
    EXPECT_EQ(calls.size(), 1u);  // No: no backup
    EXPECT_EQ(logouts, 2);

    // A copy, taken after both runs, holds the two questions in order.
    const std::vector<ui::Message> shown = fakeUi.shown();
    ASSERT_EQ(shown.size(), 2u);
    for (const ui::Message& message : shown) {
        EXPECT_EQ(message.text, question);
        EXPECT_EQ(message.caption, "Confirme!");
        EXPECT_EQ(message.icon, ui::Icon::Question);
        EXPECT_EQ(message.buttons, ui::kYes | ui::kNo);
    }
}

TEST_F(ExitRoutineTest, SuccessfulBackupFromTheReminderRecordsTodayAndSilencesTheNextExit) {
    exit_routine::ExitServices services;
    services.backup = tool(1);
    fakeUi.answer(ui::kYes);
    // Yes with tool(1) records today, so reminderQuestion(today, today) is empty on the next run.
    exit_routine::run(true, true, 1, services);
    EXPECT_EQ(recorded(), std::to_string(clock.today()));
    exit_routine::run(true, true, 1, services);  // unscripted: a question would fail the test
    EXPECT_EQ(fakeUi.shown().size(), 1u);
    EXPECT_EQ(calls.size(), 1u);
}

// Not logged in runs nothing. Logged in asks and logs out, an opened window adds the position
// before the logout, and a shutdown under way drops the question.
TEST_F(ExitRoutineTest, ExitStepsFollowTheFlags) {
    struct Case {
        const char* name;
        bool loggedIn;
        bool windowOpened;
        bool marker;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"refused login", false, false, false, {}},
        {"missing access", true, false, false, {"question", "logout"}},
        {"normal close", true, true, false, {"question", "position", "logout"}},
        {"shutdown under way", true, true, true, {"position", "logout"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker is removed per case, so one case's marker never reaches the next.
        fs::remove("VOAR.SYS");
        if (c.marker) {
            // Creates VOAR.SYS, which run then reads as a shutdown under way.
            ASSERT_TRUE(exit_routine::requestShutdown());
        }
        std::vector<std::string> steps;
        exit_routine::ExitServices services;
        // A backup would show up as a step; the No answer must keep it out.
        services.backup = [&steps](std::string_view, std::string_view) -> std::uint8_t {
            steps.push_back("backup");
            return 0;
        };
        services.savePosition = [&steps] { steps.push_back("position"); };
        services.logout = [&steps] { steps.push_back("logout"); };
        const std::size_t before = fakeUi.shown().size();
        // Answers are scripted only where a question is expected.
        if (c.loggedIn && !c.marker) {
            fakeUi.answer(ui::kNo);
        }
        exit_routine::run(c.loggedIn, c.windowOpened, 1, services);
        // The question is seen by the count of shown messages growing. It goes first because it
        // comes before every other step.
        if (fakeUi.shown().size() > before) {
            steps.insert(steps.begin(), "question");
        }
        EXPECT_EQ(steps, c.steps);
    }
}

TEST_F(ExitRoutineTest, ShutdownRequestWritesOneRecordAndTheFlagAndClearUndoesIt) {
    clock.setTime(14, 5, 30);
    // The old text is longer than the new record, so any leftover bytes would show that the file
    // was written over in place rather than replaced.
    std::ofstream("VOAR.SYS") << "an older, longer marker from another day";

    std::string error;
    ASSERT_TRUE(exit_routine::requestShutdown(&error)) << error;
    // The clock's time as decimal digits, space-padded to exactly 20 characters.
    std::string expected = std::to_string(clock.now());
    expected.resize(20, ' ');
    EXPECT_EQ(fileText("VOAR.SYS"), expected);
    EXPECT_EQ(profile::read("Tavolenp.ini", "FinalizandoSistema", "Zerar", ""), "1");
    EXPECT_TRUE(exit_routine::shutdownUnderWay());

    ASSERT_TRUE(exit_routine::clearShutdown(&error)) << error;
    EXPECT_FALSE(fs::exists("VOAR.SYS"));
    EXPECT_FALSE(exit_routine::shutdownUnderWay());
    EXPECT_EQ(profile::read("Tavolenp.ini", "FinalizandoSistema", "Zerar", ""), "0");
    EXPECT_TRUE(exit_routine::clearShutdown(&error));  // nothing to remove is fine
}

TEST_F(ExitRoutineTest, MarkerThatCannotBeCreatedIsReported) {
    // A folder at the marker's path makes creating the file fail. The routine must report it, name
    // the file and leave the folder untouched.
    fs::create_directories("VOAR.SYS/inside");  // a folder where the marker should go
    std::string error;
    EXPECT_FALSE(exit_routine::requestShutdown(&error));
    EXPECT_NE(error.find("VOAR.SYS"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory("VOAR.SYS/inside"));
}

}  // namespace
