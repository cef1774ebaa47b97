// The application's menu bar as one table of data: the eleven menus with every submenu,
// separator and entry in menu order, each entry with the action it dispatches and the notes that
// trim it (system option, right, status message, layout state). The Qt frame builds its menu bar
// from these rows and the frame's dispatch reads the actions from them; this file knows no
// toolkit, no database and no thread. Dispatch, option and rights handling live with the frame.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace menu_tree {

// Stack a procedure started on a new thread gets unless its row says otherwise.
inline constexpr int kDefaultStackBytes = 25000;
// The larger stack a few procedures are started with.
inline constexpr int kLargeStackBytes = 50000;

// The protected name whose rights mask trims the menu, and the names of its 32 bits in bit
// order from bit 0, separated by "|" (bits 14 to 31 are unnamed and unused). The rights editor
// is given both.
inline constexpr std::string_view kRightsProcedure = "Menu";
inline constexpr std::string_view kRightsNames =
    "Access|Config.|Utils|Tabelas|Compras|Produção|Estoque|Faturam.|Pagar|Receber|Caixa/Ban|"
    "Flx.Caixa|Pauta|Requisicao||||||||||||||||||";
// Rights bit 0: without it nobody may use the frame at all; no row carries it.
inline constexpr int kAccessRight = 0;
// The highest named rights bit; bits 1 to kLastRight trim the menu.
inline constexpr int kLastRight = 13;

enum class RowKind : std::uint8_t {
    Entry,      // a command
    Submenu,    // a menu holding the rows one level deeper that follow it (top menus included)
    Separator,  // a line between groups of a menu
};

enum class ActionKind : std::uint8_t {
    None,       // submenus and separators
    Procedure,  // a procedure exported by a module library (Action::procedure)
    Frame,      // a command the frame carries out itself (Action::frame)
    Security,   // a window of the security service (Action::security)
    Standard,   // an action the window system provides (Action::standard)
};

// Where a module procedure runs.
enum class Run : std::uint8_t {
    NewThread,    // a thread of its own with Procedure::stackBytes; the frame goes on at once
    FrameThread,  // called on the frame's thread: the frame waits until it returns
};

// The text arguments a procedure is started with.
enum class Arguments : std::uint8_t {
    None,               // no argument
    OneEmptyText,       // one argument, ""
    ThreeEmptyTexts,    // three arguments, each ""
    AccountingCompany,  // one argument: the accounting company id, glo::id_empctb, as text
};

// The number of text arguments `arguments` stands for (0, 1 or 3).
constexpr int argumentCount(Arguments arguments) {
    switch (arguments) {
        case Arguments::None:
            return 0;
        case Arguments::OneEmptyText:
        case Arguments::AccountingCompany:
            return 1;
        case Arguments::ThreeEmptyTexts:
            return 3;
    }
    return 0;
}

// A module procedure as an entry starts it.
struct Procedure {
    std::string_view library;             // module library without prefix or suffix: "tav91"
    std::string_view name;                // exported procedure name: "CONFIGSIS"
    Run run = Run::NewThread;             // thread it runs on
    int stackBytes = kDefaultStackBytes;  // stack of its new thread; 0 when run on the frame's
    Arguments arguments = Arguments::None;
    bool clearsChoice = false;  // set GEscolha to 0 before starting it
    friend constexpr bool operator==(const Procedure&, const Procedure&) = default;
};

// Commands the frame carries out itself.
enum class FrameCommand : std::uint8_t {
    None,
    Backup,               // the backup command; a successful backup closes the application
    ConvertDatabase,      // runs the external converter "convbd.exe" and waits for it
    DatabaseMaintenance,  // maintenance (vacuum) of the database
    SwitchUser,           // log in as another user; without "Access" the frame closes
    Production,           // the production browse chosen by option 30000 (productionProcedure)
    NfeServices,          // starts the electronic-invoice program, without waiting
    ReleaseNotes,         // opens "tav2007.rtf" without waiting, then refreshes the frame
    ToggleWorkbar,        // shows or hides the toolbar and writes the flag to "tavolen.INI"
    RightsEditor,         // the rights editor for kRightsProcedure (alert key only)
    ShutdownAll,          // shutdown of all workstations (alert key only)
};

// Windows of the security service reached from the menu; each takes the login handle except
// CurrentlyLoggedIn, which is called with two zeros and whose text result is discarded.
enum class SecurityCall : std::uint8_t {
    None,
    OperatorBrowse,     // wx_operatorbrowse: maintenance of users
    ChangePassword,     // wx_changepassword
    CurrentlyLoggedIn,  // wx_CurrentlyLoggedIn(0, 0): the users logged in now
};

