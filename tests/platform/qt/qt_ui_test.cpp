// The Qt implementation of the ui interfaces, run offscreen: message boxes (captions, order,
// default, Escape, mnemonics, line breaks), windows built from layouts (geometry from dialog
// units, masked password entries, events to the handler), wait windows and QtWindow geometry.
// Blocking calls are driven from timers that act on the modal window once it shows. The
// toolkit-free rules are tested in tests/platform/ui_test.cpp.
#include "platform/qt/qt_ui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

#include "tests/support/common/fake_ui.h"
#include "tests/support/common/sample_layouts.h"

// Qt's own entry for delivering a key to the shortcut map before the focused widget, as a real
// key press goes (QtGui exports it for its test library, which this test does not link).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods,
                                               const QString& text = QString(),
                                               bool autorep = false, ushort count = 1);

namespace {

using namespace platform::ui;
using platform::qt::QtUi;
using tavolen_test::folderWindow;
using tavolen_test::waitLayout;

// One QApplication for the whole run, offscreen unless the caller chose a platform.
class QtEnvironment : public testing::Environment {
  public:
    // The platform is chosen when QApplication is constructed, so QT_QPA_PLATFORM must be set
    // before make_unique below. A value already in the environment is left alone, so a run can
    // still pick a real display.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // These are static because QApplication keeps references to argc and argv for its whole
        // lifetime. Locals would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "platform_qt_ui_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Destroys the application once every test has run, after gtest calls TearDown on the
    // environment.
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<QApplication> app_;
};

// Registering at namespace scope adds the environment before RUN_ALL_TESTS, and gtest takes
// ownership of it. The pointer is kept only so that the call runs at static initialisation.
[[maybe_unused]] testing::Environment* const qtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs `action` on the modal window of type W as soon as one is shown, from the event loop of
// the blocking call that shows it. Gives up after many tries, closing whatever modal dialog is
// there so that the test fails instead of hanging.
template <class W>
void whenShown(std::function<void(W&)> action) {
    // Parented to qApp so the timer outlives this function. The timer removes itself with
    // deleteLater once it has acted or given up.
    auto* timer = new QTimer(qApp);
    // Shared so that every copy of the lambda below counts the same tries; the lambda is not
    // mutable, so a captured int could not be incremented.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action, tries] {
        // The timer polls on each tick. qobject_cast yields null while no modal widget is up or
        // while one of another type is, so the action waits for a W.
        if (auto* window = qobject_cast<W*>(QApplication::activeModalWidget())) {
            // deleteLater only takes effect back in the event loop, so the timer stays valid while
            // `action` runs. Stopping before `action` keeps a nested event loop started by the
            // action (typeKey, a nested message box) from firing this tick again.
            timer->deleteLater();
            timer->stop();
            action(*window);
        } else if (++*tries > 2000) {
            timer->deleteLater();
            timer->stop();
            ADD_FAILURE() << "the expected window never showed";
            // Ending the stuck dialog makes its blocking exec return, so the test reaches its own
            // expectations and fails there.
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->done(0);
            }
        }
    });
    // Ticks only run while some event loop is processing events, which in these tests is normally
    // the one inside the blocking call under test.
    timer->start(5);
}

// Types a key the way the keyboard delivers it: the shortcut map first (mnemonics), then the
// widget with the focus, from where unhandled keys travel up to the window.
void typeKey(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString& text = {}) {
    // Activation can be delivered asynchronously, so events are pumped (up to 1000 rounds) until
    // the window is active; the shortcut map only matches mnemonics in the active window.
    window.activateWindow();
    for (int i = 0; i < 1000 && QApplication::activeWindow() != window.window(); ++i) {
        QCoreApplication::processEvents();
    }
    // Without a focused child the key goes to the window itself.
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    // A true result means the shortcut map took the key, as a mnemonic does; a real keyboard would
    // then send no press to the widget either.
    if (qt_sendShortcutOverrideEvent(target, 0, key, modifiers, text)) {
        return;
    }
    // sendEvent delivers synchronously, so the effects of the key are visible as soon as typeKey
    // returns.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &release);
}

// The buttons of a window from left to right.
std::vector<QPushButton*> buttonsLeftToRight(QWidget& window) {
    // Hidden buttons are skipped so that only what a person would see is compared.
    std::vector<QPushButton*> buttons;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            buttons.push_back(button);
        }
    }
    // Sorted by on-screen x rather than by child order, so the result reflects how the buttons are
    // placed. std::sort is not stable, so buttons at the same x come out in no set order.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    return buttons;
}

