// A host program for tests that need the whole application in a real process: it calls
// MENUPRINCIPAL of libmain.so as `tavolen run` does (password from TAVOLEN_PASSWORD), on the
// offscreen platform, and lets the test steer it through files of a control folder. It decides
// nothing of the application; the processes' test is exit_routine_process_test.cpp.
//
//   frame_driver LOGIN COMPANY CONTROL NAME
//     CONTROL/NAME.shown   written once the frame window is shown
//     CONTROL/NAME.press   when it appears, it is removed and Ctrl+Alt+0 is pressed in the frame
//     CONTROL/NAME.close   when it appears, it is removed and the frame is closed as by its user
//     CONTROL/NAME.menu    when it appears, it is removed and the menu entry whose id it holds
//                          (one line, "sistema.utilitarios.copia_seguranca") is chosen
//   Standard output: "message: <text>" for every message box (answered No, or its only button),
//   "pressed" after the key, "result <n>" with MENUPRINCIPAL's result at the end.
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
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

// Reports message boxes and the frame's first show; answers every box.
class Watcher : public QObject {
  public:
    explicit Watcher(std::filesystem::path shown) : shown_(std::move(shown)) {}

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
        } else if (object->objectName() == kFrameName && !std::filesystem::exists(shown_)) {
            std::ofstream(shown_) << "shown\n";
        }
        return false;
    }

  private:
    std::filesystem::path shown_;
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
    Watcher watcher(control / (name + ".shown"));
    application.installEventFilter(&watcher);

    const std::filesystem::path press = control / (name + ".press");
    const std::filesystem::path close = control / (name + ".close");
    const std::filesystem::path menu = control / (name + ".menu");
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&press, &close, &menu] {
        QWidget* frame = frameWindow();
        std::error_code ignored;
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
