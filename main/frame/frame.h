// The application frame's logic, without a toolkit: the title and status texts, the module
// availability table applied to the menu, the rights table applied after every event, and the
// dispatch of menu entries and toolbar buttons to module procedures, security windows and the
// frame's own commands, and the tasks run when the frame opens and on its timer. It reaches the
// window only through FrameView (the Qt frame in frame_qt.cpp; tests record it) and the outside
// only through Services and the per-machine settings files (platform/profile.h, utils'
// LEREGISTRO), so it runs without a display or a database. The menu itself is data in
// main/menu_tree.h; start-up is main/startup.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "main/menu_tree.h"
#include "platform/calendar.h"
#include "support/modules/modules.h"

namespace frame {

// ---- Texts --------------------------------------------------------------------------------------

// The frame's title: "Tavolen 2009." + versionStep + " - [" + the company id zero-padded to 5
// digits + " - " + the company name without trailing blanks + "]".
std::string title(std::int32_t versionStep, std::int32_t companyId, std::string_view companyName);

// The weekday names, Sunday first.
std::string_view weekdayName(int weekday);

// Status section 3: weekday name + ", " + dd/mm/yyyy ("Quinta-Feira, 16/08/2012").
std::string dateStatus(platform::calendar::DayNumber day);

// The timer interval the frame runs with, in hundredths of a second: `stored` when it lies in
// 1..100, else 100 (one tick per second).
int timerInterval(int stored);

// Status-bar sections.
inline constexpr int kMessageSection = 0;  // message of the highlighted entry
inline constexpr int kCreditSection = 1;   // the maker's credit
inline constexpr int kLoginSection = 2;    // login of the current user
inline constexpr int kDateSection = 3;     // weekday and date
inline constexpr int kStatusSections = 4;

// ---- Toolbar ------------------------------------------------------------------------------------

// One button of the toolbar ?BARRA.
struct ToolButton {
    std::string_view useName;  // "?BTNPRODUTO"
    int x = 0;                 // position in dialog units (each is 25 x 22 at height 3)
    std::string_view caption;
    std::string_view tooltip;
    menu_tree::Procedure procedure;  // what pressing it starts
    int right = 0;                   // rights bit it needs; 0 none
};

// The four buttons, left to right.
std::span<const ToolButton> toolButtons();

// ---- The window as the logic sees it -----------------------------------------------------------

// What the frame's logic asks of its window. Rows are rows of menu_tree::menuRows(); buttons are
// indexes into toolButtons(). Calls for a row that was removed are never made.
class FrameView {
  public:
    virtual ~FrameView() = default;
    // Destroys the row's menu entry (a submenu with everything under it).
    virtual void removeRow(const menu_tree::MenuRow& row) = 0;
    virtual void setRowVisible(const menu_tree::MenuRow& row, bool visible) = 0;
    virtual void setRowEnabled(const menu_tree::MenuRow& row, bool enabled) = 0;
    virtual bool isRowEnabled(const menu_tree::MenuRow& row) const = 0;
    virtual void setRowChecked(const menu_tree::MenuRow& row, bool checked) = 0;
    virtual void setButtonEnabled(int button, bool enabled) = 0;
    virtual bool isButtonEnabled(int button) const = 0;
    virtual void setToolbarVisible(bool visible) = 0;
    virtual void setTitle(std::string_view title) = 0;
    virtual void setStatus(int section, std::string_view text) = 0;
    // Opens an MDI child that tells the user a procedure is not installed.
    virtual void openPlaceholder(const modules::ModuleProcedure& procedure,
                                 std::string_view message, std::string_view detail) = 0;
    // Carries out an action the window system provides (cut, tile, close the frame...).
    virtual void standardAction(menu_tree::StandardAction action) = 0;
    // Asks the frame to close once the current event is handled (the exit routine follows).
    virtual void postClose() = 0;
};

// ---- The outside --------------------------------------------------------------------------------

// Everything the frame's logic reaches outside its window. An empty member does nothing (and
// reads 0 or ""); startup.cpp fills them with the real services, tests with recorders.
struct Services {
    // System option `code` (CFGSISTEMA).
    std::function<int(long code)> option;
    // The current user's rights mask for menu_tree::kRightsProcedure (wx_Allowed).
    std::function<std::uint32_t()> readRights;
    // The login of the current user (wx_CurrentLogin).
    std::function<std::string()> currentLogin;
    // Logs the session in as another user (wx_ChangeLoginEx); true when it changed.
    std::function<bool()> changeLogin;
    // The security service's "AccessRestricted" message.
    std::function<void()> accessRestricted;
    // The rights editor for menu_tree::kRightsProcedure (wx_SetAccess).
    std::function<void()> rightsEditor;
    // A window of the security service reached from the menu.
    std::function<void(menu_tree::SecurityCall call)> security;
    // Starts a module procedure; modules::startProcedure when empty.
    std::function<modules::StartResult(const modules::ModuleProcedure&, const modules::Arguments&,
                                       const modules::StartOptions&)>
        start;
    // The frame commands this logic does not carry out itself (backup, maintenance, converter,
    // electronic invoices, release notes' document, shutdown of all workstations). Returns true
    // when the frame must close now (a backup made, a shutdown requested).
    std::function<bool(menu_tree::FrameCommand command)> command;
    // Writes the workbar flag to the per-machine settings.
    std::function<void(bool visible)> writeWorkbar;
    // The accounting company id given to the procedures that take it.
    std::function<std::int32_t()> accountingCompany;
    // Sets the shared GEscolha (0 before the entries that clear the choice; kUnattended around
    // the unattended generations of the open tasks).
    std::function<void(std::int32_t choice)> setChoice;
    // The company the operator works in.
    std::function<std::int32_t()> companyId;
    // The shutdown poll: true when a shutdown of all workstations is under way.
    std::function<bool()> shutdownRequested;
    // True when the automatic order update may run (installation and workstation agree).
    std::function<bool()> orderUpdateEnabled;
    // Writes one entry to the application log (GRAVALOG with "LOG", "", "" and the text).
    std::function<void(std::string_view text)> log;
};

// GEscolha while a procedure runs without a user.
inline constexpr std::int32_t kUnattended = 1234;

// The per-machine settings the open tasks read.
inline constexpr std::string_view kTasksFile = "TavolenP.INI";
inline constexpr std::string_view kTasksSection = "Geral";
inline constexpr std::string_view kLastOrdersDaysKey = "Verificação ultimo pedidos a cada (dias)";
inline constexpr std::string_view kLastOrdersCheckedKey = "Ultima verificação";

// Timer events between two shutdown polls, plus one: the poll runs when the count exceeds it.
inline constexpr int kTicksPerPoll = 10;

// The event a module procedure posts to the frame (modules::postFrameEvent) to have it run its
// refresh routine: show or hide the toolbar by the workbar flag and redisplay.
inline constexpr int kRefreshEvent = 1023;

// What the status bar and the log say, once per run, of a task the frame runs by itself (open
// and timer tasks) whose procedure is not installed: this prefix and the loader's message.
inline constexpr std::string_view kMissingTaskPrefix = "Tarefa automática não executada: ";

// What happened to a command.
enum class Dispatch : std::uint8_t {
    Refused,       // a right it (or a menu around it) needs is clear, or it is not available
    Started,       // a procedure runs on its own thread
    Returned,      // a procedure ran on the frame's thread
    NotInstalled,  // its procedure is missing: a placeholder window was opened
    Failed,        // its procedure could not be started (refused name, no thread)
    Done,          // a frame, security or standard command was carried out
    Nothing,       // accepted but it does nothing (production at an unknown option value)
};

// The module procedure call an entry stands for, in the loader's terms.
struct ProcedureCall {
    modules::ModuleProcedure procedure;
    modules::Arguments arguments;
    modules::StartOptions options;
};
ProcedureCall procedureCall(const menu_tree::Procedure& procedure,
                            std::int32_t accountingCompany = 0);

// One frame's menu state and command handling. Not thread-safe: every call comes from the
// frame's thread.
class Frame {
  public:
    Frame(FrameView& view, Services services);

