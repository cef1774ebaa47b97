// The application's security service: operators, passwords and access rights kept in schema
// wardex exactly as the import tool writes them (security/import.h), the login dialog, the rights
// editor, the user maintenance and change-password windows, and the list of users logged in. Its
// windows go through platform/ui.h. It must not link the security module (a higher layer); the
// ciphers it shares with that module are below both, in common/ (security_cipher). Installers'
// view: docs/security-service.md.
// Implemented in three parts behind security_service_internal.h: the store's statements
// (security_service_store.cpp), the windows and messages (security_service_windows.cpp), and
// the settings, sessions and wx_ entry points (security_service.cpp).
//
// Design notes
//  1. Secrets in the store. ope_login, ope_password and nam_name hold the import's form: the
//     field cipher (wx_CryptField, key fieldKey()) of the text scramble (wx_ScrambleText) of the
//     plain cp1252 text; encodeSecret() and decodeSecret() are the only places that know it. A
//     plain password lives only in locals that are wiped after use: it is never logged, shown,
//     put in a message or sent to the server (only its encoded form travels, as a bound
//     parameter).
//  2. Logins compare without regard to case, as the store's keys do, so a lookup decodes every
//     operator's login; passwords compare exactly. Protected names compare without case too.
//  3. Sessions. A handle (1, 2, ...) names an operator logged in through this process:
//     wx_LoginText adds one, wx_ChangeLoginEx gives it another operator, wx_Logout ends it. The
//     latest handle added is the current one (handle 0 in wx_CurrentLogin).
//  4. Who is logged in. While a session is open the process's database connection carries the
//     application name "tavolen/<operator number>/<workstation>"; wx_CurrentlyLoggedIn reads
//     pg_stat_activity. A connection that ends leaves the list at once, crash or not.
//  5. Supervisors are the operators of group kSupervisorGroup. Only they open the rights editor
//     and the user maintenance, and the store always keeps at least one of them.
//  6. Statements go through tav00::connection() with every value bound as a parameter (names
//     of tables are quoted identifiers). Each call that reaches the store holds the connection
//     (platform/sql.h note 5) for its whole length, which also serialises the service's calls;
//     a caller that holds it already goes on at once. Settings, the field key and the sessions
//     are guarded by a lock of their own, taken inside the connection's, never around it. No
//     lock is held while a window is open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