// Matches the caption exactly, including the '&' of the mnemonic; returns null when no visible
// button has it.
QPushButton* buttonCaptioned(QWidget& window, const QString& caption) {
    for (QPushButton* button : buttonsLeftToRight(window)) {
        if (button->text() == caption) {
            return button;
        }
    }
    return nullptr;
}

template <class W>
W* control(QWidget& window, int id) {
    // Controls are found by object name, for example id 4 as "control_4". findChild searches all
    // descendants and gives null when the named widget is not a W.
    return window.findChild<W*>(QStringLiteral("control_%1").arg(id));
}

// Saves a picture of `widget` for a person to look at, when TAVOLEN_SCREENSHOT_DIR names a
// folder. Nothing is asserted about the picture.
void screenshot(QWidget& widget, const char* name) {
    // grab renders the widget even offscreen, and save picks the format from the ".png" suffix. A
    // failed save is ignored.
    QString folder = qEnvironmentVariable("TAVOLEN_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        widget.grab().save(folder + QLatin1Char('/') + QLatin1String(name) + ".png");
    }
}

class QtUiTest : public testing::Test {
  protected:
    // A fresh QtUi for every test.
    QtUi ui;
};

// --- the cursor ------------------------------------------------------------------------------

// The wait cursor is the application's override cursor, nested and restored in pairs.
TEST_F(QtUiTest, WaitCursorOverridesTheCursorUntilRestored) {
    // The WaitCursor below is given no reference to `ui`; the test relies on the installed QtUi
    // being the one it reaches.
    tavolen_test::ScopedUi installed(ui);
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        const platform::ui::WaitCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Qt's override cursors form a stack, so this inner set and restore pair must leave the
        // outer wait cursor in place.
        ui.setWaitCursor(true);
        ui.setWaitCursor(false);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    // Destroying the outer WaitCursor pops the last override, leaving none.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// --- message boxes ---------------------------------------------------------------------------

TEST_F(QtUiTest, MessageBoxShowsPortugueseButtonsInOrderWithTheDefaultAndLineBreaks) {
    struct Case {
        Message message;
        QMessageBox::Icon icon;
        QStringList captions;  // left to right
        QString defaultCaption;
        QString text;
    };
    // The cases show the conversions. '|' becomes a line break and '||' an empty line; markup
    // stays literal because the box uses plain text. A kNoButton default falls to the leftmost
    // button, so "&Abortar" is the default for Abort/Retry/Ignore and "&Ok" is the default for the
    // lone Ok.
    const std::vector<Case> cases = {
        {{"Você está a 3 dia(s) sem fazer cópia.|Deseja fazer uma agora?", "Confirme!",
          Icon::Question, kYes | kNo, kNo},
         QMessageBox::Question,
         {"&Sim", "&Não"},
         "&Não",
         "Você está a 3 dia(s) sem fazer cópia.\nDeseja fazer uma agora?"},
        {{"Disk Error", "Stop", Icon::Error, kAbort | kRetry | kIgnore, kNoButton},
         QMessageBox::Critical,
         {"&Abortar", "&Repetir", "&Ignorar"},
         "&Abortar",
         "Disk Error"},
        {{"a <b>x</b>||b", "", Icon::Warning, kOk | kCancel | kHelp, kCancel},
         QMessageBox::Warning,
         {"&Ok", "&Cancelar", "&Ajuda"},
         "&Cancelar",
         "a <b>x</b>\n\nb"},
        {{"Pronto", "Info", Icon::Information, kOk, kNoButton},
         QMessageBox::Information,
         {"&Ok"},
         "&Ok",
         "Pronto"},
    };
    // Each case clicks the rightmost button and expects show to answer with that button's caption.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.text);
        bool seen = false;
        // Registered before the call because ui.show blocks; the timer fires from the event loop
        // that show runs.
        whenShown<QMessageBox>([&](QMessageBox& box) {
            seen = true;
            EXPECT_EQ(box.windowTitle().toStdString(), c.message.caption);
            EXPECT_EQ(box.icon(), c.icon);
            EXPECT_EQ(box.text(), c.text);
            EXPECT_EQ(box.textFormat(), Qt::PlainText);
            QStringList captions;
            for (QPushButton* button : buttonsLeftToRight(box)) {
                captions << button->text();
            }
            EXPECT_EQ(captions, c.captions);
            ASSERT_NE(box.defaultButton(), nullptr);
            EXPECT_EQ(box.defaultButton()->text(), c.defaultCaption);
            // Only the two-button box is pictured, so each run saves one image under one name.
            if (c.captions.size() == 2) {
                screenshot(box, "message_box");
            }
            buttonCaptioned(box, c.captions.back())->click();
        });
        Button answer = ui.show(c.message);
        // `seen` proves the action ran, rather than whenShown giving up and closing the box.
        EXPECT_TRUE(seen);
        EXPECT_EQ(buttonCaption(answer), c.captions.back().toStdString());
    }
}

