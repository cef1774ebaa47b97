// The security service (security_service.h): settings and sessions, the secrets' stored form,
// the store's statements (bound parameters on tav00's connection) and the service's windows,
// written against platform/ui.h. The store's tables are created by the security module
// (security/store.h, through the import tool or `tavolen user add`), never here.
#include "support/security_service/security_service.h"

#include <libpq-fe.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/calendar.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "security/scramble.h"
#include "support/tav00/tav00.h"

namespace security_service {

namespace {

namespace text = platform::text;
namespace ui = platform::ui;

// ---- State (note 3 and 6 of the header) -------------------------------------------------------

struct Session {
    Operator op;        // the operator logged in, as read at login
    std::string title;  // the login window's title, reused by wx_ChangeLoginEx
};

struct State {
    Settings settings;                   // wx_SetPath, wx_SetDefaultFont
    std::string fieldKey;                // cp1252 key text; "" until first read
    std::map<Handle, Session> sessions;  // open sessions by handle
    Handle nextHandle = 1;               // the handle the next session gets
    Handle current = 0;                  // the latest session added; 0 when none
};

// Guards State. Never held while a statement runs or a window is open.
std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}

State& state() {
    static State instance;
    return instance;
}

// Holds tav00's connection for one call of the service (platform/sql.h note 5): the service's
// statements, and its transaction from BEGIN to COMMIT, run with no other thread's between them.
// Taken by the public store functions only; the *Locked helpers expect it held. It is the
// outermost lock: stateMutex may be taken inside it, never the reverse. A thread that holds the
// connection already (inside its own transaction, say) goes on at once, so tav00's callers and
// the service cannot wait for each other.
class StoreLock {
  public:
    StoreLock() : use_(tav00::connection()) {}