// Actions the window system provides.
enum class StandardAction : std::uint8_t {
    None,
    Cut,
    Copy,
    Paste,
    Tile,          // child windows side by side
    Cascade,       // child windows in cascade
    ArrangeIcons,  // minimised child windows lined up
    Close,         // close the frame (the exit routine follows)
};

// What choosing an entry does. Only the member named by `kind` is meaningful.
struct Action {
    ActionKind kind = ActionKind::None;
    Procedure procedure;
    FrameCommand frame = FrameCommand::None;
    SecurityCall security = SecurityCall::None;
    StandardAction standard = StandardAction::None;
};

// How MenuRow::option acts on the row when the frame starts.
enum class OptionRule : std::uint8_t {
    None,              // no option governs the row (option is 0)
    RemoveWhenZero,    // the row, with everything under it, is removed when the option reads 0
    HideWhenZero,      // hidden, not removed, when the option reads 0
    ShowWhenNonZero,   // hidden in the layout; shown when the option reads anything but 0
    SelectsProcedure,  // the option's value selects the procedure (FrameCommand::Production)
};

// Start-up conditions that are not system options.
enum class Condition : std::uint8_t {
    None,
    LastOrdersCheck,   // removed when the per-machine last-orders check interval is 0
    SisconIntegrated,  // disabled unless the head office is integrated with the accounting system
};

// One row of the menu tree.
struct MenuRow {
    // Place in the tree.
    int level = 0;                  // 0: a menu of the menu bar; n: n submenus deep
    RowKind kind = RowKind::Entry;  // entry, submenu or separator
    std::string_view id;            // stable dotted name, the parent's id + "." + a word;
                                    //   "" for separators
    // Appearance.
    std::string_view text;      // as shown: "&" before the access letter, and for an entry
                                //   with a shortcut a tab and the shortcut text
    std::string_view shortcut;  // key that chooses the entry, portable form ("F5"); "" none
    std::string_view message;   // status-bar text while the row is highlighted; "" none
    bool hidden = false;        // hidden in the layout
    bool disabled = false;      // disabled in the layout
    bool checkItem = false;     // a check item; its checked state is a flag of the frame
    bool windowList = false;    // the window system appends the open child windows here
    // Behaviour.
    Action action;   // what choosing the entry does
    int option = 0;  // system option governing the row; 0 none
    OptionRule optionRule = OptionRule::None;
    Condition condition = Condition::None;  // other start-up condition
    int right =
        0;  // rights bit (1..kLastRight) the row needs; 0 none. A submenu whose bit is clear is
            //   disabled; an entry whose bit is clear is refused.
};

// Every row, in menu order: a submenu is followed by its rows one level deeper.
std::span<const MenuRow> menuRows();

// The eleven menus of the menu bar (rows of level 0), in order.
std::vector<const MenuRow*> topMenus();

// The row with `id`; nullptr when there is none (and for "").
const MenuRow* findById(std::string_view id);

// The row reached from the menu bar through `texts`, one text per level ({"&Cadastros",
// "Pau&ta de Preços"}). Each text is compared with a row's whole text or with its text before
// the tab; separators never match. nullptr when a step is not found or `texts` is empty.
const MenuRow* findByTexts(std::initializer_list<std::string_view> texts);

// The submenu directly around `row`; nullptr for a menu of the menu bar or a row that is not
// one of menuRows().
const MenuRow* parentOf(const MenuRow& row);

// The rows one level below `submenu`, separators included, in order; empty for an entry, a
// separator or a row that is not one of menuRows().
std::vector<const MenuRow*> childrenOf(const MenuRow& submenu);

// The rows from the menu bar's menu down to `row`, both included; empty for a row that is not
// one of menuRows().
std::vector<const MenuRow*> pathOf(const MenuRow& row);

// The rights the row and every submenu around it need, as a mask of bits; 0 when none does or
// the row is not one of menuRows(). A command is allowed only when all of them are set, since
// its shortcut reaches it even while a menu around it is disabled.
std::uint32_t rightsNeeded(const MenuRow& row);

// The row's text before the tab (the whole text when it has no shortcut text).
std::string_view label(const MenuRow& row);

// The system options the frame reads at start-up, in the order it applies them.
std::span<const int> optionOrder();

// The rows `option` governs, in menu order; empty when it governs none.
std::vector<const MenuRow*> rowsWithOption(int option);

// The procedure the production entry starts for the value of option 30000: the old production
// browse for 1, the current one for 2, none for any other value.
std::optional<Procedure> productionProcedure(long optionValue);

// Keys the frame answers although no menu entry carries them.
struct AlertKey {
    std::string_view key;  // portable key text: "Ctrl+F8"
    FrameCommand command;
};
std::span<const AlertKey> alertKeys();

}  // namespace menu_tree