TEST_F(QtUiTest, MessageBoxKeysChooseLikeTheButtons) {
    struct Case {
        const char* name;
        unsigned buttons;
        Button defaultButton;
        std::function<void(QMessageBox&)> keys;
        Button expected;
    };
    // Escape maps to Cancel when it is offered, and to the only button when there is one. With
    // neither, Escape and closing from the title bar both leave the box open, as the last case
    // checks.
    const std::vector<Case> cases = {
        {"Alt+N is the mnemonic of &Não", kYes | kNo, kYes,
         [](QMessageBox& box) { typeKey(box, Qt::Key_N, Qt::AltModifier); }, kNo},
        {"Enter presses the default", kYes | kNo, kNo,
         [](QMessageBox& box) { typeKey(box, Qt::Key_Return); }, kNo},
        {"Escape chooses Cancel when offered", kYes | kNo | kCancel, kYes,
         [](QMessageBox& box) { typeKey(box, Qt::Key_Escape); }, kCancel},
        {"Escape on a lone button chooses it", kOk, kNoButton,
         [](QMessageBox& box) { typeKey(box, Qt::Key_Escape); }, kOk},
        {"Escape without Cancel does nothing", kAbort | kRetry | kIgnore, kNoButton,
         [](QMessageBox& box) {
             typeKey(box, Qt::Key_Escape);
             box.close();  // the title bar's close button is just as powerless
             QCoreApplication::processEvents();
             // Lets any queued reaction to the close run before checking that the box is still
             // shown.
             EXPECT_TRUE(box.isVisible());
             typeKey(box, Qt::Key_I, Qt::AltModifier);
         },
         kIgnore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        whenShown<QMessageBox>(c.keys);
        EXPECT_EQ(ui.show({"Pergunta", "Confirme", Icon::Question, c.buttons, c.defaultButton}),
                  c.expected);
    }
}

TEST_F(QtUiTest, MessageBoxAskedFromAnotherThreadShowsOnTheGuiThread) {
    // Widgets live on the GUI thread, so the box must have been created there even though show is
    // called from the worker.
    whenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.thread(), qApp->thread());
        buttonCaptioned(box, "&Repetir")->click();
    });
    Button answer = kNoButton;
    // `answer` is written on the worker thread and read only after wait() below, which orders the
    // write before the read.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        answer = ui.show({"Arquivo em uso", "Atenção", Icon::Warning, kRetry | kCancel, kNoButton});
    }));
    // The main thread must run an event loop for the timer to fire and the box to appear. finished
    // is emitted on the worker, so it reaches quit through a queued connection.
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // Joins the worker before reading `answer` and before unique_ptr destroys a QThread that must
    // no longer be running.
    worker->wait();
    EXPECT_EQ(answer, kRetry);
}

// --- windows from layouts --------------------------------------------------------------------

