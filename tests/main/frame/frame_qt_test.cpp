// Offscreen tests of the frame's Qt window: the real menu bar compared text by text with the
// menu tree, the toolbar and status sections, the option and rights trimming reaching the real
// actions, and the frame's keys typed as the window system delivers them. The frame's decisions
// are tested without Qt in frame_test.cpp.
#include "main/frame/frame_qt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/profile.h"
#include "support/modules/modules.h"

#include "tests/support/common/scratch_system_folder.h"

namespace {

// One QApplication for the whole run, offscreen unless the caller chose a platform. It is
// destroyed before the program's static objects are: Qt's own globals (input devices of the
// typed keys among them) must still exist while it goes.
class QtEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "frame_qt_test";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application.reset(); }

    std::unique_ptr<QApplication> application;
};

QtEnvironment* const qtEnvironment =
    static_cast<QtEnvironment*>(testing::AddGlobalTestEnvironment(new QtEnvironment));

QApplication& app() {
    return *qtEnvironment->application;
}

std::string text(const QString& s) {
    return s.toUtf8().toStdString();
}

// Walks a Qt menu's actions against the rows under `parent` (or the top menus), text by text.
void compareMenu(const QList<QAction*>& actions, const std::vector<const menu_tree::MenuRow*>& rows,
                 const std::string& where) {
    ASSERT_EQ(static_cast<std::size_t>(actions.size()), rows.size()) << where;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const menu_tree::MenuRow& row = *rows[i];
        QAction* action = actions[static_cast<qsizetype>(i)];
        const std::string here = where + " > " + std::string(row.text);
        if (row.kind == menu_tree::RowKind::Separator) {
            EXPECT_TRUE(action->isSeparator()) << here;
            continue;
        }
        EXPECT_EQ(text(action->text()), row.text) << here;
        EXPECT_EQ(text(action->statusTip()), row.message) << here;
        EXPECT_EQ(action->isVisible(), !row.hidden) << here;
        if (!row.hidden) {  // Qt reports a hidden action as disabled
            EXPECT_EQ(action->isEnabled(), !row.disabled) << here;
        }
        EXPECT_EQ(text(action->shortcut().toString()), row.shortcut) << here;
        if (row.kind == menu_tree::RowKind::Submenu) {
            ASSERT_NE(action->menu(), nullptr) << here;
            compareMenu(action->menu()->actions(), menu_tree::childrenOf(row), here);
        }
    }
}

TEST(FrameWindow, MenuBarMatchesTheMenuTreeTextByText) {
    app();
    frame::FrameWindow window({});
    compareMenu(window.menuBar()->actions(), menu_tree::topMenus(), "");
}

TEST(FrameWindow, ToolbarButtonsAndStatusSections) {
    app();
    frame::FrameWindow window({});
    EXPECT_EQ(text(window.toolBar()->objectName()), "?BARRA");
    const auto buttons = frame::toolButtons();
    for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
        QAction* action = window.buttonAction(i);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(text(action->text()), buttons[static_cast<std::size_t>(i)].caption);
        EXPECT_EQ(text(action->toolTip()), buttons[static_cast<std::size_t>(i)].tooltip);
    }
    window.setStatus(frame::kDateSection, "Quinta-Feira, 16/08/2012");
    EXPECT_EQ(text(window.statusSection(frame::kDateSection)->text()), "Quinta-Feira, 16/08/2012");
    window.startTimer(250);
    EXPECT_EQ(window.timer()->interval(), 1000);
}

TEST(FrameWindow, OptionsAndRightsReachTheRealActions) {
    app();
    frame::Services services;
    services.option = [](long code) { return code == 10000 ? 0 : 1; };
    services.start = [](const modules::ModuleProcedure&, const modules::Arguments&,
                        const modules::StartOptions&) {
        modules::StartResult result;
        result.status = modules::StartStatus::NotInstalled;
        result.message = "Módulo tav01 não instalado: BROWSEPAUTA";
        return result;
    };
    frame::FrameWindow window(std::move(services));
    window.logic().applyOptions();
    for (QAction* action : window.menuBar()->actions()) {
        EXPECT_NE(text(action->text()), "&Tabelas");
    }
    const menu_tree::MenuRow& pauta = *menu_tree::findById("cadastros.pauta_precos");
    window.logic().setRights(0xFFFFFFFFu & ~(1u << 12) & ~(1u << 7));
    window.logic().applyRights();
    EXPECT_FALSE(window.actionOf(pauta)->isEnabled());
    EXPECT_FALSE(window.buttonAction(2)->isEnabled());  // "Pedidos"
    EXPECT_TRUE(window.buttonAction(3)->isEnabled());

    window.logic().setRights(0xFFFFFFFFu);
    window.logic().enableRightsControls();
    window.actionOf(pauta)->trigger();
    ASSERT_EQ(window.mdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(text(window.mdiArea()->subWindowList()[0]->windowTitle()), "BROWSEPAUTA");
}

// ---- keys on the shown frame ---------------------------------------------------------------

// A shown, active frame whose services record what the keys start. The per-machine settings the
// frame reads when it opens come from an empty folder of the test's own.
class ShownFrame : public testing::Test {
  protected:
    void SetUp() override {
        app();
        systemFolder_.emplace("tavolen_frame_qt");
    }
    void TearDown() override {
        window.reset();  // closing saves the frame's place in the system folder
        systemFolder_.reset();
    }

    // Opens the frame and makes it the active window, as the start-up does and a user's click
    // would; activation reads the rights through the services.
    void open() {
        frame::Services services;
        services.readRights = [this] { return rights; };
        services.currentLogin = [this] { return login; };
        services.changeLogin = [this] {
            ++changeLogins;
            login = loginAfterChange;
            return true;
        };
        services.accessRestricted = [this] { ++restricted; };
        services.rightsEditor = [this] { ++rightsEditors; };
        services.start = [this](const modules::ModuleProcedure& procedure,
                                const modules::Arguments&, const modules::StartOptions&) {
            started.push_back(procedure.name);
            modules::StartResult result;
            result.status = modules::StartStatus::Returned;
            return result;
        };
        window = std::make_unique<frame::FrameWindow>(std::move(services));
        window->setStatus(frame::kLoginSection, login);
        window->show();
        window->activateWindow();
        for (int i = 0; i < 1000 && QApplication::activeWindow() != window.get(); ++i) {
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(QApplication::activeWindow(), window.get());
        ASSERT_NE(window->windowHandle(), nullptr);
    }

    // Presses and releases `key` on the frame's window, then lets posted events run.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Through the window system's entry: the shortcut map sees it as a key typed by the user.
        QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(key), modifiers);
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Lets the event loop run what is posted, as the frame's loop would between events.
    static void settle() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
        }
    }

    std::string loginStatus() const {
        return text(window->statusSection(frame::kLoginSection)->text());
    }

    // What the services read and recorded.
    std::uint32_t rights = 0xFFFFFFFFu;
    std::string login = "ana";
    std::string loginAfterChange = "bia";
    int changeLogins = 0;
    int rightsEditors = 0;
    int restricted = 0;
    std::vector<std::string> started;
    std::unique_ptr<frame::FrameWindow> window;

  private:
    std::optional<tavolen_test::ScratchSystemFolder> systemFolder_;
};

