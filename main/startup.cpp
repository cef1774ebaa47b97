// The start-up sequence of MENUPRINCIPAL and the real environment it runs against. It must not
// open a window itself: the frame window is Environment::openFrame and runFrame (entry.cpp).
// Frame logic is main/frame; the exit routine's content belongs with the logout and
// window-position code.
#include "main/startup.h"

#include <cstdint>
#include <filesystem>

#include "main/exit_routine.h"
#include "main/frame/frame.h"
#include "main/version_update.h"
#include "platform/calendar.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/sql.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/backup/backup.h"
#include "support/printer/printer.h"
#include "support/security_service/security_service.h"
#include "support/tav00/tav00.h"
#include "support/upgrade_kit/upgrade_kit.h"
#include "support/utils/utils.h"

namespace startup {

// Parses the text as a whole number and narrows it to 32 bits; anything that is not a number or
// lies outside the int32 range reads as 0. For example, "42" gives 42, while "abc" and
// "3000000000" both give 0.
std::int32_t numericValue(std::string_view text) {
    const auto value = platform::text::wholeNumber(text);
    return value && *value >= INT32_MIN && *value <= INT32_MAX ? static_cast<std::int32_t>(*value)
                                                               : 0;
}

// Both values are cut to kSessionColumnChars and quoted by TXTSQL, so a long workstation or login
// name is shortened to fit the column. The statement ends in "; " so that it can run on its own or
// be chained after another statement.
std::string sessionInsert(std::string_view workstation, std::string_view login) {
    return "INSERT INTO secao (nome_cpd,nome_usuario) VALUES (" +
           platform::sql::TXTSQL(platform::text::cut(workstation, kSessionColumnChars)) + "," +
           platform::sql::TXTSQL(platform::text::cut(login, kSessionColumnChars)) + "); ";
}

// The parsed value is narrowed to one byte before it is compared, so only numbers whose low byte
// is 1 count as visible. "1" and "257" give true, while "0", "" and non-numbers read as 0 and give
// false.
bool workbarVisible(std::string_view stored) {
    return static_cast<std::uint8_t>(numericValue(stored)) == 1;
}

namespace {

// The company id is appended as text with no closing semicolon; run reads both id_empmatriz and
// id_empctb through this statement.
constexpr std::string_view kCompanyQuery = "SELECT id_matriz FROM gestao.empresa WHERE id_empresa=";

// GRAVALOG("LOG", "", "", event) naming the operator of the session now (a change of user
// included).
void logEvent(std::string_view event) {
    tav00::setLogOperator(security_service::wx_CurrentLogin(tav00::AppNumQueue));
    tav00::GRAVALOG("LOG", "", "", event);
}

// The exit hook is optional. Whether it is set or not, GlobalResponse ends as kRequestCancelled on
// every way out of start-up.
void leave(const Environment& environment, bool loggedIn, bool windowOpened) {
    if (environment.exit) {
        environment.exit(loggedIn, windowOpened);
    }
    tav00::GlobalResponse = tav00::kRequestCancelled;
}

}  // namespace

// Returns 0 only when the login fails (handle 0). It returns 1 both after a refused access and
// after the frame has run and closed. A company text that is not a number sets id_empresa to 0.
int run(Parameters parameters, Environment& environment) {
    tav00::glo::id_empresa = numericValue(parameters.company);
    environment.configure();

    // GlobalRequest is saved before the login and restored only when the login succeeds; on
    // failure it stays as the login left it.
    const std::int32_t savedRequest = tav00::GlobalRequest;
    const std::int32_t handle = environment.login(parameters.login, parameters.password);
    // The password is wiped right after the login, so it does not stay in the parameters.
    security_service::wipe(parameters.password);
    tav00::AppNumQueue = handle;
    if (handle == 0) {
        leave(environment, false, false);
        return 0;
    }
    tav00::GlobalRequest = savedRequest;
    environment.log("Login Tavolen");

    environment.query(kCreateSessionTable);
    environment.query(sessionInsert(environment.workstation(), environment.currentLogin()));
    tav00::GlobalRequest = 0;
    tav00::GlobalResponse = 0;

    const std::uint32_t rights = environment.rights(handle);
    // Bit 0 is menu_tree::kAccessRight. Without it the user sees the restriction message, and the
    // exit routine runs with a session but no window, before returning 1.
    if ((rights & 1u) == 0) {
        environment.accessRestricted();
        leave(environment, true, false);
        return 1;
    }

    std::string error;
    // This runs only when tavolen.tavolenp has no row and the insert fails. If the user answers No
    // to stop's question, start-up goes on and still opens the frame.
    if (!environment.ensureParameters(tav00::glo::id_empresa, &error)) {
        environment.stop(error + " APPEND(TAVOLENP)");
    }
    environment.openFrame();
    const std::string company = std::to_string(tav00::glo::id_empresa);
    // Each answer passes through numericValue, so an empty or non-numeric result sets the global
    // to 0.
    tav00::glo::id_empmatriz =
        numericValue(environment.query(std::string(kCompanyQuery) + company));
    tav00::glo::id_empctb = numericValue(environment.query(std::string(kCompanyQuery) + company));
    // The SISCON flag is taken from the head-office row, not from the company row. Only an answer
    // of exactly "S" counts as integrated.
    const bool siscon =
        environment.query("SELECT integrado_siscon FROM gestao.empresa WHERE id_empresa=" +
                          std::to_string(tav00::glo::id_empmatriz) + ";") == "S";
    // The version update runs before versionStep is read, so the title and the version texts show
    // the step after the update. With step 57, versao becomes "2009.57", cut to at most 10
    // characters.
    environment.updateVersion();

    FrameSetup setup;
    setup.versionStep = environment.versionStep();
    const std::string step = std::to_string(setup.versionStep);
    tav00::glo::sistema = "TAVOLEN";
    tav00::glo::versao = platform::text::cut("2009." + step, 10);
    setup.title = frame::title(
        setup.versionStep, tav00::glo::id_empresa,
        environment.query("SELECT nome FROM gestao.empresa WHERE id_empresa=" + company + ";"));
    environment.setPsistema("Tavolen 2009." + step);
    setup.workbar = environment.workbar();
    setup.rights = rights;
    setup.sisconIntegrated = siscon;
    setup.login = environment.currentLogin();

    // This flag is only half of the condition: orderUpdateEnabled also requires the
    // Faturamento/Atualizar setting in the ini file to read 1.
    setup.orderUpdate = environment.query(kOrderUpdateQuery) == "1";
    // runFrame returns only when the frame closes; the exit routine then runs with both a session
    // and a window.
    environment.runFrame(setup);
    leave(environment, true, true);
    return 1;
}

// Fills the hooks that talk to the security service, the database, the printer module and the
// profile file. openFrame, runFrame and exit are not set here.
Environment realEnvironment() {
    namespace sec = security_service;
    Environment e;
    e.configure = [] {
        upgrade_kit::wx_SetUPGPath("../dados");
        sec::wx_SetPath("wardex.", "", "", 0, 1, 1);
        tav00::AppNameDesc = "Tavolen Plus";
        sec::wx_SetDefaultFont("Ms Sans Serif", 8, 0, 400);
    };
    e.login = [](std::string_view login, std::string_view password) {
        return sec::wx_LoginText(kLoginTitle, login, password, kLoginOptions);
    };
    e.log = [](std::string_view event) { logEvent(event); };
    e.query = [](std::string_view statement) { return tav00::QUERYSQL(statement); };
    e.workstation = [] { return utils::NOMECPD(); };
    e.currentLogin = [] { return sec::wx_CurrentLogin(tav00::AppNumQueue); };
    e.rights = [](std::int32_t handle) {
        return static_cast<std::uint32_t>(
            sec::wx_Allowed(handle, std::string(menu_tree::kRightsProcedure), 0));
    };
    e.accessRestricted = [] { sec::wx_WardexMessage("AccessRestricted"); };
    e.ensureParameters = [](std::int32_t companyId, std::string* error) {
        // Any count other than "0" means a parameters row exists. Otherwise one row is inserted
        // with versao_bd 0, and on failure the file error text is handed back through error.
        if (tav00::QUERYSQL("SELECT count(*) FROM tavolen.tavolenp;") != "0") {
            return true;
        }
        if (tav00::passThrough("INSERT INTO tavolen.tavolenp (versao_bd, id_empresa) VALUES (0, " +
                               std::to_string(companyId) + ");")) {
            return true;
        }
        *error = tav00::fileErrorMessage();
        return false;
    };
    // Answering Yes halts the process with code 1. Answering No returns, and start-up continues.
    e.stop = [](std::string_view text) {
        const std::string question = std::string(text) + "||Encerrar o programa?";
        if (platform::ui::message(question, "Erro", platform::ui::Icon::Error,
                                  platform::ui::kYes | platform::ui::kNo) == platform::ui::kYes) {
            platform::process::halt(1);
        }
    };
    e.updateVersion = [] { version_update::updateVersion(); };
    e.versionStep = [] { return static_cast<std::int32_t>(version_update::storedVersion()); };
    // When the key is missing the default "1" is used, so the toolbar shows.
    e.workbar = [] {
        return workbarVisible(
            platform::profile::read("tavolen.INI", "Tavolen", "barratrabalho", "1"));
    };
    e.setPsistema = [](std::string_view value) { printer::setPsistema(value); };
    return e;
}

std::vector<std::string> nfeCommand(const std::string& folder, std::int32_t company,
                                    std::int32_t rights) {
    return {"javaw",
            "-jar",
            "-Xss512k",
            folder + "/ktvNFe.jar",
            std::to_string(company),
            "tavolen",
            std::to_string(rights)};
}

// The setup is shared so that the orderUpdateEnabled closure keeps it alive for as long as the
// services exist.
frame::Services frameServices(std::shared_ptr<const FrameSetup> setup) {
    namespace sec = security_service;
    using menu_tree::FrameCommand;
    frame::Services s;
    s.option = [](long code) { return tav00::CFGSISTEMA(code); };
    // Rights are read again through the current handle on each call, so they follow a change of
    // login.
    s.readRights = [] {
        return static_cast<std::uint32_t>(
            sec::wx_Allowed(tav00::AppNumQueue, std::string(menu_tree::kRightsProcedure), 0));
    };
    s.currentLogin = [] { return sec::wx_CurrentLogin(tav00::AppNumQueue); };
    s.changeLogin = [] { return sec::wx_ChangeLoginEx(tav00::AppNumQueue); };
    s.accessRestricted = [] { sec::wx_WardexMessage("AccessRestricted"); };
    s.rightsEditor = [] {
        sec::wx_SetAccess(tav00::AppNumQueue, menu_tree::kRightsProcedure, menu_tree::kRightsNames);
    };
    s.security = [](menu_tree::SecurityCall call) {
        switch (call) {
            case menu_tree::SecurityCall::OperatorBrowse:
                sec::wx_operatorbrowse(tav00::AppNumQueue);
                break;
            case menu_tree::SecurityCall::ChangePassword:
                sec::wx_changepassword(tav00::AppNumQueue);
                break;
            case menu_tree::SecurityCall::CurrentlyLoggedIn:
                sec::wx_CurrentlyLoggedIn(0, 0);
                break;
            case menu_tree::SecurityCall::None:
                break;
        }
    };
    // The return value is what backupCommand or requestShutdown report; every other command
    // returns false.
    s.command = [](FrameCommand command) {
        switch (command) {
            case FrameCommand::Backup:
                return exit_routine::backupCommand(tav00::glo::id_empresa,
                                                   &backup::COPIADESEGURANCA);
            case FrameCommand::ShutdownAll:
                // A marker that cannot be written leaves the frame open, without a message.
                return exit_routine::requestShutdown();
            case FrameCommand::DatabaseMaintenance:
                version_update::maintainDatabase();
                break;
            case FrameCommand::ConvertDatabase:
                version_update::runExternalConversion();
                break;
            case FrameCommand::NfeServices: {
                // The rights mask for "BRW NF" is passed to the program as decimal text.
                const std::int32_t rights = sec::wx_Allowed(tav00::AppNumQueue, "BRW NF", 0);
                std::error_code error;
                // If the working folder cannot be read, the error overload yields an empty path,
                // and the jar is then looked up as "/ktvNFe.jar".
                const std::string folder = std::filesystem::current_path(error).string();
                platform::process::run(nfeCommand(folder, tav00::glo::id_empresa, rights),
                                       platform::process::Wait::No);
                break;
            }
            case FrameCommand::ReleaseNotes:
                platform::process::run(std::vector<std::string>{"xdg-open", "tav2007.rtf"},
                                       platform::process::Wait::No);
                break;
            // SwitchUser, Production, ToggleWorkbar, RightsEditor and None do nothing here.
            default:
                break;
        }
        return false;
    };
    s.writeWorkbar = [](bool visible) {
        platform::profile::write("tavolen.INI", "Tavolen", "barratrabalho", visible ? "1" : "0");
    };
    // The atomic globals are read when the closure is called, not when it is built.
    s.accountingCompany = [] { return tav00::glo::id_empctb.load(); };
    s.setChoice = [](std::int32_t choice) { tav00::GEscolha = choice; };
    s.companyId = [] { return tav00::glo::id_empresa.load(); };
    s.shutdownRequested = [] { return exit_routine::shutdownUnderWay(); };
    s.log = [](std::string_view text) { logEvent(text); };
    // The ini file is read on every call, so a change to Atualizar takes effect without a restart,
    // but only if the start-up query also returned "1".
    s.orderUpdateEnabled = [setup] {
        return setup->orderUpdate && numericValue(platform::profile::read(
                                         "tavolen.ini", "Faturamento", "Atualizar", "0")) == 1;
    };
    return s;
}

void exitRoutine(bool loggedIn, bool windowOpened, const std::function<void()>& savePosition) {
    exit_routine::ExitServices services;
    services.backup = &backup::COPIADESEGURANCA;
    services.savePosition = savePosition;
    // The logout is logged before wx_Logout, while the handle still names the operator for
    // logEvent.
    services.logout = [] {
        logEvent("Logout Tavolen");
        security_service::wx_Logout(tav00::AppNumQueue);
    };
    exit_routine::run(loggedIn, windowOpened, tav00::glo::id_empresa, services);
}

}  // namespace startup
