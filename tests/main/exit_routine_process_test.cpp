// The shutdown of all workstations with real processes: frames of the whole application
// (frame_driver, MENUPRINCIPAL of libmain.so, offscreen) started from one working folder on a
// private database. Ctrl+Alt+0 in one closes it at once, the others at their next poll (eleven
// timer events of one second), a frame started afterwards closes by itself, none shows the backup
// reminder, and every one writes its logout entry. A backup made from the menu closes the frame
// without a reminder, too. The logic alone is exit_routine_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/profile.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/test_database.h"

#ifndef TAVOLEN_PATH
#error "TAVOLEN_PATH must name the built tavolen program"
#endif
#ifndef FRAME_DRIVER_PATH
#error "FRAME_DRIVER_PATH must name the built frame_driver program"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavolen_test::ChildOutcome;
using tavolen_test::ChildProcess;

constexpr const char* kPassword = "segredo-1";

class ShutdownProcessTest : public tavolen_test::DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "tavolen-shutdown-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (const char* folder : {"work", "system", "control"}) {
            fs::create_directories(root_ / folder);
        }
        tavolen_test::writeTavolenCfg(work(), database().settings());
        environment_ = {{"TAVOLEN_SYSTEM_DIR", (root_ / "system").string()},
                        {"TAVOLEN_PASSWORD", kPassword},
                        {"QT_QPA_PLATFORM", "offscreen"}};
        exec("INSERT INTO gestao.empresa (id_empresa, nome, id_matriz) VALUES (1, 'EXEMPLO', 1)");
        // As an installation: the database at the latest version step, one supervisor.
        ChildProcess init({TAVOLEN_PATH, "db", "init"}, work(), environment_, "init");
        const ChildOutcome initialised = init.wait(60s);
        ASSERT_EQ(initialised.code, 0) << initialised.err;
        ChildProcess add({TAVOLEN_PATH, "user", "add", "MARIA"}, work(), environment_, "user");
        const ChildOutcome added = add.wait(60s);
        ASSERT_EQ(added.code, 0) << added.err;
    }
    void TearDown() override {
        frames_.clear();  // kills what is still running
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        DatabaseTest::TearDown();
    }

    fs::path work() const { return root_ / "work"; }
    fs::path control(const std::string& file) const { return root_ / "control" / file; }

    ChildProcess& startFrame(const std::string& name) {
        frames_.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{FRAME_DRIVER_PATH, "MARIA", "1", (root_ / "control").string(),
                                     name},
            work(), environment_, name));
        return *frames_.back();
    }

    // Waits until the frame `name` is shown; a failure (its process ended, or a minute passed)
    // carries what the process wrote.
    ::testing::AssertionResult shown(const std::string& name, ChildProcess& frame) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(control(name + ".shown"))) {
                return ::testing::AssertionSuccess();
            }
            if (frame.ended()) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        const ChildOutcome outcome = frame.wait(1s);
        return ::testing::AssertionFailure() << "frame " << name << " was not shown:\n"
                                             << outcome.out << outcome.err;
    }

    std::string value(const std::string& statement) { return db().QUERYSQL(statement); }

    fs::path root_;
    std::map<std::string, std::string> environment_;
    std::vector<std::unique_ptr<ChildProcess>> frames_;
};

TEST_F(ShutdownProcessTest, CtrlAlt0ClosesEveryFrameOfTheFolderWithoutTheReminder) {
    ChildProcess& first = startFrame("first");
    ChildProcess& second = startFrame("second");
    ASSERT_TRUE(shown("first", first));
    ASSERT_TRUE(shown("second", second));

    std::ofstream(control("first.press")) << "\n";
    const ChildOutcome pressed = first.wait(30s);
    EXPECT_FALSE(pressed.timedOut);
    EXPECT_EQ(pressed.out, "pressed\nresult 1\n") << pressed.err;
    EXPECT_TRUE(fs::exists(work() / "VOAR.SYS"));
    EXPECT_EQ(platform::profile::read((root_ / "system" / "Tavolenp.ini").string(),
                                      "FinalizandoSistema", "Zerar", ""),
              "1");

    // A frame started now closes at its first poll, like the one that was running.
    ChildProcess& late = startFrame("late");
    const ChildOutcome polled = second.wait(60s);
    EXPECT_FALSE(polled.timedOut);
    EXPECT_EQ(polled.out, "result 1\n") << polled.err;
    const ChildOutcome started = late.wait(60s);
    EXPECT_FALSE(started.timedOut);
    EXPECT_EQ(started.out, "result 1\n") << started.err;
    EXPECT_TRUE(fs::exists(control("late.shown")));

    EXPECT_EQ(value("SELECT count(*) FROM tavolen.log WHERE evento = 'Login Tavolen'"), "3");
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.log WHERE evento = 'Logout Tavolen'"), "3");
}

