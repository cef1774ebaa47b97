// The start-up sequence of MENUPRINCIPAL: login, session registration, access check, the
// parameter record, the frame window shown and its menu trimmed, company ids, the version update
// (with the frame behind its windows), globals, and the set-up the frame's event loop runs with,
// then the exit routine. It reaches the outside only through Environment, so tests run it with
// recorders; realEnvironment() binds the shared library, the security service and the other
// stand-ins. The frame's logic is main/frame/frame.h; its Qt window is started by entry.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/frame/frame.h"

namespace startup {

// The four texts MENUPRINCIPAL is called with.
struct Parameters {
    std::string login;       // given to the login; may be empty
    std::string password;    // given to the login; never logged or shown
    std::string hostWindow;  // handle of a host window to hide; unused on this platform
    std::string company;     // company id as decimal digits
};

// The numeric value of a decimal text: blanks around it and a sign allowed; 0 for an empty
// text, a text that is not wholly a number ("12a") or one that does not fit 32 bits.
std::int32_t numericValue(std::string_view text);

// Each session value is cut to the 15 characters of its column.
inline constexpr std::size_t kSessionColumnChars = 15;
inline constexpr std::string_view kCreateSessionTable =
    "CREATE TEMP TABLE secao (nome_cpd CHAR(15), nome_usuario CHAR(15));";

// The statement that registers the session: workstation and login as quoted literals (a quote
// in them is doubled, so a login with a quote is registered), each cut to kSessionColumnChars
// characters (UTF-8 aware) before quoting.
std::string sessionInsert(std::string_view workstation, std::string_view login);

// The workbar flag from the stored "barratrabalho" text: a byte (the text's numeric value cut
// to its low 8 bits, 0 for a text that is not a number), and the toolbar shows only when it is
// 1 ("0", "2" or "x" hide it).
bool workbarVisible(std::string_view stored);

// The login window's title.
inline constexpr std::string_view kLoginTitle = "Tavolen Plus | Menu";
inline constexpr std::int32_t kLoginOptions = 33056;

// What the frame window is opened with once start-up has done its steps.
struct FrameSetup {
    std::string title;  // frame::title of the version step and company
    std::int32_t versionStep = 0;
    std::uint32_t rights = 0;  // the rights mask read at start-up
    bool sisconIntegrated = false;
    bool workbar = true;  // the workbar flag from the per-machine settings
    std::string login;    // status section 2
    // The parameter record's automatic order update flag (atualiza_pedidos = 1), as read at
    // start-up; the workstation's own setting is read at each poll.
    bool orderUpdate = false;
};

// The statement that reads the parameter record's automatic order update flag.
inline constexpr std::string_view kOrderUpdateQuery =
    "SELECT atualiza_pedidos FROM tavolen.tavolenp ORDER BY id_tavolenp LIMIT 1;";

// The outside as the start-up sees it. Every member must be set (realEnvironment() sets them
// all); tests set them with recorders.
struct Environment {
    std::function<void()> configure;  // upgrade path, security path and font, app name
    // Logs in (wx_LoginText with kLoginTitle and kLoginOptions); the session handle, 0 refused.
    std::function<std::int32_t(std::string_view login, std::string_view password)> login;
    // GRAVALOG("LOG","","",event), the entry naming the session's operator.
    std::function<void(std::string_view event)> log;
    std::function<std::string(std::string_view statement)> query;  // QUERYSQL
    std::function<std::string()> workstation;                      // NOMECPD
    std::function<std::string()> currentLogin;                     // wx_CurrentLogin
    std::function<std::uint32_t(std::int32_t handle)> rights;      // wx_Allowed(handle, "Menu")
    std::function<void()> accessRestricted;  // wx_WardexMessage("AccessRestricted")
    // Makes sure the parameter record exists (created with `companyId` when the table has no
    // row); false with the reason in *error when it could not be appended.
    std::function<bool(std::int32_t companyId, std::string* error)> ensureParameters;
    std::function<void(std::string_view text)> stop;  // the stop message for a failed append
    // Shows the frame window (its event loop does not run yet) and trims its menu by the system
    // options and the last-orders setting. From here on the exit routine saves its position.
    std::function<void()> openFrame;
    std::function<void()> updateVersion;        // the database version update
    std::function<std::int32_t()> versionStep;  // the stored version step
    std::function<bool()> workbar;              // "barratrabalho" of tavolen.INI, default 1
    std::function<void(std::string_view psistema)> setPsistema;
    // Gives the open frame window `setup` (title, SISCON menu, position, rights, timer, status)
    // and runs its event loop until it closes.
    std::function<void(const FrameSetup& setup)> runFrame;
    // The exit routine: reminder, logout entry and window position as the flags say.
    std::function<void(bool loggedIn, bool windowOpened)> exit;
};

// The whole sequence. Returns 1 when a user was logged in, 0 when the login was refused or
// cancelled (then nothing is logged or written). GlobalResponse is 2 on return. The password
// is wiped as soon as the login has used it. The frame is open (openFrame) before the company
// is read and the version update runs, so the conversion's wait windows have it behind them.
int run(Parameters parameters, Environment& environment);

// The environment of the real application: tav00's connection and globals, the security
// service, utils, the upgrade kit, printer and the version update. runFrame and exit are left
// empty for the caller (entry.cpp) to set.
Environment realEnvironment();

// The frame's services in the real application: CFGSISTEMA, the security service with the login
// handle AppNumQueue, the module loader, the workbar flag in "tavolen.INI", the backup command,
// database maintenance and the external converter, the electronic-invoice program and the
// release notes started without a shell, the shutdown request and poll (main/exit_routine.h), and
// the order update enabled by `setup->orderUpdate` and "Atualizar" of [Faturamento] in
// "tavolen.ini", both read at each poll (the window exists before start-up has read the
// parameter record, so `setup` is filled in later; it must not be null).
frame::Services frameServices(std::shared_ptr<const FrameSetup> setup);

// The electronic-invoice program's arguments: "javaw" "-jar" "-Xss512k" <folder>/ktvNFe.jar,
// the company id, "tavolen" and the rights mask for "BRW NF", as separate words.
std::vector<std::string> nfeCommand(const std::string& folder, std::int32_t company,
                                    std::int32_t rights);

// The exit routine of the real application (exit_routine::run): the backup reminder with the
// backup tool when no shutdown is under way, the window position through `savePosition` (may be
// empty) when the window was opened, and, when the user was logged in, the logout entry and the
// session's end. GlobalResponse is set by run().
void exitRoutine(bool loggedIn, bool windowOpened, const std::function<void()>& savePosition);

}  // namespace startup
