// The user-interface interfaces that every window's logic is written against. Qt implements
// them in platform/qt; tests answer them with the scripted fake in tests/support; without either
// installed, messages go to the terminal. Windows, menus and progress windows join these
// interfaces with the code that first needs them.
#pragma once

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
        int x = 0;       // left edge
        int y = 0;       // top edge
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

// Everything a window's logic may ask of the user interface. Grows as windows arrive.
class Ui : public MessageBoxes {};

// The interface installed for this process; a terminal implementation (prints the message to
// standard error, answers the effective default) until one is installed. Not owned.
Ui& current();

// Installs `ui` for the whole process (nullptr restores the terminal implementation). Call it
// before starting threads that show messages.
void setCurrent(Ui* ui);

// Shows a message through current().
Button message(std::string_view text, std::string_view caption, Icon icon = Icon::None,
               unsigned buttons = kOk, Button defaultButton = kNoButton);

}  // namespace platform::ui