  private:
    platform::sql::Connection::Use use_;
};

// ---- Texts the service shows --------------------------------------------------------------------

constexpr std::string_view kCaption = "Segurança";
constexpr std::string_view kWrongLogin = "Usuário ou senha inválidos.";
constexpr std::string_view kTriesOut =
    "Usuário ou senha inválidos.|O número de tentativas se esgotou.";
constexpr std::string_view kWrongCurrent = "A senha atual não confere.";
constexpr std::string_view kCurrentTriesOut =
    "A senha atual não confere.|O número de tentativas se esgotou.";

struct StandardMessage {
    std::string_view identifier;
    std::string_view text;
};
constexpr StandardMessage kStandardMessages[] = {
    {"AccessRestricted",
     "Acesso restrito.|Você não tem permissão para usar esta opção. Consulte o supervisor do "
     "sistema."},
    {"SupervisorOnly", "Somente um supervisor pode usar esta opção."},
};

// ---- SQL ----------------------------------------------------------------------------------------

using Param = platform::sql::Value;
using Row = platform::sql::Row;

struct Result {
    bool ok = false;
    std::string error;     // the server's primary message when !ok
    std::string sqlstate;  // its SQLSTATE
    std::vector<Row> rows;
};

// tav00's session when it is up; null otherwise.
PGconn* liveConnection() {
    PGconn* conn = tav00::connection().handle();
    return conn != nullptr && PQstatus(conn) == CONNECTION_OK ? conn : nullptr;
}

constexpr std::string_view kNotConnected = "sem conexão com o banco de dados";

Result resultOf(platform::sql::Result&& done) {
    // The primary message only is kept: the server's DETAIL may quote a row's values.
    return Result{done.status.ok, std::move(done.primary), std::move(done.status.sqlstate),
                  std::move(done.rows)};
}

// Runs one statement with its values bound as text parameters (nullopt is NULL) and reads every
// row (platform/sql.h note 14).
Result exec(const std::string& statement, const std::vector<Param>& params = {}) {
    PGconn* conn = liveConnection();
    if (conn == nullptr) {
        return Result{false, std::string(kNotConnected), "", {}};
    }
    return resultOf(platform::sql::runStatement(conn, statement, params));
}

// One unit of work around a change (platform/sql.h note 15): a savepoint when the caller has a
// transaction open already, so that the caller's work is neither committed nor aborted by ours.
// Rolled back unless committed.
class Transaction {
  public:
    Transaction() {
        PGconn* conn = liveConnection();
        if (conn == nullptr) {
            error_ = kNotConnected;
            return;
        }
        work_.emplace(conn, "security_service");
        if (!work_->started()) {
            error_ = resultOf(platform::sql::Result(work_->begun())).error;
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool started() const { return work_ && work_->started(); }
    const std::string& error() const { return error_; }

    // True when the work is committed (released, for a savepoint); else *error says why and
    // the work is undone.
    bool commit(std::string* error) {
        Result done = resultOf(work_->commit());
        if (!done.ok) {
            *error = done.error;
        }
        return done.ok;
    }

  private:
    std::optional<platform::sql::Work> work_;  // the unit; empty without a session
    std::string error_;                        // why it did not start
};

constexpr std::string_view kTableNames[] = {"wdxs21", "wdxs22", "wdxs23", "wdxs24"};

std::string currentPrefix() {
    std::lock_guard<std::mutex> guard(stateMutex());
    return state().settings.prefix;
}

// The table as an SQL name: the schema of the prefix and the table, each quoted.
std::string sqlTable(StoreTable table) {
    std::string schema = currentPrefix();
    if (!schema.empty() && schema.back() == '.') {
        schema.pop_back();
    }
    return platform::sql::qualifiedName(schema, kTableNames[static_cast<std::size_t>(table)]);
}

Outcome databaseFailure(const std::string& error) {
    return Outcome{Problem::Database, error};
}

int toInt(const std::optional<std::string>& value) {
    int number = 0;
    if (value) {
        std::from_chars(value->data(), value->data() + value->size(), number);
    }
    return number;
}

// ---- Values -------------------------------------------------------------------------------------

bool hasControl(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool isCp1252(std::string_view value) {
    return text::cp1252Length(value).has_value();
}

std::string today() {
    return std::to_string(platform::calendar::clock().today());
}

// ---- Operators (StoreLock held) ----------------------------------------------------------------

// The operators' columns every read takes, in Operator's order, and the password last.
constexpr std::string_view kOperatorColumns =
    "ope_number, ope_login, ope_firstname, ope_surname, ope_usergroup, "
    "ope_lastpasswordchangedate";

Operator operatorOf(const Row& row, std::string_view key) {
    Operator op;
    op.number = static_cast<std::int16_t>(toInt(row[0]));
    op.login = row[1] ? decodeSecret(*row[1], key).value_or("") : "";
    op.firstName = text::clip(row[2].value_or(""));
    op.surname = text::clip(row[3].value_or(""));
    op.group = static_cast<std::int16_t>(toInt(row[4]));
    op.lastPasswordChange = toInt(row[5]);
    return op;
}

std::optional<std::vector<Operator>> listOperatorsLocked(Outcome* outcome) {
    Result result = exec("SELECT " + std::string(kOperatorColumns) + " FROM " +
                         sqlTable(StoreTable::Operators) + " ORDER BY ope_number, ope_login");
    if (!result.ok) {
        if (outcome != nullptr) {
            *outcome = databaseFailure(result.error);
        }
        return std::nullopt;
    }
    const std::string key = fieldKey();
    std::vector<Operator> operators;
    operators.reserve(result.rows.size());
    for (const Row& row : result.rows) {
        operators.push_back(operatorOf(row, key));
    }
    if (outcome != nullptr) {
        *outcome = Outcome{};
    }
    return operators;
}

// The operators whose login is `login`, letter case ignored, exact spellings first.
std::vector<const Operator*> matching(const std::vector<Operator>& operators,
                                      std::string_view login) {
    std::vector<const Operator*> found;
    for (const Operator& op : operators) {
        if (!op.login.empty() && text::equalsIgnoreCase(op.login, login)) {
            found.push_back(&op);
        }
    }
    std::stable_partition(found.begin(), found.end(),
                          [login](const Operator* op) { return op->login == login; });
    return found;
}

// True when another operator than `number` has `login` (letter case ignored).
bool loginTaken(const std::vector<Operator>& operators, std::string_view login,
                std::optional<std::int16_t> number) {
    return std::any_of(operators.begin(), operators.end(), [&](const Operator& op) {
        return (!number || op.number != *number) && !op.login.empty() &&
               text::equalsIgnoreCase(op.login, login);
    });
}

Outcome checkFields(const OperatorFields& fields) {
    for (Problem problem : {checkLogin(fields.login), checkName(fields.firstName),
                            checkName(fields.surname), checkGroup(fields.group)}) {
        if (problem != Problem::None) {
            return Outcome{problem, ""};
        }
    }
    return Outcome{};
}

// Locks the operators against every other change until the transaction ends, so that numbers,
// logins and the supervisor count checked under it stay true until the commit.
bool lockOperators(std::string* error) {
    Result locked =
        exec("LOCK TABLE " + sqlTable(StoreTable::Operators) + " IN SHARE ROW EXCLUSIVE MODE");
    if (!locked.ok) {
        *error = locked.error;
    }
    return locked.ok;
}

// ---- Protected names and rights (StoreLock held) -------------------------------------------

// The hash number of protected name `name` of `application`; nullopt when it is not protected.
std::optional<int> protectedNameHash(std::string_view name, int application, Outcome* outcome) {
    Result result =
        exec("SELECT nam_name, nam_hashnumber FROM " + sqlTable(StoreTable::ProtectedNames) +
                 " WHERE nam_appnumber = $1 ORDER BY nam_hashnumber",
             {std::to_string(application)});
    if (!result.ok) {
        *outcome = databaseFailure(result.error);
        return std::nullopt;
    }
    const std::string key = fieldKey();
    std::optional<int> caseless;
    for (const Row& row : result.rows) {
        const std::optional<std::string> plain = row[0] ? decodeSecret(*row[0], key) : std::nullopt;
        if (plain && *plain == name) {
            return toInt(row[1]);
        }
        if (plain && !caseless && text::equalsIgnoreCase(*plain, name)) {
            caseless = toInt(row[1]);
        }
    }
    return caseless;
}

Outcome setRightsLocked(std::int16_t number, std::string_view name, int application,
                        std::int32_t mask) {
    Result locked =
        exec("LOCK TABLE " + sqlTable(StoreTable::ProtectedNames) + " IN SHARE ROW EXCLUSIVE MODE");
    if (!locked.ok) {
        return databaseFailure(locked.error);
    }
    Result exists =
        exec("SELECT 1 FROM " + sqlTable(StoreTable::Operators) + " WHERE ope_number = $1",
             {std::to_string(number)});
    if (!exists.ok) {
        return databaseFailure(exists.error);
    }
    if (exists.rows.empty()) {
        return Outcome{Problem::OperatorMissing, ""};
    }
    Outcome outcome;
    std::optional<int> hash = protectedNameHash(name, application, &outcome);
    if (!outcome.ok()) {
        return outcome;
    }
    if (!hash) {
        const std::optional<std::string> encoded = encodeSecret(name, fieldKey());
        if (!encoded || hasControl(name) || text::clip(name).empty()) {
            return Outcome{Problem::NameCharacters, ""};
        }
        if (text::length(name) > kProtectedNameChars) {
            return Outcome{Problem::NameTooLong, ""};
        }
        Result free = exec(
            "SELECT min(s) FROM generate_series(1, 32767) s WHERE NOT EXISTS "
            "(SELECT 1 FROM " +
                sqlTable(StoreTable::ProtectedNames) +
                " WHERE nam_appnumber = $1 AND nam_hashnumber = s)",
            {std::to_string(application)});
        if (!free.ok) {
            return databaseFailure(free.error);
        }
        if (free.rows.empty() || !free.rows[0][0]) {
            return databaseFailure("no free hash number for a new protected name");
        }
        hash = toInt(free.rows[0][0]);
        Result added = exec("INSERT INTO " + sqlTable(StoreTable::ProtectedNames) +
                                " (nam_appnumber, nam_name, nam_hashnumber) VALUES ($1, $2, $3)",
                            {std::to_string(application), *encoded, std::to_string(*hash)});
        if (!added.ok) {
            return databaseFailure(added.error);
        }
    }
    Result saved =
        exec("INSERT INTO " + sqlTable(StoreTable::AccessRights) +
                 " (acc_application, acc_operator, acc_hashnumber, acc_access, acc_moreaccess, "
                 "acc_evenmoreaccess) VALUES ($1, $2, $3, $4, 0, 0) ON CONFLICT (acc_application, "
                 "acc_operator, acc_hashnumber) DO UPDATE SET acc_access = EXCLUDED.acc_access",
             {std::to_string(application), std::to_string(number), std::to_string(*hash),
              std::to_string(mask)});
    return saved.ok ? Outcome{} : databaseFailure(saved.error);
}

// ---- Sessions -----------------------------------------------------------------------------------

// The workstation's name as the server keeps it in the application name: printable ASCII only.
std::string workstation() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "?";
    }
    std::string out;
    for (const char* c = name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        out += byte >= 0x21 && byte < 0x7F && byte != '/' ? *c : '?';
    }
    return out;
}

constexpr std::string_view kMarkPrefix = "tavolen/";
constexpr std::string_view kUnmarked = "tavolen";  // the connection's own name (platform/sql)
// The server keeps 63 bytes of an application name.
constexpr std::size_t kApplicationNameBytes = 63;

// Shows (or, for nullopt, stops showing) an operator on the connection (note 4). A failure only
// costs the entry in the list of users logged in, so it is not reported.
void markConnection(std::optional<std::int16_t> number) {
    std::string name(kUnmarked);
    if (number) {
        name = std::string(kMarkPrefix) + std::to_string(*number) + "/" + workstation();
        name.resize(std::min(name.size(), kApplicationNameBytes));
    }
    StoreLock lock;
    exec("SELECT set_config('application_name', $1, false)", {name});
}

Handle addSession(const Operator& op, std::string_view title) {
    Handle handle = 0;
    {
        std::lock_guard<std::mutex> guard(stateMutex());
        State& s = state();
        handle = s.nextHandle;
        // After 2^31 - 1 logins in one process numbering starts again (skipping open ones).
        do {
            s.nextHandle =
                s.nextHandle == std::numeric_limits<Handle>::max() ? 1 : s.nextHandle + 1;
        } while (s.sessions.count(s.nextHandle) != 0 && s.nextHandle != handle);
        s.sessions[handle] = Session{op, std::string(title)};
        s.current = handle;
    }
    markConnection(op.number);
    return handle;
}

std::optional<Session> session(Handle handle) {
    std::lock_guard<std::mutex> guard(stateMutex());
    const State& s = state();
    auto found = s.sessions.find(handle == 0 ? s.current : handle);
    if (found == s.sessions.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The session's operator as the store has it now (its group may have changed since the login).
std::optional<Operator> currentOperator(Handle handle, Outcome* outcome) {
    std::optional<Session> open = handle != 0 ? session(handle) : std::nullopt;
    if (!open) {
        return std::nullopt;
    }
    std::optional<std::vector<Operator>> operators = listOperators(outcome);
    if (!operators) {
        return std::nullopt;
    }
    for (const Operator& op : *operators) {
        if (op.number == open->op.number) {
            return op;
        }
    }
    return std::nullopt;
}

// ---- Window helpers -----------------------------------------------------------------------------

ui::WindowLayout layoutOf(std::string title, int width, int height) {
    ui::WindowLayout layout;
    layout.title = std::move(title);
    {
        std::lock_guard<std::mutex> guard(stateMutex());
        layout.font = state().settings.font;
    }
    layout.width = width;
    layout.height = height;
    return layout;
}

ui::Control secretEntry(int id, int x, int y, int width) {
    ui::Control control = ui::entry(id, "", static_cast<int>(kPasswordBytes), x, y, width, 12);
    control.password = true;
    return control;
}

// A window's text with '&' shown as itself in a button caption.
std::string literalCaption(std::string_view caption) {
    std::string out;
    for (char c : caption) {
        out += c;
        if (c == '&') {
            out += '&';
        }
    }
    return out;
}

// Reads an entry and empties it, so a secret stays in the window no longer than one try.
std::string takeSecret(ui::WindowControls& window, int id) {
    std::string secret = window.text(id);
    window.setText(id, "");
    return secret;
}

// Asks whether to save changes before they are lost: Yes, No or Cancel.
ui::Button askToSave(std::string_view what, std::string_view caption) {
    return ui::message("Gravar as alterações " + std::string(what) + "?", caption,
                       ui::Icon::Question, ui::kYes | ui::kNo | ui::kCancel, ui::kYes);
}

// Results of the service's windows besides ui::WindowHandler::kWindowClosed (cancelled).
constexpr int kAccepted = 1;
constexpr int kTriesRanOut = 2;
constexpr int kStoreFailed = 3;

// ---- Login window -------------------------------------------------------------------------------

ui::WindowLayout loginLayout(std::string_view title, std::string_view login) {
    using namespace login_window;
    ui::WindowLayout layout = layoutOf(std::string(title), 160, 82);
    layout.controls = {
        ui::prompt("&Usuário:", 8, 10),
        ui::entry(kLogin, std::string(login), static_cast<int>(kLoginChars), 52, 8, 98, 12),
        ui::prompt("&Senha:", 8, 26),
        secretEntry(kPassword, 52, 24, 98),
        ui::text(kMessage, "", 8, 42, 144, 10),
        ui::button(kEnter, "&Entrar", 52, 60, 46, 14, true),
        ui::button(kCancel, "&Cancelar", 104, 60, 46, 14),
    };
    layout.focus = login.empty() ? kLogin : kPassword;  // a given login: type the password
    return layout;
}

class LoginHandler : public ui::WindowHandler {
  public:
    explicit LoginHandler(bool refusedBefore) : refusedBefore_(refusedBefore) {}

    void opened(ui::OpenWindow& window) override {
        if (refusedBefore_) {
            window.setText(login_window::kMessage, std::string(kWrongLogin));
        }
    }

    void buttonPressed(ui::OpenWindow& window, int id) override {
        using namespace login_window;
        if (id == kCancel) {
            window.close(kWindowClosed);
            return;
        }
        if (id != kEnter) {
            return;
        }
        const std::string login = text::clip(window.text(kLogin));
        std::string password = takeSecret(window, kPassword);
        if (login.empty()) {
            wipe(password);
            window.setText(kMessage, "Informe o usuário.");
            return;
        }
        Outcome outcome;
        std::optional<Operator> op = authenticate(login, password, &outcome);
        wipe(password);
        if (!outcome.ok()) {
            failure_ = outcome;
            window.close(kStoreFailed);
        } else if (op) {
            accepted_ = std::move(op);
            window.close(kAccepted);
        } else if (++tries_ >= kLoginAttempts) {
            window.close(kTriesRanOut);
        } else {
            window.setText(kMessage, std::string(kWrongLogin) + " Tentativa " +
                                         std::to_string(tries_ + 1) + " de " +
                                         std::to_string(kLoginAttempts) + ".");
        }
    }

    const std::optional<Operator>& accepted() const { return accepted_; }
    const Outcome& failure() const { return failure_; }

  private:
    bool refusedBefore_;                // the login given with the call was refused
    int tries_ = 0;                     // wrong logins or passwords so far
    std::optional<Operator> accepted_;  // the operator logged in
    Outcome failure_;                   // why the store could not be read
};

void showStoreFailure(const Outcome& outcome) {
    ui::message("Não foi possível consultar os usuários do sistema.|" + problemText(outcome),
                kCaption, ui::Icon::Error, ui::kOk);
}

// A login given with the call, else the login window. nullopt: cancelled, refused or failed
// (the messages are shown here).
std::optional<Operator> logIn(std::string_view title, std::string_view login,
                              std::string_view password) {
    const std::string given = text::clip(login);
    if (!given.empty()) {
        Outcome outcome;
        std::optional<Operator> op = authenticate(given, password, &outcome);
        if (!outcome.ok()) {
            showStoreFailure(outcome);
            return std::nullopt;
        }
        if (op) {
            return op;
        }
    }
    LoginHandler handler(!given.empty() && !password.empty());
    const int result = ui::current().run(loginLayout(title, given), handler);
    switch (result) {
        case kAccepted:
            return handler.accepted();
        case kTriesRanOut:
            ui::message(kTriesOut, kCaption, ui::Icon::Warning, ui::kOk);
            return std::nullopt;
        case kStoreFailed:
            showStoreFailure(handler.failure());
            return std::nullopt;
        default:  // cancelled, closed, or no window system
            return std::nullopt;
    }
}

// ---- Password window ----------------------------------------------------------------------------

ui::WindowLayout passwordLayout(std::string title, bool askCurrent) {
    using namespace password_window;
    const int top = askCurrent ? 16 : 0;
    ui::WindowLayout layout = layoutOf(std::move(title), 190, 82 + top);
    if (askCurrent) {
        layout.controls.push_back(ui::prompt("Senha &atual:", 8, 10));
        layout.controls.push_back(secretEntry(kCurrent, 72, 8, 110));
    }
    layout.controls.push_back(ui::prompt("&Nova senha:", 8, 10 + top));
    layout.controls.push_back(secretEntry(kNew, 72, 8 + top, 110));
    layout.controls.push_back(ui::prompt("&Confirmação:", 8, 26 + top));
    layout.controls.push_back(secretEntry(kConfirm, 72, 24 + top, 110));
    layout.controls.push_back(ui::text(kMessage, "", 8, 42 + top, 174, 10));
    layout.controls.push_back(ui::button(kSave, "&Gravar", 82, 60 + top, 46, 14, true));
    layout.controls.push_back(ui::button(kCancel, "&Cancelar", 134, 60 + top, 46, 14));
    return layout;
}

// Asks a new password twice (and, for `current`, the operator's own first, with
// kLoginAttempts tries) and hands it to `store`, whose refusal is shown in the window.
class PasswordHandler : public ui::WindowHandler {
  public:
    using Store = std::function<Outcome(std::string_view password)>;

    PasswordHandler(std::optional<std::string> currentLogin, Store store)
        : currentLogin_(std::move(currentLogin)), store_(std::move(store)) {}

    void buttonPressed(ui::OpenWindow& window, int id) override {
        using namespace password_window;
        if (id == kCancel) {
            window.close(kWindowClosed);
            return;
        }
        if (id != kSave) {
            return;
        }
        std::string current = currentLogin_ ? takeSecret(window, kCurrent) : std::string();
        std::string fresh = takeSecret(window, kNew);
        std::string again = takeSecret(window, kConfirm);
        handleSave(window, current, fresh, again);
        wipe(current);
        wipe(fresh);
        wipe(again);
    }

    const Outcome& failure() const { return failure_; }

  private:
    void handleSave(ui::OpenWindow& window, const std::string& current, const std::string& fresh,
                    const std::string& again) {
        using namespace password_window;
        if (currentLogin_) {
            Outcome outcome;
            std::optional<Operator> op = authenticate(*currentLogin_, current, &outcome);
            if (!outcome.ok()) {
                failure_ = outcome;
                window.close(kStoreFailed);
                return;
            }
            if (!op) {
                if (++tries_ >= kLoginAttempts) {
                    window.close(kTriesRanOut);
                } else {
                    window.setText(kMessage, std::string(kWrongCurrent));
                }
                return;
            }
        }
        if (fresh != again) {
            window.setText(kMessage, "A confirmação não confere com a nova senha.");
            return;
        }
        const Outcome stored = store_(fresh);
        if (!stored.ok()) {
            window.setText(kMessage, problemText(stored));
            return;
        }
        window.close(kAccepted);
    }

    std::optional<std::string> currentLogin_;  // whose current password is asked; nullopt: none
    Store store_;                              // saves the new password
    int tries_ = 0;                            // wrong current passwords so far
    Outcome failure_;                          // why the store could not be read
};

// ---- Rights editor ------------------------------------------------------------------------------

std::vector<std::string> bitNamesOf(std::string_view names) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() < rights_window::kBits) {
        const std::size_t bar = names.find('|', start);
        out.emplace_back(names.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }
    out.resize(rights_window::kBits);
    return out;
}

// The bits that have a name: only they get a check box; the others have no use for the caller.
std::int32_t namedBits(const std::vector<std::string>& names) {
    std::uint32_t mask = 0;
    for (int bit = 0; bit < rights_window::kBits; ++bit) {
        if (!names[static_cast<std::size_t>(bit)].empty()) {
            mask |= std::uint32_t{1} << bit;
        }
    }
    return static_cast<std::int32_t>(mask);
}

ui::WindowLayout rightsLayout(std::string_view procedureName,
                              const std::vector<std::string>& names) {
    using namespace rights_window;
    ui::WindowLayout layout =
        layoutOf("Direitos de Acesso - " + std::string(procedureName), 330, 258);
    layout.controls = {
        ui::text(0, "Operador:", 6, 7),
        ui::text(kOperator, "", 44, 7, 180, 10),
        ui::button(kPrevious, "<< &Anterior", 228, 4, 46, 14),
        ui::button(kNext, "&Próximo >>", 278, 4, 46, 14),
    };
    int shown = 0;  // boxes placed so far, down the first column, then the second
    for (int bit = 0; bit < kBits; ++bit) {
        const std::string& name = names[static_cast<std::size_t>(bit)];
        if (name.empty()) {
            continue;
        }
        const int column = shown / 16;
        const int row = shown % 16;
        ++shown;
        // A name is shown literally: an "&" in it is no mnemonic.
        layout.controls.push_back(ui::check(kFirstBit + bit, literalCaption(name), 6 + column * 162,
                                            24 + row * 13, 156, 12));
    }
    layout.controls.push_back(ui::button(kAll, "&Todos", 6, 238, 46, 14));
    layout.controls.push_back(ui::button(kNone, "&Nenhum", 56, 238, 46, 14));
    layout.controls.push_back(ui::text(kMessage, "", 106, 241, 118, 10));
    layout.controls.push_back(ui::button(kSave, "&Gravar", 228, 238, 46, 14, true));
    layout.controls.push_back(ui::button(kClose, "&Fechar", 278, 238, 46, 14));
    return layout;
}

class RightsEditor : public ui::WindowHandler {
  public:
    RightsEditor(std::vector<Operator> operators, std::string procedureName, int application,
                 std::int32_t named)
        : operators_(std::move(operators)),
          procedureName_(std::move(procedureName)),
          application_(application),
          named_(named) {}

    void opened(ui::OpenWindow& window) override { load(window, 0); }

    void buttonPressed(ui::OpenWindow& window, int id) override {
        using namespace rights_window;
        if (id >= kFirstBit && id < kFirstBit + kBits) {
            // The box has its new state already; the mask follows what the user sees.
            const std::int32_t mask = bitMask(id - kFirstBit);
            edited_ = window.isChecked(id) ? edited_ | mask : edited_ & ~mask;
            window.setText(kMessage, "");
        } else if (id == kAll || id == kNone) {
            // Bits without a box keep what is stored: nobody can see them change.
            edited_ = id == kAll ? edited_ | named_ : edited_ & ~named_;
            show(window);
        } else if (id == kSave) {
            save(window);
        } else if (id == kPrevious || id == kNext) {
            const std::size_t count = operators_.size();
            const std::size_t next =
                id == kNext ? (index_ + 1) % count : (index_ + count - 1) % count;
            if (mayLeave(window)) {
                load(window, next);
            }
        } else if (id == kClose) {
            closeRequested(window);
        }
    }

    void closeRequested(ui::OpenWindow& window) override {
        if (mayLeave(window)) {
            window.close(saved_ ? kAccepted : kWindowClosed);
        }
    }

    bool saved() const { return saved_; }

  private:
    static std::int32_t bitMask(int bit) {
        return static_cast<std::int32_t>(std::uint32_t{1} << bit);
    }

    void load(ui::OpenWindow& window, std::size_t index) {
        index_ = index;
        Outcome outcome;
        const std::optional<std::int32_t> mask =
            rightsOf(operators_[index_].number, procedureName_, application_, &outcome);
        loaded_ = edited_ = mask.value_or(0);
        show(window);
        window.setText(rights_window::kMessage, mask ? "" : problemText(outcome));
    }

    void show(ui::OpenWindow& window) {
        using namespace rights_window;
        const Operator& op = operators_[index_];
        std::string who = op.login + " - " + op.firstName + (op.surname.empty() ? "" : " ") +
                          op.surname + " (" + std::to_string(index_ + 1) + " de " +
                          std::to_string(operators_.size()) + ")";
        window.setText(kOperator, who);
        for (int bit = 0; bit < kBits; ++bit) {
            if ((named_ & bitMask(bit)) != 0) {
                window.setChecked(kFirstBit + bit, (edited_ & bitMask(bit)) != 0);
            }
        }
        window.setText(kMessage, "");
    }

    bool save(ui::OpenWindow& window) {
        const Outcome outcome =
            setRights(operators_[index_].number, procedureName_, application_, edited_);
        if (!outcome.ok()) {
            window.setText(rights_window::kMessage, problemText(outcome));
            return false;
        }
        loaded_ = edited_;
        saved_ = true;
        window.setText(rights_window::kMessage, "Direitos gravados.");
        return true;
    }

    // True when the window may leave the operator shown: nothing changed, or the user chose to
    // save (and it was saved) or to drop the changes.
    bool mayLeave(ui::OpenWindow& window) {
        if (edited_ == loaded_) {
            return true;
        }
        switch (askToSave("dos direitos de " + operators_[index_].login, "Direitos de Acesso")) {
            case ui::kYes:
                return save(window);
            case ui::kNo:
                return true;
            default:
                return false;
        }
    }

    std::vector<Operator> operators_;  // every operator, by number
    std::string procedureName_;        // the protected name edited
    int application_;                  // its application number
    std::int32_t named_;               // the bits that have a name and a check box
    std::size_t index_ = 0;            // the operator shown
    std::int32_t loaded_ = 0;          // its mask as stored
    std::int32_t edited_ = 0;          // its mask as the toggles show it
    bool saved_ = false;               // some mask was saved
};

// ---- User maintenance ---------------------------------------------------------------------------

ui::WindowLayout usersLayout() {
    using namespace users_window;
    ui::WindowLayout layout = layoutOf("Manutenção de Usuários", 250, 150);
    const int nameChars = static_cast<int>(kNameChars);
    layout.controls = {
        ui::text(kPosition, "", 8, 6, 234, 10),
        ui::prompt("&Login:", 8, 22),
        ui::entry(kLogin, "", static_cast<int>(kLoginChars), 62, 20, 70, 12),
        ui::prompt("&Nome:", 8, 38),
        ui::entry(kFirstName, "", nameChars, 62, 36, 110, 12),
        ui::prompt("&Sobrenome:", 8, 54),
        ui::entry(kSurname, "", nameChars, 62, 52, 110, 12),
        ui::prompt("&Grupo:", 8, 70),
        ui::entry(kGroup, "", 5, 62, 68, 30, 12),
        ui::text(0, "(1 = supervisor)", 98, 70),
        ui::text(kPasswordDate, "", 8, 86, 234, 10),
        ui::text(kMessage, "", 8, 100, 234, 10),
        ui::button(kPrevious, "<< &Anterior", 8, 114, 56, 14),
        ui::button(kNext, "&Próximo >>", 68, 114, 56, 14),
        ui::button(kNew, "N&ovo", 128, 114, 56, 14),
        ui::button(kPassword, "S&enha...", 188, 114, 56, 14),
        ui::button(kSave, "&Gravar", 68, 132, 56, 14, true),
        ui::button(kRemove, "E&xcluir", 128, 132, 56, 14),
        ui::button(kClose, "&Fechar", 188, 132, 56, 14),
    };
    return layout;
}

std::optional<std::int16_t> parseGroup(std::string_view value) {
    const std::string clipped = text::clip(value);
    int group = -1;
    const char* end = clipped.data() + clipped.size();
    auto [at, error] = std::from_chars(clipped.data(), end, group);
    if (clipped.empty() || error != std::errc() || at != end ||
        checkGroup(group) != Problem::None) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(group);
}

class UsersWindow : public ui::WindowHandler {
  public:
    explicit UsersWindow(std::int16_t self) : self_(self) {}

    void opened(ui::OpenWindow& window) override { reload(window, self_); }

    void buttonPressed(ui::OpenWindow& window, int id) override {
        using namespace users_window;
        switch (id) {
            case kPrevious:
            case kNext:
                if (!operators_.empty() && mayLeave(window)) {
                    const std::size_t count = operators_.size();
                    const std::size_t next = adding_       ? index_
                                             : id == kNext ? (index_ + 1) % count
                                                           : (index_ + count - 1) % count;
                    adding_ = false;
                    show(window, next);
                }
                break;
            case kNew:
                if (mayLeave(window)) {
                    startAdding(window);
                }
                break;
            case kSave:
                save(window);
                break;
            case kRemove:
                remove(window);
                break;
            case kPassword:
                changePassword(window);
                break;
            case kClose:
                closeRequested(window);
                break;
            default:
                break;
        }
    }

    void closeRequested(ui::OpenWindow& window) override {
        if (mayLeave(window)) {
            window.close(kWindowClosed);
        }
    }

  private:
    // Reads the operators again and shows operator `number` (the first when it is gone).
    void reload(ui::OpenWindow& window, std::int16_t number) {
        Outcome outcome;
        std::optional<std::vector<Operator>> operators = listOperators(&outcome);
        if (!operators) {
            window.setText(users_window::kMessage, problemText(outcome));
            return;
        }
        operators_ = std::move(*operators);
        adding_ = false;
        std::size_t index = 0;
        for (std::size_t i = 0; i < operators_.size(); ++i) {
            if (operators_[i].number == number) {
                index = i;
            }
        }
        show(window, index);
    }

    void show(ui::OpenWindow& window, std::size_t index) {
        using namespace users_window;
        index_ = index;
        const bool any = !operators_.empty();
        const Operator shown = any ? operators_[index_] : Operator{};
        window.setText(kPosition, any ? "Operador " + std::to_string(index_ + 1) + " de " +
                                            std::to_string(operators_.size()) + " (nº " +
                                            std::to_string(shown.number) + ")"
                                      : "Nenhum operador");
        fill(window, shown);
        window.setText(kPasswordDate,
                       shown.lastPasswordChange > 0
                           ? "Última troca de senha: " +
                                 platform::calendar::formatDmy(shown.lastPasswordChange)
                           : "Senha nunca trocada.");
        window.setText(kMessage, "");
        enableFor(window, any);
    }

    void fill(ui::OpenWindow& window, const Operator& op) {
        using namespace users_window;
        window.setText(kLogin, op.login);
        window.setText(kFirstName, op.firstName);
        window.setText(kSurname, op.surname);
        window.setText(kGroup, std::to_string(op.group));
    }

    void enableFor(ui::OpenWindow& window, bool existing) {
        using namespace users_window;
        window.setEnabled(kRemove, existing);
        window.setEnabled(kPassword, existing);
    }

    void startAdding(ui::OpenWindow& window) {
        using namespace users_window;
        adding_ = true;
        window.setText(kPosition, "Novo operador");
        fill(window, Operator{});
        window.setText(kPasswordDate, "");
        window.setText(kMessage, "Preencha os dados e grave; a senha é pedida em seguida.");
        enableFor(window, false);
    }

    // The fields as the entries hold them; nullopt (and the reason shown) for a bad group.
    std::optional<OperatorFields> typed(ui::OpenWindow& window) {
        using namespace users_window;
        OperatorFields fields;
        fields.login = text::clip(window.text(kLogin));
        fields.firstName = text::clip(window.text(kFirstName));
        fields.surname = text::clip(window.text(kSurname));
        const std::optional<std::int16_t> group = parseGroup(window.text(kGroup));
        if (!group) {
            window.setText(kMessage, problemText(Outcome{Problem::GroupInvalid, ""}));
            return std::nullopt;
        }
        fields.group = *group;
        return fields;
    }

    bool changed(ui::OpenWindow& window) {
        using namespace users_window;
        const Operator shown = adding_ || operators_.empty() ? Operator{} : operators_[index_];
        return text::clip(window.text(kLogin)) != shown.login ||
               text::clip(window.text(kFirstName)) != shown.firstName ||
               text::clip(window.text(kSurname)) != shown.surname ||
               text::clip(window.text(kGroup)) != std::to_string(shown.group);
    }

    bool mayLeave(ui::OpenWindow& window) {
        if (!changed(window)) {
            return true;
        }
        switch (askToSave("do operador", "Manutenção de Usuários")) {
            case ui::kYes:
                return save(window);
            case ui::kNo:
                return true;
            default:
                return false;
        }
    }

    bool save(ui::OpenWindow& window) {
        using namespace users_window;
        std::optional<OperatorFields> fields = typed(window);
        if (!fields) {
            return false;
        }
        if (const Outcome checked = checkFields(*fields); !checked.ok()) {
            window.setText(kMessage, problemText(checked));
            return false;
        }
        if (adding_) {
            return add(window, *fields);
        }
        if (operators_.empty()) {
            return false;
        }
        const std::int16_t number = operators_[index_].number;
        const Outcome outcome = updateOperator(number, *fields);
        if (!outcome.ok()) {
            window.setText(kMessage, problemText(outcome));
            return false;
        }
        reload(window, number);
        window.setText(kMessage, "Operador gravado.");
        return true;
    }

    bool add(ui::OpenWindow& window, const OperatorFields& fields) {
        using namespace users_window;
        Outcome outcome;
        if (findOperator(fields.login, &outcome)) {
            window.setText(kMessage, problemText(Outcome{Problem::LoginTaken, ""}));
            return false;
        }
        if (!outcome.ok()) {
            window.setText(kMessage, problemText(outcome));
            return false;
        }
        std::int16_t number = 0;
        PasswordHandler password(std::nullopt, [&](std::string_view secret) {
            return addOperator(fields, secret, &number);
        });
        if (ui::current().run(passwordLayout("Senha de " + fields.login, false), password) !=
            kAccepted) {
            window.setText(kMessage, "Operador não incluído.");
            return false;
        }
        reload(window, number);
        window.setText(kMessage, "Operador incluído.");
        return true;
    }

    void remove(ui::OpenWindow& window) {
        using namespace users_window;
        if (adding_ || operators_.empty()) {
            return;
        }
        const Operator op = operators_[index_];
        if (op.number == self_) {
            window.setText(kMessage, "Você não pode excluir o seu próprio usuário.");
            return;
        }
        if (ui::message("Excluir o operador " + op.login + "?", "Manutenção de Usuários",
                        ui::Icon::Question, ui::kYes | ui::kNo, ui::kNo) != ui::kYes) {
            return;
        }
        const Outcome outcome = removeOperator(op.number);
        if (!outcome.ok()) {
            window.setText(kMessage, problemText(outcome));
            return;
        }
        reload(window, op.number);
        window.setText(kMessage, "Operador excluído.");
    }

    void changePassword(ui::OpenWindow& window) {
        using namespace users_window;
        if (adding_ || operators_.empty()) {
            return;
        }
        const Operator op = operators_[index_];
        PasswordHandler password(
            std::nullopt, [&](std::string_view secret) { return setPassword(op.number, secret); });
        if (ui::current().run(passwordLayout("Senha de " + op.login, false), password) ==
            kAccepted) {
            reload(window, op.number);
            window.setText(kMessage, "Senha alterada.");
        }
    }

    std::int16_t self_;                // the supervisor's own operator number
    std::vector<Operator> operators_;  // every operator, by number
    std::size_t index_ = 0;            // the operator shown
    bool adding_ = false;              // the entries hold a new operator
};

// The supervisor behind a session; nullopt after the "SupervisorOnly" (or store) message.
std::optional<Operator> supervisor(Handle handle) {
    Outcome outcome;
    std::optional<Operator> op = currentOperator(handle, &outcome);
    if (!outcome.ok()) {
        showStoreFailure(outcome);
        return std::nullopt;
    }
    if (!op || !op->isSupervisor()) {
        wx_WardexMessage("SupervisorOnly");
        return std::nullopt;
    }
    return op;
}

}  // namespace

// ---- Set-up -------------------------------------------------------------------------------------

void wx_SetPath(std::string_view prefix, std::string_view languageFile,
                std::string_view languageFolder, int option1, int option2, int option3) {
    std::string schema = text::foldCase(text::clip(prefix));
    while (!schema.empty() && schema.front() == ' ') {
        schema.erase(schema.begin());
    }
    if (schema.empty()) {
        schema = std::string(kDefaultPrefix);
    } else if (schema.back() != '.') {
        schema += '.';
    }
    std::lock_guard<std::mutex> guard(stateMutex());
    Settings& s = state().settings;
    s.prefix = std::move(schema);
    s.languageFile = text::clip(languageFile);
    s.languageFolder = text::clip(languageFolder);
    s.options = {option1, option2, option3};
}

bool wx_SetDefaultFont(std::string_view face, int size, std::int32_t colour, int style) {
    if (text::length(face) > 20 || size < 0 || size > 127) {
        return false;
    }
    std::lock_guard<std::mutex> guard(stateMutex());
    Settings& s = state().settings;
    s.font = ui::Font{text::clip(face), size};
    s.fontColour = colour;
    s.fontStyle = style;
    return true;
}

Settings settings() {
    std::lock_guard<std::mutex> guard(stateMutex());
    return state().settings;
}

std::string tableName(StoreTable table) {
    return currentPrefix() + std::string(kTableNames[static_cast<std::size_t>(table)]);
}

// ---- Secrets ------------------------------------------------------------------------------------

std::string fieldKey() {
    std::lock_guard<std::mutex> guard(stateMutex());
    std::string& key = state().fieldKey;
    if (key.empty()) {
        const std::string configured =
            text::clip(platform::profile::read("win.ini", "Wardex", "FieldKey", ""));
        key = configured.empty() ? std::string(security::defaultFieldKey())
                                 : text::toCp1252(configured).value_or(configured);
    }
    return key;
}

std::optional<std::string> encodeSecret(std::string_view plain, std::string_view key) {
    std::optional<std::string> bytes = text::toCp1252(plain);
    if (!bytes) {
        return std::nullopt;
    }
    // The import's form: the transfer file carries the scramble, the import ciphers it.
    std::string scrambled = security::wx_ScrambleText(*bytes);
    std::string encoded = security::wx_CryptField(scrambled, key);
    wipe(*bytes);
    wipe(scrambled);
    return text::fromCp1252(std::string_view(encoded).substr(0, security::kEncodedChars));
}

std::optional<std::string> decodeSecret(std::string_view stored, std::string_view key) {
    std::optional<std::string> bytes = text::toCp1252(stored);
    if (!bytes || bytes->empty() ||
        static_cast<unsigned char>(bytes->front()) != security::kEncodedMarker) {
        return std::nullopt;
    }
    std::string decoded = security::wx_CryptField(*bytes, key);
    std::string plain =
        security::wx_ScrambleText(std::string_view(decoded).substr(0, security::kFieldPlainBytes));
    std::string out = text::clip(text::fromCp1252(plain));
    wipe(decoded);
    wipe(plain);
    return out;
}

void wipe(std::string& secret) {
    if (!secret.empty()) {
        explicit_bzero(secret.data(), secret.size());
    }
    secret.clear();
}

// ---- Checks -------------------------------------------------------------------------------------

Problem checkLogin(std::string_view login) {
    if (text::clip(login).empty()) {
        return Problem::LoginEmpty;
    }
    if (!isCp1252(login) || hasControl(login) || login.front() == ' ' || login.back() == ' ') {
        return Problem::LoginCharacters;
    }
    if (text::length(login) > kLoginChars) {
        return Problem::LoginTooLong;
    }
    return Problem::None;
}

Problem checkName(std::string_view name) {
    if (!isCp1252(name) || hasControl(name)) {
        return Problem::NameCharacters;
    }
    if (text::length(name) > kNameChars) {
        return Problem::NameTooLong;
    }
    return Problem::None;
}

Problem checkGroup(int group) {
    return group < 0 || group > 32767 ? Problem::GroupInvalid : Problem::None;
}

Problem checkNewPassword(std::string_view password) {
    if (password.empty()) {
        return Problem::PasswordEmpty;
    }
    const std::optional<std::size_t> bytes = text::cp1252Length(password);
    if (!bytes || hasControl(password) || password.back() == ' ') {
        return Problem::PasswordCharacters;
    }
    if (*bytes > kPasswordBytes) {
        return Problem::PasswordTooLong;
    }
    return Problem::None;
}

std::string problemText(const Outcome& outcome) {
    switch (outcome.problem) {
        case Problem::None:
            return "";
        case Problem::LoginEmpty:
            return "Informe o login.";
        case Problem::LoginTooLong:
            return "O login tem no máximo " + std::to_string(kLoginChars) + " caracteres.";
        case Problem::LoginCharacters:
            return "O login tem um caractere inválido ou espaço no início ou no fim.";
        case Problem::LoginTaken:
            return "Já existe um operador com este login.";
        case Problem::NameTooLong:
            return "Nome e sobrenome têm no máximo " + std::to_string(kNameChars) + " caracteres.";
        case Problem::NameCharacters:
            return "O nome tem um caractere inválido.";
        case Problem::GroupInvalid:
            return "O grupo é um número de 0 a 32767.";
        case Problem::PasswordEmpty:
            return "A senha não pode ficar em branco.";
        case Problem::PasswordTooLong:
            return "A senha tem no máximo " + std::to_string(kPasswordBytes) + " caracteres.";
        case Problem::PasswordCharacters:
            return "A senha tem um caractere inválido ou termina em espaço.";
        case Problem::OperatorMissing:
            return "O operador não existe mais.";
        case Problem::NoOperatorNumber:
            return "Não há número livre para um novo operador.";
        case Problem::LastSupervisor:
            return "O sistema precisa de ao menos um supervisor (grupo 1).";
        case Problem::Database:
            return "Erro no banco de dados: " + outcome.detail;
    }
    return "";
}

// ---- Store --------------------------------------------------------------------------------------

std::optional<std::vector<Operator>> listOperators(Outcome* outcome) {
    StoreLock lock;
    return listOperatorsLocked(outcome);
}

std::optional<Operator> findOperator(std::string_view login, Outcome* outcome) {
    std::optional<std::vector<Operator>> operators = listOperators(outcome);
    if (!operators) {
        return std::nullopt;
    }
    const std::vector<const Operator*> found = matching(*operators, text::clip(login));
    return found.empty() ? std::nullopt : std::optional<Operator>(*found.front());
}

std::optional<Operator> authenticate(std::string_view login, std::string_view password,
                                     Outcome* outcome) {
    if (outcome != nullptr) {
        *outcome = Outcome{};
    }
    StoreLock lock;
    Result result = exec("SELECT " + std::string(kOperatorColumns) + ", ope_password FROM " +
                         sqlTable(StoreTable::Operators) + " ORDER BY ope_number, ope_login");
    if (!result.ok) {
        if (outcome != nullptr) {
            *outcome = databaseFailure(result.error);
        }
        return std::nullopt;
    }
    const std::string key = fieldKey();
    std::vector<Operator> operators;
    std::vector<const std::optional<std::string>*> passwords;
    for (const Row& row : result.rows) {
        operators.push_back(operatorOf(row, key));
        passwords.push_back(&row[6]);
    }
    std::optional<Operator> accepted;
    for (const Operator* candidate : matching(operators, text::clip(login))) {
        const std::optional<std::string>& stored =
            *passwords[static_cast<std::size_t>(candidate - operators.data())];
        std::optional<std::string> plain = stored ? decodeSecret(*stored, key) : std::nullopt;
        const bool match = plain && *plain == password;
        if (plain) {
            wipe(*plain);
        }
        if (match) {
            accepted = *candidate;
            break;
        }
    }
    for (Row& row : result.rows) {
        if (row[6]) {
            wipe(*row[6]);
        }
    }
    return accepted;
}

// Inside `transaction`: locks the operators (lockOperators) and reads them all. nullopt, with
// *outcome saying why, when the transaction did not start or either step failed.
std::optional<std::vector<Operator>> lockAndListOperators(const Transaction& transaction,
                                                          Outcome* outcome) {
    std::string error;
    if (!transaction.started()) {
        *outcome = databaseFailure(transaction.error());
        return std::nullopt;
    }
    if (!lockOperators(&error)) {
        *outcome = databaseFailure(error);
        return std::nullopt;
    }
    return listOperatorsLocked(outcome);
}

// True when an operator other than `number` is a supervisor.
bool othersSupervise(const std::vector<Operator>& operators, std::int16_t number) {
    return std::any_of(operators.begin(), operators.end(), [number](const Operator& op) {
        return op.number != number && op.isSupervisor();
    });
}

Outcome addOperator(const OperatorFields& fields, std::string_view password, std::int16_t* number,
                    const std::vector<Right>& rights) {
    if (Outcome checked = checkFields(fields); !checked.ok()) {
        return checked;
    }
    if (Problem problem = checkNewPassword(password); problem != Problem::None) {
        return Outcome{problem, ""};
    }
    const std::string key = fieldKey();
    const std::optional<std::string> login = encodeSecret(fields.login, key);
    std::optional<std::string> secret = encodeSecret(password, key);
    if (!login || !secret) {
        return Outcome{Problem::LoginCharacters, ""};
    }

    StoreLock lock;
    Transaction transaction;
    Outcome outcome;
    std::optional<std::vector<Operator>> operators = lockAndListOperators(transaction, &outcome);
    if (!operators) {
        return outcome;
    }
    std::string error;
    if (loginTaken(*operators, fields.login, std::nullopt)) {
        return Outcome{Problem::LoginTaken, ""};
    }
    const std::string ope = sqlTable(StoreTable::Operators);
    Result next = exec(
        "SELECT CASE WHEN coalesce(max(ope_number), 0) < 32767 "
        "THEN greatest(coalesce(max(ope_number), 0), 0) + 1 "
        "ELSE (SELECT min(s) FROM generate_series(1, 32767) s WHERE NOT EXISTS "
        "(SELECT 1 FROM " +
        ope + " WHERE ope_number = s)) END FROM " + ope);
    if (!next.ok) {
        return databaseFailure(next.error);
    }
    if (next.rows.empty() || !next.rows[0][0]) {
        return Outcome{Problem::NoOperatorNumber, ""};
    }
    const std::string assigned = *next.rows[0][0];
    Result added = exec("INSERT INTO " + ope +
                            " (ope_login, ope_firstname, ope_surname, ope_password, ope_number, "
                            "ope_usergroup, ope_lastpasswordchangedate, ope_hook1, ope_hook2) "
                            "VALUES ($1, $2, $3, $4, $5, $6, $7, 0, '')",
                        {*login, fields.firstName, fields.surname, *secret, assigned,
                         std::to_string(fields.group), today()});
    wipe(*secret);
    if (!added.ok) {
        return databaseFailure(added.error);
    }
    const auto newNumber = static_cast<std::int16_t>(toInt(assigned));
    for (const Right& right : rights) {
        if (Outcome given = setRightsLocked(newNumber, right.name, right.application, right.mask);
            !given.ok()) {
            return given;
        }
    }
    if (!transaction.commit(&error)) {
        return databaseFailure(error);
    }
    if (number != nullptr) {
        *number = newNumber;
    }
    return Outcome{};
}

Outcome updateOperator(std::int16_t number, const OperatorFields& fields) {
    if (Outcome checked = checkFields(fields); !checked.ok()) {
        return checked;
    }
    const std::optional<std::string> login = encodeSecret(fields.login, fieldKey());
    if (!login) {
        return Outcome{Problem::LoginCharacters, ""};
    }
    StoreLock lock;
    Transaction transaction;
    Outcome outcome;
    std::optional<std::vector<Operator>> operators = lockAndListOperators(transaction, &outcome);
    if (!operators) {
        return outcome;
    }
    std::string error;
    auto target = std::find_if(operators->begin(), operators->end(),
                               [number](const Operator& op) { return op.number == number; });
    if (target == operators->end()) {
        return Outcome{Problem::OperatorMissing, ""};
    }
    if (loginTaken(*operators, fields.login, number)) {
        return Outcome{Problem::LoginTaken, ""};
    }
    if (target->isSupervisor() && fields.group != kSupervisorGroup &&
        !othersSupervise(*operators, number)) {
        return Outcome{Problem::LastSupervisor, ""};
    }
    Result changed = exec("UPDATE " + sqlTable(StoreTable::Operators) +
                              " SET ope_login = $1, ope_firstname = $2, ope_surname = $3, "
                              "ope_usergroup = $4 WHERE ope_number = $5",
                          {*login, fields.firstName, fields.surname, std::to_string(fields.group),
                           std::to_string(number)});
    if (!changed.ok) {
        return databaseFailure(changed.error);
    }
    if (!transaction.commit(&error)) {
        return databaseFailure(error);
    }
    return Outcome{};
}

Outcome removeOperator(std::int16_t number) {
    StoreLock lock;
    Transaction transaction;
    Outcome outcome;
    std::optional<std::vector<Operator>> operators = lockAndListOperators(transaction, &outcome);
    if (!operators) {
        return outcome;
    }
    std::string error;
    auto target = std::find_if(operators->begin(), operators->end(),
                               [number](const Operator& op) { return op.number == number; });
    if (target == operators->end()) {
        return Outcome{Problem::OperatorMissing, ""};
    }
    if (target->isSupervisor() && !othersSupervise(*operators, number)) {
        return Outcome{Problem::LastSupervisor, ""};
    }
    for (const std::string& statement :
         {"DELETE FROM " + sqlTable(StoreTable::AccessRights) + " WHERE acc_operator = $1",
          "DELETE FROM " + sqlTable(StoreTable::Operators) + " WHERE ope_number = $1"}) {
        Result removed = exec(statement, {std::to_string(number)});
        if (!removed.ok) {
            return databaseFailure(removed.error);
        }
    }
    if (!transaction.commit(&error)) {
        return databaseFailure(error);
    }
    return Outcome{};
}

Outcome setPassword(std::int16_t number, std::string_view password) {
    if (Problem problem = checkNewPassword(password); problem != Problem::None) {
        return Outcome{problem, ""};
    }
    std::optional<std::string> secret = encodeSecret(password, fieldKey());
    if (!secret) {
        return Outcome{Problem::PasswordCharacters, ""};
    }
    StoreLock lock;
    Result changed = exec("UPDATE " + sqlTable(StoreTable::Operators) +
                              " SET ope_password = $1, ope_lastpasswordchangedate = $2 "
                              "WHERE ope_number = $3 RETURNING ope_number",
                          {*secret, today(), std::to_string(number)});
    wipe(*secret);
    if (!changed.ok) {
        return databaseFailure(changed.error);
    }
    return changed.rows.empty() ? Outcome{Problem::OperatorMissing, ""} : Outcome{};
}

std::optional<std::int32_t> rightsOf(std::int16_t number, std::string_view name, int application,
                                     Outcome* outcome) {
    Outcome local;
    Outcome& result = outcome != nullptr ? *outcome : local;
    result = Outcome{};
    StoreLock lock;
    const std::optional<int> hash = protectedNameHash(name, application, &result);
    if (!result.ok()) {
        return std::nullopt;
    }
    if (!hash) {
        return 0;
    }
    Result rights =
        exec("SELECT acc_access FROM " + sqlTable(StoreTable::AccessRights) +
                 " WHERE acc_application = $1 AND acc_operator = $2 AND "
                 "acc_hashnumber = $3",
             {std::to_string(application), std::to_string(number), std::to_string(*hash)});
    if (!rights.ok) {
        result = databaseFailure(rights.error);
        return std::nullopt;
    }
    return rights.rows.empty() ? 0 : static_cast<std::int32_t>(toInt(rights.rows[0][0]));
}

Outcome setRights(std::int16_t number, std::string_view name, int application, std::int32_t mask) {
    StoreLock lock;
    Transaction transaction;
    std::string error;
    if (!transaction.started()) {
        return databaseFailure(transaction.error());
    }
    if (Outcome outcome = setRightsLocked(number, name, application, mask); !outcome.ok()) {
        return outcome;
    }
    if (!transaction.commit(&error)) {
        return databaseFailure(error);
    }
    return Outcome{};
}

// ---- The service's calls ------------------------------------------------------------------------

Handle wx_LoginText(std::string_view title, std::string_view login, std::string_view password,
                    std::int32_t options) {
    (void)options;
    std::optional<Operator> op = logIn(title, login, password);
    return op ? addSession(*op, title) : 0;
}

std::string wx_CurrentLogin(Handle handle) {
    std::optional<Session> open = session(handle);
    return open ? open->op.login : std::string();
}

std::optional<Operator> sessionOperator(Handle handle) {
    std::optional<Session> open = session(handle);
    return open ? std::optional<Operator>(open->op) : std::nullopt;
}

std::int32_t wx_Allowed(Handle handle, std::string_view procedureName, int application) {
    if (handle == 0) {
        return 0;
    }
    std::optional<Session> open = session(handle);
    if (!open) {
        return 0;
    }
    return rightsOf(open->op.number, procedureName, application).value_or(0);
}

bool wx_SetAccess(Handle handle, std::string_view procedureName, std::string_view bitNames,
                  int application) {
    if (!supervisor(handle)) {
        return false;
    }
    Outcome outcome;
    std::optional<std::vector<Operator>> operators = listOperators(&outcome);
    if (!operators) {
        showStoreFailure(outcome);
        return false;
    }
    if (operators->empty()) {
        return false;  // removed meanwhile; the supervisor itself is gone
    }
    const std::vector<std::string> names = bitNamesOf(bitNames);
    RightsEditor editor(std::move(*operators), std::string(procedureName), application,
                        namedBits(names));
    ui::current().run(rightsLayout(procedureName, names), editor);
    return editor.saved();
}

void wx_operatorbrowse(Handle handle) {
    const std::optional<Operator> self = supervisor(handle);
    if (!self) {
        return;
    }
    UsersWindow window(self->number);
    ui::current().run(usersLayout(), window);
}

bool wx_changepassword(Handle handle) {
    Outcome outcome;
    const std::optional<Operator> self = currentOperator(handle, &outcome);
    if (!outcome.ok()) {
        showStoreFailure(outcome);
        return false;
    }
    if (!self) {
        wx_WardexMessage("AccessRestricted");
        return false;
    }
    PasswordHandler password(
        self->login, [&](std::string_view secret) { return setPassword(self->number, secret); });
    switch (ui::current().run(passwordLayout("Trocar Senha - " + self->login, true), password)) {
        case kAccepted:
            ui::message("Senha alterada.", kCaption, ui::Icon::Information, ui::kOk);
            return true;
        case kTriesRanOut:
            ui::message(kCurrentTriesOut, kCaption, ui::Icon::Warning, ui::kOk);
            return false;
        case kStoreFailed:
            showStoreFailure(password.failure());
            return false;
        default:
            return false;
    }
}

std::string wx_CurrentlyLoggedIn(int option1, int option2) {
    (void)option1;
    (void)option2;
    Outcome outcome;
    std::vector<std::string> lines;
    {
        StoreLock lock;
        Result sessions = exec(
            "SELECT application_name FROM pg_stat_activity WHERE datname = current_database() "
            "AND starts_with(application_name, $1)",
            {std::string(kMarkPrefix)});
        std::optional<std::vector<Operator>> operators =
            sessions.ok ? listOperatorsLocked(&outcome) : std::nullopt;
        if (!sessions.ok) {
            outcome = databaseFailure(sessions.error);
        }
        if (operators) {
            for (const Row& row : sessions.rows) {
                const std::string name = row[0].value_or("");
                const std::string rest = name.substr(kMarkPrefix.size());
                const std::size_t slash = rest.find('/');
                const int number = toInt(rest.substr(0, slash));
                const std::string where =
                    slash == std::string::npos ? std::string("?") : rest.substr(slash + 1);
                auto op = std::find_if(operators->begin(), operators->end(),
                                       [number](const Operator& o) { return o.number == number; });
                const std::string who = op != operators->end() && !op->login.empty()
                                            ? op->login
                                            : "nº " + std::to_string(number);
                lines.push_back(who + " - " + where);
            }
        }
    }
    if (!outcome.ok()) {
        showStoreFailure(outcome);
        return "";
    }
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return text::compareIgnoreCase(a, b) < 0;
    });
    std::string list;
    for (const std::string& line : lines) {
        list += (list.empty() ? "" : "|") + line;
    }
    ui::message(list.empty() ? "Nenhum usuário no sistema." : list, "Usuários no Sistema",
                ui::Icon::Information, ui::kOk);
    return list;
}

