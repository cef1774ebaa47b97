// The user-interface interfaces that every window's logic is written against: message boxes,
// windows described as data (WindowLayout) run modally with a handler, and wait windows shown
// while work runs. Qt implements them in platform/qt; tests answer them with the scripted fake in
// tests/support; without either installed, messages go to the terminal and windows cannot open.
// Nothing here knows a toolkit. Menus, toolbars and timers join with the code that needs them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

// The system icon shown beside a message.
enum class Icon {
    None,
    Information,  // "i" (asterisk)
    Warning,      // exclamation mark
    Error,        // stop sign (hand)
    Question,
};

// Buttons of a message box, combinable as a set. The values are bits so that a set of offered
// buttons is one unsigned.
enum Button : unsigned {
    kNoButton = 0,
    kOk = 1u << 0,
    kYes = 1u << 1,
    kNo = 1u << 2,
    kAbort = 1u << 3,
    kRetry = 1u << 4,
    kIgnore = 1u << 5,
    kCancel = 1u << 6,
    kHelp = 1u << 7,
};

// Captions of the buttons, in the order of the Button bits. The application sets them once so
// that its English messages still show Portuguese buttons.
inline constexpr std::string_view kButtonCaptions =
    "&Ok,&Sim,&Não,&Abortar,&Repetir,&Ignorar,&Cancelar,&Ajuda";

// The caption of one button ("&Sim" for kYes); "" for kNoButton or a combination.
std::string_view buttonCaption(Button button);

// The buttons of a set in display order (kOk first, kHelp last).
std::vector<Button> buttonsOf(unsigned buttons);

// A message text split into its lines: "|" starts a new line.
std::vector<std::string> messageLines(std::string_view text);

// One message box as the application asks for it.
struct Message {
    std::string text;                  // may hold "|" line breaks
    std::string caption;               // window title
    Icon icon = Icon::None;            // system icon
    unsigned buttons = kOk;            // set of Button bits; never empty when shown
    Button defaultButton = kNoButton;  // kNoButton: the first offered button
};

// The button a message box starts with: the requested default when it is offered, else the
// first offered button.
Button effectiveDefault(const Message& message);

// Shows message boxes. Implementations return the button the user chose, always one of the
// offered buttons; closing the box without choosing counts as kCancel when offered, else as the
// effective default.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual Button show(const Message& message) = 0;
};

// A window as its logic sees it. Positions and sizes are in dialog units, the units window
// layouts are written in; the implementation converts them to pixels.
class Window {
  public:
    struct Geometry {
        int x = 0;  // left edge
        int y = 0;  // top edge
        int width = 0;
        int height = 0;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };

    virtual ~Window() = default;
    // The normal (not maximized, not minimized) position and size.
    virtual Geometry geometry() const = 0;
    virtual void setGeometry(const Geometry& geometry) = 0;
    virtual bool isMaximized() const = 0;
    virtual void setMaximized(bool maximized) = 0;
    virtual bool isMinimized() const = 0;
    // Whether the user may resize it (a window with a fixed designed size is not).
    virtual bool isResizable() const = 0;
};

// ---------------------------------------------------------------------------------------------
// Windows described as data.
//
// A layout is written in dialog units, as the application's window tables give it: a horizontal
// unit is a quarter of the window font's average character width, a vertical unit an eighth of
// its character height. DialogUnits below is the one conversion to pixels.

// A colour as red, green and blue, each 0..255.
struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// A font by face and size. An empty face or a face the system does not have means the
// platform's default face; size 0 means the platform's default size.
struct Font {
    std::string face;
    int pointSize = 0;
    friend bool operator==(const Font&, const Font&) = default;
};

enum class ControlKind {
    Button,    // push button; text with an "&" mnemonic ("&Exportar": Alt+E presses it)
    Prompt,    // label of the control after it; an "&" in its text moves the focus there
    Entry,     // one-line text entry
    Progress,  // progress bar from low to high
    Text,      // static text, shown as written ("&" is an ordinary character)
    Check,     // check box with its caption beside it; "&" mnemonic as for buttons
};

