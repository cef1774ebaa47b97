// A host program for tests that need the whole application in a real process: it calls
// MENUPRINCIPAL of libmain.so as `tavolen run` does (password from TAVOLEN_PASSWORD), on the
// offscreen platform, and lets the test steer it through files of a control folder. It decides
// nothing of the application; the processes' test is exit_routine_process_test.cpp.
//
//   frame_driver LOGIN COMPANY CONTROL NAME
//     CONTROL/NAME.shown   written once the frame window is shown and its event loop runs
//   The files are looked at only while the frame's event loop runs, never during the start-up
//   steps between the frame's first show and its loop.
//     CONTROL/NAME.press   when it appears, it is removed and Ctrl+Alt+0 is pressed in the frame
//     CONTROL/NAME.close   when it appears, it is removed and the frame is closed as by its user
//     CONTROL/NAME.menu    when it appears, it is removed and the menu entry whose id it holds
//                          (one line, "sistema.utilitarios.copia_seguranca") is chosen
//     CONTROL/NAME.state   when it appears, it is removed and the frame's state is printed:
//                          "title <title>", "status <n> <text>" for sections 1 to 3,
//                          "toolbar <0|1>" and "entry <id> <enabled 0|1>" for the entry whose
//                          id it holds (one line; "missing" when the menu has no such entry)
//   Standard output: "message: <text>" for every message box (answered No, or its only button),
//   "pressed" after the key, "result <n>" with MENUPRINCIPAL's result at the end.
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int MENUPRINCIPAL(const char* login, const char* password, const char* hostWindow,
                             const char* company);

namespace {

constexpr const char* kFrameName = "P1$APPFRAME";

QWidget* frameWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == kFrameName && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// Reports message boxes and answers every one.
class Watcher : public QObject {
  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Show) {
            return false;
        }
        if (auto* box = qobject_cast<QMessageBox*>(object)) {
            std::printf("message: %s\n", box->text().toUtf8().constData());
            std::fflush(stdout);
            QTimer::singleShot(0, box, [box] {
                QAbstractButton* chosen = nullptr;
                for (QAbstractButton* button : box->buttons()) {
                    if (chosen == nullptr || button->text() == QStringLiteral("&Não")) {
                        chosen = button;
                    }
                }
                if (chosen != nullptr) {
                    chosen->click();
                }
            });
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: frame_driver LOGIN COMPANY CONTROL NAME\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const std::filesystem::path control = argv[3];
    const std::string name = argv[4];
    Watcher watcher;
    application.installEventFilter(&watcher);

    const std::filesystem::path press = control / (name + ".press");
    const std::filesystem::path close = control / (name + ".close");
    const std::filesystem::path menu = control / (name + ".menu");
    const std::filesystem::path state = control / (name + ".state");
    QTimer poll;
    const std::filesystem::path shown = control / (name + ".shown");
    QObject::connect(&poll, &QTimer::timeout, [&press, &close, &menu, &state, &shown] {
        QWidget* frame = frameWindow();
        if (frame == nullptr || QThread::currentThread()->loopLevel() == 0) {
            return;  // still starting up: the frame's loop is not running yet
        }
        std::error_code ignored;
        if (!std::filesystem::exists(shown, ignored)) {
            std::ofstream(shown) << "shown\n";
        }
        if (frame != nullptr && std::filesystem::exists(state, ignored)) {
            std::string id;
            std::getline(std::ifstream(state), id);
            std::filesystem::remove(state, ignored);
            std::printf("title %s\n", frame->windowTitle().toUtf8().constData());
            for (int section = 1; section <= 3; ++section) {
                const auto* label =
                    frame->findChild<QLabel*>(QStringLiteral("status_%1").arg(section));
                std::printf("status %d %s\n", section,
                            label != nullptr ? label->text().toUtf8().constData() : "");
            }
            const auto* toolbar = frame->findChild<QToolBar*>(QStringLiteral("?BARRA"));
            std::printf("toolbar %d\n", toolbar != nullptr && toolbar->isVisible() ? 1 : 0);
            const auto* entry = frame->findChild<QAction*>(QString::fromStdString(id));
            if (entry == nullptr) {
                std::printf("entry %s missing\n", id.c_str());
            } else {
                std::printf("entry %s %d\n", id.c_str(), entry->isEnabled() ? 1 : 0);
            }
            std::fflush(stdout);
            return;
        }
        if (frame != nullptr && std::filesystem::remove(close, ignored)) {
            frame->close();
            return;
        }
        if (frame != nullptr && std::filesystem::exists(menu, ignored)) {
            std::string id;
            std::getline(std::ifstream(menu), id);
            std::filesystem::remove(menu, ignored);
            QAction* entry = frame->findChild<QAction*>(QString::fromStdString(id));
            std::printf("menu %s%s\n", id.c_str(), entry == nullptr ? " not found" : "");
            std::fflush(stdout);
            if (entry != nullptr) {
                entry->trigger();
            }
            return;
        }
        if (frame == nullptr || !std::filesystem::remove(press, ignored)) {
            return;
        }
        frame->activateWindow();
        QApplication::setActiveWindow(frame);
        QTest::keyClick(frame, Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
        std::printf("pressed\n");
        std::fflush(stdout);
    });
    poll.start(50);

    const char* password = std::getenv("TAVOLEN_PASSWORD");
    const int result = MENUPRINCIPAL(argv[1], password != nullptr ? password : "", "", argv[2]);
    std::printf("result %d\n", result);
    std::fflush(stdout);
    return 0;
}
