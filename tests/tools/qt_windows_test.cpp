// The two programs' windows as Qt really shows them (QT_QPA_PLATFORM=offscreen): titles, button
// texts, the prompt and its entry, the confirmation box with the Portuguese captions, and the
// mnemonics typed from the keyboard, played into the modal loops by a timer. Answering No leaves
// an existing wdxs2.bin untouched; Yes writes it. The same logic with the scripted fake:
// windows_test.cpp.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "expwdxs2/export_tool.h"
#include "impwdxs2/import_tool.h"
#include "platform/qt/qt_ui.h"
#include "tests/tools/tool_scene.h"

// Under the leak checker: fontconfig keeps a cache for the life of the process that it never
// frees, which Qt's font set-up reaches; nothing of ours. The sanitizer runtime calls this hook
// when it is present; other builds never do.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace tools_test {
namespace {

// One QApplication for the whole test program, offscreen unless the caller chose a platform.
// Never destroyed: at program exit Qt's own globals may be gone before a static would be.
QApplication& application() {
    static int argc = 1;
    static char name[] = "tools_qt_windows_test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

std::string str(const QString& text) {
    return text.toStdString();
}

// Plays steps into whatever modal loop is running: every few milliseconds the first step is
// offered the active modal widget and is dropped once it returns true. Actions that open
// another loop (a click that shows a box) must be queued with `later` so that no step runs
// inside another. Past the deadline it fails the test and answers every modal widget so that
// the program under test returns.
class Player {
  public:
    using Step = std::function<bool(QWidget* modal)>;

    explicit Player(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }

    bool finished() const { return steps_.empty(); }

    // Runs `action` from the event loop, after the current step has returned.
    static void later(std::function<void()> action) {
        QTimer::singleShot(0, qApp, std::move(action));
    }

  private:
    void tick() {
        if (std::chrono::steady_clock::now() > deadline_) {
            if (!steps_.empty()) {
                ADD_FAILURE() << steps_.size() << " steps not played before the deadline";
                steps_.clear();
            }
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                later([box] { box->buttons().first()->click(); });
            } else if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                later([dialog] { dialog->reject(); });
            }
            return;
        }
        if (steps_.empty()) {
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        Step step = steps_.front();
        if (step(modal)) {
            steps_.pop_front();
        }
    }

    std::deque<Step> steps_;
    std::chrono::steady_clock::time_point deadline_;
    QTimer timer_;
};

// A step that waits for the window titled `title` (not a message box) and then runs `then`.
Player::Step onWindow(const std::string& title, std::function<void(QDialog&)> then) {
    return [title, then](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (dialog == nullptr || qobject_cast<QMessageBox*>(modal) != nullptr ||
            str(dialog->windowTitle()) != title || !dialog->isVisible()) {
            return false;
        }
        then(*dialog);
        return true;
    };
}

// What a message box showed.
struct BoxSeen {
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<std::string> buttons;
};

// A step that waits for a message box, notes it in `seen` and clicks the button `choose`.
Player::Step onBox(BoxSeen& seen, const std::string& choose) {
    return [&seen, choose](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr || !box->isVisible()) {
            return false;
        }
        seen.title = str(box->windowTitle());
        seen.text = str(box->text());
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons.push_back(str(button->text()));
            if (str(button->text()) == choose) {
                Player::later([button] { button->click(); });
            }
        }
        return true;
    };
}

// Types Alt + `key` into the window, as a user reaching a button by its mnemonic. The window is
// made active first: offscreen there is no window manager to give it back its activation when a
// message box above it closes, and mnemonics only reach the active window.
void typeMnemonic(QDialog& dialog, Qt::Key key) {
    QDialog* target = &dialog;
    Player::later([target, key] {
        target->activateWindow();
        if (!QTest::qWaitForWindowActive(target)) {
            ADD_FAILURE() << "the window did not become active";
        }
        QTest::keyClick(target, key, Qt::AltModifier);
    });
}

std::string buttonText(QDialog& dialog, int id) {
    auto* button = dialog.findChild<QPushButton*>(QStringLiteral("control_%1").arg(id));
    return button ? str(button->text()) : "(no button " + std::to_string(id) + ")";
}

class QtWindowsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { application(); }
};

