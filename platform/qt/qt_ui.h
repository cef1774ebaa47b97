// The Qt Widgets implementation of the ui interfaces: message boxes with the Portuguese button
// captions, modal windows and wait windows built from WindowLayout, and ui::Window for any
// QWidget. Window logic never includes this header; programs install a QtUi with
// ui::setCurrent. Everything here runs on the GUI thread (message boxes may be asked for from
// other threads). The toolkit-free rules it follows (captions, "|" lines, dialog units) are in
// platform/ui.h.
#pragma once

#include <QPointer>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

class QDialog;
class QFont;
class QWidget;

namespace platform::qt {

// The font a layout asks for: the application's font with the layout's face when the system
// has it (Windows faces such as "Tahoma" usually are not here) and its size when not 0.
QFont layoutFont(const ui::Font& font);

// Dialog units of `font`, measured the way they always have been: the average width of the 52
// letters A-Z and a-z, and the font's line height. The one place pixels come from.
ui::DialogUnits dialogUnits(const QFont& font);

// Dialog units for `layout` shown in `font`: dialogUnits(font), widened when a prompt or text
// of automatic size would not end before the next control to its right on its row. The layouts
// were drawn for a narrower font than Linux desktops use; a slightly wider window is better than
// a prompt hidden under its entry.
ui::DialogUnits layoutUnits(const QFont& font, const ui::WindowLayout& layout);

// Makes `dialog` the window of `layout`: title, font, fixed client size, background and the
// controls as children at their positions converted with layoutUnits, in tab order (a check box
// is a QCheckBox in its layout state). Controls with an id are named "control_<id>"
// (QObject::objectName); a prompt with an "&" mnemonic gets the next control of the layout as
// buddy. Returns the conversion used and keeps it with the dialog for unitsOf. Does not show the
// dialog.
ui::DialogUnits buildLayout(QDialog& dialog, const ui::WindowLayout& layout);

// The dialog units of a window: those buildLayout chose for it, else those of its font.
ui::DialogUnits unitsOf(const QWidget& window);

// ui::Window for a QWidget, in the widget's dialog units (unitsOf): the position is the frame's
// (what QWidget::pos and move use), the size the client area's. The widget must outlive this.
class QtWindow final : public ui::Window {
  public:
    explicit QtWindow(QWidget& widget) : widget_(widget) {}

    Geometry geometry() const override;
    // Moves the window; resizes it only when it is resizable.
    void setGeometry(const Geometry& geometry) override;
    bool isMaximized() const override;
    void setMaximized(bool maximized) override;
    bool isMinimized() const override;
    // False when its minimum and maximum sizes are equal (a window of a designed, fixed size).
    bool isResizable() const override;

  private:
    QWidget& widget_;
};

// The real user interface. Needs a QApplication, created before it and destroyed after it.
class QtUi final : public ui::Ui {
  public:
    QtUi();
    ~QtUi() override;
    QtUi(const QtUi&) = delete;
    QtUi& operator=(const QtUi&) = delete;

    // A QMessageBox above the innermost open window: the system icon, the text with "|" as line
    // break, the offered buttons in the application's order (kOk first) with the Portuguese
    // captions, the effective default focused. Escape chooses Cancel when it is offered (or the
    // only button); otherwise Escape and the close button do nothing, as the user must choose.
    // Called on another thread, it waits while the GUI thread shows the box; the GUI thread
    // must then be running its event loop.
    ui::Button show(const ui::Message& message) override;

    // A modal QDialog built with buildLayout. Pressing a button (click, Alt+mnemonic, Enter on
    // the default) or toggling a check box (after its new state is set) calls buttonPressed;
    // Escape and the title bar's close call closeRequested.
    // An exception from the handler closes the window and is rethrown from here. GUI thread.
    int run(const ui::WindowLayout& layout, ui::WindowHandler& handler) override;

    // A modeless QDialog built with buildLayout, painted before each call returns; user input
    // stays queued until the work is done so it cannot start other work meanwhile. GUI thread.
    std::unique_ptr<ui::WaitWindow> showWait(const ui::WindowLayout& layout) override;

    // QGuiApplication's override cursor (Qt::WaitCursor), set and restored in pairs. GUI thread.
    void setWaitCursor(bool waiting) override;

  private:
    // The window that new windows and message boxes go above: the innermost open one, else the
    // application's active window (may be null).
    QWidget* topWindow() const;
    // Drops `window` (may be null) and every destroyed window from open_.
    void forget(QWidget* window);

    std::vector<QPointer<QWidget>> open_;  // windows shown by run and showWait, innermost last
};

// The main() of a program whose whole logic is `run` (given the command-line words and the
// stream for its result line): with `batch` it runs without any window; otherwise it needs a
// window system (else a hint naming the program on standard error and `noWindowExitCode`),
// creates the QApplication and installs QtUi around the run. Returns the program's exit code.
int runProgram(int argc, char** argv, std::string_view name, bool batch,
               const std::function<int(const std::vector<std::string>&, std::ostream&)>& run,
               int noWindowExitCode);

}  // namespace platform::qt