TEST_F(QtUiTest, LayoutBecomesWidgetsAtTheirConvertedGeometry) {
    QDialog dialog;
    WindowLayout layout = folderWindow();
    // buildLayout fills the dialog directly; nothing is shown and no event loop runs.
    DialogUnits units = platform::qt::buildLayout(dialog, layout);
    // layoutUnits, given the dialog's font after building, must choose the very units buildLayout
    // used.
    DialogUnits chosen = platform::qt::layoutUnits(dialog.font(), layout);
    EXPECT_GT(units.charWidth, 0);
    EXPECT_GT(units.charHeight, units.charWidth);
    EXPECT_EQ(units.charWidth, chosen.charWidth);
    EXPECT_EQ(units.charHeight, chosen.charHeight);
    EXPECT_EQ(platform::qt::unitsOf(dialog).charWidth, units.charWidth);
    // Converts a dialog-unit rectangle axis by axis. For example, the export button's (157, 79,
    // 45, 14) becomes toPixelsX(157), toPixelsY(79), toPixelsX(45) and toPixelsY(14).
    auto pixels = [&](int x, int y, int width, int height) {
        return QRect(units.toPixelsX(x), units.toPixelsY(y), units.toPixelsX(width),
                     units.toPixelsY(height));
    };

    EXPECT_EQ(dialog.windowTitle(), "Exportar wdxs2.tps");
    // The 260 by 100 dialog units of the layout become the window size.
    EXPECT_EQ(dialog.size(), pixels(0, 0, 260, 100).size());
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // a designed size: not resizable
    auto* exportButton = control<QPushButton>(dialog, 1);
    auto* closeButton = control<QPushButton>(dialog, 2);
    ASSERT_TRUE(exportButton && closeButton);
    EXPECT_EQ(exportButton->text(), "&Exportar");
    EXPECT_EQ(exportButton->geometry(), pixels(157, 79, 45, 14));
    EXPECT_EQ(closeButton->text(), "&Fechar");
    EXPECT_EQ(closeButton->geometry(), pixels(207, 79, 45, 14));
    auto* folder = control<QLineEdit>(dialog, 4);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->text(), "/srv/wardex/dados");
    EXPECT_EQ(folder->maxLength(), 255);
    EXPECT_EQ(folder->geometry(), pixels(92, 7, 160, 10));
    QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Pasta arquivo \"wdxs2.tps\":");
    // A prompt takes its position from the layout but its natural size, so its text is never cut
    // short.
    EXPECT_EQ(labels[0]->pos(), pixels(8, 8, 0, 0).topLeft());
    EXPECT_EQ(labels[0]->size(), labels[0]->sizeHint());
    EXPECT_LT(labels[0]->geometry().right(), folder->x());  // the prompt is not hidden
    // Unlike the wait layout below, this window paints no background of its own.
    EXPECT_FALSE(dialog.autoFillBackground());
}

// The keyboard starts where the layout says (the login window's password when the login is
// given), else on the first control in tab order.
TEST_F(QtUiTest, LayoutFocusNamesTheControlThatTakesTheKeyboard) {
    WindowLayout layout = folderWindow();
    // Id 2 is the Close button.
    layout.focus = 2;
    QDialog focused;
    platform::qt::buildLayout(focused, layout);
    EXPECT_EQ(focused.focusWidget(), control<QPushButton>(focused, 2));

    // With 0 no control is chosen. focusWidget stays null before the dialog is shown, because Qt
    // assigns the focus when it shows the window.
    layout.focus = 0;
    QDialog first;
    platform::qt::buildLayout(first, layout);
    EXPECT_EQ(first.focusWidget(), nullptr);  // Qt's own choice: the first in tab order
}

TEST_F(QtUiTest, LayoutUnitsWidenOnlyForAPromptThatWouldNotFitBeforeItsNeighbour) {
    // A default Font gives the application's font, as the LayoutFontBackgroundAndProgressBar test
    // checks.
    QFont font = platform::qt::layoutFont({});
    DialogUnits plain = platform::qt::dialogUnits(font);
    QFontMetrics metrics(font);
    const QString longText = QStringLiteral("Pasta arquivo \"wdxs2.tps\" de um nome bem longo:");
    // The pixel width the long prompt needs at this font; widening must leave at least this much
    // room.
    const int textWidth = metrics.horizontalAdvance(longText);
    struct Case {
        const char* name;
        Control label;
        Control neighbour;
        bool widens;
    };
    // Widening happens only for a prompt or text with no size of its own whose neighbour sits on
    // the same row to its right, and only when the text would reach that neighbour. Moving the
    // neighbour to y 30, putting it on the left, or sizing the text to 20 by 8 prevents it.
    const std::vector<Case> cases = {
        {"short prompt", prompt("Pasta:", 8, 8), entry(4, "", 0, 92, 7, 160, 10), false},
        {"long prompt", prompt(longText.toStdString(), 8, 8), entry(4, "", 0, 30, 7, 160, 10),
         true},
        {"long text", text(5, longText.toStdString(), 8, 8), entry(4, "", 0, 30, 7, 160, 10), true},
        {"neighbour on another row", prompt(longText.toStdString(), 8, 8),
         entry(4, "", 0, 30, 30, 160, 10), false},
        {"neighbour on the left", prompt(longText.toStdString(), 80, 8),
         entry(4, "", 0, 8, 7, 60, 10), false},
        {"sized text", text(5, longText.toStdString(), 8, 8, 20, 8),
         entry(4, "", 0, 30, 7, 160, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The braces give the title, font, width, height, focus and controls, in the order
        // optionsWindow below uses.
        WindowLayout layout{"t", {}, 260, 100, std::nullopt, {c.label, c.neighbour}};
        DialogUnits units = platform::qt::layoutUnits(font, layout);
        // Only the character width ever grows; the height stays that of the font.
        EXPECT_EQ(units.charHeight, plain.charHeight);
        if (c.widens) {
            EXPECT_GT(units.charWidth, plain.charWidth);
            // After widening, the prompt's left edge in pixels plus the text width ends at or
            // before the neighbour's left edge.
            EXPECT_LE(units.toPixelsX(c.label.x) + textWidth, units.toPixelsX(c.neighbour.x));
        } else {
            EXPECT_EQ(units.charWidth, plain.charWidth);
        }
    }
}

TEST_F(QtUiTest, LayoutFontBackgroundAndProgressBar) {
    QDialog dialog;
    DialogUnits units = platform::qt::buildLayout(dialog, waitLayout());
    EXPECT_EQ(dialog.font().pointSize(), 8);  // the face falls back when the system lacks it
    // Compared with layoutFont rather than with the name, since the system may substitute another
    // face.
    EXPECT_EQ(dialog.font().family(), platform::qt::layoutFont({"Tahoma", 8}).family());
    EXPECT_EQ(platform::qt::layoutFont({}).pointSize(), QApplication::font().pointSize());
    EXPECT_TRUE(dialog.autoFillBackground());
    // The wait layout fills its background with this fixed grey.
    EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(238, 238, 238));
    auto* bar = control<QProgressBar>(dialog, 2);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->geometry(), QRect(units.toPixelsX(1), units.toPixelsY(13), units.toPixelsX(148),
                                     units.toPixelsY(8)));
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a fraction.
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(control<QLabel>(dialog, 1)->text(), "Please Wait");
}