namespace security_service {

// ---- Set-up -------------------------------------------------------------------------------------

// The schema prefix of the store when wx_SetPath has not named another.
inline constexpr std::string_view kDefaultPrefix = "wardex.";

// The four store tables, in the order of their names wdxs21..wdxs24.
enum class StoreTable { Operators, AccessRights, ProtectedNames, AccessLog };

// What wx_SetPath and wx_SetDefaultFont stored.
struct Settings {
    std::string prefix{kDefaultPrefix};  // schema prefix, lower case ("wardex.")
    std::string languageFile;            // accepted and kept; the service's texts are built in
    std::string languageFolder;          // likewise
    std::array<int, 3> options{};        // the three numbers of wx_SetPath, kept unused
    platform::ui::Font font;             // face and size of the service's windows
    std::int32_t fontColour = 0;         // 0x00BBGGRR, kept
    int fontStyle = 0;                   // weight (400 normal), kept
};

// Points the service at its tables: `prefix` is the schema and a dot ("wardex."), lower-cased
// and clipped; a prefix without a dot gets one, an empty one means the default. The language
// file, folder and the three numbers are accepted and kept (the service's texts are built in;
// the numbers have no meaning here). Later calls replace the earlier values.
void wx_SetPath(std::string_view prefix, std::string_view languageFile = "",
                std::string_view languageFolder = "", int option1 = 0, int option2 = 0,
                int option3 = 0);

// Stores the font of the service's windows (face and points; colour and style are kept).
// Returns false, keeping the previous font, for a face longer than 20 characters or a size
// outside 0..127.
bool wx_SetDefaultFont(std::string_view face, int size, std::int32_t colour = 0, int style = 400);

Settings settings();

// The name a store table is reached under: prefix + "wdxs21".."wdxs24" ("wardex.wdxs21").
std::string tableName(StoreTable table);

// ---- Secrets ------------------------------------------------------------------------------------

// The field cipher's key text (cp1252 bytes): key "FieldKey" of section "Wardex" of win.ini in
// the system folder, clipped; the built-in security::defaultFieldKey() when that is missing or
// blank. A value with a character cp1252 lacks is used as its UTF-8 bytes, as the tools do. Read
// on the first call and kept for the life of the process (resetForTests() forgets it).
std::string fieldKey();

// The stored form of a plain text (UTF-8): the marker 0x1F and 128 letters. nullopt when the
// text has a character cp1252 lacks. Only the first 64 bytes count (the field cipher keeps no
// more): callers check lengths first.
std::optional<std::string> encodeSecret(std::string_view plain, std::string_view key);

// The plain text (UTF-8, trailing blanks dropped) behind a stored value. nullopt when the value
// is not in the stored form (it does not start with the marker, or is not cp1252).
std::optional<std::string> decodeSecret(std::string_view stored, std::string_view key);

// Overwrites a text that held a secret and empties it.
void wipe(std::string& secret);

// ---- Operators and rights -----------------------------------------------------------------------
// The store. These functions need no session and show nothing, so a command line (the host's
// `tavolen user ...`) calls them as the windows do; each takes the connection for itself
// (note 6) and reports every refusal in its Outcome.

// Widths the service accepts. A login fits the 12 characters of the record-file store, so that
// an installation's operators can always travel back through the transfer tools; a password
// fits the 64 bytes the field cipher keeps; names fit their 20-character columns.
inline constexpr std::size_t kLoginChars = 12;
inline constexpr std::size_t kPasswordBytes = 64;
inline constexpr std::size_t kNameChars = 20;
// A protected name fits the 43 characters of the record-file store.
inline constexpr std::size_t kProtectedNameChars = 43;

// The group whose operators are supervisors (note 5).
inline constexpr std::int16_t kSupervisorGroup = 1;

// Every bit of a rights mask set.
inline constexpr std::int32_t kAllRights = -1;

// Why a store operation or a value was refused.
enum class Problem {
    None,
    LoginEmpty,          // the login is empty or blank
    LoginTooLong,        // more than kLoginChars characters
    LoginCharacters,     // a character cp1252 lacks, a control character, or a leading blank
    LoginTaken,          // another operator has it (letter case ignored)
    NameTooLong,         // first name or surname over kNameChars characters, a protected
                         //   name over kProtectedNameChars
    NameCharacters,      // a character cp1252 lacks or a control character in a name, or a
                         //   blank protected name
    GroupInvalid,        // a group outside 0..32767
    PasswordEmpty,       // a new password must not be empty
    PasswordTooLong,     // over kPasswordBytes bytes in cp1252
    PasswordCharacters,  // a character cp1252 lacks, a control character, a trailing blank
    OperatorMissing,     // no operator has the number
    NoOperatorNumber,    // every operator number 1..32767 is taken
    LastSupervisor,      // the change would leave the store without a supervisor
    Database,            // the server refused; detail holds its first line
};

// The outcome of a store operation.
struct Outcome {
    Problem problem = Problem::None;
    std::string detail;  // Database: the server's message (first line; never a secret)
    bool ok() const { return problem == Problem::None; }
};

// The text the service's windows show for an outcome (Portuguese); "" for success.
std::string problemText(const Outcome& outcome);

// One operator as the windows and the host see it.
struct Operator {
    std::int16_t number = 0;              // referenced by the rights
    std::string login;                    // decoded, trailing blanks dropped; "" when the
                                          //   stored value is not in the stored form or
                                          //   does not read as a login under fieldKey()
                                          //   (encoded under another key)
    std::string firstName;                // trailing blanks dropped
    std::string surname;                  // trailing blanks dropped
    std::int16_t group = 0;               // kSupervisorGroup: supervisor
    std::int32_t lastPasswordChange = 0;  // day number (platform/calendar.h); 0 never
    bool isSupervisor() const { return group == kSupervisorGroup; }
    friend bool operator==(const Operator&, const Operator&) = default;
};

// What the user maintenance and `tavolen user add` set of an operator.
struct OperatorFields {
    std::string login;
    std::string firstName;
    std::string surname;
    std::int16_t group = 0;
};

// A right given with a new operator: `mask` on protected name `name` of `application`.
struct Right {
    std::string name;
    int application = 0;
    std::int32_t mask = 0;
};

// Checks of single values (no database); Problem::None when acceptable.
Problem checkLogin(std::string_view login);
Problem checkName(std::string_view name);
Problem checkGroup(int group);
Problem checkNewPassword(std::string_view password);
// Every field of an operator checked in the order login, first name, surname, group: the first
// refusal, or an ok outcome.
Outcome checkFields(const OperatorFields& fields);

// Every operator, by number. nullopt with *outcome set (when given) when the table cannot be
// read.
std::optional<std::vector<Operator>> listOperators(Outcome* outcome = nullptr);

// What checkSecrets() found: how many operators the store has, and the numbers (ascending) of
// those whose stored login or password does not read under fieldKey().
struct SecretsCheck {
    std::size_t operators = 0;             // every operator of the table
    std::vector<std::int16_t> unreadable;  // login or password encoded under another key
};

// Decodes every operator's ope_login and ope_password under fieldKey() and keeps the numbers of
// those that do not give what the store writes: a login of at most kLoginChars characters and
// a password, neither with a control character. Text encoded under another key decodes to 64
// bytes of noise, which passes with a chance far below one in a million (a login must leave 52
// blanks). Reads nothing but the operators table; writes nothing; never keeps a password.
// nullopt with *outcome set (when given) when the table cannot be read.
std::optional<SecretsCheck> checkSecrets(Outcome* outcome = nullptr);

// The operator whose login is `login` (letter case ignored), preferring one spelled exactly so;
// nullopt when none, or when the table cannot be read (then *outcome says why).
std::optional<Operator> findOperator(std::string_view login, Outcome* outcome = nullptr);

// The operator `login` names when `password` is exactly its password; nullopt otherwise, and
// when the table cannot be read (*outcome then says why; a wrong login or password is no
// problem: outcome stays ok). Reads nothing but the operators table; writes nothing.
std::optional<Operator> authenticate(std::string_view login, std::string_view password,
                                     Outcome* outcome = nullptr);

// Adds an operator with `password` and the given rights, in one transaction that serialises
// with every other change of operators: the next free number (the highest plus one, or the
// lowest free one once 32767 is taken), today's date as the last password change. On success
// *number (when given) is the new number. Refused, with nothing written, for a value the checks
// above refuse or a login taken (letter case ignored).
Outcome addOperator(const OperatorFields& fields, std::string_view password,
                    std::int16_t* number = nullptr, const std::vector<Right>& rights = {});

// Changes login, names and group of operator `number`. Refused, with nothing written, for a
// bad value, a login another operator has, a missing operator, or a group change that would
// leave no supervisor.
Outcome updateOperator(std::int16_t number, const OperatorFields& fields);

// Removes operator `number` and its rights in one transaction. Refused for a missing operator
// or the last supervisor.
Outcome removeOperator(std::int16_t number);

// Sets the password of operator `number` and today's date as its last change. Refused for a
// password checkNewPassword refuses or a missing operator.
Outcome setPassword(std::int16_t number, std::string_view password);

// The access mask of operator `number` on protected name `name` (letter case ignored) of
// `application`: acc_access of its rights row; 0 when there is none or the name is not
// protected. nullopt when the tables cannot be read.
std::optional<std::int32_t> rightsOf(std::int16_t number, std::string_view name,
                                     int application = 0, Outcome* outcome = nullptr);

// Sets that mask (the other two masks of an existing row are kept; a new row has them 0). A
// name not yet protected is added with the lowest hash number free in its application. One
// transaction; nothing written on failure.
Outcome setRights(std::int16_t number, std::string_view name, int application, std::int32_t mask);

// ---- The service's calls ------------------------------------------------------------------------

// A session handle (note 3); 0 is none.
using Handle = std::int32_t;

// Logs an operator in. A `login` and `password` given that match an operator log in without a
// window. Otherwise the login window (titled `title`) asks, with `login` filled in, for at most
// kLoginAttempts tries; a wrong login and a wrong password get the same words. Returns the new
// session's handle, or 0 when the user cancelled, the tries ran out (a message says so), the
// window cannot be shown, or the operators cannot be read (a message says why). `options` is
// accepted and has no meaning here.
inline constexpr int kLoginAttempts = 3;
Handle wx_LoginText(std::string_view title, std::string_view login, std::string_view password,
                    std::int32_t options = 0);

// The login of the session's operator as stored (its letter case); handle 0 means the current
// session. "" when there is none.
std::string wx_CurrentLogin(Handle handle = 0);

// The session's operator; nullopt for an unknown handle (0: the current session).
std::optional<Operator> sessionOperator(Handle handle = 0);

// The access mask (acc_access) of the session's operator on protected name `procedureName` of
// `application`; 0 for an unknown handle, a name not protected, no rights row, or a table that
// cannot be read (denied, never granted, on error).
std::int32_t wx_Allowed(Handle handle, std::string_view procedureName, int application = 0);

// The rights editor of `procedureName`: the operators on one side, one toggle per named bit on
// the other, named by the 32 fields of `bitNames` separated by "|" (a bit whose field is empty
// gets no toggle and keeps its stored value, "Todos" and "Nenhum" included). Only a supervisor
// session opens it; anyone else gets the "SupervisorOnly" message.
// Returns true when a mask was saved.
bool wx_SetAccess(Handle handle, std::string_view procedureName, std::string_view bitNames,
                  int application = 0);

// The user maintenance window: browse, add, change and remove operators and set their
// passwords. Supervisors only, as wx_SetAccess.
void wx_operatorbrowse(Handle handle);

// The change-password window of the session's own operator (current password, new one twice).
// Returns true when the password was changed.
bool wx_changepassword(Handle handle);

// Shows the users logged in now (note 4), one line each ("login - workstation"), and returns
// that text ("" when it cannot be read; a message says why). The two numbers have no meaning.
std::string wx_CurrentlyLoggedIn(int option1 = 0, int option2 = 0);

// Logs the session in as another operator through the login window (as wx_LoginText, with the
// session's title; `login` and `password` given that match log in without it). Returns true when
// the session now belongs to the operator logged in; false, with the session unchanged, when
// the window was cancelled or the tries ran out, or the handle is unknown. The four numbers have
// no meaning here.
bool wx_ChangeLoginEx(Handle handle, int option1 = 0, int option2 = 0, int option3 = 0,
                      int option4 = 0, std::string_view login = "", std::string_view password = "");

// Ends a session: its handle is no longer valid and the connection no longer shows it.
void wx_Logout(Handle handle);

// Shows the service's standard message `identifier` ("AccessRestricted", "SupervisorOnly");
// an unknown identifier shows itself. Returns the button chosen.
platform::ui::Button wx_WardexMessage(std::string_view identifier);

// ---- The service's windows ----------------------------------------------------------------------
// Ids of the controls of the service's windows, for a scripted ui (tests) to reach them. The
// results of their runs are the service's business.

// The login window (wx_LoginText, wx_ChangeLoginEx).
namespace login_window {
inline constexpr int kLogin = 1;     // entry: the login (kLoginChars)
inline constexpr int kPassword = 2;  // password entry
inline constexpr int kMessage = 3;   // text: why the last try failed
inline constexpr int kEnter = 4;     // button "&Entrar" (default)
inline constexpr int kCancel = 5;    // button "&Cancelar"
}  // namespace login_window

// The password window (wx_changepassword; a new operator's or another operator's password in
// the user maintenance, without kCurrent).
namespace password_window {
inline constexpr int kCurrent = 1;  // password entry: the operator's current password
inline constexpr int kNew = 2;      // password entry: the new password
inline constexpr int kConfirm = 3;  // password entry: the new password again
inline constexpr int kMessage = 4;  // text: why the last try failed
inline constexpr int kSave = 5;     // button "&Gravar" (default)
inline constexpr int kCancel = 6;   // button "&Cancelar"
}  // namespace password_window

// The rights editor (wx_SetAccess).
namespace rights_window {
inline constexpr int kOperator = 1;    // text: the operator shown
inline constexpr int kPrevious = 2;    // button: the previous operator (wraps round)
inline constexpr int kNext = 3;        // button: the next operator (wraps round)
inline constexpr int kAll = 4;         // button: every bit set
inline constexpr int kNone = 5;        // button: every bit clear
inline constexpr int kSave = 6;        // button "&Gravar": saves the operator's mask
inline constexpr int kClose = 7;       // button "&Fechar"
inline constexpr int kMessage = 8;     // text: saved, or why not
inline constexpr int kFirstBit = 100;  // bit n is the check box kFirstBit + n
inline constexpr int kBits = 32;
}  // namespace rights_window

// The user maintenance (wx_operatorbrowse).
namespace users_window {
inline constexpr int kPosition = 1;  // text: "Operador i de n (nº k)" or "Novo operador"
inline constexpr int kLogin = 10;    // entries of the operator shown
inline constexpr int kFirstName = 11;
inline constexpr int kSurname = 12;
inline constexpr int kGroup = 13;
inline constexpr int kPasswordDate = 15;  // text: date of the last password change
inline constexpr int kMessage = 16;       // text: done, or why not
inline constexpr int kPrevious = 20;      // buttons
inline constexpr int kNext = 21;
inline constexpr int kNew = 22;
inline constexpr int kSave = 23;
inline constexpr int kRemove = 24;
inline constexpr int kPassword = 25;
inline constexpr int kClose = 26;
}  // namespace users_window

// Forgets settings, sessions and the field key, as at program start. For tests only.
void resetForTests();

}  // namespace security_service