TEST_F(ShutdownProcessTest, NormalCloseWithoutMarkerAsksForTheBackup) {
    // The driver answers No; the question proves the reminder is reached when no shutdown is
    // under way, so its absence above means the marker silenced it.
    ChildProcess& frame = startFrame("alone");
    ASSERT_TRUE(shown("alone", frame));
    std::ofstream(control("alone.close")) << "\n";
    const ChildOutcome ended = frame.wait(30s);
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.out,
              "message: Não existe registro de cópia de segurança.\nDeseja fazer uma agora? "
              "(Recomendado)\nresult 1\n")
        << ended.err;
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.log WHERE evento = 'Logout Tavolen'"), "1");
    // The exit routine saved the frame's place in the per-machine tavolen.ini.
    const std::string ini = (root_ / "system" / "tavolen.ini").string();
    EXPECT_EQ(platform::profile::read(ini, "MenuPrincipal", "Maximize", ""), "No");
    EXPECT_NE(platform::profile::read(ini, "MenuPrincipal", "Width", "0"), "0");
}

// The real start-up and frame together: the title, the status sections and the workbar key
// reach the shown window, and a user with every right finds a right-guarded entry enabled (the
// rights applied during start-up are the user's, not an empty mask).
TEST_F(ShutdownProcessTest, TheShownFrameCarriesWhatStartUpFound) {
    ASSERT_TRUE(platform::profile::write((root_ / "system" / "tavolen.INI").string(), "Tavolen",
                                         "barratrabalho", "0"));
    ChildProcess& frame = startFrame("state");
    ASSERT_TRUE(shown("state", frame));
    std::ofstream(control("state.state")) << "cadastros.pauta_precos\n";
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (fs::exists(control("state.state")) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(200ms);
    std::ofstream(control("state.close")) << "\n";
    const ChildOutcome ended = frame.wait(30s);
    EXPECT_FALSE(ended.timedOut);
    const std::string title =
        "title Tavolen 2009." + std::to_string(491) + " - [00001 - EXEMPLO]\n";
    EXPECT_NE(ended.out.find(title), std::string::npos) << ended.out << ended.err;
    EXPECT_NE(ended.out.find("status 1 Tavolen para Linux\nstatus 2 MARIA\nstatus 3 "),
              std::string::npos)
        << ended.out;
    EXPECT_NE(ended.out.find("toolbar 0\nentry cadastros.pauta_precos 1\n"), std::string::npos)
        << ended.out;
}

TEST_F(ShutdownProcessTest, BackupFromTheMenuClosesTheFrameWithoutAskingAgain) {
    fs::create_directories(root_ / "dados");
    std::ofstream(root_ / "dados" / "grupo.tps") << "registros";
    ChildProcess& frame = startFrame("backup");
    ASSERT_TRUE(shown("backup", frame));
    std::ofstream(control("backup.menu")) << "sistema.utilitarios.copia_seguranca\n";
    const ChildOutcome ended = frame.wait(60s);
    EXPECT_FALSE(ended.timedOut);
    // The backup's own message says where the archive went; no reminder follows it.
    const std::string expected =
        "menu sistema.utilitarios.copia_seguranca\n"
        "message: Cópia de segurança gravada em:\n" +
        (root_ / "backup").string() + "/tavolen_000001-";
    EXPECT_EQ(ended.out.substr(0, expected.size()), expected) << ended.out << ended.err;
    EXPECT_TRUE(ended.out.ends_with(".tar\nresult 1\n")) << ended.out;
    EXPECT_FALSE(platform::profile::read((work() / "tavolen.cfg").string(), "Copia de seguranca",
                                         "data_000001", "")
                     .empty());
    EXPECT_EQ(value("SELECT count(*) FROM tavolen.log WHERE evento = 'Logout Tavolen'"), "1");
}

// `tavolen run` on a display that no server answers: one line naming it and exit code 1, where
// the toolkit alone would end the process with a signal.
TEST(RunProcess, ADisplayThatCannotBeOpenedEndsWithOneLine) {
    std::string pattern = (fs::temp_directory_path() / "tavolen-display-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    ChildProcess run({TAVOLEN_PATH, "run", "--workdir", folder.string()}, folder,
                     {{"DISPLAY", ":987"},
                      {"WAYLAND_DISPLAY", ""},
                      {"QT_QPA_PLATFORM", ""},
                      {"TAVOLEN_PASSWORD", "x"}},
                     "run");
    const ChildOutcome ended = run.wait(60s);
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.code, 1);
    EXPECT_EQ(ended.err, "tavolen: cannot open the display \":987\"\n");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