// A handler that records its events and acts on the dialog from the event loop once opened.
class ScriptedHandler : public WindowHandler {
  public:
    std::function<void(QDialog&)> script;           // run from the event loop after opened
    std::function<void(OpenWindow&, int)> onPress;  // default: close with the id
    std::vector<std::string> seen;
    // When true, closeRequested only records the request and the window stays open.
    bool refuseClose = false;

    // Records the text of control 4, the folder entry of folderWindow. A layout without that
    // control records "opened " with nothing after it.
    void opened(OpenWindow& window) override {
        seen.push_back("opened " + window.text(4));
        // Deferred to the event loop, because when opened is called the dialog may not yet be the
        // active modal widget. ASSERT_NE here leaves only this lambda.
        QTimer::singleShot(0, qApp, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            script(*dialog);
        });
    }
    // Closing with the pressed id is what makes run return that id.
    void buttonPressed(OpenWindow& window, int id) override {
        seen.push_back("pressed " + std::to_string(id));
        if (onPress) {
            onPress(window, id);
        } else {
            window.close(id);
        }
    }
    void closeRequested(OpenWindow& window) override {
        seen.push_back("close requested");
        if (!refuseClose) {
            window.close(kWindowClosed);
        }
    }
};

// `result` is what run returns. It is either the pressed id or kWindowClosed when the handler
// closes after a close request.
TEST_F(QtUiTest, EveryWayOfPressingAButtonReachesTheHandler) {
    struct Case {
        const char* name;
        bool defaultExport;
        std::function<void(QDialog&)> script;
        std::vector<std::string> seen;
        int result;
    };
    const std::vector<Case> cases = {
        {"click",
         false,
         [](QDialog& d) { control<QPushButton>(d, 2)->click(); },
         {"opened /srv/wardex/dados", "pressed 2"},
         2},
        {"Alt+mnemonic",
         false,
         [](QDialog& d) { typeKey(d, Qt::Key_E, Qt::AltModifier); },
         {"opened /srv/wardex/dados", "pressed 1"},
         1},
        {"Enter on the default button",
         true,
         [](QDialog& d) {
             // Enter is typed from inside the entry to show that the default button still takes it
             // there.
             control<QLineEdit>(d, 4)->setFocus();
             typeKey(d, Qt::Key_Return);
         },
         {"opened /srv/wardex/dados", "pressed 1"},
         1},
        {"Escape asks to close",
         false,
         [](QDialog& d) { typeKey(d, Qt::Key_Escape); },
         {"opened /srv/wardex/dados", "close requested"},
         WindowHandler::kWindowClosed},
        {"title bar close asks to close",
         false,
         [](QDialog& d) { d.close(); },
         {"opened /srv/wardex/dados", "close requested"},
         WindowHandler::kWindowClosed},
    };
    // Every case gets a fresh handler and layout, so no recorded event carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowLayout layout = folderWindow();
        // The first control is the export button (id 1); only the Enter case makes it the default.
        layout.controls[0].isDefault = c.defaultExport;
        ScriptedHandler handler;
        handler.script = c.script;
        EXPECT_EQ(ui.run(layout, handler), c.result);
        EXPECT_EQ(handler.seen, c.seen);
    }
}

