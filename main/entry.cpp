// The one export of libmain.so, MENUPRINCIPAL: connects the shared library's database when the
// host has not, installs the Qt ui, runs the start-up sequence (main/startup.h) and opens the
// frame window (main/frame/frame_qt.h) with what start-up found. It must not decide anything the
// start-up or the frame's logic decides; the host program is host/run_command.cpp.
#include <QApplication>
#include <exception>
#include <iostream>
#include <memory>
#include <utility>

#include "common/window_position.h"
#include "main/frame/frame_qt.h"
#include "main/startup.h"
#include "platform/calendar.h"
#include "platform/profile.h"
#include "platform/qt/qt_ui.h"
#include "support/modules/modules.h"
#include "support/printer/printer.h"
#include "support/tav00/tav00.h"

namespace {

constexpr std::string_view kPositionFile = "tavolen.ini";
constexpr std::string_view kPositionSection = "MenuPrincipal";
constexpr std::string_view kCredit = "Tavolen para Linux";

std::string text(const char* value) {
    return value == nullptr ? std::string() : value;
}

// Opens the frame with `setup` and runs the event loop until it closes.
void runFrame(const startup::FrameSetup& setup, std::unique_ptr<frame::FrameWindow>& window) {
    window = std::make_unique<frame::FrameWindow>(startup::frameServices(setup));
    frame::Frame& logic = window->logic();
    window->setTitle(setup.title);
    logic.setWorkbar(setup.workbar);
    logic.applyOptions();
    const int lastOrdersDays = startup::numericValue(platform::profile::read(
        "TavolenP.INI", "Geral", "Verificação ultimo pedidos a cada (dias)", "0"));
    logic.applyCondition(menu_tree::Condition::LastOrdersCheck, lastOrdersDays > 0);
    logic.applyCondition(menu_tree::Condition::SisconIntegrated, setup.sisconIntegrated);
    platform::qt::QtWindow position(*window);
    common::LEPOSICAO(position, kPositionFile, kPositionSection);
    logic.setRights(setup.rights);
    logic.applyRights();
    window->startTimer(0);
    window->setStatus(frame::kCreditSection, kCredit);
    window->setStatus(frame::kLoginSection, setup.login);
    window->setStatus(frame::kDateSection, frame::dateStatus(platform::calendar::clock().today()));
    window->show();  // its first show runs the refresh routine (toolbar by the workbar flag)
    QApplication::exec();
}

int menuPrincipal(startup::Parameters parameters) {
    std::unique_ptr<QApplication> ownApplication;
    if (QApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "tavolen";
        static char* argv[] = {name, nullptr};
        ownApplication = std::make_unique<QApplication>(argc, argv);
    }
    platform::qt::QtUi ui;
    platform::ui::setCurrent(&ui);
    modules::registerLinked({"printer", "BROWSEIMPRESS"}, &printer::BROWSEIMPRESS);
    if (!tav00::connection().isOpen()) {
        const auto status = tav00::connectFromConfig(".");
        if (!status.ok) {
            platform::ui::message(status.message, "Erro", platform::ui::Icon::Error);
            platform::ui::setCurrent(nullptr);
            return 0;
        }
    }

    std::unique_ptr<frame::FrameWindow> window;
    startup::Environment environment = startup::realEnvironment();
    environment.runFrame = [&window](const startup::FrameSetup& setup) { runFrame(setup, window); };
    environment.exit = [&window](bool loggedIn, bool windowOpened) {
        startup::exitRoutine(loggedIn, windowOpened && window != nullptr, [&window] {
            platform::qt::QtWindow position(*window);
            common::GRAVAPOSICAO(position, kPositionFile, kPositionSection);
        });
        window.reset();
    };
    const int result = startup::run(std::move(parameters), environment);
    platform::ui::setCurrent(nullptr);
    return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int MENUPRINCIPAL(const char* login,
                                                                    const char* password,
                                                                    const char* hostWindow,
                                                                    const char* company) {
    try {
        return menuPrincipal({text(login), text(password), text(hostWindow), text(company)});
    } catch (const std::exception& error) {
        std::cerr << "MENUPRINCIPAL: " << error.what() << '\n';
    }
    platform::ui::setCurrent(nullptr);
    return 0;
}
