// Offscreen tests of the frame's Qt window: the real menu bar compared text by text with the
// menu tree, the toolbar and status sections, and the option and rights trimming reaching the
// real actions. The frame's decisions are tested without Qt in frame_test.cpp.
#include "main/frame/frame_qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "frame_qt_test";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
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

}  // namespace