bool wx_ChangeLoginEx(Handle handle, int option1, int option2, int option3, int option4,
                      std::string_view login, std::string_view password) {
    (void)option1;
    (void)option2;
    (void)option3;
    (void)option4;
    std::optional<Session> open = session(handle);
    if (handle == 0 || !open) {
        return false;
    }
    std::optional<Operator> op = logIn(open->title, login, password);
    if (!op) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(stateMutex());
        auto found = state().sessions.find(handle);
        if (found == state().sessions.end()) {
            return false;  // logged out meanwhile
        }
        found->second.op = *op;
    }
    markConnection(op->number);
    return true;
}

void wx_Logout(Handle handle) {
    std::optional<std::int16_t> still;
    {
        std::lock_guard<std::mutex> guard(stateMutex());
        State& s = state();
        if (s.sessions.erase(handle) == 0) {
            return;
        }
        if (s.current == handle) {
            s.current = s.sessions.empty() ? 0 : s.sessions.rbegin()->first;
        }
        if (s.current != 0) {
            still = s.sessions[s.current].op.number;
        }
    }
    markConnection(still);
}

ui::Button wx_WardexMessage(std::string_view identifier) {
    std::string message(identifier);
    for (const StandardMessage& standard : kStandardMessages) {
        if (standard.identifier == identifier) {
            message = std::string(standard.text);
        }
    }
    return ui::message(message, kCaption, ui::Icon::Warning, ui::kOk);
}

void resetForTests() {
    std::lock_guard<std::mutex> guard(stateMutex());
    state() = State{};
}

}  // namespace security_service