// One control of a window. Ids are the numbers the logic uses to reach a control; 0 means
// nobody refers to it. Ids of one layout are unique apart from 0.
struct Control {
    ControlKind kind = ControlKind::Text;
    int id = 0;
    std::string text;  // caption (button, prompt, text, check box) or initial content (entry)
    int x = 0;         // position and size in dialog units; a prompt or text of width or
    int y = 0;         //   height 0 takes the size its text needs
    int width = 0;
    int height = 0;
    bool isDefault = false;  // button: the one Enter presses
    int maxLength = 0;       // entry: most characters it accepts; 0 means no limit
    int low = 0;             // progress bar: range and starting value (low)
    int high = 100;
    bool password = false;  // entry: what is typed is shown masked (passwords); the logic still
                            //   reads the typed text, and test fakes never log it
    bool checked = false;   // check box: its state when the window opens
    friend bool operator==(const Control&, const Control&) = default;
};

// Builders for the controls of a layout, in the order their tables list them.
Control button(int id, std::string text, int x, int y, int width, int height,
               bool isDefault = false);
Control prompt(std::string text, int x, int y);
Control entry(int id, std::string text, int maxLength, int x, int y, int width, int height);
Control progressBar(int id, int low, int high, int x, int y, int width, int height);
Control text(int id, std::string text, int x, int y, int width = 0, int height = 0);
Control check(int id, std::string text, int x, int y, int width, int height, bool checked = false);

// A whole window: its client area is width x height dialog units; the controls are listed in
// tab order.
struct WindowLayout {
    std::string title;
    Font font;
    int width = 0;
    int height = 0;
    std::optional<Colour> background;  // none: the desktop's window colour
    std::vector<Control> controls;
    int focus = 0;  // id of the control that has the keyboard when the window opens; 0: the
                    //   first in tab order

    // The control with `id` (not 0); nullptr when there is none.
    const Control* find(int id) const;
    friend bool operator==(const WindowLayout&, const WindowLayout&) = default;
};

// Converts dialog units to pixels and back for one font, given its average character width and
// its character height in pixels. Pixels round to the nearest (halves away from zero), so a
// round trip from dialog units gives back the same units whenever a unit is at least a pixel.
struct DialogUnits {
    int charWidth = 0;   // average character width of the font, pixels
    int charHeight = 0;  // character height of the font, pixels

    int toPixelsX(int units) const;
    int toPixelsY(int units) const;
    int toUnitsX(int pixels) const;  // 0 when charWidth is 0
    int toUnitsY(int pixels) const;  // 0 when charHeight is 0
};

// What window logic may do with the controls of a shown window, reached by id. An id that is
// not in the layout, or a call that does not fit the control's kind, is a programming error: it
// changes nothing (the test fake fails the test).
class WindowControls {
  public:
    virtual ~WindowControls() = default;
    // The entry's content or the caption of any other control; "" for an unknown id.
    virtual std::string text(int id) const = 0;
    // Replaces an entry's content (cut to its maxLength) or another control's caption.
    virtual void setText(int id, std::string_view text) = 0;
    // Enables or greys out a control; a disabled button cannot be pressed.
    virtual void setEnabled(int id, bool enabled) = 0;
    // A progress bar's range; the value is kept within it.
    virtual void setRange(int id, int low, int high) = 0;
    // A progress bar's value, clamped to its range.
    virtual void setProgress(int id, int value) = 0;
    // Whether a check box is checked now (its layout state until the user or setChecked
    // changes it); false for an unknown id or another kind.
    virtual bool isChecked(int id) const = 0;
    // Checks or clears a check box. Raises no event: the handler hears only of the user's
    // clicks, so logic may set states while it handles one.
    virtual void setChecked(int id, bool checked) = 0;
};