TEST_F(ShownFrame, F5SwitchesTheUserAndCtrlF8OpensTheRightsEditor) {
    open();
    press(Qt::Key_F5);
    EXPECT_EQ(changeLogins, 1);
    EXPECT_EQ(rightsEditors, 0);
    EXPECT_EQ(loginStatus(), "bia");
    EXPECT_TRUE(window->isVisible());

    press(Qt::Key_F8, Qt::ControlModifier);
    EXPECT_EQ(rightsEditors, 1);
    EXPECT_EQ(changeLogins, 1);

    press(Qt::Key_F8);  // without Ctrl it is no key of the frame
    press(Qt::Key_F5, Qt::ControlModifier);
    EXPECT_EQ(rightsEditors, 1);
    EXPECT_EQ(changeLogins, 1);
    EXPECT_TRUE(started.empty());
}

TEST_F(ShownFrame, F5DoesNothingWhileTheUtilitiesMenuRightIsClear) {
    const menu_tree::MenuRow& utilities = *menu_tree::findById("sistema.utilitarios");
    ASSERT_GE(utilities.right, 1);
    rights = 0xFFFFFFFFu & ~(1u << utilities.right);
    open();
    EXPECT_FALSE(window->actionOf(utilities)->isEnabled());
    press(Qt::Key_F5);
    EXPECT_EQ(changeLogins, 0);
    EXPECT_EQ(loginStatus(), "ana");

    press(Qt::Key_F8, Qt::ControlModifier);  // the alert key needs no menu right
    EXPECT_EQ(rightsEditors, 1);
}

TEST_F(ShownFrame, F5ToAUserWithoutAccessClosesTheFrame) {
    open();
    rights = 0xFFFFFFFFu & ~(1u << menu_tree::kAccessRight);  // what the new user may do
    press(Qt::Key_F5);
    EXPECT_EQ(changeLogins, 1);
    EXPECT_EQ(restricted, 1);
    EXPECT_FALSE(window->isVisible());
}

// Every event from the window system applies the rights again once it is handled: a guarded
// entry that other code enabled is disabled again before the user can use it.
TEST_F(ShownFrame, RightsAreAppliedAgainAfterAnyEventOfTheLoop) {
    rights = 0xFFFFFFFFu & ~(1u << 12);
    open();
    QAction* pauta = window->actionOf(*menu_tree::findById("cadastros.pauta_precos"));
    ASSERT_FALSE(pauta->isEnabled());

    pauta->setEnabled(true);  // some other code
    QTest::mouseMove(window->windowHandle(), QPoint(20, 20));
    settle();
    EXPECT_FALSE(pauta->isEnabled());
}

// The open tasks wait for the event loop: showing the frame during start-up runs none of them.
TEST_F(ShownFrame, OpenTasksRunAsTheLoopsFirstEventNotWhenShown) {
    ASSERT_TRUE(platform::profile::write(frame::kTasksFile, frame::kTasksSection,
                                         frame::kLastOrdersDaysKey, "1"));
    open();
    settle();
    EXPECT_TRUE(started.empty());
    window->postOpened();
    settle();
    EXPECT_EQ(started, std::vector<std::string>{"CONSPEDIDOS"});
}

// A module procedure on its own thread posts event 1023; the frame refreshes in its own loop.
TEST_F(ShownFrame, RefreshEventPostedFromAProcedureThread) {
    open();
    ASSERT_FALSE(window->toolBar()->isHidden());
    window->logic().setWorkbar(false);
    bool posted = false;
    std::thread procedure([&posted] { posted = modules::postFrameEvent(frame::kRefreshEvent); });
    procedure.join();
    EXPECT_TRUE(posted);
    settle();
    EXPECT_TRUE(window->toolBar()->isHidden());

    window.reset();
    EXPECT_FALSE(modules::postFrameEvent(frame::kRefreshEvent)) << "no frame is open";
}

}  // namespace