// Two options and a button, the way an editor of flags looks.
WindowLayout optionsWindow() {
    // The trailing true starts "&Estoque" checked, which the script confirms before acting.
    return WindowLayout{
        "Opções",
        Font{},
        120,
        60,
        std::nullopt,
        {check(1, "&Compras", 6, 6, 100, 12), check(2, "&Estoque", 6, 20, 100, 12, true),
         button(3, "&Fechar", 6, 40, 45, 14)}};
}

// Clicking "&Compras" ticks it, and the handler then sees both boxes checked ("1 11") and clears
// box 2. Alt+E ticks box 2 again, so the handler sees "2 11" and closes with 2.
TEST_F(QtUiTest, CheckBoxShowsItsStateAndReportsEachToggleAfterTheChange) {
    ScriptedHandler handler;
    std::vector<std::string> states;  // what the handler reads: "<id> <box 1><box 2>"
    // Each toggle is reported after the box has changed, so isChecked already gives the new state.
    handler.onPress = [&](OpenWindow& window, int id) {
        states.push_back(std::to_string(id) + " " + std::to_string(window.isChecked(1)) +
                         std::to_string(window.isChecked(2)));
        if (id == 1) {
            EXPECT_EQ(window.text(1), "&Compras");
            window.setChecked(2, false);  // the logic's own change raises no event
            EXPECT_FALSE(window.isChecked(2));
            EXPECT_FALSE(window.isChecked(3)) << "a button is never checked";
        } else {
            window.close(id);
        }
    };
    handler.script = [&](QDialog& dialog) {
        DialogUnits units = platform::qt::unitsOf(dialog);
        auto* compras = control<QCheckBox>(dialog, 1);
        auto* estoque = control<QCheckBox>(dialog, 2);
        ASSERT_TRUE(compras && estoque);
        EXPECT_FALSE(compras->isChecked());
        EXPECT_TRUE(estoque->isChecked());
        EXPECT_EQ(compras->text(), "&Compras");
        EXPECT_EQ(compras->geometry(), QRect(units.toPixelsX(6), units.toPixelsY(6),
                                             units.toPixelsX(100), units.toPixelsY(12)));
        screenshot(dialog, "check_boxes");
        compras->click();
        EXPECT_TRUE(compras->isChecked());
        EXPECT_FALSE(estoque->isChecked());
        // Only "opened " and "pressed 1" so far: the handler's setChecked added nothing.
        EXPECT_EQ(handler.seen.size(), 2u) << "setChecked raised an event";
        typeKey(dialog, Qt::Key_E, Qt::AltModifier);  // the mnemonic of "&Estoque" ticks it
    };
    // run returns the id the handler closed with, box 2's.
    EXPECT_EQ(ui.run(optionsWindow(), handler), 2);
    EXPECT_EQ(states, (std::vector<std::string>{"1 11", "2 11"}));
    EXPECT_EQ(handler.seen, (std::vector<std::string>{"opened ", "pressed 1", "pressed 2"}));
}

// A login-like window: its second entry is the password when `masked`.
WindowLayout passwordWindow(bool masked) {
    Control secret = entry(5, "", 64, 50, 22, 100, 10);
    // Only masking differs between the two windows; the control ids and text are the same.
    secret.password = masked;
    return WindowLayout{
        "Tavolen Plus | Menu",
        Font{},
        160,
        56,
        std::nullopt,
        {prompt("&Usuário:", 8, 8), entry(4, "ana", 12, 50, 7, 100, 10), prompt("&Senha:", 8, 23),
         secret, button(1, "&Entrar", 50, 38, 45, 14, true),
         button(2, "&Cancelar", 105, 38, 45, 14)}};
}