// A modal window while it runs.
class OpenWindow : public WindowControls {
  public:
    // Closes the window once the current event has been handled; Windows::run returns `result`.
    // Further events of this window are not delivered.
    virtual void close(int result) = 0;
};

// Receives the events of a modal window, on the GUI thread, one at a time. An exception thrown
// by a handler (a program halt in tests) closes the window and leaves Windows::run with it.
class WindowHandler {
  public:
    virtual ~WindowHandler() = default;
    // The window is shown and its controls hold the layout's texts.
    virtual void opened(OpenWindow& window) { (void)window; }
    // A button was pressed: clicked, its mnemonic typed, or Enter on the default button.
    // A check box reports each toggle by the user (click, mnemonic, Space) the same way, as a
    // press of its id, after its state has changed: isChecked(id) gives the new state.
    virtual void buttonPressed(OpenWindow& window, int id) = 0;
    // The user asked to close the window (title bar, Escape, Alt+F4). The default closes it
    // with kWindowClosed; a handler that does not call close keeps the window open.
    virtual void closeRequested(OpenWindow& window) { window.close(kWindowClosed); }

    static constexpr int kWindowClosed = 0;
};

// Result of Windows::run when no window can be shown (no window system); the handler got no
// event.
inline constexpr int kNoWindowSystem = -1;

// Runs modal windows built from layouts.
class Windows {
  public:
    virtual ~Windows() = default;
    // Shows the window, delivers its events to `handler` until the handler closes it and
    // returns the result given to OpenWindow::close; kNoWindowSystem when it cannot be shown.
    // Message boxes shown meanwhile (through current()) appear above it.
    virtual int run(const WindowLayout& layout, WindowHandler& handler) = 0;
};

// A window that tells the user to wait while work runs on the GUI thread itself. Every change
// is painted before the call returns, since no event loop runs during the work. Destroying it
// closes the window. It must not outlive the Ui that showed it.
class WaitWindow : public WindowControls {
  public:
    // Nobody answers a wait window, so a check box there means nothing: never checked, and
    // setting it does nothing.
    bool isChecked(int id) const override {
        (void)id;
        return false;
    }
    void setChecked(int id, bool checked) override {
        (void)id;
        (void)checked;
    }
};

class WaitWindows {
  public:
    virtual ~WaitWindows() = default;
    // Shows a modeless window built from `layout` (painted before returning) and returns it.
    // Never null.
    virtual std::unique_ptr<WaitWindow> showWait(const WindowLayout& layout) = 0;
};

// The mouse pointer of the whole application.
class Cursors {
  public:
    virtual ~Cursors() = default;
    // Shows the wait cursor over every window of the application (true) or the normal one
    // again (false), while work holds the GUI thread. Calls nest: each true is undone by one
    // false. Where no pointer exists (a terminal) it does nothing.
    virtual void setWaitCursor(bool waiting) { (void)waiting; }
};

// Everything a window's logic may ask of the user interface. Grows as windows arrive.
class Ui : public MessageBoxes, public Windows, public WaitWindows, public Cursors {};

// The interface installed for this process; a terminal implementation (prints the message to
// standard error, answers the effective default) until one is installed. Not owned.
Ui& current();

// Installs `ui` for the whole process (nullptr restores the terminal implementation). Call it
// before starting threads that show messages.
void setCurrent(Ui* ui);

// Whether a window can be shown at all: a display server (DISPLAY, WAYLAND_DISPLAY), or a Qt
// platform chosen explicitly (QT_QPA_PLATFORM, e.g. offscreen in tests). Without one Qt aborts
// at start, so programs check first and tell the user instead.
bool windowSystemAvailable();

// The wait cursor of current() for the lifetime of the scope; the normal cursor comes back
// however the scope is left.
class WaitCursor {
  public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    Ui& ui_;  // the interface that showed it, which also restores it
};

// Shows a message through current().
Button message(std::string_view text, std::string_view caption, Icon icon = Icon::None,
               unsigned buttons = kOk, Button defaultButton = kNoButton);

}  // namespace platform::ui