    // Applies the module availability table: each option of menu_tree::optionOrder() read once,
    // its rows removed, hidden or shown by their rule. Call once, at start-up.
    void applyOptions();
    // Applies a start-up condition: `met` false removes the LastOrdersCheck rows and disables
    // the SisconIntegrated rows for the whole run.
    void applyCondition(menu_tree::Condition condition, bool met);

    // The rights mask; readRights() stores a fresh one from the services.
    std::uint32_t rights() const { return rights_; }
    void setRights(std::uint32_t mask) { rights_ = mask; }
    void readRights();
    // Disables every present control of a clear bit 1..13 that is enabled; enables nothing.
    void applyRights();
    // Enables every present control of the rights table that is disabled (rows kept disabled by
    // the layout or a condition stay disabled).
    void enableRightsControls();

    // True when the row exists in the menu (neither it nor a submenu around it was removed).
    bool isPresent(const menu_tree::MenuRow& row) const;
    // True when the row, and every menu around it, needs no clear right.
    bool isAllowed(const menu_tree::MenuRow& row) const;

    // An entry was chosen (clicked or by its shortcut). A refused command changes nothing;
    // otherwise it is carried out and the rights are applied again.
    Dispatch choose(const menu_tree::MenuRow& row);
    // A toolbar button (index into toolButtons()) was pressed; as choose.
    Dispatch press(int button);
    // An alert key; Ctrl+F8 opens the rights editor, the others go to Services::command.
    void alertKey(menu_tree::FrameCommand command);

