// The security service (security_service.h): its settings, the secrets' stored form, the checks
// of single values, the sessions and the wx_ entry points, which route to the store
// (security_service_store.cpp, every statement) and the windows (security_service_windows.cpp,
// every dialog and message). The state the three share is in security_service_internal.h. The
// store's tables are created by the security module (security/store.h), never here.
#include "support/security_service/security_service.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/profile.h"
#include "platform/text.h"
#include "common/scramble.h"
#include "support/security_service/security_service_internal.h"

namespace security_service {

using namespace internal;

namespace {

namespace text = platform::text;
namespace ui = platform::ui;

// Opens a session of `op` as the current one and shows it on the connection; its new handle.
Handle addSession(const Operator& op, std::string_view title) {
    // The handle is taken and the next one advanced under the lock, so two logins at once get
    // different handles. markConnection runs after the lock is released.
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
        // The new session becomes the current one, which handle 0 refers to in session().
        s.sessions[handle] = Session{op, std::string(title)};
        s.current = handle;
    }
    markConnection(op.number);
    return handle;
}

}  // namespace

namespace internal {

// Function-local statics are built on first use, and that first use is thread-safe. Every access
// to state() must hold this mutex.
std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}

State& state() {
    static State instance;
    return instance;
}

// Copies the prefix under the lock so callers can use it without holding the mutex.
std::string currentPrefix() {
    std::lock_guard<std::mutex> guard(stateMutex());
    return state().settings.prefix;
}

// ---- Values and sessions ------------------------------------------------------------------------

bool hasControl(std::string_view value) {
    // Only bytes below 0x20 and 0x7F count. UTF-8 multibyte sequences use bytes of 0x80 and above,
    // so accented letters pass.
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool isCp1252(std::string_view value) {
    return text::cp1252Length(value).has_value();
}

// Handle 0 means the current session. The returned Session is a copy, usable after the lock is
// released.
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
    // Unlike session(), handle 0 gives no operator here.
    std::optional<Session> open = handle != 0 ? session(handle) : std::nullopt;
    if (!open) {
        return std::nullopt;
    }
    // Re-reads the operators from the store, so a changed group or name since the login is what
    // callers see. An operator removed meanwhile gives nullopt.
    std::optional<std::vector<Operator>> operators = listOperators(outcome);
    if (!operators) {
        return std::nullopt;
    }
    for (const Operator& op : *operators) {
        // Operators are matched by number, not by login.
        if (op.number == open->op.number) {
            return op;
        }
    }
    return std::nullopt;
}

}  // namespace internal

// ---- Set-up -------------------------------------------------------------------------------------

void wx_SetPath(std::string_view prefix, std::string_view languageFile,
                std::string_view languageFolder, int option1, int option2, int option3) {
    // Leading blanks are removed after folding. An empty prefix falls back to kDefaultPrefix, and
    // any other prefix gets a trailing '.' unless it already has one, so tableName can append the
    // table name directly.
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
    // The three options are stored as given, without checks.
    s.options = {option1, option2, option3};
}

bool wx_SetDefaultFont(std::string_view face, int size, std::int32_t colour, int style) {
    // A face longer than 20 characters or a size outside 0 to 127 is rejected and leaves the
    // settings unchanged.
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
    // The table enum indexes kTableNames, and the name is joined to the prefix current at the time
    // of the call.
    return currentPrefix() + std::string(kTableNames[static_cast<std::size_t>(table)]);
}

// ---- Secrets ------------------------------------------------------------------------------------

std::string fieldKey() {
    // The key is read once and cached in the state until resetForTests. It comes from FieldKey in
    // section Wardex of win.ini, falls back to security::defaultFieldKey(), and uses the
    // configured text as is when it cannot be converted to cp1252.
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
    // Text with a character outside cp1252 cannot be encoded and gives nullopt.
    std::optional<std::string> bytes = text::toCp1252(plain);
    if (!bytes) {
        return std::nullopt;
    }
    // The import's form: the transfer file carries the scramble, the import ciphers it.
    std::string scrambled = security::wx_ScrambleText(*bytes);
    std::string encoded = security::wx_CryptField(scrambled, key);
    // The intermediate byte copies are cleared before returning.
    wipe(*bytes);
    wipe(scrambled);
    // Only the first kEncodedChars of the cipher output are kept, converted back to UTF-8 for
    // storage.
    return text::fromCp1252(std::string_view(encoded).substr(0, security::kEncodedChars));
}

std::optional<std::string> decodeSecret(std::string_view stored, std::string_view key) {
    std::optional<std::string> bytes = text::toCp1252(stored);
    // Empty text, text not convertible to cp1252, or text without kEncodedMarker as its first byte
    // is not a stored secret, and gives nullopt.
    if (!bytes || bytes->empty() ||
        static_cast<unsigned char>(bytes->front()) != security::kEncodedMarker) {
        return std::nullopt;
    }
    // Reverses encodeSecret: ciphers with the same key first, then applies wx_ScrambleText to the
    // first kFieldPlainBytes.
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
        // explicit_bzero is not removed by the optimiser as a dead store, so the bytes are really
        // overwritten before clear().
        explicit_bzero(secret.data(), secret.size());
    }
    secret.clear();
}

