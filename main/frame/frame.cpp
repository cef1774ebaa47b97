// The application frame's logic: texts, option and rights tables, dispatch. It must not know a
// toolkit or open a database: the window is FrameView, the outside is Services (frame.h). The
// menu rows come from main/menu_tree.h; the Qt window is frame_qt.cpp.
#include "main/frame/frame.h"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/profile.h"
#include "platform/text.h"
#include "support/utils/utils.h"

namespace frame {

namespace {

using menu_tree::ActionKind;
using menu_tree::FrameCommand;
using menu_tree::MenuRow;
using menu_tree::OptionRule;

// Index 0 is Sunday: weekdayName maps the calendar's weekday number straight onto this array.
constexpr std::array<std::string_view, 7> kWeekdays = {
    "Domingo",      "Segunda-Feira", "Terça-Feira", "Quarta-Feira",
    "Quinta-Feira", "Sexta-Feira",   "Sábado",
};

// The position in this table is the button index that press, applyRights, enableRightsControls and
// the view all use. The last member is the rights bit that gates the button; 0 leaves it open to
// every user.
constexpr std::array<ToolButton, 4> kToolButtons = {{
    {"?BTNPRODUTO", 5, "Produtos", "Abre a tabela de Produtos", {"tav01", "BROWSEPRODUTOS"}, 0},
    {"?BTNCORREN",
     35,
     "Correntistas",
     "Abre a tabela de correntistas",
     {"tav41", "BROWSECLIENTES"},
     0},
    {"?BTNPEDIDOS", 65, "Pedidos", "Abre cadastro de Pedidos", {"tav41", "BROWSEPEDIDO"}, 7},
    {"?BTNCTR",
     95,
     "Contas a Receber",
     "Abre cadastro de Contas a Receber",
     {"tav61", "BROWSECTR"},
     9},
}};

// Only blanks are stripped, so a blank-padded company name such as "ACME   " becomes "ACME". Tabs
// and leading blanks stay.
std::string_view trimRight(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// Bits count from 0 at the least significant end: bit 3 is set in mask 0b1000. Callers pass bits
// already limited to 1..kLastRight or taken from the fixed button table.
bool bitSet(std::uint32_t mask, int bit) {
    return ((mask >> bit) & 1u) != 0;
}

// The number a setting holds; 0 for an empty or damaged one (it then counts as not set).
std::int64_t settingNumber(std::string_view text) {
    // A value that is not a whole number, such as "" or "abc", reads as 0, the same as an explicit
    // 0.
    return platform::text::wholeNumber(text).value_or(0);
}

// The procedures of the open and timer tasks.
constexpr menu_tree::Procedure kLastOrdersCheck{"tav43", "CONSPEDIDOS", menu_tree::Run::NewThread,
                                                menu_tree::kLargeStackBytes};
// This runs on the frame thread, so procedureCall ignores the stack size for it. timerEvent starts
// it on every poll while the order update is enabled.
constexpr menu_tree::Procedure kOrderUpdate{"tav44", "ATUALPEDIDOS", menu_tree::Run::FrameThread,
                                            0};

// An unattended generation of a movement file: its per-machine section and procedure.
struct Generation {
    std::string_view section;
    menu_tree::Procedure procedure;
};
// openTasks checks each entry against its registry section: "automatiza" must be 1, and the
// company's date key must not hold today.
constexpr Generation kGenerations[] = {
    {"gera_movto_pegasus", {"tav91", "GERAMOVTOPEGASUS", menu_tree::Run::FrameThread, 0}},
    {"gera_movto_syngenta", {"tav91", "GERAMOVTOSYNGENTA", menu_tree::Run::FrameThread, 0}},
};

}  // namespace

// The company id is zero-padded to five digits and trailing blanks are cut from the name. For
// example, step 5, id 12 and name "ACME  " give "Tavolen 2009.5 - [00012 - ACME]".
std::string title(std::int32_t versionStep, std::int32_t companyId, std::string_view companyName) {
    char company[16];
    std::snprintf(company, sizeof company, "%05d", static_cast<int>(companyId));
    std::string result = "Tavolen 2009." + std::to_string(versionStep) + " - [" + company + " - ";
    result += trimRight(companyName);
    result += "]";
    return result;
}

// A number outside 0..6 yields an empty name, so dateStatus would then start with ", ".
std::string_view weekdayName(int weekday) {
    return weekday >= 0 && weekday < 7 ? kWeekdays[static_cast<std::size_t>(weekday)] : "";
}

// Builds the status text as "Weekday, DD/MM/YYYY" from one day number, so the name and the digits
// always describe the same day.
std::string dateStatus(platform::calendar::DayNumber day) {
    const auto date = platform::calendar::civilDate(day);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%02d/%02d/%04d", date.day, date.month, date.year);
    return std::string(weekdayName(platform::calendar::weekday(day))) + ", " + digits;
}

// An unset, zero or too-large stored value falls back to 100. For example, 0 and 250 both give
// 100, while 50 stays 50.
int timerInterval(int stored) {
    return stored >= 1 && stored <= 100 ? stored : 100;
}

// The span views the static table, so it stays valid for the whole life of the program.
std::span<const ToolButton> toolButtons() {
    return kToolButtons;
}

// The argument shape comes only from procedure.arguments. AccountingCompany passes the company
// number as text, so 3 becomes "3".
ProcedureCall procedureCall(const menu_tree::Procedure& procedure, std::int32_t accountingCompany) {
    ProcedureCall call;
    call.procedure = {std::string(procedure.library), std::string(procedure.name)};
    switch (procedure.arguments) {
        case menu_tree::Arguments::None:
            call.arguments = modules::noArguments();
            break;
        case menu_tree::Arguments::OneEmptyText:
            call.arguments = modules::oneText("");
            break;
        case menu_tree::Arguments::ThreeEmptyTexts:
            call.arguments = modules::threeTexts("", "", "");
            break;
        case menu_tree::Arguments::AccountingCompany:
            call.arguments = modules::oneText(std::to_string(accountingCompany));
            break;
    }
    // A frame-thread procedure runs on the caller's thread, and no stack size applies to it.
    if (procedure.run == menu_tree::Run::FrameThread) {
        call.options.run = modules::Run::CallerThread;
        call.options.stackBytes = 0;
    } else {
        call.options.run = modules::Run::NewThread;
        // A stack size of zero or less means the procedure has none of its own, so the default is
        // used.
        call.options.stackBytes = static_cast<std::size_t>(
            procedure.stackBytes > 0 ? procedure.stackBytes : menu_tree::kDefaultStackBytes);
    }
    return call;
}

// Rows flagged hidden or disabled in the static tree are refused by choose from the start. The
// sets hold addresses of rows in menuRows(), so those rows must outlive the frame.
Frame::Frame(FrameView& view, Services services) : view_(view), services_(std::move(services)) {
    for (const MenuRow& row : menu_tree::menuRows()) {
        if (row.hidden) {
            hidden_.insert(&row);
        }
        if (row.disabled) {
            keptDisabled_.insert(&row);
        }
    }
}

// Options are handled in optionOrder, and rows under an already removed row are skipped. Without
// an option service every option counts as 0, which removes or hides every RemoveWhenZero and
// HideWhenZero row. Nothing ever leaves removed_, so a removal lasts as long as the frame.
// ShowWhenNonZero also erases the row from hidden_, so choose accepts it again.
void Frame::applyOptions() {
    for (int option : menu_tree::optionOrder()) {
        const int value = services_.option ? services_.option(option) : 0;
        for (const MenuRow* row : menu_tree::rowsWithOption(option)) {
            if (!isPresent(*row)) {
                continue;
            }
            switch (row->optionRule) {
                case OptionRule::RemoveWhenZero:
                    if (value == 0) {
                        view_.removeRow(*row);
                        removed_.insert(row);
                    }
                    break;
                case OptionRule::HideWhenZero:
                    if (value == 0) {
                        view_.setRowVisible(*row, false);
                        hidden_.insert(row);
                    }
                    break;
                case OptionRule::ShowWhenNonZero:
                    if (value != 0) {
                        view_.setRowVisible(*row, true);
                        hidden_.erase(row);
                    }
                    break;
                case OptionRule::None:
                case OptionRule::SelectsProcedure:
                    break;
            }
        }
    }
}

// This can only take rows away: a met condition changes nothing and does not restore earlier
// removals. SisconIntegrated rows go into keptDisabled_, so enableRightsControls never turns them
// back on.
void Frame::applyCondition(menu_tree::Condition condition, bool met) {
    if (met) {
        return;
    }
    for (const MenuRow& row : menu_tree::menuRows()) {
        if (row.condition != condition || !isPresent(row)) {
            continue;
        }
        if (condition == menu_tree::Condition::LastOrdersCheck) {
            view_.removeRow(row);
            removed_.insert(&row);
        } else if (condition == menu_tree::Condition::SisconIntegrated) {
            view_.setRowEnabled(row, false);
            keptDisabled_.insert(&row);
        }
    }
}

// Without a service the rights become 0, and the next applyRights disables every rights-gated row
// and button.
void Frame::readRights() {
    rights_ = services_.readRights ? services_.readRights() : 0;
}

// This only disables; re-enabling is enableRightsControls' job. Rows whose right lies outside
// 1..kLastRight are never gated here.
void Frame::applyRights() {
    for (const MenuRow& row : menu_tree::menuRows()) {
        if (row.right < 1 || row.right > menu_tree::kLastRight || bitSet(rights_, row.right) ||
            !isPresent(row)) {
            continue;
        }
        if (view_.isRowEnabled(row)) {
            view_.setRowEnabled(row, false);
        }
    }
    for (std::size_t i = 0; i < kToolButtons.size(); ++i) {
        const int bit = kToolButtons[i].right;
        const int index = static_cast<int>(i);
        if (bit >= 1 && !bitSet(rights_, bit) && view_.isButtonEnabled(index)) {
            view_.setButtonEnabled(index, false);
        }
    }
}

// Re-enables every present rights-gated control except kept-disabled rows. Callers follow it with
// applyRights, and the pair brings the window in line with a changed rights_.
void Frame::enableRightsControls() {
    for (const MenuRow& row : menu_tree::menuRows()) {
        if (row.right < 1 || row.right > menu_tree::kLastRight || !isPresent(row) ||
            keptDisabled_.count(&row) != 0) {
            continue;
        }
        if (!view_.isRowEnabled(row)) {
            view_.setRowEnabled(row, true);
        }
    }
    for (std::size_t i = 0; i < kToolButtons.size(); ++i) {
        const int index = static_cast<int>(i);
        if (kToolButtons[i].right >= 1 && !view_.isButtonEnabled(index)) {
            view_.setButtonEnabled(index, true);
        }
    }
}

// A row counts as absent when any row on its path has been removed, so removing a submenu takes
// all its entries with it.
bool Frame::isPresent(const MenuRow& row) const {
    for (const MenuRow* step : menu_tree::pathOf(row)) {
        if (removed_.count(step) != 0) {
            return false;
        }
    }
    return true;
}

// Every bit of rightsNeeded must be held. For example, needed 0b0110 against rights 0b0100 is
// refused, and needed 0 is always allowed.
bool Frame::isAllowed(const MenuRow& row) const {
    const std::uint32_t needed = menu_tree::rightsNeeded(row);
    return (rights_ & needed) == needed;
}

// This repeats in the logic the checks the window applies: only a present, allowed entry is run,
// and only when no row on its path is hidden or kept disabled. Rights are reapplied after the
// action.
Dispatch Frame::choose(const MenuRow& row) {
    if (row.kind != menu_tree::RowKind::Entry || !isPresent(row) || !isAllowed(row)) {
        return Dispatch::Refused;
    }
    for (const MenuRow* step : menu_tree::pathOf(row)) {
        if (hidden_.count(step) != 0 || keptDisabled_.count(step) != 0) {
            return Dispatch::Refused;  // never reachable from the window
        }
    }
    const Dispatch result = dispatch(row);
    applyRights();
    return result;
}

// An index outside the table is refused, and so is a button whose bit the user lacks.
Dispatch Frame::press(int button) {
    if (button < 0 || button >= static_cast<int>(kToolButtons.size())) {
        return Dispatch::Refused;
    }
    const ToolButton& tool = kToolButtons[static_cast<std::size_t>(button)];
    if (tool.right >= 1 && !bitSet(rights_, tool.right)) {
        return Dispatch::Refused;
    }
    const Dispatch result = startProcedure(tool.procedure);
    applyRights();
    return result;
}

// Rights are reapplied after either branch, as in choose and press.
void Frame::alertKey(FrameCommand command) {
    if (command == FrameCommand::RightsEditor) {
        if (services_.rightsEditor) {
            services_.rightsEditor();
        }
    } else {
        runCommand(command);
    }
    applyRights();
}

// The service returns true to close the frame. The close is posted, so the caller's remaining
// steps still run first.
void Frame::runCommand(FrameCommand command) {
    if (services_.command && services_.command(command)) {
        view_.postClose();
    }
}

// The two flags make this safe to call more than once. It refreshes only when nothing has
// refreshed yet, and runs the open tasks once per frame.
void Frame::opened() {
    if (!refreshed_) {
        refresh();
    }
    if (!openTasksDone_) {
        openTasksDone_ = true;
        openTasks();
    }
}

void Frame::openTasks() {
    namespace profile = platform::profile;
    const auto today = platform::calendar::clock().today();
    const std::string todayText = std::to_string(today);

    // The last-orders check runs at most once a calendar day whatever number of days is set:
    // the number only switches it on.
    if (settingNumber(profile::read(kTasksFile, kTasksSection, kLastOrdersDaysKey, "0")) > 0 &&
        settingNumber(profile::read(kTasksFile, kTasksSection, kLastOrdersCheckedKey, "0")) !=
            today) {
        startTask(kLastOrdersCheck);
        // Today is recorded whatever startTask returned, so a check that failed or is not
        // installed is not retried that day.
        profile::write(kTasksFile, kTasksSection, kLastOrdersCheckedKey, todayText);
    }

    // The host window is not ours to hide on this platform: there is none.

    const std::string companyKey =
        "automatiza_data_emp_" + std::to_string(services_.companyId ? services_.companyId() : 0);
    // Each generation runs only when "automatiza" is exactly 1 and the company's key does not hold
    // today. Without a company service the key ends in 0.
    for (const Generation& generation : kGenerations) {
        if (settingNumber(utils::LEREGISTRO("tavolen", generation.section, "automatiza", "0")) !=
            1) {
            continue;
        }
        if (settingNumber(utils::LEREGISTRO("tavolen", generation.section, companyKey, "0")) ==
            today) {
            continue;
        }
        if (services_.setChoice) {
            // The unattended choice is set just for the start and put back to 0 right after it.
            services_.setChoice(kUnattended);
        }
        startTask(generation.procedure);
        if (services_.setChoice) {
            services_.setChoice(0);
        }
    }
}

// The poll fires on the tick after kTicksPerPoll, since the test is "greater than"; with 10, that
// is the 11th tick, and the count then restarts at 0. The date status is rewritten on every tick
// so it follows a change of day.
void Frame::timerEvent() {
    if (++ticks_ > kTicksPerPoll) {
        // The close is posted, so the order update of this tick still runs before it is handled.
        if (services_.shutdownRequested && services_.shutdownRequested()) {
            view_.postClose();
        }
        if (services_.orderUpdateEnabled && services_.orderUpdateEnabled()) {
            startTask(kOrderUpdate);
        }
        ticks_ = 0;
    }
    view_.setStatus(kDateSection, dateStatus(platform::calendar::clock().today()));
    applyRights();
}

// Rights are reread on every focus gain. All rights-gated controls are re-enabled and then
// narrowed again, so rights granted elsewhere take effect.
void Frame::focusGained() {
    readRights();
    enableRightsControls();
    applyRights();
    refresh();
}

// Only kRefreshEvent refreshes, but any posted number reapplies the rights.
void Frame::postedEvent(int number) {
    if (number == kRefreshEvent) {
        refresh();
    }
    applyRights();
}

// Setting refreshed_ stops opened from refreshing again. The toolbar and the check mark of each
// present workbar toggle row are kept equal to workbar_.
void Frame::refresh() {
    refreshed_ = true;
    view_.setToolbarVisible(workbar_);
    for (const MenuRow& row : menu_tree::menuRows()) {
        if (row.checkItem && row.action.frame == FrameCommand::ToggleWorkbar && isPresent(row)) {
            view_.setRowChecked(row, workbar_);
        }
    }
}

// Production picks its procedure from the row's option value; a value with no procedure gives
// Nothing. ReleaseNotes refreshes after its command.
Dispatch Frame::dispatch(const MenuRow& row) {
    const menu_tree::Action& action = row.action;
    switch (action.kind) {
        case ActionKind::Procedure:
            if (action.procedure.clearsChoice && services_.setChoice) {
                services_.setChoice(0);
            }
            return startProcedure(action.procedure);
        case ActionKind::Security:
            if (services_.security) {
                services_.security(action.security);
            }
            return Dispatch::Done;
        case ActionKind::Standard:
            view_.standardAction(action.standard);
            return Dispatch::Done;
        case ActionKind::Frame:
            switch (action.frame) {
                case FrameCommand::Production: {
                    const int value = services_.option ? services_.option(row.option) : 0;
                    const auto procedure = menu_tree::productionProcedure(value);
                    return procedure ? startProcedure(*procedure) : Dispatch::Nothing;
                }
                case FrameCommand::SwitchUser:
                    switchUser();
                    return Dispatch::Done;
                case FrameCommand::ToggleWorkbar:
                    toggleWorkbar();
                    return Dispatch::Done;
                case FrameCommand::RightsEditor:
                    if (services_.rightsEditor) {
                        services_.rightsEditor();
                    }
                    return Dispatch::Done;
                case FrameCommand::ReleaseNotes:
                    runCommand(action.frame);
                    refresh();
                    return Dispatch::Done;
                case FrameCommand::None:
                    return Dispatch::Nothing;
                default:
                    runCommand(action.frame);
                    return Dispatch::Done;
            }
        case ActionKind::None:
            break;
    }
    return Dispatch::Nothing;
}

// Without an accounting-company service the company passed is 0.
ProcedureCall Frame::call(const menu_tree::Procedure& procedure) const {
    return procedureCall(procedure,
                         services_.accountingCompany ? services_.accountingCompany() : 0);
}

// A start service, when given, replaces modules::startProcedure entirely.
modules::StartResult Frame::launch(const ProcedureCall& call) {
    return services_.start ? services_.start(call.procedure, call.arguments, call.options)
                           : modules::startProcedure(call.procedure, call.arguments, call.options);
}

// A missing module opens a placeholder window for the user. Refused and NoThread both give Failed
// and show nothing here.
Dispatch Frame::startProcedure(const menu_tree::Procedure& procedure) {
    const ProcedureCall call = this->call(procedure);
    modules::StartResult result = launch(call);
    switch (result.status) {
        case modules::StartStatus::Started:
            return Dispatch::Started;  // dropping result.thread detaches it
        case modules::StartStatus::Returned:
            return Dispatch::Returned;
        case modules::StartStatus::NotInstalled:
            view_.openPlaceholder(call.procedure, result.message, result.detail);
            return Dispatch::NotInstalled;
        case modules::StartStatus::Refused:
        case modules::StartStatus::NoThread:
            break;
    }
    return Dispatch::Failed;
}

// Tasks are not asked for by the user, so a missing one is reported only once per library and name
// for the life of the frame, in the status bar and the log.
Dispatch Frame::startTask(const menu_tree::Procedure& procedure) {
    const ProcedureCall call = this->call(procedure);
    const modules::StartResult result = launch(call);
    switch (result.status) {
        case modules::StartStatus::Started:
            return Dispatch::Started;
        case modules::StartStatus::Returned:
            return Dispatch::Returned;
        case modules::StartStatus::NotInstalled:
            // Nobody asked for it, and the timer would ask again every poll: a window each time
            // would pile up behind the user's work.
            if (missingTasks_.insert(call.procedure.library + "." + call.procedure.name).second) {
                const std::string text = std::string(kMissingTaskPrefix) + result.message;
                view_.setStatus(kMessageSection, text);
                if (services_.log) {
                    services_.log(text);
                }
            }
            return Dispatch::NotInstalled;
        case modules::StartStatus::Refused:
        case modules::StartStatus::NoThread:
            break;
    }
    return Dispatch::Failed;
}

// Rights are reread after the login change. Without the access right the user is told and the
// frame is closed; otherwise the controls are brought in line with the new rights. The login
// status is updated either way.
void Frame::switchUser() {
    if (services_.changeLogin) {
        services_.changeLogin();
    }
    readRights();
    if (!bitSet(rights_, menu_tree::kAccessRight)) {
        if (services_.accessRestricted) {
            services_.accessRestricted();
        }
        view_.postClose();
    } else {
        enableRightsControls();
        applyRights();
    }
    view_.setStatus(kLoginSection, services_.currentLogin ? services_.currentLogin() : "");
}

// The view is refreshed before the new state is saved, so the window shows the toggle even if
// saving does nothing.
void Frame::toggleWorkbar() {
    workbar_ = !workbar_;
    refresh();
    if (services_.writeWorkbar) {
        services_.writeWorkbar(workbar_);
    }
}

}  // namespace frame