    // The frame opened: the refresh routine, then the open tasks, both once: the last-orders
    // check once a day on its own thread (the day recorded in kTasksFile), then the unattended
    // movement-file generations due for the company, on the frame's thread.
    void opened();
    // A timer event: every kTicksPerPoll + 1 events the shutdown poll (a shutdown under way
    // closes the frame) and, when enabled, the order update on the frame's thread; then the
    // date in status section 3, and the rights applied again.
    void timerEvent();
    int ticks() const { return ticks_; }
    // The frame gained the focus: rights read again, controls enabled, rights applied, refresh.
    void focusGained();
    // A numbered event posted to the frame: kRefreshEvent runs the refresh routine; any other
    // number is ignored. The rights are applied again afterwards, as after every event.
    void postedEvent(int number);
    // Any other event of the loop was handled: the rights are applied again. The window calls
    // it after every event it hands to no other member of this class.
    void eventHandled() { applyRights(); }

    // The workbar flag; setWorkbar stores it without writing it anywhere.
    bool workbar() const { return workbar_; }
    void setWorkbar(bool visible) { workbar_ = visible; }
    // Shows or hides the toolbar by the workbar flag and checks the workbar entry.
    void refresh();

  private:
    Dispatch dispatch(const menu_tree::MenuRow& row);
    ProcedureCall call(const menu_tree::Procedure& procedure) const;
    modules::StartResult launch(const ProcedureCall& call);
    Dispatch startProcedure(const menu_tree::Procedure& procedure);
    // Starts a procedure the frame runs by itself (no user chose it): a missing one opens no
    // window; it is told once per run in the status bar and the log.
    Dispatch startTask(const menu_tree::Procedure& procedure);
    void runCommand(menu_tree::FrameCommand command);
    void openTasks();
    void switchUser();
    void toggleWorkbar();

    FrameView& view_;
    Services services_;
    std::uint32_t rights_ = 0;
    bool workbar_ = true;
    bool refreshed_ = false;
    bool openTasksDone_ = false;
    int ticks_ = 0;  // timer events since the last shutdown poll
    std::set<std::string> missingTasks_;  // task procedures found missing and told already
    std::set<const menu_tree::MenuRow*> removed_;       // rows removed by options or conditions
    std::set<const menu_tree::MenuRow*> hidden_;        // rows hidden now
    std::set<const menu_tree::MenuRow*> keptDisabled_;  // rows disabled for the whole run
};

}  // namespace frame