// ---- Checks -------------------------------------------------------------------------------------

Problem checkLogin(std::string_view login) {
    // Testing emptiness first means a login of blanks only reports LoginEmpty, not
    // LoginCharacters.
    if (text::clip(login).empty()) {
        return Problem::LoginEmpty;
    }
    if (!isCp1252(login) || hasControl(login) || login.front() == ' ' || login.back() == ' ') {
        return Problem::LoginCharacters;
    }
    // The length is counted in characters, while checkNewPassword counts cp1252 bytes.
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
    // A trailing blank is refused but a leading one is accepted.
    if (!bytes || hasControl(password) || password.back() == ' ') {
        return Problem::PasswordCharacters;
    }
    if (*bytes > kPasswordBytes) {
        return Problem::PasswordTooLong;
    }
    return Problem::None;
}

Outcome checkFields(const OperatorFields& fields) {
    // All four checks are evaluated to build the list, and the first problem in the order login,
    // first name, surname, group is returned with an empty detail.
    for (Problem problem : {checkLogin(fields.login), checkName(fields.firstName),
                            checkName(fields.surname), checkGroup(fields.group)}) {
        if (problem != Problem::None) {
            return Outcome{problem, ""};
        }
    }
    return Outcome{};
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
            // Only this case uses the detail text.
            return "Erro no banco de dados: " + outcome.detail;
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

// ---- The service's calls ------------------------------------------------------------------------

Handle wx_LoginText(std::string_view title, std::string_view login, std::string_view password,
                    std::int32_t options) {
    (void)options;
    // The options are ignored. A failed login returns 0, which addSession never hands out through
    // its wrap.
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

// Handle 0 is refused here instead of meaning the current session. Unknown procedures and store
// failures give 0, meaning no rights.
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
    // The full operator list is handed to editRights. An empty list means even the supervisor was
    // removed.
    std::optional<std::vector<Operator>> operators = listOperators(&outcome);
    if (!operators) {
        showStoreFailure(outcome);
        return false;
    }
    if (operators->empty()) {
        return false;  // removed meanwhile; the supervisor itself is gone
    }
    return editRights(std::move(*operators), procedureName, bitNames, application);
}

void wx_operatorbrowse(Handle handle) {
    const std::optional<Operator> self = supervisor(handle);
    if (!self) {
        return;
    }
    browseOperators(self->number);
}

bool wx_changepassword(Handle handle) {
    Outcome outcome;
    const std::optional<Operator> self = currentOperator(handle, &outcome);
    // The outcome is checked before the operator, so a store failure is shown instead of the
    // access message.
    if (!outcome.ok()) {
        showStoreFailure(outcome);
        return false;
    }
    if (!self) {
        wx_WardexMessage("AccessRestricted");
        return false;
    }
    return changeOwnPassword(*self);
}

std::string wx_CurrentlyLoggedIn(int option1, int option2) {
    (void)option1;
    (void)option2;
    Outcome outcome;
    std::optional<std::vector<std::string>> lines = loggedInLines(&outcome);
    if (!lines) {
        showStoreFailure(outcome);
        return "";
    }
    // Example: ["b", "A"] sorts to ["A", "b"] and joins as "A|b". On a store failure the list is
    // "" and nothing is shown.
    std::sort(lines->begin(), lines->end(), [](const std::string& a, const std::string& b) {
        return text::compareIgnoreCase(a, b) < 0;
    });
    std::string list;
    for (const std::string& line : *lines) {
        list += (list.empty() ? "" : "|") + line;
    }
    showLoggedIn(list);
    return list;
}

bool wx_ChangeLoginEx(Handle handle, int option1, int option2, int option3, int option4,
                      std::string_view login, std::string_view password) {
    (void)option1;
    (void)option2;
    (void)option3;
    (void)option4;
    std::optional<Session> open = session(handle);
    // Handle 0 is refused even though session(0) would find the current session.
    if (handle == 0 || !open) {
        return false;
    }
    // The new login runs under the session's original title.
    std::optional<Operator> op = logIn(open->title, login, password);
    if (!op) {
        return false;
    }
    {
        // The lock is taken again because logIn ran without it. The session may have been logged
        // out meanwhile.
        std::lock_guard<std::mutex> guard(stateMutex());
        auto found = state().sessions.find(handle);
        if (found == state().sessions.end()) {
            return false;  // logged out meanwhile
        }
        // Only the operator changes. The handle, title and current session stay as they were.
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
        // An unknown handle returns at once without touching the connection.
        if (s.sessions.erase(handle) == 0) {
            return;
        }
        if (s.current == handle) {
            // When the current session ends, the remaining session with the largest handle becomes
            // current, or 0 when none remains.
            s.current = s.sessions.empty() ? 0 : s.sessions.rbegin()->first;
        }
        if (s.current != 0) {
            still = s.sessions[s.current].op.number;
        }
    }
    // Gets nullopt when no session remains.
    markConnection(still);
}

ui::Button wx_WardexMessage(std::string_view identifier) {
    return showStandardMessage(identifier);
}

void resetForTests() {
    std::lock_guard<std::mutex> guard(stateMutex());
    // Replaces everything, including the sessions, the settings, the handle counter and the cached
    // field key.
    state() = State{};
}

}  // namespace security_service