TEST_F(QtWindowsTest, ExportWindowAnswersNoThenYesFromTheKeyboard) {
    ToolScene scene(security::StoreForm::RecordFile);
    createStore(scene.storeFolder(), sampleRows());
    security::resetStoreForTests();
    security::resetSetupForTests();
    ASSERT_TRUE(
        platform::profile::write("win.ini", "Wardex", "Path", scene.storeFolder().string()));
    const fs::path transferFile = scene.workFolder() / "wdxs2.bin";
    const std::string previous = rawRecord(0, "2");
    writeBytes(transferFile, previous);

    std::vector<std::string> buttons;
    std::string entryText;
    int entryMax = 0;
    std::string promptText;
    bool promptLeftOfEntry = false;
    std::string afterNo;
    BoxSeen no;
    BoxSeen yes;
    Player player({
        onWindow("Exportar wdxs2.tps",
                 [&](QDialog& dialog) {
                     buttons = {buttonText(dialog, 1), buttonText(dialog, 2)};
                     if (auto* entry = dialog.findChild<QLineEdit*>("control_4")) {
                         entryText = str(entry->text());
                         entryMax = entry->maxLength();
                         for (QLabel* label :
                              dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
                             promptText = str(label->text());
                             promptLeftOfEntry = label->geometry().right() < entry->x() &&
                                                 label->y() < entry->geometry().bottom();
                         }
                     }
                     typeMnemonic(dialog, Qt::Key_E);
                 }),
        onBox(no, "&N\xC3\xA3o"),
        onWindow("Exportar wdxs2.tps",
                 [&](QDialog& dialog) {
                     afterNo = readBytes(transferFile);
                     typeMnemonic(dialog, Qt::Key_E);
                 }),
        onBox(yes, "&Sim"),
        onWindow("Exportar wdxs2.tps", [&](QDialog& dialog) { typeMnemonic(dialog, Qt::Key_F); }),
    });

    platform::qt::QtUi qtUi;
    tavolen_test::ScopedUi scoped(qtUi);
    std::ostringstream out;
    EXPECT_EQ(expwdxs2::run({"expwdxs2"}, out), 0);

    EXPECT_TRUE(player.finished());
    EXPECT_EQ(buttons, (std::vector<std::string>{"&Exportar", "&Fechar"}));
    EXPECT_EQ(entryText, scene.storeFolder().string());
    EXPECT_EQ(entryMax, 255);
    EXPECT_EQ(promptText, "Pasta arquivo \"wdxs2.tps\":");
    EXPECT_TRUE(promptLeftOfEntry);
    EXPECT_EQ(no.title, "Confirme");
    EXPECT_EQ(no.text, "Confirme exportar wdxs2.tps?");
    EXPECT_EQ(no.icon, QMessageBox::Question);
    EXPECT_EQ(no.buttons, (std::vector<std::string>{"&Sim", "&N\xC3\xA3o"}));
    EXPECT_EQ(afterNo, previous) << "No leaves the existing file untouched";
    EXPECT_EQ(yes.text, "Confirme exportar wdxs2.tps?");
    EXPECT_EQ(fs::file_size(transferFile), 8 * transfer::kRecordBytes) << "Yes wrote it";
}

TEST_F(QtWindowsTest, ImportWindowShowsItsButtonsAndConfirmation) {
    ToolScene scene(security::StoreForm::Sql);
    std::vector<std::string> buttons;
    BoxSeen no;
    Player player({
        onWindow("Importar wdxs2.tps",
                 [&](QDialog& dialog) {
                     buttons = {buttonText(dialog, 1), buttonText(dialog, 2)};
                     typeMnemonic(dialog, Qt::Key_I);
                 }),
        onBox(no, "&N\xC3\xA3o"),
        onWindow("Importar wdxs2.tps", [&](QDialog& dialog) { typeMnemonic(dialog, Qt::Key_F); }),
    });

    platform::qt::QtUi qtUi;
    tavolen_test::ScopedUi scoped(qtUi);
    std::ostringstream out;
    EXPECT_EQ(impwdxs2::run({"impwdxs2"}, out), 0);

    EXPECT_TRUE(player.finished());
    EXPECT_EQ(buttons, (std::vector<std::string>{"&Importar", "&Fechar"}));
    EXPECT_EQ(no.title, "Confirme");
    EXPECT_EQ(no.text, "Confirme importar wdxs2.tps?");
    EXPECT_EQ(no.buttons, (std::vector<std::string>{"&Sim", "&N\xC3\xA3o"}));
}

}  // namespace
}  // namespace tools_test