TEST_F(QtUiTest, PasswordEntryMasksWhatIsTypedAndTheHandlerReadsItPlain) {
    struct Case {
        bool masked;
        QLineEdit::EchoMode echo;
    };
    // The same typing runs in both modes; only the echo and what is displayed differ.
    for (const Case& c : {Case{true, QLineEdit::Password}, Case{false, QLineEdit::Normal}}) {
        SCOPED_TRACE(c.masked ? "password" : "plain");
        ScriptedHandler handler;
        std::string read;
        handler.onPress = [&](OpenWindow& window, int id) {
            read = window.text(5);
            window.close(id);
        };
        handler.script = [&](QDialog& dialog) {
            auto* secret = control<QLineEdit>(dialog, 5);
            ASSERT_NE(secret, nullptr);
            EXPECT_EQ(secret->echoMode(), c.echo);
            EXPECT_EQ(control<QLineEdit>(dialog, 4)->echoMode(), QLineEdit::Normal);
            secret->setFocus();
            // Key_unknown with text makes the line edit insert the text itself, which lets a
            // character such as 'á' be typed without a key code of its own.
            for (QChar letter : QStringLiteral("s3nhá")) {
                typeKey(dialog, Qt::Key_unknown, Qt::NoModifier, QString(letter));
            }
            EXPECT_EQ(secret->text(), QStringLiteral("s3nhá"));
            if (c.masked) {
                // The display hides the letters but keeps one mask character per letter: five
                // letters show as five.
                EXPECT_FALSE(secret->displayText().contains(QStringLiteral("s3nh")));
                EXPECT_EQ(secret->displayText().size(), 5);
                screenshot(dialog, "password_window");
            } else {
                EXPECT_EQ(secret->displayText(), QStringLiteral("s3nhá"));
            }
            typeKey(dialog, Qt::Key_Return);  // the default button, "&Entrar"
        };
        // Enter presses the default "&Entrar" (id 1), whose handler reads the entry and closes
        // with 1.
        EXPECT_EQ(ui.run(passwordWindow(c.masked), handler), 1);
        EXPECT_EQ(read, "s3nhá");
    }
}

// The script replaces the folder, has Escape refused, and confirms an export through a nested
// message box. The export button is then disabled and the folder overfilled. Alt+E then does
// nothing, and Alt+F presses Close, which ends run with 22.
TEST_F(QtUiTest, HandlerReadsTypedTextShowsMessagesAboveAndControlsButtons) {
    ScriptedHandler handler;
    handler.refuseClose = true;
    QString messageParent;
    std::vector<std::string> folders;
    handler.onPress = [&](OpenWindow& window, int id) {
        if (id == 2) {
            window.close(22);
            window.close(33);  // the first close decides
            return;
        }
        // Registered before message() blocks inside the handler; the timer fires from the nested
        // event loop of that box.
        whenShown<QMessageBox>([&](QMessageBox& box) {
            // The parent's title shows whether the box was placed above the running window.
            messageParent = box.parentWidget() ? box.parentWidget()->windowTitle() : "";
            // Alt+S is the mnemonic of "&Sim", which answers kYes.
            typeKey(box, Qt::Key_S, Qt::AltModifier);
        });
        if (message("Confirme exportar wdxs2.tps?", "Confirme", Icon::Question, kYes | kNo) ==
            kYes) {
            folders.push_back(window.text(4));
            window.setEnabled(1, false);
            // 300 characters exceed the entry's maximum of 255, so the script finds 255 of them.
            window.setText(4, std::string(300, 'x'));
        }
    };
    handler.script = [&](QDialog& dialog) {
        screenshot(dialog, "window");
        auto* folder = control<QLineEdit>(dialog, 4);
        folder->setFocus();
        folder->selectAll();
        // The slash is sent with its own key code, the other characters as bare text; selectAll
        // beforehand makes the typing replace the old folder.
        for (QChar letter : QStringLiteral("/tmp/ç")) {
            typeKey(dialog, letter == QLatin1Char('/') ? Qt::Key_Slash : Qt::Key_unknown,
                    Qt::NoModifier, QString(letter));
        }
        typeKey(dialog, Qt::Key_Escape);  // refused: the window stays
        control<QPushButton>(dialog, 1)->click();
        EXPECT_FALSE(control<QPushButton>(dialog, 1)->isEnabled());
        EXPECT_EQ(folder->text().size(), 255);
        typeKey(dialog, Qt::Key_E, Qt::AltModifier);  // disabled: nothing happens
        typeKey(dialog, Qt::Key_F, Qt::AltModifier);
    };
    // The handler calls the free message(), so `ui` must be installed before run.
    tavolen_test::ScopedUi installed(ui);
    // 22 comes from the first close; the second close, with 33, changes nothing.
    EXPECT_EQ(ui.run(folderWindow(), handler), 22);
    EXPECT_EQ(folders, std::vector<std::string>{"/tmp/ç"});
    EXPECT_EQ(messageParent, "Exportar wdxs2.tps");
    EXPECT_EQ(handler.seen, (std::vector<std::string>{"opened /srv/wardex/dados", "close requested",
                                                      "pressed 1", "pressed 2"}));
}

