// The one export of libmain.so, MENUPRINCIPAL: connects the shared library's database when the
// host has not, installs the Qt ui, runs the start-up sequence (main/startup.h) and opens the
// frame window (main/frame/frame_qt.h) with what start-up found; POSTFRAMEEVENT lets module
// procedures post to that frame. A display that cannot be opened ends the process with one line.
// It must not decide anything the start-up or the frame's logic decides; the host program is
// host/run_command.cpp.
#include <QApplication>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The frame window of one call of MENUPRINCIPAL and what its services read once start-up has
// found it: the window exists from openFrame on, `setup` is filled in by runFrame.
struct Session {
    std::unique_ptr<frame::FrameWindow> window;
    std::shared_ptr<startup::FrameSetup> setup = std::make_shared<startup::FrameSetup>();
};

// Creates and shows the frame window and trims its menu by the system options and the
// last-orders setting. The window is painted before the start-up goes on (the company queries
// and the version update keep the GUI thread busy); user input waits for the event loop.
void openFrame(Session& session) {
    session.window = std::make_unique<frame::FrameWindow>(startup::frameServices(session.setup));
    frame::FrameWindow& window = *session.window;
    frame::Frame& logic = window.logic();
    // The rights apply after every event from here on: they must be the user's already.
    logic.readRights();
    window.show();
    logic.applyOptions();
    const int lastOrdersDays = startup::numericValue(platform::profile::read(
        frame::kTasksFile, frame::kTasksSection, frame::kLastOrdersDaysKey, "0"));
    logic.applyCondition(menu_tree::Condition::LastOrdersCheck, lastOrdersDays > 0);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Gives the open frame what start-up found and runs the event loop until the frame closes.
void runFrame(Session& session, const startup::FrameSetup& setup) {
    *session.setup = setup;
    frame::FrameWindow& window = *session.window;
    frame::Frame& logic = window.logic();
    logic.applyCondition(menu_tree::Condition::SisconIntegrated, setup.sisconIntegrated);
    window.setTitle(setup.title);
    logic.setWorkbar(setup.workbar);
    // A focus gain while start-up ran has refreshed the frame with the default flag already, and
    // the opened event refreshes only a frame that never was.
    logic.refresh();
    platform::qt::QtWindow position(window);
    common::LEPOSICAO(position, kPositionFile, kPositionSection);
    logic.setRights(setup.rights);
    logic.applyRights();
    window.startTimer(0);
    window.setStatus(frame::kCreditSection, kCredit);
    window.setStatus(frame::kLoginSection, setup.login);
    window.setStatus(frame::kDateSection, frame::dateStatus(platform::calendar::clock().today()));
    window.postOpened();  // the loop's first event: the first refresh and the open tasks
    QApplication::exec();
}

// Exit code when no display can be opened.
constexpr int kNoDisplayExitCode = 1;

QtMessageHandler previousHandler = nullptr;

// Qt ends the process with abort() when its platform plugin cannot open the display (a DISPLAY
// naming no running server, one this user may not reach). In its place: one line naming the
// display and kNoDisplayExitCode. The plugin's own warnings while it tries are dropped, the line
// says it all; other messages go on to the handler that was installed before.
void displayMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        if (display == nullptr || *display == '\0') {
            display = std::getenv("DISPLAY");
        }
        std::fprintf(stderr, "%s: cannot open the display \"%s\"\n", program_invocation_short_name,
                     display != nullptr ? display : "");
        std::_Exit(kNoDisplayExitCode);
    }
    if (context.category != nullptr && std::string_view(context.category).starts_with("qt.qpa")) {
        return;
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

int menuPrincipal(startup::Parameters parameters) {
    std::unique_ptr<QApplication> ownApplication;
    if (QApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "tavolen";
        static char* argv[] = {name, nullptr};
        previousHandler = qInstallMessageHandler(displayMessageHandler);
        ownApplication = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(previousHandler);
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

    Session session;
    startup::Environment environment = startup::realEnvironment();
    environment.openFrame = [&session] { openFrame(session); };
    environment.runFrame = [&session](const startup::FrameSetup& setup) {
        runFrame(session, setup);
    };
    environment.exit = [&session](bool loggedIn, bool windowOpened) {
        startup::exitRoutine(loggedIn, windowOpened && session.window != nullptr, [&session] {
            platform::qt::QtWindow position(*session.window);
            common::GRAVAPOSICAO(position, kPositionFile, kPositionSection);
        });
        session.window.reset();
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

// Posts event `number` to the open frame (1023: refresh) from any thread of a module procedure;
// 1 when a frame received it, 0 when none is open. See support/modules/modules.h.
extern "C" __attribute__((visibility("default"))) int POSTFRAMEEVENT(std::int32_t number) {
    return modules::postFrameEvent(number) ? 1 : 0;
}