// The exception leaves run only after the dialog is gone, so no modal window is left behind for
// later tests.
TEST_F(QtUiTest, AHandlerExceptionClosesTheWindowAndLeavesRun) {
    ScriptedHandler handler;
    handler.script = [](QDialog& dialog) { control<QPushButton>(dialog, 1)->click(); };
    handler.onPress = [](OpenWindow&, int) { throw std::runtime_error("halt 200"); };
    EXPECT_THROW(ui.run(folderWindow(), handler), std::runtime_error);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Nothing is recorded after the press that threw.
    EXPECT_EQ(handler.seen, (std::vector<std::string>{"opened /srv/wardex/dados", "pressed 1"}));
}

// --- wait windows ----------------------------------------------------------------------------

TEST_F(QtUiTest, WaitWindowShowsAtOnceFollowsProgressAndClosesWhenDestroyed) {
    // QPointer turns null when the bar is deleted, which lets the test see the window torn down
    // after `wait` goes out of scope.
    QPointer<QProgressBar> bar;
    {
        std::unique_ptr<WaitWindow> wait = ui.showWait(waitLayout());
        QWidget* window = nullptr;
        // showWait shows the window without any event loop running, so it is found among the
        // visible top-level widgets by its title.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->windowTitle() == "Importing") {
                window = top;
            }
        }
        ASSERT_NE(window, nullptr);
        bar = control<QProgressBar>(*window, 2);
        ASSERT_NE(bar, nullptr);
        // setRange and setProgress take the control id first; id 2 is the bar.
        wait->setRange(2, 0, 4);
        EXPECT_EQ(bar->maximum(), 4);
        for (int value : {1, 2, 3}) {
            wait->setProgress(2, value);
            EXPECT_EQ(bar->value(), value);
        }
        screenshot(*window, "wait_window");
        // 9 is above the maximum of 4, so the bar holds 4.
        wait->setProgress(2, 9);
        EXPECT_EQ(bar->value(), 4);  // clamped to the range
        // Narrowing the range to 0 to 2 pulls the current value of 4 down to 2.
        wait->setRange(2, 0, 2);
        EXPECT_EQ(bar->value(), 2);
        wait->setText(1, "Quase pronto");
        EXPECT_EQ(wait->text(1), "Quase pronto");
        EXPECT_EQ(wait->text(7), "");  // unknown id: nothing
        wait->setProgress(1, 3);       // not a bar: nothing
    }
    // Destroying the WaitWindow deleted the window along with its bar.
    EXPECT_TRUE(bar.isNull());
}

// --- QtWindow --------------------------------------------------------------------------------

TEST_F(QtUiTest, QtWindowSpeaksDialogUnitsOfTheWidgetsFont) {
    QWidget widget;
    // Shown so that positions and sizes are those of a real top-level window.
    widget.show();
    platform::qt::QtWindow window(widget);
    DialogUnits units = platform::qt::dialogUnits(widget.font());
    EXPECT_EQ(platform::qt::unitsOf(widget).charWidth, units.charWidth);
    EXPECT_TRUE(window.isResizable());
    // The geometry is in dialog units of the widget's font. For example, x 40 becomes
    // toPixelsX(40) pixels and height 120 becomes toPixelsY(120).
    window.setGeometry({40, 30, 200, 120});
    EXPECT_EQ(widget.pos(), QPoint(units.toPixelsX(40), units.toPixelsY(30)));
    EXPECT_EQ(widget.size(), QSize(units.toPixelsX(200), units.toPixelsY(120)));
    // Reading back converts pixels to dialog units, giving the same numbers for these values.
    EXPECT_EQ(window.geometry(), (Window::Geometry{40, 30, 200, 120}));

    window.setMaximized(true);
    EXPECT_TRUE(window.isMaximized());
    window.setMaximized(false);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_FALSE(window.isMinimized());

    QDialog fixed;
    // A built layout has equal minimum and maximum sizes, so QtWindow reports it as not resizable.
    units = platform::qt::buildLayout(fixed, folderWindow());
    platform::qt::QtWindow fixedWindow(fixed);
    QSize designed = fixed.size();
    EXPECT_FALSE(fixedWindow.isResizable());
    // The requested size is ignored and the designed one kept, while the position still moves to
    // (10, 10) in dialog units.
    fixedWindow.setGeometry({10, 10, 500, 500});
    EXPECT_EQ(fixed.size(), designed);
    EXPECT_EQ(fixed.pos(), QPoint(units.toPixelsX(10), units.toPixelsY(10)));
}

}  // namespace
